#pragma once
// Runs the built ChronodeApp as a child process with its own HOME, its
// standard output and error going to files (a daemon child keeps them open,
// so pipes would never reach their end).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_helpers.h"

extern char** environ;

namespace clitest {

namespace fs = std::filesystem;

using testsupport::freePort;
using testsupport::readFile;
using testsupport::SilentListener;
using testsupport::StandInServer;
using testsupport::writeFile;

struct TempHome {
  fs::path dir;
  TempHome() {
    char tmpl[] = "/tmp/chronode-home-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path settings() const { return dir / ".chronode.conf"; }
};

// A started child; wait() collects its status and output.
class Child {
 public:
  // env: "NAME=value" sets a variable for the child, a bare "NAME" removes it.
  Child(const std::vector<std::string>& args, const fs::path& home, const std::string& program = CHRONODE_APP,
        const std::vector<std::string>& env = {})
      : out_(home / ("out." + std::to_string(counter()))), err_(home / ("err." + std::to_string(counter()++))) {
    // Everything is built before fork: the test process may have threads.
    std::vector<std::string> overrides = env;
    overrides.push_back("HOME=" + home.string());
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      bool replaced = false;
      for (const auto& o : overrides) replaced |= nameOf(o) == nameOf(entry);
      if (!replaced) env_.push_back(entry);
    }
    for (const auto& o : overrides)
      if (o.find('=') != std::string::npos) env_.push_back(o);
    args_ = args;
    args_.insert(args_.begin(), program);
    std::vector<char*> argv, envp;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& s : env_) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int sig) const { kill(pid_, sig); }
  bool running() {
    if (status_ != kRunning) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == 0) return true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return false;
  }
  // The exit status; -1 when it had not ended after the time-out (then killed).
  int wait(int timeoutSeconds = 20) {
    if (status_ != kRunning) return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        return status_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  static constexpr int kRunning = -1000;
  fs::path out_, err_;
  std::vector<std::string> args_, env_;
  pid_t pid_ = -1;
  int status_ = kRunning;
};

struct AppRun {
  int status;
  std::string out, err;
};

inline AppRun runApp(const std::vector<std::string>& args, const fs::path& home, int timeoutSeconds = 20) {
  Child c(args, home);
  int status = c.wait(timeoutSeconds);
  return {status, c.out(), c.err()};
}

// Polls until the predicate holds; false after the time-out.
template <class F>
bool eventually(F f, int timeoutSeconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

}  // namespace clitest
