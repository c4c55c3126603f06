// libFuzzer target: upload bodies through the multipart parser, with the
// boundary taken from a content type the input also supplies. HttpError(400)
// is the expected refusal; every part found must lie inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "form_data.h"
#include "http_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input: the content type, a newline, the body.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  auto boundary = chronode::multipartBoundary(input.substr(0, newline));
  if (!boundary) return 0;
  std::string_view body = input.substr(newline + 1);
  try {
    std::size_t total = 0;
    for (const auto& part : chronode::parseMultipart(body, *boundary))
      total += part.name.size() + part.filename.size() + part.content.size();
    if (total > body.size()) std::abort();  // parts cannot hold more than the body
  } catch (const chronode::HttpError&) {
  }
  return 0;
}
