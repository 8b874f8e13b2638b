#include <cstdio>

#include <fmt/format.h>

#include "base/version.h"
#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

namespace {

std::string padTo(std::string_view s, size_t width) {
  std::string r(s);
  const size_t n = cli::VisibleWidth(s);
  if (n < width) r.append(width - n, ' ');
  return r;
}

}  // namespace

void printUsage() {
  std::string s;
  s += cli::Bold("brisko") + " — AI-native CI/CD\n\n";
  s += cli::Bold("Usage:") + "  brisko <command> [flags]\n\n";
  s += cli::Bold("Commands:") + "\n";
  for (const Command& c : commandTable()) {
    if (!c.summary.empty()) s += "  " + cli::Green(padTo(c.word, 12)) + " " + std::string(c.summary) + "\n";
  }
  s += "\nRun " + cli::Blue("brisko <command> --help") + " for details.\n";
  s += cli::Dim("https://brisko.example") + "\n";
  cli::Print(s);
}

void printSubUsage(std::string_view name, std::string_view usage, std::string_view description,
                   const std::vector<flagSpec>& flags, const std::vector<std::string>& examples) {
  const auto rows = flagHelpRows(flags);
  std::string s;
  s += cli::Bold("brisko " + std::string(name)) + " — " + std::string(description) + "\n\n";
  s += cli::Bold("Usage:") + "  " + std::string(usage) + "\n\n";
  if (!rows.empty()) {
    s += cli::Bold("Flags:") + "\n";
    for (const auto& [flag, help] : rows) s += "  " + cli::Green(padTo(flag, 22)) + " " + help + "\n";
    s += "\n";
  }
  if (!examples.empty()) {
    s += cli::Bold("Examples:") + "\n";
    for (const auto& e : examples) s += "  " + cli::Dim(e) + "\n";
    s += "\n";
  }
  cli::Print(s);
}

Status cmdHelp(const ContextPtr&, const Args&) {
  printUsage();
  return {};
}

Status cmdVersion(const ContextPtr&, const Args&) {
  std::printf("brisko %.*s\n", static_cast<int>(version().size()), version().data());
  return {};
}

}  // namespace brisko
