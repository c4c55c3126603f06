// The client side of the server: probing a port, the liveness probe and the
// stop request, as the command line and the launcher use them.
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "config.h"
#include "errors.h"
#include "http_client.h"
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

// PUT or DELETE on "/" of this machine's server on the port.
ClientReply sendToServer(const std::string& method, int port, std::chrono::milliseconds timeout) {
  ClientRequest request;
  request.method = method;
  request.host = clientHost();
  request.port = port;
  if (std::string token = storedAccessToken(); !token.empty()) request.headers.add("Authorization", "token " + token);
  return sendHttpRequest(request, timeout);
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
  try {
    return sendToServer("PUT", port, std::chrono::milliseconds(200)).body == ALIVE_MAGIC_WORD;
  } catch (const ClientFailure& e) {
    if (e.kind() == ClientFailure::Kind::Timeout) return false;
    throw RuntimeError("The liveness probe of port " + std::to_string(port) + " failed: " + e.what());
  }
}

bool stop(int port) {
  cnlog::Logger logger("cn-server:stop");
  try {
    sendToServer("DELETE", port, std::chrono::seconds(2));
  } catch (const ClientFailure& e) {
    if (e.kind() != ClientFailure::Kind::Timeout)
      throw RuntimeError("Could not send the stop request to " + getFullPath(port) + "/: " + e.what());
    std::cout << "Timeout.\nError:  " << getFullPath(port) << "/ did not answer within 2 seconds (" << e.what() << ")"
              << std::endl;
    logger.warning("Timeout trying to stop the server");
    return false;
  }
  logger.debug("Closing open socket");
  return true;
}

}  // namespace chronode
