/*
 * Runs the deploy targets of brisko.yml after the stages of a run and checks that each deployed
 * service answers. maybeRunDeploys decides whether any target deploys now, from its trigger or
 * --with-deploy. runDeploy walks the targets in order and stops at the first failure.
 * runOneDeployTarget applies the branch, dependency and approval gates, runs the command under its
 * own timeout and resolved environment, takes the last https address from its output and calls
 * verifyDeployTarget. Verification polls the target's URL with one shared HTTP client and a
 * matcher built from its expect string.
 */
#include "cmd/run_deploy.h"

#include <re2/re2.h>

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/http.h"
#include "base/process.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cmd/run.h"
#include "cmd/run_report.h"
#include "cmd/run_support.h"
#include "runner/runner.h"
#include "base/strings.h"

namespace brisko {

namespace {

constexpr std::string_view kDeployDocsURL = "https://docs.brisko.example/pipeline#deploy";
// Passed to the verify client as its maxBody.
constexpr size_t kVerifyBodyLimit = 64 * 1024;
// Characters that end an address in command output (ESC starts a colour code).
constexpr std::string_view kURLEnd = " \t\"')]\r\x1b";

// Only A to Z change and other bytes pass through, so triggers compare case-insensitively in ASCII
// only.
std::string lowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool branchAllowed(const std::vector<std::string>& filter, const std::string& branch) {
  return config::ShouldRunStage(filter, branch);
}

void printTail(const std::string& output, size_t n) {
  for (const auto& line : lastLines(output, n)) cli::Print("      " + cli::Dim(line) + "\n");
}

// A function-local static made on the first verification, so BRISKO_VERIFY_TIMEOUT is read once
// per process.
const http::Client& verifyClient() {
  static const http::Client client(http::Options{
      .timeout = verifyRequestTimeout(),
      .followRedirects = true,
      .maxBody = kVerifyBodyLimit,
  });
  return client;
}

// Go's strconv.Atoi: optional sign, decimal digits, no blanks, within int range.
std::optional<int> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (neg) v = -v;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::chrono::milliseconds verifyRequestTimeout() {
  // Defaults to 10 seconds when the setting is absent.
  return settings::durationSetting("BRISKO_VERIFY_TIMEOUT", std::chrono::seconds(10));
}

// " Merge to Main " is trimmed and lowercased to "merge to main", then becomes trigger "push" with
// extra branch "main", the branch keeping the lowercasing. The 9 skipped characters are "merge to
// ". Any other trigger is returned trimmed and lowercased, with no extra branches.
NormalizedTrigger normalizeTrigger(std::string_view trigger) {
  NormalizedTrigger n;
  n.trigger = lowerASCII(std::string(trimSpace(trigger)));
  if (n.trigger.starts_with("merge to ")) {
    std::string rest = std::string(trimSpace(std::string_view(n.trigger).substr(9)));
    n.trigger = "push";
    if (!rest.empty()) n.extraBranches.push_back(std::move(rest));
  }
  return n;
}

// --with-deploy forces every target. Otherwise every trigger except push and manual deploys during
// the run, the empty trigger included.
bool shouldRunDeployDuringRun(const config::DeployTarget& t, bool withDeployFlag) {
  if (withDeployFlag) return true;
  const std::string trig = normalizeTrigger(t.Trigger).trigger;
  return trig != "push" && trig != "manual";
}

// Empty for triggers that deploy during a run, and callers print nothing for it.
std::string deploySkipReason(const config::DeployTarget& t) {
  const std::string trig = normalizeTrigger(t.Trigger).trigger;
  if (trig == "push") return "trigger is 'push' — will run when the webhook dispatches";
  if (trig == "manual") return "trigger is 'manual' — run `brisko deploy` when ready";
  return "";
}

DeployOutcome maybeRunDeploys(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                              const std::string& branch, const std::set<std::string>& passedStages,
                              bool stagesPassed) {
  // Without targets the deploy step adds nothing: the outcome is the stages' own result, with no
  // URL.
  if (p.Deploys.empty()) {
    if (withDeploy()) {
      cli::Warn("--with-deploy passed but brisko.yml has no deploy: section — nothing to deploy");
      cli::Info("Add deploy targets: " + cli::Blue(kDeployDocsURL));
    }
    return {stagesPassed, ""};
  }
  // Failed stages block every deploy.
  if (!stagesPassed) return {false, ""};

  bool any = false;
  // If any target deploys now, runDeploy takes over and reports the skipped ones itself. Otherwise
  // only the skip reasons are printed, and the outcome passes.
  for (const auto& t : p.Deploys) any = any || shouldRunDeployDuringRun(t, withDeploy());
  if (any) return runDeploy(ctx, dir, p, branch, passedStages);

  for (const auto& t : p.Deploys) {
    std::string reason = deploySkipReason(t);
    if (!reason.empty()) cli::Info("Deploy " + escapeControls(t.Name) + " skipped — " + reason);
  }
  return {true, ""};
}

DeployOutcome runDeploy(const ContextPtr& ctx, const std::string& dir, const config::Pipeline& p,
                        const std::string& branch, const std::set<std::string>& passedStages) {
  // Deploys are numbered after the stages: with 3 stages and 2 targets, the targets are steps 4/5
  // and 5/5.
  const int stages = static_cast<int>(p.Stages.size());
  const int total = stages + static_cast<int>(p.Deploys.size());
  DeployOutcome result{true, ""};
  for (size_t i = 0; i < p.Deploys.size(); ++i) {
    const config::DeployTarget& t = p.Deploys[i];
    // A push or manual target deploys from a webhook or by hand, never as a side effect
    // of a sibling target that does deploy during runs.
    if (!shouldRunDeployDuringRun(t, withDeploy())) {
      cli::Info("Deploy " + escapeControls(t.Name) + " skipped — " + deploySkipReason(t));
      continue;
    }
    DeployOutcome one = runOneDeployTarget(ctx, dir, t, branch, passedStages, stages + static_cast<int>(i) + 1, total);
    // The last target that reports an address sets the outcome's URL.
    if (!one.url.empty()) result.url = one.url;
    // Stops at the first failed target or at an interrupt; later targets are not tried.
    if (!one.passed || proc::interrupted()) {
      result.passed = false;
      break;
    }
  }
  return result;
}

DeployOutcome runOneDeployTarget(const ContextPtr& ctx, const std::string& dir, const config::DeployTarget& t,
                                 const std::string& branch, const std::set<std::string>& passedStages, int step,
                                 int total) {
  std::vector<std::string> filter = t.OnlyOn;
  // A "merge to <branch>" trigger adds its branch to the only_on list checked below.
  for (auto& b : normalizeTrigger(t.Trigger).extraBranches) filter.push_back(std::move(b));
  // The target's name comes from brisko.yml: shown with control characters escaped.
  const std::string name = escapeControls(t.Name);
  if (!branchAllowed(filter, branch)) {
    cli::Info(fmt::format("Deploy {} skipped (only_on: {}, current: {})", name,
                          escapeControls(gotext::formatList(filter)), branch));
    // Every gate that skips a target returns passed, so a skipped target never fails the run.
    return {true, ""};
  }
  // Every depends_on stage must be among those that passed; the first one missing skips the whole
  // target.
  for (const auto& dep : t.DependsOn) {
    if (!passedStages.contains(dep)) {
      cli::Warn(fmt::format("Deploy {} skipped (depends_on: {} did not pass)", name, escapeControls(dep)));
      return {true, ""};
    }
  }
  cli::Print("\n");
  cli::Step(step, total, cli::Bold("deploy → " + name));
  if (!t.Runner.empty()) {
    cli::Info(fmt::format("Queued for runner {} (long-poll dispatch ships in R2)", gotext::quote(t.Runner)));
    return {true, ""};
  }
  if (t.Approve && !confirmApproval("deploy", t.Name)) {
    cli::Info(fmt::format("Deploy {} skipped (not approved)", name));
    return {true, ""};
  }

  const std::string folder = t.Path.empty() ? dir : dir + "/" + t.Path;
  const auto timeout = config::ParseTimeout(t.Timeout);
  // The target's timeout applies to a context derived for this target, and deadlineExceeded below
  // reads it to tell a timeout apart from other failures.
  ContextPtr deployCtx = ctx->withTimeout(std::chrono::duration_cast<Context::Duration>(timeout));
  // Released when the target is done, so nothing of it outlives this step.
  struct Release {
    ContextPtr c;
    // Cancels the derived context on every return path, early skips and failures included.
    ~Release() { c->cancel(); }
  } release{deployCtx};

  auto env = resolveVaultEnv(deployCtx, t.Env);
  // A failed environment resolution fails the target without running its command.
  if (!env) return {false, ""};
  if (auto st = runner::VerifyFromEnv(*env); !st) {
    cli::Error(fmt::format("Deploy {} aborted: {}", name, st.error().message()));
    return {false, ""};
  }

  ShellResult res = runShellCmd(deployCtx, folder, t.Run, *env);
  if (proc::interrupted()) return {false, ""};  // stopped by the user: no report, no verification
  if (!res.passed) {
    cli::Error(fmt::format("Deploy {} failed", name));
    printTail(res.output, 8);
    // Only the target's own deadline produces the timeout hint.
    if (deployCtx->deadlineExceeded()) {
      cli::Warn(fmt::format("Deploy timed out after {} (set timeout: in brisko.yml to increase)",
                            gotext::formatDuration(timeout)));
    }
    return {false, ""};
  }
  printTail(res.output, 3);
  cli::Success("Deployed " + name);
  DeployOutcome out{true, extractDeployURL(res.output)};
  // The URL is kept even when verification fails. Verification uses the run's context, not the
  // target's timeout.
  out.passed = verifyDeployTarget(ctx, t);
  return out;
}

std::string extractDeployURL(std::string_view output) {
  std::string found;
  size_t start = 0;
  while (start <= output.size()) {
    size_t nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    size_t at = line.find("https://");
    if (at != std::string_view::npos) {
      std::string_view token = line.substr(at);
      size_t end = token.find_first_of(kURLEnd);
      found = std::string(token.substr(0, end));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return found;
}

ExpectMatcher buildExpectMatcher(const std::string& expect) {
  // Empty expect accepts any status from 200 to 399. A whole integer such as "404" requires
  // exactly that status. Anything else is a regular expression that must match part of the body,
  // whatever the status.
  if (expect.empty()) {
    return [](int status, std::string_view) {
      return std::pair{status >= 200 && status < 400, fmt::format("status={}", status)};
    };
  }
  if (auto want = parseInt(expect)) {
    return [want = *want](int status, std::string_view) {
      return std::pair{status == want, fmt::format("status={} want {}", status, want)};
    };
  }
  RE2::Options opts;
  // Keeps RE2 from printing its own parse error; the matcher reports it instead.
  opts.set_log_errors(false);
  // Held by shared_ptr because RE2 cannot be copied, while the returned matcher must be copyable.
  auto re = std::make_shared<RE2>(expect, opts);
  if (!re->ok()) {
    // An invalid pattern fails every attempt with the same message, so verification uses up all
    // its retries before failing.
    return [expect](int, std::string_view) { return std::pair{false, "invalid expect regex: " + expect}; };
  }
  return [re, expect](int status, std::string_view body) {
    if (RE2::PartialMatch(body, *re)) return std::pair{true, "body matches " + expect};
    return std::pair{false, fmt::format("status={} body no match", status)};
  };
}

std::pair<bool, std::string> checkVerifyOnce(const ContextPtr& ctx, const std::string& url,
                                             const ExpectMatcher& matcher) {
  auto resp = verifyClient().get(url, {}, ctx);
  // A transport failure counts as one failed attempt, carrying the error's message.
  if (!resp) return {false, resp.error().message()};
  return matcher(resp->status, resp->body);
}

bool verifyDeployTarget(const ContextPtr& ctx, const config::DeployTarget& t) {
  // A target without verify, or with an empty URL, passes unchecked.
  if (!t.Verify || t.Verify->URL.empty()) return true;
  const config::VerifyConfig& v = *t.Verify;
  ExpectMatcher matcher = buildExpectMatcher(v.Expect);
  const auto interval = v.IntervalDuration();
  const int64_t attempts = v.RetryCount();
  const std::string every = gotext::formatDuration(interval);
  cli::Info(fmt::format("Verifying {} (up to {} attempts @ {})", v.URL, attempts, every));
  // With 3 attempts every 5s, this makes at most 3 requests with two 5s waits between them. A
  // retry count of 0 or less still makes one request, since a starts at 1.
  for (int64_t a = 1;; ++a) {
    auto [ok, msg] = checkVerifyOnce(ctx, v.URL, matcher);
    if (ok) {
      cli::Success(fmt::format("Verify passed on attempt {}/{} ({})", a, attempts, msg));
      return true;
    }
    if (a >= attempts) {
      cli::Error(fmt::format("Verify failed after {} attempts: {}", attempts, msg));
      return false;
    }
    cli::Info(fmt::format("  attempt {}/{}: {} — retrying in {}", a, attempts, msg, every));
    // A true return from sleepFor is taken as cancellation and ends verification as failed.
    if (ctx->sleepFor(std::chrono::duration_cast<Context::Duration>(interval))) {
      cli::Error("Verify cancelled");
      return false;
    }
  }
}

}  // namespace brisko
