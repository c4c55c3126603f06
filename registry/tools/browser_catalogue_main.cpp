// Writes the browser's catalogue of operations as a TypeScript module: the
// names each RPC scope answers (the registry's tables, then the library
// operations the registry passes on) and every measurement class with its
// constructor parameters as the signature list declares them. The page's
// typed client and its measurement forms are checked against this file, so
// a name or parameter the server does not have fails the page's build.
//
//   chronode-browser-catalogue OUT.ts   (the file is left alone when unchanged)
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chronode_entry.h"
#include "chronode_virtual_entry.h"
#include "cndb.h"
#include "measurement_entry.h"
#include "measurement_signatures.h"
#include "signatures.h"

namespace chronode {
namespace {

// Names in first-seen order, each once.
class NameList {
 public:
  void add(const std::vector<std::string>& names) {
    for (const auto& n : names)
      if (seen_.insert(n).second) list_.push_back(n);
  }
  void addDeclared(Scope scope) {
    for (const auto& d : declaredOperations(scope)) add({d.name});
  }
  Value value() const { return Value(list_); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> list_;
};

Value catalogue() {
  NameList module, device, measurement;
  module.add(CNDB::operations().names());
  module.addDeclared(Scope::Module);
  device.add({CNDB::kFreeDeviceOperation});
  device.add(ChronodeEntry::operations().names());
  device.add(ChronodeVirtualEntry::operations().names());
  device.addDeclared(Scope::Device);
  measurement.add(MeasurementEntry::operations().names());
  measurement.addDeclared(Scope::Measurement);

  Value classes = Value::array();
  for (const auto& c : measurementClasses()) {
    classes.push_back(Value{
        {"name", c.name}, {"params", describeParams(c.params)}, {"operations", Value(c.operationsOf(kBothLibraries))}});
  }
  return Value{{"module", module.value()},
               {"device", device.value()},
               {"measurement", measurement.value()},
               {"classes", std::move(classes)}};
}

}  // namespace
}  // namespace chronode

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: chronode-browser-catalogue OUT.ts\n";
    return 2;
  }
  const std::string text =
      "// Written by the build from the server's operation tables and the signature list: do not edit.\n"
      "export const SIGNATURES = " +
      chronode::catalogue().dump(2) + " as const;\n";
  std::ifstream existing(argv[1], std::ios::binary);
  if (existing && std::string(std::istreambuf_iterator<char>(existing), {}) == text) return 0;
  existing.close();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "chronode-browser-catalogue: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
