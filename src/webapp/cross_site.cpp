/*
 * Judges a request by its method and headers alone, keeping nothing between calls. Host is reduced
 * to a bare name and checked against the policy first; Origin is compared afterwards, and only for
 * requests that change state or upgrade the connection. The result is the text of the refusal or
 * nothing.
 */
#include "cross_site.h"

#include <arpa/inet.h>

#include "http_util.h"

namespace chronode {

namespace {

// The host part of a Host header: "name:port" -> "name", "[::1]:80" -> "::1".
std::string hostName(const std::string& header) {
  if (!header.empty() && header[0] == '[') {
    auto close = header.find(']');
    return close == std::string::npos ? header : header.substr(1, close - 1);
  }
  // An unbracketed "::1" is cut at its first colon to an empty name, which isAllowedHost refuses.
  return header.substr(0, header.find(':'));
}

bool isIpAddress(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

bool isStateChanging(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

bool isAllowedHost(const std::string& hostHeader, const HostPolicy& policy) {
  std::string name = hostName(hostHeader);
  if (name.empty()) return false;
  // A foreign name re-pointed at this machine still arrives in Host as that name, so a literal
  // address can pass.
  if (isIpAddress(name) || equalsIgnoreCase(name, "localhost")) return true;
  if (!policy.machineName.empty() && equalsIgnoreCase(name, policy.machineName)) return true;
  for (const auto& allowed : policy.allowedHosts)
    if (equalsIgnoreCase(name, allowed)) return true;
  return false;
}

std::optional<std::string> crossSiteRefusal(const Request& head, const HostPolicy& policy) {
  if (head.headers.count("Host") > 1) return std::string("The request names more than one Host");
  const std::string* host = head.headers.find("Host");
  if (host && !isAllowedHost(*host, policy))
    return "The host name '" + *host +
           "' is not one this server answers to; start it with --allow-host NAME to add one";
  // A WebSocket has no same-origin protection in the browser: any page may
  // open one to this server, so its upgrade is held to the same rule.
  if (!isStateChanging(head.method) && !head.headers.has("Upgrade")) return std::nullopt;
  const std::string* origin = head.headers.find("Origin");
  if (!origin) return std::nullopt;
  if (host && equalsIgnoreCase(*origin, "http://" + *host)) return std::nullopt;
  return "Requests that change the server's state are accepted only from its own pages, not from '" + *origin + "'";
}

}  // namespace chronode
