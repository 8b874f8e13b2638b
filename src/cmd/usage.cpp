#include <fmt/format.h>

#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

namespace {

std::string padTo(std::string_view s, size_t width) {
  std::string r(s);
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  if (n < width) r.append(width - n, ' ');
  return r;
}

}  // namespace

void printUsage() {
  struct Row {
    std::string_view word, description;
  };
  static constexpr Row rows[] = {
      {"init", "Detect stack and generate brisko.yml"},
      {"run", "Execute pipeline checks"},
      {"deploy", "Deploy to target environment"},
      {"diagnose", "AI-diagnose failed runs"},
      {"extend", "AI-edit brisko.yml via natural language"},
      {"status", "Show last run results"},
      {"secret", "Manage encrypted secrets"},
      {"heal", "AI self-heal broken pipeline"},
      {"ask", "Natural language CI commands"},
      {"generate", "AI-generate brisko.yml"},
      {"migrate", "Convert GitHub Actions workflow"},
      {"trigger", "Fire GitHub workflow_dispatch event via REST API"},
      {"mcp", "Start MCP server for AI agents"},
      {"agent", "Start webhook agent server"},
      {"index", "Build dependency graph for blast radius analysis"},
      {"skill", "Install/list/remove marketplace skills"},
      {"login", "Authenticate with Brisko"},
      {"logout", "Remove saved credentials"},
      {"doctor", "Check environment health"},
      {"troubleshoot", "Diagnose issues with actionable fixes"},
      {"trace", "View Perfetto performance traces"},
      {"release", "Build & publish release locally ($0)"},
      {"promote", "Register with AI registries & search engines"},
      {"uninstall", "Remove hooks, config, and .brisko from project"},
      {"version", "Print version"},
  };
  std::string s;
  s += cli::Bold("brisko") + " — AI-native CI/CD\n\n";
  s += cli::Bold("Usage:") + "  brisko <command> [flags]\n\n";
  s += cli::Bold("Commands:") + "\n";
  for (const auto& r : rows) s += "  " + cli::Green(padTo(r.word, 12)) + " " + std::string(r.description) + "\n";
  s += "\nRun " + cli::Blue("brisko <command> --help") + " for details.\n";
  s += cli::Dim("https://brisko.example") + "\n";
  cli::Print(s);
}

void printSubUsage(std::string_view name, std::string_view usage, std::string_view description,
                   const std::vector<std::pair<std::string, std::string>>& flags,
                   const std::vector<std::string>& examples) {
  std::string s;
  s += cli::Bold("brisko " + std::string(name)) + " — " + std::string(description) + "\n\n";
  s += cli::Bold("Usage:") + "  " + std::string(usage) + "\n\n";
  if (!flags.empty()) {
    s += cli::Bold("Flags:") + "\n";
    for (const auto& [flag, help] : flags) s += "  " + cli::Green(padTo(flag, 22)) + " " + help + "\n";
    s += "\n";
  }
  if (!examples.empty()) {
    s += cli::Bold("Examples:") + "\n";
    for (const auto& e : examples) s += "  " + cli::Dim(e) + "\n";
    s += "\n";
  }
  cli::Print(s);
}

}  // namespace brisko
