// The client side of the server: probing a port, the liveness probe and the
// stop request, as the command line and the launcher use them.
#include <httplib.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "errors.h"
#include "http_util.h"
#include "log.h"
#include "port_probe.h"
#include "server.h"

namespace chronode {
namespace {

// The host name when it resolves, else "localhost" (a machine whose own
// name does not resolve can still be probed).
std::string clientHost() {
  std::string host = getHostname();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return "localhost";
  freeaddrinfo(found);
  return host;
}

struct ClientReply {
  std::optional<httplib::Response> response;
  httplib::Error error = httplib::Error::Success;
  bool timedOut = false;
};

ClientReply sendRequest(const std::string& method, int port, std::chrono::milliseconds timeout) {
  httplib::Client client(clientHost(), port);
  auto sec = static_cast<time_t>(timeout.count() / 1000);
  auto usec = static_cast<time_t>((timeout.count() % 1000) * 1000);
  client.set_connection_timeout(sec, usec);
  client.set_read_timeout(sec, usec);
  client.set_write_timeout(sec, usec);
  auto started = std::chrono::steady_clock::now();
  httplib::Result result = method == "PUT" ? client.Put("/") : client.Delete("/");
  ClientReply reply;
  if (result) {
    reply.response = result.value();
    return reply;
  }
  reply.error = result.error();
  // A read that ends at the time-out is the peer's silence; one that ends
  // sooner is a dropped connection.
  auto waited = std::chrono::steady_clock::now() - started;
  reply.timedOut = reply.error == httplib::Error::ConnectionTimeout ||
                   (reply.error == httplib::Error::Read && waited >= timeout * 9 / 10);
  return reply;
}

}  // namespace

std::string getHostname() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::string getFullPath(int port) { return "http://" + getHostname() + ":" + std::to_string(port); }

bool portIsOpen(int port) { return portAcceptsConnections(clientHost(), port, ProbeFamily::IPv4); }

bool isRunning(int port) {
  if (!portIsOpen(port)) return false;
  ClientReply reply = sendRequest("PUT", port, std::chrono::milliseconds(200));
  if (reply.response) return reply.response->body == ALIVE_MAGIC_WORD;
  if (reply.timedOut) return false;
  throw RuntimeError("The liveness probe of port " + std::to_string(port) +
                     " failed: " + describeClientError(reply.error));
}

bool stop(int port) {
  cnlog::Logger logger("cn-server:stop");
  ClientReply reply = sendRequest("DELETE", port, std::chrono::seconds(2));
  if (reply.response) {
    logger.debug("Closing open socket");
    return true;
  }
  if (reply.timedOut) {
    std::cout << "Timeout.\nError:  " << getFullPath(port) << "/ did not answer within 2 seconds ("
              << to_string(reply.error) << ")" << std::endl;
    logger.warning("Timeout trying to stop the server");
    return false;
  }
  throw RuntimeError("Could not send the stop request to " + getFullPath(port) +
                     "/: " + describeClientError(reply.error));
}

}  // namespace chronode
