// Writes the browser's catalogue of operations as a TypeScript module: the
// operations each RPC scope answers, with their parameter names (the
// registry's tables, then the library operations the registry passes on),
// and every measurement class with its constructor parameters as the
// signature list declares them. The page's typed client and its measurement
// forms are checked against this file, so a name the server does not have,
// or more arguments than an operation takes, fails the page's build.
//
//   chronode-browser-catalogue OUT.ts   (the file is left alone when unchanged)
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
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

// Operations in first-seen order, each once (the first table that answers a
// name is the one a call reaches): {"name", "params": [names], "required"
// (how many have no default), "variadic"}.
class OperationList {
 public:
  template <class T>
  void add(const OperationTable<T>& table) {
    for (const auto& op : table.all()) add(op.name, op.params, op.variadic);
  }
  void addDeclared(Scope scope) {
    for (const auto& d : declaredOperations(scope)) add(d.name, d.bindingParams(), false);
  }
  void add(const std::string& name, const std::vector<Param>& params, bool variadic) {
    if (!seen_.insert(name).second) return;
    Value names = Value::array();
    int required = 0;
    for (const auto& p : params) {
      names.push_back(p.name);
      if (!p.defaultValue) ++required;
    }
    list_.push_back(
        Value{{"name", name}, {"params", std::move(names)}, {"required", required}, {"variadic", variadic}});
  }
  Value value() const { return list_; }

 private:
  std::set<std::string> seen_;
  Value list_ = Value::array();
};

// How the page offers normalised data: no control, an on/off box, or a mode.
const char* normalizationName(Normalization n) {
  switch (n) {
    case Normalization::Flag: return "flag";
    case Normalization::Mode: return "mode";
    case Normalization::None: break;
  }
  return "none";
}

Value catalogue() {
  OperationList module, device, measurement;
  module.add(CNDB::operations());
  module.addDeclared(Scope::Module);
  // Answered by the registry's dispatch before any table.
  device.add(CNDB::kFreeDeviceOperation, {}, false);
  device.add(ChronodeEntry::operations());
  device.add(ChronodeVirtualEntry::operations());
  device.addDeclared(Scope::Device);
  measurement.add(MeasurementEntry::operations());
  measurement.addDeclared(Scope::Measurement);

  Value classes = Value::array();
  for (const auto& c : measurementClasses()) {
    classes.push_back(Value{{"name", c.name},
                            {"params", describeParams(c.params)},
                            {"normalization", normalizationName(c.facts.normalization)},
                            {"operations", Value(c.operationsOf(kBothLibraries))}});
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
  std::error_code ignored;  // a folder that cannot be made shows as the write's failure
  std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path(), ignored);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "chronode-browser-catalogue: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
