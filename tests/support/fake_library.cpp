/*
 * Stands in for the instrument library: a by-name call goes through FakeObject::invoke, which
 * writes it to the shared CallLog and then runs a handler from the object's map. The constructors
 * fill those maps with handlers over plain fields, which tests can set and inspect. FakeLibrary's
 * typed methods bypass invoke, so the recorded ones write their own lines; devices and
 * measurements it creates share its log, which keeps the order of calls across objects.
 */
#include "fake_library.h"

#include "json_writer.h"

namespace fake {

using chronode::toJson;

// rfind with position 0 can match only at the very start. Include the parenthesis when one name
// begins another: "getIndex" also finds getIndex_1 calls, "getIndex(" does not.
std::vector<std::string> CallLog::matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

// One flag spans both loops, so commas stay right without positional values: 3 with {n: 5} gives
// f(3, n=5), and {n: 5} alone gives f(n=5). A kwargs that is not an object adds nothing.
std::string callText(const std::string& name, const Args& args, const Value& kwargs) {
  std::string out = name + "(";
  bool first = true;
  for (const auto& a : args) {
    if (!first) out += ", ";
    first = false;
    out += toJson(a);
  }
  if (kwargs.is_object()) {
    for (auto it = kwargs.begin(); it != kwargs.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += it.key() + "=" + toJson(it.value());
    }
  }
  return out + ")";
}

// An unknown operation throws before anything is logged, so it leaves no trace. A known one is
// logged before its handler runs, so a call that throws still shows.
Value FakeObject::invoke(const std::string& name, const Args& args, const Value& kwargs) {
  auto it = ops_.find(name);
  if (it == ops_.end()) throw chronode::FunctionNotFound(name);
  log_->calls.push_back(callText(name, args, kwargs));
  return it->second(args, kwargs);
}

namespace {
int channelArg(const Args& a) {
  if (a.empty() || !a[0].is_number_integer()) throw chronode::ArgumentError("channel must be int");
  return a[0].get<int>();
}
}  // namespace

// With 8 inputs, scheme ONE lists -8..-1 and then 1..8, without 0; otherwise the list is 0..15.
// Changing state.scheme later does not rebuild it.
FakeDevice::FakeDevice(std::shared_ptr<CallLog> log, int inputs, int scheme) : FakeObject("Chronode", std::move(log)) {
  state.scheme = scheme;
  if (scheme == chronode::CN_CHANNEL_NUMBER_SCHEME_ONE) {
    for (int c = -inputs; c <= -1; ++c) state.channels.push_back(c);
    for (int c = 1; c <= inputs; ++c) state.channels.push_back(c);
  } else {
    for (int c = 0; c < 2 * inputs; ++c) state.channels.push_back(c);
  }
  // The handlers point into this device's own state, so a test's edits show in the next call. A
  // copied device would carry handlers that still use the first one's state.
  auto* s = &state;
  on("getSerial", [s](const Args&, const Value&) { return Value(s->serial); });
  on("getModel", [s](const Args&, const Value&) { return Value(s->model); });
  on("getConfiguration", [s](const Args&, const Value&) { return s->configuration; });
  on("getChannelNumberScheme", [s](const Args&, const Value&) { return Value(s->scheme); });
  on("getChannelList", [s](const Args&, const Value&) { return Value(s->channels); });
  // Channels outside the current list get CHANNEL_UNUSED, as 0 does under scheme ONE. There 3
  // gives -3; otherwise, with 8 inputs, 3 gives 11 and 11 gives 3. The pairing keeps the
  // constructor's input count even if a test edits the list.
  on("getInvertedChannel", [s, inputs](const Args& a, const Value&) {
    int c = channelArg(a);
    bool known = std::find(s->channels.begin(), s->channels.end(), c) != s->channels.end();
    if (!known) return Value(chronode::CHANNEL_UNUSED);
    if (s->scheme == chronode::CN_CHANNEL_NUMBER_SCHEME_ONE) return Value(-c);
    return Value(c < inputs ? c + inputs : c - inputs);
  });
  on("getPsPerClock", [](const Args&, const Value&) { return Value(6000); });
  on("getOverflows", [s](const Args&, const Value&) { return Value(s->overflows); });
  const std::map<std::string, Value> defaults = {
      {"TestSignal", false}, {"TriggerLevel", 0.5}, {"Deadtime", 6000}, {"InputDelay", 0}, {"EventDivider", 1}};
  // Each setting gets a getter and a setter: getDeadtime(2) returns 6000 until setDeadtime(2,
  // 8000) stores a value for that channel alone.
  for (const auto& [setting, def] : defaults) {
    // The lambdas capture named copies, since structured bindings cannot be captured before C++20
    // and the map is gone once the constructor returns.
    Value d = def;
    std::string key = setting;
    on("get" + key, [s, key, d](const Args& a, const Value&) {
      int c = channelArg(a);
      auto& m = s->perChannel[key];
      auto it = m.find(c);
      return it == m.end() ? d : it->second;
    });
    on("set" + key, [s, key](const Args& a, const Value&) {
      int c = channelArg(a);
      if (a.size() < 2) throw chronode::ArgumentError("set needs a value");
      s->perChannel[key][c] = a[1];
      return key == "Deadtime" ? a[1] : Value();
    });
  }
  on("setConditionalFilter", [s](const Args& a, const Value&) {
    s->condTrigger = a.at(0);
    s->condFiltered = a.at(1);
    return Value();
  });
  on("getConditionalFilterTrigger", [s](const Args&, const Value&) { return s->condTrigger; });
  on("getConditionalFilterFiltered", [s](const Args&, const Value&) { return s->condFiltered; });
  on("getSoftwareClockState", [s](const Args&, const Value&) {
    return Value{{"enabled", s->clockEnabled},
                 {"is_locked", s->clockLocked},
                 {"period_error", s->periodError},
                 {"phase_error_estimation", s->phaseError},
                 {"error_counter", s->errorCounter}};
  });
  // Locks at once and ignores its arguments, which still reach the log. For an enabled but
  // unlocked clock, clear state.clockLocked afterwards.
  on("setSoftwareClock", [s](const Args&, const Value&) {
    s->clockEnabled = true;
    s->clockLocked = true;
    return Value();
  });
  on("disableSoftwareClock", [s](const Args&, const Value&) {
    s->clockEnabled = false;
    s->clockLocked = false;
    return Value();
  });
  on("startServer", [s](const Args&, const Value&) {
    if (s->serverRunning) throw chronode::RuntimeError("Server is already running");
    s->serverRunning = true;
    return Value();
  });
  on("stopServer", [s](const Args&, const Value&) {
    s->serverRunning = false;
    return Value();
  });
}

// running is already true here, so a new measurement counts as running without a start. getData
// returns the same values whether it runs or not.
FakeMeasurement::FakeMeasurement(std::shared_ptr<CallLog> log, std::string cls) : FakeObject(cls, std::move(log)) {
  auto* r = &running;
  on("start", [r](const Args&, const Value&) {
    *r = true;
    return Value();
  });
  on("stop", [r](const Args&, const Value&) {
    *r = false;
    return Value();
  });
  on("clear", [](const Args&, const Value&) { return Value(); });
  on("isRunning", [r](const Args&, const Value&) { return Value(*r); });
  on("getData", [](const Args&, const Value&) { return Value::array({1, 2, 3}); });
  // The read operations the options catalogue assigns to the library.
  for (const char* getter : {"getIndex", "getIndex_1", "getIndex_2", "getCounts", "getBinEdges"})
    on(getter, [](const Args&, const Value&) { return Value::array({0, 1000}); });
  on("ready", [](const Args&, const Value&) { return Value(true); });
}

// The base is initialised first and copies l before it is moved into log, so both members hold the
// same log.
FakeLibrary::FakeLibrary(std::shared_ptr<CallLog> l) : FakeObject("Chronode", l), log(std::move(l)) {
  // getVersion and scanChronode read the fields, not the typed methods, so a by-name call leaves
  // just the line invoke writes.
  on("getVersion", [this](const Args&, const Value&) { return Value(version); });
  on("scanChronode", [this](const Args&, const Value&) { return Value(attached); });
  on("getChronodeModel",
     [this](const Args& a, const Value&) { return Value(getChronodeModel(a.at(0).get<std::string>())); });
}

std::string FakeLibrary::getVersion() {
  log->calls.push_back("getVersion()");
  return version;
}

void FakeLibrary::setFrontend(chronode::FrontendType t) {
  log->calls.push_back("setFrontend(" + std::to_string(static_cast<int>(t)) + ")");
  if (failFrontend) throw chronode::RuntimeError("frontend registration failed");
}

std::vector<std::string> FakeLibrary::scanChronode() {
  log->calls.push_back("scanChronode()");
  return attached;
}

std::string FakeLibrary::getChronodeModel(const std::string& serial) {
  log->calls.push_back("getChronodeModel(\"" + serial + "\")");
  auto it = models.find(serial);
  return it == models.end() ? "Chronode Alpha" : it->second;
}

// The log line comes before the failure, so a refused open still counts. prepareDevice runs after
// the serial and resolution are set and can override both; if it throws, the device is not added
// to opened.
std::shared_ptr<chronode::Device> FakeLibrary::createChronode(const std::string& serial, chronode::Resolution r) {
  log->calls.push_back("createChronode(\"" + serial + "\", " + chronode::resolutionName(r) + ")");
  if (failOpen) throw chronode::RuntimeError("no such device");
  auto d = std::make_shared<FakeDevice>(log);
  auto it = serialTexts.find(serial);
  d->state.serial = it != serialTexts.end() ? it->second : serial;
  d->state.configuration["resolution"] = chronode::resolutionName(r);
  if (prepareDevice) prepareDevice(*d);
  opened.push_back(d);
  return d;
}

std::shared_ptr<chronode::Device> FakeLibrary::createChronodeVirtual() {
  log->calls.push_back("createChronodeVirtual()");
  if (failOpen) throw chronode::RuntimeError("cannot create");
  auto d = std::make_shared<FakeDevice>(log);
  d->on("setReplaySpeed", [](const Args&, const Value&) { return Value(); });
  d->on("setNormalization", [](const Args&, const Value&) { return Value(); });
  if (prepareDevice) prepareDevice(*d);
  opened.push_back(d);
  return d;
}

// The cast gives null for a null pointer or another Device type, logged as "?". The device stays
// in opened, so a test can inspect it after the free.
bool FakeLibrary::freeChronode(const std::shared_ptr<chronode::Device>& device) {
  auto* fd = dynamic_cast<FakeDevice*>(device.get());
  log->calls.push_back("freeChronode(\"" + (fd ? fd->state.serial : std::string("?")) + "\")");
  return true;
}

void FakeLibrary::setUsageStatisticsStatus(int status) {
  log->calls.push_back("setUsageStatisticsStatus(" + std::to_string(status) + ")");
  usageStatistics = status;
}

int FakeLibrary::getUsageStatisticsStatus() {
  log->calls.push_back("getUsageStatisticsStatus()");
  return usageStatistics;
}

bool FakeLibrary::hasMeasurementClass(const std::string& cls) const {
  for (const auto& n : chronode::measurementClassNames())
    if (n == cls) return true;
  return false;
}

// The device is ignored. A measurement that prepareMeasurement refuses by throwing leaves its log
// line but is not added to measurements.
std::shared_ptr<chronode::Measurement> FakeLibrary::createMeasurement(const std::string& cls,
                                                                      const std::shared_ptr<chronode::Device>&,
                                                                      const Args& args, const Value& kwargs) {
  log->calls.push_back(callText(cls, args, kwargs));
  auto m = std::make_shared<FakeMeasurement>(log, cls);
  if (prepareMeasurement) prepareMeasurement(*m);
  measurements.push_back(m);
  return m;
}

}  // namespace fake
