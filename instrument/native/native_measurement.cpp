// The measurement object, its common operations and the class list.
#include "native_measurement.h"

#include <mutex>

#include "virtual_device.h"

namespace chronode::native {

NativeMeasurement::NativeMeasurement(std::string className, std::shared_ptr<VirtualChronode> device,
                                     std::shared_ptr<TagSink> sink, const Table& table)
    : className_(std::move(className)), device_(std::move(device)), sink_(std::move(sink)), table_(table) {
  device_->attach(sink_);
}

NativeMeasurement::~NativeMeasurement() { device_->detach(sink_); }

Value NativeMeasurement::callOperation(const std::string& name, const Args& args, const Value& kwargs) {
  std::lock_guard<std::mutex> lock(device_->mutex());
  return table_.call(*this, name, args, kwargs);
}

const NativeMeasurement::Table& NativeMeasurement::baseOperations() {
  using M = NativeMeasurement;
  static const Table table{
      {"start",
       {},
       false,
       [](M& m, Bound&) {
         m.sink_->start();
         return Value();
       }},
      {"stop",
       {},
       false,
       [](M& m, Bound&) {
         m.sink_->stop();
         return Value();
       }},
      {"clear",
       {},
       false,
       [](M& m, Bound&) {
         m.sink_->clear();
         return Value();
       }},
      {"isRunning", {}, false, [](M& m, Bound&) { return Value(m.sink_->isRunning()); }},
      {"startFor",
       {"capture_duration", {"clear", true}},
       false,
       [](M& m, Bound& b) {
         ArgumentReader in(m.className_ + ".startFor");
         m.sink_->startFor(in.integer(b[0], "capture_duration", 0, INT64_MAX), in.flag(b[1], "clear"));
         return Value();
       }},
      {"getCaptureDuration", {}, false, [](M& m, Bound&) { return Value(m.sink_->captureDuration()); }},
  };
  return table;
}

const MeasurementClass* findMeasurementClass(const std::string& name) {
  static const std::vector<MeasurementClass> classes = {
      countrateClass(),   counterClass(), countBetweenMarkersClass(), timeDifferencesClass(), histogramClass(),
      correlationClass(), flimClass(),    startStopClass(),           scopeClass(),           histogramLogBinsClass(),
      histogram2DClass(),
  };
  for (const auto& c : classes)
    if (c.name == name) return &c;
  return nullptr;
}

std::shared_ptr<Measurement> createNativeMeasurement(const MeasurementClass& cls,
                                                     const std::shared_ptr<VirtualChronode>& device, const Args& args,
                                                     const Value& kwargs) {
  Bound bound = bindArguments(cls.name, cls.params, false, args, kwargs);
  ArgumentReader reader(cls.name);
  std::shared_ptr<TagSink> sink = cls.make(bound, reader);
  return std::make_shared<NativeMeasurement>(cls.name, device, std::move(sink), cls.operations());
}

}  // namespace chronode::native
