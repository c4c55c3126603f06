#include "route_table.h"

#include <algorithm>

namespace chronode {

namespace {

bool isIdCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ',';
}

// Matches path against a pattern of the form described in the header.
bool matchPattern(std::string_view pattern, std::string_view path, std::vector<std::string>& captures) {
  std::size_t p = 0, s = 0;
  while (p < pattern.size()) {
    if (pattern.compare(p, 6, "{rest}") == 0) {
      captures.emplace_back(path.substr(s));
      return p + 6 == pattern.size();
    }
    if (pattern.compare(p, 4, "{id}") == 0) {
      std::size_t start = s;
      while (s < path.size() && isIdCharacter(path[s])) ++s;
      if (s == start) return false;
      captures.emplace_back(path.substr(start, s - start));
      p += 4;
      continue;
    }
    if (pattern[p] == '(') {
      std::size_t close = pattern.find(')', p);
      std::string_view literal = pattern.substr(p + 1, close - p - 1);
      if (path.substr(s, literal.size()) != literal) return false;
      captures.emplace_back(literal);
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

bool Route::offers(std::string_view method) const {
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

const std::vector<Route>& routeTable() {
  using K = RouteKind;
  static const std::vector<Route> table = {
      {K::Index, "/", {"GET", "PUT", "DELETE"}, false, false, kOtherBodyLimit},
      {K::StaticFile, "/static/{rest}", {"GET", "HEAD"}, false, true, kOtherBodyLimit},
      {K::Download, "/files/{rest}", {"GET"}, false, false, kOtherBodyLimit},
      {K::RpcModule, "/rpc/", {"POST"}, true, false, kRpcBodyLimit},
      {K::RpcDevice, "/rpc/{id}", {"POST"}, true, false, kRpcBodyLimit},
      {K::RpcMeasurement, "/rpc/{id}/{id}", {"POST"}, true, false, kRpcBodyLimit},
      {K::Upload, "/upload", {"POST"}, true, false, kUploadBodyLimit},
      // The static folder also answers for these two names at the top.
      {K::StaticFile, "/(favicon.ico)", {"GET", "HEAD"}, false, true, kOtherBodyLimit},
      {K::StaticFile, "/(robots.txt)", {"GET", "HEAD"}, false, true, kOtherBodyLimit},
  };
  return table;
}

const Route* matchRoute(std::string_view path, std::vector<std::string>& matches) {
  for (const Route& route : routeTable()) {
    matches.assign(1, std::string(path));
    if (matchPattern(route.pattern, path, matches)) return &route;
  }
  matches.clear();
  return nullptr;
}

}  // namespace chronode
