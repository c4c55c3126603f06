/*
 * Simulates the instruments in memory: a device gets its model and channel numbering from its
 * serial or from fixed values, and its constructor then makes the channels, which depend on both.
 * Settings are read and written through getChannelObject, which throws for a number the device
 * lacks. Tags come into being by a random draw when a channel is read. Trigger level, dead time
 * and event divider have limits that the setters and channelSetter both keep. Operation tables map
 * names to members, the physical and virtual devices adding their own to a shared list.
 */
#include "mock/mock_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "errors.h"
#include "mock/mock_random.h"
#include "signatures.h"

namespace chronode {

// The third character from the end chooses the model: AB123 has '1' there and is a Beta 8, AB250
// has '2' and is a Beta 18. Every other character, letters too, gives an Alpha.
MockModel mockModelForSerial(const std::string& serial) {
  // size() is unsigned, so for a shorter serial size() - 3 would wrap to a huge index.
  if (serial.size() < 3) {
    throw RuntimeError("Cannot derive a Chronode model from the serial '" + serial +
                       "': a serial needs at least three characters");
  }
  switch (serial[serial.size() - 3]) {
    case '1': return {"Chronode Beta", "Chronode Beta 8"};
    case '2': return {"Chronode Beta", "Chronode Beta 18"};
    default: return {"Chronode Alpha", "Chronode Alpha"};
  }
}

namespace {

[[noreturn]] void channelNotFound(int channel) {
  // fixed text
  throw RuntimeError("Channel " + std::to_string(channel) + " was not found!!");
}

// Only called after mockModelForSerial accepted the serial.
int schemeForSerial(const std::string& serial) {
  // The last character chooses the numbering: AB250 counts channels from 0, AB123 uses signed
  // numbers without 0.
  return serial.back() == '0' ? CN_CHANNEL_NUMBER_SCHEME_ZERO : CN_CHANNEL_NUMBER_SCHEME_ONE;
}

int inputsOf(const std::string& internalModel) { return internalModel == "Chronode Beta 18" ? 18 : 8; }

template <class T>
T attributeValue(const Value& v, const std::string& attribute) {
  return ArgFrom<T>::get(v, "channelSetter", attribute);
}

}  // namespace

// ---- Channels -------------------------------------------------------------------

const std::deque<double>& MockChannel::getTags() {
  // Each call has an even chance of appending a tag, so reading alters the channel for its other
  // readers too. Appending at the back keeps the time order that the lower_bound searches need.
  // The reference is to the channel's own deque: the next call may add or drop a tag and so
  // invalidate iterators into it.
  if (mockUniformInt(0, 1) == 1) {
    tags.push_back(wallClockSeconds());
    if (tags.size() > kMockTagsKept) tags.pop_front();
  }
  return tags;
}

// The tags answered here are the stored ones as they stand; unlike getTags, this draws no new tag.
Value MockChannel::getAttribute(const std::string& attribute) const {
  if (attribute == "channelNumber") return channelNumber;
  if (attribute == "deadTime") return deadTime;
  if (attribute == "inputDelay") return inputDelay;
  if (attribute == "testSignal") return testSignal;
  if (attribute == "triggerLevel") return triggerLevel;
  if (attribute == "eventDivider") return eventDivider;
  if (attribute == "tags") return tags;
  throw RuntimeError("A simulated channel has no attribute '" + attribute + "'");
}

// Writes without checking limits, which depend on the device. MockDevice::channelSetter therefore
// sends the limited settings to its own setters and only the others here.
void MockChannel::setAttribute(const std::string& attribute, const Value& value) {
  if (attribute == "deadTime") {
    deadTime = attributeValue<long long>(value, attribute);
  } else if (attribute == "inputDelay") {
    inputDelay = attributeValue<long long>(value, attribute);
  } else if (attribute == "testSignal") {
    testSignal = attributeValue<bool>(value, attribute);
  } else if (attribute == "triggerLevel") {
    triggerLevel = attributeValue<double>(value, attribute);
  } else if (attribute == "eventDivider") {
    eventDivider = attributeValue<int>(value, attribute);
  } else if (attribute == "channelNumber" || attribute == "tags") {
    // The device finds channels by number and the measurements read the tags:
    // changing either from outside would corrupt both.
    throw RuntimeError("The attribute '" + attribute + "' of a simulated channel cannot be set");
  } else {
    throw RuntimeError("A simulated channel has no attribute '" + attribute + "'");
  }
}

// ---- Device -----------------------------------------------------------------------

MockDevice::MockDevice(const std::string& serial, MockModel model, int scheme, std::string resolution)
    : model_(std::move(model.model)),
      internalModel_(std::move(model.internalModel)),
      scheme_(scheme),
      resolution_(std::move(resolution)) {
  setSerial(serial);
  initChannelDB(*this);
}

// Changes the name only: a later call leaves model, numbering and channels as the constructor made
// them, whatever the new serial would have selected.
void MockDevice::setSerial(const std::string& serial) {
  if (!serial.empty()) {
    serial_ = serial;
    return;
  }
  // The counter is shared by all devices of the process, so those without a serial get 0x1000,
  // 0x1001 and so on.
  static unsigned long long next = 0x1000;
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", next++);
  serial_ = text;
}

// Picoseconds per clock cycle; it is also the dead time a new channel starts with and, on a
// physical device, the shortest one allowed.
int MockDevice::getPsPerClock() const { return model_ == "Chronode Alpha" ? 6000 : 2250; }

// Each input has two channels, a number and its inverted partner. With 8 inputs the signed scheme
// gives -8 ... -1 and 1 ... 8, the other 0 ... 15. The channels are created from this list, so it
// decides which numbers exist.
std::vector<int> MockDevice::getChannelList() const {
  const int n = inputsOf(internalModel_);
  std::vector<int> list;
  list.reserve(2 * n);
  if (scheme_ == CN_CHANNEL_NUMBER_SCHEME_ONE) {
    for (int c = -n; c <= -1; ++c) list.push_back(c);
    for (int c = 1; c <= n; ++c) list.push_back(c);
  } else {
    for (int c = 0; c < 2 * n; ++c) list.push_back(c);
  }
  return list;
}

// Answers CHANNEL_UNUSED for a number the device lacks instead of throwing. The list is checked
// first because the arithmetic below would turn any input into a number, valid or not.
int MockDevice::getInvertedChannel(int channel) const {
  const std::vector<int> list = getChannelList();
  if (std::find(list.begin(), list.end(), channel) == list.end()) return CHANNEL_UNUSED;
  if (scheme_ == CN_CHANNEL_NUMBER_SCHEME_ONE) return -channel;
  const int half = static_cast<int>(list.size()) / 2;
  // The second half of the list holds the inverted channels: with 16 channels, 3 gives 11 and 11
  // gives 3 back.
  return channel < half ? channel + half : channel - half;
}

Value MockDevice::getConfiguration() const {
  Value config = Value::object();
  config["firmware version"] = kMockFirmwareVersion;
  config["resolution"] = resolution_;
  config["serial"] = serial_;
  config["model"] = model_;
  return config;
}

// ---- Channel settings and their limits ----------------------------------------------
//
// As on the hardware: a trigger level or divider outside the input's range
// is refused and changes nothing; a dead time is clamped into its range and
// the setter answers the dead time now in force.

MockRange MockDevice::triggerLevelRange() const {
  // The Alpha inputs take positive levels only.
  if (!isVirtual() && model_ == "Chronode Alpha") return {0.0, 2.5};
  // Beta inputs and virtual devices. The virtual device also bears the model name Chronode Alpha,
  // which is why isVirtual() is asked as well as the model.
  return {-2.5, 2.5};
}

MockRange MockDevice::deadtimeRange() const {
  // A replayed stream has no input stage: its dead time may be zero.
  const double min = isVirtual() ? 0 : getPsPerClock();
  return {min, static_cast<double>(getPsPerClock()) * kMockMaxDeadtimeCycles};
}

Value MockDevice::getTriggerLevelRange() const {
  MockRange r = triggerLevelRange();
  return Value::array({r.min, r.max});
}

// The numbers come from the same ranges and constant the setters use, so the two agree. The words
// refuse and clamp are written by hand and must be changed along with a setter's behaviour.
Value MockDevice::getChannelSettingLimits() const {
  auto limit = [](Value min, Value max, const char* unit, const char* outOfRange) {
    Value record = Value::object();
    record["min"] = std::move(min);
    record["max"] = std::move(max);
    record["unit"] = unit;
    record["outOfRange"] = outOfRange;
    return record;
  };
  MockRange level = triggerLevelRange(), deadtime = deadtimeRange();
  Value limits = Value::object();
  limits["triggerLevel"] = limit(level.min, level.max, "V", "refuse");
  limits["deadtime"] = limit(static_cast<long long>(deadtime.min), static_cast<long long>(deadtime.max), "ps", "clamp");
  limits["eventDivider"] = limit(1, kMockMaxEventDivider, "", "refuse");
  return limits;
}

void MockDevice::setTestSignal(int channel, bool enabled) { getChannelObject(channel).testSignal = enabled; }
bool MockDevice::getTestSignal(int channel) { return getChannelObject(channel).testSignal; }
void MockDevice::setTriggerLevel(int channel, double voltage) {
  MockChannel& c = getChannelObject(channel);
  MockRange r = triggerLevelRange();
  // Written as a negated test so that NaN, which fails both comparisons, is refused as well. Both
  // ends are allowed: a physical Alpha takes 0 and 2.5 V but not -0.1 V.
  if (!(voltage >= r.min && voltage <= r.max)) {
    throw RuntimeError("Trigger level " + floatText(voltage) + " V refused on channel " + std::to_string(channel) +
                       ": the " + model_ + " accepts " + floatText(r.min) + " to " + floatText(r.max) + " V");
  }
  c.triggerLevel = voltage;
}
double MockDevice::getTriggerLevel(int channel) { return getChannelObject(channel).triggerLevel; }
void MockDevice::setInputDelay(int channel, long long delay) { getChannelObject(channel).inputDelay = delay; }
long long MockDevice::getInputDelay(int channel) { return getChannelObject(channel).inputDelay; }
long long MockDevice::setDeadtime(int channel, long long deadtime) {
  MockChannel& c = getChannelObject(channel);
  MockRange r = deadtimeRange();
  const auto min = static_cast<long long>(r.min), max = static_cast<long long>(r.max);
  // A physical Alpha asked for 100 ps stores and answers 6000, one clock cycle, so a caller has to
  // look at the answer to know what was set.
  return c.deadTime = std::clamp(deadtime, min, max);
}
long long MockDevice::getDeadtime(int channel) { return getChannelObject(channel).deadTime; }
void MockDevice::setEventDivider(int channel, int divider) {
  MockChannel& c = getChannelObject(channel);
  if (divider < 1 || divider > kMockMaxEventDivider) {
    throw RuntimeError("Event divider " + std::to_string(divider) + " refused on channel " + std::to_string(channel) +
                       ": the divider must be from 1 to " + std::to_string(kMockMaxEventDivider));
  }
  c.eventDivider = divider;
}
int MockDevice::getEventDivider(int channel) { return getChannelObject(channel).eventDivider; }

// Each reading adds a random 0 to 100, so the total does not fall from one reading to the next
// unless it is cleared in between.
long long MockDevice::getOverflows() {
  overflows_ += mockUniformInt(0, 100);
  return overflows_;
}

void MockDevice::setConditionalFilter(std::vector<int> trigger, std::vector<int> filtered) {
  condTrigger_ = std::move(trigger);
  condFiltered_ = std::move(filtered);
}

void MockDevice::sync() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

bool MockDevice::channelSetter(int channel, const std::string& attribute, const Value& value) {
  // The limited settings go through their setters, so the attribute route
  // cannot bypass the limits.
  if (attribute == "triggerLevel") {
    setTriggerLevel(channel, attributeValue<double>(value, attribute));
  } else if (attribute == "deadTime") {
    setDeadtime(channel, attributeValue<long long>(value, attribute));
  } else if (attribute == "eventDivider") {
    setEventDivider(channel, attributeValue<int>(value, attribute));
  } else {
    getChannelObject(channel).setAttribute(attribute, value);
  }
  // Reached only when the setting was accepted, since refusals throw. A dead time may have been
  // clamped without a sign here; getDeadtime tells the value in force.
  return true;
}

Value MockDevice::channelGetter(int channel, const std::string& attribute) {
  return getChannelObject(channel).getAttribute(attribute);
}

MockChannel& MockDevice::getChannelObject(int channel) {
  for (auto& c : channels_)
    if (c.channelNumber == channel) return c;
  channelNotFound(channel);
}

// Appends without clearing, so it must run only once per device: a second run would add each
// number again, and getChannelObject would find only the first of each pair.
void MockDevice::initChannelDB(const MockDevice& device) {
  const long long deadTime = getPsPerClock();
  for (int number : device.getChannelList()) channels_.emplace_back(number, deadTime);
}

void MockDevice::setSoftwareClock(int channel, double input_frequency, int averaging_periods, bool) {
  getChannelObject(channel);  // fails for a channel the device lacks
  // isfinite is needed beside the sign test, as NaN <= 0 is false and infinity is positive.
  if (!std::isfinite(input_frequency) || input_frequency <= 0) {
    throw RuntimeError("The software clock needs a positive input frequency, not " + floatText(input_frequency));
  }
  if (averaging_periods < 1) {
    throw RuntimeError("The software clock needs at least one averaging period, not " +
                       std::to_string(averaging_periods));
  }
  // State is written only after all checks, so a refused call leaves an earlier clock setting as
  // it was. An accepted one replaces it and starts the error count again at 0.
  clockEnabled_ = true;
  clockChannel_ = channel;
  clockFrequency_ = input_frequency;
  clockPeriods_ = averaging_periods;
  clockErrorCounter_ = 0;
}

void MockDevice::disableSoftwareClock() {
  clockEnabled_ = false;
  clockChannel_ = CHANNEL_UNUSED;
}

Value MockDevice::getSoftwareClockState() {
  Value state = Value::object();
  state["enabled"] = clockEnabled_;
  state["is_locked"] = clockEnabled_;
  // A locked loop jitters by a few hundredths of a picosecond per period and
  // a few picoseconds of phase.
  state["period_error"] = clockEnabled_ ? mockUniformReal(-0.05, 0.05) : 0.0;
  // With the clock off both errors are 0 and no random number is drawn, so asking does not shift a
  // seeded sequence.
  state["phase_error_estimation"] = clockEnabled_ ? mockUniformReal(0.0, 5.0) : 0.0;
  state["error_counter"] = clockErrorCounter_;
  return state;
}

// Holds the operations common to both kinds of device, built once on the first call. A new member
// becomes callable by name only when it is listed here or in a derived class's table.
const OperationTable<MockDevice>& MockDevice::baseOperations() {
  using D = MockDevice;
  static const OperationTable<D> table{
      deviceOp<D>("getSerial", &D::getSerial),
      deviceOp<D>("setSerial", &D::setSerial),
      deviceOp<D>("getModel", &D::getModel),
      deviceOp<D>("getPsPerClock", &D::getPsPerClock),
      deviceOp<D>("getChannelNumberScheme", &D::getChannelNumberScheme),
      deviceOp<D>("getChannelList", &D::getChannelList),
      deviceOp<D>("getInvertedChannel", &D::getInvertedChannel),
      deviceOp<D>("getStatus", &D::getStatus),
      deviceOp<D>("getConfiguration", &D::getConfiguration),
      deviceOp<D>("setTestSignal", &D::setTestSignal),
      deviceOp<D>("getTestSignal", &D::getTestSignal),
      deviceOp<D>("setTriggerLevel", &D::setTriggerLevel),
      deviceOp<D>("getTriggerLevel", &D::getTriggerLevel),
      deviceOp<D>("setInputDelay", &D::setInputDelay),
      deviceOp<D>("getInputDelay", &D::getInputDelay),
      deviceOp<D>("setDeadtime", &D::setDeadtime),
      deviceOp<D>("getDeadtime", &D::getDeadtime),
      deviceOp<D>("setEventDivider", &D::setEventDivider),
      deviceOp<D>("getEventDivider", &D::getEventDivider),
      deviceOp<D>("getTriggerLevelRange", &D::getTriggerLevelRange),
      deviceOp<D>("getChannelSettingLimits", &D::getChannelSettingLimits),
      deviceOp<D>("getOverflows", &D::getOverflows),
      deviceOp<D>("clearOverflows", &D::clearOverflows),
      deviceOp<D>("setConditionalFilter", &D::setConditionalFilter),
      deviceOp<D>("getConditionalFilterTrigger", &D::getConditionalFilterTrigger),
      deviceOp<D>("getConditionalFilterFiltered", &D::getConditionalFilterFiltered),
      deviceOp<D>("setFilter", &D::setFilter),
      deviceOp<D>("getFilter", &D::getFilter),
      deviceOp<D>("setNormalization", &D::setNormalization),
      deviceOp<D>("getNormalization", &D::getNormalization),
      deviceOp<D>("sync", &D::sync),
      deviceOp<D>("autoCalibration", &D::autoCalibration),
      deviceOp<D>("registerChannel", &D::registerChannel),
      deviceOp<D>("unregisterChannel", &D::unregisterChannel),
      deviceOp<D>("getDistributionCount", &D::getDistributionCount),
      deviceOp<D>("getDistributionPSecs", &D::getDistributionPSecs),
      deviceOp<D>("channelSetter", &D::channelSetter),
      deviceOp<D>("channelGetter", &D::channelGetter),
      deviceOp<D>("setSoftwareClock", &D::setSoftwareClock),
      deviceOp<D>("disableSoftwareClock", &D::disableSoftwareClock),
      deviceOp<D>("getSoftwareClockState", &D::getSoftwareClockState),
  };
  return table;
}

// ---- Physical device ------------------------------------------------------------------

MockChronode::MockChronode(const std::string& serial, Resolution resolution)
    : MockChronode(serial, mockModelForSerial(serial), resolution) {}

// The delegating constructor has already worked out the model argument, so a serial that is too
// short has thrown before schemeForSerial looks at its last character.
MockChronode::MockChronode(const std::string& serial, MockModel model, Resolution resolution)
    : MockDevice(serial, std::move(model), schemeForSerial(serial), resolutionName(resolution)) {}

// Records the server's state and opens no socket. The checks precede the first write, so a refused
// call changes nothing; an empty channel list passes.
void MockChronode::startServer(int access_mode, std::vector<int> channels, int port) {
  if (serverRunning_) {
    throw RuntimeError("The network server of Chronode " + getSerial() + " is already running on port " +
                       std::to_string(serverPort_));
  }
  if (port < 1 || port > 65535) {
    throw RuntimeError("The network server needs a port from 1 to 65535, not " + std::to_string(port));
  }
  for (int c : channels) getChannelObject(c);  // fails for a channel the device lacks
  serverRunning_ = true;
  serverAccessMode_ = access_mode;
  serverChannels_ = std::move(channels);
  serverPort_ = port;
}

const OperationTable<MockChronode>& MockChronode::operations() {
  using D = MockChronode;
  static const OperationTable<D> table(MockDevice::baseOperations(), {
                                                                         deviceOp<D>("startServer", &D::startServer),
                                                                         deviceOp<D>("stopServer", &D::stopServer),
                                                                     });
  return table;
}

// ---- Virtual device ---------------------------------------------------------------------

MockVirtualChronode::MockVirtualChronode()
    : MockDevice("", {"Chronode Alpha", "Chronode Alpha"}, CN_CHANNEL_NUMBER_SCHEME_ONE, "Standard") {
  // By now the base constructor has replaced the empty serial with a generated one and made the
  // Alpha channels -8 ... -1 and 1 ... 8.
  setNormalization(true);
}

void MockVirtualChronode::setReplaySpeed(double speed) {
  if (!std::isfinite(speed)) throw RuntimeError("The replay speed must be a finite number, not " + floatText(speed));
  replaySpeed_ = speed;
}

const OperationTable<MockVirtualChronode>& MockVirtualChronode::operations() {
  using D = MockVirtualChronode;
  static const OperationTable<D> table(MockDevice::baseOperations(),
                                       {
                                           deviceOp<D>("setReplaySpeed", &D::setReplaySpeed),
                                           deviceOp<D>("getReplaySpeed", &D::getReplaySpeed),
                                       });
  return table;
}

}  // namespace chronode
