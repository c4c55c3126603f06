/*
 * Turns raw request text into usable values and failures into replies. Header lookups compare
 * names through equalsIgnoreCase, and formValue decodes both names and values with percentDecode.
 * An exception caught around a handler goes from answerCurrentException through errorReply and
 * statusLine into a plain-text Reply. Nothing here keeps state between calls.
 */
#include "http_util.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "errors.h"

namespace chronode {

namespace {
const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes in a single pass, so "%252C" becomes "%2C" and not ",". For "%2C" the byte is 2 * 16 +
// 12 = 44, the comma.
std::string percentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The pointer leads into fields_, so a later add or set can leave it dangling.
const std::string* Headers::find(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (equalsIgnoreCase(n, name)) return &v;
  return nullptr;
}

std::string Headers::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

size_t Headers::count(std::string_view name) const {
  size_t n = 0;
  for (const auto& field : fields_) n += equalsIgnoreCase(field.first, name);
  return n;
}

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

// The new field goes to the end, even if the one it replaces stood first.
void Headers::set(const std::string& name, std::string value) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoreCase(field.first, name); });
  fields_.emplace_back(name, std::move(value));
}

std::string statusLine(int status) { return std::to_string(status) + ": " + reasonPhrase(status); }

Reply errorReply(int status, const std::string& detail) {
  std::string body = statusLine(status);
  if (!detail.empty()) body += "\n\n" + detail;
  return Reply::text(status, std::move(body));
}

// The bare throw needs an exception in flight; without one it ends the process through
// std::terminate.
Reply answerCurrentException() {
  try {
    throw;
  } catch (const HttpError& e) {
    return errorReply(e.status(), describeError(e));
  } catch (const std::exception& e) {
    return errorReply(500, describeError(e));
  } catch (...) {
    return errorReply(500, "Exception: unknown failure");
  }
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The first pair of that name wins. In "a=1&b=x+y" the name "b" gives "x y".
std::optional<std::string> formValue(std::string_view encoded, std::string_view name) {
  while (!encoded.empty()) {
    auto amp = encoded.find('&');
    std::string_view pair = encoded.substr(0, amp);
    encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
    // Splits before decoding, so an encoded "%26" or "%3D" stays part of its value.
    auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq), true) != name) continue;
    // A name without "=" is present with an empty value, unlike an absent one.
    return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

}  // namespace chronode
