/*
 * Builds the prompts for three AI tasks and turns the replies into results, falling back to
 * built-in answers where the task allows it. DiagnoseRun sends each failed runner result through
 * diagnoseCheck, which asks the client with buildPrompt and otherwise uses patternDiagnosis over
 * the offline table. GeneratePipeline asks with generateSystemPrompt and a buildRepoSummary text,
 * pulls the YAML out with extractYAML, and falls back to defaultYAML when there is no key or the
 * request fails. ExtendPipeline sends the current pipeline and an instruction with kExtendSystem
 * and fails rather than falling back.
 */
#include "ai/prompts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/mask.h"

namespace brisko::ai {

namespace {

constexpr std::string_view kSiteName = "brisko.example";

constexpr std::string_view kGenerateSystemTail =
    ".\nReturn only valid YAML inside a fenced code block. No explanation.\n"
    "\n"
    "Schema (required):\n"
    "  on: [push, pull_request]\n"
    "  stages:\n"
    "    - name: <stage-name>\n"
    "      dir: <relative-path>      # OMIT only when project is at repo root\n"
    "      checks:\n"
    "        - name: <label>\n"
    "          run: <shell command>\n"
    "\n"
    "Rules:\n"
    "- Use real shell commands (e.g. \"go test ./...\" not \"test\")\n"
    "- Group checks into stages: install, build, test, lint\n"
    "- If the summary lists >1 project dir, emit PER-PROJECT stages\n"
    "  (e.g. cloudflare-install, cloudflare-test, backend-install, backend-test)\n"
    "  and set the dir: field on every stage. Do NOT flatten multiple\n"
    "  projects into a single root npm install / npm test.\n"
    "- Never use GitHub Actions syntax (uses:, with:, steps:)\n"
    "- No placeholder commands like \"build\" without a run: field";

constexpr std::string_view kExtendSystem =
    "You edit an existing brisko.yml by a natural-language instruction.\n"
    "\n"
    "Rules:\n"
    "- Return ONLY the full updated YAML inside a fenced code block. No commentary.\n"
    "- Preserve all existing stages and checks unless the user asks to remove or replace them.\n"
    "- Keep the Brisko schema: on:, stages:[name,checks:[name,run:]], optional deploy:.\n"
    "- Never emit GitHub Actions syntax (uses:, with:, steps:).\n"
    "- If the user asks for something impossible in the schema, add it to a new stage as a shell command that "
    "approximates the intent.\n"
    "- If adding deploy targets, put them under a top-level deploy: list with trigger/run/target fields — not "
    "nested under stages.";

constexpr std::string_view kOnLine = "on: [push, pull_request]\n";

// A stack name and its two YAML stage blocks, each already indented to sit as list items under
// "stages:".
struct DefaultStages {
  std::string_view stack;
  std::string_view first;
  std::string_view second;
};

constexpr DefaultStages kDefaultStages[] = {
    {"go", "  - name: build\n    checks:\n      - name: go build\n        run: go build ./...",
     "  - name: test\n    checks:\n      - name: go test\n        run: go test ./... -count=1"},
    {"node", "  - name: install\n    checks:\n      - name: npm install\n        run: npm install",
     "  - name: test\n    checks:\n      - name: npm test\n        run: npm test"},
    {"python", "  - name: build\n    checks:\n      - name: install\n        run: pip install -r requirements.txt",
     "  - name: test\n    checks:\n      - name: pytest\n        run: pytest"},
};

// Used for any stack not listed in kDefaultStages; its empty stack field is never compared.
constexpr DefaultStages kOtherStages = {
    "", "  - name: build\n    checks:\n      - name: build\n        run: make build",
    "  - name: test\n    checks:\n      - name: test\n        run: make test"};

// A provider reply becomes the whole Explanation, with Suggestion taken from its FIX line
// (possibly empty). Without a key, or when the request fails, the offline table is tried instead.
// When no row matches, an empty Diagnosis comes back, and its empty Confidence is what DiagnoseRun
// uses to drop it.
Diagnosis diagnoseCheck(const ContextPtr& ctx, const Client& client, const runner::Result& r) {
  std::string check = r.Check;
  // The runner masks resolved secrets already; masking again costs nothing and keeps
  // any registered value from reaching the provider.
  std::string output = mask::apply(r.Output);
  auto fallback = [&]() -> Diagnosis {
    if (auto d = patternDiagnosis(check, output)) return *d;
    return Diagnosis{};
  };
  if (!client.IsConfigured()) return fallback();
  auto reply =
      client.Ask(ctx, buildPrompt(check, std::chrono::duration_cast<std::chrono::nanoseconds>(r.Duration), output));
  if (!reply) return fallback();
  return Diagnosis{check, *reply, extractSuggestion(*reply), "ai"};
}

}  // namespace

nlohmann::ordered_json toJSON(const Diagnosis& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["check"] = d.Check;
  j["explanation"] = d.Explanation;
  j["suggestion"] = d.Suggestion;
  j["confidence"] = d.Confidence;
  return j;
}

std::optional<Diagnosis> patternDiagnosis(std::string_view check, std::string_view output) {
  for (const auto& row : patternTable()) {
    if (output.find(row.pattern) != std::string_view::npos) {
      return Diagnosis{std::string(check), std::string(row.explanation), std::string(row.suggestion), "pattern"};
    }
  }
  return std::nullopt;
}

std::vector<Diagnosis> DiagnoseRun(const ContextPtr& ctx, const Client& client, const runner::Run& run) {
  std::vector<Diagnosis> out;
  for (const auto& r : run.Results) {
    if (r.Passed) continue;
    Diagnosis d = diagnoseCheck(ctx, client, r);
    // An empty Confidence marks a result that got no diagnosis.
    if (!d.Confidence.empty()) out.push_back(std::move(d));
  }
  return out;
}

std::string truncateOutput(std::string_view output, size_t n) {
  if (output.size() <= n) return std::string(output);
  // Keeps the tail: a 2000-byte output with n 1500 keeps bytes 500 to 1999.
  return std::string(output.substr(output.size() - n));
}

std::string buildPrompt(std::string_view check, std::chrono::nanoseconds duration, std::string_view output) {
  return fmt::format(
      "You are a CI/CD expert. A check failed.\nDiagnose the error in 2-3 sentences. Then suggest a specific "
      "fix.\n\nCheck: {}\nDuration: {}\nOutput (last 1500 chars):\n{}\n\nReply in this format:\nDIAGNOSIS: "
      "<explanation>\nFIX: <specific command or code change>",
      check, gotext::formatDuration(duration), truncateOutput(output, 1500));
}

std::string extractSuggestion(std::string_view reply) {
  size_t start = 0;
  // The loop runs while start is at most the size, so a last line after a final newline is still
  // examined; a missing newline makes the line run to the end. Example: "DIAGNOSIS: x\nFIX: go mod
  // tidy" gives "go mod tidy", and "FIX:go" gives "go".
  while (start <= reply.size()) {
    size_t end = reply.find('\n', start);
    std::string_view line = reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with("FIX:")) {
      if (line.starts_with("FIX: ")) line.remove_prefix(5);
      return std::string(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

// ---------------------------------------------------------------------------

const std::string& generateSystemPrompt() {
  // A function-local static is built once on the first call, so every caller gets a reference to
  // the same string.
  static const std::string text = "You are an expert DevOps architect.\nGenerate production-grade brisko.yml for " +
                                  std::string(kSiteName) + std::string(kGenerateSystemTail);
  return text;
}

std::string_view extendSystemPrompt() { return kExtendSystem; }

std::string buildRepoSummary(const std::vector<detect::Project>& projects) {
  std::string s;
  for (const auto& p : projects) {
    s += fmt::format("- {} in {}", p.Stack, p.Dir);
    if (!p.Framework.empty()) s += fmt::format(" (framework: {})", p.Framework);
    if (!p.BuildTool.empty()) s += fmt::format(" [build: {}]", p.BuildTool);
    s += "\n";
  }
  return s;
}

std::string extractYAML(std::string_view reply) {
  // "```yaml" is searched first, so a yaml block wins even when a plain fence comes before it in
  // the reply.
  size_t fence = reply.find("```yaml");
  if (fence == std::string_view::npos) fence = reply.find("```");
  if (fence == std::string_view::npos) return std::string(reply);
  size_t nl = reply.find('\n', fence);
  // The text after the fence on its own line is skipped; a fence with no newline after it yields
  // an empty result.
  if (nl == std::string_view::npos) return "";
  std::string_view rest = reply.substr(nl + 1);
  // Without a closing fence, everything after the opening line is returned.
  size_t close = rest.find("```");
  if (close != std::string_view::npos) rest = rest.substr(0, close);
  return std::string(rest);
}

std::string defaultYAML(const std::vector<detect::Project>& projects) {
  const detect::Project* chosen = nullptr;
  for (const auto& p : projects) {
    // Docker projects are skipped; the first project of any other stack picks the stages.
    if (p.Stack != "docker") {
      chosen = &p;
      break;
    }
  }
  // No projects, or only Docker ones, give a pipeline with the trigger line and an empty stage
  // list.
  if (chosen == nullptr) return std::string(kOnLine) + "stages: []\n";
  const DefaultStages* stages = &kOtherStages;
  for (const auto& row : kDefaultStages) {
    // There is no break, so the last matching row would win, but the listed stacks are distinct,
    // so at most one row matches.
    if (row.stack == chosen->Stack) stages = &row;
  }
  // For a go project this gives the trigger line, "stages:", then the build stage running "go
  // build ./..." and the test stage running "go test ./... -count=1".
  return fmt::format("{}stages:\n{}\n{}\n", kOnLine, stages->first, stages->second);
}

GeneratedPipeline GeneratePipeline(const ContextPtr& ctx, const Client& client,
                                   const std::vector<detect::Project>& projects) {
  GeneratedPipeline g;
  if (!client.IsConfigured()) {
    g.Text = defaultYAML(projects);
    return g;
  }
  auto reply = client.AskWithSystem(ctx, generateSystemPrompt(), "Repository summary:\n" + buildRepoSummary(projects));
  if (!reply) {
    g.Text = defaultYAML(projects);
    // RequestError is set only here; an unconfigured client gets the default pipeline with no
    // error.
    g.RequestError = reply.error();
    return g;
  }
  g.Text = extractYAML(*reply);
  g.FromAI = true;
  return g;
}

Result<std::string> ExtendPipeline(const ContextPtr& ctx, const Client& client, std::string_view current,
                                   std::string_view instruction) {
  // The current pipeline is wrapped in a yaml fence, matching the fenced form the system text asks
  // the provider to answer in.
  std::string user = fmt::format("Current brisko.yml:\n```yaml\n{}\n```\n\nRequested change: {}", current, instruction);
  // There is no key check here: the client is asked even without a key, and any error its call
  // gives is passed back unchanged.
  auto reply = client.AskWithSystem(ctx, kExtendSystem, user);
  if (!reply) return fail(reply.error());
  std::string yaml = extractYAML(*reply);
  // The result is empty when the reply was empty, or when it held an opening fence with nothing
  // after it.
  if (yaml.empty()) return fail("AI returned empty response");
  return yaml;
}

}  // namespace brisko::ai
