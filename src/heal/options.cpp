#include "heal/options.h"

namespace brisko::heal {

bool shortOption(std::string_view option) { return option.size() == 2 && option[0] == '-' && option[1] != '-'; }

std::string_view optionName(std::string_view word) {
  while (word.starts_with("-")) word.remove_prefix(1);
  return word.substr(0, word.find_first_of("=:"));
}

std::string_view optionValue(std::string_view word) {
  if (const size_t eq = word.find('='); eq != std::string_view::npos) return word.substr(eq + 1);
  if (word.size() > 2 && word[1] != '-') return word.substr(2);
  return {};
}

bool optionStandsFor(std::string_view word, std::string_view option, Abbreviation how) {
  if (option.ends_with("*")) return word.starts_with(option.substr(0, option.size() - 1));
  if (shortOption(option)) {
    return word.size() >= 2 && word[0] == '-' && word[1] == option[1];
  }
  const std::string_view name = optionName(word);
  const std::string_view full = optionName(option);
  if (name == full) return true;
  if (how == Abbreviation::None || name.empty()) return false;
  // Behind one dash a word is a short option (with its value, or a group of them), but
  // for nopt, which reads a word that names no short option as a long one.
  if (!word.starts_with("--") && (how != Abbreviation::AnyDash || name.size() < 2)) return false;
  if (full.starts_with(name)) return true;
  if (how == Abbreviation::AnyDash && name.starts_with("no-")) {
    const std::string_view negated = name.substr(3);
    return !negated.empty() && full.starts_with(negated);
  }
  return false;
}

}  // namespace brisko::heal
