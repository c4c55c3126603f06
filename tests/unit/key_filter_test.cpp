// The dotted-path key filter of saved documents.
#include "key_filter.h"

#include <gtest/gtest.h>

using chronode::filterOutKeys;
using chronode::Value;

namespace {

Value filtered(const std::string& json, const std::vector<std::string>& paths) {
  Value doc = Value::parse(json);
  filterOutKeys(doc, paths);
  return doc;
}

TEST(KeyFilter, RemovesAPathThroughMapsAndListsOfMaps) {
  struct Case {
    const char* document;
    std::vector<std::string> paths;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"a": [{"b": {"c": 1, "d": 2}}, {"b": {"c": 3}}]})", {"a.b.c"}, R"({"a": [{"b": {"d": 2}}, {"b": {}}]})"},
      {R"({"a": 1, "b": 2})", {"a"}, R"({"b": 2})"},
      {R"({"a": {"b": 1, "c": 2}})", {"a.b", "a.c"}, R"({"a": {}})"},
      // Lists of lists are joined level by level.
      {R"({"d": [{"m": [{"x": 1, "y": 1}]}, {"m": [{"x": 2}, {"x": 3, "y": 3}]}]})",
       {"d.m.x"},
       R"({"d": [{"m": [{"y": 1}]}, {"m": [{}, {"y": 3}]}]})"},
      // A document that is a list: its elements are the first set.
      {R"([{"a": 1, "b": 2}, {"a": 3}])", {"a"}, R"([{"b": 2}, {}])"},
      // Keys that are missing, or paths into texts, remove nothing.
      {R"({"a": [{"b": 1}, {"c": 2}]})", {"a.b.z", "a.q", "x.y.z"}, R"({"a": [{"b": 1}, {"c": 2}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.document, c.paths), Value::parse(c.expected)) << c.document;
}

TEST(KeyFilter, ALevelOfListsIsJudgedByItsFirstList) {
  // The first device has no measurements: the path stops there, in every device.
  Value doc = filtered(R"({"chronodes": [{"measurements": []}, {"measurements": [{"id": "7", "cnId": "X"}]}]})",
                       {"chronodes.measurements.id", "chronodes.measurements.cnId"});
  EXPECT_EQ(doc["chronodes"][1]["measurements"][0], (Value{{"id", "7"}, {"cnId", "X"}}));
  // With measurements on the first device, both lose the keys.
  doc = filtered(R"({"chronodes": [{"measurements": [{"id": "1"}]}, {"measurements": [{"id": "7", "n": 1}]}]})",
                 {"chronodes.measurements.id"});
  EXPECT_EQ(doc, Value::parse(R"({"chronodes": [{"measurements": [{}]}, {"measurements": [{"n": 1}]}]})"));
}

TEST(KeyFilter, AKeyUnderWhichSomeElementIsNoMapIsSkipped) {
  // "b" cannot be looked up in the number 5, so the walk stays at a's
  // elements and the last key goes from those that are maps.
  EXPECT_EQ(filtered(R"({"a": [{"x": 1, "y": 2}, 5]})", {"a.b.x"}), Value::parse(R"({"a": [{"y": 2}, 5]})"));
  // An element without the key stands for nothing, which is no map either.
  EXPECT_EQ(filtered(R"({"a": {"c": {"x": 1}}})", {"a.n.c.x"}), Value::parse(R"({"a": {"c": {"x": 1}}})"));
}

}  // namespace
