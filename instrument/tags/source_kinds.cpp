// The table of source kinds and the checks of their fields.
#include "source_kinds.h"

#include <cmath>
#include <stdexcept>

namespace chronode::tags {

// Describes each kind of synthetic source as a row of named, typed fields, and turns a plain list
// of numbers into a source according to that row. A caller looks a kind up with findSourceKind(),
// passes its values through completeFields(), which fills in defaults and refuses bad values, and
// hands the result to makeSource(). The values carry no names on the way: position i in the list
// means field i of the row, in the checks and in the factory calls alike.
const std::vector<SourceKind>& sourceKinds() {
  using F = FieldKind;
  // In every row the fields without a default come before those with one, as completeFields()
  // fills only the tail of the list. Reordering a row also changes what the indices in
  // makeSource() pick.
  static const std::vector<SourceKind> kinds = {
      {"poisson", {{"channel", F::Channel, {}}, {"rate", F::Positive, {}}}},
      {"pairs",
       {{"channel_1", F::Channel, {}},
        {"channel_2", F::Channel, {}},
        {"rate", F::Positive, {}},
        {"delay", F::Number, {}},
        {"jitter", F::Number, 0.0}}},
      {"laser",
       {{"sync", F::Channel, {}},
        {"detector", F::Channel, {}},
        {"rate", F::Positive, {}},
        {"lifetime", F::Positive, {}},
        {"probability", F::Probability, {}},
        {"delay", F::Number, 0.0},
        {"jitter", F::Number, 0.0}}},
      {"antibunched",
       {{"channel_1", F::Channel, {}},
        {"channel_2", F::Channel, {}},
        {"excitation_rate", F::Positive, {}},
        {"lifetime", F::Positive, {}},
        {"efficiency", F::Probability, {}},
        {"jitter", F::Number, 0.0}}},
      {"markers", {{"channel", F::Channel, {}}, {"rate", F::Positive, {}}, {"phase", F::Number, 0.0}}},
  };
  return kinds;
}

const SourceKind* findSourceKind(const std::string& name) {
  for (const auto& kind : sourceKinds())
    if (name == kind.name) return &kind;
  return nullptr;
}

std::vector<double> completeFields(const SourceKind& kind, std::vector<double> values, int maxChannel) {
  const std::string source = std::string("a ") + kind.name + " source";
  if (values.size() > kind.fields.size())
    throw std::invalid_argument(source + " has " + std::to_string(kind.fields.size()) + " fields, not " +
                                std::to_string(values.size()));
  // A pairs source given 4 values lacks only jitter, which becomes 0; given 3 it throws, since
  // delay at index 3 has no default.
  for (std::size_t i = values.size(); i < kind.fields.size(); ++i) {
    if (!kind.fields[i].defaultValue) throw std::invalid_argument(source + " needs its " + kind.fields[i].name);
    values.push_back(*kind.fields[i].defaultValue);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const SourceField& f = kind.fields[i];
    const double v = values[i];
    const std::string field = source + "'s " + f.name;
    // Comes before the range checks because infinity would pass as positive, and a Number field
    // has no other check.
    if (!std::isfinite(v)) throw std::invalid_argument(field + " must be a finite number");
    switch (f.kind) {
      case FieldKind::Channel:
        // With maxChannel 8, -3 passes, while 0, 2.5 and 9 are refused.
        if (v != std::trunc(v) || v == 0 || std::abs(v) > maxChannel)
          throw std::invalid_argument(field + " must be a channel from 1 to " + std::to_string(maxChannel) +
                                      " or -1 to -" + std::to_string(maxChannel));
        break;
      case FieldKind::Positive:
        if (!(v > 0)) throw std::invalid_argument(field + " must be positive");
        break;
      case FieldKind::Probability:
        if (!(v >= 0 && v <= 1)) throw std::invalid_argument(field + " must be from 0 to 1");
        break;
      case FieldKind::Number: break;
    }
  }
  return values;
}

std::unique_ptr<TagSource> makeSource(const SourceKind& kind, std::uint64_t seed, std::int64_t end,
                                      const std::vector<double>& v) {
  const std::string name = kind.name;
  // The cast drops no fraction after completeFields(), and at() throws on a list that was left
  // incomplete.
  auto ch = [&](std::size_t i) { return static_cast<int>(v.at(i)); };
  if (name == "poisson") return poissonSource(seed, end, ch(0), v.at(1));
  if (name == "pairs") return pairSource(seed, end, ch(0), ch(1), v.at(2), v.at(3), v.at(4));
  if (name == "laser") return laserSource(seed, end, ch(0), ch(1), v.at(2), v.at(3), v.at(4), v.at(5), v.at(6));
  if (name == "antibunched") return antibunchedSource(seed, end, ch(0), ch(1), v.at(2), v.at(3), v.at(4), v.at(5));
  if (name == "markers") return markerSource(seed, end, ch(0), v.at(1), v.at(2));
  // Reached by a kind that has a row in the table but no branch here.
  throw std::invalid_argument("there is no source kind " + name);
}

}  // namespace chronode::tags
