// The measurement object, its common operations and the class list.
#include "native_measurement.h"

#include <deque>
#include <mutex>
#include <stdexcept>

#include "measurement_signatures.h"
#include "virtual_device.h"

namespace chronode::native {

// Builds measurements from a list of classes and runs calls on them by name. Registrations fill
// the list during loading; createNativeMeasurement then binds the arguments, has the class make
// its sink, and wraps that sink in a NativeMeasurement. The object shares ownership of device and
// sink, and keeps the sink attached to the device for its whole lifetime.
NativeMeasurement::NativeMeasurement(std::string className, std::shared_ptr<VirtualChronode> device,
                                     std::shared_ptr<TagSink> sink, const Table& table)
    : className_(std::move(className)), device_(std::move(device)), sink_(std::move(sink)), table_(table) {
  // Uses the member, since the sink parameter was moved from and is now null.
  device_->attach(sink_);
}

// device_ is a shared owner, so the device still exists here even if this is its last user.
NativeMeasurement::~NativeMeasurement() { device_->detach(sink_); }

Value NativeMeasurement::callOperation(const std::string& name, const Args& args, const Value& kwargs) {
  std::lock_guard lock(device_->mutex());
  return table_.call(*this, name, args, kwargs);
}

// Reached through the operation table, so callOperation already holds the device lock.
void NativeMeasurement::startFor(const Value& duration, const Value& clear) {
  ArgumentReader in(className_ + ".startFor");
  sink_->startFor(in.integer(duration, "duration", 0, INT64_MAX), in.flag(clear, "clear"));
}

const NativeMeasurement::Table& NativeMeasurement::baseOperations() {
  using M = NativeMeasurement;
  // Static because each measurement keeps only a reference to its table.
  static const Table table{
      measurementOp<M>("start", &M::start),       measurementOp<M>("stop", &M::stop),
      measurementOp<M>("clear", &M::clear),       measurementOp<M>("isRunning", &M::isRunning),
      measurementOp<M>("startFor", &M::startFor), measurementOp<M>("getCaptureDuration", &M::getCaptureDuration),
  };
  return table;
}

namespace {

// Filled while the library loads, read only afterwards; a deque keeps the
// classes where they are as more are added.
std::deque<MeasurementClass>& registeredClasses() {
  // Built on first use, so registrations work whatever order the files' static objects are
  // initialised in.
  static std::deque<MeasurementClass> classes;
  return classes;
}

}  // namespace

ClassRegistration::ClassRegistration(MeasurementClass cls) {
  // Has to come before the move below, which may empty cls.name.
  if (findMeasurementClass(cls.name)) throw std::logic_error("measurement class " + cls.name + " registered twice");
  registeredClasses().push_back(std::move(cls));
}

const MeasurementClass* findMeasurementClass(const std::string& name) {
  for (const auto& c : registeredClasses())
    if (c.name == name) return &c;
  return nullptr;
}

std::shared_ptr<Measurement> createNativeMeasurement(const MeasurementClass& cls,
                                                     const std::shared_ptr<VirtualChronode>& device, const Args& args,
                                                     const Value& kwargs) {
  Bound bound = bindArguments(cls.name, *measurementParameters(cls.name), false, args, kwargs);
  ArgumentReader reader(cls.name);
  // Made before the measurement exists: if make throws, nothing has been attached to the device.
  std::shared_ptr<TagSink> sink = cls.make(bound, reader);
  return std::make_shared<NativeMeasurement>(cls.name, device, std::move(sink), cls.operations());
}

}  // namespace chronode::native
