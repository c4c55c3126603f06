// Reading configuration documents: JSON and YAML as plain data, key order,
// scalar kinds, and the refusals that keep untrusted text harmless.
#include "document_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using chronode::DocumentError;
using chronode::readDocument;
using chronode::Value;

namespace {

// Turns a refusal into its message so that cases can compare texts. If the document is accepted,
// "<read>" comes back and shows up as the mismatch; an exception of another type passes through
// and fails the test.
std::string refusal(const std::string& text) {
  try {
    readDocument(text);
  } catch (const DocumentError& e) {
    return e.what();
  }
  return "<read>";
}

TEST(DocumentReader, JsonAndYamlGiveTheSameRecordInWrittenKeyOrder) {
  Value json = readDocument(R"({"z": 1, "a": [true, null, 2.5, "x"], "m": {"b": -3, "a": "t"}})");
  Value yaml = readDocument("z: 1\na:\n  - true\n  - null\n  - 2.5\n  - x\nm:\n  b: -3\n  a: t\n");
  EXPECT_EQ(json, yaml);
  // The dump shows the order as well as the values: z stays before a, and the inner b before a, so
  // nothing is sorted.
  EXPECT_EQ(yaml.dump(), R"({"z":1,"a":[true,null,2.5,"x"],"m":{"b":-3,"a":"t"}})");
}

// Past a few members, repeated names are found through an index: a repeated
// name keeps its first place and takes the last value, in both forms, in a
// large flat map as in a small one.
TEST(DocumentReader, RepeatedKeysKeepTheirFirstPlaceAndTakeTheLastValue) {
  // The smallest size must be at least three: k0 and k1 are repeated below, and k2 is the member
  // expected to keep its first value.
  for (int members : {3, 40, 5000}) {
    std::string json = "{", yaml;
    for (int k = 0; k < members; ++k) {
      json += (k ? ", " : "") + std::string("\"k") + std::to_string(k) + "\": " + std::to_string(k);
      yaml += "k" + std::to_string(k) + ": " + std::to_string(k) + "\n";
    }
    // The repeats come last and in reverse order. With three members the result is k0 = -2, k1 =
    // -1, k2 = 2, still in the order k0, k1, k2.
    json += ", \"k1\": -1, \"k0\": -2}";
    yaml += "k1: -1\nk0: -2\n";
    for (const std::string& text : {json, yaml}) {
      Value doc = readDocument(text);
      ASSERT_EQ(doc.size(), static_cast<size_t>(members)) << members;
      EXPECT_EQ(doc.begin().key(), "k0");
      EXPECT_EQ(doc["k0"], -2);
      EXPECT_EQ(doc["k1"], -1);
      EXPECT_EQ(doc["k2"], 2);
      // Had a repeated key been moved to the end, the last one would be k0 and not the highest
      // number.
      auto last = doc.end();
      --last;
      EXPECT_EQ(last.key(), "k" + std::to_string(members - 1));
    }
  }
}

// An unquoted scalar gets its type from its spelling, a quoted one is text, and an explicit tag
// overrides both. The indexes below follow the order in the document.
TEST(DocumentReader, PlainScalarsFollowTheCoreSchemaAndQuotedOnesStayText) {
  Value doc = readDocument(
      "plain: [1, -7, 0x1F, 0o17, 1.5, .5, 1e3, .inf, -.Inf, true, False, ~, null, yes, 1_000, 12:30]\n"
      "quoted: ['1', \"true\", 'null', \"1.5\"]\n"
      "tagged: [!!str 5, !!int '7', !!float 2, !!bool 'true', !!null '']\n"
      "empty:\n"
      "ours: [NaN, Infinity, -Infinity]\n");
  const Value& plain = doc["plain"];
  EXPECT_EQ(plain[0], 1);
  EXPECT_EQ(plain[1], -7);
  // 0x1F is 16 + 15 = 31, and 0o17 on the next line is 8 + 7 = 15.
  EXPECT_EQ(plain[2], 31);
  EXPECT_EQ(plain[3], 15);
  EXPECT_TRUE(plain[4].is_number_float());
  EXPECT_EQ(plain[5], 0.5);
  EXPECT_EQ(plain[6], 1000.0);
  EXPECT_TRUE(std::isinf(plain[7].get<double>()) && plain[7].get<double>() > 0);
  EXPECT_TRUE(std::isinf(plain[8].get<double>()) && plain[8].get<double>() < 0);
  EXPECT_EQ(plain[9], true);
  EXPECT_EQ(plain[10], false);
  EXPECT_TRUE(plain[11].is_null());
  EXPECT_TRUE(plain[12].is_null());
  EXPECT_EQ(plain[13], "yes");  // YAML 1.1 booleans are texts under the core schema
  // Underscores do not group digits and a colon makes no base-60 number, so both this and 12:30
  // stay texts.
  EXPECT_EQ(plain[14], "1_000");
  EXPECT_EQ(plain[15], "12:30");
  EXPECT_EQ(doc["quoted"], (Value{"1", "true", "null", "1.5"}));
  // The tags decide against the spelling: the bare 5 becomes text, the quoted '7' a number, and 2
  // a floating-point value although it has no decimal point.
  EXPECT_EQ(doc["tagged"][0], "5");
  EXPECT_EQ(doc["tagged"][1], 7);
  EXPECT_TRUE(doc["tagged"][2].is_number_float());
  EXPECT_EQ(doc["tagged"][3], true);
  EXPECT_TRUE(doc["tagged"][4].is_null());
  EXPECT_TRUE(doc["empty"].is_null());
  // These spellings without a leading dot are accepted in addition to .nan and .inf.
  EXPECT_TRUE(std::isnan(doc["ours"][0].get<double>()));
  EXPECT_EQ(doc["ours"][2], -std::numeric_limits<double>::infinity());
}

// NaN and Infinity are not valid JSON, so a strict JSON reader would stop at them. The quoted
// "NaN" has to remain a text.
TEST(DocumentReader, JsonWithOurNonFiniteTokensIsReadThroughYaml) {
  Value doc = readDocument(R"({"a": NaN, "b": [Infinity, -Infinity], "c": "NaN"})");
  EXPECT_TRUE(std::isnan(doc["a"].get<double>()));
  EXPECT_EQ(doc["b"][1], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(doc["c"], "NaN");
}

// Integers are kept exactly over the signed and unsigned 64-bit ranges, from -2^63 to 2^64 - 1.
// The 30-digit number fits neither and becomes a floating-point value, which holds it only
// approximately.
TEST(DocumentReader, LargeIntegersKeepTheirValue) {
  EXPECT_EQ(readDocument("a: 9223372036854775807")["a"], 9223372036854775807LL);
  EXPECT_EQ(readDocument("a: 18446744073709551615")["a"], 18446744073709551615ULL);
  // Compared with the limit constant because C++ has no literal for this value: the minus sign is
  // applied to 9223372036854775808, which does not fit a long long.
  EXPECT_EQ(readDocument("a: -9223372036854775808")["a"].get<long long>(), std::numeric_limits<long long>::min());
  EXPECT_TRUE(readDocument("a: 123456789012345678901234567890")["a"].is_number_float());
}

// Blank text counts as a document holding null, not as an error.
TEST(DocumentReader, EmptyTextIsNullAndABareScalarIsItself) {
  EXPECT_TRUE(readDocument("").is_null());
  EXPECT_TRUE(readDocument("   \n").is_null());
  EXPECT_EQ(readDocument("just text"), "just text");
  EXPECT_EQ(readDocument("\xEF\xBB\xBF{\"a\": 1}")["a"], 1);  // a byte order mark
}

TEST(DocumentReader, AnchorsAndAliasesCopyPlainData) {
  // The last line uses an alias as a key: *k stands for the text "name", so the map gains name: 3.
  // The blank before the colon matters, as a colon may be part of an alias name.
  Value doc = readDocument("base: &b {x: 1, y: [2]}\ncopy: *b\nkey: &k name\n*k : 3\n");
  EXPECT_EQ(doc["copy"], doc["base"]);
  EXPECT_EQ(doc["name"], 3);
}

// Tags outside the plain kinds are refused by name, whatever value follows them. The short form
// "!!" is written out in the message as tag:yaml.org,2002:, while "!local" appears as it was
// typed. An allowed tag can still fail on its value, as with !!int seven.
TEST(DocumentReader, RefusesWhatIsNotPlainData) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"a: !!python/object:os.system {}",
       "The tag tag:yaml.org,2002:python/object:os.system is not allowed: a configuration document holds plain data "
       "only"},
      {"a: !!python/name:os.system ''",
       "The tag tag:yaml.org,2002:python/name:os.system is not allowed: a configuration document holds plain data "
       "only"},
      {"a: !local x", "The tag !local is not allowed: a configuration document holds plain data only"},
      {"a: !!binary aGVsbG8=",
       "The tag tag:yaml.org,2002:binary is not allowed: a configuration document holds plain "
       "data only"},
      {"a: !!timestamp 2001-12-14",
       "The tag tag:yaml.org,2002:timestamp is not allowed: a configuration document "
       "holds plain data only"},
      {"a: !!set {x, y}",
       "The tag tag:yaml.org,2002:set is not allowed: a configuration document holds plain data only"},
      {"a: !!int seven", "The value 'seven' does not read as int"},
      {"? [1, 2]\n: x", "A map key of the configuration document is not a scalar"},
      {"a: 1\n---\nb: 2", "The configuration file holds more than one document"},
      {"&a [*a]", "An alias of the configuration document refers to its own container"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
  // For broken syntax only the fixed part of the message is compared; the rest of the text is left
  // open.
  EXPECT_NE(refusal("a: [1, 2").find("is not valid YAML or JSON"), std::string::npos);
  EXPECT_NE(refusal("{\"a\": [1}").find("is not valid YAML or JSON"), std::string::npos);
}

TEST(DocumentReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string message =
      "The configuration document nests deeper than " + std::to_string(chronode::DOCUMENT_DEPTH_LIMIT) + " levels";
  // 200 levels are just too many, while 100000 would overflow the stack of a recursive reader that
  // checked the depth too late. Both must end in the same message, in a bare list and inside a
  // map.
  for (size_t depth : {size_t{200}, size_t{100000}}) {
    EXPECT_EQ(refusal(std::string(depth, '[') + std::string(depth, ']')), message) << depth;
    EXPECT_EQ(refusal("a: " + std::string(depth, '[') + "1" + std::string(depth, ']')), message) << depth;
  }
  std::string blockYaml;
  // Block style nests by indentation and has no brackets to count: each line holds one key, two
  // blanks further in than the line before, for 300 levels.
  for (int i = 0; i < 300; ++i) blockYaml += std::string(static_cast<size_t>(i) * 2, ' ') + "a:\n";
  EXPECT_EQ(refusal(blockYaml), message);
  // Nesting within the limit is fine.
  int fine = chronode::DOCUMENT_DEPTH_LIMIT;
  EXPECT_NO_THROW(
      readDocument(std::string(static_cast<size_t>(fine), '[') + std::string(static_cast<size_t>(fine), ']')));
}

TEST(DocumentReader, AliasExpansionIsCappedBeforeTheMemoryIsTaken) {
  // Nine levels of nine aliases: a kilobyte that would expand to 10^9 elements.
  std::string bomb = "a0: &a0 [\"lol\"]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    // Each list names the one before it nine times: a1 is [*a0, *a0, ...], a2 then stands for 81
    // copies of a0, and every further level multiplies by nine.
    for (int k = 0; k < 9; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  // The text is far below the size limit, so the refusal has to come from counting what the
  // aliases expand to, and it has its own wording.
  EXPECT_EQ(refusal(bomb), "The configuration document expands beyond the limit of " +
                               std::to_string(chronode::DOCUMENT_SIZE_LIMIT) + " bytes");
}

TEST(DocumentReader, TextBeyondTheSizeLimitIsRefused) {
  // The filler alone reaches the limit; the key, colon, blank and two quotes put the text five
  // bytes over it.
  std::string big = "a: \"" + std::string(chronode::DOCUMENT_SIZE_LIMIT, 'x') + "\"";
  EXPECT_EQ(refusal(big), "The configuration document is larger than the limit of " +
                              std::to_string(chronode::DOCUMENT_SIZE_LIMIT) + " bytes");
}

TEST(DocumentReader, FilesAreReadWholeAndFailuresNameTheFile) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("chronode-doc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(dir / "doc.yaml") << "chronodes: []\n";
  EXPECT_EQ(chronode::readDocumentFile((dir / "doc.yaml").string()), (Value{{"chronodes", Value::array()}}));
  std::ofstream(dir / "empty.yaml");
  EXPECT_TRUE(chronode::readDocumentFile((dir / "empty.yaml").string()).is_null());

  // Catches the common base class, so the text is compared whichever exception type reports the
  // failure.
  auto failure = [](const fs::path& p) {
    try {
      chronode::readDocumentFile(p.string());
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("<read>");
  };
  // The message joins the path with the system's own reason for the failure.
  EXPECT_EQ(failure(dir / "missing.yaml"), "The configuration file " + (dir / "missing.yaml").string() +
                                               " could not be read: No such file or directory");
  EXPECT_EQ(failure(dir), "The configuration file " + dir.string() + " could not be read: it is not a regular file");
  // A FIFO is refused at once: opened, it would wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(failure(dir / "pipe"),
            "The configuration file " + (dir / "pipe").string() + " could not be read: it is not a regular file");
  fs::remove_all(dir);
}

}  // namespace
