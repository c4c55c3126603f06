/*
 * Serves one browser page's event stream and limits how many streams are open in total and per
 * address. A slot is reserved first; opened then joins the page to Presence and subscribes it to
 * the ChangeFeed, received passes the page's requests to Presence, and closed undoes all of it.
 * The stream's mutex guards its token, sink and subscription, and is released before the feed,
 * Presence or the sink is called.
 */
#include "event_stream.h"

#include "json_reader.h"
#include "json_writer.h"

namespace chronode {

// Lower caps close nothing that is open; they apply from the next reserve.
void StreamCount::setCaps(std::size_t total, std::size_t perClient) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = total;
  perClient_ = perClient;
}

// No value means the slot is taken and must be given back with release; a text is the reason for
// refusal. With a client cap of 2, the third stream from one address is refused while the first
// two are open.
std::optional<std::string> StreamCount::reserve(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_ >= total_) return "The server has as many event streams open as it serves (" + std::to_string(total_) + ")";
  std::size_t& mine = perAddress_[address];
  if (mine >= perClient_)
    return "This address has as many event streams open as one client may (" + std::to_string(perClient_) + ")";
  ++mine;
  ++open_;
  return std::nullopt;
}

void StreamCount::release(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = perAddress_.find(address);
  // An address without a reservation is ignored, which keeps the unsigned counters from wrapping
  // below zero.
  if (it == perAddress_.end()) return;
  // Dropping the address at zero keeps the map from growing with every client that ever connected.
  if (--it->second == 0) perAddress_.erase(it);
  --open_;
}

PageStream::PageStream(ChangeFeed& feed, Presence& presence, StreamCount& count, std::string address,
                       std::string browser, std::optional<std::uint64_t> since, std::string epoch)
    : feed_(feed),
      presence_(presence),
      count_(count),
      address_(std::move(address)),
      browser_(std::move(browser)),
      epoch_(std::move(epoch)),
      since_(since) {}

void PageStream::opened(std::shared_ptr<StreamSink> sink) {
  Presence::Page page = presence_.join(address_, browser_);
  // The feed's callback holds the sink weakly, so a subscription does not keep a closed connection
  // alive; events for a sink that is gone are dropped.
  std::weak_ptr<StreamSink> weak = sink;
  {
    // Token and sink are stored before subscribing, and the lock is let go before the feed is
    // called.
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
    token_ = page.token;
    open_ = true;
  }
  auto subscription = feed_.subscribe(
      [weak](const ChangeFeed::Text& text) {
        if (auto s = weak.lock()) s->send(text);
      },
      since_,
      [&](std::uint64_t last, bool resumed) {
        Value hello = Value::object();
        hello["type"] = "hello";
        hello["client"] = page.token;
        hello["id"] = page.id;
        hello["address"] = address_;
        hello["seq"] = last;
        hello["epoch"] = epoch_;
        // Without the missed events the page reads the whole state again.
        hello["reload"] = !resumed;
        return hello;
      });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    subscription_ = subscription;
  }
  presence_.announce();
}

void PageStream::answer(const Value& message) {
  std::shared_ptr<StreamSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sink is copied under the lock and used outside it. After closed it is empty and the
    // answer is silently dropped.
    sink = sink_;
  }
  if (sink) sink->send(std::make_shared<const std::string>(toJson(message)));
}

void PageStream::received(const std::string& text) {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = token_;
  }
  Value message;
  try {
    message = parseJsonLimited(text);
  } catch (const std::exception&) {
    return answer(Value{{"type", "error"}, {"message", "A stream message is a JSON object"}});
  }
  if (!message.is_object()) return answer(Value{{"type", "error"}, {"message", "A stream message is a JSON object"}});
  const std::string type = message.value("type", "");
  const Value& deviceValue = message.contains("device") ? message["device"] : Value();
  const std::string device = deviceValue.is_string() ? deviceValue.get<std::string>() : "";
  try {
    // A view may name no device and is passed on with an empty text; the other requests need one.
    if (type == "view") return presence_.view(token, device);
    if (device.empty()) throw RuntimeError("The message names no device");
    if (type == "take")
      return presence_.take(token, device, message.value("takeOver", false), message.value("scriptsToo", false));
    if (type == "release") return presence_.release(token, device);
    throw RuntimeError("Unknown stream message '" + type + "'");
  } catch (const std::exception& e) {
    // A failed request is reported to the page with its type and device, and the stream stays
    // open.
    answer(Value{{"type", "refused"}, {"request", type}, {"device", device}, {"message", describeError(e)}});
  }
}

void PageStream::closed() {
  std::string token;
  std::uint64_t subscription = 0;
  bool wasOpen = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = token_;
    subscription = subscription_;
    wasOpen = open_;
    // Clearing the flag under the lock means presence_.leave runs once at most.
    open_ = false;
    sink_.reset();
  }
  // Zero stands for "never subscribed".
  if (subscription) feed_.unsubscribe(subscription);
  if (wasOpen) presence_.leave(token);
  // Given back even when opened never ran, because the slot belongs to the reservation and not to
  // the opening.
  count_.release(address_);
}

std::string browserName(const std::string& userAgent) {
  // Order matters: Edge and Chrome name Safari too, Edge names Chrome.
  static const std::pair<const char*, const char*> names[] = {
      {"Firefox/", "Firefox"}, {"Edg/", "Edge"}, {"Chrome/", "Chrome"}, {"Safari/", "Safari"}};
  // The first mark found wins: a text holding both "Chrome/" and "Safari/" gives "Chrome". Without
  // a known mark the answer is "browser".
  for (const auto& [mark, name] : names)
    if (userAgent.find(mark) != std::string::npos) return name;
  return "browser";
}

}  // namespace chronode
