#include "server.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "arrangement_diff.h"
#include "bundle_transfer.h"
#include "change_events.h"
#include "chronode_all.h"
#include "cndb.h"
#include "database_entity.h"
#include "errors.h"
#include "handlers.h"
#include "http_util.h"
#include "instrument_thread.h"
#include "json_reader.h"
#include "library_choice.h"
#include "route_table.h"
#include "rpc_handler.h"
#include "static_files.h"
#include "upload_reader.h"

namespace fs = std::filesystem;

namespace chronode {
namespace {

// Ctrl-C or SIGTERM while a server runs in the foreground: the signal
// handler only writes the signal's number; a watcher thread stops the
// server, which answers the requests in flight before start() returns.

int interruptPipe[2] = {-1, -1};

void onStopSignal(int signal) {
  const char byte = static_cast<char>(signal);
  ssize_t ignored = write(interruptPipe[1], &byte, 1);
  (void)ignored;
}

class InterruptWatch {
 public:
  explicit InterruptWatch(Server& server) {
    if (pipe2(interruptPipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
    installed_ = true;
    watcher_ = std::thread([this, &server] {
      char byte = 0;
      while (read(interruptPipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (byte == SIGINT) std::cout << "Keyboard interrupt caught: stopping the server" << std::endl;
      if (byte != 0) {
        signalled_ = true;
        server.stop();
      }
    });
  }
  ~InterruptWatch() {
    if (!installed_) return;
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    const char byte = 0;
    ssize_t ignored = write(interruptPipe[1], &byte, 1);
    (void)ignored;
    watcher_.join();
    close(interruptPipe[0]);
    close(interruptPipe[1]);
    interruptPipe[0] = interruptPipe[1] = -1;
  }
  // True when a signal stopped the server.
  bool signalled() const { return signalled_; }

 private:
  bool installed_ = false;
  std::atomic<bool> signalled_{false};
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  std::thread watcher_;
};

// Who asks, for runTracked: the client's address, the page's token and
// whether a browser sends it (the body is let go of by then).
void copyCallerFields(const Request& req, Request& caller) {
  caller.peerAddress = req.peerAddress;
  for (const char* name : {kClientHeader, "Origin"})
    if (const std::string* value = req.headers.find(name)) caller.headers.add(name, *value);
}

// How often the live readings of the devices the pages look at are read.
constexpr std::chrono::milliseconds kStatusPeriod{1000};

// The operations that take a path on the server's machine.
bool namesServerFile(RouteKind kind, const std::string& method) {
  if (kind == RouteKind::RpcModule)
    return method == "getDict" || method == "load" || method == "save" || method == "saveBundle" ||
           method == "openBundle";
  return kind == RouteKind::RpcDevice && (method == "replay" || method == "startRecording");
}

// For callers on other machines: whatever went wrong with a file, the
// answer says only that it failed, so that it cannot tell which paths exist
// or what they hold. The server's log keeps the details.
Responder withoutFileDetails(Responder respond) {
  return [respond = std::move(respond)](Reply reply) {
    if (reply.status >= 400)
      reply = errorReply(reply.status,
                         "OSError: The file could not be used. Callers on other machines get no details about "
                         "files on the server; its log has them.");
    respond(std::move(reply));
  };
}

}  // namespace

// ---------------------------------------------------------------------------
// Module values

const std::string& osSystem() {
  static const std::string name = [] {
    utsname u{};
    return uname(&u) == 0 ? std::string(u.sysname) : std::string();
  }();
  return name;
}

std::string banner() {
  // Letters five rows high, seven columns wide.
  static const std::vector<std::vector<std::string>> glyphs = {
      {"  ____ ", " / ___|", "| |    ", "| |___ ", " \\____|"},     // C
      {" _   _ ", "| | | |", "| |_| |", "|  _  |", "|_| |_|"},      // H
      {" ____  ", "|  _ \\ ", "| |_) |", "|  _ < ", "|_| \\_\\"},   // R
      {"  ___  ", " / _ \\ ", "| | | |", "| |_| |", " \\___/ "},    // O
      {" _   _ ", "| \\ | |", "|  \\| |", "| |\\  |", "|_| \\_|"},  // N
      {"  ___  ", " / _ \\ ", "| | | |", "| |_| |", " \\___/ "},    // O
      {" ____  ", "|  _ \\ ", "| | | |", "| |_| |", "|____/ "},     // D
      {" _____ ", "| ____|", "|  _|  ", "| |___ ", "|_____|"},      // E
  };
  constexpr size_t width = 70;
  auto framed = [](const std::string& inner) {
    std::string line = "==" + inner;
    line.resize(width - 2, ' ');
    return line + "==";
  };
  std::string text = "\n" + std::string(width, '=') + "\n";
  for (size_t row = 0; row < 5; ++row) {
    std::string inner = "      ";
    for (const auto& g : glyphs) inner += g[row];
    text += framed(inner) + "\n";
  }
  const std::string signature = "Web Application ";
  text += framed(std::string(width - 4 - signature.size(), ' ') + signature) + "\n";
  text += std::string(width, '=') + "\n\n";
  return text;
}

namespace {

// A file or folder that comes with the program, beside it.
std::string besideProgram(const fs::path& name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path path = (ec ? fs::current_path() : exe.parent_path()) / name;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path.string() : real.string();
}

}  // namespace

std::string getServerRealPath() { return besideProgram("www"); }

std::string demoArrangementPath() { return besideProgram(fs::path("demo") / "arrangement.yaml"); }

// ---------------------------------------------------------------------------
// Server

Server::Server(int port, bool mock)
    : port_(port), epoch_(generateAccessToken().substr(0, 16)), logger_("cn-server:" + std::to_string(port)) {
  // Blocks up to 32 MB (numeric arrays, their replies) come from the heap and
  // stay there for the next read to reuse: freshly mapped memory costs a
  // page fault per 4 kB, which dominates reading a 10^6-bin histogram. The
  // heap keeps up to 128 MB of free memory at its top while reads go on;
  // the HTTP engine trims it once large requests or replies have stopped.
  // Fixed values: the allocator's sliding threshold would keep any peak.
  // One arena, set before the instrument thread first allocates: only the
  // main arena's top is given back by malloc_trim.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  RegistryLibraries libraries = chooseLibraries(mock);
  registerLibraryLogger();
  hostPolicy_.machineName = getHostname();
  DB_ = onInstrumentThread([&libraries] { return std::make_unique<CNDB>(std::move(libraries)); });
  statusWatch_ = std::make_unique<StatusWatch>(*DB_, presence_, feed_, kStatusPeriod);
}

Server::~Server() {
  stop();
  statusWatch_->stop();
  onInstrumentThread([this] { DB_.reset(); });
}

std::string Server::wwwFolder() const { return wwwOverride_.empty() ? getServerRealPath() : wwwOverride_; }

void Server::stop() {
  logger_.debug("Stopping server");
  std::lock_guard<std::mutex> lock(engineMutex_);
  stopRequested_ = true;
  // The pages hear it before their streams close.
  if (engine_ && !stopAnnounced_.exchange(true)) feed_.publish(Value{{"type", "stopping"}});
  if (engine_) engine_->stop();
}

void Server::start() {
  std::cout << banner() << std::flush;
  wwwFolder_ = wwwFolder();
  HttpEngine* engine;
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    // One I/O thread, and calls run inline on it when the turn is free: that
    // saves the two thread switches of a hand-off to the instrument thread.
    // A call that runs long there does not hold up the other connections:
    // the engine's stand-by thread serves them meanwhile.
    raiseDescriptorLimit();
    engine_ = std::make_unique<HttpEngine>(static_cast<HttpApplication&>(*this), limits_);
    InstrumentThread::instance().allowInline(true);
    engine = engine_.get();
  }
  struct Release {
    Server& server;
    ~Release() {
      server.statusWatch_->stop();
      std::lock_guard<std::mutex> lock(server.engineMutex_);
      server.engine_.reset();
      server.stopRequested_ = false;
    }
  } release{*this};

  engine->listen(listenAddress_, port_);
  announce(port_);
  listening_ = true;
  statusWatch_->start();
  if (onListening_) onListening_();
  engine->run();
  listening_ = false;
}

void Server::announce(int port) {
  std::cout << "===============>\tHost running on " << getFullPath(port) << std::endl;
  bool everyInterface = listenAddress_ == "::" || listenAddress_ == "0.0.0.0";
  if (!everyInterface && isLoopbackAddress(listenAddress_)) return;
  // Required but unknown (a server set up in code): no other machine gets in.
  if (access_.tokenRequired && access_.token.empty()) return;
  if (!access_.tokenRequired) {
    logger_.warning("The access token is turned off: any machine that reaches port " + std::to_string(port) +
                    " may operate the instruments and read files through this server");
    return;
  }
  std::string host = everyInterface                                  ? getHostname()
                     : listenAddress_.find(':') != std::string::npos ? "[" + listenAddress_ + "]"
                                                                     : listenAddress_;
  std::cout << "===============>\tFrom other machines: http://" << host << ":" << port << "/?token=" << access_.token
            << std::endl;
}

std::variant<std::size_t, Reply> Server::admit(const Request& head) {
  if (auto refusal = accessRefusal(head, access_)) {
    logger_.warning(head.method + " " + head.path + " from " + head.peerAddress + " refused: no valid access token");
    return std::move(*refusal);
  }
  if (auto refusal = crossSiteRefusal(head, hostPolicy_)) {
    logger_.warning(head.method + " " + head.path + " refused: " + *refusal);
    return errorReply(403, *refusal);
  }
  const Route* route = matchRoute(head.path);
  return route ? route->bodyLimit : kOtherBodyLimit;
}

void Server::handle(Request request, Responder respond) {
  try {
    route(request, respond);
  } catch (...) {
    answerFailure(request.method, request.path, respond);
  }
}

void Server::answerFailure(const std::string& method, const std::string& path, const Responder& respond) noexcept {
  try {
    Reply reply = answerCurrentException();
    if (reply.status >= 500) logger_.error(method + " " + path + ": " + reply.body);
    respond(std::move(reply));
  } catch (...) {
    // Out of memory even for the error reply: the plainest answer, and the
    // server goes on whatever becomes of it.
    try {
      respond(Reply::text(500, "Exception: the server ran out of memory answering this request", "text/plain"));
    } catch (...) {
    }
  }
}

void Server::route(Request& req, const Responder& respond) {
  std::vector<std::string> matches;
  const Route* route = matchRoute(req.path, matches);
  if (!route) throw HttpError(404, "");
  if (!route->seesEveryMethod && !route->offers(req.method)) throw HttpError(405, "");
  req.matches = std::move(matches);
  switch (route->kind) {
    case RouteKind::Index:
      if (req.method == "GET") {
        initLogger_.debug("Accessing index.html");
        Reply page = indexPageHandler(fs::path(wwwFolder_) / "index.html", demo_mode_);
        // The page's own requests then carry the token without knowing it.
        if (queryPresentsToken(req, access_.token)) page.headers.add("Set-Cookie", tokenCookie(access_.token));
        return respond(std::move(page));
      }
      if (req.method == "PUT") {
        initLogger_.debug("The server is alive");
        return respond(Reply::text(200, ALIVE_MAGIC_WORD, "text/plain"));
      }
      return stopFromRequest(req, respond);
    case RouteKind::StaticFile: return respond(staticFileHandler(wwwFolder_, req.matches[1], req));
    case RouteKind::Download: return respond(downloadHandler(wwwFolder_, req.matches[1]));
    case RouteKind::RpcModule: return serveRpc(route->kind, std::make_shared<RPCModuleHandler>(*DB_), req, respond);
    case RouteKind::RpcDevice: return serveRpc(route->kind, std::make_shared<RPCChronodeHandler>(*DB_), req, respond);
    case RouteKind::RpcMeasurement:
      return serveRpc(route->kind, std::make_shared<RPCMeasurementHandler>(*DB_), req, respond);
    case RouteKind::Upload: return serveUpload(req, respond);
    case RouteKind::Bundle:
      return inTurn(
          req, respond, [this] { return Value(saveDownloadBundle(*DB_)); },
          [](const Value& path) { return bundleDownloadReply(path.get<std::string>()); });
    case RouteKind::Stream: {
      // Reached only without the upgrade (openStream serves that).
      Reply reply = errorReply(426, "The event stream is a WebSocket: connect with ws://<host>/stream");
      reply.headers.add("Upgrade", "websocket");
      return respond(std::move(reply));
    }
  }
}

std::variant<std::shared_ptr<StreamPeer>, Reply> Server::openStream(const Request& head) {
  const Route* route = matchRoute(head.path);
  if (!route || route->kind != RouteKind::Stream) return errorReply(404, "No stream is served at " + head.path);
  if (auto full = streamCount_.reserve(head.peerAddress)) {
    logger_.warning("Event stream from " + head.peerAddress + " refused: " + *full);
    return errorReply(429, *full);
  }
  std::optional<std::uint64_t> since;
  if (auto text = formValue(head.query, "since")) {
    try {
      since = std::stoull(*text);
    } catch (const std::exception&) {
      // Not a number: the page is greeted as new and reloads its state.
    }
  }
  return std::make_shared<PageStream>(feed_, presence_, streamCount_, head.peerAddress,
                                      browserName(head.header("User-Agent")), since, epoch_);
}

Value Server::runTracked(const CallFacts& facts, const Request& req, const std::function<Value()>& call) {
  const std::string token = req.header(kClientHeader);
  // A browser sends Origin with every POST: one without its page's token
  // (sent before the page's stream greeted it) is a page, not a script.
  const bool browser = req.hasHeader("Origin");
  Value by = presence_.caller(req.peerAddress, token, browser);
  if (!facts.changes) return call();
  if (!facts.device.empty()) presence_.checkMayChange(facts.device, req.peerAddress, token, browser);
  // A document may change or free any device: none may be held by another.
  if (facts.document)
    for (const auto& e : CNDB::getChronodes()) presence_.checkMayChange(e->id(), req.peerAddress, token, browser);
  Value before = facts.deviceRecord ? deviceSettings(*DB_, facts.device) : Value();
  const std::uint64_t loads = DB_->loadsApplied();
  Value result;
  try {
    result = call();
  } catch (...) {
    publishChange(facts, by, before, loads, Value(), true);
    throw;
  }
  publishChange(facts, by, before, loads, result, false);
  return result;
}

void Server::publishChange(const CallFacts& facts, const Value& by, const Value& before, std::uint64_t loads,
                           const Value& result, bool failed) {
  try {
    if (DB_->loadsApplied() != loads) {
      Value event = Value::object();
      event["type"] = "change";
      event["scope"] = "module";
      event["operation"] = facts.operation;
      event["document"] = true;
      event["diff"] = DB_->lastLoadDiff();
      event["canUndo"] = DB_->canUndoLoad();
      event["by"] = by;
      feed_.publish(std::move(event));
      return;
    }
    Value changes = before.is_null() ? Value::array() : settingChanges(before, deviceSettings(*DB_, facts.device));
    // A refused call that changed nothing is no event.
    if (failed && changes.empty()) return;
    if (!facts.device.empty() && !DB_->chronodeExists(facts.device)) presence_.forget(facts.device);
    feed_.publish(changeEvent(facts, by, changes, result, failed));
  } catch (const std::exception& e) {
    logger_.error(std::string("The change could not be told to the pages: ") + e.what());
  }
}

// Runs work in the instrument turn and makes its reply with finish once the
// turn is over (encoding need not hold up the next call); a failure in
// either is answered as one.
template <class Work, class Finish>
void Server::inTurn(const Request& req, const Responder& respond, Work work, Finish finish) {
  auto outcome = std::make_shared<std::pair<Value, std::exception_ptr>>();
  InstrumentThread::instance().submit(
      [outcome, work = std::move(work)] {
        try {
          outcome->first = work();
        } catch (...) {
          outcome->second = std::current_exception();
        }
      },
      [this, outcome, respond, finish = std::move(finish), method = req.method, path = req.path] {
        try {
          if (outcome->second) std::rethrow_exception(outcome->second);
          respond(finish(outcome->first));
        } catch (...) {
          answerFailure(method, path, respond);
        }
      });
}

void Server::serveRpc(RouteKind kind, std::shared_ptr<RPCHandler> handler, Request& req, const Responder& respond) {
  std::vector<std::string> captures = req.matches;
  handler->prepare(req);
  bool local = isLoopbackAddress(req.peerAddress);
  // Who asks, without the body (already let go of).
  Request caller;
  caller.peerAddress = req.peerAddress;
  copyCallerFields(req, caller);
  inTurn(
      req, local || !namesServerFile(kind, handler->methodName) ? respond : withoutFileDetails(respond),
      [this, kind, handler, captures = std::move(captures), caller = std::move(caller)] {
        CallFacts facts = callFacts(*DB_, kind, captures, handler->methodName, handler->params);
        return runTracked(facts, caller, [&handler] { return handler->call(); });
      },
      [handler](Value& result) { return handler->reply(result); });
}

void Server::serveUpload(Request& req, const Responder& respond) {
  if (req.method != "POST") throw HttpError(405, "");
  // Read on the upload reader's thread; only the applying takes the turn.
  UploadReader::instance().post([this, req = std::move(req), respond] {
    try {
      auto handler = std::make_shared<UploadHandler>(*DB_);
      if (auto early = handler->prepare(req)) return respond(std::move(*early));
      Request caller;
      caller.peerAddress = req.peerAddress;
      copyCallerFields(req, caller);
      inTurn(
          req, respond,
          [this, handler, caller = std::move(caller)] {
            CallFacts facts;
            facts.changes = facts.document = true;
            facts.scope = "module";
            facts.operation = "load";
            return runTracked(facts, caller, [&handler] { return handler->apply(); });
          },
          [handler](const Value& result) { return handler->reply(result); });
    } catch (...) {
      answerFailure(req.method, req.path, respond);
    }
  });
}

// DELETE "/": the registry is reset, the request answered, and the server
// stops once the requests in flight are answered.
void Server::stopFromRequest(const Request& req, const Responder& respond) {
  initLogger_.info("Stopping server...");
  inTurn(
      req, respond,
      [this] {
        DB_->reset();
        return Value();
      },
      [this](const Value&) {
        stop();
        return Reply{};
      });
}

// ---------------------------------------------------------------------------
// Module functions

void loadConfigurationFile(CNDB& db, const std::string& path) { db.load(path); }

// The demo arrangement replays the stand-in library's samples: the simulated
// library has no replay, so a demo on it shows the simulated devices only.
void loadDemoArrangement(CNDB& db, bool mock) {
  cnlog::Logger logger("cn-server:demo");
  if (mock) {
    logger.info("Demo mode with the simulated instrument: the demo arrangement is not loaded");
    return;
  }
  const std::string path = demoArrangementPath();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw RuntimeError("The demo arrangement " + path + " is missing: the build puts it beside the program");
  logger.info("Loading the demo arrangement " + path);
  loadConfigurationFile(db, path);
}

void start(const ServerOptions& options) {
  Server server(options.port, options.mock);
  server.set_demo_mode(options.demoMode);
  server.setAllowedHosts(options.allowedHosts);
  server.setListenAddress(options.listenAddress);
  server.setAccess(options.access);
  server.setOnListening(options.onListening);
  // A document of the user's own takes the demo arrangement's place.
  if (options.config)
    onInstrumentThread([&] { loadConfigurationFile(server.getDB(), *options.config); });
  else if (options.demoMode)
    onInstrumentThread([&] { loadDemoArrangement(server.getDB(), options.mock); });
  InterruptWatch interrupts(server);
  server.start();
  // Stopped by a signal: the devices are released as the stop request
  // would have done.
  if (interrupts.signalled()) onInstrumentThread([&] { server.getDB().reset(); });
}

}  // namespace chronode
