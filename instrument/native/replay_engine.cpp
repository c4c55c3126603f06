// Reading, filtering, pacing and feeding of a replay.
#include "replay_engine.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <optional>
#include <utility>

#include "address_space.h"
#include "chronode.h"
#include "chunk_prefetcher.h"
#include "errors.h"
#include "record_check.h"
#include "virtual_device.h"

namespace chronode::native {
namespace {

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t toPs(std::int64_t raw, std::uint64_t unit, const std::string& path) {
  std::int64_t ps;
  if (__builtin_mul_overflow(raw, static_cast<std::int64_t>(unit), &ps))
    throw tags::TagFileError("The time-tag file " + path + " holds a time beyond the picosecond range");
  return ps;
}

// The time step at or after ps: the first raw time whose picoseconds are not before it.
std::int64_t stepAtOrAfter(std::int64_t ps, std::int64_t unit) { return ps / unit + (ps % unit > 0); }

const char* stateName(int state) {
  static const char* names[] = {"idle", "running", "finished", "stopped", "failed"};
  return names[state];
}

// The replay thread's hold of the device lock, taken after the calls that
// wait for it.
class ReplayLock {
 public:
  explicit ReplayLock(DeviceMutex& mutex) : mutex_(mutex) { mutex_.lockAfterCalls(); }
  ~ReplayLock() { mutex_.unlock(); }
  ReplayLock(const ReplayLock&) = delete;
  ReplayLock& operator=(const ReplayLock&) = delete;

 private:
  DeviceMutex& mutex_;
};

// A paced replay looks at the clock this often when it has caught up.
constexpr std::int64_t kPaceTickNs = 10'000'000;

// A loop's round: the range's time plus the mean interval between its tags
// (so the next round's first tag follows the last one as the file's tags
// follow each other), and at least kMinRound. Saturates.
std::int64_t roundLength(std::int64_t span, std::int64_t first, std::int64_t last, std::uint64_t tags) {
  const std::int64_t gap = tags >= 2 ? std::max<std::int64_t>((last - first) / std::int64_t(tags - 1), 1) : 1;
  return std::max(addSaturated(span, gap), ReplayEngine::kMinRound);
}

}  // namespace

void ReplayEngine::start(const std::string& path, std::int64_t begin, std::int64_t duration, bool loop) {
  if (begin < 0)
    throw RuntimeError("A replay cannot begin before the file's first tag (begin " + std::to_string(begin) + " ps)");
  stop();
  std::unique_ptr<tags::TagReader> reader;
  std::int64_t startTime = 0, endTime = 0;
  std::uint64_t beginIndex = 0, endIndex = 0;
  std::int64_t period = 0;
  try {
    reader = tags::openTagFile(path);
    const auto unit = static_cast<std::int64_t>(reader->timeUnitPs());
    const std::uint64_t count = reader->tagCount();
    if (count > 0) {
      // A range that reaches past the end of the time range ends there: a
      // begin beyond it replays nothing, a duration beyond it runs to the
      // file's end. The start is on a whole time step.
      const std::int64_t startRaw = stepAtOrAfter(addSaturated(toPs(reader->timeAt(0), unit, path), begin), unit);
      if (__builtin_mul_overflow(startRaw, unit, &startTime)) startTime = INT64_MAX;
      if (duration >= 0 && !__builtin_add_overflow(startTime, duration, &endTime)) {
        reader->seekTime(stepAtOrAfter(endTime, unit));
        endIndex = reader->position();
      } else {
        endIndex = count;
        endTime = duration >= 0 ? INT64_MAX : std::max(startTime, toPs(reader->timeAt(count - 1), unit, path));
      }
      // From the start, the replay starts at the first record: a search would
      // skip records of a file out of order instead of reporting it.
      if (begin > 0) {
        reader->seekTime(startRaw);
        beginIndex = std::min(reader->position(), endIndex);
      }
      if (loop) {
        // A range without an end of its own ends with its last tag.
        std::int64_t first = startTime, last = startTime;
        if (endIndex > beginIndex) {
          first = toPs(reader->timeAt(beginIndex), unit, path);
          last = toPs(reader->timeAt(endIndex - 1), unit, path);
        }
        if (endTime == INT64_MAX) endTime = std::max(startTime, last);
        period = roundLength(endTime - startTime, first, last, endIndex - beginIndex);
      }
      reader->seekIndex(beginIndex);
    } else if (loop) {
      period = kMinRound;
    }
  } catch (const tags::TagFileError& e) {
    throw RuntimeError(e.what());
  }

  std::lock_guard lock(device_.mutex());
  path_ = path;
  recording_ = reader->info();
  error_.clear();
  live_.reset();
  timeUnit_ = reader->timeUnitPs();
  endTime_ = endTime;
  loop_ = loop;
  period_ = period;
  total_ = endIndex - beginIndex;
  resetInput(startTime);
  thread_ = std::thread(&ReplayEngine::run, this, std::move(reader), endIndex);
}

void ReplayEngine::startLive(std::shared_ptr<LiveSource> source) {
  stop();
  std::lock_guard lock(device_.mutex());
  path_.clear();
  error_.clear();
  live_ = std::move(source);
  timeUnit_ = 1;
  endTime_ = INT64_MAX;
  loop_ = false;
  period_ = 0;
  total_ = 0;
  resetInput(0);
  thread_ = std::thread(&ReplayEngine::runLive, this);
}

void ReplayEngine::resetInput(std::int64_t startTime) {
  startTime_ = lastRaw_ = startTime;
  // A negative input delay sends tags before the first one: the replay
  // begins early enough for them to keep their times.
  std::int64_t earliestDelay = 0;
  for (const auto& s : device_.channels_) earliestDelay = std::min(earliestDelay, s.inputDelay);
  position_ = addSaturated(startTime, earliestDelay);
  settled_ = INT64_MAX;
  offset_ = 0;
  rounds_ = 0;
  taken_ = dropped_ = skipped_ = 0;
  std::fill(std::begin(haveKept_), std::end(haveKept_), false);
  armed_ = false;
  held_.clear();
  block_.size = 0;
  direct_ = {};
  directIndex_ = nullptr;
  orderError_.clear();
  for (const auto& sink : device_.sinks_) sink->replayStarts();
  state_ = State::Running;
  stopRequested_ = false;
}

void ReplayEngine::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Value ReplayEngine::progress() const {
  Value p = Value::object();
  p["state"] = stateName(static_cast<int>(state_));
  p["running"] = state_ == State::Running;
  p["file"] = path_.empty() ? Value() : Value(path_);
  p["live"] = live_ != nullptr;
  // A live feed has no end: it counts the tags made so far.
  p["tags"] = live_ ? taken_ : total_;
  p["replayed"] = taken_;
  p["fraction"] = total_ ? double(taken_) / double(total_) : (state_ == State::Finished ? 1.0 : 0.0);
  const std::int64_t roundStart = startTime_ + offset_;
  p["time"] = subtractSaturated(std::max(position_, roundStart), roundStart);
  p["duration"] = live_ ? std::max<std::int64_t>(position_, 0) : subtractSaturated(endTime_, startTime_);
  p["dropped"] = dropped_;
  p["skipped"] = skipped_;
  p["error"] = error_.empty() ? Value() : Value(error_);
  p["loop"] = loop_;
  p["rounds"] = rounds_;
  // What the file's header says about its recording.
  if (path_.empty()) {
    p["file_header"] = Value();
  } else {
    Value r = Value::object();
    r["format"] = recording_.format;
    r["instrument"] = recording_.instrument.empty() ? Value() : Value(recording_.instrument);
    r["resolution"] = recording_.resolutionPs;
    r["acquisition_time"] = recording_.acquisitionPs > 0 ? Value(recording_.acquisitionPs) : Value();
    r["created"] = recording_.created.empty() ? Value() : Value(recording_.created);
    p["file_header"] = std::move(r);
  }
  return p;
}

bool ReplayEngine::waitFor(std::int64_t nanoseconds) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  return !wake_.wait_for(lock, std::chrono::nanoseconds(nanoseconds), [this] { return stopRequested_.load(); });
}

// The replay position the wall clock allows at the current speed; the
// largest time when the replay runs as fast as it can.
std::int64_t ReplayEngine::pacedLimit() {
  double speed;
  std::int64_t position;
  {
    ReplayLock lock(device_.mutex());
    speed = device_.replaySpeed_;
    position = position_;
  }
  // A loop never ends: as fast as possible would only take a core. A live
  // feed is real time.
  if (speed <= 0 && loop_) speed = 1;
  if (live_) speed = 1;
  if (speed <= 0) {
    pacedSpeed_ = 0;
    return INT64_MAX;
  }
  const std::int64_t now = steadyNanoseconds();
  if (speed != pacedSpeed_) {  // a new speed counts from here on
    pacedSpeed_ = speed;
    paceWall_ = now;
    pacePosition_ = position;
  }
  const double ps = double(now - paceWall_) * 1000.0 * speed;
  return ps >= 0x1p63 ? INT64_MAX : addSaturated(pacePosition_, static_cast<std::int64_t>(ps));
}

void ReplayEngine::run(std::unique_ptr<tags::TagReader> reader, std::int64_t endIndexSigned) {
  const auto endIndex = static_cast<std::uint64_t>(endIndexSigned);
  pacedSpeed_ = 0;
  fewArenasUnderACap();
  SinkFanOut fanOut;
  fanOut_ = &fanOut;
  try {
    // The file is read ahead on threads of its own while the measurements
    // count; a new round of a loop reads it anew.
    std::optional<ChunkPrefetcher> chunks;
    chunks.emplace(*reader, endIndex);
    std::span<const tags::TagRecord> window;
    std::optional<std::int64_t> plainAfter;  // the window's
    const ChannelIndex* windowIndex = nullptr;
    std::optional<ChunkPrefetcher::Chunk> ahead;
    std::size_t at = 0;
    const std::uint64_t beginIndex = reader->position();
    std::uint64_t index = beginIndex;  // the file's record at window[at]
    for (;;) {
      if (stopRequested_) return finish(State::Stopped, "");
      if (at == window.size()) {
        if (index >= endIndex) {
          if (!loop_) break;
          if (const State next = nextRound(); next != State::Running) return finish(next, "");
          chunks.reset();
          reader->seekIndex(beginIndex);
          chunks.emplace(*reader, endIndex);
          index = beginIndex;
          window = {};
          windowIndex = nullptr;
          ahead.reset();
          at = 0;
          continue;
        }
        const ChunkPrefetcher::Chunk chunk = ahead ? *std::exchange(ahead, std::nullopt) : chunks->take();
        window = chunk.records;
        plainAfter = chunk.plainAfter;
        windowIndex = chunk.index;
        at = 0;
        if (window.empty()) break;
      }
      const std::int64_t limit = pacedLimit();
      const std::size_t n = window.size() - at;
      std::size_t took;
      std::exception_ptr readError;
      {
        ReplayLock lock(device_.mutex());
        took = filter(window.data() + at, n, limit, at == 0 ? plainAfter : std::nullopt, windowIndex, at);
        // With the window taken whole, the next one is waited for while the
        // measurements count this one.
        const bool lookAhead = took == n && orderError_.empty() && index + took < endIndex;
        feed(
            took == n || !orderError_.empty() ? lastRaw_ : limit,
            [&] {
              if (!lookAhead) return;
              try {
                ahead = chunks->take();
              } catch (...) {
                readError = std::current_exception();
              }
            },
            took == n);
      }
      if (!orderError_.empty()) return finish(State::Failed, orderError_);
      if (readError) std::rethrow_exception(readError);
      at += took;
      index += took;
      if (took < n && !waitFor(kPaceTickNs)) return finish(State::Stopped, "");
    }
    // Every record is in; a paced replay still lets the clock reach the end.
    for (;;) {
      const std::int64_t limit = std::min(pacedLimit(), endTime_);
      {
        ReplayLock lock(device_.mutex());
        feed(limit);
        if (position_ >= endTime_ && held_.empty()) break;
      }
      if (!waitFor(kPaceTickNs)) return finish(State::Stopped, "");
    }
    finish(State::Finished, "");
  } catch (const std::exception& e) {
    finish(State::Failed, e.what());
  }
}

void ReplayEngine::runLive() {
  pacedSpeed_ = 0;
  fewArenasUnderACap();
  SinkFanOut fanOut;
  fanOut_ = &fanOut;
  try {
    for (;;) {
      if (stopRequested_) return finish(State::Stopped, "");
      const std::int64_t limit = pacedLimit();
      std::span<const tags::TagRecord> records;
      {
        ReplayLock lock(device_.mutex());
        // Made under the lock: a change of the sources, made under it too,
        // comes before the block or after it has been counted, never between.
        records = live_->next(kBlock, limit);
        filter(records.data(), records.size(), limit);
        // A full block may leave tags before the limit: the feed reaches
        // only its last tag.
        feed(records.size() == kBlock ? lastRaw_ : limit, {}, records.size() == kBlock);
      }
      if (records.size() < kBlock && !waitFor(kPaceTickNs)) return finish(State::Stopped, "");
    }
  } catch (const std::exception& e) {
    finish(State::Failed, e.what());
  }
}

ReplayEngine::State ReplayEngine::nextRound() {
  std::int64_t next, after;
  {
    ReplayLock lock(device_.mutex());
    if (__builtin_add_overflow(startTime_, offset_, &next) || __builtin_add_overflow(next, period_, &next) ||
        __builtin_add_overflow(next, period_, &after))
      return State::Finished;
  }
  for (;;) {
    const std::int64_t limit = std::min(pacedLimit(), next);
    {
      ReplayLock lock(device_.mutex());
      feed(limit);
    }
    if (limit >= next) break;
    if (!waitFor(kPaceTickNs)) return State::Stopped;
  }
  ReplayLock lock(device_.mutex());
  offset_ += period_;
  taken_ = 0;
  ++rounds_;
  return State::Running;
}

std::size_t ReplayEngine::filter(const tags::TagRecord* records, std::size_t count, std::int64_t limit,
                                 std::optional<std::int64_t> plainAfter, const ChannelIndex* index,
                                 std::size_t indexAt) {
  const auto& settings = device_.channels_;
  bool isTrigger[kChannelSlots]{}, isFiltered[kChannelSlots]{};
  for (int c : device_.condTrigger_) isTrigger[slotOf(c)] = true;
  for (int c : device_.condFiltered_) isFiltered[slotOf(c)] = true;
  const bool conditional = !device_.condTrigger_.empty() && !device_.condFiltered_.empty();
  // Once tags are held back, later ones queue behind them until they are out.
  bool delayed = !held_.empty();
  for (const auto& s : settings) delayed |= s.inputDelay != 0;

  bool plain = timeUnit_ == 1 && !conditional && !delayed;
  for (const auto& s : settings) plain &= s.deadtime == 0;
  settled_ = INT64_MAX;
  if (plain)
    return filterPlain(records, count, limit, offset_ == 0 && plainAfter && *plainAfter >= lastRaw_, index, indexAt);

  const std::size_t heldBefore = held_.size();
  std::size_t i = 0;
  for (; i < count; ++i) {
    const std::int64_t t = (timeUnit_ == 1 ? records[i].time : toPs(records[i].time, timeUnit_, path_)) + offset_;
    if (t < lastRaw_) {
      // What came before the bad tag still counts: the caller feeds it, then fails.
      orderError_ = "The time-tag file " + path_ + " is not in time order: tag " + std::to_string(taken_) + " at " +
                    std::to_string(t) + " ps follows one at " + std::to_string(lastRaw_) + " ps";
      break;
    }
    if (t > limit) break;
    lastRaw_ = t;
    ++taken_;
    const int c = records[i].channel;
    if (c == 0 || c < -kInputs || c > kInputs) {
      ++skipped_;
      continue;
    }
    const int slot = slotOf(c);
    const ChannelSettings& s = settings[slot];
    // Dead time: the input is blind for deadtime ps after each tag it keeps.
    if (s.deadtime > 0) {
      if (haveKept_[slot] && t - lastKept_[slot] < s.deadtime) {
        ++dropped_;
        continue;
      }
      lastKept_[slot] = t;
      haveKept_[slot] = true;
    }
    // Conditional filter: a filtered channel passes one tag per trigger tag.
    if (conditional) {
      if (isTrigger[slot]) armed_ = true;
      if (isFiltered[slot]) {
        if (!armed_) {
          ++dropped_;
          continue;
        }
        armed_ = false;
      }
    }
    if (delayed) {
      held_.emplace_back(addSaturated(t, s.inputDelay), static_cast<std::int8_t>(c));
    } else {
      block_.push(t, c);
    }
  }
  if (delayed) {
    // In time order; among equal times in file order (the tags held before
    // came earlier in the file).
    const auto byTime = [](const auto& a, const auto& b) { return a.first < b.first; };
    const auto added = held_.begin() + static_cast<std::ptrdiff_t>(heldBefore);
    std::stable_sort(added, held_.end(), byTime);
    std::inplace_merge(held_.begin(), added, held_.end(), byTime);
    // Held tags wait until no later record can come before them: records
    // still to come are at or after lastRaw_, so they arrive no earlier than
    // lastRaw_ plus the smallest delay. After a record out of order none come.
    std::int64_t minDelay = INT64_MAX;
    for (const auto& s : settings) minDelay = std::min(minDelay, s.inputDelay);
    settled_ = orderError_.empty() ? addSaturated(lastRaw_, minDelay) : INT64_MAX;
    releaseHeld(settled_);
  }
  return i;
}

void ReplayEngine::releaseHeld(std::int64_t until) {
  const auto cut =
      std::upper_bound(held_.begin(), held_.end(), until, [](std::int64_t v, const auto& h) { return v < h.first; });
  // A delay shortened during the replay cannot send a tag into the past.
  for (auto it = held_.begin(); it != cut; ++it) block_.push(std::max(it->first, position_), it->second);
  held_.erase(held_.begin(), cut);
}

void ReplayEngine::BlockBuffer::reserve(std::size_t n) {
  if (n <= capacity) return;
  auto grown = std::make_unique_for_overwrite<tags::TagRecord[]>(n);
  std::copy_n(tags.get(), size, grown.get());
  tags = std::move(grown);
  capacity = n;
}

// No setting drops, delays or rescales a tag: only the order check, the
// replay limit and the channel range apply, and a loop's later rounds move
// every tag by the same offset. The records the replay rate depends on most:
// when all of them pass (the common case, checked four at a time) and need
// no offset they go to the measurements where the reader holds them.
// Otherwise they are copied into the block, offset, without a branch per
// record: a record on a channel the device lacks is written like any other
// but leaves the end where it was, so the next record overwrites it.
std::size_t ReplayEngine::filterPlain(const tags::TagRecord* records, std::size_t count, std::int64_t limit,
                                      bool checked, const ChannelIndex* index, std::size_t indexAt) {
  const std::int64_t offset = offset_;
  // A paced replay stops at the first record beyond what the clock allows.
  if (limit != INT64_MAX)
    count = static_cast<std::size_t>(
        std::find_if(records, records + count, [=](const tags::TagRecord& r) { return r.time + offset > limit; }) -
        records);
  if (count == 0) return 0;
  if (offset == 0 && block_.size == 0 && (checked || recordsArePlain(records, count, lastRaw_))) {
    direct_ = {records, count};
    directIndex_ = index;
    directIndexAt_ = indexAt;
    taken_ += count;
    lastRaw_ = records[count - 1].time;
    return count;
  }
  block_.reserve(block_.size + count);
  tags::TagRecord* out = block_.tags.get();
  std::size_t n = block_.size;
  std::int64_t last = lastRaw_;
  std::size_t i = 0;
  for (; i < count && records[i].time + offset >= last; ++i) {
    const int c = records[i].channel;
    last = records[i].time + offset;
    out[n] = {c, 0, last};
    n += static_cast<unsigned>(c) + kInputs <= 2u * kInputs && c != 0;
  }
  if (i < count) {
    // What came before the record out of order counts; the caller fails after feeding it.
    orderError_ = "The time-tag file " + path_ + " is not in time order: tag " + std::to_string(taken_ + i) + " at " +
                  std::to_string(records[i].time + offset) + " ps follows one at " + std::to_string(last) + " ps";
  }
  taken_ += i;
  skipped_ += i - (n - block_.size);
  block_.size = n;
  lastRaw_ = last;
  return i;
}

void ReplayEngine::feed(std::int64_t end, const std::function<void()>& alongside, bool hurried) {
  if (taken_ < total_ || loop_ || live_) {
    // A record still to come (in a loop or a live feed, always) may land before a held
    // tag: the replay stops where the held tags stop being certain.
    end = std::min(end, settled_);
  } else if (!held_.empty()) {
    // Every record is in: held tags go out as the replay reaches them, and
    // all of them at its end, whatever their delay.
    releaseHeld(end >= endTime_ ? INT64_MAX : end);
  }
  const std::span<const tags::TagRecord> tags = direct_.empty() ? std::span(block_.tags.get(), block_.size) : direct_;
  if (!tags.empty()) end = std::max(end, tags.back().time);
  TagBlock block{tags.data(), tags.size(), position_, std::max(end, position_)};
  if (!direct_.empty()) {
    block.index = directIndex_;
    block.indexAt = directIndexAt_;
  }
  direct_ = {};
  directIndex_ = nullptr;
  block_.size = 0;
  if (block.size == 0 && block.end == block.begin) {
    if (alongside) alongside();
    return;
  }
  fanOut_->feed(device_.sinks_, block, alongside, hurried);
  position_ = block.end;
}

void ReplayEngine::finish(State state, const std::string& error) {
  {
    ReplayLock lock(device_.mutex());
    state_ = state;
    error_ = error;
  }
  if (state == State::Failed && device_.log_) device_.log_(LOGGER_ERROR, "Replay stopped: " + error);
}

}  // namespace chronode::native
