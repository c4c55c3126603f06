#pragma once
// A measurement of the native library as the server reaches it: one object
// per measurement, answering calls by name from its class's table. The
// counting lives in a TagSink that the virtual device feeds from its replay;
// every call runs under the device's lock, so it sees the sink between two
// blocks of tags, never in the middle of one.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chronode.h"
#include "measurement_values.h"
#include "signatures.h"
#include "tag_sink.h"

namespace chronode::native {

class VirtualChronode;

class NativeMeasurement : public Measurement {
 public:
  using Table = OperationTable<NativeMeasurement>;

  NativeMeasurement(std::string className, std::shared_ptr<VirtualChronode> device, std::shared_ptr<TagSink> sink,
                    const Table& table);
  // Detaches the sink from the device before anything of it goes.
  ~NativeMeasurement() override;
  NativeMeasurement(const NativeMeasurement&) = delete;
  NativeMeasurement& operator=(const NativeMeasurement&) = delete;

  std::string className() const override { return className_; }
  bool hasOperation(const std::string& name) const override { return table_.find(name) != nullptr; }
  Value callOperation(const std::string& name, const Args& args, const Value& kwargs) override;
  std::vector<std::string> operationNames() const override { return table_.names(); }

  template <class S>
  S& sink() {
    return static_cast<S&>(*sink_);
  }

  // start, stop, clear, isRunning, startFor, getCaptureDuration: the
  // operations every class has.
  static const Table& baseOperations();

 private:
  void start() { sink_->start(); }
  void stop() { sink_->stop(); }
  void clear() { sink_->clear(); }
  bool isRunning() const { return sink_->isRunning(); }
  void startFor(const Value& duration, const Value& clear);
  std::int64_t getCaptureDuration() const { return sink_->captureDuration(); }

  std::string className_;
  std::shared_ptr<VirtualChronode> device_;
  std::shared_ptr<TagSink> sink_;
  const Table& table_;
};

// Results as values: counted lists as numeric arrays, anything else as it is.
inline Value resultValue(const std::vector<std::int64_t>& values) { return intList(values); }
inline Value resultValue(const std::vector<double>& values) { return floatList(values); }
inline Value resultValue(Value value) { return value; }
inline Value resultValue(std::int64_t value) { return Value(value); }
inline Value resultValue(bool value) { return Value(value); }

// A row that answers with what a getter of the class's counting core gives.
template <class S, class R>
Operation<NativeMeasurement> sinkGetter(std::string_view name, R (S::*getter)() const) {
  return measurementOp<NativeMeasurement>(
      name, [getter](NativeMeasurement& m, Bound&) { return resultValue((m.sink<S>().*getter)()); });
}

// One measurement class: how it builds its counting core from the bound
// constructor values (declared in measurement_signatures.h), and its
// operations.
struct MeasurementClass {
  std::string name;
  std::function<std::shared_ptr<TagSink>(const Bound&, const ArgumentReader&)> make;
  const NativeMeasurement::Table& (*operations)();
};

// Adds a class to the library's list. Each class's file registers its own
// classes as the library loads (`const ClassRegistration counter{counterClass()};`):
// the library is one shared object, so every file's registration is in it.
// A second class of one name ends the program as it loads.
struct ClassRegistration {
  explicit ClassRegistration(MeasurementClass cls);
};

// nullptr for a name no file registered.
const MeasurementClass* findMeasurementClass(const std::string& name);

// Builds the class on the device with positional and named values; the new
// measurement runs at once. Throws ArgumentError when the values do not fit.
std::shared_ptr<Measurement> createNativeMeasurement(const MeasurementClass& cls,
                                                     const std::shared_ptr<VirtualChronode>& device, const Args& args,
                                                     const Value& kwargs);

}  // namespace chronode::native
