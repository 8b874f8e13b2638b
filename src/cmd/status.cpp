#include <string>

#include "base/gotext.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "observe/metrics.h"

namespace brisko {

Status cmdStatus(const ContextPtr&, const Args&) {
  cli::Header("Brisko Status");
  auto collector = observe::LoadCollector();
  observe::MetricsSummary s = collector->BuildMetricsSummary();
  double avgSeconds = static_cast<double>(s.AvgDuration.count()) / 1e9;
  cli::Table({"Metric", "Value"}, {
                                      {"Total runs", std::to_string(s.TotalRuns)},
                                      {"Pass rate", gotext::formatFloatPrec(s.SuccessRate, 1) + "%"},
                                      {"Avg duration", gotext::formatFloatPrec(avgSeconds, 1) + "s"},
                                      {"Cost saved", "$" + gotext::formatFloatPrec(s.TotalCostSaved, 2)},
                                  });
  auto insights = collector->GenerateInsights();
  if (!insights.empty()) {
    cli::Print("\n");
    cli::Info("Insights:");
    for (const auto& in : insights) {
      cli::Print("  " + std::string(cli::Dot) + " [" + in.Category + "] " + in.Message + "\n");
    }
  }
  return ok();
}

}  // namespace brisko
