// libFuzzer target: request paths through the static-file and download
// handlers. The folder served holds a few files and a link that points out
// of it; beside it lies a file whose text must never be answered. Any reply
// carrying that text, a crash or a sanitizer report is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "http_message.h"
#include "http_util.h"
#include "static_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kSecret = "OUTSIDE-WWW-SECRET-7f3a";

struct Tree {
  Tree() {
    base = fs::temp_directory_path() / ("chronode-static-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(base / "www" / "static" / "js");
    std::ofstream(base / "secret.txt") << kSecret;
    std::ofstream(base / "www" / "index.html") << "<html>index</html>";
    std::ofstream(base / "www" / "static" / "app.css") << "body{}";
    std::ofstream(base / "www" / "static" / "js" / "app.js") << "let a=1;";
    std::error_code ec;
    fs::create_symlink(base / "secret.txt", base / "www" / "static" / "escape.txt", ec);
    fs::create_directory_symlink(base, base / "www" / "static" / "up", ec);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  fs::path base;
};

const Tree& tree() {
  static Tree t;
  return t;
}

void check(const chronode::Reply& reply) {
  if (reply.body.find(kSecret) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input: the path as it arrives in the request (percent-encoded), then
  // optionally a newline and a Range header value.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string range;
  if (auto newline = input.find('\n'); newline != std::string::npos) {
    range = input.substr(newline + 1);
    input.resize(newline);
  }
  const std::string relative = chronode::percentDecode(input);
  chronode::Request req;
  req.method = "GET";
  if (!range.empty()) req.headers.add("Range", range);
  const fs::path www = tree().base / "www";
  try {
    check(chronode::staticFileHandler(www / "static", relative, req));
  } catch (const chronode::HttpError&) {
  }
  try {
    check(chronode::downloadHandler(www, relative));
  } catch (const chronode::HttpError&) {
  }
  return 0;
}
