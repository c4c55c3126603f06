#pragma once
// JSON text in, with a bound on nesting: a body of a hundred thousand "["
// would otherwise build a tree whose handling runs out of stack. Used for
// RPC bodies, uploaded documents and documents read from files.
#include <cstddef>
#include <string_view>

#include "errors.h"
#include "value.h"

namespace chronode {

constexpr std::size_t kJsonNestingLimit = 512;

// Text nested deeper than the limit, or text that is not JSON.
class JsonTextError : public Error {
 public:
  using Error::Error;
};

// The deepest nesting of arrays and objects in the text (brackets inside
// strings do not count). Does not check that the text is JSON.
std::size_t jsonNestingDepth(std::string_view text);

// Parses the text; throws JsonTextError when it nests deeper than
// maxDepth ("The JSON text nests deeper than 512 levels") or is not JSON
// (the parser's own message).
Value parseJsonLimited(std::string_view text, std::size_t maxDepth = kJsonNestingLimit);

}  // namespace chronode
