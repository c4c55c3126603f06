/*
 * Runs queued changes in the order they were added and stops at the first that throws; nothing is
 * rolled back. Plans can be joined with append, which moves the other plan's steps behind this
 * one's and leaves that plan empty.
 */
#include "settings_plan.h"

namespace chronode {
namespace {

std::string joined(const std::vector<std::string>& fields) {
  if (fields.empty()) return "none";
  std::string out;
  for (const auto& f : fields) out += (out.empty() ? "" : ", ") + f;
  return out;
}

}  // namespace

void SettingsPlan::append(SettingsPlan&& other) {
  for (auto& step : other.steps_) steps_.push_back(std::move(step));
  other.steps_.clear();
}

std::vector<std::string> SettingsPlan::fields() const {
  std::vector<std::string> out;
  for (const auto& step : steps_) out.push_back(step.field);
  return out;
}

void SettingsPlan::run(const std::string& what) const {
  for (size_t i = 0; i < steps_.size(); ++i) {
    try {
      steps_[i].apply();
    } catch (const std::exception& e) {
      // A lone step has nothing applied before it, so its own exception type reaches the caller.
      if (steps_.size() == 1) throw;
      std::vector<std::string> applied, notApplied;
      // The failing step i counts as not applied: of a, b, c with b failing, a is applied, b and c
      // are not.
      for (size_t j = 0; j < steps_.size(); ++j) (j < i ? applied : notApplied).push_back(steps_[j].field);
      std::string refusal = steps_[i].field + " was refused (" + e.what() + ")";
      std::string message = what + (i == 0 ? " was not applied: " : " was applied in part: ") + refusal +
                            ". Applied: " + joined(applied) + ". Not applied: " + joined(notApplied) + ".";
      throw SettingsPartlyApplied(message, std::move(refusal), std::move(applied), std::move(notApplied));
    }
  }
}

}  // namespace chronode
