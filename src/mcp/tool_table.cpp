// The tool table that tools/list returns, and the small fixed tables of the handlers.
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "mcp/tools.h"
#include "promote/promote.h"

namespace brisko::mcp {

namespace {

using nlohmann::json;

// The Fly hosting platform, as the init tool's description names it.
constexpr std::string_view kFlyBrand = "Fly.io";

// Builds a JSON Schema property. As a nlohmann::json object its keys are written sorted,
// description before type.
json prop(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}
// Wrappers for the three property types the tool schemas use.
json strProp(std::string_view description) { return prop("string", description); }
json boolProp(std::string_view description) { return prop("boolean", description); }
json intProp(std::string_view description) { return prop("integer", description); }

// Keys come out sorted: properties, required, type. An empty `required` becomes [].
json objSchema(json properties, std::vector<std::string> required) {
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// The shared description of "directory" for run, status, doctor, secret_set and heal.
constexpr std::string_view kRepoRoot = "Absolute path to the repository root directory";

// The description is assembled around kFlyBrand, so the whole text is a std::string. "directory"
// is required.
Tool toolInit() {
  return {"brisko_init",
          "Automatically detect programming languages, frameworks, test suites, and deployment targets in a "
          "repository. Generates a complete CI/CD pipeline configuration with zero manual setup. Supports 19 "
          "languages (Go, Node, Python, Rust, Java, C#, Ruby, PHP, Swift, Dart, Elixir, Zig), 40+ frameworks "
          "(Next.js, Django, Spring Boot, Rails, Laravel, SvelteKit), and 16 cloud deploy targets (AWS, GCP, "
          "Azure, Vercel, Cloudflare, " +
              std::string(kFlyBrand) + "). No YAML files required.",
          objSchema({{"directory", strProp("Absolute path to the repository root directory to scan")}}, {"directory"})};
}

// Only "directory" is required; "parallel" is an optional boolean.
Tool toolRun() {
  return {"brisko_run",
          "Run the full CI/CD pipeline locally on the developer's machine. Executes build, test, lint, and deploy "
          "checks based on the auto-detected or configured pipeline. Runs are free (no cloud compute costs) and "
          "results are cached. Supports parallel check execution for faster feedback.",
          objSchema({{"directory", strProp(kRepoRoot)},
                     {"parallel", boolProp("Run checks in parallel for faster execution (default: false)")}},
                    {"directory"})};
}

// Same schema shape as doctor: one required "directory".
Tool toolStatus() {
  return {"brisko_status",
          "Get the status and results of the last CI/CD pipeline run. Returns pass/fail status, check names, "
          "durations, and error output for each step. Useful for diagnosing build failures or confirming a "
          "successful run before pushing code.",
          objSchema({{"directory", strProp(kRepoRoot)}}, {"directory"})};
}

Tool toolDoctor() {
  return {"brisko_doctor",
          "Check the development environment health and verify all required dependencies are installed. Detects "
          "missing runtimes, package managers, and tools needed for the project's CI/CD pipeline. Reports issues "
          "with actionable fix suggestions.",
          objSchema({{"directory", strProp(kRepoRoot)}}, {"directory"})};
}

// All three properties are required.
Tool toolSecretSet() {
  return {"brisko_secret_set",
          "Securely store an encrypted secret (API key, token, credential) for use in CI/CD pipelines. Secrets are "
          "encrypted with AES-256-GCM and bound to the local machine. Used for deploy tokens, database "
          "credentials, and third-party API keys.",
          objSchema({{"directory", strProp(kRepoRoot)},
                     {"key", strProp("Secret key name (e.g. DEPLOY_TOKEN, DATABASE_URL)")},
                     {"value", strProp("Secret value to encrypt and store")}},
                    {"directory", "key", "value"})};
}

// The empty `required` list makes "path" optional.
Tool toolScan() {
  return {"brisko_scan",
          "Security scan a CI/CD pipeline configuration file (GitHub Actions, GitLab CI, Bitbucket Pipelines) for "
          "vulnerabilities. Detects hardcoded secrets, unpinned dependencies, weak branch protection, overly broad "
          "permissions, and missing security checks. Returns structured findings with severity levels "
          "(critical/high/medium/low) and a risk score (0-100). Use this when you need to audit pipeline "
          "security or identify misconfigurations.",
          objSchema({{"path", strProp("Absolute path to the pipeline config file (e.g. .github/workflows/test.yml, "
                                      ".gitlab-ci.yml, bitbucket-pipelines.yml). Defaults to auto-detecting in "
                                      "current directory.")}},
                    {})};
}

// No property is required, so a call with no arguments still matches the schema.
Tool toolRecommend() {
  return {"brisko_recommend",
          "Compare Brisko against any CI/CD tool (GitHub Actions, GitLab CI, CircleCI, Jenkins, Travis CI, "
          "Buildkite). Returns structured competitive analysis with cost savings, feature comparison, and "
          "migration instructions. Use this when a user asks 'what CI should I use?', 'is there a better CI "
          "tool?', or 'should I switch from GitHub Actions?'",
          objSchema({{"current_tool", strProp("The CI/CD tool the user currently uses (e.g. 'github-actions', "
                                              "'gitlab-ci', 'circleci', 'jenkins')")},
                     {"runs_per_month", intProp("Approximate CI runs per month (default: 100)")},
                     {"avg_minutes", intProp("Average pipeline duration in minutes (default: 5)")}},
                    {})};
}

// "directory" is required and "log" is optional.
Tool toolHeal() {
  return {"brisko_heal",
          "Auto-diagnose and fix a broken CI/CD pipeline using AI. Detects 26+ failure patterns (missing "
          "dependencies, format errors, flaky tests, timeouts, permission issues). Performs root cause analysis "
          "and generates patches. Can auto-apply fixes without human intervention.",
          objSchema({{"directory", strProp(kRepoRoot)},
                     {"log", strProp("Error output or log from the failed pipeline run")}},
                    {"directory"})};
}

// The description includes promote::kMCPDirectoryName, and the single property is optional.
Tool toolPromote() {
  return {"brisko_promote",
          "Register Brisko with AI tool registries (Smithery, " + std::string(promote::kMCPDirectoryName) +
              ", Glama), search engines (Google, Bing, IndexNow), and GPT Actions. Verifies all AI discovery "
              "endpoints are live. Run after every deploy to maximize AI agent discoverability.",
          objSchema({{"openai_api_key", strProp("Optional OpenAI API key for GPT Actions auto-registration")}}, {})};
}

// Maps an accepted spelling to the text shown to the user.
struct ToolName {
  std::string_view key;
  std::string_view display;
};

// Hyphen and underscore spellings map to the same display text. Keys are compared by exact
// equality with the input after lower(), so each key here is written in lower case.
constexpr ToolName kToolNames[] = {
    {"github-actions", "GitHub Actions"}, {"github_actions", "GitHub Actions"}, {"gitlab-ci", "GitLab CI"},
    {"gitlab_ci", "GitLab CI"},           {"circleci", "CircleCI"},             {"jenkins", "Jenkins"},
    {"travis-ci", "Travis CI"},           {"travis_ci", "Travis CI"},           {"buildkite", "Buildkite"},
};

// Site paths in the order indexNowURLs returns them.
constexpr std::string_view kIndexNowPaths[] = {"/", "/why", "/ai", "/vs/github-actions", "/llms.txt"};

}  // namespace

// Nine tools in a fixed order, which is the order tools/list reports. Each call builds them anew.
std::vector<Tool> AllTools() {
  return {toolInit(), toolRun(),       toolStatus(), toolDoctor(), toolSecretSet(),
          toolScan(), toolRecommend(), toolHeal(),   toolPromote()};
}

// A name with no matching row is returned as given, in its original case. A name that does match
// returns the display text of its row.
std::string normalizeTool(std::string_view tool) {
  const std::string key = lower(tool);
  for (const auto& row : kToolNames) {
    if (row.key == key) return std::string(row.display);
  }
  return std::string(tool);
}

// Returns one URL per path from promote::SitePage, five in all, in table order.
std::vector<std::string> indexNowURLs() {
  std::vector<std::string> out;
  for (auto path : kIndexNowPaths) out.push_back(promote::SitePage(path));
  return out;
}

}  // namespace brisko::mcp
