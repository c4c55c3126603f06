// The registry over the recording fake: scanning and opening devices, the
// three call scopes, removal, usage statistics and versions, and the lists
// that belong to the process.
#include <gtest/gtest.h>

#include "async_errors.h"
#include "failure_text.h"
#include "numeric_array.h"
#include "registry_fixture.h"

using chronode::Args;
using chronode::CNDB;
using chronode::libraryLookup;
using chronode::Value;

namespace {

// Drives the registry over a fake library that records every call as text. The tests open devices,
// add measurements and call operations in the device, measurement and module scopes, then check
// the returned values, the failure texts and how many log entries match a leading piece of a call.
// The fixture puts the same fake in both library slots, and the mocking-mode test replaces it with
// two different ones. Device and measurement lists are read through CNDB itself, not through an
// instance, which is why each test depends on the fixture's fresh state.
class Registry : public RegistryTest {
 protected:
  Value open(const std::string& serial) { return db->createChronode(serial); }
};

}  // namespace

TEST_F(Registry, RegistersWithTheLibraryAsWebFrontEnd) {
  fake::FakeLibrary failing;
  failing.failFrontend = true;
  EXPECT_NO_THROW(CNDB({libraryLookup(failing), libraryLookup(failing)}));  // the failure is only logged
  // Both slots hold the same library, yet it is registered with once. The attempt is logged even
  // though it fails.
  EXPECT_EQ(failing.log->count("setFrontend(1)"), 1u);
}

TEST_F(Registry, AnIdNamesExactlyOneDeviceNeverAPartOfOne) {
  // A1 also occurs inside XA1Y, so a lookup by partial match could return the wrong device.
  for (const char* id : {"A1", "XA1Y", "v10"}) open(id);
  EXPECT_EQ(db->getChronodeById("A1")->id(), "A1");
  EXPECT_EQ(db->getChronodeById("XA1Y")->id(), "XA1Y");
  // A part of an id, at either end or inside, names no device: every lookup
  // fails with the lookup's message and changes nothing.
  for (const char* part : {"1Y", "XA", "A", "1", "v1", "10", ""}) {
    SCOPED_TRACE(part);
    EXPECT_FALSE(db->chronodeExists(part));
    const std::string notFound = std::string("Chronode with serial number '") + part + "' could not be found";
    // The direct lookup, the device scope and deletion must all give the same text, so callers see
    // one message for an unknown id.
    EXPECT_EQ(messageOf([&] { db->getChronodeById(part); }), notFound);
    EXPECT_EQ(messageOf([&] { db->runChronodeFunction(part, "freeChronode"); }), notFound);
    EXPECT_EQ(messageOf([&] { db->runChronodeFunction(part, "getName"); }), notFound);
    EXPECT_EQ(messageOf([&] { db->deleteChronode(part); }), notFound);
    EXPECT_ANY_THROW(db->releaseChronodeEntry(part));
    EXPECT_ANY_THROW(db->createMeasurement(part, "Countrate", {Value::array({1})}, Value::object(), Value::object(),
                                           Value::array(), Value::array(), Value::object()));
  }
  // All the failed calls together must leave the three devices open, add no measurement and never
  // reach the library's release.
  EXPECT_EQ(CNDB::getChronodes().size(), 3u);
  EXPECT_TRUE(CNDB::getMeasurements().empty());
  EXPECT_EQ(lib.log->count("freeChronode"), 0u);
}

TEST_F(Registry, AFreedIdDoesNotReachADeviceWhoseIdBeginsWithIt) {
  open("v1");
  open("v10");
  db->runChronodeFunction("v1", "freeChronode");
  // v1 is gone, but v10 still begins with it. The second release must fail instead of falling
  // through to v10, so the log keeps a single release.
  EXPECT_ANY_THROW(db->runChronodeFunction("v1", "freeChronode"));
  EXPECT_TRUE(db->chronodeExists("v10"));
  EXPECT_EQ(lib.log->count("freeChronode"), 1u);
}

TEST_F(Registry, ASecondDeviceUnderAnOpenIdIsRefusedAndReleased) {
  db->createChronodeVirtual("v1");
  EXPECT_EQ(messageOf([&] { db->createChronodeVirtual("v1"); }), "A Chronode with the id 'v1' is already open");
  EXPECT_EQ(CNDB::getChronodes().size(), 1u);
  // The refused device was opened and is released again.
  EXPECT_EQ(lib.log->count("freeChronode"), 1u);
}

TEST_F(Registry, SynchronisedSerialsBecomeSyncedDevicesAndAreNotScannedAgain) {
  // The serial text holds the device's own serial first and then the devices synchronised to it,
  // separated by commas.
  lib.serialTexts["ABCDEFGHIJ"] = "ABCDEFGHIJ, KLMNOPQRST";
  lib.models["KLMNOPQRST"] = "Chronode Beta";
  // KLMNOPQRST is attached and also synchronised to the open device. It must appear only under
  // that device, so the scan has two entries and not three.
  lib.attached = {"KLMNOPQRST", "FREE000001"};
  Value created = open("ABCDEFGHIJ");
  EXPECT_EQ(created["id"], "ABCDEFGHIJ");
  EXPECT_EQ(created["cnConfiguration"]["resolution"], "Standard");

  Value scan = db->scanChronode();
  ASSERT_EQ(scan.size(), 2u);
  EXPECT_EQ(scan[0]["id"], "ABCDEFGHIJ");
  EXPECT_EQ(scan[0]["active"], 1);
  ASSERT_EQ(scan[0]["syncedDevices"].size(), 1u);
  EXPECT_EQ(scan[0]["syncedDevices"][0]["serial"], "KLMNOPQRST");
  EXPECT_EQ(scan[0]["model"], "Chronode Alpha");
  // A device that is attached but not open carries just these three fields, with active 0.
  EXPECT_EQ(scan[1], (Value{{"id", "FREE000001"}, {"model", "Chronode Alpha"}, {"active", 0}}));
  std::vector<std::string> keys;
  for (auto it = scan[0].begin(); it != scan[0].end(); ++it) keys.push_back(it.key());
  // The comparison is between ordered lists, so the order of the fields is fixed as well as their
  // presence.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "active", "syncedDevices", "cnConfiguration", "model", "measurements"}));
}

TEST_F(Registry, ScanOnlyDbDoesNotAskForAttachedDevices) {
  lib.attached = {"FREE000001"};
  open("DEV0000001");
  addMeasurement("DEV0000001", "Counter");
  // Emptying the log here makes the count below cover the scan alone, not the calls that opened
  // the device.
  lib.log->clear();
  Value scan = db->scanChronode(true);
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan[0]["measurements"][0]["pyClassName"], "Counter");
  EXPECT_EQ(lib.log->count("scanChronode("), 0u);
}

TEST_F(Registry, EachOpenDeviceListsOnlyItsOwnSyncedDevices) {
  lib.serialTexts["AAAAAAAAAA"] = "AAAAAAAAAA,BBBBBBBBBB";
  // The spaces around DDDDDDDDDD are deliberate: serials must come out trimmed, and the leading
  // own serial must not be listed as synchronised.
  lib.serialTexts["CCCCCCCCCC"] = "CCCCCCCCCC, DDDDDDDDDD ,EEEEEEEEEE";
  open("AAAAAAAAAA");
  open("CCCCCCCCCC");
  Value scan = db->scanChronode(true);
  ASSERT_EQ(scan.size(), 2u);
  EXPECT_EQ(scan[0]["syncedDevices"].size(), 1u);
  ASSERT_EQ(scan[1]["syncedDevices"].size(), 2u);
  EXPECT_EQ(scan[1]["syncedDevices"][0]["serial"], "DDDDDDDDDD");
  EXPECT_EQ(scan[1]["syncedDevices"][1]["serial"], "EEEEEEEEEE");
}

TEST_F(Registry, OpeningFailuresCarryTheirTexts) {
  EXPECT_EQ(messageOf([&] { db->textToResolution("Fast"); }), "Unknown resolution: Fast");
  // The resolution's own message must come through, not the general text about a device that could
  // not be opened.
  EXPECT_EQ(messageOf([&] { db->createChronode("X", "Fast"); }), "Unknown resolution: Fast");
  lib.failOpen = true;
  EXPECT_EQ(messageOf([&] { open("SER"); }), "Could not open Chronode with SER serial number");
  EXPECT_EQ(messageOf([&] { db->createChronodeVirtual("v1"); }), "Could not create Virtual Chronode");
  EXPECT_TRUE(CNDB::getChronodes().empty());
}

TEST_F(Registry, ADeviceThatCannotBeRegisteredIsReleasedAgain) {
  // The hook takes an operation away from the opened device, so opening succeeds and the failure
  // comes later, during registration. The device must then be released, or it would stay open with
  // no entry pointing to it.
  lib.prepareDevice = [](fake::FakeDevice& d) { d.remove("getChannelList"); };
  EXPECT_ANY_THROW(open("BROKEN0001"));
  EXPECT_TRUE(CNDB::getChronodes().empty());
  EXPECT_EQ(lib.log->count("freeChronode(\"BROKEN0001\")"), 1u);
}

TEST_F(Registry, DeviceScopeOpensUnknownIdsOnCreateChronode) {
  // In the device scope createChronode is the one name tried here that works on an unknown id: it
  // opens the device, at Standard resolution, and answers null.
  EXPECT_TRUE(db->runChronodeFunction("NEWDEVICE1", "createChronode").is_null());
  EXPECT_EQ(lib.log->count("createChronode(\"NEWDEVICE1\", Standard)"), 1u);
  EXPECT_TRUE(db->chronodeExists("NEWDEVICE1"));
  // Once open there is no operation of that name on the entry or the device.
  EXPECT_THROW(db->runChronodeFunction("NEWDEVICE1", "createChronode"), chronode::FunctionNotFound);
  // Any other operation on an unknown id must not open it as a side effect.
  EXPECT_EQ(messageOf([&] { db->runChronodeFunction("OTHER", "getModel"); }),
            "Chronode with serial number 'OTHER' could not be found");
}

TEST_F(Registry, DeviceScopeReachesTheDeviceAndFreesIt) {
  open("DEV0000001");
  EXPECT_EQ(db->runChronodeFunction("DEV0000001", "getModel"), "Chronode Alpha");
  EXPECT_EQ(db->runChronodeFunction("DEV0000001", "getInvertedChannel", Args{3}), -3);
  auto m = addMeasurement("DEV0000001", "Histogram");
  // This pointer keeps the fake measurement alive after the registry drops its entry, so its
  // running flag can still be checked below.
  auto fm = std::dynamic_pointer_cast<fake::FakeMeasurement>(m->getMeasurementObject());
  EXPECT_TRUE(db->runChronodeFunction("DEV0000001", "freeChronode").is_null());
  EXPECT_EQ(lib.log->count("freeChronode(\"DEV0000001\")"), 1u);
  EXPECT_FALSE(fm->running);  // its measurements were stopped and removed
  EXPECT_TRUE(CNDB::getMeasurements().empty());
  EXPECT_TRUE(CNDB::getChronodes().empty());
}

TEST_F(Registry, RemoveEntryIsExactAndFreesOnlyWhenCalledByName) {
  // The inner step of deleteChronode, which has released the device already.
  open("DEV0000001");
  EXPECT_EQ(messageOf([&] { db->removeChronodeEntry("DEV"); }),
            "The Chronode entry with serial DEV could not be found!");
  // The direct method only takes the entry off the list, so the release count stays at zero.
  EXPECT_TRUE(db->removeChronodeEntry("DEV0000001"));
  EXPECT_EQ(lib.log->count("freeChronode("), 0u);

  // By name it releases the device and its measurements first, so the
  // device can be scanned and opened again.
  open("DEV0000001");
  auto m = addMeasurement("DEV0000001", "Counter");
  // An unknown id gives the same message by name as it does directly.
  EXPECT_EQ(messageOf([&] { db->call("removeChronodeEntry", {"DEV"}); }),
            "The Chronode entry with serial DEV could not be found!");
  EXPECT_EQ(db->call("removeChronodeEntry", {"DEV0000001"}), true);
  // The count covers the whole test, so the single release belongs to the call by name and the
  // earlier direct removal added none.
  EXPECT_EQ(lib.log->count("freeChronode("), 1u);
  EXPECT_TRUE(CNDB::getChronodes().empty());
  EXPECT_TRUE(CNDB::getMeasurements().empty());
  // m still owns the entry object, so its id can be read although the registry no longer knows it.
  EXPECT_FALSE(db->measurementExists(m->id()));
}

TEST_F(Registry, MeasurementScope) {
  open("DEV0000001");
  auto m = addMeasurement("DEV0000001", "Counter");
  // An unknown measurement id answers null, while an unknown operation on a known measurement
  // throws. Callers can tell the two cases apart.
  EXPECT_TRUE(db->runMeasurementFunction("12345", "getData", {}, Value::object()).is_null());
  EXPECT_EQ(db->runMeasurementFunction(m->id(), "getData", {}, Value::object()), Value::array({1, 2, 3}));
  EXPECT_TRUE(db->measurementExists(m->id()));
  EXPECT_THROW(db->runMeasurementFunction(m->id(), "noSuchThing", {}, Value::object()), chronode::FunctionNotFound);
  db->removeMeasurementById(m->id());
  EXPECT_FALSE(db->measurementExists(m->id()));
  // Removing an id that is not there is accepted silently, unlike removing an unknown device.
  EXPECT_NO_THROW(db->removeMeasurementById("999"));
}

TEST_F(Registry, SeveralMeasurementCallsInOneAnswerEachOnItsOwn) {
  open("DEV0000001");
  auto m = addMeasurement("DEV0000001", "Counter");
  // The four calls cover a call without an argument list, an unknown id, an unknown operation and
  // a surplus argument. Answers keep the order of the calls, and a failing call does not stop the
  // ones after it.
  Value calls =
      Value::array({Value::array({m->id(), "getData"}), Value::array({"12345", "getData", Value::array()}),
                    Value::array({m->id(), "noSuchThing"}), Value::array({m->id(), "getData", Value::array({7})})});
  Value results = db->call("runMeasurementFunctions", {calls});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], Value({{"value", Value::array({1, 2, 3})}}));
  EXPECT_EQ(results[1], Value({{"value", nullptr}}));
  // rfind with position 0 can match only at the start, so this checks the error's kind and leaves
  // the rest of the text open.
  EXPECT_EQ(results[2].at("error").get<std::string>().rfind("FunctionNotFound", 0), 0u) << results[2];
  EXPECT_EQ(results[3].at("error").get<std::string>().rfind("TypeError: ", 0), 0u) << results[3];
  EXPECT_EQ(db->call("runMeasurementFunctions", {Value::array()}), Value::array());
  // A list not of that form is refused whole, and nothing in it runs.
  for (const Value& bad : {Value("getData"), Value::array({Value::array({m->id()})}),
                           Value::array({Value::array({m->id(), "clear"}), Value::array({m->id(), "getData", 1})})}) {
    EXPECT_EQ(messageOf([&] { db->call("runMeasurementFunctions", {bad}); }),
              "runMeasurementFunctions() argument 'calls' must be a list of [mId, methodName, args]")
        << bad;
  }
  EXPECT_EQ(lib.log->count("clear("), 0u);
}

TEST_F(Registry, ABatchIsBoundedInCallsAndInTheBytesItAnswers) {
  open("DEV0000001");
  auto big = addMeasurement("DEV0000001", "Histogram");
  auto small = addMeasurement("DEV0000001", "Counter");
  // A quarter more than half the batch's bytes: one fits, two do not.
  const std::size_t numbers = chronode::kBatchReplyLimit / 8 * 5 / 8;
  // The cast to a reference throws if the object is not the fake, so a wrong type cannot pass
  // unnoticed as a null pointer.
  dynamic_cast<fake::FakeMeasurement&>(*big->getMeasurementObject())
      .on("getData", [numbers](const Args&, const Value&) {
        return chronode::NumericArray(chronode::ElementType::Float64, numbers).toValue();
      });
  Value calls = Value::array({Value::array({big->id(), "getData"}), Value::array({big->id(), "getData"}),
                              Value::array({small->id(), "getData"})});
  Value results = db->runMeasurementFunctions(calls);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(chronode::isNumericArray(results[0]["value"]));
  EXPECT_EQ(results[1].at("error"), "RuntimeError: The result of getData holds " + std::to_string(numbers * 8) +
                                        " bytes, more than is left of the batch's " +
                                        std::to_string(chronode::kBatchReplyLimit) +
                                        ": read it in a request of its own");
  // The refused result does not use up the batch: the small read after it still fits in what the
  // first one left.
  EXPECT_EQ(results[2], Value({{"value", Value::array({1, 2, 3})}}));

  // One call more than the limit is refused whole, before any call runs.
  Value many = Value::array();
  // The loop includes the limit itself and so builds one call too many. Removing the last one
  // below gives exactly the limit, which must be accepted.
  for (std::size_t i = 0; i <= chronode::kBatchCallLimit; ++i) many.push_back(Value::array({small->id(), "clear"}));
  EXPECT_EQ(messageOf([&] { db->runMeasurementFunctions(many); }),
            "runMeasurementFunctions() takes at most " + std::to_string(chronode::kBatchCallLimit) + " calls, not " +
                std::to_string(chronode::kBatchCallLimit + 1));
  EXPECT_EQ(lib.log->count("clear("), 0u);
  many.erase(many.size() - 1);
  EXPECT_EQ(db->runMeasurementFunctions(many).size(), chronode::kBatchCallLimit);
}

TEST_F(Registry, ModuleScopeRegistryFirstThenLibraryElseAnError) {
  EXPECT_EQ(db->runModuleFunction("getBackEndVersionList", {}, Value::object()), Value::array({"2", "6", "0"}));
  // The registry has no operation of this name, so the call goes on to the library and returns its
  // raw version text.
  EXPECT_EQ(db->runModuleFunction("getVersion", {}, Value::object()), "2.6.0-43-g6e22e22");
  // A name neither offers is an error naming it, and nothing runs.
  db->createChronode("A1");
  // Unlike messageOf, this keeps the error's kind in front of the message, so the test can tell
  // FunctionNotFound from other failures.
  auto notFound = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return chronode::describeError(e);
    }
    return std::string("<no failure>");
  };
  // freeChronode is a device operation. Called in the module scope with an open device's id, it
  // must still be unknown and must not release A1.
  for (const char* name : {"noSuchFunction", "freeChronode", ""}) {
    EXPECT_EQ(notFound([&] { db->runModuleFunction(name, {Value("A1")}, Value::object()); }),
              std::string("FunctionNotFound: ") + name);
    // The same refusal is expected when runModuleFunction is itself called by name, with the
    // arguments following the function name.
    EXPECT_EQ(notFound([&] {
                db->call("runModuleFunction", {Value(name), Value("A1")});
              }),
              std::string("FunctionNotFound: ") + name);
  }
  EXPECT_TRUE(db->chronodeExists("A1"));
  EXPECT_EQ(lib.log->count("freeChronode"), 0u);
  lib.on("broken", [](const Args&, const Value&) -> Value { throw chronode::RuntimeError("bad"); });
  // A failing library function answers null, whereas a registry operation's failure reaches the
  // caller, as the next check shows.
  EXPECT_TRUE(db->runModuleFunction("broken", {}, Value::object()).is_null());
  // A registry operation's own failure is not swallowed.
  EXPECT_THROW(db->runModuleFunction("textToResolution", {Value("Fast")}, Value::object()), chronode::Error);
  // Named and positional arguments bind by the operation's parameter names.
  EXPECT_EQ(db->runModuleFunction("chronodeExists", {}, Value{{"serial", "X"}}), false);
  // A misspelled parameter name is refused as an argument error and is not ignored.
  EXPECT_THROW(db->runModuleFunction("chronodeExists", {}, Value{{"serail", "X"}}), chronode::ArgumentError);
}

TEST_F(Registry, UsageStatisticsChangeOnlyForANonZeroStatus) {
  lib.usageStatistics = 2;
  EXPECT_EQ(db->handleUsageStatistics(), 2);
  // Both 0 and false mean "only report": the status stays 2 and the setter is never called.
  EXPECT_EQ(db->handleUsageStatistics(0), 2);
  EXPECT_EQ(db->handleUsageStatistics(false), 2);
  EXPECT_EQ(lib.log->count("setUsageStatisticsStatus("), 0u);
  // The status may arrive as text: "1" is converted to the number 1 before it is set.
  EXPECT_EQ(db->handleUsageStatistics("1"), 1);
  EXPECT_EQ(lib.log->count("setUsageStatisticsStatus(1)"), 1u);
}

TEST_F(Registry, VersionListTakesUpToThreeFields) {
  // The version is split at dots and dashes and cut after three fields. 2.6.0-43-g6e22e22 loses
  // its last two, and 3.1 yields two fields without padding.
  const std::pair<const char*, Value> cases[] = {
      {"2.6.0-43-g6e22e22", Value::array({"2", "6", "0"})},
      {"3.1", Value::array({"3", "1"})},
      {"4-2-1-9", Value::array({"4", "2", "1"})},
  };
  for (const auto& [version, expected] : cases) {
    lib.version = version;
    EXPECT_EQ(db->getBackEndVersionList(), expected) << version;
  }
}

TEST_F(Registry, ResetWithoutDocumentReleasesEveryDevice) {
  open("DEV0000001");
  open("DEV0000002");
  addMeasurement("DEV0000002", "Counter");
  // Reset called without an argument returns 0 and must release both devices, the one with a
  // measurement as well as the one without.
  EXPECT_EQ(db->reset(), 0);
  EXPECT_TRUE(CNDB::getChronodes().empty());
  EXPECT_TRUE(CNDB::getMeasurements().empty());
  EXPECT_EQ(lib.log->count("freeChronode("), 2u);
}

TEST_F(Registry, ListsBelongToTheProcess) {
  open("DEV0000001");
  CNDB second({libraryLookup(lib), libraryLookup(lib)});
  // The second registry opened nothing itself. It finds the device because the list is shared
  // between instances.
  EXPECT_TRUE(second.chronodeExists("DEV0000001"));
}

TEST_F(Registry, ModelOfADeviceAlreadySeenAsSyncedComesFromTheLibrary) {
  // DDD is opened before the device that lists it as synchronised, BBB after.
  lib.serialTexts["AAAAAAAAAA"] = "AAAAAAAAAA,BBBBBBBBBB";
  lib.serialTexts["CCCCCCCCCC"] = "CCCCCCCCCC,DDDDDDDDDD";
  lib.models = {{"BBBBBBBBBB", "Chronode Beta"}, {"DDDDDDDDDD", "Chronode Beta"}};
  // The scan lists devices in the order they were opened: D, A, B, C. A model comes from the
  // library only if an earlier entry named the device as synchronised. B follows A, which lists
  // it, and gets Beta; D comes before C and keeps its own Alpha.
  open("DDDDDDDDDD");
  open("AAAAAAAAAA");
  open("BBBBBBBBBB");
  open("CCCCCCCCCC");
  Value scan = db->scanChronode(true);
  ASSERT_EQ(scan.size(), 4u);
  // Each open device's own getModel says Alpha; the library says Beta.
  EXPECT_EQ(scan[0]["model"], "Chronode Alpha");  // DDD: not yet seen as synced
  EXPECT_EQ(scan[1]["model"], "Chronode Alpha");
  EXPECT_EQ(scan[2]["model"], "Chronode Beta");  // BBB: synced to AAA, listed earlier
  EXPECT_EQ(scan[3]["model"], "Chronode Alpha");
}

TEST_F(Registry, UsageStatisticsAndBackEndVersionAskTheNativeLibraryInMockingMode) {
  fake::FakeLibrary simulated;
  simulated.version = "9.9.9-mock";
  simulated.usageStatistics = 7;
  lib.usageStatistics = 2;
  // The first slot is the library in use, here the simulated one, and the second is the native
  // library.
  db = std::make_unique<CNDB>(chronode::RegistryLibraries{libraryLookup(simulated), libraryLookup(lib)});

  // A non-zero status is written to the native library, so lib changes from 2 to 3 while the
  // simulated library keeps its 7.
  EXPECT_EQ(db->runModuleFunction("handleUsageStatistics", {3}, Value::object()), 3);
  EXPECT_EQ(lib.usageStatistics, 3);
  EXPECT_EQ(simulated.usageStatistics, 7);
  // The list is built from the native library's 2.6.0 and not from 9.9.9-mock, which getVersion
  // returns below.
  EXPECT_EQ(db->runModuleFunction("getBackEndVersionList", {}, Value::object()), Value::array({"2", "6", "0"}));
  // Library functions by name go to the simulated library.
  EXPECT_EQ(db->runModuleFunction("getVersion", {}, Value::object()), "9.9.9-mock");
}
