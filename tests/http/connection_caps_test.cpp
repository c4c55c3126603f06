// The connection caps: open connections stay below the descriptor limit, and
// at a cap the connection that has waited longest for a request makes room.
#include <gtest/gtest.h>

#include "server_fixture.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// True when the server closes the connection within the time.
bool closedByServer(const RawConnection& c, std::chrono::milliseconds within) {
  pollfd p{c.fd(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char byte;
  return recv(c.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

TEST(ConnectionCaps, AShareOfTheDescriptorLimit) {
  struct Case {
    std::size_t connections, perClient, descriptors;
    chronode::ConnectionCaps want;
  };
  const Case cases[] = {
      {0, 0, 1024, {768, 192}},      {0, 0, 20000, {15000, 3750}}, {8, 4, 1024, {8, 4}},
      {100000, 0, 1024, {768, 192}}, {0, 5000, 1024, {768, 768}},  {0, 0, 64, {32, 8}},
  };
  for (const auto& c : cases) {
    chronode::EngineLimits limits;
    limits.connections = c.connections;
    limits.connectionsPerClient = c.perClient;
    auto caps = chronode::connectionCaps(limits, c.descriptors);
    EXPECT_EQ(caps.total, c.want.total) << c.descriptors;
    EXPECT_EQ(caps.perClient, c.want.perClient) << c.descriptors;
  }
}

TEST(ConnectionCaps, TheLongestWaitingConnectionMakesRoom) {
  chronode::EngineLimits limits;
  limits.connections = 8;
  limits.connectionsPerClient = 4;
  RunningServer s("", false, limits);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawConnection>(s.port));
    std::this_thread::sleep_for(20ms);  // so they wait in this order
  }
  // The fifth from the same client: the first goes.
  RawConnection fifth(s.port);
  ASSERT_TRUE(fifth.send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_NE(fifth.receive(3s, "I am alive").find("I am alive"), std::string::npos);
  EXPECT_TRUE(closedByServer(*idle[0], 2s));
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(closedByServer(*idle[i], 100ms)) << i;
  // Each newcomer that stays takes the place of the next-oldest.
  std::vector<std::unique_ptr<RawConnection>> newcomers;
  for (int i = 1; i < 4; ++i) {
    newcomers.push_back(std::make_unique<RawConnection>(s.port));
    ASSERT_TRUE(newcomers.back()->send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_NE(newcomers.back()->receive(3s, "I am alive").find("I am alive"), std::string::npos) << i;
    EXPECT_TRUE(closedByServer(*idle[i], 2s)) << i;
  }
  EXPECT_FALSE(closedByServer(fifth, 100ms));
}

}  // namespace
