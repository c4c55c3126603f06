#pragma once
// JSON text in, with a bound on nesting: a body of a hundred thousand "["
// would otherwise build a tree whose handling runs out of stack. Used for
// RPC bodies, uploaded documents and documents read from files. A caller
// may also bound how many values the text holds, weighed by the memory
// they take once decoded (see kJsonValueWeight...).
#include <cstddef>
#include <limits>
#include <string_view>

#include "errors.h"
#include "value.h"

namespace chronode {

constexpr std::size_t kJsonNestingLimit = 512;

// How much a value counts against a bound on values. A decoded number,
// true, false or null is one 16-byte value; a text, list, object or member
// name also takes a block of its own (its characters aside, which the text
// itself bounds), about three values' worth more.
constexpr std::size_t kJsonScalarWeight = 1;
constexpr std::size_t kJsonBlockWeight = 4;
constexpr std::size_t kNoJsonValueLimit = std::numeric_limits<std::size_t>::max();

// Text nested deeper than the limit, or text that is not JSON.
class JsonTextError : public Error {
 public:
  using Error::Error;
};

// Well-formed or not, text holding more values than the caller allows.
class JsonValueCountError : public JsonTextError {
 public:
  using JsonTextError::JsonTextError;
};

// The deepest nesting of arrays and objects in the text (brackets inside
// strings do not count). Does not check that the text is JSON.
std::size_t jsonNestingDepth(std::string_view text);

// Parses the text; throws JsonTextError when it nests deeper than
// maxDepth ("The JSON text nests deeper than 512 levels") or is not JSON
// (the parser's own message), and JsonValueCountError when its values
// weigh more than maxValues ("The JSON text holds more than N values").
// Both bounds are checked before anything is built. Lists and objects are
// allocated once, at their final size.
Value parseJsonLimited(std::string_view text, std::size_t maxDepth = kJsonNestingLimit,
                       std::size_t maxValues = kNoJsonValueLimit);

// Empties a value's lists and objects from the innermost out, leaving it
// an empty list or object, with no more memory than the depth of the tree.
// The library's destructor first moves a list's elements into a scratch
// list of the same length, so letting go of a large list that way briefly
// takes twice its memory.
void releaseValue(Value& value) noexcept;

// Calls releaseValue on its value when it goes out of scope, also when an
// exception leaves the scope.
class ValueRelease {
 public:
  explicit ValueRelease(Value& value) : value_(value) {}
  ~ValueRelease() { releaseValue(value_); }
  ValueRelease(const ValueRelease&) = delete;
  ValueRelease& operator=(const ValueRelease&) = delete;

 private:
  Value& value_;
};

}  // namespace chronode
