/*
 * Judges, prints and converts Values by the rules of Python's bool, str, repr, int and float. The
 * two text functions share one recursive writer, which hands lists and maps to appendItems and
 * floats to floatText. The conversions test the value's kind in turn, trim strings before parsing
 * them, and throw RuntimeError when nothing fits. Their messages are built with the same text
 * functions and with kindName, so a change to the printed form also changes the error texts.
 */
#include "value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "errors.h"
#include "numeric_array.h"
#include "value_items.h"

namespace chronode {

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<long long>() != 0;
    case Value::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
    // NaN compares unequal to zero and so counts as true; -0.0 counts as false.
    case Value::value_t::number_float: return v.get<double>() != 0.0;
    case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    // Binary values land here, so a numeric array is true even when it has no elements.
    default: return true;
  }
}

std::string floatText(double d) {
  // NaN and infinities leave first, since their text has no exponent for the parsing below to
  // find.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0.0) return std::signbit(d) ? "-0.0" : "0.0";

  // Shortest round-trip digits, read back out of scientific form.
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto epos = sci.find('e');
  std::string digits;
  // Drops the point so the digits can be laid out afresh: 0.0125 arrives as 1.25e-02 and becomes
  // digits "125" with exp -2.
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());

  std::string out = negative ? "-" : "";
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    // The exponent has at least two digits, as in 2.5e-05.
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exp < 0) {
    out += "0.";
    // For 0.0125, exp -2 gives one zero after the point, then "125".
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    // The first digit stands at 10^exp, so exp + 1 digits precede the point. 100.0 has digits "1"
    // and exp 2, so two zeros are filled in; 12.5 has "125" and exp 1, so it splits after "12".
    size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, intLen);
      out += '.';
      out.append(digits, intLen, std::string::npos);
    }
  }
  return out;
}

namespace {

// quoteStrings decides only for v itself: items inside a list or map are quoted either way.
void appendText(std::string& out, const Value& v, bool quoteStrings) {
  switch (v.type()) {
    case Value::value_t::null: out += "None"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
    case Value::value_t::number_integer: out += std::to_string(v.get<long long>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<unsigned long long>()); break;
    case Value::value_t::number_float: out += floatText(v.get<double>()); break;
    case Value::value_t::string:
      if (quoteStrings) out += '\'';
      out += v.get_ref<const std::string&>();
      if (quoteStrings) out += '\'';
      break;
    case Value::value_t::array:
    case Value::value_t::object:
      appendItems(
          out, v, [](std::string& o, const std::string& key) { o += '\'' + key + '\''; },
          [](std::string& o, const Value& item) { appendText(o, item, true); });
      break;
    default:
      if (isNumericArray(v)) {
        // The block is expanded to nested lists and printed by the array case above.
        appendText(out, plainValue(v), quoteStrings);
      } else {
        out += "<binary>";
      }
      break;
  }
}

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  // Blank text gives an empty string, which both conversions reject.
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string valueText(const Value& v) {
  std::string out;
  appendText(out, v, false);
  return out;
}

std::string valueRepr(const Value& v) {
  std::string out;
  appendText(out, v, true);
  return out;
}

std::string kindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "NoneType";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "int";
    case Value::value_t::number_float: return "float";
    case Value::value_t::string: return "str";
    case Value::value_t::array: return "list";
    case Value::value_t::object: return "dict";
    // Numeric arrays are binary values too, so they are named "bytes" here.
    default: return "bytes";
  }
}

long long toInteger(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Tested before is_number_integer, which is also true for unsigned values and would skip the
  // range check.
  if (v.is_number_unsigned()) {
    // Beyond 2^63 - 1 there is no long long form; reading it would wrap.
    auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      throw RuntimeError("int too large to convert: " + std::to_string(u));
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) throw RuntimeError("cannot convert float " + floatText(d) + " to integer");
    // Cut first, then checked, because casting a double outside the range is undefined. The lower
    // bound itself, -2^63, fits and is let through.
    double whole = std::trunc(d);
    // 2^63 is exact as a double; anything at or past it has no long long form.
    if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0)
      throw RuntimeError("int too large to convert: " + floatText(d));
    return static_cast<long long>(whole);
  }
  if (v.is_string()) {
    std::string t = trimmed(v.get<std::string>());
    long long out = 0;
    const char* b = t.data();
    // from_chars accepts a minus sign but no plus, so "+42" is read from the 4.
    if (!t.empty() && t[0] == '+') ++b;
    auto res = std::from_chars(b, t.data() + t.size(), out);
    // The whole text must be used up: "12.5" stops at the point and is refused, and so is a number
    // too large for long long, which sets res.ec.
    if (!t.empty() && res.ec == std::errc() && res.ptr == t.data() + t.size()) return out;
    throw RuntimeError("invalid literal for int() with base 10: " + valueRepr(v));
  }
  throw RuntimeError("int() argument must be a string, a bytes-like object or a real number, not '" + kindName(v) +
                     "'");
}

double toFloat(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  // Integers beyond 2^53 may be rounded to the nearest double.
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    std::string t = trimmed(v.get<std::string>());
    if (!t.empty()) {
      char* end = nullptr;
      double d = std::strtod(t.c_str(), &end);
      // Accepted only if strtod reached the end, so "1.5x" is refused, while "inf" and "nan" are
      // read as numbers.
      if (end == t.c_str() + t.size()) return d;
    }
    throw RuntimeError("could not convert string to float: " + valueRepr(v));
  }
  throw RuntimeError("float() argument must be a string or a real number, not '" + kindName(v) + "'");
}

}  // namespace chronode
