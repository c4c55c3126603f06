#pragma once
// The HTTP server of ChronodeApp: the Server class with its seven routes, and
// the client side the command line and the launcher use to probe and stop a
// running server.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "access_token.h"
#include "change_feed.h"
#include "cross_site.h"
#include "default_port.h"
#include "event_stream.h"
#include "http_engine.h"
#include "log.h"
#include "presence.h"
#include "status_watch.h"

namespace chronode {

class CNDB;
enum class RouteKind;
struct CallFacts;

// The header by which a page's requests say which page sends them (the
// token its event stream greeted it with).
constexpr const char* kClientHeader = "X-Chronode-Client";

// The exact reply body of the liveness probe.
constexpr const char* ALIVE_MAGIC_WORD = "I am alive";

// The operating system's name ("Linux", "Darwin", ...); empty when unknown.
const std::string& osSystem();

// The banner printed when the server starts: an empty line, eight lines of
// 70 characters, an empty line.
std::string banner();

// --- Client side -----------------------------------------------------------
// True when a TCP (IPv4) connection to this machine's host name on the port
// succeeds.
bool portIsOpen(int port);
// True only when a server of this system answers the liveness probe there.
// A probe without a reply within 0.2 s is false; a refused or dropped
// connection throws RuntimeError.
bool isRunning(int port);
// Sends the stop request. True when a reply came; false (after printing
// "Timeout.\nError:  <text>") when none came within 2 s. A refused or
// dropped connection throws RuntimeError.
bool stop(int port);
// The probe and the stop request carry the access token of the settings
// file, for a host name that resolves to an address other than loopback.

// --- Paths -----------------------------------------------------------------
std::string getHostname();
// "http://<host name>:<port>"
std::string getFullPath(int port);
// The "www" folder beside the program, symbolic links resolved.
std::string getServerRealPath();
// The demo mode's arrangement, a configuration document beside the program.
std::string demoArrangementPath();

// --- Running a server ----------------------------------------------------
class Server : private HttpApplication {
 public:
  // Chooses the library (the simulated one when mock is set) and creates the
  // registry on it.
  explicit Server(int port = DEFAULT_PORT, bool mock = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void set_demo_mode(bool mode) { demo_mode_ = mode; }
  bool get_demo_mode() const { return demo_mode_; }
  int getPort() const { return port_; }
  // Liveness probe of this server's port.
  bool isRunning() const { return chronode::isRunning(port_); }
  static std::string getFullPath(int port) { return chronode::getFullPath(port); }
  CNDB& getDB() { return *DB_; }
  // Every change to the arrangement, for the pages' event streams.
  ChangeFeed& changeFeed() { return feed_; }

  // Prints the banner, raises the descriptor limit, listens on the listen
  // address and serves until stop(). Throws RuntimeError when the port
  // cannot be listened on.
  void start();
  // Makes start() return: stops listening; requests in flight are answered.
  // Safe from any thread, also before start() listens.
  void stop();
  // True while start() is accepting connections.
  bool isListening() const { return listening_; }

  // Serves this folder instead of getServerRealPath() (tests).
  void setWwwFolder(const std::string& folder) { wwwOverride_ = folder; }
  std::string wwwFolder() const;
  // Further host names to answer to (a reverse proxy's); set before start().
  void setAllowedHosts(std::vector<std::string> names) { hostPolicy_.allowedHosts = std::move(names); }
  // Limits and deadlines of the connections; set before start() (tests).
  void setLimits(const EngineLimits& limits) { limits_ = limits; }
  // The address to listen on: "::" (every interface, the default),
  // "127.0.0.1" (this machine only) or any other of its addresses.
  void setListenAddress(std::string address) { listenAddress_ = std::move(address); }
  // Who is served from other addresses than loopback; set before start().
  // Until then the token is required and unknown: no other address is served.
  void setAccess(AccessPolicy access) { access_ = std::move(access); }
  // Caps on the pages' event streams, in all and from one address (tests).
  void setStreamCaps(std::size_t total, std::size_t perClient) { streamCount_.setCaps(total, perClient); }
  // Called once the server listens and has printed its address lines.
  void setOnListening(std::function<void()> callback) { onListening_ = std::move(callback); }

 private:
  std::variant<std::size_t, Reply> admit(const Request& head) override;
  void handle(Request request, Responder respond) override;
  std::variant<std::shared_ptr<StreamPeer>, Reply> openStream(const Request& head) override;
  // Runs a call in turn: refused when another client holds what it would
  // change; a change is published on the feed, whoever made it.
  Value runTracked(const CallFacts& facts, const Request& req, const std::function<Value()>& call);
  void publishChange(const CallFacts& facts, const Value& by, const Value& before, std::uint64_t loads,
                     const Value& result, bool failed);
  void route(Request& req, const Responder& respond);
  void serveRpc(RouteKind kind, std::shared_ptr<class RPCHandler> handler, Request& req, const Responder& respond);
  // The address lines of the banner, and the warning when the token is off.
  void announce(int port);
  void serveUpload(Request& req, const Responder& respond);
  void stopFromRequest(const Request& req, const Responder& respond);
  template <class Work, class Finish>
  void inTurn(const Request& req, const Responder& respond, Work work, Finish finish);
  // Answers the failure being handled, logging server errors.
  void answerFailure(const std::string& method, const std::string& path, const Responder& respond) noexcept;

  int port_;
  bool demo_mode_ = false;
  std::unique_ptr<CNDB> DB_;
  std::string wwwFolder_;  // fixed by start()
  HostPolicy hostPolicy_;
  AccessPolicy access_;
  std::string listenAddress_ = "::";
  std::function<void()> onListening_;
  EngineLimits limits_;
  std::mutex engineMutex_;
  std::unique_ptr<HttpEngine> engine_;  // guarded by engineMutex_; set while start() runs
  std::atomic<bool> listening_{false};
  std::atomic<bool> stopRequested_{false};
  std::string wwwOverride_;
  ChangeFeed feed_;
  Presence presence_{feed_};
  StreamCount streamCount_{kStreamsTotal, kStreamsPerClient};
  std::unique_ptr<StatusWatch> statusWatch_;  // made with the registry; runs while start() serves
  const std::string epoch_;                   // names this run of the server to the pages
  std::atomic<bool> stopAnnounced_{false};
  cnlog::Logger logger_;
  cnlog::Logger initLogger_{"InitHandler"};

 public:
  // Event streams in all and from one address (one machine's tabs, a bench).
  static constexpr std::size_t kStreamsTotal = 512;
  static constexpr std::size_t kStreamsPerClient = 128;
};

// Applies a configuration document file to the registry before the server
// listens. Throws RuntimeError when the file cannot be read or applied.
void loadConfigurationFile(CNDB& db, const std::string& path);

struct ServerOptions {
  int port = DEFAULT_PORT;
  bool mock = false;
  // A configuration document applied before the server listens.
  std::optional<std::string> config;
  // Demo mode: the page says so, and without a config document the server
  // starts with the demo arrangement (on the stand-in library).
  bool demoMode = false;
  // Further host names to answer to (--allow-host).
  std::vector<std::string> allowedHosts;
  std::string listenAddress = "::";
  AccessPolicy access;
  // See Server::setOnListening.
  std::function<void()> onListening;
};

// Runs a server until it is stopped: by the stop request, or by Ctrl-C or
// SIGTERM, after which requests in flight are answered and the registry is
// reset.
void start(const ServerOptions& options);

}  // namespace chronode
