#pragma once
// Value is the one data type that crosses every by-name call: JSON from the
// browser in, JSON to the browser out. Maps keep insertion order because the
// records are documented in key order.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace chronode {

using Value = nlohmann::ordered_json;
using Args = std::vector<Value>;

// Truthiness as the browser's documents expect it: null, false, 0, 0.0, "",
// [] and {} are false; everything else is true.
bool truthy(const Value& v);

// Shortest text that reads back to the same double, in the familiar scripting
// form: 0.0125, 100.0, 2.5e-05, 1e+16, nan, inf, -inf. Exponent form below
// 1e-4 and from 1e16 on.
std::string floatText(double d);

// Human text of a value: texts as they are, None/True/False, numbers as above,
// lists and maps in repr form ("[1, 'a']", "{'k': 2}").
std::string valueText(const Value& v);

// Same as valueText but texts are quoted ('a').
std::string valueRepr(const Value& v);

// Kind name of a value for error messages: "NoneType", "bool", "int", "float",
// "str", "list", "dict".
std::string kindName(const Value& v);

// True when v is an integer (not a bool, not a float).
inline bool isInteger(const Value& v) { return v.is_number_integer(); }

// Integer conversion as int(v) does it: integers, floats cut toward zero,
// texts of whole numbers (blanks around allowed), bools. Throws
// RuntimeError("invalid literal ...") otherwise.
long long toInteger(const Value& v);

// Float conversion as float(v) does it: numbers, numeric texts, bools.
double toFloat(const Value& v);

}  // namespace chronode
