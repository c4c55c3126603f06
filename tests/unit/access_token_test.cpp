// Who is served: loopback clients always, other addresses only with the
// access token in the header, the query or the page's cookie.
#include "access_token.h"

#include <gtest/gtest.h>

#include <set>

using chronode::AccessPolicy;
using chronode::Request;

namespace {

// This is 48 hex digits, the length generateAccessToken gives, so the near misses below differ
// from a real token by one character.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Headers come as a list of pairs, not a map, so a name may occur twice; the case with two Cookie
// headers needs that. The method and path are the same for every request here, which leaves the
// peer address, headers and query to decide the outcome.
Request from(const std::string& peer, std::vector<std::pair<std::string, std::string>> headers = {},
             const std::string& query = "") {
  Request r;
  r.method = "POST";
  r.path = "/rpc/";
  r.peerAddress = peer;
  r.query = query;
  for (const auto& [name, value] : headers) r.headers.add(name, value);
  return r;
}

TEST(AccessRule, LoopbackAlwaysOtherAddressesOnlyWithTheToken) {
  const std::string remote = "198.18.9.2";
  struct Case {
    const char* what;
    Request request;
    bool served;
  };
  // The refused cases are near misses. One token has a digit too many (49) and one lacks its first
  // (47), so comparing only a prefix or a suffix would let one through. "tokens" and
  // "chronode_token2" do the same for the names. With two cookies of one name the right one comes
  // second, so stopping at the first match would refuse it.
  const Case cases[] = {
      {"IPv4 loopback", from("127.0.0.1"), true},
      {"anywhere in 127/8", from("127.45.6.7"), true},
      {"IPv6 loopback", from("::1"), true},
      {"IPv4-mapped loopback", from("::ffff:127.0.0.1"), true},
      {"loopback with a wrong token", from("127.0.0.1", {{"Authorization", "token wrong"}}), true},
      {"other address, no token", from(remote), false},
      {"unknown address", from(""), false},
      {"IPv4-mapped other address", from("::ffff:198.18.9.2"), false},
      {"IPv6 other address", from("fd00::2"), false},
      {"header", from(remote, {{"Authorization", "token " + kToken}}), true},
      {"header, scheme in capitals", from(remote, {{"Authorization", "Token " + kToken}}), true},
      {"header, other scheme", from(remote, {{"Authorization", "Bearer " + kToken}}), false},
      {"header, wrong token", from(remote, {{"Authorization", "token " + kToken + "0"}}), false},
      {"header, token cut short", from(remote, {{"Authorization", "token " + kToken.substr(1)}}), false},
      {"header, scheme only", from(remote, {{"Authorization", "token"}}), false},
      {"query", from(remote, {}, "token=" + kToken), true},
      {"query among others", from(remote, {}, "a=1&token=" + kToken + "&b=2"), true},
      {"query, wrong token", from(remote, {}, "token=abc"), false},
      {"query, empty token", from(remote, {}, "token="), false},
      {"query, other name", from(remote, {}, "tokens=" + kToken), false},
      {"cookie", from(remote, {{"Cookie", "chronode_token=" + kToken}}), true},
      {"cookie among others", from(remote, {{"Cookie", "a=1; chronode_token=" + kToken + "; b=2"}}), true},
      {"second cookie header", from(remote, {{"Cookie", "a=1"}, {"Cookie", "chronode_token=" + kToken}}), true},
      {"one of two same-named cookies", from(remote, {{"Cookie", "chronode_token=old; chronode_token=" + kToken}}),
       true},
      {"cookie, wrong token", from(remote, {{"Cookie", "chronode_token=x" + kToken}}), false},
      {"cookie of another name", from(remote, {{"Cookie", "chronode_token2=" + kToken}}), false},
  };
  const AccessPolicy policy{true, kToken};
  for (const auto& c : cases) {
    // The result is empty when the request is served and holds the response to send when it is
    // not.
    auto refusal = chronode::accessRefusal(c.request, policy);
    EXPECT_EQ(!refusal, c.served) << c.what;
    if (!refusal) continue;
    EXPECT_EQ(refusal->status, 401) << c.what;
    // The body has to tell a person how to get in: that a token is needed, and both the query and
    // the header form of giving it.
    EXPECT_NE(refusal->body.find("token is needed"), std::string::npos) << refusal->body;
    EXPECT_NE(refusal->body.find("?token="), std::string::npos) << refusal->body;
    EXPECT_NE(refusal->body.find("Authorization: token"), std::string::npos) << refusal->body;
    // A refusal goes to a client that has not shown the token, so the text must not contain it.
    EXPECT_EQ(refusal->body.find(kToken), std::string::npos) << c.what;
  }
}

TEST(AccessRule, TurnedOffServesEveryoneAndAnUnknownTokenServesNoOtherAddress) {
  // With the first field false no token is asked for, even from a remote address and with no token
  // configured.
  EXPECT_FALSE(chronode::accessRefusal(from("198.18.9.2"), AccessPolicy{false, ""}));
  // Required but never set: an empty token given is no token.
  const AccessPolicy unset{true, ""};
  // A plain comparison would find the empty token equal to the unset one and serve the request, so
  // an empty configured token must match nothing, whichever way it is sent.
  EXPECT_TRUE(chronode::accessRefusal(from("198.18.9.2", {{"Authorization", "token "}}, "token="), unset));
  EXPECT_TRUE(chronode::accessRefusal(from("198.18.9.2", {{"Cookie", "chronode_token="}}), unset));
  EXPECT_FALSE(chronode::accessRefusal(from("127.0.0.1"), unset));
}

TEST(AccessRule, TokensAreLongRandomHexAndTheCookieStaysWithThePage) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::string token = chronode::generateAccessToken();
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  // The set drops duplicates, so its size is 4 only if all four tokens differ.
  EXPECT_EQ(seen.size(), 4u);
  // HttpOnly hides the cookie from page scripts, SameSite=Strict keeps it off requests that other
  // sites start, and Path=/ sends it for every path.
  EXPECT_EQ(chronode::tokenCookie("abc"), "chronode_token=abc; HttpOnly; SameSite=Strict; Path=/");
}

}  // namespace
