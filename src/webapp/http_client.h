#pragma once
// The client side of HTTP, for the command line, the liveness probe, the
// stop request and the tests: one request on a fresh connection, with one
// deadline for connecting, sending and reading the reply.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "http_message.h"

namespace chronode {

struct ClientRequest {
  std::string method = "GET";
  std::string host;  // a name or an address; "[::1]" and "::1" both work
  int port = 80;
  std::string target = "/";
  Headers headers;  // Host, Content-Length and Connection are added
  std::string body;
  // A body of zero bytes goes with "Content-Length: 0" unless this is false.
  bool sendLength = true;
};

struct ClientReply {
  int status = 0;
  Headers headers;
  std::string body;
};

// Why a request got no reply.
class ClientFailure : public std::runtime_error {
 public:
  enum class Kind { Resolve, Connect, Timeout, Dropped };
  ClientFailure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Sends the request and reads the whole reply. Throws ClientFailure: the
// host does not resolve, the connection is refused, the deadline passes, or
// the connection breaks before a complete reply.
ClientReply sendHttpRequest(const ClientRequest& request, std::chrono::milliseconds deadline);

struct HttpUrl {
  std::string host;  // without brackets
  int port = 80;
  std::string target;  // path and query, at least "/"
};

// Splits "http://host[:port][/path][?query]"; nothing for anything else.
std::optional<HttpUrl> parseHttpUrl(const std::string& url);

}  // namespace chronode
