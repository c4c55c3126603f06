#pragma once
// A virtual Chronode of the native library: eight inputs under channel
// numbering scheme ONE whose time tags come from a replayed tag file instead
// of hardware. It keeps the per-channel settings the replay applies (dead
// time, input delay, conditional filter) and the counting cores of the
// measurements created on it.
//
// Threads: the server calls the device on its instrument thread, the replay
// runs on a thread of its own. mutex() guards the settings, the sink list
// and every sink's state.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chronode.h"
#include "replay_engine.h"
#include "tag_recorder.h"
#include "tag_sink.h"

namespace chronode::native {

struct ChannelSettings {
  bool testSignal = false;
  std::int64_t deadtime = 0;    // ps
  std::int64_t inputDelay = 0;  // ps
};

// Limits of the settings a virtual input accepts.
inline constexpr std::int64_t kMaxDeadtime = 1'000'000'000'000;  // 1 s
inline constexpr std::int64_t kMaxInputDelay = 1'000'000'000;    // 1 ms either way

using LibraryLog = std::function<void(int level, const std::string& message)>;

// The device lock. A replay holds it for each block it feeds and lets go
// only for a moment between blocks; with a plain mutex it would take the
// lock straight back, block after block, while a call waits for it. Calls
// count themselves while they wait, and the replay lets them go first.
class DeviceMutex {
 public:
  void lock() {
    waiting_.fetch_add(1);
    mutex_.lock();
    waiting_.fetch_sub(1);
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  // The replay's lock: taken once no call waits for it.
  void lockAfterCalls();

 private:
  std::mutex mutex_;
  std::atomic<int> waiting_{0};
};

class VirtualChronode : public Device {
  CHRONODE_OPERATIONS(VirtualChronode)

 public:
  VirtualChronode(std::string serial, LibraryLog log);
  ~VirtualChronode() override;
  std::string className() const override { return "ChronodeVirtual"; }

  DeviceMutex& mutex() { return mutex_; }
  // Called by measurements as they come and go.
  void attach(const std::shared_ptr<TagSink>& sink);
  void detach(const std::shared_ptr<TagSink>& sink);
  // Called by the library when the device is freed.
  void release();

  // ---- Operations reachable by name ----
  std::string getSerial() const { return serial_; }
  std::string getModel() const { return "Chronode Virtual"; }
  int getPsPerClock() const { return 1000; }
  int getChannelNumberScheme() const { return CN_CHANNEL_NUMBER_SCHEME_ONE; }
  std::vector<int> getChannelList() const;
  int getInvertedChannel(int channel) const;
  Value getConfiguration() const;
  long long getOverflows() const { return 0; }
  void clearOverflows() {}

  void setTestSignal(int channel, bool enabled);
  bool getTestSignal(int channel);
  // Returns the dead time now in force.
  long long setDeadtime(int channel, long long deadtime);
  long long getDeadtime(int channel);
  void setInputDelay(int channel, long long delay);
  long long getInputDelay(int channel);
  // A replayed input has no divider: only 1 is accepted, and read.
  void setEventDivider(int channel, int divider);
  int getEventDivider(int channel);

  void setConditionalFilter(const Value& trigger, const Value& filtered);
  std::vector<int> getConditionalFilterTrigger();
  std::vector<int> getConditionalFilterFiltered();
  void setNormalization(bool state);
  bool getNormalization();

  void setSoftwareClock(int channel, double input_frequency, int averaging_periods, bool wait_until_locked);
  void disableSoftwareClock();
  Value getSoftwareClockState();

  // Speed of a replay as a multiple of real time; zero or below: as fast as possible.
  void setReplaySpeed(double speed);
  double getReplaySpeed();
  // Replays a time-tag file from begin ps after its first tag for duration
  // ps (negative: to the end), into every running measurement; with loop,
  // over and over until stopped. Returns the progress record.
  Value replay(const std::string& file, long long begin, long long duration, bool loop);
  // The same for a sample file, named as getSampleFiles names it (with or
  // without ".cntags").
  Value replaySample(const std::string& name, long long begin, long long duration, bool loop);
  void stopReplay();
  Value getReplayProgress();
  // The sample tag files installed beside the library: name, path, tags, duration.
  Value getSampleFiles();

  // Feeds the device in real time from its live sources (given: they become
  // the device's sources; null: the ones it has), endlessly until
  // stopReplay or another replay. Returns the progress record.
  Value startLive(const Value& sources);
  // The live sources; a running live feed changes to them at once.
  void setLiveSources(const Value& sources);
  Value getLiveSources();

  // Records what the inputs pass (the tags the measurements get) into a
  // time-tag file on the server's machine until stopRecording. Returns the
  // recording's progress record.
  Value startRecording(const std::string& file);
  // Ends the recording: its tags are written, the count last.
  Value stopRecording();
  Value getRecordingProgress();

 private:
  friend class ReplayEngine;
  // Throws for a channel the device does not have.
  static int checkedSlot(int channel);
  std::vector<int> channelList(const Value& v, const char* what) const;
  LiveSettings liveSettings() const;  // lock held
  // Hands the settings to a running live feed. Lock held.
  void changeLive();

  std::string serial_;
  LibraryLog log_;

  DeviceMutex mutex_;
  // ---- guarded by mutex_ ----
  std::array<ChannelSettings, kChannelSlots> channels_{};
  std::vector<int> condTrigger_, condFiltered_;
  bool normalization_ = true;
  double replaySpeed_ = 1.0;
  std::vector<std::shared_ptr<TagSink>> sinks_;
  std::vector<LiveSourceSpec> liveSources_;
  // The last recording; among the sinks while it records.
  std::shared_ptr<TagRecorder> recorder_;
  bool recording_ = false;
  bool clockEnabled_ = false;
  int clockChannel_ = CHANNEL_UNUSED;
  double clockFrequency_ = 0;
  int clockPeriods_ = 0;

  // Declared last: destroyed first, so the replay ends before what it reads.
  ReplayEngine replay_{*this};
};

}  // namespace chronode::native
