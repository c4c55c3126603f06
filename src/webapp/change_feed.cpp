/*
 * Numbers events, keeps the newest in a ring and hands each one to the subscribers as shared JSON
 * text. The mutex is held from taking a number to the last hand-over, so subscribers receive
 * events in numerical order. subscribe() replays and registers under the same lock, so no event
 * slips in between.
 */
#include "change_feed.h"

#include <chrono>

#include "json_writer.h"

namespace chronode {

// At least one event is kept, even when 0 is asked for.
ChangeFeed::ChangeFeed(std::size_t kept) : kept_(std::max<std::size_t>(1, kept)) {}

std::uint64_t ChangeFeed::publish(Value event) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  event["time"] = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::lock_guard<std::mutex> lock(mutex_);
  event["seq"] = ++sequence_;
  auto text = std::make_shared<const std::string>(toJson(event));
  ring_.emplace_back(sequence_, text);
  if (ring_.size() > kept_) ring_.pop_front();
  for (auto& [id, subscriber] : subscribers_) subscriber(text);
  return sequence_;
}

void ChangeFeed::broadcast(const Value& message) {
  auto text = std::make_shared<const std::string>(toJson(message));
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, subscriber] : subscribers_) subscriber(text);
}

std::uint64_t ChangeFeed::subscribe(Subscriber subscriber, std::optional<std::uint64_t> since,
                                    const Greeting& greeting) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The ring must hold every event after since (a number past the newest
  // is another run of the server).
  std::uint64_t oldest = ring_.empty() ? sequence_ + 1 : ring_.front().first;
  // With events 5 to 8 in the ring, since 4 resumes and gets all four, since 8 resumes with
  // nothing to replay, and since 3 does not resume because event 4 is gone.
  bool resumed = since && *since <= sequence_ && *since + 1 >= oldest;
  subscriber(std::make_shared<const std::string>(toJson(greeting(sequence_, resumed))));
  if (resumed)
    for (const auto& [seq, text] : ring_)
      if (seq > *since) subscriber(text);
  std::uint64_t id = nextId_++;
  subscribers_.emplace(id, std::move(subscriber));
  return id;
}

void ChangeFeed::unsubscribe(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(id);
}

std::uint64_t ChangeFeed::lastSequence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sequence_;
}

std::size_t ChangeFeed::subscribers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribers_.size();
}

}  // namespace chronode
