// Configuration documents in: JSON through the reader of RPC bodies, YAML through
// yaml-cpp's event parser. The YAML events build Values directly (no
// yaml-cpp node graph), so memory follows what the document expands to, and
// that is counted and capped.
#include "document_reader.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include "json_reader.h"
#include "object_filler.h"

namespace chronode {
namespace {

const std::string CORE = "tag:yaml.org,2002:";

std::string nestingMessage() {
  return "The configuration document nests deeper than " + std::to_string(DOCUMENT_DEPTH_LIMIT) + " levels";
}

// ---- Core-schema scalars ----------------------------------------------------------------

bool isDigits(std::string_view s, bool (*digit)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!digit(c)) return false;
  return true;
}
bool decimalDigit(char c) { return c >= '0' && c <= '9'; }
bool octalDigit(char c) { return c >= '0' && c <= '7'; }
bool hexDigit(char c) { return decimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<Value> readNull(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  return std::nullopt;
}

std::optional<Value> readBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  return std::nullopt;
}

// [-+]?[0-9]+, 0o[0-7]+ or 0x[0-9a-fA-F]+. Integers beyond 64 bits become floats.
std::optional<Value> readInt(std::string_view s) {
  int base = 10;
  bool negative = false;
  std::string_view digits = s;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    base = s[1] == 'o' ? 8 : 16;
    digits = s.substr(2);
    if (!isDigits(digits, base == 8 ? octalDigit : hexDigit)) return std::nullopt;
  } else {
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!isDigits(digits, decimalDigit)) return std::nullopt;
  }
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    if (!negative) {
      if (magnitude <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return Value(static_cast<long long>(magnitude));
      return Value(magnitude);
    }
    if (magnitude <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1)
      return Value(static_cast<long long>(0 - magnitude));
  }
  double d = 0;
  for (char c : digits) d = d * base + (decimalDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  return Value(negative ? -d : d);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, the infinities and
// NaN of the core schema, and the NaN, Infinity, -Infinity our JSON writer uses.
std::optional<Value> readFloat(std::string_view s) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN" || s == "NaN") return Value(std::nan(""));
  if (s == "Infinity") return Value(inf);
  if (s == "-Infinity") return Value(-inf);
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") return Value(negative ? -inf : inf);

  size_t i = 0, n = body.size(), intDigits = 0, fracDigits = 0;
  while (i < n && decimalDigit(body[i])) ++i, ++intDigits;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && decimalDigit(body[i])) ++i, ++fracDigits;
  }
  if (intDigits == 0 && fracDigits == 0) return std::nullopt;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '-' || body[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < n && decimalDigit(body[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  std::string text(body);
  double d = std::strtod(text.c_str(), nullptr);  // overflow gives inf, as the schema reads it
  return Value(negative ? -d : d);
}

// A scalar under its tag: "?" is a plain scalar (resolved by the core
// schema), "!" a quoted or block scalar (a text), the core tags what they name.
Value resolveScalar(const std::string& tag, const std::string& text) {
  if (tag == "?") {
    if (auto v = readNull(text)) return *v;
    if (auto v = readBool(text)) return *v;
    if (auto v = readInt(text)) return *v;
    if (auto v = readFloat(text)) return *v;
    return text;
  }
  if (tag == "!" || tag == CORE + "str") return text;
  std::optional<Value> v;
  if (tag == CORE + "null") {
    v = readNull(text);
  } else if (tag == CORE + "bool") {
    v = readBool(text);
  } else if (tag == CORE + "int") {
    v = readInt(text);
  } else if (tag == CORE + "float") {
    v = readFloat(text);
    if (!v) v = readInt(text);  // 0x and 0o forms
    if (v) v = Value(v->get<double>());
  } else {
    throw DocumentError("The tag " + tag + " is not allowed: a configuration document holds plain data only");
  }
  if (!v) throw DocumentError("The value '" + text + "' does not read as " + tag.substr(CORE.size()));
  return *v;
}

void checkContainerTag(const std::string& tag, const std::string& core) {
  if (tag.empty() || tag == "?" || tag == "!" || tag == CORE + core) return;
  throw DocumentError("The tag " + tag + " is not allowed: a configuration document holds plain data only");
}

// ---- YAML events to Values -------------------------------------------------------------

// Builds the document's Value from the parser's events with an explicit
// stack. Every value placed in the document, and every anchored copy kept
// for later aliases, is counted at roughly its JSON size; past
// DOCUMENT_SIZE_LIMIT the document is refused, before the memory is taken.
class ValueBuilder : public YAML::EventHandler {
 public:
  Value take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (expectingKey()) throw DocumentError("A map key of the configuration document is empty");
    count(4);
    attach(Value(), 4, anchor);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (open_.count(anchor)) throw DocumentError("An alias of the configuration document refers to its own container");
    auto it = anchored_.find(anchor);
    if (it == anchored_.end()) throw DocumentError("An alias of the configuration document names no anchor");
    if (expectingKey()) {
      if (it->second.value.is_structured())
        throw DocumentError("A map key of the configuration document is not a scalar");
      key(it->second.value.is_string() ? it->second.value.get<std::string>() : it->second.value.dump());
      return;
    }
    count(it->second.cost);  // before the copy is made
    attach(it->second.value, it->second.cost, 0);
  }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& text) override {
    Value v = resolveScalar(tag, text);
    if (expectingKey()) {
      if (anchor) keep(anchor, v, text.size() + 8);
      key(text);
      return;
    }
    count(text.size() + 8);
    attach(std::move(v), text.size() + 8, anchor);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    checkContainerTag(tag, "seq");
    open(Value::array(), anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    checkContainerTag(tag, "map");
    open(Value::object(), anchor);
    Frame& map = stack_.back();
    map.filler.emplace(map.value.get_ref<Value::object_t&>());
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Value value;
    YAML::anchor_t anchor;
    size_t cost;
    std::optional<std::string> key;      // maps: the key whose value comes next
    std::optional<ObjectFiller> filler;  // maps: finds a repeated key without a scan of the others
  };

  bool expectingKey() const { return !stack_.empty() && stack_.back().value.is_object() && !stack_.back().key; }

  void count(size_t cost) {
    total_ += cost;
    if (total_ > DOCUMENT_SIZE_LIMIT)
      throw DocumentError("The configuration document expands beyond the limit of " +
                          std::to_string(DOCUMENT_SIZE_LIMIT) + " bytes");
  }

  void key(std::string k) {
    count(k.size() + 8);
    stack_.back().cost += k.size() + 8;
    stack_.back().key = std::move(k);
  }

  // Keeps a copy of an anchored value for the aliases that may follow.
  void keep(YAML::anchor_t anchor, const Value& v, size_t cost) {
    count(cost);
    anchored_[anchor] = Anchored{v, cost};
  }

  void open(Value container, YAML::anchor_t anchor) {
    if (expectingKey()) throw DocumentError("A map key of the configuration document is not a scalar");
    if (stack_.size() >= static_cast<size_t>(DOCUMENT_DEPTH_LIMIT)) throw DocumentError(nestingMessage());
    count(8);
    if (anchor) open_.insert(anchor);
    stack_.push_back(Frame{std::move(container), anchor, 8, std::nullopt, std::nullopt});
  }

  void close() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (done.anchor) open_.erase(done.anchor);
    // Counted already, piece by piece, as it filled.
    attach(std::move(done.value), done.cost, done.anchor);
  }

  // Puts a counted value in its place: the root, the open list, or the
  // open map under the key read last.
  void attach(Value v, size_t cost, YAML::anchor_t anchor) {
    if (anchor) keep(anchor, v, cost);
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& parent = stack_.back();
    parent.cost += cost;
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(v));
    } else {
      parent.filler->put(std::move(*parent.key), std::move(v));
      parent.key.reset();
    }
  }

  struct Anchored {
    Value value;
    size_t cost;
  };
  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Anchored> anchored_;
  std::set<YAML::anchor_t> open_;
  Value root_;
  size_t total_ = 0;
};

Value readYaml(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  ValueBuilder builder;
  try {
    if (!parser.HandleNextDocument(builder)) return Value();
    ValueBuilder rest;
    if (parser.HandleNextDocument(rest)) throw DocumentError("The configuration file holds more than one document");
  } catch (const YAML::DeepRecursion&) {
    throw DocumentError(nestingMessage());
  } catch (const YAML::Exception& e) {
    throw DocumentError(std::string("The configuration document is not valid YAML or JSON: ") + e.what());
  }
  return builder.take();
}

// JSON text, when the text is JSON; nothing when it is not (YAML may still
// read it). Nesting beyond the limit is refused here, not handed to YAML.
std::optional<Value> readJson(const std::string& text) {
  if (jsonNestingDepth(text) > static_cast<size_t>(DOCUMENT_DEPTH_LIMIT)) throw DocumentError(nestingMessage());
  // The reader of RPC bodies: it builds objects in time linear in their size.
  try {
    return parseJsonLimited(text, DOCUMENT_DEPTH_LIMIT);
  } catch (const JsonTextError&) {
    return std::nullopt;
  }
}

}  // namespace

Value readDocument(const std::string& text) {
  if (text.size() > DOCUMENT_SIZE_LIMIT)
    throw DocumentError("The configuration document is larger than the limit of " +
                        std::to_string(DOCUMENT_SIZE_LIMIT) + " bytes");
  size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  size_t first = text.find_first_not_of(" \t\r\n", start);
  if (first != std::string::npos && (text[first] == '{' || text[first] == '[')) {
    if (auto json = readJson(text)) return std::move(*json);
  }
  return readYaml(text);
}

Value readDocumentFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Only regular files: a directory has no text, and a FIFO would block.
  if (!fs::is_regular_file(path, ec))
    throw RuntimeError("The configuration file " + path + " could not be read: " +
                       (fs::exists(path, ec) ? "it is not a regular file" : std::strerror(ENOENT)));
  auto size = fs::file_size(path, ec);
  if (!ec && size > DOCUMENT_SIZE_LIMIT)
    throw RuntimeError("The configuration file " + path + " is larger than the limit of " +
                       std::to_string(DOCUMENT_SIZE_LIMIT) + " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeError("The configuration file " + path + " could not be read: " + std::strerror(errno));
  // Read in pieces up to one byte beyond the limit: the file may have grown since.
  std::string text;
  char piece[65536];
  while (text.size() <= DOCUMENT_SIZE_LIMIT && in.read(piece, sizeof piece).gcount() > 0)
    text.append(piece, static_cast<size_t>(in.gcount()));
  if (in.bad()) throw RuntimeError("The configuration file " + path + " could not be read: " + std::strerror(errno));
  return readDocument(text);
}

}  // namespace chronode
