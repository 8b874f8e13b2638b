// The providers' credentials: from the environment, else from the project secret store.
// A provider without its webhook secret is not registered, so no unsigned delivery ever
// runs a pipeline.
#include <fmt/format.h>

#include "base/fs.h"
#include "base/settings.h"
#include "secrets/store.h"
#include "server/server.h"

namespace brisko::server {

Lookup credentialLookup(const std::string& repoRoot, std::vector<std::string>* warnings) {
  std::optional<secrets::Entries> stored;
  // Only an existing store is opened: New would create the .brisko folder otherwise.
  const std::string storePath = repoRoot + "/.brisko/secrets.enc";
  if (!repoRoot.empty() && fs::exists(storePath)) {
    auto entries = secrets::New(repoRoot).load();
    if (entries) {
      stored = std::move(*entries);
    } else if (warnings) {
      warnings->push_back("project secret store not used: " + entries.error().message());
    }
  }
  return [stored = std::move(stored)](std::string_view name) -> std::string {
    if (std::string v = settings::env(name); !v.empty()) return v;
    if (stored) {
      if (auto it = stored->find(std::string(name)); it != stored->end()) return it->second;
    }
    return "";
  };
}

ProviderSetup providersFromCredentials(const Lookup& get) {
  ProviderSetup out;
  auto off = [&](std::string_view host, std::string_view vars) {
    out.warnings.push_back(fmt::format("{} webhooks off: set {} (environment or project secret store)", host, vars));
  };
  auto cannotPost = [&](std::string_view host, std::string_view vars) {
    out.warnings.push_back(fmt::format("{} statuses and comments need {}", host, vars));
  };

  if (std::string secret = get("BRISKO_GITHUB_WEBHOOK_SECRET"); !secret.empty()) {
    std::string token = get("GITHUB_TOKEN");
    if (token.empty()) cannotPost("GitHub", "GITHUB_TOKEN");
    out.providers.emplace_back("github", std::make_shared<platform::GitHub>(token, secret));
  } else {
    off("GitHub", "BRISKO_GITHUB_WEBHOOK_SECRET");
  }

  if (std::string secret = get("BRISKO_BITBUCKET_WEBHOOK_SECRET"); !secret.empty()) {
    std::string user = get("BRISKO_BITBUCKET_USERNAME");
    std::string pass = get("BRISKO_BITBUCKET_APP_PASSWORD");
    if (user.empty() || pass.empty()) cannotPost("Bitbucket", "BRISKO_BITBUCKET_USERNAME and BRISKO_BITBUCKET_APP_PASSWORD");
    out.providers.emplace_back("bitbucket", std::make_shared<platform::Bitbucket>(user, pass, secret));
  } else {
    off("Bitbucket", "BRISKO_BITBUCKET_WEBHOOK_SECRET");
  }

  if (std::string secret = get("BRISKO_CIRCLECI_WEBHOOK_SECRET"); !secret.empty()) {
    out.providers.emplace_back("circleci", std::make_shared<platform::CircleCI>(secret));
  } else {
    off("CircleCI", "BRISKO_CIRCLECI_WEBHOOK_SECRET");
  }

  if (std::string secret = get("BRISKO_AZURE_WEBHOOK_SECRET"); !secret.empty()) {
    std::string org = get("BRISKO_AZURE_DEVOPS_ORG");
    std::string pat = get("BRISKO_AZURE_DEVOPS_PAT");
    if (org.empty() || pat.empty()) cannotPost("Azure DevOps", "BRISKO_AZURE_DEVOPS_ORG and BRISKO_AZURE_DEVOPS_PAT");
    out.providers.emplace_back(
        "azure", std::make_shared<platform::Azure>(org, pat, get("BRISKO_AZURE_WEBHOOK_USER"), secret));
  } else {
    off("Azure DevOps", "BRISKO_AZURE_WEBHOOK_USER and BRISKO_AZURE_WEBHOOK_SECRET");
  }
  return out;
}

}  // namespace brisko::server
