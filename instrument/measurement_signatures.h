#pragma once
// The eleven measurement classes, declared once for every library: their
// constructor parameters after the device (channels, times in ps, counts),
// the operations each library implements, how many bins the constructor
// values ask for (the registry weighs a measurement before the library
// allocates it), and the facts the registry's per-class rules read.
#include <cstdint>
#include <string>
#include <vector>

#include "signatures.h"

namespace chronode {

// How a class's data may be normalised: not at all, by an on/off flag
// (ifDataNormalized), or by a mode text ("ps", "g2" or "off").
enum class Normalization { None, Flag, Mode };
// How the registry hands the data on: as the library gives them, as one
// step-plot series per trace, or with error bars while normalised.
enum class DataForm { Plain, ScopeTraces, ErrorBarsWhenNormalized };

struct ClassFacts {
  Normalization normalization = Normalization::None;
  bool logYAxis = false;  // offers a logarithmic y axis (hasLogYAxis)
  bool stacking = false;  // offers stacked traces (toggleStacking)
  DataForm data = DataForm::Plain;
};

struct ClassOperation {
  std::string name;  // a measurement operation of the signature list
  unsigned implementers;
};

struct MeasurementClassDecl {
  std::string name;
  std::vector<ParamDecl> params;
  ClassFacts facts;
  // The options the measurement record offers, in the catalogue's order.
  std::vector<std::string> options;
  // The class's own operations; every class also has commonOperations().
  std::vector<ClassOperation> operations;
  // Bins the bound constructor values ask for.
  std::int64_t (*bins)(const Bound& values);

  std::vector<Param> bindingParams() const;
  // Every operation the implementer offers on the class, common ones first.
  std::vector<std::string> operationsOf(unsigned implementer) const;
};

// start, stop, clear, isRunning, getData, startFor, getCaptureDuration.
const std::vector<std::string>& commonOperations();

// The classes in catalogue order.
const std::vector<MeasurementClassDecl>& measurementClasses();
// nullptr for a name that is not a class.
const MeasurementClassDecl* measurementClass(const std::string& className);
// The class's facts; none for a name that is not a class.
ClassFacts classFacts(const std::string& className);
// The class's parameters with their defaults; nullptr for an unknown class.
const std::vector<Param>* measurementParameters(const std::string& className);

// The counts the class keeps for these constructor values: bins of all its
// histograms, values per channel, events per trace. 0 when the values cannot
// be bound or read (the library refuses them itself) and for StartStop, whose
// bins come with the data. Saturates at INT64_MAX.
std::int64_t requestedBins(const std::string& className, const Args& args, const Value& kwargs);

}  // namespace chronode
