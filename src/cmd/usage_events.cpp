#include "cmd/usage_events.h"

#include "account/telemetry.h"
#include "account/userconfig.h"
#include "cli/cli.h"
#include "cmd/lifecycle.h"
#include "detect/detect.h"

namespace brisko {

void sendTelemetryStacks(std::string_view event, const std::vector<std::string>& stacks) {
  auto post = account::prepareTelemetry(event, stacks);
  if (!post) return;
  telemetryTask().start([post = std::move(*post)] { account::postTelemetry(post); });
}

void sendTelemetry(std::string_view event, const std::vector<detect::Project>& projects) {
  std::vector<std::string> stacks;
  stacks.reserve(projects.size());
  for (const auto& p : projects) stacks.emplace_back(p.Stack);
  sendTelemetryStacks(event, stacks);
}

void printTelemetryNotice() {
  auto cfg = account::loadConfig();
  if (cfg && cfg->TelemetrySeen) return;
  cli::Print(cli::Dim("  Brisko collects anonymous usage data to improve the product.") + "\n");
  cli::Print(cli::Dim("  Opt out: export BRISKO_NO_TELEMETRY=1") + "\n");
  cli::Print("\n");
  account::briskoConfig c = cfg.value_or(account::briskoConfig{});
  c.TelemetrySeen = true;
  (void)account::saveConfig(c);
}

}  // namespace brisko
