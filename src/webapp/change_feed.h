#pragma once
// The feed of changes to the arrangement: every change, whoever made it,
// becomes one event with a sequence number, kept in a bounded ring for
// clients that reconnect, and handed to every subscribed stream as it is
// published. Thread-safe; publishing never waits on a subscriber.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "value.h"

namespace chronode {

class ChangeFeed {
 public:
  using Text = std::shared_ptr<const std::string>;
  // Must not wait and must not call back into the feed.
  using Subscriber = std::function<void(const Text&)>;

  explicit ChangeFeed(std::size_t kept = 1000);

  // Numbers the event ("seq"), stamps it ("time", ms since the epoch), keeps
  // it and sends its JSON text to every subscriber. Returns the number.
  std::uint64_t publish(Value event);
  // Sends the message to every subscriber without numbering or keeping it
  // (presence and locks: a client that reconnects asks for them anew).
  void broadcast(const Value& message);

  // Says hello to a new subscriber: the newest event's number, and whether
  // the events it asked for follow.
  using Greeting = std::function<Value(std::uint64_t last, bool resumed)>;
  // Subscribes: sends the greeting, then, with since, the events after it
  // when the ring still holds them all, then every event published; nothing
  // is missed or sent twice in between. Returns the subscription's id.
  std::uint64_t subscribe(Subscriber subscriber, std::optional<std::uint64_t> since, const Greeting& greeting);
  void unsubscribe(std::uint64_t id);

  std::uint64_t lastSequence() const;
  std::size_t subscribers() const;

 private:
  const std::size_t kept_;
  mutable std::mutex mutex_;  // guards everything below
  std::uint64_t sequence_ = 0;
  std::deque<std::pair<std::uint64_t, Text>> ring_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Subscriber> subscribers_;
};

}  // namespace chronode
