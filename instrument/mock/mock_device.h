#pragma once
// Simulated devices of ChronodeMock. Everything a simulated device is follows
// from its serial: the third character from the end picks the model, the
// last one the channel numbering scheme. Each channel keeps its settings and a
// list of time tags that grows by a coin draw at every read, up to its newest
// kMockTagsKept tags.
#include <deque>
#include <string>
#include <vector>

#include "chronode.h"

namespace chronode {

// Model facts derived from a serial.
struct MockModel {
  std::string model;          // "Chronode Alpha" or "Chronode Beta"
  std::string internalModel;  // "Chronode Alpha", "Chronode Beta 8" or "Chronode Beta 18"
};

// Throws RuntimeError for a serial of fewer than three characters.
MockModel mockModelForSerial(const std::string& serial);

// Limits of the channel settings (the trigger level's depends on the model).
struct MockRange {
  double min, max;
};
inline constexpr int kMockMaxEventDivider = 65535;
inline constexpr int kMockMaxDeadtimeCycles = 65535;
// Tags a simulated channel keeps: a device polled for hours must not grow
// without end (eight clients polling three measurements of a channel at 10 Hz
// draw about 120 tags a second on it).
inline constexpr std::size_t kMockTagsKept = 4096;

// Firmware version the simulated devices report in their configuration.
inline constexpr const char* kMockFirmwareVersion = "1.0.0-mock";

// One channel of a simulated device. Its field names are also the attribute
// names of channelSetter and channelGetter.
class MockChannel {
 public:
  MockChannel(int number, long long initialDeadTime) : channelNumber(number), deadTime(initialDeadTime) {}

  // Appends the current wall-clock instant with even chance, then returns
  // the newest kMockTagsKept tags, oldest first (seconds since the epoch).
  const std::deque<double>& getTags();

  Value getAttribute(const std::string& attribute) const;
  void setAttribute(const std::string& attribute, const Value& value);

  int channelNumber;
  long long deadTime;
  long long inputDelay = 0;
  bool testSignal = false;
  double triggerLevel = 0.5;
  int eventDivider = 1;
  std::deque<double> tags;
};

// What physical and virtual simulated devices have in common. Reached by
// name through the tables of the two concrete classes.
class MockDevice : public Device {
 public:
  const std::string& getSerial() const { return serial_; }
  // An empty serial becomes "0x" and a hexadecimal number unique to this object.
  void setSerial(const std::string& serial);
  const std::string& getModel() const { return model_; }
  const std::string& getInternalModel() const { return internalModel_; }
  int getPsPerClock() const;
  int getChannelNumberScheme() const { return scheme_; }
  std::vector<int> getChannelList() const;
  int getInvertedChannel(int channel) const;
  int getStatus() const { return 1; }
  Value getConfiguration() const;
  virtual bool isVirtual() const = 0;

  // [min, max] volts. Levels outside it are refused.
  Value getTriggerLevelRange() const;
  // Per setting: min, max, unit and what happens outside ("refuse" or "clamp").
  Value getChannelSettingLimits() const;

  void setTestSignal(int channel, bool enabled);
  bool getTestSignal(int channel);
  void setTriggerLevel(int channel, double voltage);
  double getTriggerLevel(int channel);
  void setInputDelay(int channel, long long delay);
  long long getInputDelay(int channel);
  // Clamped into the dead-time range; returns the dead time now in force.
  long long setDeadtime(int channel, long long deadtime);
  long long getDeadtime(int channel);
  void setEventDivider(int channel, int divider);
  int getEventDivider(int channel);

  // Adds a random 0 ... 100 to the count and returns the new total.
  long long getOverflows();
  void clearOverflows() { overflows_ = 0; }

  void setConditionalFilter(std::vector<int> trigger, std::vector<int> filtered);
  std::vector<int> getConditionalFilterTrigger() const { return condTrigger_; }
  std::vector<int> getConditionalFilterFiltered() const { return condFiltered_; }
  void setFilter(Value state) { filter_ = std::move(state); }
  Value getFilter() const { return filter_; }
  void setNormalization(bool state) { normalization_ = state; }
  bool getNormalization() const { return normalization_; }

  // Blocks the caller for 0.3 s, as a synchronisation of the device would.
  void sync();
  void autoCalibration() {}
  void registerChannel(int) {}
  void unregisterChannel(int) {}
  Value getDistributionCount(int) { return nullptr; }
  Value getDistributionPSecs(int) { return nullptr; }

  bool channelSetter(int channel, const std::string& attribute, const Value& value);
  Value channelGetter(int channel, const std::string& attribute);
  // The channel of that number, searched in list order; the reference stays
  // valid for the life of the device.
  MockChannel& getChannelObject(int channel);
  // Appends one channel per entry of device's channel list.
  void initChannelDB(const MockDevice& device);

  // The clock locks at once; the wait flag is accepted for the interface's sake.
  void setSoftwareClock(int channel, double input_frequency, int averaging_periods, bool wait_until_locked);
  void disableSoftwareClock();
  Value getSoftwareClockState();

  static const OperationTable<MockDevice>& baseOperations();

 protected:
  MockRange triggerLevelRange() const;
  MockRange deadtimeRange() const;

  MockDevice(const std::string& serial, MockModel model, int scheme, std::string resolution);

 private:
  std::string serial_;
  std::string model_;
  std::string internalModel_;
  int scheme_;
  std::string resolution_;
  std::deque<MockChannel> channels_;  // deque: references stay valid when channels are appended
  bool normalization_ = false;
  Value filter_ = Value::object();
  std::vector<int> condTrigger_;
  std::vector<int> condFiltered_;
  long long overflows_ = 0;

  bool clockEnabled_ = false;
  int clockChannel_ = CHANNEL_UNUSED;
  double clockFrequency_ = 0;
  int clockPeriods_ = 0;
  long long clockErrorCounter_ = 0;
};

// A simulated physical device (class "Chronode"), with a network server that
// opens no socket.
class MockChronode : public MockDevice {
  CHRONODE_OPERATIONS(MockChronode)

 public:
  MockChronode(const std::string& serial, Resolution resolution);
  std::string className() const override { return "Chronode"; }
  bool isVirtual() const override { return false; }

  // Fails while a server runs.
  void startServer(int access_mode, std::vector<int> channels, int port);
  // Does nothing when no server runs.
  void stopServer() { serverRunning_ = false; }
  bool isServerRunning() const { return serverRunning_; }

 private:
  // Delegated to once the model derivation has accepted the serial.
  MockChronode(const std::string& serial, MockModel model, Resolution resolution);

  bool serverRunning_ = false;
  int serverAccessMode_ = 0;
  std::vector<int> serverChannels_;
  int serverPort_ = 0;
};

// A simulated virtual device: eight inputs under scheme ONE, Alpha timing,
// replay controls and no network server.
class MockVirtualChronode : public MockDevice {
  CHRONODE_OPERATIONS(MockVirtualChronode)

 public:
  MockVirtualChronode();
  std::string className() const override { return "ChronodeVirtual"; }
  bool isVirtual() const override { return true; }

  void setReplaySpeed(double speed);
  double getReplaySpeed() const { return replaySpeed_; }

 private:
  double replaySpeed_ = 1.0;
};

}  // namespace chronode
