// HttpEngine on Boost.Beast over Boost.Asio. One session object per
// connection owns its socket, buffer and parser; a connection waits for the
// next request under the idle time-out, then reads header and body under one
// whole-request deadline. The application may answer later from another
// thread; replies go out in request order because a connection reads its
// next request only after the reply to the last one is written (pipelined
// requests wait in the buffer meanwhile).
//
// One I/O thread serves every connection: a second one running all the time
// costs each request thread wake-ups and locks. A stand-by thread joins in
// only while the I/O thread is held inside one request (a long instrument
// call run inline, a large file read), so the other connections go on being
// served. Deadlines are times kept on the session and checked by a sweep a
// few times a second, instead of a timer armed and cancelled per read and
// write.
#include "http_engine.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "errors.h"
#include "http_util.h"
#include "log.h"
#include "websocket_session.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace chronode {

namespace {

class Session;

// A connection's buffer above this size is given back once it is empty.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
// After a refusal the rest of the request is read and dropped for a while,
// so that closing does not reset the connection before the client has
// read the reply.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
// After a request with a body at least this large, the memory is trimmed.
constexpr std::size_t kTrimAfterBodyBytes = 1u << 20;
// Replies at least this large leave their memory to the next one; it goes
// back to the system once none has been written for kQuietBeforeTrim.
constexpr std::size_t kLargeReplyBytes = 1u << 20;
constexpr std::chrono::milliseconds kQuietBeforeTrim{2000};
// How often deadlines are checked while connections are open.
constexpr std::chrono::milliseconds kSweepEvery{250};
// How long the I/O thread may be held inside one request before the
// stand-by thread serves the other connections.
constexpr std::chrono::milliseconds kStallAfter{20};
// Once stopping, how long a connection that has sent nothing yet may take
// to send its request (which is answered 503).
constexpr std::chrono::milliseconds kStopGrace{500};
// A file body is read and sent this much at a time.
constexpr std::size_t kFilePieceBytes = 256 * 1024;

// How much each send of a reply may offer the socket: all that is left. The
// library's default offers 64 kB at a time, which costs a large reply a
// system call and a wait for the socket per 64 kB; the socket takes what
// fits in its buffer either way.
std::size_t asMuchAsTheSocketTakes(const boost::system::error_code& ec, std::size_t) {
  return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

using Clock = std::chrono::steady_clock;
constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();

// Set on the thread that runs the engine: requests handled there are
// watched by the stand-by thread.
thread_local bool onPrimaryThread = false;

std::size_t descriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The client's address as the request shows it: an IPv4 client of the
// dual-stack socket in its IPv4 form, so that it counts as one client.
std::string peerAddressOf(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

}  // namespace

// Shared with the sessions, which keep it (and the io_context) alive while
// a reply is still being worked out on another thread.
struct HttpEngine::Impl : std::enable_shared_from_this<HttpEngine::Impl> {
  Impl(HttpApplication& application, EngineLimits engineLimits, int threads)
      : app(application),
        limits(engineLimits),
        caps(connectionCaps(engineLimits, descriptorLimit())),
        ioThreads(std::max(1, threads)),
        // Several threads may run it (the stand-by thread joins in).
        ioc(2),
        drainTimer(ioc),
        sweepTimer(ioc),
        trimStrand(net::make_strand(ioc)),
        trimTimer(trimStrand) {}

  void accept(tcp::acceptor& acceptor);
  // Gives the connection a session, first closing the longest-waiting idle
  // one when a cap is reached; closes it when every connection is busy.
  void admitConnection(tcp::socket socket);
  // Takes the connections the system has accepted on the listening sockets
  // but the engine not yet (on stop: they are then answered, not reset).
  void acceptWaiting();
  void beginStop();
  // A browser polls a large measurement several times a second: its blocks
  // stay in the heap between reads (fresh pages cost a fault each), and go
  // back to the system once large requests and replies have stopped for a
  // while.
  void trimWhenQuiet();
  void sessionStarted(Session* session, std::weak_ptr<Session> weak, const std::string& peer);
  void sessionEnded(Session* session, const std::string& peer);
  // Hands the connection to a WebSocket stream served by peer.
  void startStream(tcp::socket socket, http::request<http::string_body> request, std::shared_ptr<StreamPeer> peer);
  // Closes the connections whose deadline has passed; runs while any are open.
  void sweep();
  // Runs on its own thread while run() serves: helps serve whenever the
  // I/O thread has been inside one request for kStallAfter.
  void standBy();

  HttpApplication& app;
  const EngineLimits limits;
  const ConnectionCaps caps;
  const int ioThreads;
  cnlog::Logger logger{"http"};
  std::atomic<bool> stopping{false};
  // Set once run() has returned: late replies are dropped.
  std::atomic<bool> finished{false};

  std::mutex sessionsMutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;  // guarded by sessionsMutex
  std::unordered_map<std::string, std::size_t> perClient;         // guarded by sessionsMutex
  // The WebSocket streams: they count against no connection cap (the
  // application caps them) and are closed by the stop.
  std::unordered_map<WebSocketSession*, std::weak_ptr<WebSocketSession>> streams;  // guarded by sessionsMutex
  bool sweeping = false;                                                           // guarded by sessionsMutex

  // Odd while the I/O thread is inside the application with a request.
  std::atomic<std::uint64_t> primaryInRequest{0};
  std::mutex standByMutex;
  std::condition_variable standByWake;
  bool serving = false;  // guarded by standByMutex: run() is serving

  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // touched on the io_context only, once running
  net::steady_timer drainTimer;
  net::steady_timer sweepTimer;  // touched with sessionsMutex held
  net::strand<net::io_context::executor_type> trimStrand;
  net::steady_timer trimTimer;  // touched on trimStrand only
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpEngine::Impl> engine, tcp::socket&& socket, std::string peer)
      : engine_(std::move(engine)), socket_(std::move(socket)), peer_(std::move(peer)) {}

  ~Session() { engine_->sessionEnded(this, peer_); }

  // Registered with the engine by the caller (admitConnection).
  void start() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->readNext(); });
  }

  // From beginStop(): a connection between requests closes now, unless its
  // next request has arrived (answered 503); one whose request is being
  // read gets its 503 once the header is in; one whose request is being
  // answered closes after its reply.
  void stop() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->state_ == State::Reading) return self->expiresAfter(kStopGrace);
      if (self->state_ != State::Idle) return;
      // Taken from the queue just now: its request may still be on the way.
      if (!self->served_) return self->expiresAfter(kStopGrace);
      beast::error_code ec;
      if (self->socket_.available(ec) > 0 && !ec) return self->expiresAfter(kStopGrace);
      self->shutdown();
    });
  }
  // From admitConnection(): closes the connection if it is still waiting for
  // (the rest of) a request.
  void evict() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->state_ == State::Idle || self->state_ == State::Reading) self->close();
    });
  }
  // Waiting for a request (so it may be closed to make room), and since when.
  bool evictable() const { return evictable_.load(std::memory_order_relaxed); }
  const std::string& peer() const { return peer_; }
  Clock::rep waitingSince() const { return waitingSince_.load(std::memory_order_relaxed); }
  // After the drain time: closes whatever the connection is doing.
  void abort() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  // From the sweep: true when the deadline has passed.
  bool expired(Clock::rep now) const { return deadline_.load(std::memory_order_relaxed) < now; }
  // Closes the connection if its deadline has passed by the time this runs
  // on the connection's own executor; the read or write waiting on it then
  // ends with an error and lets the session go.
  void expire() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->expired(Clock::now().time_since_epoch().count())) self->close();
    });
  }

 private:
  enum class State { Idle, Reading, Handling, Writing, Closed };

  const EngineLimits& limits() const { return engine_->limits; }

  void setState(State state) {
    if (state == State::Idle && state_ != State::Idle)
      waitingSince_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    state_ = state;
    evictable_.store(state == State::Idle || state == State::Reading, std::memory_order_relaxed);
  }

  void expiresAfter(std::chrono::milliseconds d) {
    auto at = Clock::now() + d;
    deadline_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void expiresNever() { deadline_.store(kNever, std::memory_order_relaxed); }

  void readNext() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().headerBytes));
    // The route's own limit is set once the header names the route.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (buffer_.size() > 0) return readHeader();  // a pipelined request
    if (engine_->stopping && served_) {
      beast::error_code ec;
      if (socket_.available(ec) == 0 || ec) return shutdown();
    }
    if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
    if (largeBody_) {
      // Everything the large request needed is freed by now: give the
      // memory back, or the allocator keeps the peak for good.
      largeBody_ = false;
      malloc_trim(0);
    }
    setState(State::Idle);
    // Stopping: a connection the engine took from the system's queue has
    // a moment to send its request.
    expiresAfter(engine_->stopping ? kStopGrace : limits().idle);
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (self->state_ != State::Idle) return;  // closed meanwhile
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->readHeader();
    });
  }

  void readHeader() {
    setState(State::Reading);
    if (engine_->stopping) return refuseWhileStopping();
    head_ = false;
    // One deadline for the header and the body together.
    expiresAfter(limits().request);
    // A header already in the buffer (the usual case) is parsed at once;
    // the library's read is for one that is still arriving.
    if (auto ec = parseBuffered(); ec != http::error::need_more) return onHeader(ec);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  // Feeds the parser what the buffer holds: up to the end of the header
  // while that is not complete, else up to the end of the body. need_more
  // when the buffer runs out first.
  beast::error_code parseBuffered() {
    beast::error_code ec;
    parser_->eager(parser_->is_header_done());
    while (buffer_.size() > 0 && !parser_->is_done()) {
      bool header = parser_->is_header_done();
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec || (!header && parser_->is_header_done())) return ec;
      if (used == 0) break;
    }
    if (!parser_->is_done() && !ec) ec = http::error::need_more;
    return ec;
  }

  void onHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "The request header is larger than the server accepts");
    if (ec == http::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::bad_descriptor ||
        ec == net::error::connection_reset || ec == net::error::eof)
      return close();
    if (ec) return refuse(400, "The request could not be read: " + ec.message());
    if (engine_->stopping) return refuseWhileStopping();

    const auto& msg = parser_->get();
    std::size_t fields = 0;
    for (auto it = msg.begin(); it != msg.end(); ++it) ++fields;
    if (fields > limits().headerFields)
      return refuse(431, "The request has more header fields than the server accepts");

    request_ = Request{};
    request_.method = std::string(msg.method_string());
    request_.target = std::string(msg.target());
    std::string_view target = msg.target();
    auto question = target.find('?');
    request_.path = percentDecode(target.substr(0, question));
    if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));
    for (const auto& field : msg) request_.headers.add(field.name_string(), field.value());
    head_ = request_.method == "HEAD";
    keepAlive_ = msg.keep_alive();
    request_.peerAddress = peer_;

    const std::string* encoding = request_.headers.find("Content-Encoding");
    if (encoding && !equalsIgnoreCase(*encoding, "identity"))
      return refuse(415, "Request bodies with a Content-Encoding are not accepted; send the body as it is");

    std::size_t limit = 0;
    try {
      auto verdict = engine_->app.admit(request_);
      if (auto* refusal = std::get_if<Reply>(&verdict)) return refuse(std::move(*refusal));
      limit = std::get<std::size_t>(verdict);
    } catch (const std::exception& e) {
      return refuse(500, describeError(e));
    }
    if (auto length = parser_->content_length(); length && *length > limit) return refuseTooLarge(limit);
    if (beast::websocket::is_upgrade(msg)) return upgrade();
    if (parser_->is_done()) return onBody({});
    parser_->body_limit(limit);
    const std::string* expect = request_.headers.find("Expect");
    if (expect && equalsIgnoreCase(*expect, "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(socket_, net::buffer(kContinue),
                       [self = shared_from_this()](beast::error_code wec, std::size_t) {
                         if (wec) return self->close();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    if (auto ec = parseBuffered(); ec != http::error::need_more) return onBody(ec);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuseTooLarge(parser_->get().body().size());
    if (ec == http::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::bad_descriptor ||
        ec == net::error::connection_reset || ec == net::error::eof || ec == http::error::partial_message)
      return close();
    if (ec) return refuse(400, "The request body could not be read: " + ec.message());
    request_.body = std::move(parser_->get().body());
    largeBody_ = request_.body.size() >= kTrimAfterBodyBytes;
    // Also when the connection ends before its next request, and should
    // the request's last blocks be freed after the trim below.
    if (largeBody_) engine_->trimWhenQuiet();
    parser_.reset();
    setState(State::Handling);
    served_ = true;
    expiresNever();
    std::shared_ptr<Session> self = shared_from_this();
    Responder respond = [self](Reply reply) {
      if (self->engine_->finished) return;
      net::dispatch(self->socket_.get_executor(),
                    [self, r = std::move(reply)]() mutable { self->write(std::move(r), false); });
    };
    // Watched by the stand-by thread while the I/O thread is in here.
    struct InRequest {
      std::atomic<std::uint64_t>* count;
      explicit InRequest(HttpEngine::Impl& engine) : count(onPrimaryThread ? &engine.primaryInRequest : nullptr) {
        if (count) count->fetch_add(1, std::memory_order_relaxed);
      }
      ~InRequest() {
        if (count) count->fetch_add(1, std::memory_order_relaxed);
      }
    } watched(*engine_);
    try {
      engine_->app.handle(std::move(request_), std::move(respond));
    } catch (const std::exception& e) {
      // The application failed before it could answer.
      if (state_ == State::Handling) write(errorReply(500, describeError(e)), false);
    }
  }

  // The request asks for a WebSocket: the application serves it or refuses
  // it; a served one leaves this session for a stream of its own.
  void upgrade() {
    if (!parser_->is_done() || buffer_.size() > 0)
      return refuse(400, "A WebSocket upgrade request carries no body and nothing may follow it before the answer");
    std::shared_ptr<StreamPeer> peer;
    try {
      auto verdict = engine_->app.openStream(request_);
      if (auto* refusal = std::get_if<Reply>(&verdict)) return refuse(std::move(*refusal));
      peer = std::get<std::shared_ptr<StreamPeer>>(std::move(verdict));
    } catch (const std::exception& e) {
      return refuse(500, describeError(e));
    }
    setState(State::Closed);
    expiresNever();
    engine_->startStream(std::move(socket_), parser_->release(), std::move(peer));
    parser_.reset();
  }

  void refuseTooLarge(std::size_t limit) {
    refuse(413, "The request body is larger than this route accepts (" + std::to_string(limit) + " bytes)");
  }

  void refuse(int status, const std::string& detail) { refuse(errorReply(status, detail)); }

  void refuseWhileStopping() { refuse(503, "The server is stopping; the request was not run"); }

  // Answers without reading (the rest of) the request, then closes.
  void refuse(Reply reply) {
    parser_.reset();
    write(std::move(reply), true);
  }

  // The status line and header fields of a reply, written here rather than
  // by the library's serializer: a reply is always one whole body.
  static void appendField(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    // A line break in a value would end the header early.
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out.append("\r\n");
  }

  void write(Reply reply, bool thenClose) {
    if (state_ == State::Closed) return;
    bool keepAlive = keepAlive_ && !thenClose && !engine_->stopping;
    head_text_.clear();
    head_text_.append("HTTP/1.1 ");
    head_text_.append(std::to_string(reply.status));
    head_text_.push_back(' ');
    head_text_.append(http::obsolete_reason(static_cast<http::status>(reply.status)));
    head_text_.append("\r\n");
    if (!reply.contentType.empty()) appendField(head_text_, "Content-Type", reply.contentType);
    for (const auto& [name, value] : reply.headers) appendField(head_text_, name, value);
    if (!keepAlive) head_text_.append("Connection: close\r\n");
    bool bodyless = reply.status == 304 || reply.status == 204 || reply.status < 200;
    std::uint64_t size = reply.body.size() + reply.bytes.size() + (reply.file ? reply.file->length : 0);
    if (!bodyless) {
      std::uint64_t length = head_ ? reply.headLength.value_or(size) : size;
      appendField(head_text_, "Content-Length", std::to_string(length));
    }
    head_text_.append("\r\n");
    if (bodyless || head_) {
      reply.body.clear();
      reply.bytes.clear();
      reply.file.reset();
    }
    body_ = std::move(reply.body);
    bytes_ = std::move(reply.bytes);
    file_ = std::move(reply.file);
    fileSent_ = 0;
    setState(State::Writing);
    expiresAfter(limits().write);
    bool large = size >= kLargeReplyBytes && !file_;
    // Header and body in one gather write.
    std::array<net::const_buffer, 3> buffers{net::buffer(head_text_), net::buffer(body_), net::buffer(bytes_)};
    net::async_write(socket_, buffers, asMuchAsTheSocketTakes,
                     [self = shared_from_this(), keepAlive, thenClose, large](beast::error_code ec, std::size_t) {
                       // Swapped out: an empty value assigned would keep the
                       // capacity, megabytes held by an idle connection.
                       std::string().swap(self->body_);
                       std::vector<std::uint8_t>().swap(self->bytes_);
                       if (large) self->engine_->trimWhenQuiet();
                       if (ec) return self->close();
                       if (self->file_) return self->writeFilePiece(keepAlive, thenClose);
                       self->afterWrite(keepAlive, thenClose);
                     });
  }

  void afterWrite(bool keepAlive, bool thenClose) {
    if (thenClose) return linger();
    if (!keepAlive) return shutdown();
    readNext();
  }

  // Sends the file body one piece at a time; the write deadline starts
  // again with each piece, so a slow but steady reader gets all of it.
  void writeFilePiece(bool keepAlive, bool thenClose) {
    std::uint64_t left = file_->length - fileSent_;
    if (left == 0) {
      file_.reset();
      std::vector<char>().swap(piece_);
      return afterWrite(keepAlive, thenClose);
    }
    piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kFilePieceBytes)));
    ssize_t n = pread(file_->fd, piece_.data(), piece_.size(), static_cast<off_t>(file_->offset + fileSent_));
    // The file shrank or cannot be read: the length sent cannot be kept,
    // so the connection ends short of it.
    if (n <= 0) return close();
    fileSent_ += static_cast<std::uint64_t>(n);
    expiresAfter(limits().write);
    net::async_write(socket_, net::buffer(piece_.data(), static_cast<std::size_t>(n)),
                     [self = shared_from_this(), keepAlive, thenClose](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->writeFilePiece(keepAlive, thenClose);
                     });
  }

  void shutdown() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    close();
  }

  // Half-closes, then reads and drops what the client still sends for a
  // little while before closing.
  void linger() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    setState(State::Reading);
    lingerBytes_ = 0;
    buffer_.clear();
    expiresAfter(kLinger);
    drain();
  }

  void drain() {
    socket_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.clear();
                              self->lingerBytes_ += n;
                              if (ec || self->lingerBytes_ > kLingerBytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    if (state_ == State::Closed) return;
    setState(State::Closed);
    expiresNever();
    file_.reset();
    beast::error_code ignored;
    socket_.close(ignored);
    if (largeBody_) {
      // The connection ends after a large request: as at the next request.
      largeBody_ = false;
      malloc_trim(0);
    }
  }

  std::shared_ptr<HttpEngine::Impl> engine_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string head_text_;                 // the reply's status line and fields while it is written
  std::string body_;                      // the reply's body while it is written
  std::vector<std::uint8_t> bytes_;       // and its raw bytes after it
  std::shared_ptr<const FileBody> file_;  // and its file part after those
  std::uint64_t fileSent_ = 0;
  std::vector<char> piece_;  // the piece of the file being sent
  Request request_;
  const std::string peer_;
  State state_ = State::Idle;
  std::atomic<Clock::rep> deadline_{kNever};
  std::atomic<bool> evictable_{true};
  std::atomic<Clock::rep> waitingSince_{Clock::now().time_since_epoch().count()};
  bool served_ = false;  // a request has been handled
  bool keepAlive_ = true;
  bool head_ = false;
  bool largeBody_ = false;
  std::size_t lingerBytes_ = 0;
};

}  // namespace

void HttpEngine::Impl::sessionStarted(Session* session, std::weak_ptr<Session> weak, const std::string& peer) {
  std::lock_guard<std::mutex> lock(sessionsMutex);
  sessions.emplace(session, std::move(weak));
  ++perClient[peer];
  if (sweeping) return;
  sweeping = true;
  sweepTimer.expires_after(kSweepEvery);
  sweepTimer.async_wait([this](beast::error_code ec) {
    if (!ec) sweep();
  });
}

void HttpEngine::Impl::sweep() {
  std::vector<std::shared_ptr<Session>> due;  // let go of after the lock
  {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    if (sessions.empty()) {
      sweeping = false;
      return;
    }
    auto now = Clock::now().time_since_epoch().count();
    // A session in the map is alive at least until it has taken the lock
    // to leave it.
    for (auto& [raw, weak] : sessions)
      if (raw->expired(now))
        if (auto s = weak.lock()) due.push_back(std::move(s));
    sweepTimer.expires_after(kSweepEvery);
    sweepTimer.async_wait([this](beast::error_code ec) {
      if (!ec) sweep();
    });
  }
  for (auto& s : due) s->expire();
}

void HttpEngine::Impl::standBy() {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(standByMutex);
  while (serving) {
    standByWake.wait_for(lock, kStallAfter);
    if (!serving) break;
    std::uint64_t now = primaryInRequest.load(std::memory_order_relaxed);
    if ((now & 1) != 0 && now == seen) {
      // The I/O thread is still in the request it was in last time: serve
      // the other connections until it is back.
      lock.unlock();
      while (primaryInRequest.load(std::memory_order_relaxed) == now && !ioc.stopped()) ioc.run_for(kStallAfter);
      lock.lock();
    }
    seen = now;
  }
}

void HttpEngine::Impl::sessionEnded(Session* session, const std::string& peer) {
  std::lock_guard<std::mutex> lock(sessionsMutex);
  if (sessions.erase(session) > 0) {
    auto count = perClient.find(peer);
    if (count != perClient.end() && --count->second == 0) perClient.erase(count);
  }
  if (stopping && sessions.empty() && streams.empty()) ioc.stop();
}

void HttpEngine::Impl::startStream(tcp::socket socket, http::request<http::string_body> request,
                                   std::shared_ptr<StreamPeer> peer) {
  WebSocketLimits streamLimits;
  streamLimits.queuedMessages = limits.streamQueueMessages;
  streamLimits.queuedBytes = limits.streamQueueBytes;
  // Filled in below, before any handler of the stream can run (they run
  // on its strand, which this thread does not hold).
  auto self = shared_from_this();
  auto key = std::make_shared<WebSocketSession*>(nullptr);
  auto stream = startWebSocket(std::move(socket), std::move(request), std::move(peer), streamLimits, [self, key] {
    std::lock_guard<std::mutex> lock(self->sessionsMutex);
    self->streams.erase(*key);
    if (self->stopping && self->sessions.empty() && self->streams.empty()) self->ioc.stop();
  });
  std::lock_guard<std::mutex> lock(sessionsMutex);
  *key = stream.get();
  streams.emplace(stream.get(), stream);
}

void HttpEngine::Impl::trimWhenQuiet() {
  net::post(trimStrand, [this] {
    // Each large request or reply puts the trim off again (the wait before
    // is cancelled).
    trimTimer.expires_after(kQuietBeforeTrim);
    trimTimer.async_wait([](beast::error_code ec) {
      if (!ec) malloc_trim(0);
    });
  });
}

void HttpEngine::Impl::accept(tcp::acceptor& acceptor) {
  acceptor.async_accept(net::make_strand(ioc),
                        [this, &acceptor, self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                          if (ec == net::error::operation_aborted) return;
                          if (stopping) {
                            // Taken just before the stop: answered 503 like the queue.
                            if (!ec) admitConnection(std::move(socket));
                            return;
                          }
                          if (ec) {
                            // Out of descriptors and the like: try again shortly rather than spin.
                            logger.warning("Accepting a connection failed: " + ec.message());
                            auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
                            timer->async_wait([this, &acceptor, timer, self](beast::error_code) { accept(acceptor); });
                            return;
                          }
                          admitConnection(std::move(socket));
                          accept(acceptor);
                        });
}

void HttpEngine::Impl::admitConnection(tcp::socket socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::string peer = peerAddressOf(socket);
  auto session = std::make_shared<Session>(shared_from_this(), std::move(socket), peer);
  std::shared_ptr<Session> victim;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    auto fromPeer = perClient.find(peer);
    bool clientFull = fromPeer != perClient.end() && fromPeer->second >= caps.perClient;
    full = clientFull || sessions.size() >= caps.total;
    if (full) {
      // The connection waiting longest for a request makes room: that
      // client's own when it is the one at its cap.
      Clock::rep oldest = kNever;
      for (auto& [raw, weak] : sessions) {
        if (!raw->evictable() || raw->waitingSince() >= oldest) continue;
        auto candidate = weak.lock();
        if (!candidate || (clientFull && candidate->peer() != peer)) continue;
        oldest = raw->waitingSince();
        victim = std::move(candidate);
      }
    }
  }
  if (full && !victim) {
    // Every connection is busy: this one waits for nothing.
    logger.warning("Connection from " + peer + " closed: the connection limit is reached and none is idle");
    return;  // the session's end closes the socket
  }
  if (victim) victim->evict();
  sessionStarted(session.get(), session, peer);
  session->start();
}

void HttpEngine::Impl::acceptWaiting() {
  for (auto& acceptor : acceptors) {
    beast::error_code ec;
    acceptor->non_blocking(true, ec);
    while (!ec) {
      tcp::socket socket(net::make_strand(ioc));
      acceptor->accept(socket, ec);
      if (!ec) admitConnection(std::move(socket));
    }
  }
}

void HttpEngine::Impl::beginStop() {
  if (stopping.exchange(true)) return;
  // Closing a listening socket resets the connections still in its queue:
  // taken first, each gets an answer.
  acceptWaiting();
  for (auto& acceptor : acceptors) {
    beast::error_code ignored;
    acceptor->close(ignored);
  }
  std::vector<std::shared_ptr<Session>> live;
  std::vector<std::shared_ptr<WebSocketSession>> liveStreams;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    for (auto& [raw, weak] : sessions)
      if (auto s = weak.lock()) live.push_back(std::move(s));
    for (auto& [raw, weak] : streams)
      if (auto s = weak.lock()) liveStreams.push_back(std::move(s));
    if (live.empty() && liveStreams.empty()) {
      ioc.stop();
      return;
    }
  }
  for (auto& s : live) s->stop();
  for (auto& s : liveStreams) s->close();
  drainTimer.expires_after(limits.drain);
  drainTimer.async_wait([this](beast::error_code ec) {
    if (!ec) ioc.stop();
  });
}

std::variant<std::shared_ptr<StreamPeer>, Reply> HttpApplication::openStream(const Request&) {
  return errorReply(404, "This server offers no stream here");
}

HttpEngine::HttpEngine(HttpApplication& app, EngineLimits limits, int ioThreads)
    : impl_(std::make_shared<Impl>(app, limits, ioThreads)) {}

HttpEngine::~HttpEngine() {
  // No thread runs the io_context any more (run() has returned or never
  // ran): close the listening sockets here and let their handlers go.
  impl_->finished = true;
  impl_->stopping = true;
  for (auto& acceptor : impl_->acceptors) {
    beast::error_code ignored;
    acceptor->close(ignored);
  }
  impl_->ioc.restart();
  impl_->ioc.poll();
}

int HttpEngine::listen(const std::string& address, int port) {
  auto open = [&](const net::ip::address& ip) {
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
    tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    acceptor->open(endpoint.protocol());
    // A restart may reuse a port in TIME_WAIT; a port another program
    // listens on stays refused.
    acceptor->set_option(net::socket_base::reuse_address(true));
    if (ip.is_v6()) acceptor->set_option(net::ip::v6_only(false));
    acceptor->bind(endpoint);
    acceptor->listen(net::socket_base::max_listen_connections);
    return acceptor;
  };
  std::unique_ptr<tcp::acceptor> acceptor;
  try {
    try {
      acceptor = open(net::ip::make_address(address));
    } catch (const boost::system::system_error& e) {
      bool noV6 = e.code() == boost::system::errc::address_family_not_supported ||
                  e.code() == boost::system::errc::address_not_available;
      if (address != "::" || !noV6) throw;
      acceptor = open(net::ip::address_v4::any());
    }
  } catch (const boost::system::system_error& e) {
    std::string where = address == "::" ? "" : " at " + address;
    throw RuntimeError("Could not listen on port " + std::to_string(port) + where + " (" + e.code().message() + ")");
  }
  int bound = acceptor->local_endpoint().port();
  impl_->accept(*acceptor);
  impl_->acceptors.push_back(std::move(acceptor));
  return bound;
}

void HttpEngine::run() {
  {
    std::lock_guard<std::mutex> lock(impl_->standByMutex);
    impl_->serving = true;
  }
  std::thread standBy([this] { impl_->standBy(); });
  std::vector<std::thread> extra;
  for (int i = 1; i < impl_->ioThreads; ++i) extra.emplace_back([this] { impl_->ioc.run(); });
  onPrimaryThread = true;
  impl_->ioc.run();
  onPrimaryThread = false;
  for (auto& t : extra) t.join();
  {
    std::lock_guard<std::mutex> lock(impl_->standByMutex);
    impl_->serving = false;
  }
  impl_->standByWake.notify_all();
  standBy.join();
  impl_->finished = true;
  // Connections left after the drain time: closed now, their handlers
  // run once more to let go of the sessions.
  std::vector<std::shared_ptr<Session>> left;
  std::vector<std::shared_ptr<WebSocketSession>> leftStreams;
  {
    std::lock_guard<std::mutex> lock(impl_->sessionsMutex);
    for (auto& [raw, weak] : impl_->sessions)
      if (auto s = weak.lock()) left.push_back(std::move(s));
    for (auto& [raw, weak] : impl_->streams)
      if (auto s = weak.lock()) leftStreams.push_back(std::move(s));
  }
  for (auto& s : left) s->abort();
  for (auto& s : leftStreams) s->abort();
  left.clear();
  leftStreams.clear();
  impl_->ioc.restart();
  impl_->ioc.poll();
}

void HttpEngine::stop() {
  net::post(impl_->ioc, [weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->beginStop();
  });
}

ConnectionCaps connectionCaps(const EngineLimits& limits, std::size_t descriptorLimit) {
  // A quarter of the descriptors (at least 64) stay for everything else.
  std::size_t reserve = std::max<std::size_t>(64, descriptorLimit / 4);
  std::size_t total =
      descriptorLimit > 2 * reserve ? descriptorLimit - reserve : std::max<std::size_t>(1, descriptorLimit / 2);
  if (limits.connections > 0) total = std::min(total, limits.connections);
  std::size_t perClient = std::max<std::size_t>(1, total / 4);
  if (limits.connectionsPerClient > 0) perClient = std::min(total, limits.connectionsPerClient);
  return {total, perClient};
}

std::size_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return descriptorLimit();
}

}  // namespace chronode
