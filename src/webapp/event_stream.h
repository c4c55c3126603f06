#pragma once
// The event stream of one page: on opening it greets the page ("hello" with
// the page's token, the newest event's number and whether the events it
// missed follow, else it reloads its state), then passes on every change
// and presence message; the page tells which device it shows and takes and
// releases devices over it. Streams are capped per client address and in
// all.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "change_feed.h"
#include "presence.h"
#include "stream_channel.h"

namespace chronode {

// How many streams are open, per client address and in all.
class StreamCount {
 public:
  StreamCount(std::size_t total, std::size_t perClient) : total_(total), perClient_(perClient) {}
  void setCaps(std::size_t total, std::size_t perClient);
  // A slot for the address, or a refusal text when a cap is reached.
  std::optional<std::string> reserve(const std::string& address);
  void release(const std::string& address);

 private:
  std::mutex mutex_;  // guards the caps and counts
  std::size_t total_, perClient_;
  std::size_t open_ = 0;
  std::map<std::string, std::size_t> perAddress_;
};

class PageStream : public StreamPeer, public std::enable_shared_from_this<PageStream> {
 public:
  // The page asks for the events after since (it reconnects); epoch names
  // this run of the server, so that a page sees a restart.
  PageStream(ChangeFeed& feed, Presence& presence, StreamCount& count, std::string address, std::string browser,
             std::optional<std::uint64_t> since, std::string epoch);
  void opened(std::shared_ptr<StreamSink> sink) override;
  void received(const std::string& text) override;
  void closed() override;

 private:
  void answer(const Value& message);

  ChangeFeed& feed_;
  Presence& presence_;
  StreamCount& count_;
  const std::string address_, browser_, epoch_;
  const std::optional<std::uint64_t> since_;
  std::mutex mutex_;  // guards the members below
  std::shared_ptr<StreamSink> sink_;
  std::uint64_t subscription_ = 0;
  std::string token_;
  bool open_ = false;
};

// "Firefox", "Chrome", ... from a User-Agent header; "browser" when unknown.
std::string browserName(const std::string& userAgent);

}  // namespace chronode
