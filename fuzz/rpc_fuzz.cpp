// libFuzzer target: RPC request bodies through the three scopes' handlers,
// against the simulated library, as the server answers them. An answer or a
// refusal (any std::exception becomes a 500 reply) is fine; a crash, a
// sanitizer report, a leak or a hang is a finding.
//
// Input: one byte that picks the scope and the id in the path, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "chronode_all.h"
#include "cndb.h"
#include "http_message.h"
#include "log.h"
#include "measurement_entry.h"
#include "mock/chronode_mock.h"
#include "registry_state.h"
#include "rpc_envelope.h"
#include "rpc_handler.h"

namespace {

using namespace chronode;

// Operations that wait by design (sync, simulate) or read files named by the
// client (load, getDict): not what this target looks at.
bool namesWaitOrFile(const Value& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s == "sync" || s == "simulate" || s == "load" || s == "getDict";
  }
  if (v.is_array() || v.is_object()) {
    for (const auto& item : v)
      if (namesWaitOrFile(item)) return true;
  }
  return false;
}

// A registry with a physical and a virtual device and one measurement. It is
// built once and kept while inputs leave it as it was; an input whose call
// may have changed anything gets a fresh one before it ends, so that every
// input starts from the same state and a finding reproduces from its input
// alone. (Re-opening the devices for every input made the target about ten
// times slower.)
struct Fixture {
  Fixture() : db({libraryLookup(mockLibrary()), libraryLookup(mockLibrary())}) {
    RegistryState::startFresh();
    resetMockLibraryForTesting();
    seedMockLibraryForTesting(1);
    db.createChronode("1000c1");
    db.createChronodeVirtual("v1");
    measurementId =
        valueText(db.createMeasurement("1000c1", "Counter", {Value::array({1, 2}), 1000, 10}, Value::object(),
                                       Value::array(), Value::array(), Value::object(), Value::object())[0]);
  }
  ~Fixture() {
    try {
      db.reset();
    } catch (const std::exception&) {
    }
    RegistryState::startFresh();
  }

  // Whether a call of this name can reach any operation: of the registry,
  // the library, an open device's entry or library object, a measurement's
  // entry or library object. The device scope also opens ("createChronode")
  // and frees ("freeChronode") by name alone. A call that reaches none
  // answers "not found" and changes nothing.
  bool mayChange(const std::string& method) {
    if (method == "createChronode" || method == "freeChronode") return true;
    if (db.hasOperation(method) || mockLibrary().hasOperation(method)) return true;
    for (const auto& entry : CNDB::getChronodes())
      if (entry->hasOperation(method) || entry->getChronode()->hasOperation(method)) return true;
    for (const auto& entry : CNDB::getMeasurements())
      if (entry->hasOperation(method) || entry->getMeasurementObject()->hasOperation(method)) return true;
    return false;
  }

  CNDB db;
  std::string measurementId;
};

Fixture* kept = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cnlog::configure(cnlog::CRITICAL + 10);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  Request req;
  req.method = "POST";
  req.headers.add("Content-Type", "application/json");
  req.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bodies that name a waiting or file operation anywhere are left out
  // (decoded by the envelope reader itself: it bounds the nesting).
  try {
    RpcCall call = parseRpcEnvelope(req.body);
    if (namesWaitOrFile(Value(call.method)) || namesWaitOrFile(call.params)) return -1;
  } catch (const std::exception&) {
  }

  if (!kept) {
    kept = new Fixture();
    // Released before the registry's and the library's statics go (their
    // destructors were registered when the fixture first used them): the
    // process's measurement list must not outlive the id set its entries
    // leave at destruction.
    std::atexit([] {
      delete kept;
      kept = nullptr;
    });
  }
  Fixture& f = *kept;
  std::unique_ptr<RPCHandler> handler;
  static const char* const deviceIds[] = {"1000c1", "v1", "c1", "1", "", "nope"};
  const std::string deviceId = deviceIds[(selector / 3) % 6];
  const std::string measurementId = (selector & 0x80) ? f.measurementId : "123";
  req.matches = {"", deviceId, measurementId};
  switch (selector % 3) {
    case 0: handler = std::make_unique<RPCModuleHandler>(f.db); break;
    case 1: handler = std::make_unique<RPCChronodeHandler>(f.db); break;
    default: handler = std::make_unique<RPCMeasurementHandler>(f.db); break;
  }
  try {
    handler->prepare(req);
  } catch (const std::exception&) {
    return 0;  // refused before the registry is reached
  }
  const bool fresh = f.mayChange(handler->methodName);
  seedMockLibraryForTesting(1);
  try {
    Value result = handler->call();
    Reply reply = handler->reply(result);
    (void)reply;
  } catch (const std::exception&) {
    // A 500 reply with the message.
  }
  if (fresh) {
    // Rebuilt within the same input: its allocations and frees balance, so
    // libFuzzer's leak check is not set off by the kept fixture.
    handler.reset();
    delete kept;
    kept = new Fixture();
  }
  return 0;
}
