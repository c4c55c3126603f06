#pragma once
// Who may use the server: clients on the loopback interface always; a client
// from any other address only with the access token, given in the
// "Authorization: token <T>" header, the "token" query parameter or the
// chronode_token cookie the page keeps. The token lives in the settings file.
#include <optional>
#include <string>

#include "http_message.h"

namespace chronode {

// The cookie the page keeps the token in.
constexpr const char* kTokenCookie = "chronode_token";

struct AccessPolicy {
  // Off only when the user turns it off for a closed network.
  bool tokenRequired = true;
  // Empty: no other address gets in while the token is required.
  std::string token;
};

// True for 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool isLoopbackAddress(const std::string& address);

// True when the header, the query parameter or one of the cookies carries
// the token (compared in constant time); false for an empty token.
bool presentsToken(const Request& head, const std::string& token);

// True when the "token" query parameter is the token (the page's address).
bool queryPresentsToken(const Request& head, const std::string& token);

// The 401 reply when the request may not be served, nothing when it may.
std::optional<Reply> accessRefusal(const Request& head, const AccessPolicy& policy);

// A new token from the system's random source: 192 bits as 48 hex digits.
// Throws RuntimeError when no random bytes can be had.
std::string generateAccessToken();

// The Set-Cookie value that keeps the token in the page's browser.
std::string tokenCookie(const std::string& token);

}  // namespace chronode
