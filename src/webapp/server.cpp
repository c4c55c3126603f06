#include "server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include <regex>
#include <thread>
#include <vector>

#include "db/cndb.h"
#include "db/database_entity.h"
#include "errors.h"
#include "handlers.h"
#include "http_util.h"
#include "instrument_thread.h"
#include "library_choice.h"
#include "rpc_handler.h"
#include "static_files.h"

namespace fs = std::filesystem;

namespace chronode {
namespace {

// Ctrl-C while a server runs in the foreground: the signal handler only
// writes a byte; a watcher thread prints the notice and stops the server.

int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  const char byte = 1;
  ssize_t ignored = write(interruptPipe[1], &byte, 1);
  (void)ignored;
}

class InterruptWatch {
 public:
  explicit InterruptWatch(Server& server) {
    if (pipe2(interruptPipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_);
    installed_ = true;
    watcher_ = std::thread([&server] {
      char byte = 0;
      while (read(interruptPipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (byte == 1) {
        std::cout << "Keyboard interrupt caught: stopping the server" << std::endl;
        server.stop();
      }
    });
  }
  ~InterruptWatch() {
    if (!installed_) return;
    sigaction(SIGINT, &previous_, nullptr);
    const char byte = 0;
    ssize_t ignored = write(interruptPipe[1], &byte, 1);
    (void)ignored;
    watcher_.join();
    close(interruptPipe[0]);
    close(interruptPipe[1]);
    interruptPipe[0] = interruptPipe[1] = -1;
  }

 private:
  bool installed_ = false;
  struct sigaction previous_ {};
  std::thread watcher_;
};

void serverSocketOptions(int sock) {
  // SO_REUSEADDR alone: a restart may reuse a port in TIME_WAIT, but a port
  // another program listens on stays refused (SO_REUSEPORT would share it).
  int yes = 1, no = 0;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // One socket for IPv6 and IPv4 where the listening address is "::".
  setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
}

// The framework cuts any reply to a requested byte range, whatever its
// status; only static files are served in parts, every other reply (and
// every error) goes out whole. The request object is the framework's own,
// not a constant.
void sendWhole(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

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

std::string getServerRealPath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path www = (ec ? fs::current_path() : exe.parent_path()) / "www";
  fs::path real = fs::weakly_canonical(www, ec);
  return ec ? www.string() : real.string();
}

// ---------------------------------------------------------------------------
// Server

Server::Server(int port, bool mock) : port_(port), logger_("cn-server:" + std::to_string(port)) {
  RegistryLibraries libraries = chooseLibraries(mock);
  registerLibraryLogger();
  DB_ = onInstrumentThread([&libraries] { return std::make_unique<CNDB>(std::move(libraries)); });
}

Server::~Server() {
  if (listening_) stop();
  onInstrumentThread([this] { DB_.reset(); });
}

std::string Server::wwwFolder() const { return wwwOverride_.empty() ? getServerRealPath() : wwwOverride_; }

void Server::stop() {
  logger_.debug("Stopping server");
  stopRequested_ = true;
  std::shared_ptr<httplib::Server> http;
  {
    std::lock_guard<std::mutex> lock(httpMutex_);
    http = http_server_;
  }
  if (!http) return;
  // Between binding and the accept loop the framework ignores stop(): wait
  // (briefly) until it runs.
  for (int i = 0; i < 2000 && !http->is_running(); ++i) {
    {
      std::lock_guard<std::mutex> lock(httpMutex_);
      if (http_server_ != http) return;  // start() gave up before listening
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  http->stop();
}

void Server::start() {
  std::cout << banner() << std::flush;
  auto http = std::make_shared<httplib::Server>();
  http->set_tcp_nodelay(true);
  http->set_socket_options(serverSocketOptions);
  http->set_keep_alive_max_count(1000000);
  http->set_keep_alive_timeout(5);
  http->set_read_timeout(30);
  http->set_write_timeout(30);
  http->set_payload_max_length(64u << 20);
  // More workers than a browser keeps connections: a keep-alive connection
  // holds its worker while it stays open.
  http->new_task_queue = [] { return new httplib::ThreadPool(64); };
  buildRoutes(*http);

  {
    std::lock_guard<std::mutex> lock(httpMutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    http_server_ = http;
  }
  auto release = [this] {
    std::lock_guard<std::mutex> lock(httpMutex_);
    http_server_.reset();
    stopRequested_ = false;
  };

  errno = 0;
  bool bound = http->bind_to_port("::", port_);
  int err = errno;
  if (!bound && (err == EAFNOSUPPORT || err == EADDRNOTAVAIL)) {
    errno = 0;
    bound = http->bind_to_port("0.0.0.0", port_);
    err = errno;
  }
  if (!bound) {
    release();
    std::string reason = err ? std::strerror(err) : "the port is in use or not permitted";
    throw RuntimeError("Could not listen on port " + std::to_string(port_) + " (" + reason + ")");
  }
  std::cout << "===============>\tHost running on " << getFullPath(port_) << std::endl;
  listening_ = true;
  http->listen_after_bind();
  listening_ = false;
  release();
}

void Server::buildRoutes(httplib::Server& http) {
  const fs::path www = wwwFolder();
  const fs::path index = www / "index.html";

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  struct Route {
    std::string pattern;
    std::vector<std::string> methods;  // the methods the route offers
    Handler handler;
    Handler otherMethod;  // runs for any other method; 405 when empty
    bool ranges;          // answers Range requests in parts
  };

  cnlog::Logger initLogger("InitHandler");

  auto indexPage = [this, index, initLogger](const httplib::Request&, httplib::Response& res) {
    initLogger.debug("Accessing index.html");
    indexPageHandler(index, demo_mode_, res);
  };
  auto alive = [initLogger](const httplib::Request&, httplib::Response& res) {
    initLogger.debug("The server is alive");
    res.set_content(ALIVE_MAGIC_WORD, "text/plain");
  };
  auto stopServer = [this, initLogger](const httplib::Request&, httplib::Response& res) {
    initLogger.info("Stopping server...");
    onInstrumentThread([this] { DB_->reset(); });
    res.status = 200;
    // The reply is written after this returns; stop() only closes the
    // listening socket, and the loop ends once the workers are done.
    stop();
  };
  auto initHandler = [indexPage, alive, stopServer](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") return indexPage(req, res);
    if (req.method == "PUT") return alive(req, res);
    return stopServer(req, res);
  };
  auto staticFile = [www](const httplib::Request& req, httplib::Response& res) {
    staticFileHandler(www, req.matches[1].str(), req, res);
  };
  auto download = [www](const httplib::Request& req, httplib::Response& res) {
    downloadHandler(www, req.matches[1].str(), res);
  };
  // The RPC and upload handlers prepare every request first, whatever its
  // method, and refuse other methods than POST themselves.
  Handler moduleScope = [this](const httplib::Request& req, httplib::Response& res) {
    RPCModuleHandler(*DB_).handle(req, res);
  };
  Handler deviceScope = [this](const httplib::Request& req, httplib::Response& res) {
    RPCChronodeHandler(*DB_).handle(req, res);
  };
  Handler measurementScope = [this](const httplib::Request& req, httplib::Response& res) {
    RPCMeasurementHandler(*DB_).handle(req, res);
  };
  Handler upload = [this](const httplib::Request& req, httplib::Response& res) {
    UploadHandler(*DB_).handle(req, res);
  };

  const std::vector<Route> routes = {
      {"/", {"GET", "PUT", "DELETE"}, initHandler, {}, false},
      {"/static/(.*)", {"GET", "HEAD"}, staticFile, {}, true},
      {"/files/(.*)", {"GET"}, download, {}, false},
      {"/rpc/", {"POST"}, moduleScope, moduleScope, false},
      {"/rpc/([0-9,a-z,A-Z]+)", {"POST"}, deviceScope, deviceScope, false},
      {"/rpc/([0-9,a-z,A-Z]+)/([0-9,a-z,A-Z]+)", {"POST"}, measurementScope, measurementScope, false},
      {"/upload", {"POST"}, upload, upload, false},
      // The static folder also answers for these two names at the top.
      {"/(favicon\\.ico)", {"GET", "HEAD"}, staticFile, {}, true},
      {"/(robots\\.txt)", {"GET", "HEAD"}, staticFile, {}, true},
  };

  auto dispatch = [this](const Route& route) {
    return [this, route](const httplib::Request& req, httplib::Response& res) {
      if (!route.ranges) sendWhole(req);
      try {
        bool offered = std::find(route.methods.begin(), route.methods.end(), req.method) != route.methods.end();
        if (offered)
          route.handler(req, res);
        else if (route.otherMethod)
          route.otherMethod(req, res);
        else
          throw HttpError(405, "");
      } catch (...) {
        sendWhole(req);
        res.headers.clear();
        std::string text = answerCurrentException(res);
        if (res.status >= 500) logger_.error(req.method + " " + req.path + ": " + text);
      }
    };
  };
  auto table = std::make_shared<std::vector<std::pair<std::regex, Handler>>>();
  for (const auto& route : routes) {
    Handler h = dispatch(route);
    table->emplace_back(std::regex(route.pattern), h);
    http.Get(route.pattern, h);  // also HEAD
    http.Post(route.pattern, h);
    http.Put(route.pattern, h);
    http.Patch(route.pattern, h);
    http.Delete(route.pattern, h);
    http.Options(route.pattern, h);
  }

  // A POST, PUT or PATCH with neither Content-Length nor Transfer-Encoding
  // has an empty body; the framework would wait for the connection to
  // close instead, so such requests are routed here before it reads.
  http.set_pre_routing_handler([table](const httplib::Request& req, httplib::Response& res) {
    bool bodyMethod = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (!bodyMethod || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
      return httplib::Server::HandlerResponse::Unhandled;
    sendWhole(req);  // the reply is written from req, not from the copy
    httplib::Request routed = req;
    for (const auto& [pattern, handler] : *table) {
      if (std::regex_match(routed.path, routed.matches, pattern)) {
        handler(routed, res);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    writeError(res, 404);
    return httplib::Server::HandlerResponse::Handled;
  });

  // The framework's own refusals (no route, unknown method, too large)
  // get the same plain-text body as ours.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    sendWhole(req);
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    writeError(res, res.status);
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (...) {
      sendWhole(req);
      std::string text = answerCurrentException(res);
      logger_.error(req.method + " " + req.path + ": " + text);
    }
  });
}

// ---------------------------------------------------------------------------
// Module functions

void loadConfigurationFile(CNDB& db, const std::string& path) {
  std::string text;
  std::error_code ec;
  if (fs::is_directory(path, ec) || !readWholeFile(path, text))
    throw RuntimeError("The configuration file " + path + " could not be read");
  // Applying a document arrives with the registry's document operations
  // (CNDB::load); until then a readable file is refused before listening.
  (void)db;
  throw RuntimeError("Loading the configuration file " + path + " is not supported yet");
}

void start(int port, bool MOCKING_MODE, const std::optional<std::string>& config, bool demo_mode) {
  Server server(port, MOCKING_MODE);
  server.set_demo_mode(demo_mode);
  if (config) onInstrumentThread([&] { loadConfigurationFile(server.getDB(), *config); });
  InterruptWatch interrupts(server);
  server.start();
}

}  // namespace chronode
