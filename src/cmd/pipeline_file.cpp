#include "cmd/pipeline_file.h"

#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

Result<config::Pipeline> loadPipelineFile(const std::string& path) {
  auto p = config::Load(path);
  if (!p) return p;
  // Standard error, so a command's own output (a plan, a report) stays as it was.
  for (const std::string& w : p->Warnings) cli::PrintErr(cli::WarnLine(std::string(kPipelineFile) + ": " + w));
  return p;
}

}  // namespace brisko
