// A device's software clock and network server: default records, when the
// library is asked to change them, and what a failure leaves stored.
#include <gtest/gtest.h>

#include <cmath>

#include "entry_fixture.h"

using namespace entrytest;
using DeviceServices = EntryTest;

namespace {

// A number as channel asks for the clock to run, null asks for it to be off. "enabled" is false in
// each record built here, even in those that turn the clock on, because the channel decides and
// the flag is filled in from the library afterwards.
Value clockRecord(Value channel, Value periods = 1000) {
  return Value{{"input_frequency", {{"value", 10000000}}},
               {"averaging_periods", {{"value", periods}}},
               {"clock_channel", {{"value", channel}}},
               {"enabled", false}};
}

// Here, unlike in the clock record, "enabled" is what starts or stops the server. The defaults
// equal the entry's own default record, with the mode as the text "2", so a test needs to name
// only what it changes.
Value serverRecord(bool enabled, Value port = 41101, Value mode = "2", Value channels = Value::array()) {
  return Value{{"connection_mode", {{"value", mode}}},
               {"exposed_channels", {{"value", channels}}},
               {"port_number", {{"value", port}}},
               {"enabled", enabled}};
}

// Handling a clock record also reads the clock state from the library. Only the calls that change
// the clock are kept, so the steps can compare exact lists.
std::vector<std::string> clockWrites(const fake::CallLog& log) {
  std::vector<std::string> out;
  for (const auto& c : log.calls)
    if (c.rfind("setSoftwareClock(", 0) == 0 || c.rfind("disableSoftwareClock(", 0) == 0) out.push_back(c);
  return out;
}

}  // namespace

TEST_F(DeviceServices, DefaultServiceRecords) {
  auto e = entry();
  EXPECT_EQ(e->call("getSoftwareClockState"), Value::parse(R"({"input_frequency": {"value": 10000000},
      "averaging_periods": {"value": 1000}, "clock_channel": {"value": null}, "enabled": false})"));
  EXPECT_EQ(keysOf(e->getSoftwareClockState()),
            (std::vector<std::string>{"input_frequency", "averaging_periods", "clock_channel", "enabled"}));
  EXPECT_EQ(e->call("getChronodeNetworkState"), Value::parse(R"({"connection_mode": {"value": "2"},
      "exposed_channels": {"value": []}, "port_number": {"value": 41101}, "enabled": false})"));
  EXPECT_EQ(keysOf(e->getChronodeNetworkState()),
            (std::vector<std::string>{"connection_mode", "exposed_channels", "port_number", "enabled"}));

  // Both records are moved away from their defaults first, to channel 3 and port 5000; without
  // that, the resets below would have nothing visible to undo.
  e->handleSoftwareClock(clockRecord(3));
  e->handleChronodeNetwork(serverRecord(true, 5000));
  // Removes the calls that enabled the clock and started the server, so the later check for an
  // empty log covers the resets alone.
  lib.log->clear();
  e->call("initDefaultSoftwareClockState");
  e->call("initDefaultChronodeNetworkState");
  EXPECT_EQ(e->getSoftwareClockState()["clock_channel"]["value"], nullptr);
  EXPECT_EQ(e->getChronodeNetworkState()["port_number"]["value"], 41101);
  EXPECT_TRUE(calls().empty());  // resetting the records does not touch the library
}

// The steps share one entry and must stay in this order, since each decision compares the new
// record with the state the step before left behind.
TEST_F(DeviceServices, SoftwareClockDecisions) {
  auto dev = device();
  auto e = entry(dev);
  // One record to send, with the library writes and the log line it should cause.
  struct Step {
    const char* what;
    Value record;
    std::vector<std::string> writes;
    std::string log;  // info line on the root logger, if any
  };
  // Sending the same record twice writes once, and a new averaging value writes again. A channel
  // of 2.5 or "3" is neither a usable channel nor null, so it changes nothing; the disable step
  // after them still finds a clock to switch off.
  const std::vector<Step> steps = {
      {"enable", clockRecord(3), {"setSoftwareClock(3, 10000000, 1000)"}, "enabled software clock"},
      {"same again", clockRecord(3), {}, ""},
      {"new averaging", clockRecord(3, 2000), {"setSoftwareClock(3, 10000000, 2000)"}, "updated software clock"},
      {"fraction", clockRecord(2.5), {}, ""},
      {"text", clockRecord("3"), {}, ""},
      {"disable", clockRecord(nullptr), {"disableSoftwareClock()"}, "disabled the software clock"},
      {"disable again", clockRecord(nullptr), {}, ""},
      {"fraction while off", clockRecord(2.5), {}, ""},
  };
  for (const auto& s : steps) {
    lib.log->clear();
    LogCapture logs;
    e->call("handleSoftwareClock", {s.record});
    EXPECT_EQ(clockWrites(*lib.log), s.writes) << s.what;
    // The state is read twice in every step, including those that write nothing.
    EXPECT_EQ(count("getSoftwareClockState()"), 2u) << s.what;
    // An empty text means that the step makes no statement about the log.
    if (!s.log.empty()) {
      EXPECT_TRUE(logs.has("INFO:root:" + s.log)) << s.what;
    }
  }
}

// The result is the sent record with the library's readings merged in: the unknown key "label"
// survives, while "enabled" turns from the false that was sent into true. The same merged record
// is what the entry stores.
TEST_F(DeviceServices, SoftwareClockRecordIsFilledFromTheLibrary) {
  auto dev = device();
  dev->state.errorCounter = 4;
  auto e = entry(dev);
  Value record = clockRecord(3);
  record["label"] = "kept";
  Value result = e->call("handleSoftwareClock", {record});
  EXPECT_EQ(result["enabled"], true);
  EXPECT_EQ(result["is_locked"], true);
  // The two error values are kept as text, the counter as a number.
  EXPECT_EQ(result["period_error"], "0.0125");
  EXPECT_EQ(result["phase_error_estimation"], "2.5e-05");
  EXPECT_EQ(result["error_counter"], 4);
  EXPECT_EQ(result["label"], "kept");
  EXPECT_EQ(e->getSoftwareClockState(), result);

  // Without a new record the stored one is refreshed.
  dev->state.periodError = NAN;
  dev->state.phaseError = 1e16;
  dev->state.clockLocked = false;
  Value refreshed = e->call("handleSoftwareClock");
  EXPECT_EQ(refreshed["period_error"], "nan");
  EXPECT_EQ(refreshed["phase_error_estimation"], "1e+16");
  EXPECT_EQ(refreshed["is_locked"], false);
  EXPECT_EQ(refreshed["clock_channel"]["value"], 3);
}

// Covers two kinds of failure, a record that is incomplete or not a map, and a refusal by the
// library. The stored record may change only after the library has accepted the new one.
TEST_F(DeviceServices, SoftwareClockFailureKeepsTheStoredRecord) {
  auto dev = device();
  auto e = entry(dev);
  Value before = e->getSoftwareClockState();

  Value noFrequency = clockRecord(3);
  noFrequency.erase("input_frequency");
  Value noChannel = clockRecord(3);
  noChannel.erase("clock_channel");
  for (const auto& bad : {noFrequency, noChannel, Value::array()}) {
    EXPECT_THROW(e->handleSoftwareClock(bad), chronode::RuntimeError) << bad.dump();
    // The count stays at zero, so the bad records are turned down before the clock is set.
    EXPECT_EQ(count("setSoftwareClock("), 0u);
  }
  dev->on("setSoftwareClock", [](const Args&, const Value&) -> Value { throw chronode::RuntimeError("lock failed"); });
  EXPECT_EQ(messageOf([&] { e->handleSoftwareClock(clockRecord(3)); }), "lock failed");
  EXPECT_EQ(e->getSoftwareClockState(), before);
}

// The server is restarted when a setting differs from the stored record, by a stop followed by a
// start. As with the clock, the steps build on each other.
TEST_F(DeviceServices, NetworkServerStartRestartStop) {
  auto e = entry();
  struct Step {
    const char* what;
    Value record;
    std::vector<std::string> calls;
    std::string log;  // info line on the "db" logger, if any
  };
  // The comparison is on the values as sent: going from "2" to 2 restarts the server although the
  // start call is identical, and so does [1, 2] becoming [2, 1]. Switching off needs just the
  // stop, and a new port sent while off is stored without any call.
  const std::vector<Step> steps = {
      {"enable", serverRecord(true), {"startServer(2, [], 41101)"}, "starting chronode network server"},
      {"unchanged", serverRecord(true), {}, ""},
      {"new port",
       serverRecord(true, 41102),
       {"stopServer()", "startServer(2, [], 41102)"},
       "will restart the chronode network server with new settings"},
      {"mode as a number", serverRecord(true, 41102, 2), {"stopServer()", "startServer(2, [], 41102)"}, ""},
      {"new channels",
       serverRecord(true, 41102, 2, Value({1, 2})),
       {"stopServer()", "startServer(2, [1, 2], 41102)"},
       ""},
      {"channel order",
       serverRecord(true, 41102, 2, Value({2, 1})),
       {"stopServer()", "startServer(2, [2, 1], 41102)"},
       ""},
      {"disable", serverRecord(false), {"stopServer()"}, "stopping chronode network server"},
      {"still off", serverRecord(false, 7), {}, ""},
  };
  for (const auto& s : steps) {
    lib.log->clear();
    LogCapture logs;
    Value result = e->call("handleChronodeNetwork", {s.record});
    EXPECT_EQ(calls(), s.calls) << s.what;
    EXPECT_EQ(result, s.record) << s.what;
    EXPECT_EQ(e->getChronodeNetworkState(), s.record) << s.what;
    if (!s.log.empty()) {
      EXPECT_TRUE(logs.has("INFO:db:" + s.log)) << s.what;
    }
  }
}

// A rejected record must leave both the running server and its stored description alone. Calling
// without a record is an argument error here, whereas the clock operation takes that as a request
// to refresh.
TEST_F(DeviceServices, NetworkServerFailuresKeepTheStoredRecord) {
  auto dev = device();
  auto e = entry(dev);
  e->handleChronodeNetwork(serverRecord(true));
  Value running = e->getChronodeNetworkState();
  lib.log->clear();

  Value noEnabled = serverRecord(true);
  noEnabled.erase("enabled");
  EXPECT_THROW(e->call("handleChronodeNetwork", {noEnabled}), chronode::RuntimeError);
  EXPECT_THROW(e->call("handleChronodeNetwork"), chronode::ArgumentError);
  // A bad mode fails before the library is touched: the running server stays up.
  EXPECT_THROW(e->call("handleChronodeNetwork", {serverRecord(true, 41101, "listen")}), chronode::RuntimeError);
  EXPECT_THROW(e->call("handleChronodeNetwork", {serverRecord(true, 41101, 2.5)}), chronode::RuntimeError);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(e->getChronodeNetworkState(), running);
}

TEST_F(DeviceServices, ARefusedRestartLeavesTheRecordSayingWhatRuns) {
  auto dev = device();
  auto e = entry(dev);
  e->handleChronodeNetwork(serverRecord(true));
  const Value running = e->getChronodeNetworkState();

  // The library refuses the new port only: the former server comes back and
  // the record still describes it.
  dev->on("startServer", [](const Args& args, const Value&) -> Value {
    // The third argument is the port. Only 80 is refused, so starting the former server on 41101
    // succeeds.
    if (args.at(2) == Value(80)) throw chronode::RuntimeError("port taken");
    return Value();
  });
  lib.log->clear();
  // The caller still gets the refusal of the new port, even though the former server was brought
  // back.
  EXPECT_EQ(messageOf([&] { e->handleChronodeNetwork(serverRecord(true, 80)); }), "port taken");
  EXPECT_EQ(calls(), (std::vector<std::string>{"stopServer()", "startServer(2, [], 80)", "startServer(2, [], 41101)"}));
  EXPECT_EQ(e->getChronodeNetworkState(), running);

  // It refuses the former server too: nothing runs, and the record says so;
  // sending the former record again starts it.
  dev->on("startServer", [](const Args&, const Value&) -> Value { throw chronode::RuntimeError("port taken"); });
  EXPECT_EQ(messageOf([&] { e->handleChronodeNetwork(serverRecord(true, 80)); }), "port taken");
  // The record expected after a double refusal is the former one with just the flag turned off:
  // its port is 41101, not the 80 that was tried.
  Value stopped = running;
  stopped["enabled"] = false;
  EXPECT_EQ(e->getChronodeNetworkState(), stopped);
  dev->on("startServer", [](const Args&, const Value&) { return Value(); });
  lib.log->clear();
  // With the stored flag off, this counts as a first start, so no stopServer comes before it.
  e->handleChronodeNetwork(running);
  EXPECT_EQ(calls(), (std::vector<std::string>{"startServer(2, [], 41101)"}));
  EXPECT_EQ(e->getChronodeNetworkState(), running);
}

TEST_F(DeviceServices, BackendConfigurationIsReadAfresh) {
  auto dev = device();
  auto e = entry(dev);
  // Set after the entry was created, so a configuration remembered from that time would not
  // contain "9.9".
  dev->state.configuration["firmware version"] = "9.9";
  EXPECT_EQ(e->call("getBackendConfiguration")["firmware version"], "9.9");
  // The library may also hand over its configuration as JSON text; the caller gets it parsed into
  // a map.
  dev->on("getConfiguration", [](const Args&, const Value&) { return Value(R"({"resolution": "HighResA"})"); });
  EXPECT_EQ(e->call("getBackendConfiguration"), Value::parse(R"({"resolution": "HighResA"})"));
}
