#include "json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "object_filler.h"

namespace chronode {

namespace {

// Lists with at least this many elements get their size from the pre-scan;
// smaller ones grow as usual (their waste is small). Objects are sized from
// two members: their members cannot be moved when the object grows, only
// copied, so a long list held by the first member would be copied whole by
// the second.
constexpr std::size_t kSizedListFrom = 32;
constexpr std::size_t kSizedObjectFrom = 2;

// What one pass over the text tells before anything is built: the weight
// of its values, and the element count of each larger list and object,
// keyed by its place among all openings ("[" or "{") in the text, in order.
struct TextShape {
  std::size_t weight = 0;
  std::vector<std::pair<std::size_t, std::size_t>> sizes;  // (opening's ordinal, element count)
};

[[noreturn]] void failDepth(std::size_t maxDepth) {
  throw JsonTextError("The JSON text nests deeper than " + std::to_string(maxDepth) + " levels");
}

[[noreturn]] void failWeight(std::size_t maxValues) {
  throw JsonValueCountError("The JSON text holds more than " + std::to_string(maxValues) + " values");
}

// Walks the text once (it need not be JSON). A list's or object's element
// count is its commas plus one when not empty; it is kept only when every
// comma follows a value and a value ends the list, so a run of bare commas
// in a malformed text makes nothing allocated ahead of the reader's refusal.
TextShape scanShape(std::string_view text, std::size_t maxDepth, std::size_t maxValues) {
  struct Open {
    std::size_t ordinal;
    bool object;
    std::size_t commas = 0;
    bool notEmpty = false;
    bool valueSinceComma = false;
    bool countable = true;
  };
  TextShape shape;
  std::vector<Open> open;
  std::size_t openings = 0;
  bool inString = false, inScalar = false;
  auto valueStarts = [&](std::size_t weight) {
    shape.weight += weight;
    if (shape.weight > maxValues) failWeight(maxValues);
    if (!open.empty()) open.back().notEmpty = open.back().valueSinceComma = true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
      continue;
    }
    bool scalar = false;
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ':': break;
      case '"':
        valueStarts(kJsonBlockWeight);
        inString = true;
        break;
      case '[':
      case '{':
        valueStarts(kJsonBlockWeight);
        if (open.size() == maxDepth) failDepth(maxDepth);
        open.push_back(Open{openings++, c == '{'});
        break;
      case ',':
        if (!open.empty()) {
          Open& o = open.back();
          if (!o.valueSinceComma) o.countable = false;
          o.valueSinceComma = false;
          ++o.commas;
        }
        break;
      case ']':
      case '}':
        if (!open.empty()) {
          const Open& o = open.back();
          std::size_t count = o.commas + (o.notEmpty ? 1 : 0);
          if (o.countable && o.valueSinceComma && count >= (o.object ? kSizedObjectFrom : kSizedListFrom))
            shape.sizes.emplace_back(o.ordinal, count);
          open.pop_back();
        }
        break;
      default:
        // A number or a literal: one value per run of such characters.
        if (!inScalar) valueStarts(kJsonScalarWeight);
        scalar = true;
        break;
    }
    inScalar = scalar;
  }
  // Recorded as they closed (inner first); the reader meets them as they open.
  std::sort(shape.sizes.begin(), shape.sizes.end());
  return shape;
}

// A strict JSON reader that builds the value directly. The library's own
// parser keeps two growing copies of every token (its text and its raw
// characters), so a body that is one long text would be held five times
// over while it is read; here a text is sized once, from its raw length,
// and decoded into place. Nesting is bounded before reading (see below),
// so the recursion is too.
class Reader {
 public:
  Reader(std::string_view text, const TextShape& shape) : text_(text), sizes_(shape.sizes) {}

  Value readWhole() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a byte order mark, as the library allows
    Value v = readValue();
    skipBlanks();
    if (pos_ != text_.size()) fail("unexpected text after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw JsonTextError("syntax error at byte " + std::to_string(pos_) + ": " + what);
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  void skipBlanks() {
    while (!atEnd()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  void expect(char c, const char* what) {
    skipBlanks();
    if (peek() != c) fail(atEnd() ? "unexpected end of text" : what);
    ++pos_;
  }

  Value readValue() {
    skipBlanks();
    if (atEnd()) fail("unexpected end of text");
    switch (text_[pos_]) {
      case '{': return readObject();
      case '[': return readArray();
      case '"': return Value(readString());
      case 't': return readWord("true", Value(true));
      case 'f': return readWord("false", Value(false));
      case 'n': return readWord("null", Value(nullptr));
      default: return readNumber();
    }
  }

  Value readWord(std::string_view word, Value v) {
    if (text_.substr(pos_, word.size()) != word) fail("invalid literal");
    pos_ += word.size();
    return v;
  }

  // The element count the pre-scan found for the list or object opening
  // now, or 0 when it did not keep one.
  std::size_t sizeOfNextOpening() {
    std::size_t ordinal = openings_++;
    while (nextSize_ < sizes_.size() && sizes_[nextSize_].first < ordinal) ++nextSize_;
    if (nextSize_ < sizes_.size() && sizes_[nextSize_].first == ordinal) return sizes_[nextSize_++].second;
    return 0;
  }

  Value readObject() {
    ++pos_;  // {
    Value object = Value::object();
    auto& members = object.get_ref<Value::object_t&>();
    members.reserve(sizeOfNextOpening());
    ObjectFiller filler(members);
    skipBlanks();
    if (peek() == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      skipBlanks();
      if (peek() != '"') fail(atEnd() ? "unexpected end of text" : "expected a member name");
      std::string name = readString();
      expect(':', "expected ':' after a member name");
      filler.put(std::move(name), readValue());
      skipBlanks();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}', "expected ',' or '}' in an object");
      return object;
    }
  }

  Value readArray() {
    ++pos_;  // [
    Value array = Value::array();
    auto& elements = array.get_ref<Value::array_t&>();
    elements.reserve(sizeOfNextOpening());
    skipBlanks();
    if (peek() == ']') {
      ++pos_;
      return array;
    }
    for (;;) {
      elements.push_back(readValue());
      skipBlanks();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect(']', "expected ',' or ']' in an array");
      return array;
    }
  }

  unsigned readHex4() {
    if (text_.size() - pos_ < 4) fail("unexpected end of text in a \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail("invalid \\u escape");
    }
    return code;
  }

  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // The length of a well-formed UTF-8 sequence starting at pos_ (RFC 3629:
  // no overlong forms, no surrogates, nothing above U+10FFFF); 0 if none.
  std::size_t utf8Length() const {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    auto in = [](unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; };
    std::size_t left = text_.size() - pos_;
    unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    if (in(b0, 0xC2, 0xDF)) return left >= 2 && in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
      if (left < 3) return 0;
      unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
      return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
      if (left < 4) return 0;
      unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  std::string readString() {
    ++pos_;  // "
    // The raw length bounds the decoded one: the text is allocated once.
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    std::string out;
    out.reserve(std::min(end, text_.size()) - pos_);
    for (;;) {
      if (atEnd()) fail("unexpected end of text in a string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fail("control character in a string");
      if (c == '\\') {
        ++pos_;
        if (atEnd()) fail("unexpected end of text in a string");
        char e = text_[pos_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            unsigned code = readHex4();
            if (code >= 0xDC00 && code <= 0xDFFF) fail("a low surrogate without a high one");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (text_.substr(pos_, 2) != "\\u") fail("a high surrogate without a low one");
              pos_ += 2;
              unsigned low = readHex4();
              if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without a low one");
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, code);
            break;
          }
          default: fail("invalid escape in a string");
        }
        continue;
      }
      // A run of plain characters at once.
      std::size_t start = pos_;
      while (!atEnd()) {
        unsigned char p = static_cast<unsigned char>(text_[pos_]);
        if (p == '"' || p == '\\' || p < 0x20) break;
        std::size_t n = utf8Length();
        if (n == 0) fail("invalid UTF-8 in a string");
        pos_ += n;
      }
      out.append(text_.substr(start, pos_ - start));
    }
  }

  Value readNumber() {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    bool negative = peek() == '-';
    if (negative) ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      fail(negative ? "a number needs digits" : "unexpected character");
    }
    bool integer = true;
    if (peek() == '.') {
      ++pos_;
      integer = false;
      if (digits() == 0) fail("a number needs digits after '.'");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      integer = false;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (digits() == 0) fail("a number needs digits in its exponent");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integer) {
      // As large as it fits, else as a float (as the library does).
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) return Value(v);
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) return Value(v);
      }
    }
    std::string token(first, last);  // strtod wants the end marked
    double v = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(v)) fail("number overflow");
    return Value(v);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  const std::vector<std::pair<std::size_t, std::size_t>>& sizes_;
  std::size_t nextSize_ = 0;  // the first of sizes_ not yet met
  std::size_t openings_ = 0;  // lists and objects opened so far
};

}  // namespace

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

Value parseJsonLimited(std::string_view text, std::size_t maxDepth, std::size_t maxValues) {
  TextShape shape = scanShape(text, maxDepth, maxValues);
  return Reader(text, shape).readWhole();
}

void releaseValue(Value& value) noexcept {
  // A list or object whose last element is itself a non-empty list or
  // object descends into it; otherwise it drops that element. So each
  // element is let go of when nothing is left inside it.
  auto nonEmptyContainer = [](Value& v) { return v.is_structured() && !v.empty(); };
  std::vector<Value*> path;
  if (nonEmptyContainer(value)) path.push_back(&value);
  while (!path.empty()) {
    Value* inner = nullptr;
    if (path.back()->is_array()) {
      auto& elements = path.back()->get_ref<Value::array_t&>();
      while (!elements.empty() && !nonEmptyContainer(elements.back())) elements.pop_back();
      if (!elements.empty()) inner = &elements.back();
    } else {
      auto& members = path.back()->get_ref<Value::object_t&>();
      while (!members.empty() && !nonEmptyContainer(members.back().second)) members.pop_back();
      if (!members.empty()) inner = &members.back().second;
    }
    if (inner)
      path.push_back(inner);
    else
      path.pop_back();
  }
  if (value.is_array()) Value::array_t().swap(value.get_ref<Value::array_t&>());
  if (value.is_object()) Value::object_t().swap(value.get_ref<Value::object_t&>());
}

}  // namespace chronode
