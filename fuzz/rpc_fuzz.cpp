// libFuzzer target: RPC request bodies through the three scopes' handlers,
// against the simulated library, as the server answers them. An answer or a
// refusal (any std::exception becomes a 500 reply) is fine; a crash, a
// sanitizer report, a leak or a hang is a finding.
//
// Input: one byte that picks the scope and the id in the path, then the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/cndb.h"
#include "db/registry_state.h"
#include "http_message.h"
#include "log.h"
#include "mock/chronode_mock.h"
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

// A registry with a physical and a virtual device and one measurement, fresh
// for every input so that a finding reproduces from its input alone.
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
  CNDB db;
  std::string measurementId;
};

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

  Fixture fixture;
  static const char* const deviceIds[] = {"1000c1", "v1", "c1", "1", "", "nope"};
  const std::string deviceId = deviceIds[(selector / 3) % 6];
  const std::string measurementId = (selector & 0x80) ? fixture.measurementId : "123";
  req.matches = {"", deviceId, measurementId};

  std::unique_ptr<RPCHandler> handler;
  switch (selector % 3) {
    case 0: handler = std::make_unique<RPCModuleHandler>(fixture.db); break;
    case 1: handler = std::make_unique<RPCChronodeHandler>(fixture.db); break;
    default: handler = std::make_unique<RPCMeasurementHandler>(fixture.db); break;
  }
  try {
    handler->prepare(req);
    Reply reply = handler->reply(handler->call());
    (void)reply;
  } catch (const std::exception&) {
    // A 500 reply with the message.
  }
  return 0;
}
