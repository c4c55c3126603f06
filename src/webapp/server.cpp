#include "server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <regex>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "db/cndb.h"
#include "db/database_entity.h"
#include "errors.h"
#include "handlers.h"
#include "http_util.h"
#include "instrument_thread.h"
#include "rpc_handler.h"

namespace fs = std::filesystem;

namespace chronode {
namespace {

// ---------------------------------------------------------------------------
// Small helpers

bool readWholeFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(buffer).str();
  return true;
}

std::string httpDate(std::time_t t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Parses the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"); -1 when
// the text is not one.
std::time_t parseHttpDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return -1;
  return timegm(&tm);
}

std::string lowerExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Content types whose text form lets the framework compress them.
std::string contentTypeFor(const fs::path& p) {
  static const std::vector<std::pair<std::string, std::string>> types = {
      {".html", "text/html; charset=UTF-8"},
      {".htm", "text/html; charset=UTF-8"},
      {".css", "text/css; charset=UTF-8"},
      {".js", "application/javascript"},
      {".mjs", "application/javascript"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=UTF-8"},
      {".csv", "text/csv; charset=UTF-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".yaml", "text/yaml; charset=UTF-8"},
      {".yml", "text/yaml; charset=UTF-8"},
  };
  std::string ext = lowerExtension(p);
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

// The file a captured request path names inside root, symbolic links
// resolved; nothing when it lies outside root (or cannot be a file name).
// Only looks the path up: nothing is opened.
std::optional<fs::path> resolveInside(const fs::path& root, const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  // An absolute "relative" replaces base here and is then caught below.
  fs::path target = fs::weakly_canonical(base / fs::path(relative), ec);
  if (ec) return std::nullopt;
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (b->empty()) continue;  // a trailing separator of base
    if (t == target.end() || *b != *t) return std::nullopt;
  }
  return target;
}

std::string entityTag(const struct stat& st) {
  char buf[96];
  auto ns = static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
            static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  std::snprintf(buf, sizeof buf, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size), ns);
  return buf;
}

bool etagMatches(const std::string& header, const std::string& etag) {
  std::stringstream items(header);
  std::string item;
  while (std::getline(items, item, ',')) {
    auto first = item.find_first_not_of(" \t");
    auto last = item.find_last_not_of(" \t");
    if (first == std::string::npos) continue;
    item = item.substr(first, last - first + 1);
    if (item == "*") return true;
    if (startsWith(item, "W/")) item = item.substr(2);
    if (item == etag) return true;
  }
  return false;
}

// Static files: content type by extension, validators and conditional GET.
void staticFileHandler(const fs::path& root, const std::string& relative, const httplib::Request& req,
                     httplib::Response& res) {
  auto target = resolveInside(root, relative);
  if (!target) throw HttpError(403, relative + " is not in the static folder");
  struct stat st {};
  if (stat(target->c_str(), &st) != 0) throw HttpError(404, "");
  if (!S_ISREG(st.st_mode)) throw HttpError(403, relative + " is not a file");

  std::string etag = entityTag(st);
  std::string lastModified = httpDate(st.st_mtim.tv_sec);
  res.set_header("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  res.set_header("Etag", etag);
  res.set_header("Last-Modified", lastModified);
  res.set_header("Accept-Ranges", "bytes");

  bool notModified = false;
  if (req.has_header("If-None-Match")) {
    notModified = etagMatches(req.get_header_value("If-None-Match"), etag);
  } else if (req.has_header("If-Modified-Since")) {
    std::time_t since = parseHttpDate(req.get_header_value("If-Modified-Since"));
    notModified = since >= 0 && st.st_mtim.tv_sec <= since;
  }
  if (notModified) {
    res.status = 304;
    return;
  }
  std::string body;
  if (!readWholeFile(*target, body)) throw HttpError(500, "OSError: " + relative + " could not be read");
  res.status = 200;
  res.set_content(std::move(body), contentTypeFor(*target));
}

// Downloads: the whole file as an attachment.
void downloadHandler(const fs::path& root, const std::string& relative, httplib::Response& res) {
  auto target = resolveInside(root, relative);
  if (!target) throw HttpError(403, relative + " is not in the download folder");
  std::string body;
  std::error_code ec;
  if (!fs::is_regular_file(*target, ec) || !readWholeFile(*target, body))
    throw HttpError(500, "OSError: " + relative + " could not be read");
  res.status = 200;
  res.set_header("Content-Disposition", "attachment");
  res.set_content(std::move(body), "application/octet-stream");
}

std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// "{{ NAME }}" (blanks inside optional) becomes the variable's value,
// HTML-escaped; unknown names are left as written.
std::string renderTemplate(const std::string& text, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 2, close - open - 2);
    auto first = name.find_first_not_of(' ');
    auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    out.append(text, pos, open - pos);
    bool known = false;
    for (const auto& [k, v] : vars) {
      if (k == name) {
        out += htmlEscape(v);
        known = true;
        break;
      }
    }
    if (!known) out.append(text, open, close + 2 - open);
    pos = close + 2;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// ---------------------------------------------------------------------------
// Client side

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

struct ClientReply {
  std::optional<httplib::Response> response;
  httplib::Error error = httplib::Error::Success;
  bool timedOut = false;
};

ClientReply sendRequest(const std::string& method, int port, std::chrono::milliseconds timeout) {
  httplib::Client client(clientHost(), port);
  auto sec = static_cast<time_t>(timeout.count() / 1000);
  auto usec = static_cast<time_t>((timeout.count() % 1000) * 1000);
  client.set_connection_timeout(sec, usec);
  client.set_read_timeout(sec, usec);
  client.set_write_timeout(sec, usec);
  auto started = std::chrono::steady_clock::now();
  httplib::Result result = method == "PUT" ? client.Put("/") : client.Delete("/");
  ClientReply reply;
  if (result) {
    reply.response = result.value();
    return reply;
  }
  reply.error = result.error();
  // A read that ends at the time-out is the peer's silence; one that ends
  // sooner is a dropped connection.
  auto waited = std::chrono::steady_clock::now() - started;
  reply.timedOut = reply.error == httplib::Error::ConnectionTimeout ||
                   (reply.error == httplib::Error::Read && waited >= timeout * 9 / 10);
  return reply;
}

// ---------------------------------------------------------------------------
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
      {"  ____ ", " / ___|", "| |    ", "| |___ ", " \\____|"},  // C
      {" _   _ ", "| | | |", "| |_| |", "|  _  |", "|_| |_|"},    // H
      {" ____  ", "|  _ \\ ", "| |_) |", "|  _ < ", "|_| \\_\\"},  // R
      {"  ___  ", " / _ \\ ", "| | | |", "| |_| |", " \\___/ "},  // O
      {" _   _ ", "| \\ | |", "|  \\| |", "| |\\  |", "|_| \\_|"},  // N
      {"  ___  ", " / _ \\ ", "| | | |", "| |_| |", " \\___/ "},  // O
      {" ____  ", "|  _ \\ ", "| | | |", "| |_| |", "|____/ "},    // D
      {" _____ ", "| ____|", "|  _|  ", "| |___ ", "|_____|"},    // E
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

std::string getHostname() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::string getFullPath(int port) { return "http://" + getHostname() + ":" + std::to_string(port); }

std::string getServerRealPath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path www = (ec ? fs::current_path() : exe.parent_path()) / "www";
  fs::path real = fs::weakly_canonical(www, ec);
  return ec ? www.string() : real.string();
}

bool portIsOpen(int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(clientHost().c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool open = false;
  for (addrinfo* a = found; a && !open; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc == 0) {
      open = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 2000) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        open = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    close(fd);
  }
  freeaddrinfo(found);
  return open;
}

bool isRunning(int port) {
  if (!portIsOpen(port)) return false;
  ClientReply reply = sendRequest("PUT", port, std::chrono::milliseconds(200));
  if (reply.response) return reply.response->body == ALIVE_MAGIC_WORD;
  if (reply.timedOut) return false;
  throw RuntimeError("The liveness probe of port " + std::to_string(port) +
                     " failed: " + describeClientError(reply.error));
}

bool stop(int port) {
  cnlog::Logger logger("cn-server:stop");
  ClientReply reply = sendRequest("DELETE", port, std::chrono::seconds(2));
  if (reply.response) {
    logger.debug("Closing open socket");
    return true;
  }
  if (reply.timedOut) {
    std::cout << "Timeout.\nError:  " << getFullPath(port) << "/ did not answer within 2 seconds ("
              << to_string(reply.error) << ")" << std::endl;
    logger.warning("Timeout trying to stop the server");
    return false;
  }
  throw RuntimeError("Could not send the stop request to " + getFullPath(port) +
                     "/: " + describeClientError(reply.error));
}

// ---------------------------------------------------------------------------
// Server

Server::Server(int port, bool mock) : port_(port), logger_("cn-server:" + std::to_string(port)) {
  setMockingMode(mock);
  registerLibraryLogger();
  DB_ = onInstrumentThread([] { return std::make_unique<CNDB>(); });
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
  };

  cnlog::Logger initLogger("InitHandler");

  auto indexPage = [this, index, initLogger](const httplib::Request&, httplib::Response& res) {
    initLogger.debug("Accessing index.html");
    res.set_header("Cache-Control", "no-cache, no-store, must-revalidate");
    res.set_header("Pragma", "no-cache");
    res.set_header("Expires", "0");
    std::string text;
    if (!readWholeFile(index, text)) throw HttpError(500, "FileNotFoundError: " + index.string() + " could not be read");
    res.set_content(renderTemplate(text, {{"LOGGING_LEVEL", std::to_string(cnlog::rootLevel())},
                                          {"DEMO_MODE", demo_mode_ ? "true" : "false"},
                                          {"OS_SYSTEM", osSystem()}}),
                    "text/html; charset=UTF-8");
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
      {"/", {"GET", "PUT", "DELETE"}, initHandler, {}},
      {"/static/(.*)", {"GET", "HEAD"}, staticFile, {}},
      {"/files/(.*)", {"GET"}, download, {}},
      {"/rpc/", {"POST"}, moduleScope, moduleScope},
      {"/rpc/([0-9,a-z,A-Z]+)", {"POST"}, deviceScope, deviceScope},
      {"/rpc/([0-9,a-z,A-Z]+)/([0-9,a-z,A-Z]+)", {"POST"}, measurementScope, measurementScope},
      {"/upload", {"POST"}, upload, upload},
      // The static folder also answers for these two names at the top.
      {"/(favicon\\.ico)", {"GET", "HEAD"}, staticFile, {}},
      {"/(robots\\.txt)", {"GET", "HEAD"}, staticFile, {}},
  };

  auto dispatch = [this](const Route& route) {
    return [this, route](const httplib::Request& req, httplib::Response& res) {
      try {
        bool offered = std::find(route.methods.begin(), route.methods.end(), req.method) != route.methods.end();
        if (offered)
          route.handler(req, res);
        else if (route.otherMethod)
          route.otherMethod(req, res);
        else
          throw HttpError(405, "");
      } catch (...) {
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
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        writeError(res, res.status);
        return httplib::Server::HandlerResponse::Handled;
      }));
  http.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (...) {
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
