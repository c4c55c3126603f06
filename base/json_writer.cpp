/*
 * Turns a Value into JSON text by appending to a string the caller owns. appendJson branches on
 * the stored type and hands lists and objects to appendItems, passing itself back as the callback
 * for the items, so nesting is followed by recursion. Signed integers and floats are formatted by
 * writers that take a bare pointer; the string versions wrap these with a stack buffer, so both
 * routes give the same text.
 */
#include "json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "numeric_array.h"
#include "value_items.h"

namespace chronode {
namespace {

void appendString(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, pass the
  // test for control characters and index hex out of range.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

char* writeJsonFloat(char* p, double d) {
  if (std::isnan(d)) return std::copy_n("NaN", 3, p);
  if (std::isinf(d)) return d > 0 ? std::copy_n("Infinity", 8, p) : std::copy_n("-Infinity", 9, p);
  char* end = std::to_chars(p, p + kMaxJsonNumber, d).ptr;
  // Integral values keep a ".0" so that floats stay floats for the reader.
  // The shortest text of a value with a fraction always has a '.' or an
  // 'e', so only integral values are looked at (|d| >= 2^63 always is).
  if (std::fabs(d) < 0x1p63 && static_cast<double>(static_cast<long long>(d)) != d) return end;
  // 3.0 is formatted as "3" and becomes "3.0"; 1e22 is formatted as "1e+22" and already reads as a
  // float.
  for (const char* c = p; c != end; ++c)
    if (*c == '.' || *c == 'e') return end;
  *end++ = '.';
  *end++ = '0';
  return end;
}

char* writeJsonInt(char* p, long long i) { return std::to_chars(p, p + kMaxJsonNumber, i).ptr; }

void appendJsonFloat(std::string& out, double d) {
  char buf[kMaxJsonNumber];
  out.append(buf, writeJsonFloat(buf, d));
}

void appendJsonInt(std::string& out, long long i) {
  char buf[kMaxJsonNumber];
  out.append(buf, writeJsonInt(buf, i));
}

namespace {

// Kept apart from appendJsonInt because a value above 2^63 - 1 would turn negative as a long long.
// The largest 64-bit value has 20 digits, so the buffer suffices.
void appendUnsigned(std::string& out, unsigned long long i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

}  // namespace

void appendJson(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: appendJsonInt(out, v.get<long long>()); break;
    case Value::value_t::number_unsigned: appendUnsigned(out, v.get<unsigned long long>()); break;
    case Value::value_t::number_float: appendJsonFloat(out, v.get<double>()); break;
    case Value::value_t::string: appendString(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::array:
    case Value::value_t::object:
      appendItems(out, v, appendString, [](std::string& o, const Value& item) { appendJson(o, item); });
      break;
    case Value::value_t::binary:
      if (auto array = NumericArrayView::of(v)) {
        appendNumericArrayJson(out, *array);
        break;
      }
      out += "null";
      break;
    default: out += "null"; break;
  }
}

std::string toJson(const Value& v) {
  std::string out;
  appendJson(out, v);
  return out;
}

}  // namespace chronode
