#include "config.h"

#include <INIReader.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "default_port.h"
#include "errors.h"
#include "log.h"

namespace chronode {
namespace {

const cnlog::Logger& logger() {
  static const cnlog::Logger l("config");
  return l;
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  throw RuntimeError("The home directory could not be determined");
}

// Writes through a temporary file and a rename, so a failed write never
// leaves a half-written settings file behind.
void writeSettingsFile(const std::string& path, const CNConfig::Sections& sections) {
  std::string text;
  for (const auto& [section, keys] : sections) {
    text += "[" + section + "]\n";
    for (const auto& [key, value] : keys) text += key + " = " + value + "\n";
    text += "\n";
  }
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw RuntimeError("Could not create the settings file " + path + ": " + std::strerror(errno));
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      throw RuntimeError("Could not write the settings file " + path);
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw RuntimeError("Could not create the settings file " + path + ": " + ec.message());
  }
}

}  // namespace

std::string settingsFilePath() { return homeDirectory() + "/.chronode.conf"; }

const CNConfig::Sections& CNConfig::defaults() {
  static const Sections d{
      {"server", {{"default-port", std::to_string(DEFAULT_PORT)}, {"demo-mode", "False"}, {"debug", "False"}}}};
  return d;
}

CNConfig::CNConfig() {
  logger().debug("Creating CNConfig object");
  initialize();
}

CNConfig::~CNConfig() = default;
CNConfig::CNConfig(CNConfig&&) noexcept = default;
CNConfig& CNConfig::operator=(CNConfig&&) noexcept = default;

void CNConfig::initialize() {
  logger().debug("Initializing");
  path_ = settingsFilePath();
  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) {
    logger().debug("Reading in config file " + path_ + " ");
    auto reader = std::make_unique<INIReader>(path_);
    int err = reader->ParseError();
    if (err < 0) throw RuntimeError("Could not read the settings file " + path_);
    if (err > 0) throw RuntimeError("The settings file " + path_ + " is malformed (line " + std::to_string(err) + ")");
    reader_ = std::move(reader);
    return;
  }
  created_ = defaults();
  logger().debug("Creating config file in " + path_ + " ");
  writeSettingsFile(path_, created_);
}

int CNConfig::getPort() const {
  logger().debug("Getting port");
  logger().debug("Ignoring config file");
  return DEFAULT_PORT;
}

std::string CNConfig::get(const std::string& section, const std::string& key, const std::string& fallback) const {
  if (reader_) return reader_->Get(section, key, fallback);
  for (const auto& [name, keys] : created_) {
    if (name != section) continue;
    for (const auto& [k, v] : keys)
      if (k == key) return v;
  }
  return fallback;
}

namespace config {
CNConfig get() { return CNConfig(); }
}  // namespace config

}  // namespace chronode
