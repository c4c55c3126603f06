// ChronodeApp: the command line. Sends one RPC request, stops a running
// server, starts one (in the foreground or as a daemon), or hands over to
// the launcher window when no command is given.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "config.h"
#include "gui.h"
#include "http_client.h"
#include "library_check.h"
#include "log.h"
#include "server.h"
#include "value.h"

namespace {

using chronode::Value;

const char* kDescription = "Command line interface for the Server of the Chronode Alpha";

const char* kCommandHelp = "For further information for every command, type in 'ChronodeApp <command> -h'";

// Printed above the message when the command line cannot be parsed; the -h text is built by CLI11
// from the registered options instead. The two are separate, so an option added or renamed in main
// has to be changed here by hand as well.
const char* kUsage =
    "usage: ChronodeApp [-h] [-v] [-p PORT] [--debug] [--mock] [--demo-mode] [-o OUTPUT]\n"
    "                   [--config CONFIG] [--log {INFO,DEBUG,WARNING,ERROR,CRITICAL}]\n"
    "                   [--allow-host NAME] [--listen ADDRESS] [--no-token]\n"
    "                   [command] ...\n";

// Appended to the help as its footer. The inner quotes in the --kwargs example are needed because
// runRpc pastes the text between the braces of a JSON object.
const char* kExamples =
    "Examples:\n"
    "  Start the server daemon on port 9000, then open http://localhost:9000 in a browser:\n"
    "      ChronodeApp -p 9000 server -d\n"
    "  Start the server in the foreground with the simulated instrument library:\n"
    "      ChronodeApp -p 9000 --mock server\n"
    "  Ask the server on port 9000 for the attached devices:\n"
    "      ChronodeApp -p 9000 rpc --method scanChronode\n"
    "  The same with arguments:\n"
    "      ChronodeApp -p 9000 rpc --method scanChronode --kwargs '\"only_db\":true'\n"
    "  Stop the server on port 9000:\n"
    "      ChronodeApp -p 9000 server -k\n"
    "  Serve this machine only (no other machine can connect):\n"
    "      ChronodeApp --listen 127.0.0.1 server";

const char* kDataHelp =
    "Json data to send, given directly as the whole request:\n"
    "no --method, --args or --kwargs are needed, and the parameters\n"
    "are split in args and kwargs, e.g.\n"
    "'{\"method\": \"someFunction\", \"params\":{\"args\":[1,2,3], \"kwargs\":{} } }'";

// Help with the command group named "command" and its own help line.
class HelpFormatter : public CLI::Formatter {
 public:
  // Lets the base class build the list, then inserts the extra line just below the group's
  // heading. The heading is found by its text, so it depends on both commands being registered in
  // the group "command"; with another group name nothing is found and the list comes back
  // unchanged.
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
    std::string text = CLI::Formatter::make_subcommands(app, mode);
    const std::string header = "\ncommand:\n";
    if (auto at = text.find(header); at != std::string::npos)
      text.insert(at + header.size(), std::string("  ") + kCommandHelp + "\n");
    return text;
  }
};

// What the command line asked for. CLI11 writes straight into these fields through references
// taken in main, so the object must stay in place until parsing is over. The initial values are
// what remains when an option is not given.
struct Options {
  bool verbose = false;
  // Replaced in main by the settings file's port before the options are registered, so this value
  // does not reach the commands.
  int port = chronode::DEFAULT_PORT;
  bool debug = false;
  bool mock = false;
  bool demoMode = false;
  std::string output;
  // Empty when --config was not given, which differs from being given an empty text. The option
  // itself is bound to configText, and main copies it over only when the option occurred.
  std::optional<std::string> config;
  std::string configText;
  std::string log = "WARNING";
  bool kill = false;
  bool daemon = false;
  std::vector<std::string> allowedHosts;
  // The IPv6 wildcard address, which stands for every interface.
  std::string listen = "::";
  bool noToken = false;
  std::string method, args, kwargs, data, url;
  // Set from how often the option occurred rather than from its text, so an empty --data still
  // counts as given.
  bool haveMethod = false, haveData = false;
};

// Writes to standard error directly, so it also works before logging is configured and whatever
// the log level is. Returns the exit status, so callers can report and leave in one statement.
int fail(const std::string& message) {
  std::cerr << "Error: " << message << std::endl;
  return 1;
}

// Builds one JSON request, posts it and prints the reply's body. The body is not looked into:
// status 0 says that a reply arrived, not that the method succeeded.
int runRpc(const Options& o, const cnlog::Logger& logger) {
  std::string url = o.url.empty() ? "http://localhost:" + std::to_string(o.port) + "/rpc/" : o.url;
  logger.info("Setting url to " + url);
  if (!o.haveData && !o.haveMethod) {
    logger.error("You need to specify data in json format ora method name please refer to\n\n\tChronodeApprpc -h");
    return 1;
  }
  logger.info("Sending the rpc request");
  // With --data the other three options are ignored. Otherwise the pieces are pasted in as raw
  // JSON: method scanChronode with kwargs "only_db":true and no args gives {"method":
  // "scanChronode", "params":{"args":[], "kwargs":{"only_db":true} } }.
  std::string text = o.haveData ? o.data
                                : "{\"method\": \"" + o.method + "\", \"params\":{\"args\":[" + o.args +
                                      "], \"kwargs\":{" + o.kwargs + "} } }";
  Value request;
  try {
    // Parsed before the url is looked at or a connection is made, so a quoting mistake is reported
    // here with the assembled text, and what is sent is the parsed value written out again.
    request = Value::parse(text);
  } catch (const std::exception& e) {
    return fail("The rpc request is not valid JSON: " + text + "\n" + e.what());
  }
  auto target = chronode::parseHttpUrl(url);
  if (!target) return fail("The url " + url + " is not an http url");
  chronode::ClientRequest post;
  post.method = "POST";
  post.host = target->host;
  post.port = target->port;
  post.target = target->target;
  post.headers.add("Content-Type", "application/json");
  post.body = request.dump();
  try {
    // Long enough for the slowest instrument call (enabling the software
    // clock waits until it locks).
    std::cout << chronode::sendHttpRequest(post, std::chrono::minutes(5)).body << std::endl;
  } catch (const std::exception& e) {
    return fail("The rpc request could not be delivered to " + url + ": " + e.what());
  }
  return 0;
}

std::string homeDirectory() {
  // getenv returns null for an unset variable, from which no string may be built. Unset and empty
  // therefore look the same to the caller, which refuses both.
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

chronode::ServerOptions serverOptions(const Options& o, chronode::CNConfig& settings) {
  chronode::ServerOptions options;
  options.port = o.port;
  options.mock = o.mock;
  options.config = o.config;
  options.demoMode = o.demoMode;
  options.allowedHosts = o.allowedHosts;
  options.listenAddress = o.listen;
  // The settings or --no-token can each switch the token off; it takes both to leave it on. The
  // token is fetched only when it will be used.
  options.access.tokenRequired = settings.tokenRequired() && !o.noToken;
  if (options.access.tokenRequired) options.access.token = settings.accessToken();
  return options;
}

// Forks; the child appends its standard output to $HOME/chronode.log and
// runs the server there. The parent waits until the child listens (status
// 0) or has failed (status 1; the child's error went to the caller's
// standard error). Once listening, the child's standard error goes to the
// same file too, so the caller's terminal or pipe is let go of.
int startDaemon(chronode::ServerOptions options, const cnlog::Logger& logger) {
  std::string home = homeDirectory();
  if (home.empty()) return fail("HOME is not set: the daemon has no place for its output file");
  std::string outputFile = home + "/chronode.log";
  int ready[2];
  // The pipe carries the child's verdict: one byte means listening, end of file means it ended
  // first. Close-on-exec keeps programs started later from holding the write end open.
  if (pipe2(ready, O_CLOEXEC) != 0) return fail(std::string("Could not start the daemon: ") + std::strerror(errno));
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::cout.flush();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return fail(std::string("Could not start the daemon: ") + std::strerror(errno));
  if (pid > 0) {
    // The parent must drop its own copy of the write end, or the read below would never see end of
    // file when the child fails.
    close(ready[1]);
    char byte = 0;
    ssize_t n;
    // A signal can interrupt the wait without anything being decided, so only EINTR repeats it.
    // Afterwards n is 1 for a listening child, 0 when the pipe closed without a byte and negative
    // on a read error; the last two give status 1.
    while ((n = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    return n == 1 ? 0 : 1;
  }

  close(ready[0]);
  setsid();  // not ended by the terminal's Ctrl-C or hang-up
  // Opened while standard error is still the caller's, so a failure is seen there. Returning ends
  // the child, which closes the pipe and gives the parent its status 1. Appending keeps the output
  // of earlier runs.
  int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    logger.error("Could not open " + outputFile + ": " + std::strerror(errno));
    return 1;
  }
  dup2(out, STDOUT_FILENO);
  if (int in = open("/dev/null", O_RDONLY | O_CLOEXEC); in >= 0) {
    dup2(in, STDIN_FILENO);
    close(in);
  }
  // Must run at most once, since it closes both descriptors it captured. The byte goes last: when
  // the parent returns, standard error has already moved to the file and the caller's is released.
  options.onListening = [out, readyFd = ready[1]] {
    std::cout.flush();
    std::fflush(nullptr);
    dup2(out, STDERR_FILENO);
    close(out);
    const char byte = 1;
    ssize_t ignored = write(readyFd, &byte, 1);
    (void)ignored;
    close(readyFd);
  };
  try {
    chronode::start(options);
  } catch (const std::exception& e) {
    logger.error(e.what());
    // Leaving without having written the byte is what tells the waiting parent of the failure.
    return fail(e.what());
  }
  return 0;
}

// Handles -k first, so stopping a server needs neither the instrument library nor a free port. A
// start goes through the port check, the library check (skipped with --mock) and the options, all
// before a daemon forks, so their failures end the calling process itself.
int runServer(const Options& o, chronode::CNConfig& settings, const cnlog::Logger& logger) {
  std::string port = std::to_string(o.port);
  if (o.kill) {
    logger.info("Stopping the server at port " + port);
    try {
      // A stop that timed out did not stop anything: the caller must know.
      return chronode::stop(o.port) ? 0 : 1;
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  bool running = false;
  try {
    running = chronode::isRunning(o.port);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (running) {
    logger.warning("There is already a program using port '" + port +
                   "',                     check if an instance of the server was initialised"
                   "                      or change the port number");
    return 1;
  }
  logger.info("No other instance of the server found running in port " + port);
  if (o.mock)
    logger.info("Starting mocking mode...");
  else
    chronode::checkForChronodeLib();
  if (o.demoMode) logger.info("Starting in demo mode");
  chronode::ServerOptions options;
  try {
    options = serverOptions(o, settings);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (o.daemon) {
    logger.info("Starting server daemon...");
    // A daemon is a lab's service, never a demonstration.
    options.demoMode = false;
    return startDaemon(std::move(options), logger);
  }
  logger.info("Starting server ...");
  try {
    chronode::start(options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}

}  // namespace

// Exit status 0 means done, 1 that the requested action failed, and 2 that the command line was
// not understood.
int main(int argc, char** argv) {
  // The settings file is read (or created) before anything else; the port
  // it hands out is the default of -p.
  std::optional<chronode::CNConfig> settings;
  try {
    settings.emplace();
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  Options o;
  // Has to come before -p is registered, because the help text for -p quotes the number at that
  // moment.
  o.port = settings->getPort();
  CLI::App app{kDescription, "ChronodeApp"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.get_formatter()->label("SUBCOMMAND", "command");
  app.get_formatter()->column_width(30);
  // No command is allowed, and leads to the launcher; two commands at once are an error.
  app.require_subcommand(0, 1);
  // An option given twice takes its last value; the commands inherit this.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  app.add_flag("-v,--verbose", o.verbose, "Make the output verbose");
  app.add_option("-p,--port", o.port, "Port to listen to (" + std::to_string(o.port) + ")")
      ->type_name("PORT")
      ->check(CLI::Range(1, 65535).description(""));
  app.add_flag("--debug", o.debug, "Debug mode (for developers)");
  app.add_flag("--mock", o.mock, "Mocking mode (for developers)");
  app.add_flag("--demo-mode", o.demoMode, "Demo mode (for conferences)");
  app.add_option("-o,--output", o.output, "Output file for logs")->type_name("OUTPUT");
  CLI::Option* configOpt =
      app.add_option("--config", o.configText, "Load configuration file for server")->type_name("CONFIG");
  app.add_option("--log", o.log, "Logging level")
      ->type_name("LOG")
      ->check(CLI::IsMember({"INFO", "DEBUG", "WARNING", "ERROR", "CRITICAL"}))
      ->capture_default_str();
  // Overrides the take-last default: with --allow-host a --allow-host b both names are kept, where
  // the default would leave only b.
  app.add_option("--allow-host", o.allowedHosts,
                 "Host name the server also answers to, besides IP addresses, localhost and this machine's name\n"
                 "(for a reverse proxy); may be given several times")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--listen", o.listen,
                 "Address to listen on: an address of this machine, 127.0.0.1 to serve this machine only\n"
                 "(default: every interface)")
      ->type_name("ADDRESS");
  app.add_flag("--no-token", o.noToken,
               "Serve other machines without the access token (only on a closed network: anyone who\n"
               "reaches the port may then operate the instruments)");

  CLI::App* server = app.add_subcommand("server", "Start or stop server")->group("command");
  server->add_flag("-k,--kill", o.kill, "Stop server,        you have to provide a port number");
  server->add_flag("-d,--daemon", o.daemon, "Start server daemon (background)");

  CLI::App* rpc = app.add_subcommand("rpc", "Send an rpc request to the server")->group("command");
  CLI::Option* methodOpt = rpc->add_option("--method", o.method, "Rpc method")->type_name("METHOD");
  rpc->add_option("--args", o.args, "Argumens for the rpc, comma separated and without spaces")->type_name("ARGS");
  rpc->add_option("--kwargs", o.kwargs, "Optional arguments for the rpc method, comma separated and without spaces")
      ->type_name("KWARGS");
  CLI::Option* dataOpt = rpc->add_option("--data", o.data, kDataHelp)->type_name("DATA");
  rpc->add_option("-u,--url", o.url, "Url of the server listening, \n e.g. http://localhost:50120/rpc/")
      ->type_name("URL");

  app.footer(kExamples);  // after the commands: they would inherit it

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports a request for help by throwing, with a success code; exit prints the help
    // and returns 0.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::cerr << kUsage << "ChronodeApp: error: " << e.what() << std::endl;
    return 2;
  }
  o.haveMethod = methodOpt->count() > 0;
  o.haveData = dataOpt->count() > 0;
  if (configOpt->count() > 0) o.config = o.configText;

  // Either --verbose or --debug outranks --log, so -v --log ERROR still logs at debug level.
  int level = (o.verbose || o.debug) ? cnlog::DEBUG : cnlog::levelFromName(o.log);
  try {
    cnlog::configure(level, o.output);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  cnlog::Logger logger("cn-cli");

  if (rpc->parsed()) return runRpc(o, logger);
  if (server->parsed()) return runServer(o, *settings, logger);
  // Reached when no command was given. Only the port is handed on, and the call does not return:
  // the launcher ends the process itself.
  chronode::runLauncher(std::to_string(o.port));
}
