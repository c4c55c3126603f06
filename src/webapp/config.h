#pragma once
// CNConfig: the per-user settings file "$HOME/.chronode.conf". A missing file
// is created from the defaults; an existing one is read and never rewritten.
// The port it hands out is the server's compiled-in default, whatever the
// file says.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class INIReader;

namespace chronode {

class CNConfig {
 public:
  // Sections and keys in file order.
  using Keys = std::vector<std::pair<std::string, std::string>>;
  using Sections = std::vector<std::pair<std::string, Keys>>;

  // Reads or creates the file; throws RuntimeError when an existing file
  // cannot be parsed or a new one cannot be written.
  CNConfig();
  ~CNConfig();
  CNConfig(CNConfig&&) noexcept;
  CNConfig& operator=(CNConfig&&) noexcept;

  void initialize();

  // The HTTP server's default port (50120); the file is not consulted.
  int getPort() const;

  // A value of the file (or of the defaults when the file was created here).
  std::string get(const std::string& section, const std::string& key, const std::string& fallback = "") const;

  // Full path of the settings file.
  const std::string& path() const { return path_; }

  static const Sections& defaults();

 private:
  std::string path_;
  Sections created_;                   // filled when the file was created from the defaults
  std::unique_ptr<INIReader> reader_;  // set when an existing file was read
};

// Path of the settings file: ".chronode.conf" in the user's home directory.
std::string settingsFilePath();

namespace config {
// A new CNConfig; every call reads (or creates) the file again.
CNConfig get();
}  // namespace config

}  // namespace chronode
