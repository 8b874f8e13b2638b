// The command words: one row each, read by dispatch, the usage page and the answer for a
// word whose command is not available yet. Rows are in the order of the usage page;
// aliases and words the page does not list have no summary.
#include "cmd/commands.h"

namespace brisko {

std::span<const Command> commandTable() {
  static constexpr Command rows[] = {
      {"init", cmdInit, "Detect stack and generate brisko.yml"},
      {"run", cmdRun, "Execute pipeline checks"},
      {"deploy", cmdDeploy, "Deploy to target environment"},
      {"diagnose", cmdDiagnose, "AI-diagnose failed runs"},
      {"extend", cmdExtend, "AI-edit brisko.yml via natural language"},
      {"status", cmdStatus, "Show last run results"},
      {"secret", cmdSecret, "Manage encrypted secrets"},
      {"heal", cmdHeal, "AI self-heal broken pipeline"},
      {"ask", cmdAsk, "Natural language CI commands"},
      {"generate", cmdGenerate, "AI-generate brisko.yml"},
      {"migrate", cmdMigrate, "Convert GitHub Actions workflow"},
      {"trigger", cmdTrigger, "Fire GitHub workflow_dispatch event via REST API"},
      {"mcp", cmdMCP, "Start MCP server for AI agents"},
      {"agent", cmdAgentDispatch, "Start webhook agent server"},
      {"index", cmdIndex, "Build dependency graph for blast radius analysis"},
      {"skill", cmdSkill, "Install/list/remove marketplace skills"},
      {"login", cmdLogin, "Authenticate with Brisko"},
      {"logout", cmdLogout, "Remove saved credentials"},
      {"doctor", cmdDoctor, "Check environment health"},
      {"troubleshoot", cmdTroubleshoot, "Diagnose issues with actionable fixes"},
      {"trace", cmdTrace, "View Perfetto performance traces"},
      {"release", cmdRelease, "Build & publish release locally ($0)"},
      {"promote", cmdPromote, "Register with AI registries & search engines"},
      {"uninstall", cmdUninstall, "Remove hooks, config, and .brisko from project"},
      {"version", cmdVersion, "Print version"},

      {"-v", cmdVersion, ""},
      {"--version", cmdVersion, ""},
      {"help", cmdHelp, ""},
      {"-h", cmdHelp, ""},
      {"--help", cmdHelp, ""},
      {"ts", cmdTroubleshoot, ""},
      {"secrets", cmdSecret, ""},
      {"install-hooks", cmdInstallHooks, ""},
      {"intel", cmdIntel, ""},
      {"scan", cmdScan, ""},
      {"review", cmdReview, ""},
      {"voice", cmdVoice, ""},
      {"import", cmdImport, ""},
      {"import-from-actions", cmdImportActions, ""},
      {"actions", cmdActions, ""},
      {"artifact", cmdArtifact, ""},
      {"publish-event", cmdPublishEvent, ""},
  };
  return rows;
}

}  // namespace brisko
