#include "migrate/guards.h"

#include "migrate/pipeline_text.h"

namespace brisko::migrate {

Guard Guard::with(std::string_view condition) const {
  Guard g = *this;
  g.condition_ = joinGuards(condition_, condition);
  return g;
}

void Guard::claim(std::string_view place) {
  if (!active() || !place_.empty()) return;
  place_ = place;
  claimed_ = condition_;
  warned_ = std::make_shared<bool>(false);
}

void Guard::note(std::vector<std::string>& warnings) const {
  if (!active() || !warned_ || *warned_) return;
  warnings.push_back(guardWarning(place_, claimed_));
  *warned_ = true;
}

}  // namespace brisko::migrate
