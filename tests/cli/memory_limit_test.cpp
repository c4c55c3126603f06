// The server under an address-space limit (prlimit --as): a request that
// runs out of memory is answered 500 like any failure, keeps nothing of
// itself, and the server goes on serving.
#include <gtest/gtest.h>

#include "app_runner.h"
#include "test_http.h"
#include "value.h"

using namespace clitest;
using chronode::Value;

TEST(MemoryLimit, ARequestThatRunsOutOfMemoryIsAnsweredAndTheServerGoesOn) {
  TempHome home;
  const int port = freePort();
  Child server({"--as=268435456", CHRONODE_APP, "-p", std::to_string(port), "--mock", "server"}, home.dir,
               "/usr/bin/prlimit");
  testhttp::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  auto alive = [&] {
    auto r = client.Put("/");
    return r && r->body == "I am alive";
  };
  ASSERT_TRUE(eventually(alive)) << server.err();
  auto rpc = [&](const std::string& path, const std::string& method, const Value& args) {
    return client.Post(path,
                       Value{{"method", method}, {"params", {{"args", args}, {"kwargs", Value::object()}}}}.dump(),
                       "application/json");
  };
  ASSERT_EQ(rpc("/rpc/", "createChronode", Value::array({"1000c1"}))->status, 200);

  // Histograms from one that fits to ones whose counts, index or reply do not.
  std::size_t kept = 0;
  for (int power : {22, 23, 24, 25}) {
    SCOPED_TRACE(power);
    auto created = rpc("/rpc/", "createMeasurement",
                       Value::parse(R"(["1000c1", "Histogram", [1, 2, 10, )" + std::to_string(1 << power) +
                                    R"(], {}, [], [], {}, {}])"));
    ASSERT_TRUE(created) << created.error() << "\n" << server.err();
    if (created->status == 200) {
      ++kept;
    } else {
      EXPECT_EQ(created->status, 500);
      EXPECT_NE(created->body.find("bad_alloc"), std::string::npos) << created->body;
    }
    ASSERT_TRUE(alive()) << server.err();
    // Only the measurements whose creation was answered are held.
    auto scan = rpc("/rpc/", "scanChronode", Value::array({true}));
    ASSERT_TRUE(scan);
    EXPECT_EQ(Value::parse(scan->body)[0]["measurements"].size(), kept);
  }
  EXPECT_LT(kept, 4u);  // the limit was reached
  EXPECT_TRUE(server.running());
  client.Delete("/");
  EXPECT_EQ(server.wait(), 0) << server.err();
}
