// The virtual device's settings and its operation table.
#include "virtual_device.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "errors.h"
#include "live_source_records.h"
#include "sample_files.h"
#include "signatures.h"

namespace chronode::native {

// The wait is bounded: after 10000 yields the replay queues for the mutex like any other thread,
// so a steady stream of calls can slow it but not stop it. It takes mutex_ directly rather than
// through lock(), as counting itself in waiting_ would make it look like a waiting call.
void DeviceMutex::lockAfterCalls() {
  // A waiting call holds the lock within microseconds of being woken.
  for (int spins = 0; waiting_.load() > 0 && spins < 10000; ++spins) std::this_thread::yield();
  mutex_.lock();
}

VirtualChronode::VirtualChronode(std::string serial, LibraryLog log)
    : serial_(std::move(serial)), log_(std::move(log)) {}

VirtualChronode::~VirtualChronode() { release(); }

// The list shares ownership, so an attached sink stays alive until detach takes it out, even when
// its measurement has let go of it.
void VirtualChronode::attach(const std::shared_ptr<TagSink>& sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sink);
}

// Removes each entry equal to sink, and does nothing when it is not in the list, so a second
// detach changes nothing.
void VirtualChronode::detach(const std::shared_ptr<TagSink>& sink) {
  std::lock_guard lock(mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

// The feed ends before the recording, so the file gets what was replayed up to the stop. It must
// be called without the lock, which stopRecording takes itself and which is not recursive. The
// destructor runs it again after an explicit release; the second stopRecording then finds
// recording_ false and finishes nothing.
void VirtualChronode::release() {
  replay_.stop();
  stopRecording();
}

// Each use of a caller's channel number as an index into channels_ goes through here first. It
// reads no device state, so callers run it before they lock. The bounds follow kInputs but the
// message spells out 8, so the two have to change together.
int VirtualChronode::checkedSlot(int channel) {
  if (channel == 0 || channel < -kInputs || channel > kInputs)
    throw RuntimeError("Channel " + std::to_string(channel) +
                       " does not exist on a virtual Chronode: its channels are 1 to 8 and -1 to -8");
  return slotOf(channel);
}

std::vector<int> VirtualChronode::getChannelList() const {
  std::vector<int> list;
  // Ascending, with 0 left out as it names no channel: for eight inputs -8 to -1, then 1 to 8,
  // sixteen numbers.
  for (int c = -kInputs; c <= kInputs; ++c)
    if (c != 0) list.push_back(c);
  return list;
}

// Answers an unknown channel with a value where the setters throw: 3 gives -3, -3 gives 3, and 0
// or 9 gives CHANNEL_UNUSED.
int VirtualChronode::getInvertedChannel(int channel) const {
  if (channel == 0 || channel < -kInputs || channel > kInputs) return CHANNEL_UNUSED;
  return -channel;
}

// Takes no lock, as it reads none of the fields that mutex_ guards. A guarded setting added to
// this record would need it.
Value VirtualChronode::getConfiguration() const {
  Value config = Value::object();
  config["firmware version"] = "virtual";
  config["resolution"] = "Standard";
  config["serial"] = serial_;
  config["model"] = getModel();
  config["channels"] = getChannelList();
  return config;
}

void VirtualChronode::setTestSignal(int channel, bool enabled) {
  const int slot = checkedSlot(channel);
  std::lock_guard lock(mutex_);
  channels_[slot].testSignal = enabled;
  // Still under the lock, which changeLive requires, so a running live feed gets the flags as just
  // stored.
  changeLive();
}

bool VirtualChronode::getTestSignal(int channel) {
  const int slot = checkedSlot(channel);
  std::lock_guard lock(mutex_);
  return channels_[slot].testSignal;
}

// Both ends of the range are allowed. The check comes before the store, so a refused value leaves
// the old dead time in force. There is no changeLive here or in setInputDelay, because
// LiveSettings is filled from the sources and the test signals alone.
long long VirtualChronode::setDeadtime(int channel, long long deadtime) {
  const int slot = checkedSlot(channel);
  if (deadtime < 0 || deadtime > kMaxDeadtime)
    throw RuntimeError("The dead time of channel " + std::to_string(channel) + " must be from 0 to " +
                       std::to_string(kMaxDeadtime) + " ps, not " + std::to_string(deadtime));
  std::lock_guard lock(mutex_);
  return channels_[slot].deadtime = deadtime;
}

long long VirtualChronode::getDeadtime(int channel) {
  const int slot = checkedSlot(channel);
  std::lock_guard lock(mutex_);
  return channels_[slot].deadtime;
}

// The delay is signed and the limit applies both ways: -1000000000 ps is accepted, -1000000001 ps
// is refused and the old delay stays.
void VirtualChronode::setInputDelay(int channel, long long delay) {
  const int slot = checkedSlot(channel);
  if (delay < -kMaxInputDelay || delay > kMaxInputDelay)
    throw RuntimeError("The input delay of channel " + std::to_string(channel) + " must be from " +
                       std::to_string(-kMaxInputDelay) + " to " + std::to_string(kMaxInputDelay) + " ps, not " +
                       std::to_string(delay));
  std::lock_guard lock(mutex_);
  channels_[slot].inputDelay = delay;
}

long long VirtualChronode::getInputDelay(int channel) {
  const int slot = checkedSlot(channel);
  std::lock_guard lock(mutex_);
  return channels_[slot].inputDelay;
}

// Like its trigger level, a replayed input has no event divider: every tag of
// the file passes. A divider of 1 is what it has, so that is accepted.
void VirtualChronode::setEventDivider(int channel, int divider) {
  // Called for its exception alone: an unknown channel is reported as such, whatever the divider.
  checkedSlot(channel);
  if (divider != 1)
    throw RuntimeError("Channel " + std::to_string(channel) +
                       " of a virtual Chronode has no event divider: every replayed tag passes, so its divider is 1, "
                       "not " +
                       std::to_string(divider));
}

int VirtualChronode::getEventDivider(int channel) {
  checkedSlot(channel);
  return 1;
}

// Turns one argument of setConditionalFilter into checked channel numbers. Null means no channels.
// Repeats are dropped and the first order is kept, so [3, -2, 3] becomes 3, -2. The first bad
// entry throws, and no partial list gets out.
std::vector<int> VirtualChronode::channelList(const Value& v, const char* what) const {
  if (v.is_null()) return {};
  if (!v.is_array()) throw RuntimeError(std::string("The conditional filter's ") + what + " channels must be a list");
  std::vector<int> out;
  for (const auto& c : v) {
    // Tested before integerIn, which takes booleans as numbers: true would otherwise pass as
    // channel 1.
    if (!c.is_number_integer())
      throw RuntimeError(std::string("The conditional filter's ") + what + " channels must be channel numbers, not " +
                         valueRepr(c));
    // Refuses a number too large for int instead of wrapping it; 4294967297 would otherwise turn
    // into channel 1 and pass checkedSlot.
    const int channel = integerIn<int>(c, "setConditionalFilter", what);
    checkedSlot(channel);
    if (std::find(out.begin(), out.end(), channel) == out.end()) out.push_back(channel);
  }
  return out;
}

// Both lists are built before the lock is taken, so an error in either leaves the old filter
// whole. Both are then replaced under one lock, so nobody who holds it sees a new trigger list
// beside an old filtered one.
void VirtualChronode::setConditionalFilter(const Value& trigger, const Value& filtered) {
  std::vector<int> t = channelList(trigger, "trigger");
  std::vector<int> f = channelList(filtered, "filtered");
  std::lock_guard lock(mutex_);
  condTrigger_ = std::move(t);
  condFiltered_ = std::move(f);
}

std::vector<int> VirtualChronode::getConditionalFilterTrigger() {
  std::lock_guard lock(mutex_);
  return condTrigger_;
}

std::vector<int> VirtualChronode::getConditionalFilterFiltered() {
  std::lock_guard lock(mutex_);
  return condFiltered_;
}

void VirtualChronode::setNormalization(bool state) {
  std::lock_guard lock(mutex_);
  normalization_ = state;
}

bool VirtualChronode::getNormalization() {
  std::lock_guard lock(mutex_);
  return normalization_;
}

// The last argument, whether to wait for the lock, is ignored: the state reports an enabled clock
// as locked at once, so there is nothing to wait for.
void VirtualChronode::setSoftwareClock(int channel, double input_frequency, int averaging_periods, bool) {
  checkedSlot(channel);
  // The isfinite test is needed beside the comparison: NaN <= 0 is false, so NaN would get
  // through.
  if (!std::isfinite(input_frequency) || input_frequency <= 0)
    throw RuntimeError("The software clock needs a positive input frequency, not " + floatText(input_frequency));
  if (averaging_periods < 1)
    throw RuntimeError("The software clock needs at least one averaging period, not " +
                       std::to_string(averaging_periods));
  std::lock_guard lock(mutex_);
  clockEnabled_ = true;
  clockChannel_ = channel;
  clockFrequency_ = input_frequency;
  clockPeriods_ = averaging_periods;
}

// Frequency and averaging periods are kept, so getSoftwareClockState goes on reporting the last
// ones while its clock_channel is null.
void VirtualChronode::disableSoftwareClock() {
  std::lock_guard lock(mutex_);
  clockEnabled_ = false;
  clockChannel_ = CHANNEL_UNUSED;
}

Value VirtualChronode::getSoftwareClockState() {
  std::lock_guard lock(mutex_);
  Value state = Value::object();
  state["enabled"] = clockEnabled_;
  // Replayed tags carry their own time base: the clock is taken as locked.
  state["is_locked"] = clockEnabled_;
  state["period_error"] = 0.0;
  state["phase_error_estimation"] = 0.0;
  state["error_counter"] = 0;
  state["clock_channel"] = clockEnabled_ ? Value(clockChannel_) : Value();
  state["input_frequency"] = clockFrequency_;
  state["averaging_periods"] = clockPeriods_;
  return state;
}

// Zero and negative speeds are valid and mean as fast as possible; NaN and the infinities are
// refused.
void VirtualChronode::setReplaySpeed(double speed) {
  if (!std::isfinite(speed)) throw RuntimeError("The replay speed must be a finite number, not " + floatText(speed));
  std::lock_guard lock(mutex_);
  replaySpeed_ = speed;
}

double VirtualChronode::getReplaySpeed() {
  std::lock_guard lock(mutex_);
  return replaySpeed_;
}

// The lock is not held here, as getReplayProgress takes it and a second lock on the same thread
// would hang.
Value VirtualChronode::replay(const std::string& file, long long begin, long long duration, bool loop) {
  replay_.start(file, begin, duration, loop);
  return getReplayProgress();
}

Value VirtualChronode::replaySample(const std::string& name, long long begin, long long duration, bool loop) {
  const auto path = samplePath(name);
  // An unknown name fails with the names that would have worked, joined by commas, or with a note
  // that there are no samples.
  if (!path) {
    std::string names;
    for (const auto& s : sampleTagFiles()) names += (names.empty() ? "" : ", ") + s["name"].get<std::string>();
    throw RuntimeError("There is no sample file named " + valueRepr(Value(name)) + " beside the library" +
                       (names.empty() ? std::string(": it has none") : ": its samples are " + names));
  }
  return replay(*path, begin, duration, loop);
}

void VirtualChronode::stopReplay() { replay_.stop(); }

// The speed is added from the device's own setting, so the record carries it whether or not a
// replay runs.
Value VirtualChronode::getReplayProgress() {
  std::lock_guard lock(mutex_);
  Value p = replay_.progress();
  p["speed"] = replaySpeed_;
  return p;
}

Value VirtualChronode::getSampleFiles() { return sampleTagFiles(); }

LiveSettings VirtualChronode::liveSettings() const {
  LiveSettings settings{liveSources_, 0};
  // Both polarities belong to one input, so a test signal on either sets its bit. Input n has bit
  // n - 1: test signals on channels 1 and -3 give 1 + 4 = 5.
  for (int input = 1; input <= kInputs; ++input)
    if (channels_[slotOf(input)].testSignal || channels_[slotOf(-input)].testSignal)
      settings.testSignals |= 1u << (input - 1);
  return settings;
}

void VirtualChronode::changeLive() {
  // Without a live feed the pointer is null and nothing is handed over; the next startLive
  // collects the stored settings itself.
  if (LiveSource* live = replay_.liveSource()) live->change(liveSettings());
}

Value VirtualChronode::startLive(const Value& sources) {
  std::shared_ptr<LiveSource> live;
  {
    std::vector<LiveSourceSpec> specs;
    // Parsed before the lock and before anything is stored, so bad records leave the device's
    // sources and a running feed as they were.
    if (!sources.is_null()) specs = liveSourcesFromRecords(sources);
    std::lock_guard lock(mutex_);
    if (!sources.is_null()) liveSources_ = std::move(specs);
    // The settings are copied under the same lock that stored the sources, so the new feed starts
    // with exactly these. The block then ends the lock, which getReplayProgress needs below.
    live = std::make_shared<LiveSource>(std::random_device{}(), liveSettings());
  }
  replay_.startLive(std::move(live));
  return getReplayProgress();
}

// The sources are kept even when no live feed runs, and a later startLive(null) uses them. Records
// that fail to parse throw before the old ones are touched.
void VirtualChronode::setLiveSources(const Value& sources) {
  std::vector<LiveSourceSpec> specs = liveSourcesFromRecords(sources);
  std::lock_guard lock(mutex_);
  liveSources_ = std::move(specs);
  changeLive();
}

Value VirtualChronode::getLiveSources() {
  std::lock_guard lock(mutex_);
  return liveSourceRecords(liveSources_);
}

Value VirtualChronode::startRecording(const std::string& file) {
  {
    std::lock_guard lock(mutex_);
    // Two flags matter here: recording_ says the recorder is among the sinks, its own progress
    // says whether it still records. Only when both hold is a new recording refused. recorder_ is
    // set whenever recording_ is true, so the test order keeps a null pointer from being read.
    if (recording_ && recorder_->progress()["recording"].get<bool>())
      throw RuntimeError("The device records into " + valueRepr(recorder_->progress()["file"]) +
                         " already: stop that recording first");
  }
  stopRecording();  // one that failed on its own
  std::shared_ptr<TagRecorder> recorder;
  try {
    // Built outside the lock, so opening the file holds up neither the replay nor other calls. If
    // it fails, recorder_ still is the previous recorder and its progress stays readable.
    recorder = std::make_shared<TagRecorder>(file);
  } catch (const tags::TagFileError& e) {
    throw RuntimeError(e.what());
  }
  // Recorder, flag and sink entry change under one lock, as stopRecording relies on the three
  // agreeing.
  std::lock_guard lock(mutex_);
  recorder_ = recorder;
  recording_ = true;
  sinks_.push_back(recorder);
  return recorder_->progress();
}

Value VirtualChronode::stopRecording() {
  std::shared_ptr<TagRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    if (recording_) {
      recorder = recorder_;
      sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), recorder_), sinks_.end());
      // Cleared in the same locked step that takes the recorder out of the sinks, so of two
      // concurrent stops just one goes on to finish it.
      recording_ = false;
    }
  }
  // Runs after the recorder has left the sinks, so no further block reaches it, and without the
  // lock, so completing the file does not hold up the replay. recorder_ is kept for the progress
  // record returned next.
  if (recorder) recorder->finish();
  return getRecordingProgress();
}

Value VirtualChronode::getRecordingProgress() {
  std::lock_guard lock(mutex_);
  // After the first recording this reports the last one, running or ended; the idle record below
  // is for a device that has not recorded yet.
  if (recorder_) return recorder_->progress();
  Value p = Value::object();
  p["state"] = "idle";
  p["recording"] = false;
  p["file"] = Value();
  p["tags"] = 0;
  p["error"] = Value();
  return p;
}

// Built once, on the first call, and shared by all virtual devices; the overrides from
// CHRONODE_OPERATIONS answer from it. A method without a row cannot be called by name and ends in
// FunctionNotFound, which is how attach, detach and release stay internal. The row order is the
// order operationNames gives, and a repeated name throws when the table is built.
const OperationTable<VirtualChronode>& VirtualChronode::operations() {
  using D = VirtualChronode;
  static const OperationTable<D> table{
      deviceOp<D>("getSerial", &D::getSerial),
      deviceOp<D>("getModel", &D::getModel),
      deviceOp<D>("getPsPerClock", &D::getPsPerClock),
      deviceOp<D>("getChannelNumberScheme", &D::getChannelNumberScheme),
      deviceOp<D>("getChannelList", &D::getChannelList),
      deviceOp<D>("getInvertedChannel", &D::getInvertedChannel),
      deviceOp<D>("getConfiguration", &D::getConfiguration),
      deviceOp<D>("getOverflows", &D::getOverflows),
      deviceOp<D>("clearOverflows", &D::clearOverflows),
      deviceOp<D>("setTestSignal", &D::setTestSignal),
      deviceOp<D>("getTestSignal", &D::getTestSignal),
      deviceOp<D>("setDeadtime", &D::setDeadtime),
      deviceOp<D>("getDeadtime", &D::getDeadtime),
      deviceOp<D>("setInputDelay", &D::setInputDelay),
      deviceOp<D>("getInputDelay", &D::getInputDelay),
      deviceOp<D>("setEventDivider", &D::setEventDivider),
      deviceOp<D>("getEventDivider", &D::getEventDivider),
      deviceOp<D>("setConditionalFilter", &D::setConditionalFilter),
      deviceOp<D>("getConditionalFilterTrigger", &D::getConditionalFilterTrigger),
      deviceOp<D>("getConditionalFilterFiltered", &D::getConditionalFilterFiltered),
      deviceOp<D>("setNormalization", &D::setNormalization),
      deviceOp<D>("getNormalization", &D::getNormalization),
      deviceOp<D>("setSoftwareClock", &D::setSoftwareClock),
      deviceOp<D>("disableSoftwareClock", &D::disableSoftwareClock),
      deviceOp<D>("getSoftwareClockState", &D::getSoftwareClockState),
      deviceOp<D>("setReplaySpeed", &D::setReplaySpeed),
      deviceOp<D>("getReplaySpeed", &D::getReplaySpeed),
      deviceOp<D>("replay", &D::replay),
      deviceOp<D>("replaySample", &D::replaySample),
      deviceOp<D>("stopReplay", &D::stopReplay),
      deviceOp<D>("getReplayProgress", &D::getReplayProgress),
      deviceOp<D>("getSampleFiles", &D::getSampleFiles),
      deviceOp<D>("startLive", &D::startLive),
      deviceOp<D>("setLiveSources", &D::setLiveSources),
      deviceOp<D>("getLiveSources", &D::getLiveSources),
      deviceOp<D>("startRecording", &D::startRecording),
      deviceOp<D>("stopRecording", &D::stopRecording),
      deviceOp<D>("getRecordingProgress", &D::getRecordingProgress),
  };
  return table;
}

}  // namespace chronode::native
