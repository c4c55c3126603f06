// The WebSocket connection of the event stream on Boost.Beast. Sends are
// queued under a lock and written by the connection's own strand, so no
// caller ever waits on a client; a client whose queue grows past its bound
// is dropped. Beast's server time-outs close a handshake that stalls and a
// client that answers no ping.
#include "websocket_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace chronode {
namespace {

class Connection : public WebSocketSession, public StreamSink, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<StreamPeer> peer, WebSocketLimits limits, std::function<void()> onEnd)
      : ws_(std::move(socket)), peer_(std::move(peer)), limits_(limits), onEnd_(std::move(onEnd)) {}

  ~Connection() override {
    end();
    if (onEnd_) onEnd_();
  }

  void start(beast::http::request<beast::http::string_body> request) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // A client that answers no ping for a minute is gone (a page put to
    // sleep, a cable pulled): its stream ends and its locks go with it.
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(limits_.incomingBytes);
    ws_.text(true);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->end();
      self->peer_->opened(self);
      self->readNext();
    });
  }

  bool send(std::shared_ptr<const std::string> text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return false;
    if (queue_.size() >= limits_.queuedMessages || queuedBytes_ + text->size() > limits_.queuedBytes) {
      // Too slow to keep up: dropped, never waited for.
      ended_ = true;
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->hardClose(); });
      return false;
    }
    queuedBytes_ += text->size();
    queue_.push_back(std::move(text));
    if (!writing_) {
      writing_ = true;
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
    }
    return true;
  }

  void close() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_ || closing_) return;
      closing_ = true;
      if (writing_) return;  // closed once the queue is written
    }
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->closeGracefully(); });
  }

  void abort() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->hardClose(); });
  }

 private:
  void readNext() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->end();
      if (self->ws_.got_text()) self->peer_->received(beast::buffers_to_string(self->incoming_.data()));
      self->incoming_.clear();
      self->readNext();
    });
  }

  // On the strand.
  void writeNext() {
    std::shared_ptr<const std::string> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return;
      if (queue_.empty()) {
        writing_ = false;
        if (!closing_) return;
      } else {
        next = queue_.front();
      }
    }
    if (!next) return closeGracefully();
    ws_.async_write(net::buffer(*next), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->queuedBytes_ -= self->queue_.front()->size();
        self->queue_.pop_front();
      }
      if (ec) return self->end();
      self->writeNext();
    });
  }

  void closeGracefully() {
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) { self->end(); });
  }

  void hardClose() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  // The connection failed or closed: no more sends are taken, and the peer
  // hears of it once (it then lets go of this sink).
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      if (peerTold_) return;
      peerTold_ = true;
    }
    peer_->closed();
  }

  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer incoming_;
  std::shared_ptr<StreamPeer> peer_;
  const WebSocketLimits limits_;
  std::function<void()> onEnd_;
  std::mutex mutex_;                                      // guards the members below
  std::deque<std::shared_ptr<const std::string>> queue_;  // the message being written first
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;   // a write is under way or posted
  bool closing_ = false;   // close() asked: closed once the queue is written
  bool ended_ = false;     // no more sends are taken
  bool peerTold_ = false;  // closed() has been called
};

}  // namespace

std::shared_ptr<WebSocketSession> startWebSocket(tcp::socket socket,
                                                 beast::http::request<beast::http::string_body> request,
                                                 std::shared_ptr<StreamPeer> peer, WebSocketLimits limits,
                                                 std::function<void()> onEnd) {
  auto connection = std::make_shared<Connection>(std::move(socket), std::move(peer), limits, std::move(onEnd));
  connection->start(std::move(request));
  return connection;
}

}  // namespace chronode
