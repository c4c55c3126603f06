// Lists and maps in the human text forms and in JSON, nested and empty.
#include <gtest/gtest.h>

#include "json_writer.h"
#include "value.h"

using chronode::Value;

TEST(ContainerText, ListsAndMapsInEveryTextForm) {
  struct Case {
    Value value;
    std::string text, repr, json;
  };
  const Case cases[] = {
      {Value::array(), "[]", "[]", "[]"},
      {Value::object(), "{}", "{}", "{}"},
      {Value::array({1, "a", nullptr, true, 2.5}), "[1, 'a', None, True, 2.5]", "[1, 'a', None, True, 2.5]",
       "[1, \"a\", null, true, 2.5]"},
      {Value::parse(R"({"k": 2, "t": "x"})"), "{'k': 2, 't': 'x'}", "{'k': 2, 't': 'x'}", "{\"k\": 2, \"t\": \"x\"}"},
      {Value::parse(R"({"l": [[], {}, [1, {"m": "n\"o"}]], "e": {}})"), "{'l': [[], {}, [1, {'m': 'n\"o'}]], 'e': {}}",
       "{'l': [[], {}, [1, {'m': 'n\"o'}]], 'e': {}}", "{\"l\": [[], {}, [1, {\"m\": \"n\\\"o\"}]], \"e\": {}}"},
      // Map keys are escaped in JSON but written as they are in the text forms.
      {Value{{"a\"b", 1}}, "{'a\"b': 1}", "{'a\"b': 1}", "{\"a\\\"b\": 1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chronode::valueText(c.value), c.text);
    EXPECT_EQ(chronode::valueRepr(c.value), c.repr);
    EXPECT_EQ(chronode::toJson(c.value), c.json);
  }
  // Only texts at the top differ between the two human forms.
  EXPECT_EQ(chronode::valueText(Value("a")), "a");
  EXPECT_EQ(chronode::valueRepr(Value("a")), "'a'");
}
