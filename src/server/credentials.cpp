// The providers' credentials: from the environment, else from the project secret store.
// A provider without its webhook secret is not registered, so no unsigned delivery ever
// runs a pipeline.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <fmt/format.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"
#include "secrets/store.h"
#include "server/server.h"

namespace brisko::server {

namespace {

using Use = Credential::Use;

// Within a route, Api rows in the order its provider takes them.
constexpr std::array kCredentials{
    Credential{"github", "BRISKO_GITHUB_WEBHOOK_SECRET", Use::WebhookSecret},
    Credential{"github", "GITHUB_TOKEN", Use::Api},
    Credential{"bitbucket", "BRISKO_BITBUCKET_WEBHOOK_SECRET", Use::WebhookSecret},
    Credential{"bitbucket", "BRISKO_BITBUCKET_USERNAME", Use::Api},
    Credential{"bitbucket", "BRISKO_BITBUCKET_APP_PASSWORD", Use::Api},
    Credential{"circleci", "BRISKO_CIRCLECI_WEBHOOK_SECRET", Use::WebhookSecret},
    Credential{"azure", "BRISKO_AZURE_WEBHOOK_USER", Use::WebhookUser},
    Credential{"azure", "BRISKO_AZURE_WEBHOOK_SECRET", Use::WebhookSecret},
    Credential{"azure", "BRISKO_AZURE_DEVOPS_ORG", Use::Api},
    Credential{"azure", "BRISKO_AZURE_DEVOPS_PAT", Use::Api},
};

// One route's credentials as read.
struct Values {
  std::string secret;
  std::string user;
  std::vector<std::string> api;  // in table order
};

using Make = std::shared_ptr<const platform::Provider> (*)(const Values&);

struct ProviderRow {
  std::string_view route;
  std::string_view host;  // as the warnings name it
  Make make;
};

constexpr std::array kProviders{
    ProviderRow{"github", "GitHub",
                [](const Values& v) -> std::shared_ptr<const platform::Provider> {
                  return std::make_shared<platform::GitHub>(v.api[0], v.secret);
                }},
    ProviderRow{"bitbucket", "Bitbucket",
                [](const Values& v) -> std::shared_ptr<const platform::Provider> {
                  return std::make_shared<platform::Bitbucket>(v.api[0], v.api[1], v.secret);
                }},
    ProviderRow{"circleci", "CircleCI",
                [](const Values& v) -> std::shared_ptr<const platform::Provider> {
                  return std::make_shared<platform::CircleCI>(v.secret);
                }},
    ProviderRow{"azure", "Azure DevOps",
                [](const Values& v) -> std::shared_ptr<const platform::Provider> {
                  return std::make_shared<platform::Azure>(v.api[0], v.api[1], v.user, v.secret);
                }},
};

// The names of a route's rows of the given uses, as "A and B".
std::string names(std::string_view route, std::initializer_list<Use> uses) {
  std::vector<std::string> out;
  for (const Credential& c : kCredentials) {
    if (c.route == route && std::find(uses.begin(), uses.end(), c.use) != uses.end()) out.emplace_back(c.name);
  }
  return join(out, " and ");
}

}  // namespace

std::span<const Credential> credentials() { return kCredentials; }

std::vector<std::pair<std::string, std::string>> eventEnvironment() {
  auto env = proc::environ();
  std::erase_if(env, [](const auto& kv) {
    return std::any_of(kCredentials.begin(), kCredentials.end(), [&](const Credential& c) { return c.name == kv.first; });
  });
  return env;
}

void forgetCredentialVariables() {
  // unsetenv only drops the pointers: the strings they pointed to, in the block the process
  // was started with, are overwritten after, every copy of a variable given twice included.
  std::vector<char*> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool credential = std::any_of(kCredentials.begin(), kCredentials.end(), [&](const Credential& c) {
      return entry.size() > c.name.size() && entry.starts_with(c.name) && entry[c.name.size()] == '=';
    });
    if (credential) entries.push_back(*e);
  }
  for (const Credential& c : kCredentials) ::unsetenv(std::string(c.name).c_str());
  for (char* e : entries) ::explicit_bzero(e, std::strlen(e));
}

Status protectFromChildren() {
#ifdef __linux__
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return fail(fmt::format("agent: cannot hide its credentials from event runs: {}", std::strerror(errno)));
  }
#endif
  return ok();
}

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
  for (const ProviderRow& p : kProviders) {
    Values v;
    bool canPost = true;
    for (const Credential& c : kCredentials) {
      if (c.route != p.route) continue;
      std::string value = get(c.name);
      switch (c.use) {
        case Use::WebhookSecret: v.secret = std::move(value); break;
        case Use::WebhookUser: v.user = std::move(value); break;
        case Use::Api:
          canPost = canPost && !value.empty();
          v.api.push_back(std::move(value));
          break;
      }
    }
    if (v.secret.empty()) {
      out.warnings.push_back(fmt::format("{} webhooks off: set {} (environment or project secret store)", p.host,
                                         names(p.route, {Use::WebhookUser, Use::WebhookSecret})));
      continue;
    }
    if (!canPost) {
      out.warnings.push_back(fmt::format("{} statuses and comments need {}", p.host, names(p.route, {Use::Api})));
    }
    out.providers.emplace_back(std::string(p.route), p.make(v));
  }
  return out;
}

}  // namespace brisko::server
