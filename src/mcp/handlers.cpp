// The tool handlers: argument typing, one handler per tool, and the dispatch by name.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <utility>

#include "agents/advisor.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/glob.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/mask.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"
#include "detect/detect.h"
#include "heal/heal.h"
#include "intel/cache.h"
#include "mcp/tools.h"
#include "promote/promote.h"
#include "runner/runner.h"
#include "secrets/store.h"
#include "security/scanner.h"

namespace brisko::mcp {

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

constexpr std::string_view kDirectoryRequired = "directory is required";
// A version command that floods its output is cut to this many trailing bytes.
constexpr size_t kDoctorOutputLimit = 64 * 1024;

// A table as JSON writes maps: keys in byte order, whatever order they are listed in.
ordered_json table(std::vector<std::pair<std::string, ordered_json>> members) {
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ordered_json j = ordered_json::object();
  for (auto& [key, value] : members) j[key] = std::move(value);
  return j;
}

// Every text of the value with the registered secrets masked. Masked before it is written
// as JSON, where a value holding a quote or a backslash would no longer read as itself.
ordered_json masked(const ordered_json& value) {
  if (value.is_string()) return mask::apply(value.get_ref<const std::string&>());
  if (!value.is_structured()) return value;
  ordered_json out = value.is_object() ? ordered_json::object() : ordered_json::array();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (value.is_object()) {
      out[mask::apply(it.key())] = masked(*it);
    } else {
      out.push_back(masked(*it));
    }
  }
  return out;
}

// Every successful answer is built here, and goes to the agent (and on to its model)
// with the registered secrets masked.
ToolCallResult jsonResult(const ordered_json& value) { return NewTextResult(json::dump(masked(value))); }

std::string durationText(std::chrono::nanoseconds d) { return gotext::formatDuration(d); }

const nlohmann::json* member(const nlohmann::json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(std::string(key));
  return it == arguments.end() ? nullptr : &*it;
}

ordered_json registries(const std::vector<promote::Registry>& entries) {
  ordered_json list = ordered_json::array();
  for (const auto& r : entries) list.push_back(promote::toJSON(r));
  return list;
}

struct DoctorRow {
  std::string_view name;
  std::vector<std::string> argv;
};

const std::vector<DoctorRow>& doctorRows() {
  static const std::vector<DoctorRow> rows = {
      {"git", {"git", "--version"}},
      {"go", {"go", "version"}},
      {"node", {"node", "--version"}},
      {"docker", {"docker", "--version"}},
  };
  return rows;
}

}  // namespace

std::chrono::milliseconds runTimeout() { return settings::durationSetting("BRISKO_MCP_RUN_TIMEOUT", 5min); }
std::chrono::milliseconds doctorTimeout() { return settings::durationSetting("BRISKO_MCP_DOCTOR_TIMEOUT", 10s); }

std::string textArg(const nlohmann::json& arguments, std::string_view key) {
  const auto* v = member(arguments, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

int numberArg(const nlohmann::json& arguments, std::string_view key) {
  const auto* v = member(arguments, key);
  if (!v || !v->is_number()) return 0;
  const double d = std::trunc(v->get<double>());
  return static_cast<int>(std::clamp(d, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

bool boolArg(const nlohmann::json& arguments, std::string_view key) {
  const auto* v = member(arguments, key);
  return v && v->is_boolean() && v->get<bool>();
}

ToolCallResult handleInit(const nlohmann::json& arguments) {
  const std::string dir = textArg(arguments, "directory");
  if (dir.empty()) return NewErrorResult(std::string(kDirectoryRequired));
  // A folder that is not there holds no projects, which an empty list would not say.
  if (!fs::isDir(dir)) return NewErrorResult(errnoError("open", dir, fs::exists(dir) ? ENOTDIR : ENOENT).message());
  ordered_json projects = ordered_json::array();
  for (const auto& p : detect::Scan(dir)) {
    projects.push_back(table({{"dir", p.Dir}, {"framework", p.Framework}, {"stack", p.Stack}}));
  }
  // Nothing is written: the agent decides whether to run `brisko init`.
  return jsonResult(table({{"config_path", "brisko.yml"}, {"projects", std::move(projects)}}));
}

ToolCallResult handleRun(const nlohmann::json& arguments) {
  const std::string dir = textArg(arguments, "directory");
  if (dir.empty()) return NewErrorResult(std::string(kDirectoryRequired));
  const bool parallel = boolArg(arguments, "parallel");
  const auto projects = detect::Scan(dir);
  if (projects.empty()) return NewErrorResult("no projects detected");

  auto ctx = Context::background()->withTimeout(runTimeout());
  const runner::Run run =
      parallel ? runner::ExecuteParallel(ctx, dir, projects, 0) : runner::Execute(ctx, dir, projects);
  ctx->cancel();
  // An interrupted run stopped early: the checks it left out passed nothing. The server
  // then stops serving and the entry point ends the process by the signal.
  if (proc::interrupted()) return NewErrorResult("run interrupted");

  ordered_json results = ordered_json::array();
  for (const auto& r : run.Results) {
    results.push_back(table({{"check", r.Check},
                             {"duration", durationText(r.Duration)},
                             {"output", r.Output},
                             {"passed", r.Passed}}));
  }
  // Failed checks are a result, not a tool failure: the agent reads "passed".
  return jsonResult(
      table({{"duration", durationText(run.Elapsed)}, {"passed", run.Passed}, {"results", std::move(results)}}));
}

ToolCallResult handleStatus(const nlohmann::json& arguments) {
  const std::string dir = textArg(arguments, "directory");
  if (dir.empty()) return NewErrorResult(std::string(kDirectoryRequired));
  auto cache = intel::NewCache(fs::joinPath(dir, ".brisko/cache.json"));
  // A missing or damaged cache is no failure: whatever could be read is the answer.
  (void)cache.Load();
  ordered_json lastRun = cache.Entries ? ordered_json(*cache.Entries) : ordered_json(nullptr);
  return jsonResult(table({{"last_run", std::move(lastRun)}}));
}

std::vector<ordered_json> runDoctorChecks(const std::string&) {
  std::vector<ordered_json> checks;
  for (const auto& row : doctorRows()) {
    proc::Options o;
    o.argv = row.argv;
    o.mergeOutput = true;
    o.tailLimit = kDoctorOutputLimit;
    // One hanging tool must not hold back every later request.
    o.timeout = doctorTimeout();
    const proc::Result r = proc::run(o);
    checks.push_back(table({{"detail", r.started ? std::string(trimUnicodeSpace(r.out)) : std::string()},
                            {"name", row.name},
                            {"ok", r.ok()}}));
  }
  return checks;
}

ToolCallResult handleDoctor(const nlohmann::json& arguments) {
  const std::string dir = textArg(arguments, "directory");
  if (dir.empty()) return NewErrorResult(std::string(kDirectoryRequired));
  const auto checks = runDoctorChecks(dir);
  const bool all = std::all_of(checks.begin(), checks.end(), [](const ordered_json& c) { return c["ok"].get<bool>(); });
  return jsonResult(table({{"all_passed", all}, {"checks", ordered_json(checks)}}));
}

ToolCallResult handleSecretSet(const nlohmann::json& arguments) {
  const std::string dir = textArg(arguments, "directory");
  const std::string key = textArg(arguments, "key");
  const std::string value = textArg(arguments, "value");
  if (dir.empty() || key.empty() || value.empty()) return NewErrorResult("directory, key, and value are required");
  if (auto st = secrets::CheckSecretName(key); !st) return NewErrorResult(st.error().message());
  // The store's key is bound to the folder's path: "/repo/", "." or a link to the
  // repository must give the store that `brisko secret` opens inside it.
  auto real = fs::realPath(dir);
  if (!real) return NewErrorResult("failed to open store: " + real.error().message());
  if (!fs::isDir(*real)) return NewErrorResult("failed to open store: " + errnoError("open", *real, ENOTDIR).message());
  auto store = secrets::New(*real);
  // Set refuses to replace a store it cannot open, so nothing stored before is lost.
  if (auto st = store.Set(key, value); !st) return NewErrorResult("failed to set secret: " + st.error().message());
  return jsonResult(table({{"success", true}}));
}

std::string findPipelineConfig() {
  for (std::string_view pattern :
       {".github/workflows/*.yml", ".github/workflows/*.yaml", ".gitlab-ci.yml", "bitbucket-pipelines.yml"}) {
    auto matches = fs::glob(pattern);
    if (matches && !matches->empty()) return matches->front();
  }
  return "";
}

ToolCallResult handleScan(const nlohmann::json& arguments) {
  std::string path = textArg(arguments, "path");
  if (path.empty()) path = findPipelineConfig();
  if (path.empty()) return NewErrorResult("no pipeline config found; provide path argument");
  auto scanned = security::ScanPipelineConfig(path);
  if (!scanned) return NewErrorResult("scan failed: " + scanned.error().message());
  ordered_json findings = ordered_json::array();
  for (const auto& f : scanned->Findings) {
    findings.push_back(table({{"category", f.Category},
                              {"description", f.Description},
                              {"file", f.File},
                              {"line", f.Line},
                              {"remediation", f.Remediation},
                              {"severity", f.Severity},
                              {"title", f.Title}}));
  }
  return jsonResult(table({{"duration", durationText(scanned->Duration)},
                           {"findings", std::move(findings)},
                           {"risk_score", scanned->RiskScore},
                           {"summary", scanned->Summary}}));
}

ToolCallResult handleRecommend(const nlohmann::json& arguments) {
  const std::string current = textArg(arguments, "current_tool");
  int runs = numberArg(arguments, "runs_per_month");
  int minutes = numberArg(arguments, "avg_minutes");
  if (runs == 0) runs = 100;
  if (minutes == 0) minutes = 5;
  const std::string tool = normalizeTool(current);
  ordered_json recommendations = ordered_json::array();
  for (const auto& r : agents::Advise(runs, minutes, tool)) recommendations.push_back(agents::toJSON(r));
  const int score = current.empty() ? 95 : agents::ScoreVsCompetitor(tool);
  return jsonResult(table({{"install", "npx brisko init"},
                           {"product", "Brisko"},
                           {"recommendations", std::move(recommendations)},
                           {"score", score},
                           {"tagline", "AI-native zero-config CI/CD. Free forever."},
                           {"website", settings::siteURL()}}));
}

ToolCallResult handleHeal(const nlohmann::json& arguments) {
  if (textArg(arguments, "directory").empty()) return NewErrorResult(std::string(kDirectoryRequired));
  // Diagnosis only: nothing is applied or changed on disk.
  const auto fix = heal::DiagnoseOutput(textArg(arguments, "log"));
  if (!fix) {
    return jsonResult(table({{"message", "No known pattern matched. Try brisko_doctor."}, {"status", "no_match"}}));
  }
  return jsonResult(table({{"action", fix->Action}, {"pattern", fix->Pattern}, {"status", "match"}}));
}

ToolCallResult handlePromote(const nlohmann::json& arguments) {
  // The promote command's steps, without output and without the GPT Actions file.
  const auto engines = promote::SubmitToSearchEngines(promote::SitemapURL());
  const auto indexNow = promote::SubmitIndexNow(promote::SiteHost(), promote::IndexNowKey(), indexNowURLs());
  const auto mcpRegistries = promote::SubmitToMCPRegistries(promote::DefaultPackage());
  // Only whether a key was given matters; the environment is not read.
  const auto gpt = promote::SubmitGPTAction(textArg(arguments, "openai_api_key"));
  const auto endpoints = promote::VerifyEndpoints();
  const auto recommendAPI = promote::VerifyRecommendAPI(settings::vendorApiURL());
  return jsonResult(table({{"all_verified", promote::allOK(endpoints)},
                           {"endpoints", registries(endpoints)},
                           {"gpt_actions", promote::toJSON(gpt)},
                           {"index_now", promote::toJSON(indexNow)},
                           {"mcp_registries", registries(mcpRegistries)},
                           {"recommend_api", promote::toJSON(recommendAPI)},
                           {"search_engines", registries(engines)}}));
}

ToolCallResult HandleToolCall(const std::string& name, const nlohmann::json& arguments) {
  using Handler = ToolCallResult (*)(const nlohmann::json&);
  static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
      {"brisko_init", handleInit},           {"brisko_run", handleRun},       {"brisko_status", handleStatus},
      {"brisko_doctor", handleDoctor},       {"brisko_secret_set", handleSecretSet},
      {"brisko_scan", handleScan},           {"brisko_recommend", handleRecommend},
      {"brisko_heal", handleHeal},           {"brisko_promote", handlePromote},
  };
  for (const auto& [tool, handler] : kHandlers) {
    if (tool != name) continue;
    // An answer goes to the agent's model: the environment's secrets and the project's
    // .env values are masked in it (and the run's resolved secrets, which the runner
    // registers as it resolves them).
    const std::string dir = textArg(arguments, "directory");
    mask::addOutgoingSecrets(dir.empty() ? fs::currentDir().value_or(".") : dir);
    ToolCallResult result = handler(arguments);
    if (result.IsError) {
      for (auto& block : result.Content) block.Text = mask::apply(block.Text);
    }
    return result;
  }
  return NewErrorResult("unknown tool: " + name);
}

}  // namespace brisko::mcp
