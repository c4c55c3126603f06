#include "json_reader.h"

namespace chronode {

std::size_t jsonNestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

Value parseJsonLimited(std::string_view text, std::size_t maxDepth) {
  if (jsonNestingDepth(text) > maxDepth)
    throw JsonTextError("The JSON text nests deeper than " + std::to_string(maxDepth) + " levels");
  try {
    return Value::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw JsonTextError(e.what());
  }
}

}  // namespace chronode
