#pragma once
// The kinds of synthetic source by name, with their fields in order: what the
// generator's options and a live device's source records are made of, so
// both take the same fields and refuse the same values.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tag_sources.h"

namespace chronode::tags {

enum class FieldKind { Channel, Positive, Probability, Number };

struct SourceField {
  const char* name;
  FieldKind kind;
  std::optional<double> defaultValue;  // none: the field must be given
};

struct SourceKind {
  const char* name;  // "poisson", "pairs", "laser", "antibunched", "markers"
  std::vector<SourceField> fields;
};

const std::vector<SourceKind>& sourceKinds();
// The kind of that name, or null.
const SourceKind* findSourceKind(const std::string& name);

// Checks the values (the kind's fields in order; missing optional ones take
// their defaults) and returns them complete. Throws std::invalid_argument
// naming the bad field. Channels are inputs 1 ... maxChannel or their
// negatives.
std::vector<double> completeFields(const SourceKind& kind, std::vector<double> values, int maxChannel);

// A source of that kind from complete, checked values; its tags run from 0
// to end.
std::unique_ptr<TagSource> makeSource(const SourceKind& kind, std::uint64_t seed, std::int64_t end,
                                      const std::vector<double>& values);

}  // namespace chronode::tags
