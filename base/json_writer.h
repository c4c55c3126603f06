#pragma once
// JSON text out. Non-finite floats are written as the bare tokens NaN,
// Infinity and -Infinity, which the browser's parser of this system accepts.
// Separators are ", " and ": ", numbers use the shortest round-trip text.
// A numeric array inside v is written as plain (nested) lists.
#include <cstddef>
#include <string>

#include "value.h"

namespace chronode {

// Appends the JSON text of v to out (no allocation beyond out's growth).
void appendJson(std::string& out, const Value& v);

// One number's JSON text: integers as they are, floats in shortest
// round-trip form with ".0" kept on integral values, NaN and +-Infinity.
void appendJsonInt(std::string& out, long long i);
void appendJsonFloat(std::string& out, double d);

// The same texts written at p, which has room for kMaxJsonNumber chars;
// returns the end of the text. For bulk writers that fill their own buffer.
inline constexpr std::size_t kMaxJsonNumber = 32;
char* writeJsonInt(char* p, long long i);
char* writeJsonFloat(char* p, double d);

// The JSON text of v.
std::string toJson(const Value& v);

}  // namespace chronode
