#pragma once
// Process-wide logging: one root level, one destination, one line per record
// made of the level name, the logger name and the message:
//   WARNING:cn-cli:There is already a program using port ...
// Loggers are named by role; they are cheap values and may be copied freely.
#include <functional>
#include <string>
#include <string_view>

namespace cnlog {

enum Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Sets the root level and the destination: the file (opened for appending)
// when one is given, else standard error. Throws std::runtime_error when the
// file cannot be opened.
void configure(int level, const std::string& outputFile = "");

// The root level in force (WARNING until configure is called).
int rootLevel();

// "DEBUG", "INFO", ...; the number for any other level.
std::string levelName(int level);

// The level for a name ("INFO"...), or -1.
int levelFromName(std::string_view name);

// Receives every line written (with its newline) in place of the
// destination while it is set; tests read the log through it. Called under
// the log's own lock, one line at a time.
using Sink = std::function<void(std::string_view line)>;
// Sets the sink (an empty one restores the destination); returns the one
// it replaced.
Sink setSink(Sink sink);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  bool enabled(int level) const { return level >= rootLevel(); }
  void log(int level, std::string_view message) const;
  void debug(std::string_view m) const { log(DEBUG, m); }
  void info(std::string_view m) const { log(INFO, m); }
  void warning(std::string_view m) const { log(WARNING, m); }
  void error(std::string_view m) const { log(ERROR, m); }
  void critical(std::string_view m) const { log(CRITICAL, m); }

 private:
  std::string name_;
};

}  // namespace cnlog
