/*
 * Splits a multipart/form-data body into its parts. The caller first takes the boundary from the
 * Content-Type header with multipartBoundary and hands it to parseMultipart, which walks the body
 * from delimiter to delimiter and copies each part out. Both rely on the same parameter scan, for
 * the boundary as for a part's name and filename.
 */
#include "form_data.h"

#include "http_util.h"

namespace chronode {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value of a parameter (name="value" or name=value) in a header value
// of the form "type; a=1; b=\"2\"". A quoted value may hold ';' and '=':
// the scan steps over it whole, so one parameter's text never reads as
// another's.
std::optional<std::string> headerParameter(std::string_view value, std::string_view name) {
  // Without a ';' this is npos, so the loop does not start and the result is empty.
  std::size_t pos = value.find(';');
  while (pos < value.size()) {
    ++pos;  // past the ';'
    std::size_t keyEnd = value.find_first_of("=;", pos);
    if (keyEnd == std::string_view::npos || value[keyEnd] == ';') {
      pos = keyEnd;  // a parameter without a value
      continue;
    }
    // Only the key is lowered, so callers must pass name in lower case. An unwanted parameter is
    // still read to its end, since that moves pos to the next ';'.
    const bool wanted = lowerCase(trim(value.substr(pos, keyEnd - pos))) == name;
    pos = keyEnd + 1;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    std::string text;
    if (pos < value.size() && value[pos] == '"') {
      for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
        // The backslash is dropped and the byte after it taken as it is, so \" does not end the
        // value.
        if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
        text += value[pos];
      }
      pos = value.find(';', pos);
    } else {
      std::size_t end = value.find(';', pos);
      text = std::string(trim(value.substr(pos, end == std::string_view::npos ? end : end - pos)));
      pos = end;
    }
    if (wanted) return text;
  }
  return std::nullopt;
}

}  // namespace

// The type is compared without regard to case, but the boundary keeps its case because
// parseMultipart matches it byte for byte.
std::optional<std::string> multipartBoundary(std::string_view contentType) {
  if (lowerCase(trim(contentType.substr(0, contentType.find(';')))) != "multipart/form-data") return std::nullopt;
  auto boundary = headerParameter(contentType, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

std::vector<FormPart> parseMultipart(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  auto malformed = [] { return HttpError(400, "The multipart form body is malformed"); };
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) throw malformed();
  std::vector<FormPart> parts;
  for (;;) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") throw malformed();
    pos += 2;
    std::size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) throw malformed();
    FormPart part;
    std::string_view headers = body.substr(pos, headersEnd - pos);
    while (!headers.empty()) {
      std::size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (lowerCase(trim(line.substr(0, colon))) != "content-disposition") continue;
      std::string_view value = line.substr(colon + 1);
      part.name = headerParameter(value, "name").value_or("");
      part.filename = headerParameter(value, "filename").value_or("");
    }
    std::size_t contentStart = headersEnd + 4;
    // The line break before a delimiter belongs to the delimiter: with boundary X, "hi\r\n--X--"
    // gives the content "hi". A body cut off before its next delimiter is refused rather than
    // returned short.
    std::size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string_view::npos) throw malformed();
    part.content = std::string(body.substr(contentStart, next - contentStart));
    parts.push_back(std::move(part));
    // Past the line break, so pos is at the delimiter's first dash, as the top of the loop
    // expects.
    pos = next + 2;
  }
}

}  // namespace chronode
