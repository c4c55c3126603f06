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
// of the form "type; a=1; b=\"2\"".
std::optional<std::string> headerParameter(std::string_view value, std::string_view name) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = trim(value.substr(pos + 1));
    std::size_t eq = rest.find('=');
    std::size_t next = rest.find(';');
    if (eq != std::string_view::npos && (next == std::string_view::npos || eq < next) &&
        lowerCase(trim(rest.substr(0, eq))) == name) {
      std::string_view v = trim(rest.substr(eq + 1));
      if (!v.empty() && v.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
          if (v[i] == '\\' && i + 1 < v.size()) ++i;
          out += v[i];
        }
        return out;
      }
      return std::string(trim(v.substr(0, v.find(';'))));
    }
    std::size_t advance = value.find(';', pos + 1);
    pos = advance;
  }
  return std::nullopt;
}

}  // namespace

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
    std::size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string_view::npos) throw malformed();
    part.content = std::string(body.substr(contentStart, next - contentStart));
    parts.push_back(std::move(part));
    pos = next + 2;
  }
}

}  // namespace chronode
