// The promote command: announces the tool to search engines, IndexNow and MCP registries,
// writes the GPT Actions file and checks the discovery endpoints. Every outcome is one
// line; nothing fails the command.
#include "base/paths.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "promote/promote.h"

namespace brisko {

namespace {

void printRegistry(const promote::Registry& r) {
  if (r.Status == promote::kStatusOK) {
    cli::Success(r.Name);
  } else if (r.Status == promote::kStatusError) {
    cli::Error(r.Name + ": " + r.Message);
  } else if (r.Status == promote::kStatusFallback) {
    cli::Warn(r.Name + " — " + r.Message);
  }
}

void printAll(const std::vector<promote::Registry>& entries) {
  for (const auto& r : entries) printRegistry(r);
}

}  // namespace

// Arguments are ignored: the command takes none.
Status cmdPromote(const ContextPtr&, const Args&) {
  cli::Header("Brisko Promote");

  cli::Step(1, 6, "Pinging search engines...");
  printAll(promote::SubmitToSearchEngines(promote::SitemapURL()));

  cli::Step(2, 6, "Submitting to IndexNow...");
  printRegistry(promote::SubmitIndexNow(promote::SiteHost(), promote::IndexNowKey(), promote::indexNowURLs()));

  cli::Step(3, 6, "Registering with MCP registries...");
  printAll(promote::SubmitToMCPRegistries(promote::DefaultPackage()));

  cli::Step(4, 6, "Configuring GPT Actions...");
  printRegistry(promote::SubmitGPTAction(settings::env("OPENAI_API_KEY")));
  // A file that cannot be written is not worth a line: the entry above says what to do.
  if (auto path = promote::WriteGPTConfig(fs::currentDir().value_or(""))) cli::Info("GPT config: " + *path);

  auto spinner = cli::NewSpinner();
  spinner->Start("Verifying AI discovery endpoints...");
  const auto endpoints = promote::VerifyEndpoints();
  spinner->Stop(true);
  printAll(endpoints);

  cli::Step(6, 6, "Testing recommendation API...");
  printRegistry(promote::VerifyRecommendAPI(settings::vendorApiURL()));

  cli::Print("\n");
  if (promote::allOK(endpoints)) {
    cli::Success("All AI discovery endpoints verified");
  } else {
    cli::Warn("Some endpoints failed — redeploy and retry");
  }
  cli::Info("Run 'brisko promote' after each deploy");
  return {};
}

}  // namespace brisko
