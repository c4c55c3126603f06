/*
 * Turns a root folder and a requested name into a Reply for static files and downloads, and
 * renders the index page. Both file handlers first confine the name with resolveInside, then open
 * it with openRegularFile, whose fstat data supplies the size, so the reply describes the opened
 * file and not whatever the path names later. The static handler decides in a fixed order:
 * validators, then range, then HEAD, then body. The index page is instead read into memory and
 * passed through renderTemplate. Refusals leave as HttpError, except 304 and 416, which are
 * ordinary replies.
 */
#include "static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "http_util.h"
#include "log.h"
#include "server.h"

namespace fs = std::filesystem;

namespace chronode {

bool readWholeFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  // An empty file sets the fail bit on buffer, not on in, so it still counts as read and gives an
  // empty text.
  buffer << in.rdbuf();
  if (in.bad()) return false;
  // Assigned only past both early returns: on false, out keeps what it held.
  out = std::move(buffer).str();
  return true;
}

namespace {

// The names come from tables because strftime would follow the locale, while HTTP dates are in
// English. For example, 784111777 gives "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Parses the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"); -1 when
// the text is not one.
std::time_t parseHttpDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after "GMT" also makes the date invalid.
  if (!end || *end != '\0') return -1;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return timegm(&tm);
}

// Only the last suffix counts, with its dot: "a.tar.GZ" gives ".gz", and a name without a suffix
// gives an empty string.
std::string lowerExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Content types whose text form lets the framework compress them.
std::string contentTypeFor(const fs::path& p) {
  // Keys need the leading dot and lower case, since they are compared with what lowerExtension
  // returns.
  static const std::vector<std::pair<std::string, std::string>> types = {
      {".html", "text/html; charset=UTF-8"},
      {".htm", "text/html; charset=UTF-8"},
      {".css", "text/css; charset=UTF-8"},
      {".js", "application/javascript"},
      {".mjs", "application/javascript"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=UTF-8"},
      {".csv", "text/csv; charset=UTF-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".yaml", "text/yaml; charset=UTF-8"},
      {".yml", "text/yaml; charset=UTF-8"},
  };
  std::string ext = lowerExtension(p);
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

// The file a captured request path names inside root, symbolic links
// resolved; nothing when it lies outside root (or cannot be a file name).
// Only looks the path up: nothing is opened.
std::optional<fs::path> resolveInside(const fs::path& root, const std::string& relative) {
  // open() would stop at the NUL, so the path checked here and the file opened would differ.
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  // weakly_canonical accepts a missing tail, so a missing file passes here and gets its 404 from
  // openRegularFile.
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  // An absolute "relative" replaces base here and is then caught below.
  fs::path target = fs::weakly_canonical(base / fs::path(relative), ec);
  if (ec) return std::nullopt;
  auto b = base.begin();
  auto t = target.begin();
  // Compared by path component, not by text: for the root /srv/www, the target /srv/www2/a fails
  // at "www2", though it begins with the same characters.
  for (; b != base.end(); ++b, ++t) {
    if (b->empty()) continue;  // a trailing separator of base
    if (t == target.end() || *b != *t) return std::nullopt;
  }
  return target;
}

// Inode, size and modification time in nanoseconds, in hex: inode 26, 255 bytes and a time of
// exactly 1 s give "1a-ff-3b9aca00", quotes included. A change in one of the three changes the
// tag.
std::string entityTag(const struct stat& st) {
  char buf[96];
  auto ns = static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
            static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  std::snprintf(buf, sizeof buf, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size), ns);
  return buf;
}

// Weak comparison over a comma-separated list: a W/ prefix is dropped, blank items are skipped and
// "*" matches whatever the tag is. Splitting at commas works because entityTag never puts one in a
// tag.
bool etagMatches(const std::string& header, const std::string& etag) {
  std::stringstream items(header);
  std::string item;
  while (std::getline(items, item, ',')) {
    auto first = item.find_first_not_of(" \t");
    auto last = item.find_last_not_of(" \t");
    if (first == std::string::npos) continue;
    item = item.substr(first, last - first + 1);
    if (item == "*") return true;
    if (startsWith(item, "W/")) item = item.substr(2);
    if (item == etag) return true;
  }
  return false;
}

// Works character by character, so the "&" of an inserted entity is not escaped again. Both quote
// signs are covered, which lets a value stand inside a quoted attribute.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// "{{ NAME }}" (blanks inside optional) becomes the variable's value,
// HTML-escaped; unknown names are left as written.
std::string renderTemplate(const std::string& text, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string::npos) break;
    size_t close = text.find("}}", open + 2);
    // An unclosed "{{" ends the loop, and the append after it copies the rest unchanged.
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 2, close - open - 2);
    auto first = name.find_first_not_of(' ');
    auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    out.append(text, pos, open - pos);
    bool known = false;
    for (const auto& [k, v] : vars) {
      if (k == name) {
        out += htmlEscape(v);
        known = true;
        break;
      }
    }
    if (!known) out.append(text, open, close + 2 - open);
    // Scanning goes on after the placeholder in the template, so braces inside an inserted value
    // are never expanded.
    pos = close + 2;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The one byte range a "Range: bytes=..." header asks for, as first and
// last byte; nothing when the header is not one range of bytes (the whole
// file is sent then); first > last when no byte of the file is asked for.
struct ByteRange {
  // Both ends are inclusive; {1, 0} is the mark for a range that selects nothing.
  std::uint64_t first, last;
};
// For a file of 1000 bytes, "bytes=0-99" gives 0 to 99, "bytes=900-" gives 900 to 999,
// "bytes=-200" gives 800 to 999, "bytes=990-2000" is cut to 990 to 999, and "bytes=1000-" gives
// {1, 0}.
std::optional<ByteRange> askedRange(const std::string& header, std::uint64_t size) {
  if (!startsWith(header, "bytes=")) return std::nullopt;
  std::string spec = header.substr(6);
  if (spec.find(',') != std::string::npos) return std::nullopt;  // several ranges: the whole file
  auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  auto number = [](const std::string& text, std::uint64_t& out) {
    // Nineteen digits always fit in 64 bits, so stoull cannot overflow and throw. The digit check
    // also refuses signs and blanks, which stoull would accept.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoull(text);
    return true;
  };
  std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);
  std::uint64_t a = 0, b = 0;
  if (from.empty()) {  // the last b bytes
    if (!number(to, b)) return std::nullopt;
    if (b == 0) return ByteRange{1, 0};
    return ByteRange{size > b ? size - b : 0, size - 1};
  }
  if (!number(from, a)) return std::nullopt;
  // An end before the start, as in "5-2", makes the header invalid, so the whole file is sent
  // instead of a 416.
  if (to.empty())
    b = size - 1;
  else if (!number(to, b) || b < a)
    return std::nullopt;
  if (a >= size) return ByteRange{1, 0};
  return ByteRange{a, std::min(b, size - 1)};
}

// Opens a regular file for a reply and describes it in st. Opened without
// waiting, so a FIFO or a device cannot hold the I/O thread. Throws
// HttpError: 404 missing, 403 not a regular file or not readable.
int openRegularFile(const fs::path& path, const std::string& relative, struct stat& st) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // ENOTDIR means that a file stands where the path needs a folder, as in "a.css/x"; it counts
    // as missing too.
    if (errno == ENOENT || errno == ENOTDIR) throw HttpError(404, "");
    throw HttpError(403, relative + " cannot be read");
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Nothing owns the descriptor yet, so it must be closed before the throw.
    close(fd);
    throw HttpError(403, relative + " is not a file");
  }
  return fd;
}

}  // namespace

// Static files: content type by extension, validators, conditional GET and
// single byte ranges.
Reply staticFileHandler(const fs::path& root, const std::string& relative, const Request& req) {
  auto target = resolveInside(root, relative);
  if (!target) throw HttpError(403, relative + " is not in the static folder");
  struct stat st {};
  // Opened before the validators are checked, because they are computed from st. Offset and length
  // stay 0 until the range is known.
  auto file = std::make_shared<FileBody>(openRegularFile(*target, relative, st), 0, 0);

  Reply res;
  std::string etag = entityTag(st);
  std::string lastModified = httpDate(st.st_mtim.tv_sec);
  res.headers.add("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  res.headers.add("Etag", etag);
  res.headers.add("Last-Modified", lastModified);
  res.headers.add("Accept-Ranges", "bytes");

  bool notModified = false;
  // When If-None-Match is present it decides alone; If-Modified-Since is not consulted even if no
  // tag matches.
  if (req.hasHeader("If-None-Match")) {
    notModified = etagMatches(req.header("If-None-Match"), etag);
  } else if (req.hasHeader("If-Modified-Since")) {
    std::time_t since = parseHttpDate(req.header("If-Modified-Since"));
    // A date that does not parse is -1 and never yields a 304. Whole seconds are compared, since
    // the header carries no fraction.
    notModified = since >= 0 && st.st_mtim.tv_sec <= since;
  }
  if (notModified) {
    res.status = 304;
    return res;
  }

  auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t offset = 0, length = size;
  res.contentType = contentTypeFor(*target);
  // A range applies unless If-Range names another version of the file.
  std::string ifRange = req.header("If-Range");
  // If-Range must equal the tag or the date text exactly. Otherwise the whole file goes out with
  // its usual status, so a client does not join pieces of two versions.
  if (req.hasHeader("Range") && (ifRange.empty() || ifRange == etag || ifRange == lastModified)) {
    if (auto range = askedRange(req.header("Range"), size)) {
      if (range->first > range->last) {
        res.status = 416;
        res.headers.add("Content-Range", "bytes */" + std::to_string(size));
        res.contentType = "text/plain; charset=UTF-8";
        res.body = statusLine(416);
        return res;
      }
      offset = range->first;
      // Inclusive ends: 0 to 99 is 100 bytes.
      length = range->last - range->first + 1;
      res.status = 206;
      res.headers.add("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                                           "/" + std::to_string(size));
    }
  }
  // Placed after the range step, so headLength is the length the same GET would send.
  if (req.method == "HEAD") {
    res.headLength = length;
    return res;
  }
  file->offset = offset;
  file->length = length;
  res.file = std::move(file);
  return res;
}

// Downloads: the whole file as an attachment.
Reply downloadHandler(const fs::path& root, const std::string& relative) {
  auto target = resolveInside(root, relative);
  if (!target) throw HttpError(403, relative + " is not in the download folder");
  std::error_code ec;
  // Tested first because openRegularFile would answer a folder with 403. If the test itself fails
  // it yields false, and the open decides.
  if (fs::is_directory(*target, ec)) throw HttpError(404, relative + " is a folder");
  struct stat st {};
  int fd = openRegularFile(*target, relative, st);
  Reply res;
  res.file = std::make_shared<FileBody>(fd, 0, static_cast<std::uint64_t>(st.st_size));
  res.headers.add("Content-Disposition", "attachment");
  res.contentType = "application/octet-stream";
  return res;
}

Reply indexPageHandler(const fs::path& index, bool demoMode) {
  std::string text;
  if (!readWholeFile(index, text)) throw HttpError(500, "FileNotFoundError", index.string() + " could not be read");
  Reply res;
  res.headers.add("Cache-Control", "no-cache, no-store, must-revalidate");
  res.headers.add("Pragma", "no-cache");
  res.headers.add("Expires", "0");
  res.contentType = "text/html; charset=UTF-8";
  // The values are gathered for each request, so a changed log level shows at the next page load.
  res.body = renderTemplate(text, {{"LOGGING_LEVEL", std::to_string(cnlog::rootLevel())},
                                   {"DEMO_MODE", demoMode ? "true" : "false"},
                                   {"OS_SYSTEM", osSystem()}});
  return res;
}

}  // namespace chronode
