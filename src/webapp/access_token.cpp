// Token check of the requests from other addresses (access_token.h).
#include "access_token.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "errors.h"
#include "http_util.h"

namespace chronode {
namespace {

// Compares without stopping at the first difference, so the time taken
// tells nothing about how much of a guess was right.
bool sameText(std::string_view a, std::string_view b) {
  // Texts of different length start out as different. Without this, "ab" and "ab" followed by a
  // zero byte would match, since the loop reads missing bytes as 0.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::string_view longer = a.size() >= b.size() ? a : b;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// Strips spaces and tabs only; blank text gives an empty view. The result points into the
// argument's characters, so it must not outlive them.
std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Every value of a cookie of that name in the Cookie header(s).
bool cookieCarries(const Request& head, const std::string& token) {
  bool found = false;
  for (const auto& [name, value] : head.headers) {
    if (!equalsIgnoreCase(name, "Cookie")) continue;
    std::string_view rest = value;
    // Takes one pair per round: "a=1; chronode_token=abc" gives "a=1", then "chronode_token=abc".
    // rest moves on before the continue below, else a foreign cookie would be looked at forever.
    while (!rest.empty()) {
      auto semicolon = rest.find(';');
      std::string_view pair = trimmed(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || trimmed(pair.substr(0, eq)) != kTokenCookie) continue;
      // A match does not end the loop, and a wrong value does not either: with two cookies of this
      // name, one right value is enough.
      found |= sameText(trimmed(pair.substr(eq + 1)), token);
    }
  }
  return found;
}

bool headerCarries(const Request& head, const std::string& token) {
  const std::string* auth = head.headers.find("Authorization");
  if (!auth) return false;
  std::string_view value = trimmed(*auth);
  auto blank = value.find(' ');
  // The scheme's case and extra blanks do not matter: "Token  abc" carries "abc". "Bearer abc" and
  // a bare "abc" are refused.
  if (blank == std::string_view::npos || !equalsIgnoreCase(value.substr(0, blank), "token")) return false;
  return sameText(trimmed(value.substr(blank + 1)), token);
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
  static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes, loopback6, 16) == 0) return true;
  return std::memcmp(bytes, mappedPrefix, 12) == 0 && bytes[12] == 127;
}

bool queryPresentsToken(const Request& head, const std::string& token) {
  // sameText finds two empty texts equal, so without this guard "?token=" would match a token that
  // was never set.
  if (token.empty()) return false;
  auto query = formValue(head.query, "token");
  return query && sameText(*query, token);
}

bool presentsToken(const Request& head, const std::string& token) {
  if (token.empty()) return false;
  return headerCarries(head, token) || queryPresentsToken(head, token) || cookieCarries(head, token);
}

std::optional<Reply> accessRefusal(const Request& head, const AccessPolicy& policy) {
  // A loopback client passes before the token is looked at. With an empty policy.token,
  // presentsToken is false for everyone else, so they get the 401.
  if (!policy.tokenRequired || isLoopbackAddress(head.peerAddress)) return std::nullopt;
  if (presentsToken(head, policy.token)) return std::nullopt;
  Reply reply = errorReply(401,
                           "A token is needed to use this server from another machine. Open the address the server "
                           "printed when it started (it ends in ?token=...), add ?token=<token> to the request, or "
                           "send the header 'Authorization: token <token>'. The token is the value 'token' in the "
                           "[server] section of the settings file .chronode.conf of the user who runs the server.");
  // HTTP requires a 401 reply to name the scheme it expects; this is the one headerCarries reads.
  reply.headers.add("WWW-Authenticate", "token");
  return reply;
}

std::string generateAccessToken() {
  unsigned char bytes[24];
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked for. The loop goes
  // on behind the bytes it has until all 24 are filled.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw RuntimeError(std::string("No random bytes for the access token: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes "3f".
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

// HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending it
// with requests that other sites cause. With no expiry given, it is a session cookie.
std::string tokenCookie(const std::string& token) {
  return std::string(kTokenCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace chronode
