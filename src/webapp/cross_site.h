#pragma once
// Protection against other web sites: a page the user has open elsewhere
// may send requests to this server (a form post, or a name of its own that
// it re-points at this machine). Requests must name this server as their
// Host, and state-changing ones that carry an Origin must come from it.
#include <optional>
#include <string>
#include <vector>

#include "http_message.h"

namespace chronode {

struct HostPolicy {
  // This machine's name (the launcher opens the page under it).
  std::string machineName;
  // Further names the server answers to, for a reverse proxy (--allow-host).
  std::vector<std::string> allowedHosts;
};

// True when the Host header's name (its port aside) is an IP address,
// "localhost", the machine's name or an allowed name. Case does not count.
bool isAllowedHost(const std::string& hostHeader, const HostPolicy& policy);

// Why the request is refused with 403, or nothing when it may be served:
// a Host that names another server; a POST, PUT, PATCH or DELETE, or a
// request to upgrade the connection (a WebSocket), whose Origin is not
// "http://" followed by the Host. Requests without Host or
// Origin (command line, scripts) pass.
std::optional<std::string> crossSiteRefusal(const Request& head, const HostPolicy& policy);

}  // namespace chronode
