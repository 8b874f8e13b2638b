#include <array>

#include "cmd/commands.h"

namespace brisko {

namespace {

struct Route {
  std::string_view word;
  Handler handler;
};

}  // namespace

Status notAvailable(std::string_view word) { return fail(std::string(word) + ": not available yet"); }

Handler lookupCommand(std::string_view word) {
  static constexpr std::array<Route, 37> routes{{
      {"run", cmdRun},
      {"status", cmdStatus},
      {"trace", cmdTrace},
      {"login", cmdLogin},
      {"logout", cmdLogout},
      {"doctor", cmdDoctor},
      {"troubleshoot", cmdTroubleshoot},
      {"ts", cmdTroubleshoot},
      {"uninstall", cmdUninstall},
      {"install-hooks", cmdInstallHooks},
      {"init", cmdInit},
      {"index", cmdIndex},
      {"intel", cmdIntel},
      {"heal", cmdHeal},
      {"diagnose", cmdDiagnose},
      {"ask", cmdAsk},
      {"generate", cmdGenerate},
      {"extend", cmdExtend},
      {"review", cmdReview},
      {"agent", cmdAgentDispatch},
      {"voice", cmdVoice},
      {"migrate", cmdMigrate},
      {"import", cmdImport},
      {"import-from-actions", cmdImportActions},
      {"actions", cmdActions},
      {"deploy", cmdDeploy},
      {"secret", cmdSecret},
      {"secrets", cmdSecret},
      {"trigger", cmdTrigger},
      {"release", cmdRelease},
      {"artifact", cmdArtifact},
      {"publish-event", cmdPublishEvent},
      {"mcp", cmdMCP},
      {"scan", cmdScan},
      {"skill", cmdSkill},
      {"promote", cmdPromote},
      {"", nullptr},
  }};
  if (word.empty()) return nullptr;
  for (const auto& r : routes) {
    if (r.word == word) return r.handler;
  }
  return nullptr;
}

}  // namespace brisko
