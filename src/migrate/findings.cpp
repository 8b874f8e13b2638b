#include "migrate/findings.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/strings.h"

namespace brisko::migrate {

namespace {

// Places named beside the first before a count stands for them.
constexpr std::size_t kListedPlaces = 3;

// "Stage 'build'" as its noun and name; a place without a quoted name ("Workflow") has
// no name.
struct PlaceParts {
  std::string_view noun;
  std::string_view name;  // with its quotes
};

PlaceParts partsOf(std::string_view place) {
  const std::size_t at = place.find(" '");
  if (at == std::string_view::npos || !place.ends_with('\'')) return {place, {}};
  return {place.substr(0, at), place.substr(at + 1)};
}

// "a", "a and b", "a, b and c"
std::string listed(const std::vector<std::string>& items) {
  if (items.size() < 2) return items.empty() ? std::string() : items.front();
  std::span<const std::string> head(items.data(), items.size() - 1);
  return join(head, ", ") + " and " + items.back();
}

// The places after the first: "Stage 'b'", "Stages 'b' and 'c'", "Job 'a' and Workflow",
// "22 other stages".
std::string otherPlaces(std::span<const std::string> places) {
  if (places.size() == 1) return places.front();
  const std::string_view noun = partsOf(places.front()).noun;
  const bool shared = std::all_of(places.begin(), places.end(), [&](const std::string& p) {
    PlaceParts parts = partsOf(p);
    return parts.noun == noun && !parts.name.empty();
  });
  if (places.size() > kListedPlaces) {
    return shared ? fmt::format("{} other {}s", places.size(), lower(noun))
                  : fmt::format("{} other places", places.size());
  }
  std::vector<std::string> shown;
  for (const std::string& p : places) shown.emplace_back(shared ? partsOf(p).name : std::string_view(p));
  return shared ? fmt::format("{}s {}", noun, listed(shown)) : listed(shown);
}

}  // namespace

bool Findings::note(std::string_view place, const std::string& warning) {
  if (place.empty() || !warning.starts_with(place)) return false;
  placeLength_[warning] = place.size();
  return true;
}

void Findings::merge(std::vector<std::string>& warnings) const {
  struct Merged {
    std::size_t at = 0;  // in the new list
    std::vector<std::string> places;
  };
  std::vector<std::string> out;
  std::map<std::string, Merged, std::less<>> byText;  // what is said after the place
  for (std::string& w : warnings) {
    auto noted = placeLength_.find(w);
    if (noted == placeLength_.end()) {
      out.push_back(std::move(w));
      continue;
    }
    std::string place = w.substr(0, noted->second);
    auto [it, fresh] = byText.try_emplace(w.substr(noted->second), Merged{.at = out.size()});
    std::vector<std::string>& places = it->second.places;
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(std::move(place));
    if (fresh) out.push_back(std::move(w));
  }
  for (const auto& [said, merged] : byText) {
    if (merged.places.size() < 2) continue;
    out[merged.at] += " — also in " + otherPlaces(std::span<const std::string>(merged.places).subspan(1));
  }
  warnings = std::move(out);
}

void FindingSink::add(std::string_view place, std::string warning) const {
  if (findings != nullptr) findings->note(place, warning);
  warnings.push_back(std::move(warning));
}

}  // namespace brisko::migrate
