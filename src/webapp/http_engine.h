#pragma once
// The HTTP/1.1 engine under the server: accepts connections, reads requests
// under limits and deadlines, hands each one to the application and writes
// the replies back in order. Event-driven: an idle or slow connection costs
// memory, never a thread. The engine's library stays inside http_engine.cpp.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "http_message.h"
#include "stream_channel.h"

namespace chronode {

struct EngineLimits {
  // Request line and header fields together, in bytes; larger is 431.
  std::size_t headerBytes = 16 * 1024;
  // Header fields; more is 431.
  std::size_t headerFields = 100;
  // How long a kept-alive connection may wait for the next request.
  std::chrono::milliseconds idle{60'000};
  // From the first byte of a request to the last byte of its body.
  std::chrono::milliseconds request{30'000};
  // For writing one reply.
  std::chrono::milliseconds write{30'000};
  // After stop(): how long requests in flight may take to be answered.
  std::chrono::milliseconds drain{10'000};
  // Open connections in all and from one client address; 0: a share of the
  // descriptor limit (connectionCaps). At a cap the connection waiting
  // longest for a request is closed to make room; when every connection is
  // busy the new one is closed at once.
  std::size_t connections = 0;
  std::size_t connectionsPerClient = 0;
  // A WebSocket client's send queue, in messages and bytes; past either
  // the client is dropped.
  std::size_t streamQueueMessages = 512;
  std::size_t streamQueueBytes = 4u << 20;
};

struct ConnectionCaps {
  std::size_t total;
  std::size_t perClient;
};
// The caps the limits give under this descriptor limit: the connections stay
// well below it, so files, the instrument library and accepting itself
// always find a descriptor.
ConnectionCaps connectionCaps(const EngineLimits& limits, std::size_t descriptorLimit);

// Raises the process's soft descriptor limit to its hard limit; returns the
// soft limit in force afterwards.
std::size_t raiseDescriptorLimit();

// What the application does with a request.
class HttpApplication {
 public:
  virtual ~HttpApplication() = default;
  // After the header, before any of the body is read: the body limit for
  // this request in bytes, or a reply that refuses it (the connection is
  // then closed without reading the body).
  virtual std::variant<std::size_t, Reply> admit(const Request& head) = 0;
  // After the body: answers by calling respond exactly once, now or later,
  // from any thread.
  virtual void handle(Request request, Responder respond) = 0;
  // A request admitted that asks to become a WebSocket: the peer that
  // serves the stream, or a reply that refuses it. None is offered here.
  virtual std::variant<std::shared_ptr<StreamPeer>, Reply> openStream(const Request& head);
};

class HttpEngine {
 public:
  // ioThreads serve all the time; besides them a stand-by thread serves
  // while the first one has been held inside one request for a moment.
  HttpEngine(HttpApplication& app, EngineLimits limits = {}, int ioThreads = 1);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Listens on the address ("::" listens on IPv6 and IPv4 where the system
  // allows, else on "0.0.0.0"). Port 0 picks a free port. Returns the port.
  // Throws RuntimeError when the address cannot be listened on.
  int listen(const std::string& address, int port);
  // Serves until stop() has drained the connections.
  void run();
  // Stops accepting, closes idle connections, lets requests in flight be
  // answered (at most limits.drain), then makes run() return. Connections
  // the system had accepted but the engine not yet taken, and requests that
  // arrive meanwhile, are answered 503 with "Connection: close". Safe from
  // any thread and from inside a handler; also before run().
  void stop();

  // The state shared with the connections (defined with the engine).
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace chronode
