#pragma once
// The request and reply as the routes and handlers see them: plain data,
// free of the HTTP engine's types, so handlers compile without it and can
// be driven in tests without a socket.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chronode {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  void add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
  // Replaces every field of that name by one.
  void set(const std::string& name, std::string value);
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // The first value of that name; "" when there is none.
  std::string get(std::string_view name) const;
  const std::string* find(std::string_view name) const;
  size_t count(std::string_view name) const;
  size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded, without the query
  std::string query;   // raw, without "?"
  Headers headers;
  std::string body;
  // The route's captures; [0] is the whole path.
  std::vector<std::string> matches;
  // The client's IP address as text ("127.0.0.1", "::1"; an IPv4 client of
  // a dual-stack socket in its IPv4 form). Empty when not known.
  std::string peerAddress;

  bool hasHeader(std::string_view name) const { return headers.has(name); }
  std::string header(std::string_view name) const { return headers.get(name); }
};

// Part of an open file sent after the body, read a piece at a time while it
// is written: a download of any size holds one piece in memory.
struct FileBody {
  int fd = -1;  // closed with the last copy
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  FileBody(int openFd, std::uint64_t from, std::uint64_t count) : fd(openFd), offset(from), length(count) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
};

// What a handler answers. The body is sent as it stands under its own
// content type: JSON text, a rendered page, raw bytes.
struct Reply {
  int status = 200;
  std::string contentType;  // no Content-Type header when empty
  std::string body;
  // Raw bytes sent after body, as they lie in the block they were built in:
  // a numeric array of megabytes goes out without being copied into a string.
  std::vector<std::uint8_t> bytes;
  // File bytes sent after those.
  std::shared_ptr<const FileBody> file;
  Headers headers;
  // For HEAD: the length of the body that is not sent.
  std::optional<std::uint64_t> headLength;

  static Reply text(int status, std::string body, std::string contentType = "text/plain; charset=UTF-8") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
  }
  static Reply binary(int status, std::vector<std::uint8_t> bytes, std::string contentType) {
    Reply r;
    r.status = status;
    r.bytes = std::move(bytes);
    r.contentType = std::move(contentType);
    return r;
  }
};

// Hands a reply back to the connection that asked. Call exactly once, from
// any thread.
using Responder = std::function<void(Reply)>;

}  // namespace chronode
