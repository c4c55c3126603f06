#pragma once
// The one TCP port probe: does anything accept a connection on host:port?
// The command line probes the machine's host name, the launcher "localhost".
#include <string>

namespace chronode {

enum class ProbeFamily { IPv4, Any };

// True when a TCP connection to the host on the port succeeds within 2 s;
// the probing socket is closed at once. A host that does not resolve is false.
bool portAcceptsConnections(const std::string& host, int port, ProbeFamily family);

}  // namespace chronode
