/*
 * Lays a call's values onto an operation's parameters and words the errors for those that do not
 * fit. Positional values go first, then named ones, then defaults, and a mismatch throws before
 * the operation runs. Types are not checked here: the converters do that later, on the bound
 * values, and report through the two throw functions.
 */
#include "operations.h"

namespace chronode {

void throwArgumentKind(const std::string& op, const std::string& param, const char* wanted, const Value& got) {
  throw ArgumentError(op + "() argument '" + param + "' must be " + wanted + ", not " + kindName(got));
}

void throwArgumentRange(const std::string& op, const std::string& param, long long min, unsigned long long max,
                        const Value& got) {
  throw ArgumentError(op + "() argument '" + param + "' must be an integer from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", not " + valueText(got));
}

Bound bindArguments(const std::string& operation, const std::vector<Param>& params, bool variadic, const Args& args,
                    const Value& kwargs) {
  Bound b;
  b.values.resize(params.size());
  // Tracks what the caller supplied; a null in values cannot tell, as null may be passed on
  // purpose.
  std::vector<bool> set(params.size(), false);

  if (args.size() > params.size() && !variadic) {
    // fixed text
    throw ArgumentError(operation + "() takes " + std::to_string(params.size()) + " positional argument" +
                        (params.size() == 1 ? "" : "s") + " but " + std::to_string(args.size()) +
                        (args.size() == 1 ? " was" : " were") + " given");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (i < params.size()) {
      b.values[i] = args[i];
      set[i] = true;
    } else {
      b.restArgs.push_back(args[i]);
    }
  }

  if (!kwargs.is_null() && !kwargs.is_object()) throw ArgumentError(operation + "() keyword arguments must be a map");
  if (kwargs.is_object()) {
    for (auto it = kwargs.begin(); it != kwargs.end(); ++it) {
      size_t i = 0;
      while (i < params.size() && params[i].name != it.key()) ++i;
      // The search ran off the end, so no parameter has this name.
      if (i == params.size()) {
        if (!variadic) throw ArgumentError(operation + "() got an unexpected keyword argument '" + it.key() + "'");
        b.restKwargs[it.key()] = it.value();
        continue;
      }
      // Also catches a parameter already filled by position, as in a call with 5 first and then
      // channel=5.
      if (set[i]) throw ArgumentError(operation + "() got multiple values for argument '" + it.key() + "'");
      b.values[i] = it.value();
      set[i] = true;
    }
  }

  for (size_t i = 0; i < params.size(); ++i) {
    if (set[i]) continue;
    // A default of null is still a default; the optional is empty for required parameters.
    if (!params[i].defaultValue) {
      throw ArgumentError(operation + "() missing required argument: '" + params[i].name + "'");
    }
    b.values[i] = *params[i].defaultValue;
  }
  return b;
}

}  // namespace chronode
