/*
 * Turns each call into one chronode::sendHttpRequest and hands back a Result that holds either the
 * reply or the text of the exception. The short verb methods all go through Client::send, which
 * copies the host, port and headers into the request and passes on the timeout.
 */
#pragma once
// A small HTTP client for tests, shaped like the request calls tests read
// best (client.Get(path)->status), on top of the product's own client.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_client.h"
#include "http_message.h"

namespace testhttp {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  chronode::Headers headers;
  std::string body;
  std::string get_header_value(const std::string& name) const { return headers.get(name); }
  bool has_header(const std::string& name) const { return headers.has(name); }
};

// A reply, or the reason there was none.
class Result {
 public:
  // A default Result holds neither a reply nor an error text, so it tests false with an empty
  // error().
  Result() = default;
  explicit Result(Response r) : response_(std::move(r)) {}
  explicit Result(std::string error) : error_(std::move(error)) {}
  // True means that a reply arrived, whatever its status: a 404 is true, a refused connection
  // false.
  explicit operator bool() const { return response_.has_value(); }
  // value() throws std::bad_optional_access when there was no reply, so client.Get(path)->status
  // fails the test with an exception instead of reading an absent response.
  const Response* operator->() const { return &response_.value(); }
  const Response& operator*() const { return response_.value(); }
  const std::string& error() const { return error_; }

 private:
  std::optional<Response> response_;
  std::string error_;
};

struct MultipartFormData {
  std::string name, content, filename, content_type;
};
using MultipartFormDataItems = std::vector<MultipartFormData>;

class Client {
 public:
  Client(std::string host, int port) : host_(std::move(host)), port_(port) {}
  void set_read_timeout(int seconds) { timeout_ = std::chrono::seconds(seconds); }

  Result send(const std::string& method, const std::string& path, const std::string& body = "",
              const Headers& headers = {}, bool sendLength = true) const;

  // Get, Head and Delete pass false for sendLength; Put and Post keep the default true, even when
  // the body is empty.
  Result Get(const std::string& path, const Headers& headers = {}) const {
    return send("GET", path, "", headers, false);
  }
  Result Head(const std::string& path) const { return send("HEAD", path, "", {}, false); }
  Result Delete(const std::string& path) const { return send("DELETE", path, "", {}, false); }
  Result Put(const std::string& path) const { return send("PUT", path); }
  Result Post(const std::string& path, const std::string& body, const std::string& contentType) const {
    return send("POST", path, body, {{"Content-Type", contentType}});
  }
  // headers is taken by value, so adding the content type leaves the caller's list unchanged.
  Result Post(const std::string& path, Headers headers, const std::string& body, const std::string& contentType) const {
    headers.emplace_back("Content-Type", contentType);
    return send("POST", path, body, headers);
  }
  // A multipart/form-data body of the items.
  Result Post(const std::string& path, const MultipartFormDataItems& items) const;

 private:
  std::string host_;
  int port_;
  std::chrono::milliseconds timeout_{5000};
};

// Exceptions derived from std::exception become an error Result, so a test can check for a failed
// connection without a try block of its own.
inline Result Client::send(const std::string& method, const std::string& path, const std::string& body,
                           const Headers& headers, bool sendLength) const {
  chronode::ClientRequest request;
  request.method = method;
  request.host = host_;
  request.port = port_;
  request.target = path;
  request.body = body;
  request.sendLength = sendLength;
  for (const auto& [name, value] : headers) request.headers.add(name, value);
  try {
    chronode::ClientReply reply = chronode::sendHttpRequest(request, timeout_);
    return Result(Response{reply.status, std::move(reply.headers), std::move(reply.body)});
  } catch (const std::exception& e) {
    return Result(std::string(e.what()));
  }
}

// Each item becomes one part: name a with content x and no filename or type gives the boundary
// line, Content-Disposition: form-data; name="a", a blank line, then x. The blank line ends the
// part's headers and is needed even without a type. No item's content may contain the boundary,
// since that would end the part early.
inline Result Client::Post(const std::string& path, const MultipartFormDataItems& items) const {
  const std::string boundary = "----chronode-test-boundary-7MA4YWxkTrZu0gW";
  std::string body;
  for (const auto& item : items) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
    body += "\r\n";
    if (!item.content_type.empty()) body += "Content-Type: " + item.content_type + "\r\n";
    body += "\r\n" + item.content + "\r\n";
  }
  // The closing boundary has two extra dashes at its end; an empty item list sends this line
  // alone.
  body += "--" + boundary + "--\r\n";
  return send("POST", path, body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

}  // namespace testhttp
