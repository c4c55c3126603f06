#pragma once
// Everything the registry keeps for the whole process, in one place: the
// device and measurement lists that every CNDB shares, the counters behind
// the default names, and the ids of live measurement entries. The process has
// one; tests start each case on a fresh one.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace chronode {

// The bins all measurements of the server may hold together (2^26: eight
// bytes each, 512 MiB of counts), so that no series of creates can take the
// process's memory.
inline constexpr std::int64_t kBinsBudget = std::int64_t{1} << 26;

class ChronodeAll;
class MeasurementEntry;

using ChronodeList = std::vector<std::shared_ptr<ChronodeAll>>;
using MeasurementList = std::vector<std::shared_ptr<MeasurementEntry>>;

struct RegistryState {
  // Ids of live measurement entries: an id stays unique even when a freed
  // library object's address is handed out again. Declared before the lists
  // so that it outlives them: each entry erases its id as it goes, also when
  // the process's state is destroyed at exit with entries still in it.
  std::set<std::string> liveMeasurementIds;
  std::map<std::string, int> measurementCounts;  // per measurement class, for the default names
  ChronodeList chronodes;                        // open devices, in the order they were opened
  MeasurementList measurements;                  // the measurements of every device
  int deviceCount = 0;                           // devices opened so far: "Chronode <n>"
  int virtualDeviceCount = 0;                    // virtual devices created so far: "Virtual Chronode <n>"

  // Fails, saying how many bins are held and allowed, when a measurement
  // asking for `bins` would take the registered ones past kBinsBudget;
  // `replaced` is a measurement the new one replaces (its bins are let go of).
  void checkBinsBudget(std::int64_t bins, const MeasurementEntry* replaced = nullptr) const;

  // The process's one state.
  static RegistryState& process();
  // Replaces the process's state with a fresh one (tests). The entries of
  // the old one are released after the swap, so their clean-up sees the new.
  static void startFresh();
};

}  // namespace chronode
