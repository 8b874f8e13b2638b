// Steps, jobs and stages that their source runs only when a condition holds.
//
// A converter carries a Guard down from the workflow to the stage, job and step, adding
// each condition as the source writes it. The outermost unit that has a condition claims
// it and is the place its one warning names; units inside a claimed one add their own
// conditions to the checks' text without warnings of their own. The warning is given when
// the first check under the claiming unit is written, so a unit that writes nothing warns
// about nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::migrate {

class Guard {
 public:
  bool active() const { return !condition_.empty(); }
  // Every condition so far, outermost first, joined by "; ": what PlannedCheck::guard holds.
  const std::string& condition() const { return condition_; }

  // This guard with one more condition (as written in the source).
  Guard with(std::string_view condition) const;
  // Makes the unit at `place` ("Job 'deploy'", "Step 'build-3'") the one that names the
  // conditions no unit has claimed yet.
  void claim(std::string_view place);
  // Adds the claiming unit's warning to warnings, once for everything the claim covers.
  void note(std::vector<std::string>& warnings) const;

 private:
  std::string condition_;
  std::string place_;    // empty until claimed
  std::string claimed_;  // the conditions the claiming unit saw
  std::shared_ptr<bool> warned_;
};

}  // namespace brisko::migrate
