#pragma once
// The engine's WebSocket connection: takes over a connection whose request
// asked for the upgrade, completes the handshake and carries text messages
// both ways for a StreamPeer. Private to the HTTP engine (it sees the
// engine's library types).
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>

#include "stream_channel.h"

namespace chronode {

struct WebSocketLimits {
  // Messages, and bytes, queued for one client; past either it is dropped.
  std::size_t queuedMessages = 512;
  std::size_t queuedBytes = 4u << 20;
  // The largest message a client may send.
  std::size_t incomingBytes = 16u << 10;
};

class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;
  // Closes the connection at once (the engine's stop, after its drain time).
  virtual void abort() = 0;
  // Ends the stream gracefully once its queue is written.
  virtual void close() = 0;
};

// Answers the upgrade request on the connection and runs the stream;
// onEnd runs once the connection is gone. A client sends nothing before the
// handshake's answer, so no bytes of it can be waiting yet.
std::shared_ptr<WebSocketSession> startWebSocket(boost::asio::ip::tcp::socket socket,
                                                 boost::beast::http::request<boost::beast::http::string_body> request,
                                                 std::shared_ptr<StreamPeer> peer, WebSocketLimits limits,
                                                 std::function<void()> onEnd);

}  // namespace chronode
