#pragma once
// CNConfig: the per-user settings file "$HOME/.chronode.conf". A missing file
// is created from the defaults; an existing one is read and rewritten only
// to add the access token, once. The port it hands out is the server's
// compiled-in default, whatever the file says.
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

  // The access token other addresses must present ([server] token): made
  // and written into the file (only the user may read it) when it has none.
  // Throws RuntimeError when the file cannot be written.
  std::string accessToken();
  // False when [server] token-required is False (no, off, 0): for a closed
  // network, every address is then served without a token.
  bool tokenRequired() const;

  // Full path of the settings file.
  const std::string& path() const { return path_; }

  static const Sections& defaults();

 private:
  std::string path_;
  Sections created_;                   // filled when the file was created from the defaults
  std::unique_ptr<INIReader> reader_;  // set when an existing file was read
  std::string token_;                  // once known
};

// Path of the settings file: ".chronode.conf" in the user's home directory.
std::string settingsFilePath();

// The access token the settings file holds; "" when there is no file or no
// token. Creates and writes nothing (for the client side).
std::string storedAccessToken();

namespace config {
// A new CNConfig; every call reads (or creates) the file again.
CNConfig get();
}  // namespace config

}  // namespace chronode
