#include "instrument_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using chronode::onInstrumentThread;

namespace {

// Calls from 8 threads at once; how many ran at the same time, and on which threads.
struct Crowd {
  int mostAtOnce = 0;
  std::set<std::thread::id> ids;
};
Crowd runCrowd() {
  std::atomic<int> inFlight{0}, mostAtOnce{0};
  std::mutex idsMutex;
  std::set<std::thread::id> ids;
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        int got = onInstrumentThread([&] {
          int now = ++inFlight;
          mostAtOnce = std::max(mostAtOnce.load(), now);
          {
            std::lock_guard<std::mutex> lock(idsMutex);
            ids.insert(std::this_thread::get_id());
          }
          --inFlight;
          return i;
        });
        EXPECT_EQ(got, i);
      }
    });
  }
  for (auto& c : callers) c.join();
  return Crowd{mostAtOnce.load(), ids};
}

}  // namespace

TEST(InstrumentThread, CallsFromManyThreadsRunOneAtATimeOnOneThread) {
  Crowd crowd = runCrowd();
  EXPECT_EQ(crowd.mostAtOnce, 1);
  EXPECT_EQ(crowd.ids.size(), 1u);
  EXPECT_EQ(crowd.ids.count(std::this_thread::get_id()), 0u);
}

TEST(InstrumentThread, InlineTurnsStillRunOneAtATime) {
  auto& turn = chronode::InstrumentThread::instance();
  turn.allowInline(true);
  // Nothing runs or waits: the call takes the free turn on this thread. The
  // caller of a queued call (the test before) may resume a moment before the
  // instrument thread lets go of the turn, so wait for the turn to be free.
  std::thread::id ranOn;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ranOn = onInstrumentThread([] { return std::this_thread::get_id(); });
    if (ranOn == std::this_thread::get_id()) break;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);
  Crowd crowd = runCrowd();
  turn.allowInline(false);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(crowd.mostAtOnce, 1);
}

TEST(InstrumentThread, FailuresReachTheCallerAndNestedCallsRunInline) {
  EXPECT_THROW(onInstrumentThread([]() -> int { throw std::runtime_error("library failed"); }), std::runtime_error);
  int nested = onInstrumentThread([] { return onInstrumentThread([] { return 7; }) + 1; });
  EXPECT_EQ(nested, 8);
}
