// Built with ThreadSanitizer: the library reports warnings from its own
// threads while the instrument thread reads and empties the list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "async_errors.h"

TEST(AsyncErrorsRace, WritersAndReaderShareTheListSafely) {
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) chronode::log_handler(30 + (i % 2) * 10, "w" + std::to_string(t * 7 + i % 5));
    });
  }
  std::thread reader([&] {
    while (!done) {
      chronode::lastAsyncError();
      chronode::asyncErrors();
      chronode::clearAsyncErrors();
      chronode::takeLastAsyncError();
    }
  });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  chronode::log_handler(30, "last");
  EXPECT_EQ(chronode::lastAsyncError()["message"], "last");
}
