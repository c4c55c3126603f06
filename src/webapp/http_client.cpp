// sendHttpRequest on Beast: connect, write and read run as asynchronous
// operations on a private io_context under one stream deadline, so a peer
// that accepts and never answers costs the caller exactly the deadline.
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <regex>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace chronode {

namespace {

// A lone "[]" is returned as it is, since nothing would be left inside.
std::string bareHost(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// A colon in the bare host marks an IPv6 address, which needs brackets to keep it apart from the
// port: "::1" and "[::1]" with port 8080 both give "[::1]:8080".
std::string hostField(const std::string& host, int port) {
  std::string bare = bareHost(host);
  std::string name = bare.find(':') != std::string::npos ? "[" + bare + "]" : bare;
  return name + ":" + std::to_string(port);
}

using Kind = ClientFailure::Kind;

}  // namespace

// Connect, write and read are chained handlers that capture this function's locals by reference;
// ioc.run() returns only after the last has run, so the locals outlive them. Afterwards step and
// failure decide between a reply and the kind of ClientFailure.
ClientReply sendHttpRequest(const ClientRequest& request, std::chrono::milliseconds deadline) {
  net::io_context ioc{1};
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  std::string host = bareHost(request.host);
  auto endpoints = resolver.resolve(host, std::to_string(request.port), ec);
  if (ec) throw ClientFailure(Kind::Resolve, "the host name " + host + " does not resolve (" + ec.message() + ")");

  beast::tcp_stream stream(ioc);
  http::request<http::string_body> req;
  req.version(11);
  req.method_string(request.method);
  req.target(request.target);
  req.set(http::field::host, hostField(request.host, request.port));
  for (const auto& [name, value] : request.headers) req.insert(name, value);
  req.body() = request.body;
  if (!request.body.empty() || request.sendLength) req.content_length(request.body.size());
  req.keep_alive(false);

  http::response_parser<http::string_body> parser;
  // Lifts the parser's default body limit; the reply is held in memory whole.
  parser.body_limit(boost::none);
  // A HEAD reply may announce a length but carries no body; without this the read would wait for
  // bytes that do not come.
  parser.skip(request.method == "HEAD");
  beast::flat_buffer buffer;

  enum class Step { Connect, Write, Read, Done } step = Step::Connect;
  beast::error_code failure;
  // Set once and not renewed between the steps, so all three share the one deadline.
  stream.expires_after(deadline);
  stream.async_connect(endpoints, [&](beast::error_code cec, const tcp::endpoint&) {
    if (cec) {
      failure = cec;
      return;
    }
    step = Step::Write;
    http::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
      // A server may answer and close before it has read the whole body.
      step = Step::Read;
      http::async_read(stream, buffer, parser, [&](beast::error_code rec, std::size_t) {
        // After a failed write, a complete reply still counts as success. If the stream just ends
        // instead, the write error is the one reported.
        if (rec && !(wec && rec == http::error::end_of_stream)) {
          failure = rec;
          return;
        }
        if (rec)
          failure = wec;
        else
          step = Step::Done;
      });
    });
  });
  ioc.run();

  if (step == Step::Done) {
    ClientReply reply;
    const auto& msg = parser.get();
    reply.status = static_cast<int>(msg.result_int());
    for (const auto& field : msg) reply.headers.add(std::string(field.name_string()), std::string(field.value()));
    // release() gives up the parser's message, so the status and fields are copied before it.
    reply.body = std::move(parser.release().body());
    return reply;
  }
  // Tested before step, because a time-out while connecting also leaves step at Connect.
  if (failure == beast::error::timeout)
    throw ClientFailure(Kind::Timeout, "no reply within " + std::to_string(deadline.count()) + " ms");
  if (step == Step::Connect)
    throw ClientFailure(Kind::Connect, "could not connect to " + hostField(request.host, request.port) + " (" +
                                           failure.message() + ")");
  throw ClientFailure(Kind::Dropped, "the connection was closed before a complete reply (" + failure.message() + ")");
}

std::optional<HttpUrl> parseHttpUrl(const std::string& url) {
  static const std::regex pattern(R"(^http://(\[[0-9A-Fa-f:.]+\]|[^/:?#\[\]@]+)(:([0-9]{1,5}))?([/?][^#]*)?$)",
                                  std::regex::icase);
  std::smatch m;
  if (!std::regex_match(url, m, pattern)) return std::nullopt;
  HttpUrl out;
  out.host = bareHost(m[1].str());
  out.port = m[3].matched ? std::stoi(m[3].str()) : 80;
  // The pattern allows at most five digits, so stoi cannot overflow, but 0 and 99999 still get
  // this far.
  if (out.port < 1 || out.port > 65535) return std::nullopt;
  out.target = m[4].str();
  if (out.target.empty() || out.target[0] == '?') out.target = "/" + out.target;
  return out;
}

}  // namespace chronode
