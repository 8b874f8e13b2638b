#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/aicmd.h"
#include "cmd/commands.h"
#include "config/config.h"
#include "detect/detect.h"

namespace brisko {

namespace {

constexpr const char* kBackupFile = ".brisko.yml.bak";

}  // namespace

Status backUpPipelineFile() {
  if (!fs::exists(kPipelineFile)) return ok();
  if (auto st = fs::backupFile(kPipelineFile, kBackupFile); !st) {
    return fail(Error::wrap("back up brisko.yml", st.error()));
  }
  cli::Info("Backed up existing brisko.yml to .brisko.yml.bak");
  return ok();
}

// Writes a new brisko.yml for the detected projects from the provider's answer. A
// failed request falls back to the default pipeline only where no brisko.yml exists yet,
// so a provider outage never replaces a working pipeline with the generic one; an
// existing file is backed up before it is replaced.
Status cmdGenerate(const ContextPtr& ctx, const Args& args) {
  auto client = getAIClient(args);
  if (!client) return fail(client.error());
  cli::Header("Brisko Generate");

  cli::Spinner spinner;
  spinner.Start("Detecting stack...");
  std::string root = fs::currentDir().value_or(".");
  auto projects = detect::Scan(root);
  spinner.Stop(!projects.empty());

  cli::Spinner generating;
  generating.Start("AI generating pipeline...");
  ai::GeneratedPipeline gen = ai::GeneratePipeline(ctx, *client, projects);
  generating.Stop(true);

  bool exists = fs::exists(kPipelineFile);
  if (gen.RequestError) {
    if (exists) {
      cli::Warn("AI request failed — brisko.yml left unchanged");
      return fail(*gen.RequestError);
    }
    cli::Warn("AI request failed (" + gen.RequestError->message() + ") — writing the default pipeline");
  }

  if (auto st = config::CheckProposedPipeline(gen.Text); !st) return fail(Error::wrap("AI returned invalid YAML", st.error()));

  if (auto st = backUpPipelineFile(); !st) return st;
  if (auto st = fs::writeFileAtomic(kPipelineFile, gen.Text, 0644); !st) {
    return fail(Error::wrap("write brisko.yml", st.error()));
  }
  cli::Success("Generated brisko.yml");
  cli::Print(cli::Dim(stripControls(gen.Text)) + "\n");  // a model's text: shown, never obeyed
  return {};
}

}  // namespace brisko
