// The request path as data: route matching, the RPC envelope, the host and
// origin rules and the upload form, each as a pure function.
#include <gtest/gtest.h>

#include "cross_site.h"
#include "form_data.h"
#include "http_util.h"
#include "json_reader.h"
#include "route_table.h"
#include "rpc_envelope.h"

using namespace chronode;

// The first capture is the whole path and the rest are its variable parts in order, so
// /rpc/1000c1/42 yields three. Paths are matched as a whole: one extra slash or letter, as in
// /upload/ or /favicon.icox, means no route.
TEST(RouteMatching, KindsAndCaptures) {
  struct Case {
    std::string path;
    bool matches;
    RouteKind kind;
    std::vector<std::string> captures;
  };
  using K = RouteKind;
  const std::vector<Case> cases = {
      {"/", true, K::Index, {"/"}},
      {"/static/a/b.js", true, K::StaticFile, {"/static/a/b.js", "a/b.js"}},
      {"/static/", true, K::StaticFile, {"/static/", ""}},
      {"/files/../x", true, K::Download, {"/files/../x", "../x"}},
      {"/rpc/", true, K::RpcModule, {"/rpc/"}},
      {"/rpc/a,b", true, K::RpcDevice, {"/rpc/a,b", "a,b"}},
      {"/rpc/1000c1/42", true, K::RpcMeasurement, {"/rpc/1000c1/42", "1000c1", "42"}},
      {"/upload", true, K::Upload, {"/upload"}},
      {"/favicon.ico", true, K::StaticFile, {"/favicon.ico", "favicon.ico"}},
      {"/robots.txt", true, K::StaticFile, {"/robots.txt", "robots.txt"}},
      {"/rpc", false, K::Index, {}},
      {"/rpc/a-b", false, K::Index, {}},
      {"/rpc/a/b/c", false, K::Index, {}},
      {"/rpc//", false, K::Index, {}},
      {"/rpc/a/", false, K::Index, {}},
      {"/upload/", false, K::Index, {}},
      {"/favicon.icox", false, K::Index, {}},
      {"/index.html", false, K::Index, {}},
  };
  // For paths that match nothing, the kind and captures in the table are only fillers and are
  // never compared.
  for (const auto& c : cases) {
    std::vector<std::string> captures;
    const Route* route = matchRoute(c.path, captures);
    ASSERT_EQ(route != nullptr, c.matches) << c.path;
    if (!route) continue;
    EXPECT_EQ(route->kind, c.kind) << c.path;
    EXPECT_EQ(captures, c.captures) << c.path;
  }
}

// The result is used without a null check, so each path here has to be one that has a route. Body
// limits belong to the route, which lets an upload carry a different amount than an RPC call.
TEST(RouteMatching, LimitsAndMethods) {
  std::vector<std::string> captures;
  EXPECT_EQ(matchRoute("/rpc/x", captures)->bodyLimit, kRpcBodyLimit);
  EXPECT_EQ(matchRoute("/upload", captures)->bodyLimit, kUploadBodyLimit);
  EXPECT_EQ(matchRoute("/static/x", captures)->bodyLimit, kOtherBodyLimit);
  EXPECT_TRUE(matchRoute("/static/x", captures)->offers("HEAD"));
  EXPECT_FALSE(matchRoute("/files/x", captures)->offers("HEAD"));
  EXPECT_TRUE(matchRoute("/static/x", captures)->ranges);
  EXPECT_FALSE(matchRoute("/files/x", captures)->ranges);
}

TEST(RpcEnvelope, DecodesTheCallOrNamesWhatIsWrong) {
  // The additional member x is ignored and does not make the envelope invalid.
  RpcCall call = parseRpcEnvelope(R"({"method": "f", "params": {"args": [1, "a"], "kwargs": {"k": true}}, "x": 1})");
  EXPECT_EQ(call.method, "f");
  EXPECT_EQ(call.params["args"], Value::parse(R"([1, "a"])"));
  EXPECT_EQ(call.params["kwargs"], Value::parse(R"({"k": true})"));

  // Each text breaks one rule and is paired with a fragment of the message expected for it. The
  // second is well-formed JSON, refused only because its 600 nested lists exceed the 512 levels
  // allowed.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{not json", "not valid JSON"},
      {std::string(600, '[') + std::string(600, ']'), "nests deeper than 512 levels"},
      {"[1, 2]", "JSON object"},
      {R"({"params": {"args": [], "kwargs": {}}})", "no \"method\""},
      {R"({"method": 7, "params": {"args": [], "kwargs": {}}})", "\"method\" must be a text"},
      {R"({"method": "f"})", "no \"params\""},
      {R"({"method": "f", "params": []})", "\"params\" must be an object"},
      {R"({"method": "f", "params": {"kwargs": {}}})", "no \"args\""},
      {R"({"method": "f", "params": {"args": []}})", "no \"kwargs\""},
      {R"({"method": "f", "params": {"args": {}, "kwargs": {}}})", "\"args\" must be a list"},
      {R"({"method": "f", "params": {"args": [], "kwargs": []}})", "\"kwargs\" must be an object"},
  };
  for (const auto& [body, text] : bad) {
    try {
      parseRpcEnvelope(body);
      // Reached only when nothing was thrown, so a body that is wrongly accepted counts as a
      // failure and isn't passed over.
      ADD_FAILURE() << body;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status(), 500);
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
}

// Checks the bound from both sides. Each number weighs one, so with a limit of 1000000 a list of
// 999956 numbers plus the 44 around it just fits, and 999957 is one too many.
TEST(RpcEnvelope, RefusesMoreValuesThanTheBoundBeforeDecoding) {
  // The envelope around the list weighs 44: three objects, two lists and
  // six texts (member names included) at four each.
  auto body = [](std::size_t numbers) {
    std::string list;
    // Each number takes two characters, a comma and a zero, except the first, which has no comma.
    list.reserve(2 * numbers);
    for (std::size_t i = 0; i < numbers; ++i) list += i ? ",0" : "0";
    return R"({"method": "f", "params": {"args": [], "kwargs": {}}, "padding": [)" + list + "]}";
  };
  EXPECT_EQ(parseRpcEnvelope(body(kRpcValueLimit - 44)).method, "f");
  try {
    parseRpcEnvelope(body(kRpcValueLimit - 43));
    ADD_FAILURE() << "one value over the bound was decoded";
  } catch (const HttpError& e) {
    // Too many values gives 413, unlike the malformed envelopes above, which give 500.
    EXPECT_EQ(e.status(), 413);
    EXPECT_STREQ(e.kind(), "ValueError");
    EXPECT_NE(std::string(e.what()).find("holds more than 1000000 values"), std::string::npos) << e.what();
  }
}

// The table also fixes which complaint wins. A missing content type gives 500 even for GET; when
// there is one, a method other than POST gives 405, whatever the type. A charset after the type is
// accepted.
TEST(RpcEnvelope, MethodAndContentTypeDecideBeforeTheBody) {
  const std::string json = "application/json; charset=UTF-8", text = "text/plain";
  struct Case {
    std::string method;
    // Null stands for a request without the header, which is not the same as a header with an
    // empty value.
    const std::string* contentType;
    int status;  // 0: the body is to be decoded
  };
  for (const auto& c : std::vector<Case>{{"POST", &json, 0},
                                         {"POST", nullptr, 500},
                                         {"POST", &text, 500},
                                         {"GET", nullptr, 500},
                                         {"GET", &json, 405},
                                         {"DELETE", &text, 405}}) {
    // Stays 0 when the check returns without throwing, which the table uses to mean accepted.
    int status = 0;
    try {
      checkRpcRequest(c.method, c.contentType);
    } catch (const HttpError& e) {
      status = e.status();
    }
    EXPECT_EQ(status, c.status) << c.method << " " << (c.contentType ? *c.contentType : "(none)");
  }
}

// A plain value has depth 0 and each open list or object adds one, so [{"a": [1]}, []] reaches 3.
// An escaped quote must not end a text, or the brackets after it would be counted.
TEST(JsonNesting, DepthIgnoresBracketsInStrings) {
  EXPECT_EQ(jsonNestingDepth("1"), 0u);
  EXPECT_EQ(jsonNestingDepth(R"([{"a": [1]}, []])"), 3u);
  EXPECT_EQ(jsonNestingDepth(R"(["[[[[", "\"[[[", {"}": "{"}])"), 2u);
  // Exactly 512 levels are accepted and 513 are not. The size is 1 because the outermost list
  // holds just the next one.
  EXPECT_EQ(parseJsonLimited(std::string(512, '[') + std::string(512, ']')).size(), 1u);
  EXPECT_THROW(parseJsonLimited(std::string(513, '[') + std::string(513, ']')), JsonTextError);
  EXPECT_THROW(parseJsonLimited("{"), JsonTextError);
}

// The JSON library serves as the reference: both parsers get the same texts and must agree on the
// result or on the refusal. A text added to either list is thereby checked against the library
// too.
TEST(JsonReader, ReadsWhatTheLibraryReadsAndRefusesWhatItRefuses) {
  // Beside ordinary documents these cover a repeated key, a leading byte order mark, integers at
  // and just past the 64-bit limits, and a number too small for a double.
  for (const std::string text :
       {R"({"a": [1, -2, 3.5, true, null, "x\u00e9\n\ud83d\ude00\/"], "b": {"c": {}, "d": []}})",
        R"({"k": 1, "j": [2], "k": {"again": 3}})", R"( "just text" )", "\xEF\xBB\xBF[\"\xC3\xA9\xF0\x9F\x98\x80\"]",
        "[[], {}, [[1]], 0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808,"
        " -9223372036854775809, 1e300, 1E-400, -0.5e+2, 12.25]"}) {
    // The dump also compares kinds and the order of the keys (a repeated
    // key keeps its first place and takes its last value).
    EXPECT_EQ(parseJsonLimited(text).dump(), Value::parse(text).dump()) << text;
  }
  // Beside syntax errors these hold an unescaped tab, a number too large for a double, half
  // surrogate pairs, and bytes that are not valid UTF-8: an overlong form, an encoded surrogate, a
  // code point above U+10FFFF and a sequence that is cut short.
  for (const std::string text : {"{not json",
                                 "[1, 2",
                                 R"({"a": 1} x)",
                                 "",
                                 " ",
                                 "[1,]",
                                 R"({"a" 1})",
                                 R"({"a": 1,})",
                                 "01",
                                 "-",
                                 "1.",
                                 "1e",
                                 "+1",
                                 "1e400",
                                 "tru",
                                 "nul",
                                 "[\"\t\"]",
                                 R"(["\x"])",
                                 R"(["\u12"])",
                                 R"(["\ud800"])",
                                 R"(["\udc00"])",
                                 "[\"\xC0\xAF\"]",
                                 "[\"\xED\xA0\x80\"]",
                                 "[\"\xF4\x90\x80\x80\"]",
                                 "[\"\xE2\x82\"]",
                                 "\"open"}) {
    EXPECT_THROW(Value::parse(text), nlohmann::json::exception) << text;
    EXPECT_THROW(parseJsonLimited(text), JsonTextError) << text;
  }
}

TEST(JsonReader, WeighsValuesBeforeBuildingAnything) {
  struct Case {
    std::string text;
    std::size_t weight;  // numbers and literals one; texts, lists, objects, member names four
  };
  // For example, {"a": "b"} is an object, a member name and a text, so 12, and [[1,2],[3]] is
  // three lists and three numbers, so 15. Brackets, commas and escaped quotes inside texts add
  // nothing.
  for (const auto& c : std::vector<Case>{{"1", 1},
                                         {"  -12.5e+3 ", 1},
                                         {"[1, 2.5e3, true, null]", 8},
                                         {"[]", 4},
                                         {R"({"a": "b"})", 12},
                                         {R"(["[,]", "\"{", {"k": []}])", 24},
                                         {"[[1,2],[3]]", 15}}) {
    // The exact weight must pass and one less must fail. This pins both the count and the fact
    // that the bound is inclusive.
    EXPECT_EQ(parseJsonLimited(c.text, kJsonNestingLimit, c.weight).dump(), Value::parse(c.text).dump()) << c.text;
    EXPECT_THROW(parseJsonLimited(c.text, kJsonNestingLimit, c.weight - 1), JsonValueCountError) << c.text;
  }
  // Weighed before the syntax is looked at: a malformed text over the bound
  // is refused for its size.
  EXPECT_THROW(parseJsonLimited("[1 2 3", kJsonNestingLimit, 2), JsonValueCountError);
}

TEST(JsonReader, ListsAndObjectsAreAllocatedAtTheirSize) {
  // A large list grown by doubling would hold up to twice its elements, and
  // the blocks it outgrew stay in the heap while it is read. Brackets and
  // commas inside texts are no elements.
  std::string text = R"({"numbers": [)";
  // Mixes integers, fractions and negative numbers: multiples of 7 are negated and multiples of 3
  // get a .5, so 1, 3.5, -7 and -21.5 all occur. Element lengths therefore vary and can't be used
  // to guess the count.
  for (int i = 0; i < 5000; ++i) text += (i ? ", " : "") + std::to_string(i % 7 ? i : -i) + (i % 3 ? "" : ".5");
  text += R"(], "nested": [)";
  // List i starts with three fixed elements, two of them texts with brackets and commas, followed
  // by i numbers. The lengths run from 3 to 42.
  for (int i = 0; i < 40; ++i) {
    text += std::string(i ? ", " : "") + R"(["a,]", [1, 2], "\",[")";
    for (int j = 0; j < i; ++j) text += ", " + std::to_string(j);
    text += "]";
  }
  text += R"(], "members": {)";
  for (int i = 0; i < 300; ++i) text += (i ? R"(, "k)" : R"("k)") + std::to_string(i) + R"(": {"x": [1, {}]})";
  text += R"(}, "small": [1, 2, 3], "last": null})";

  Value v = parseJsonLimited(text);
  // Compared first, because exact sizes would mean little if the content were wrong.
  ASSERT_EQ(v.dump(), Value::parse(text).dump());
  // Works for objects too, since object_t here is a vector-like container that keeps the order of
  // its members and has a capacity.
  auto sizedExactly = [](const auto& elements) { return elements.capacity() == elements.size(); };
  // An object grown member by member would copy its first member, the long
  // list, each time it grows.
  EXPECT_TRUE(sizedExactly(v.get_ref<const Value::object_t&>()));
  EXPECT_EQ(v["numbers"].size(), 5000u);
  EXPECT_TRUE(sizedExactly(v["numbers"].get_ref<const Value::array_t&>()));
  EXPECT_EQ(v["members"].size(), 300u);
  EXPECT_TRUE(sizedExactly(v["members"].get_ref<const Value::object_t&>()));
  const auto& nested = v["nested"].get_ref<const Value::array_t&>();
  EXPECT_TRUE(sizedExactly(nested));
  for (const auto& list : nested) {
    const auto& elements = list.get_ref<const Value::array_t&>();
    // Only lists of 32 or more elements are held to the exact size, which i = 29 is the first to
    // reach; shorter ones may have room to spare.
    if (elements.size() >= 32) {
      EXPECT_TRUE(sizedExactly(elements)) << list.dump();
    }
  }
  // The last list was built with i = 39: three fixed elements and 39 numbers.
  EXPECT_EQ(nested.back().size(), 42u);
}

TEST(JsonReader, RepeatedNamesInALargeObjectKeepTheirFirstPlaceAndTakeTheLastValue) {
  // Past a few members the names are looked up in an index, not one by one.
  for (int members : {3, 15, 16, 17, 40}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    // Repeats the first and the last name and puts a new one in between. With 3 members, k2 is
    // given three times and ends as 0, k0 ends as "last", and the order is k0, k1, k2, new.
    text += R"("k0": "again", "new": [], "k2": {"x": 1}, "k0": "last", "k)" + std::to_string(members - 1) + R"(": 0})";
    EXPECT_EQ(parseJsonLimited(text).dump(), Value::parse(text).dump()) << text;
  }
}

// A released list or object is left empty but keeps its kind, and a plain number is left as it is.
TEST(JsonReader, ReleaseEmptiesTheTreeFromTheInnermostOut) {
  Value object = parseJsonLimited(R"({"a": [1, [2, {"b": [3, []]}], {}], "c": "x", "d": {"e": [[[4]]]}})");
  releaseValue(object);
  EXPECT_EQ(object, Value::object());
  Value list = parseJsonLimited(R"([[1], 2, [[3, [4]], {"k": [5]}], "x"])");
  releaseValue(list);
  EXPECT_EQ(list, Value::array());
  Value number = 5;
  releaseValue(number);
  EXPECT_EQ(number, 5);
  // Far deeper than any text the reader accepts: no recursion.
  Value deep = Value::array();
  Value* innermost = &deep;
  // Each step appends [1] to the innermost list and moves into it. The pointer stays valid because
  // the next append grows the new list's own storage, not that of its parent.
  for (int i = 0; i < 100000; ++i) innermost = &innermost->emplace_back(Value::array({1}));
  releaseValue(deep);
  EXPECT_TRUE(deep.empty());
}

// A host is allowed if it is localhost, a literal IP address, the machine's own name or one of the
// additional names in the policy. Case and port don't matter.
TEST(CrossSiteRules, HostNames) {
  HostPolicy policy{"workstation", {"proxy.example"}};
  for (const std::string host : {"localhost", "localhost:50120", "LocalHost", "127.0.0.1:1", "10.1.2.3", "[::1]:50120",
                                 "[fe80::1]", "workstation:50120", "WORKSTATION", "proxy.example:443"})
    EXPECT_TRUE(isAllowedHost(host, policy)) << host;
  // Names must match as a whole: several of these begin with an allowed name or address but go on
  // into another domain. An empty host and an unclosed bracket are refused as well.
  for (const std::string host : {"", "evil.example", "localhost.evil.example", "workstation.evil", "127.0.0.1.nip.io",
                                 "[::1", "proxy.example.evil"})
    EXPECT_FALSE(isAllowedHost(host, policy)) << host;
}

// A state-changing request that carries an Origin must have one equal to its own Host, scheme and
// port included. Without an Origin it passes, as from a client that is no browser, and a GET is
// not held to this rule.
TEST(CrossSiteRules, OriginsOnStateChangingRequests) {
  HostPolicy policy{"workstation", {}};
  // An empty host or origin leaves the header out altogether; it is not sent with an empty value.
  auto request = [](std::string method, std::string host, std::string origin) {
    Request r;
    r.method = std::move(method);
    if (!host.empty()) r.headers.add("Host", host);
    if (!origin.empty()) r.headers.add("Origin", origin);
    return r;
  };
  EXPECT_FALSE(crossSiteRefusal(request("POST", "localhost:5", "http://localhost:5"), policy));
  EXPECT_FALSE(crossSiteRefusal(request("POST", "localhost:5", ""), policy));
  EXPECT_FALSE(crossSiteRefusal(request("POST", "", ""), policy));
  EXPECT_FALSE(crossSiteRefusal(request("GET", "localhost:5", "http://evil.example"), policy));
  EXPECT_TRUE(crossSiteRefusal(request("POST", "localhost:5", "http://localhost:6"), policy));
  EXPECT_TRUE(crossSiteRefusal(request("PUT", "localhost:5", "https://localhost:5"), policy));
  EXPECT_TRUE(crossSiteRefusal(request("DELETE", "localhost:5", "null"), policy));
  // With no Host there is nothing to compare the Origin with, so the request is refused, although
  // the one above with neither header passes.
  EXPECT_TRUE(crossSiteRefusal(request("POST", "", "http://localhost:5"), policy));
  // Two Host headers are refused even on a GET and even though the first is allowed, since it
  // would be unclear which one counts.
  Request twice = request("GET", "localhost", "");
  twice.headers.add("Host", "evil.example");
  EXPECT_TRUE(crossSiteRefusal(twice, policy));
}

TEST(UploadForm, PartsFieldsAndFiles) {
  // The boundary may be quoted and may then hold a blank. The media type is matched in any case,
  // and parameters after the boundary are not taken as part of it.
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=\"a b\""), "a b");
  EXPECT_EQ(multipartBoundary("Multipart/Form-Data;boundary=xyz; charset=x"), "xyz");
  EXPECT_FALSE(multipartBoundary("application/json"));
  EXPECT_FALSE(multipartBoundary("multipart/form-data"));

  // Text before the first delimiter is skipped. The line break just before a delimiter belongs to
  // the delimiter, while the one inside the JSON document is content and must survive.
  const std::string body =
      "preamble\r\n--xyz\r\nContent-Disposition: form-data; name=\"method\"\r\n\r\nload_configuration\r\n"
      "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"doc.json\"\r\n"
      "Content-Type: application/json\r\n\r\n{\"a\":\r\n1}\r\n--xyz--\r\n";
  auto parts = parseMultipart(body, "xyz");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "method");
  // An empty filename is what tells a plain field from an uploaded file.
  EXPECT_EQ(parts[0].filename, "");
  EXPECT_EQ(parts[0].content, "load_configuration");
  EXPECT_EQ(parts[1].filename, "doc.json");
  EXPECT_EQ(parts[1].content, "{\"a\":\r\n1}");

  // A ';' or '=' inside a quoted value belongs to that value.
  auto quoted =
      parseMultipart("--xyz\r\nContent-Disposition: form-data; name=\"a; filename=evil\"\r\n\r\nx\r\n--xyz--", "xyz");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].name, "a; filename=evil");
  EXPECT_EQ(quoted[0].filename, "");

  // In turn: the boundary never occurs, the headers of a part don't end, the closing delimiter is
  // absent, and the delimiter is followed by other characters.
  for (const std::string broken :
       {"no delimiter", "--xyz\r\nno end of headers", "--xyz\r\n\r\nno closing", "--xyzjunk"})
    EXPECT_THROW(parseMultipart(broken, "xyz"), HttpError) << broken;
}

// The first of several equal names wins, a plus sign becomes a blank, and a name without "=" has
// an empty value, which differs from being absent. Names are compared whole, so methods is not
// method.
TEST(FormValues, QueryAndFormDecoding) {
  EXPECT_EQ(formValue("a=1&method=load_configuration", "method"), "load_configuration");
  EXPECT_EQ(formValue("method=a+b%21&method=second", "method"), "a b!");
  EXPECT_EQ(formValue("method", "method"), "");
  EXPECT_FALSE(formValue("methods=1", "method"));
  // Only a percent sign with two hex digits is decoded. The incomplete %2x and the lone % at the
  // end are kept as they are and cause no error.
  EXPECT_EQ(percentDecode("/rpc/a%2Cb%2x%"), "/rpc/a,b%2x%");
}
