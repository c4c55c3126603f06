#pragma once
// Which calls change the arrangement, what each touches, and the event that
// tells the pages about it. The server works a call's facts out before it
// runs (for the soft locks) and publishes its event after it ran.
#include <string>
#include <vector>

#include "value.h"

namespace chronode {

class CNDB;
enum class RouteKind;

struct CallFacts {
  bool changes = false;         // the call may change the arrangement
  std::string scope;            // "module", "device", "measurement"
  std::string operation;        // the operation that runs (inside runChronodeFunction and the like)
  std::string device;           // the device it changes, "" when none or unknown
  std::string measurement;      // the measurement it changes, "" when none
  bool deviceRecord = false;    // the device's settings may change: compare its record
  bool document = false;        // applies a configuration document
  Value args = Value::array();  // the operation's own arguments (for a change)
  Value kwargs = Value::object();
};

// True for names that only read: get..., is..., has..., list..., scan...,
// and the few reads without such a prefix.
bool onlyReads(const std::string& operation);

// The facts of an RPC call in that scope, to the route's captures and the
// decoded params ({"args", "kwargs"}). Needs the turn (looks measurements up).
CallFacts callFacts(CNDB& db, RouteKind kind, const std::vector<std::string>& matches, const std::string& method,
                    const Value& params);

// The device record compared before and after a change; null when none.
Value deviceSettings(CNDB& db, const std::string& device);

// The change event: {"type": "change", "scope", "operation", "device",
// "measurement", "args", "kwargs" (left out when large), "by", "changes"
// (settings before and after), "failed" when the call failed part way}.
Value changeEvent(const CallFacts& facts, const Value& by, const Value& changes, const Value& result, bool failed);

}  // namespace chronode
