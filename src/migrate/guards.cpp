/*
 * Builds guards by copying, with each call adding one condition, and lets the first unit claim
 * them; copies made after the claim share one flag, so they give one warning between them.
 */
#include "migrate/guards.h"

#include "migrate/pipeline_text.h"

namespace brisko::migrate {

Guard Guard::with(std::string_view condition) const {
  Guard g = withNamed(condition);
  // Unlike withNamed, this also lists the condition among those the warning names.
  g.plain_ = joinGuards(plain_, condition);
  return g;
}

Guard Guard::withNamed(std::string_view condition) const {
  Guard g = *this;
  g.condition_ = joinGuards(condition_, condition);
  return g;
}

bool Guard::claim(std::string_view place) {
  if (!active() || claimed()) return false;
  place_ = place;
  claimed_ = plain_;
  warned_ = std::make_shared<bool>(false);
  return true;
}

void Guard::note(const FindingSink& warnings) const {
  // Gives nothing when the claim covers only named conditions, or when a copy sharing the flag has
  // already warned.
  if (claimed_.empty() || !warned_ || *warned_) return;
  warnings.add(place_, guardWarning(place_, claimed_));
  *warned_ = true;
}

}  // namespace brisko::migrate
