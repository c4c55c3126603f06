/*
 * Reads the settings file in the user's home directory, or creates it with the defaults, and
 * supplies the access token. Constructing a CNConfig does this and throws when the file cannot be
 * read, parsed or written. Afterwards the values have one source: reader_ for a file that existed,
 * created_ for one just written; get() chooses between them. accessToken() may write the file once
 * more to add a token, while storedAccessToken() only reads and answers failures with an empty
 * text.
 */
#include "config.h"

#include <INIReader.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "access_token.h"
#include "default_port.h"
#include "errors.h"
#include "log.h"

namespace chronode {
namespace {

bool readWholeText(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

const cnlog::Logger& logger() {
  // Built at the first call, so it does not depend on the order in which static objects are
  // initialized.
  static const cnlog::Logger l("config");
  return l;
}

std::string homeDirectory() {
  // An empty HOME counts as unset; the user's entry in the password database is asked next.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  throw RuntimeError("The home directory could not be determined");
}

std::string sectionsText(const CNConfig::Sections& sections) {
  std::string text;
  for (const auto& [section, keys] : sections) {
    text += "[" + section + "]\n";
    for (const auto& [key, value] : keys) text += key + " = " + value + "\n";
    text += "\n";
  }
  return text;
}

// Writes through a temporary file and a rename, so a failed write never
// leaves a half-written settings file behind. Only the user may read it:
// it keeps the access token.
void writeSettingsFile(const std::string& path, const std::string& text) {
  // The temporary file lies in the same folder because a rename replaces its target in one step
  // only within one file system. The process id keeps two processes from writing to the same
  // temporary file.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw RuntimeError("Could not create the settings file " + path + ": " + std::strerror(errno));
    out << text;
    out.flush();
    // The flush before this brings write errors to light, and the mode is set before the rename,
    // so the new text appears under the settings path already restricted to the user.
    if (!out || chmod(tmp.c_str(), S_IRUSR | S_IWUSR) != 0) {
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

// There is no token among the defaults, so the first accessToken() call on a new file generates
// one.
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
    // INIReader reports 0 for success, a negative number when the file cannot be opened and
    // otherwise the number of the first bad line.
    int err = reader->ParseError();
    if (err < 0) throw RuntimeError("Could not read the settings file " + path_);
    if (err > 0) throw RuntimeError("The settings file " + path_ + " is malformed (line " + std::to_string(err) + ")");
    reader_ = std::move(reader);
    return;
  }
  created_ = defaults();
  logger().debug("Creating config file in " + path_ + " ");
  writeSettingsFile(path_, sectionsText(created_));
}

std::string CNConfig::accessToken() {
  // An empty "token =" entry counts as no token. token_ keeps the result, as neither reader_ nor
  // created_ learns of a token added below.
  if (token_.empty()) token_ = get("server", "token");
  if (!token_.empty()) return token_;
  std::string token = generateAccessToken();
  // The line goes into the [server] section, the rest of the file as it is.
  std::string text;
  // The raw text is needed because INIReader keeps only the values; writing those back would lose
  // the user's comments and layout.
  if (reader_ && !readWholeText(path_, text)) throw RuntimeError("Could not read the settings file " + path_);
  if (!reader_) text = sectionsText(created_);
  std::string line = "token = " + token + "\n";
  // Only a header at the start of a line counts, so "# see [server]" is passed over. In
  // "[server]\ndebug = False\n" the token line lands between the two lines.
  auto header = text.find("[server]");
  while (header != std::string::npos && header > 0 && text[header - 1] != '\n')
    header = text.find("[server]", header + 1);
  if (header == std::string::npos) {
    // Without this, a last line lacking its line break would run into the new header, as in "x =
    // 1[server]".
    if (!text.empty() && text.back() != '\n') text += "\n";
    text += "[server]\n" + line;
  } else {
    auto lineEnd = text.find('\n', header);
    text.insert(lineEnd == std::string::npos ? text.size() : lineEnd + 1, line);
  }
  writeSettingsFile(path_, text);
  // Set only after the write succeeded: a failed write throws, and no token is handed out that the
  // file does not hold.
  token_ = token;
  return token_;
}

// Just false, no, off and 0, in any case, turn the check off. Everything else, a misspelt "flase"
// included, leaves it on.
bool CNConfig::tokenRequired() const {
  std::string value = get("server", "token-required", "True");
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(value == "false" || value == "no" || value == "off" || value == "0");
}

int CNConfig::getPort() const {
  logger().debug("Getting port");
  logger().debug("Ignoring config file");
  return DEFAULT_PORT;
}

std::string CNConfig::get(const std::string& section, const std::string& key, const std::string& fallback) const {
  // INIReader ignores case in section and key names, whereas the search through created_ below
  // needs them exact.
  if (reader_) return reader_->Get(section, key, fallback);
  for (const auto& [name, keys] : created_) {
    if (name != section) continue;
    for (const auto& [k, v] : keys)
      if (k == key) return v;
  }
  return fallback;
}

std::string storedAccessToken() {
  try {
    std::string path = settingsFilePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "";
    INIReader reader(path);
    // A file with a parse error gives no token at all, even if a token line was read from it.
    return reader.ParseError() == 0 ? reader.Get("server", "token", "") : "";
  } catch (const std::exception&) {
    return "";
  }
}

namespace config {
// Each call builds a new object and reads the file again, so an edit shows at the next call, while
// an object already handed out keeps its old values.
CNConfig get() { return CNConfig(); }
}  // namespace config

}  // namespace chronode
