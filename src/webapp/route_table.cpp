/*
 * Finds the route for a request path by trying the table's patterns in order; the first that fits
 * the whole path wins. matchPattern gathers captures as views, and matchRoute copies them into
 * strings only for the winner. The method plays no part in the match: offers() answers that
 * separately, so a known path with a wrong method can be told from an unknown path.
 */
#include "route_table.h"

#include <algorithm>
#include <array>

namespace chronode {

namespace {

bool isIdCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ',';
}

// Matches path against a pattern of the form described in the header; the
// captures point into path and pattern, and are copied only for the route
// that matches.
constexpr std::size_t kMaxCaptures = 4;
// The views own nothing, so the path and pattern must outlive them.
struct Captures {
  std::array<std::string_view, kMaxCaptures> parts;
  std::size_t count = 0;
  bool add(std::string_view part) {
    if (count == kMaxCaptures) return false;
    parts[count++] = part;
    return true;
  }
};

// p walks the pattern and s the path. For "/rpc/{id}" and "/rpc/12/3", {id} takes "12", the
// pattern ends at the second slash and the match fails; "/rpc/{id}/{id}" then captures "12" and
// "3".
bool matchPattern(std::string_view pattern, std::string_view path, Captures& captures) {
  std::size_t p = 0, s = 0;
  while (p < pattern.size()) {
    // Takes all that is left, slashes included, even nothing: "/static/" captures "". It must end
    // the pattern.
    if (pattern.compare(p, 6, "{rest}") == 0) return captures.add(path.substr(s)) && p + 6 == pattern.size();
    if (pattern.compare(p, 4, "{id}") == 0) {
      std::size_t start = s;
      while (s < path.size() && isIdCharacter(path[s])) ++s;
      // An id needs at least one character, which keeps "/rpc/" apart from "/rpc/{id}".
      if (s == start || !captures.add(path.substr(start, s - start))) return false;
      p += 4;
      continue;
    }
    // Parentheses match fixed text and capture it, so "/favicon.ico" yields the file name in the
    // same place as {rest} does.
    if (pattern[p] == '(') {
      std::size_t close = pattern.find(')', p);
      std::string_view literal = pattern.substr(p + 1, close - p - 1);
      if (path.substr(s, literal.size()) != literal || !captures.add(literal)) return false;
      s += literal.size();
      p = close + 1;
      continue;
    }
    if (s >= path.size() || path[s] != pattern[p]) return false;
    ++p, ++s;
  }
  return s == path.size();
}

}  // namespace

// Compares exactly, so "get" is not "GET".
bool Route::offers(std::string_view method) const {
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

const std::vector<Route>& routeTable() {
  using K = RouteKind;
  // Built once and never changed, so pointers to its routes stay valid.
  static const std::vector<Route> table = {
      {K::Index, "/", {"GET", "PUT", "DELETE"}, false, false, kOtherBodyLimit},
      {K::StaticFile, "/static/{rest}", {"GET", "HEAD"}, false, true, kOtherBodyLimit},
      {K::Download, "/files/{rest}", {"GET"}, false, false, kOtherBodyLimit},
      {K::RpcModule, "/rpc/", {"POST"}, true, false, kRpcBodyLimit},
      {K::RpcDevice, "/rpc/{id}", {"POST"}, true, false, kRpcBodyLimit},
      {K::RpcMeasurement, "/rpc/{id}/{id}", {"POST"}, true, false, kRpcBodyLimit},
      {K::Upload, "/upload", {"POST"}, true, false, kUploadBodyLimit},
      // The pages' event stream: a WebSocket (event_stream.h).
      {K::Stream, "/stream", {"GET"}, false, false, kOtherBodyLimit},
      // The arrangement as a bundle, to download.
      {K::Bundle, "/bundle", {"POST"}, false, false, kOtherBodyLimit},
      // The static folder also answers for these two names at the top.
      {K::StaticFile, "/(favicon.ico)", {"GET", "HEAD"}, false, true, kOtherBodyLimit},
      {K::StaticFile, "/(robots.txt)", {"GET", "HEAD"}, false, true, kOtherBodyLimit},
  };
  return table;
}

const Route* matchRoute(std::string_view path, std::vector<std::string>& matches) {
  for (const Route& route : routeTable()) {
    Captures captures;
    if (!matchPattern(route.pattern, path, captures)) continue;
    // Replaces earlier contents; captures follow from [1].
    matches.assign(1, std::string(path));
    for (std::size_t i = 0; i < captures.count; ++i) matches.emplace_back(captures.parts[i]);
    return &route;
  }
  matches.clear();
  return nullptr;
}

// Same order and outcome, for callers that need no captures.
const Route* matchRoute(std::string_view path) {
  for (const Route& route : routeTable()) {
    Captures captures;
    if (matchPattern(route.pattern, path, captures)) return &route;
  }
  return nullptr;
}

}  // namespace chronode
