// Steps, jobs and stages that their source runs only when a condition holds.
//
// A converter carries a Guard down from the workflow to the stage, job and step, adding
// each condition as the source writes it. The outermost unit that has a condition claims
// it and is the place its one warning names; units inside a claimed one add their own
// conditions to the checks' text without warnings of their own. The warning is given when
// the first check under the claiming unit is written, so a unit that writes nothing warns
// about nothing.
//
// A condition the caller words itself (a Windows runner has a warning of its own) is added
// with withNamed: the claim covers it, but the claim's warning lists only the others.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/findings.h"

namespace brisko::migrate {

class Guard {
 public:
  bool active() const { return !condition_.empty(); }
  // Every condition so far, outermost first, joined by "; ": what PlannedCheck::guard holds.
  const std::string& condition() const { return condition_; }

  // This guard with one more condition (as written in the source); "" adds none.
  Guard with(std::string_view condition) const;
  // The same, for a condition whose warning the caller gives in its own words.
  Guard withNamed(std::string_view condition) const;
  // Makes the unit at `place` ("Job 'deploy'", "Step 'build-3'") the one that names the
  // conditions no unit has claimed yet. Returns whether this call made the claim.
  bool claim(std::string_view place);
  // Whether some unit, this one or one around it, has claimed the conditions.
  bool claimed() const { return !place_.empty(); }
  // Adds the claiming unit's warning to warnings, once for everything the claim covers;
  // none when the claim covers named conditions only.
  void note(const FindingSink& warnings) const;

 private:
  std::string condition_;
  std::string plain_;    // the conditions not named by the caller
  std::string place_;    // empty until claimed
  std::string claimed_;  // the plain conditions the claiming unit saw
  std::shared_ptr<bool> warned_;
};

}  // namespace brisko::migrate
