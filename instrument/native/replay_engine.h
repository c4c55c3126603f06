#pragma once
// The replay of a time-tag file on a virtual device: one thread per replay
// reads the file once, front to back, applies the device's input settings
// (dead time, conditional filter, input delay) and feeds each
// block of surviving tags to every running measurement of the device, the
// measurements spread over worker threads while the next block is read.
// Paced to real time or a multiple of it, or as fast as the file can be read.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "block_scan.h"
#include "live_source.h"
#include "sink_fan_out.h"
#include "tag_file.h"
#include "tag_sink.h"
#include "value.h"

namespace chronode::native {

class VirtualChronode;

class ReplayEngine {
 public:
  explicit ReplayEngine(VirtualChronode& device) : device_(device) {}
  ~ReplayEngine() { stop(); }
  ReplayEngine(const ReplayEngine&) = delete;
  ReplayEngine& operator=(const ReplayEngine&) = delete;

  // Opens the file (a bad file throws here, to the caller) and replays it
  // from begin ps after its first tag for duration ps (negative: to its
  // end). A replay already running is stopped first. A loop starts the
  // range again at its end, each round later by the round's length, so tag
  // times keep increasing; it runs until stopped.
  void start(const std::string& path, std::int64_t begin, std::int64_t duration, bool loop = false);
  // Feeds the device from a live source in real time until stopped; a
  // replay already running is stopped first. The feed's time starts at 0.
  void startLive(std::shared_ptr<LiveSource> source);
  // Ends a running replay or live feed; its measurements keep what they counted.
  void stop();
  // The live source while a live feed runs, else null. Lock held.
  LiveSource* liveSource() const { return state_ == State::Running ? live_.get() : nullptr; }
  // Progress record; call with the device lock held.
  Value progress() const;

  // Tags per block handed to the measurements.
  static constexpr std::size_t kBlock = 4096;
  // The shortest round of a loop: a tiny range would otherwise go round
  // millions of times a second.
  static constexpr std::int64_t kMinRound = 1'000'000'000;  // 1 ms

 private:
  enum class State { Idle, Running, Finished, Stopped, Failed };
  void run(std::unique_ptr<tags::TagReader> reader, std::int64_t endIndex);
  void runLive();
  // Forgets the input state of the last replay; the next one starts at
  // startTime ps. Lock held.
  void resetInput(std::int64_t startTime);
  // Filters records into the block buffers; returns the number of records
  // taken (all of them unless a later one lies beyond limit). plainAfter:
  // the records were found plain (recordsArePlain) after a tag at that
  // time. index: the records' channels, records[0] being its record
  // indexAt. Lock held.
  std::size_t filter(const tags::TagRecord* records, std::size_t count, std::int64_t limit,
                     std::optional<std::int64_t> plainAfter = std::nullopt, const ChannelIndex* index = nullptr,
                     std::size_t indexAt = 0);
  std::size_t filterPlain(const tags::TagRecord* records, std::size_t count, std::int64_t limit, bool checked,
                          const ChannelIndex* index, std::size_t indexAt);
  // Moves the held tags due by until into the block. Lock held.
  void releaseHeld(std::int64_t until);
  // Hands the block built so far to the measurements, running alongside
  // while they count it; hurried: the replay is behind its clock, so the
  // measurements count on several cores. Lock held.
  void feed(std::int64_t end, const std::function<void()>& alongside = {}, bool hurried = true);
  void finish(State state, const std::string& error);
  // Lets the clock reach the next round of a loop and moves the replay
  // there: Running to go on, Stopped, or Finished when the next round's
  // times would leave the 64-bit range.
  State nextRound();
  std::int64_t pacedLimit();
  bool waitFor(std::int64_t nanoseconds);

  VirtualChronode& device_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  std::mutex waitMutex_;
  std::condition_variable wake_;

  // ---- guarded by the device lock ----
  State state_ = State::Idle;
  std::string path_, error_;
  tags::RecordingInfo recording_;  // the replayed file's
  std::string orderError_;         // set by filter() at a tag out of time order
  std::uint64_t timeUnit_ = 1;
  std::int64_t startTime_ = 0, endTime_ = 0;  // ps
  std::uint64_t total_ = 0, taken_ = 0, dropped_ = 0, skipped_ = 0;
  std::int64_t position_ = 0;  // ps: the replay has fed everything before
  // A loop: each round's tags are offset_ later than the file says; a round
  // lasts period_ ps. Set before the replay thread starts.
  bool loop_ = false;
  std::int64_t period_ = 0, offset_ = 0;
  std::uint64_t rounds_ = 0;  // rounds completed
  // A live feed's source (null for a file); set before the thread starts.
  std::shared_ptr<LiveSource> live_;
  // Input state between blocks.
  std::int64_t lastRaw_ = 0;
  std::int64_t lastKept_[kChannelSlots]{};
  bool haveKept_[kChannelSlots]{};
  bool armed_ = false;
  // Tags held back until no earlier tag can follow them (input delays), in
  // time order, and the time up to which no more can come before them.
  std::vector<std::pair<std::int64_t, std::int8_t>> held_;
  std::int64_t settled_ = INT64_MAX;
  // The block being built: its buffer keeps its size between blocks and is
  // never zero-filled.
  struct BlockBuffer {
    std::unique_ptr<tags::TagRecord[]> tags;
    std::size_t size = 0, capacity = 0;
    void reserve(std::size_t n);
    void push(std::int64_t t, int c) {
      if (size == capacity) reserve(std::max(2 * capacity, kBlock));
      tags[size++] = {c, 0, t};
    }
  } block_;
  // Records that go to the measurements as the reader holds them, instead
  // of block_: set by filterPlain when they need no change, used by the next
  // feed().
  std::span<const tags::TagRecord> direct_;
  const ChannelIndex* directIndex_ = nullptr;  // direct_'s channels, if known
  std::size_t directIndexAt_ = 0;

  // ---- replay thread only ----
  SinkFanOut* fanOut_ = nullptr;  // the run's workers
  double pacedSpeed_ = 0;
  std::int64_t paceWall_ = 0, pacePosition_ = 0;
};

}  // namespace chronode::native
