#pragma once
// A server on the stand-in native library (no --mock) in a home of its own,
// on a free port, driven through `ChronodeApp rpc` as a user drives it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app_runner.h"
#include "value.h"

namespace clitest {

class NativeServer {
 public:
  // options: global options before the command word.
  explicit NativeServer(std::vector<std::string> options = {})
      : port_(freePort()), server_(serverArgs(port_, std::move(options)), home_.dir) {
    alive_ = eventually([&] { return rpc("/rpc/", "getVersion", "").status == 0; });
  }
  ~NativeServer() { runApp({"-p", std::to_string(port_), "server", "-k"}, home_.dir); }
  bool alive() const { return alive_; }
  const fs::path& home() const { return home_.dir; }

  AppRun rpc(const std::string& route, const std::string& method, const std::string& args) const {
    return runApp({"-p", std::to_string(port_), "rpc", "-u", "http://127.0.0.1:" + std::to_string(port_) + route,
                   "--method", method, "--args", args},
                  home_.dir);
  }
  chronode::Value call(const std::string& route, const std::string& method, const std::string& args = "") const {
    AppRun r = rpc(route, method, args);
    EXPECT_EQ(r.status, 0) << method << ": " << r.out << r.err;
    return chronode::Value::parse(r.out, nullptr, false);
  }

 private:
  static std::vector<std::string> serverArgs(int port, std::vector<std::string> options) {
    options.insert(options.begin(), {"-p", std::to_string(port)});
    options.push_back("server");
    return options;
  }
  TempHome home_;
  int port_;
  Child server_;
  bool alive_ = false;
};

}  // namespace clitest
