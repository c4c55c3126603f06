#pragma once
// Applying a record in two stages: every field is checked and converted
// first, so a malformed record changes nothing; then the changes are made in
// record order. When the instrument refuses a value midway, what was applied
// stays applied (the instrument's state is the truth) and the failure names
// the fields applied and those not.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"

namespace chronode {

// An instrument refused a field after others of the same record were applied.
class SettingsPartlyApplied : public RuntimeError {
 public:
  SettingsPartlyApplied(const std::string& message, std::string refusal, std::vector<std::string> applied,
                        std::vector<std::string> notApplied)
      : RuntimeError(message),
        refusal_(std::move(refusal)),
        applied_(std::move(applied)),
        notApplied_(std::move(notApplied)) {}
  // "field was refused (reason)": the failure alone, for a caller that
  // undoes what was applied.
  const std::string& refusal() const { return refusal_; }
  const std::vector<std::string>& applied() const { return applied_; }
  const std::vector<std::string>& notApplied() const { return notApplied_; }

 private:
  std::string refusal_;
  std::vector<std::string> applied_;
  std::vector<std::string> notApplied_;
};

class SettingsPlan {
 public:
  // One change, named by its field path ("settings.name", "channels[-1].deadtime").
  void add(std::string field, std::function<void()> apply) { steps_.push_back({std::move(field), std::move(apply)}); }
  void append(SettingsPlan&& other);
  bool empty() const { return steps_.empty(); }
  std::vector<std::string> fields() const;

  // Makes the changes in order. A refusal becomes SettingsPartlyApplied,
  // its message led by what ("The device record"); in a plan of one change
  // it passes through as it is.
  void run(const std::string& what) const;

 private:
  struct Step {
    std::string field;
    std::function<void()> apply;
  };
  std::vector<Step> steps_;
};

}  // namespace chronode
