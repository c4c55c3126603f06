/*
 * Checks the store that log_handler fills with warnings and errors: what is kept, and how it is
 * read or emptied. The store outlives a single test, so the fixture clears it before and after
 * each one.
 */
#include "async_errors.h"

#include <gtest/gtest.h>

using chronode::Value;

class AsyncErrors : public ::testing::Test {
 protected:
  void SetUp() override { chronode::clearAsyncErrors(); }
  void TearDown() override { chronode::clearAsyncErrors(); }
};

TEST_F(AsyncErrors, StoresWarningsAndErrorsOnceInARow) {
  chronode::log_handler(30, "a");
  chronode::log_handler(30, "a");  // same text again: not stored
  chronode::log_handler(40, "b");
  chronode::log_handler(30, "a");  // after another text: stored again
  chronode::log_handler(20, "info only");
  Value expected = Value::array({Value{{"message", "a"}, {"level", 30}}, Value{{"message", "b"}, {"level", 40}},
                                 Value{{"message", "a"}, {"level", 30}}});
  EXPECT_EQ(chronode::asyncErrors(), expected);
  EXPECT_EQ(chronode::lastAsyncError(), (Value{{"message", "a"}, {"level", 30}}));
}

// Taking returns the newest entry but drops the whole list: after "y" is taken, the older "x" is
// gone too.
TEST_F(AsyncErrors, TakeReturnsNewestAndEmpties) {
  EXPECT_TRUE(chronode::lastAsyncError().is_null());
  chronode::log_handler(30, "x");
  chronode::log_handler(40, "y");
  EXPECT_EQ(chronode::takeLastAsyncError()["message"], "y");
  EXPECT_TRUE(chronode::takeLastAsyncError().is_null());
  EXPECT_TRUE(chronode::asyncErrors().empty());
}
