#pragma once
// The parts of a multipart/form-data body, as a browser's file upload
// sends them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chronode {

struct FormPart {
  std::string name;
  std::string filename;  // empty for a plain field
  std::string content;
};

// The boundary parameter of a multipart/form-data content type; nothing
// for any other content type.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The parts of the body. Throws HttpError(400) when the body is not made of
// parts separated by the boundary.
std::vector<FormPart> parseMultipart(std::string_view body, std::string_view boundary);

}  // namespace chronode
