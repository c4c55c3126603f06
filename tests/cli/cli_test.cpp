// The command line, run as a child process with a temporary HOME.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <mutex>

#include "app_runner.h"
#include "server.h"
#include "value.h"

using namespace clitest;
using chronode::Value;

// --- Help and usage -----------------------------------------------------------

TEST(CliHelp, TextsOfTheProgramAndItsCommands) {
  TempHome home;
  AppRun main = runApp({"--help"}, home.dir);
  EXPECT_EQ(main.status, 0);
  // Each text is looked for by itself, so a failure names the missing piece, and the order and
  // layout of the help are left open.
  for (const char* text :
       {"Command line interface for the Server of the Chronode Alpha", "Make the output verbose",
        "Port to listen to (50120)", "Debug mode (for developers)", "Mocking mode (for developers)",
        "Demo mode (for conferences)", "Output file for logs", "Load configuration file for server", "Logging level",
        "INFO,DEBUG,WARNING,ERROR,CRITICAL",
        "For further information for every command, type in 'ChronodeApp <command> -h'", "Start or stop server",
        "Send an rpc request to the server", "ChronodeApp -p 9000 server -d"})
    EXPECT_NE(main.out.find(text), std::string::npos) << text;

  AppRun server = runApp({"server", "-h"}, home.dir);
  EXPECT_EQ(server.status, 0);
  // The run of spaces belongs to the expected text and must not be tidied.
  EXPECT_NE(server.out.find("Stop server,        you have to provide a port number"), std::string::npos);
  EXPECT_NE(server.out.find("Start server daemon (background)"), std::string::npos);

  AppRun rpc = runApp({"rpc", "-h"}, home.dir);
  EXPECT_EQ(rpc.status, 0);
  for (const char* text :
       {"Rpc method", "Argumens for the rpc, comma separated and without spaces",
        "Optional arguments for the rpc method, comma separated and without spaces",
        R"('{"method": "someFunction", "params":{"args":[1,2,3], "kwargs":{} } }')", "Url of the server listening, \n"})
    EXPECT_NE(rpc.out.find(text), std::string::npos) << text;
  // The URL help keeps its own line break: the example continues on the next line.
  EXPECT_NE(rpc.out.find("listening, \n" + std::string(30, ' ') + " e.g. http://localhost:50120/rpc/"),
            std::string::npos)
      << rpc.out;
}

TEST(CliUsage, ParserErrorsEndWithStatusTwo) {
  TempHome home;
  // Besides misplaced options, the cases hold an unknown log level, option and command, a port
  // that is no number, one above the highest port 65535, and two command words at once.
  const std::vector<std::vector<std::string>> cases = {
      {"--log", "LOUD", "rpc"},
      {"--unknown"},
      {"bogus"},
      {"-p", "abc", "rpc"},
      {"-p", "70000", "rpc"},
      // Global options belong before the command word, command options after it.
      {"server", "--mock"},
      {"server", "-d", "--config", "x"},
      {"rpc", "-p", "6000"},
      {"-k", "server"},
      {"rpc", "--nope"},
      {"server", "rpc"},
  };
  for (const auto& args : cases) {
    AppRun r = runApp(args, home.dir);
    std::string line;
    for (const auto& a : args) line += a + " ";
    // Status 2 is kept for a command line that cannot be parsed; the tests below expect 1 when a
    // well-formed command fails later.
    EXPECT_EQ(r.status, 2) << line << r.err;
    EXPECT_NE(r.err.find("usage: ChronodeApp"), std::string::npos) << line;
    EXPECT_NE(r.err.find("ChronodeApp: error: "), std::string::npos) << line;
    // The usage and the error go to standard error only, so a script that captures the output gets
    // nothing it could mistake for a reply.
    EXPECT_EQ(r.out, "") << line;
  }
}

// --- Settings file ----------------------------------------------------------

TEST(CliSettings, CreatedOnceAndNeverRewritten) {
  TempHome home;
  ASSERT_EQ(runApp({"--help"}, home.dir).status, 0);
  // Asking for help is enough to create the file. The whole text is compared, the blank line at
  // its end included.
  EXPECT_EQ(readFile(home.settings()), "[server]\ndefault-port = 50120\ndemo-mode = False\ndebug = False\n\n");

  // The content has a comment, a section of its own and no demo-mode or debug key, so reformatting
  // it or filling in defaults would change the bytes compared below.
  const std::string mine = "; my own\n[server]\ndefault-port = 6000\n[other]\nkey=1\n";
  writeFile(home.settings(), mine);
  AppRun r = runApp({"--help"}, home.dir);
  EXPECT_EQ(r.status, 0);
  // The help goes on naming 50120 although the file now sets 6000: the text does not follow the
  // setting.
  EXPECT_NE(r.out.find("Port to listen to (50120)"), std::string::npos);
  EXPECT_EQ(readFile(home.settings()), mine);
}

TEST(CliSettings, MalformedFileStopsTheStart) {
  TempHome home;
  writeFile(home.settings(), "[server\ndefault-port\n");
  // An rpc call needs no server start of its own, yet the broken settings file stops it too, with
  // status 1 and a message that names the file.
  AppRun r = runApp({"rpc", "--method", "x"}, home.dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(home.settings().string()), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// --- Logging ------------------------------------------------------------------

TEST(CliLogging, VerboseWinsOverLogAndOutputAppends) {
  TempHome home;
  // Nothing listens there: the request fails after the INFO lines.
  std::string port = std::to_string(freePort());
  // The exit status is not checked in this test, because the request is bound to fail; only the
  // lines logged before that matter.
  AppRun verbose = runApp({"-v", "--log", "ERROR", "-p", port, "rpc", "--method", "x"}, home.dir);
  EXPECT_NE(verbose.err.find("INFO:cn-cli:Setting url to http://localhost:" + port + "/rpc/\n"), std::string::npos)
      << verbose.err;
  // The same command without -v is the counter-check: ERROR alone hides the INFO lines, so it was
  // -v that brought them out above.
  AppRun quiet = runApp({"--log", "ERROR", "-p", port, "rpc", "--method", "x"}, home.dir);
  EXPECT_EQ(quiet.err.find("INFO:"), std::string::npos) << quiet.err;

  fs::path logFile = home.dir / "log.txt";
  // A line is put there first, so a run that truncated the log file would lose it.
  writeFile(logFile, "earlier line\n");
  AppRun toFile = runApp({"--log", "INFO", "-o", logFile.string(), "-p", port, "rpc", "--method", "x"}, home.dir);
  EXPECT_EQ(toFile.err.find("INFO:cn-cli"), std::string::npos);
  std::string logged = readFile(logFile);
  // rfind with position 0 can match only at the start, so this demands that the old line comes
  // first and the new one directly after it.
  EXPECT_EQ(logged.rfind("earlier line\nINFO:cn-cli:Setting url to ", 0), 0u) << logged;
  EXPECT_NE(logged.find("INFO:cn-cli:Sending the rpc request\n"), std::string::npos);
}

// --- rpc ----------------------------------------------------------------------

namespace {
// A stand-in server that records what the command line posts.
struct Recorder {
  // The handler holds it while it records and the tests while they read, as the two may run on
  // different threads.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> posts;  // path, body
  std::string contentType;
  // Declared after what it records into, so it stops before those go.
  StandInServer server{"127.0.0.1", [this](const chronode::Request& req) {
                         std::lock_guard<std::mutex> lock(mutex);
                         posts.emplace_back(req.path, req.body);
                         contentType = req.header("Content-Type");
                         return chronode::Reply::text(418, "[\"reply\", NaN]");
                       }};
  // Declared after the server because members are initialised in order of declaration, and this
  // one asks the server for its port.
  int port = server.port();
};
}  // namespace

TEST(CliRpc, BuildsTheRequestAndPrintsTheReplyAsReceived) {
  TempHome home;
  Recorder rec;
  const std::string port = std::to_string(rec.port);
  struct Case {
    std::vector<std::string> options;
    Value expected;
  };
  // The options hold fragments of JSON: 1,2 becomes the list [1, 2], a string needs its own quotes
  // inside the argument, and kwargs are given without the outer braces. Whatever is not given is
  // sent as an empty list or object.
  const std::vector<Case> cases = {
      {{"--method", "scanChronode"},
       Value::parse(R"({"method": "scanChronode", "params": {"args": [], "kwargs": {}}})")},
      {{"--method", "f", "--args", "1,2"},
       Value::parse(R"({"method": "f", "params": {"args": [1, 2], "kwargs": {}}})")},
      {{"--method", "f", "--args", "\"1000c1\""},
       Value::parse(R"({"method": "f", "params": {"args": ["1000c1"], "kwargs": {}}})")},
      {{"--method", "scanChronode", "--kwargs", "\"only_db\":true"},
       Value::parse(R"({"method": "scanChronode", "params": {"args": [], "kwargs": {"only_db": true}}})")},
      // --data wins over --method.
      {{"--method", "ignored", "--data", R"({"method": "fromData", "params": {"args": [3], "kwargs": {}}})"},
       Value::parse(R"({"method": "fromData", "params": {"args": [3], "kwargs": {}}})")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-p", port, "rpc"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    AppRun r = runApp(args, home.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // NaN is not valid JSON, so the body can only come out like this if it is passed on as text;
    // the program adds just the line end.
    EXPECT_EQ(r.out, "[\"reply\", NaN]\n");
    // Taken only after the run has ended and released at the end of each round. Held across
    // runApp, it would block the handler, and the command would get no reply.
    std::lock_guard<std::mutex> lock(rec.mutex);
    ASSERT_FALSE(rec.posts.empty());
    EXPECT_EQ(rec.posts.back().first, "/rpc/");
    // Both sides are compared as parsed values, so the spacing of the request does not matter.
    EXPECT_EQ(Value::parse(rec.posts.back().second), c.expected) << rec.posts.back().second;
    EXPECT_EQ(rec.contentType, "application/json");
  }

  // An option given twice takes its last value, before and after the command word.
  AppRun twice = runApp(
      {"-p", "1", "-p", port, "--log", "ERROR", "--log", "INFO", "rpc", "--method", "first", "--method", "second"},
      home.dir);
  EXPECT_EQ(twice.status, 0) << twice.err;
  // One line proves both options: it names the second port, and it appears at all only because
  // INFO replaced ERROR.
  EXPECT_NE(twice.err.find("INFO:cn-cli:Setting url to http://localhost:" + port + "/rpc/"), std::string::npos)
      << twice.err;
  {
    // The inner block lets go of the lock before the next command posts to the same recorder.
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(Value::parse(rec.posts.back().second)["method"], "second");
  }

  // No -p is given here: host, port and path all come from the URL, and the path has to arrive
  // unchanged.
  AppRun url = runApp({"rpc", "--method", "m", "-u", "http://127.0.0.1:" + port + "/rpc/abc/12"}, home.dir);
  EXPECT_EQ(url.status, 0) << url.err;
  std::lock_guard<std::mutex> lock(rec.mutex);
  EXPECT_EQ(rec.posts.back().first, "/rpc/abc/12");
}

TEST(CliRpc, FailuresEndWithStatusOneAndNothingOnStdout) {
  TempHome home;
  Recorder rec;
  const std::string port = std::to_string(rec.port);

  AppRun nothing = runApp({"-p", port, "rpc"}, home.dir);
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.err.find("ERROR:cn-cli:You need to specify data in json format ora method name please refer "
                             "to\n\n\tChronodeApprpc -h"),
            std::string::npos)
      << nothing.err;

  // The first three fail on their input: broken JSON, an empty argument, and a stray quote in the
  // method name. The others fail on the target: a port where nobody listens, a text that is no
  // URL, and a scheme other than HTTP.
  const std::vector<std::vector<std::string>> cases = {
      {"-p", port, "rpc", "--data", "{not json"},
      {"-p", port, "rpc", "--method", "f", "--args", "1,,2"},
      {"-p", port, "rpc", "--method", "f\"", "--args", "1"},
      {"-p", std::to_string(freePort()), "rpc", "--method", "f"},
      {"rpc", "--method", "f", "-u", "not a url"},
      {"rpc", "--method", "f", "-u", "ftp://127.0.0.1:" + port + "/rpc/"},
  };
  for (const auto& args : cases) {
    AppRun r = runApp(args, home.dir);
    EXPECT_EQ(r.status, 1) << args.back() << r.err;
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << args.back();
  }
  std::lock_guard<std::mutex> lock(rec.mutex);
  // Several cases were aimed at the recorder's own port, so an empty list shows that bad input is
  // turned away before anything is posted.
  EXPECT_TRUE(rec.posts.empty());
}

// --- server ---------------------------------------------------------------------

TEST(CliServer, SecondStartIsRefusedAndKillStopsTheFirst) {
  TempHome home;
  const int port = freePort();
  const std::string p = std::to_string(port);
  // Child is used directly, since runApp would wait for the server to end. Should the test stop
  // early, the destructor kills the process.
  Child first({"-p", p, "--mock", "server"}, home.dir);
  ASSERT_TRUE(eventually([&] { return chronode::isRunning(port); })) << first.err();

  AppRun second = runApp({"-p", p, "--mock", "server"}, home.dir);
  // The refusal concerns only the second process; the first has to go on serving, or the stop
  // request below would find nobody.
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("WARNING:cn-cli:There is already a program using port '" + p +
                            "',                     check if an instance of the server was initialised"
                            "                      or change the port number\n"),
            std::string::npos)
      << second.err;

  AppRun kill = runApp({"-p", p, "server", "-k"}, home.dir);
  EXPECT_EQ(kill.status, 0) << kill.err;
  // Child reports -1 for a process ended by a signal or killed after its time-out, so 0 means that
  // the server finished by itself after the request.
  EXPECT_EQ(first.wait(), 0);
  EXPECT_NE(first.out().find("===============>\tHost running on " + chronode::getFullPath(port) + "\n"),
            std::string::npos)
      << first.out();
  // The output has to begin with an empty line and a rule of 70 equals signs, with nothing printed
  // before them.
  EXPECT_EQ(first.out().rfind("\n" + std::string(70, '=') + "\n", 0), 0u);

  // Nothing listens any more: the stop request cannot connect.
  AppRun again = runApp({"-p", p, "server", "-k"}, home.dir);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Error: "), std::string::npos);
}

TEST(CliServer, InterruptStopsTheForegroundServerCleanly) {
  TempHome home;
  const int port = freePort();
  Child server({"-p", std::to_string(port), "--mock", "server"}, home.dir);
  ASSERT_TRUE(eventually([&] { return chronode::isRunning(port); })) << server.err();
  // This is the signal that Ctrl-C sends in a terminal. Left unhandled it would end the process,
  // and wait would return -1 instead of 0.
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_NE(server.out().find("Keyboard interrupt caught"), std::string::npos);
  EXPECT_FALSE(chronode::portIsOpen(port));
}

TEST(CliServer, PortHeldByAnotherProgramFailsWithStatusOne) {
  TempHome home;
  // A listener that accepts nothing and answers nothing.
  SilentListener holder(INADDR_ANY);
  std::string port = std::to_string(holder.port());
  AppRun r = runApp({"-p", port, "--mock", "server"}, home.dir);
  EXPECT_EQ(r.status, 1);
  // The message differs from the one for a second instance: this start gets as far as listening
  // and fails there.
  EXPECT_NE(r.err.find("Error: Could not listen on port " + port), std::string::npos) << r.err;
}

TEST(CliServer, KillWithoutAReplyReportsTheTimeoutAndFails) {
  TempHome home;
  // Connections are queued by the kernel but never answered.
  SilentListener silent(INADDR_ANY);
  // The program has to give up by itself within runApp's 20 seconds; past that it would be killed
  // and the status would be -1, not 1.
  AppRun r = runApp({"-p", std::to_string(silent.port()), "server", "-k"}, home.dir);
  EXPECT_EQ(r.status, 1);
  // The time-out is reported twice: on standard output, which must begin with this text, and as a
  // logged warning on standard error.
  EXPECT_EQ(r.out.rfind("Timeout.\nError:  ", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("WARNING:cn-server:stop:Timeout trying to stop the server"), std::string::npos) << r.err;
}

TEST(CliServer, UnreadableConfigStopsTheStartBeforeListening) {
  TempHome home;
  const int port = freePort();
  AppRun r = runApp({"-p", std::to_string(port), "--mock", "--config", (home.dir / "missing.conf").string(), "server"},
                    home.dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.conf could not be read"), std::string::npos) << r.err;
  // This line is printed when the server runs, so its absence shows that the start ended before
  // that point.
  EXPECT_EQ(r.out.find("Host running on"), std::string::npos);
}

TEST(CliServer, DaemonStartsInTheBackgroundAndRefusesAConfigItCannotApply) {
  TempHome home;
  const int port = freePort();
  const std::string p = std::to_string(port);
  // The document is applied before the daemon listens: a missing one stops
  // the start, and the caller hears of it.
  AppRun refused =
      runApp({"-p", p, "--mock", "--config", (home.dir / "missing.conf").string(), "server", "-d"}, home.dir);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("missing.conf could not be read"), std::string::npos) << refused.err;
  // Checked at once and without polling, as the failed start has already returned and must not
  // have left a daemon behind.
  EXPECT_FALSE(chronode::portIsOpen(port));

  AppRun parent = runApp({"-p", p, "--mock", "server", "-d"}, home.dir);
  EXPECT_EQ(parent.status, 0) << parent.err;
  // The caller's output stays empty; the line about the running host goes to chronode.log in the
  // HOME given to the child.
  EXPECT_EQ(parent.out, "");
  // The parent ends once the daemon listens.
  EXPECT_TRUE(chronode::isRunning(port));
  EXPECT_NE(readFile(home.dir / "chronode.log").find("Host running on"), std::string::npos);
  // The daemon is not a child of the test, so no destructor ends it. Without this request it would
  // outlive the test.
  EXPECT_EQ(runApp({"-p", p, "server", "-k"}, home.dir).status, 0);
  // The port is polled because there is no Child object for the daemon whose end could be waited
  // for.
  EXPECT_TRUE(eventually([&] { return !chronode::portIsOpen(port); }));
}

TEST(CliServer, DaemonLetsGoOfTheCallersOutputOnceItListens) {
  TempHome home;
  const int port = freePort();
  const std::string p = std::to_string(port);
  // As a script starts it: its output captured, standard error included.
  Child shell(
      {"-c", "out=$(\"$0\" -p " + p + " --mock --log INFO server -d 2>&1); echo \"status=$? [$out]\"", CHRONODE_APP},
      home.dir, "/bin/sh");
  // The shell's $(...) returns only when every process holding the pipe has closed it. A daemon
  // that kept it open would stall the shell past the 15 seconds, and the status would be -1.
  int status = shell.wait(15);
  // Asked before the kill request, since afterwards the answer would say nothing about the daemon
  // having stayed up.
  bool running = chronode::isRunning(port);
  runApp({"-p", p, "server", "-k"}, home.dir);
  EXPECT_EQ(status, 0) << "the capture waited for the daemon to end";
  EXPECT_TRUE(running);
  // What came before the daemon listened still reached the caller.
  EXPECT_NE(shell.out().find("status=0 [INFO:cn-cli:No other instance of the server found running in port " + p),
            std::string::npos)
      << shell.out();
  EXPECT_TRUE(eventually([&] { return !chronode::portIsOpen(port); }));
  std::string log = readFile(home.dir / "chronode.log");
  // If the rule of equals signs is missing, find returns npos, the largest value, and the
  // comparison fails as it should.
  EXPECT_LT(log.find(std::string(70, '=')), log.find("Host running on")) << log;
}

TEST(CliServer, MissingNativeLibraryOnlyStopsTheRealLibraryStart) {
  // A copy of the program with no libChronode.so beside it.
  TempHome home;
  fs::path copy = home.dir / "ChronodeApp";
  fs::copy_file(CHRONODE_APP, copy);
  // The owner needs the right to execute the copy, or the child could not be started from it.
  fs::permissions(copy, fs::perms::owner_all);
  const int port = freePort();
  const std::string p = std::to_string(port);

  // runApp starts CHRONODE_APP only, so each run of the copy is made through Child, which takes
  // the program's path.
  Child real({"-p", p, "server"}, home.dir, copy.string());
  // A copy that could not be executed at all would give 127, so 1 shows that the program ran and
  // refused by itself.
  EXPECT_EQ(real.wait(), 1);
  EXPECT_NE(real.err().find("The module Chronode was not found."), std::string::npos) << real.err();
  EXPECT_NE(real.err().find("ERROR:cn-gui:Importing Chronode"), std::string::npos);

  // The same copy on the same port now starts, with --mock as the only difference: mocking must
  // not need the library.
  Child mock({"-p", p, "--mock", "server"}, home.dir, copy.string());
  ASSERT_TRUE(eventually([&] { return chronode::isRunning(port); })) << mock.err();
  // The rpc and kill commands also run from the copy, which shows that neither of them needs the
  // library.
  Child rpc({"-p", p, "rpc", "--method", "scanChronode"}, home.dir, copy.string());
  EXPECT_EQ(rpc.wait(), 0) << rpc.err();
  EXPECT_TRUE(Value::parse(rpc.out()).is_array()) << rpc.out();
  Child kill({"-p", p, "server", "-k"}, home.dir, copy.string());
  EXPECT_EQ(kill.wait(), 0);
  EXPECT_EQ(mock.wait(), 0);
}
