// brisko actions: lists, runs, validates and diagnoses the repository's GitHub Actions
// workflows on this machine through the outside act tool.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actions/actions.h"
#include "base/flags.h"
#include "base/gotext.h"
#include "base/paths.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

namespace {

constexpr const char* kNoWorkflowsHint =
    "Drop a workflow in .github/workflows/ and re-run, or use `brisko init` for a stage-based pipeline.";

void printActionsHelp() {
  printSubUsage("actions", "brisko actions <list|run|validate|doctor> [flags]",
                "Run .github/workflows/*.yml files via the embedded act runtime.", {},
                {"brisko actions list", "brisko actions run", "brisko actions run --job test --dry-run",
                 "brisko actions validate", "brisko actions doctor"});
}

// act's output passes through as it comes, in order with our own lines.
void toStdout(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void toStderr(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// The working folder act runs in; empty (act then runs in ours) when it cannot be read.
std::string workingDir() { return fs::currentDir().value_or(""); }

// One act run with the output passed through; a missing act prints the install text.
Result<actions::RunResult> runAct(const ContextPtr& ctx, const actions::RunOptions& opts) {
  actions::Runner runner{.Stdout = toStdout, .Stderr = toStderr, .Events = nullptr};
  auto result = runner.Run(ctx, opts);
  if (!result && result.error().is(actions::kErrActNotFound)) {
    cli::Error(actions::InstallHint());
    return fail("act runtime missing");
  }
  return result;
}

// "file wins": the pairs read from a file laid over those given on the command line.
Status mergeFile(actions::Table& into, const std::string& path, std::string_view what) {
  if (path.empty()) return {};
  auto pairs = actions::readKVFile(path);
  if (!pairs) return fail(Error::wrap(fmt::format("read {} file", what), pairs.error()));
  for (auto& [k, v] : *pairs) into[k] = std::move(v);
  return {};
}

Status actionsRun(const ContextPtr& ctx, const Args& args) {
  FlagSet flags("actions run");
  std::string* job = flags.String("job", "", "run only this job ID");
  std::string* event =
      flags.String("event", "push", "GitHub event name (push, pull_request, schedule, workflow_dispatch, ...)");
  bool* dryRun = flags.Bool("dry-run", false, "validate the workflow without spawning containers");
  bool* verbose = flags.Bool("verbose", false, "enable verbose act logging");
  bool* bind = flags.Bool("bind", false, "bind-mount the working directory instead of copying");
  std::string* secrets = flags.String("secrets", "", "comma-separated KEY=VAL pairs (use --secret-file for many)");
  std::string* secretFile = flags.String("secret-file", "", "path to a file with KEY=VAL lines");
  std::string* env = flags.String("env", "", "comma-separated KEY=VAL pairs to set in the runner");
  std::string* matrix = flags.String("matrix", "", "comma-separated KEY:VAL pairs to filter matrix");
  std::string* input = flags.String("input", "", "workflow_dispatch inputs: comma-separated KEY=VAL pairs");
  std::string* inputFile = flags.String("input-file", "", "path to a file with KEY=VAL input lines");
  if (auto st = flags.Parse(args); !st) return st;

  if (!secrets->empty()) {
    // Still honoured, but the values end up in process lists and shell history.
    toStderr(cli::WarnLine("--secrets puts secret values in the process list and shell history; "
                           "prefer --secret-file"));
  }

  actions::RunOptions opts;
  opts.WorkDir = workingDir();
  opts.EventName = *event;
  opts.Job = *job;
  opts.DryRun = *dryRun;
  opts.Verbose = *verbose;
  opts.Bind = *bind;
  opts.Secrets = actions::parseKV(*secrets, '=');
  opts.Env = actions::parseKV(*env, '=');
  opts.Inputs = actions::parseKV(*input, '=');
  opts.Matrix = actions::parseKV(*matrix, ':');
  if (!flags.args().empty()) opts.Workflows = flags.args().front();
  if (auto st = mergeFile(opts.Secrets, *secretFile, "secret"); !st) return st;
  if (auto st = mergeFile(opts.Inputs, *inputFile, "input"); !st) return st;

  cli::Header("Brisko Actions: " + opts.EventName);
  auto result = runAct(ctx, opts);
  if (!result) return fail(result.error());
  if (!result->Success) return fail(fmt::format("workflow failed (exit {})", result->ExitCode));
  cli::Success("Workflow finished in " + gotext::formatDuration(result->Duration));
  return {};
}

Status actionsList(const ContextPtr&, const Args&) {
  cli::Header("Brisko Actions");
  auto found = actions::DetectWorkflows(".");
  if (!found) {
    if (!found.error().is(actions::kErrNoWorkflows)) return fail(found.error());
    cli::Info("No .github/workflows/*.yml files found in this repo.");
    cli::Info(kNoWorkflowsHint);
    return {};
  }
  // File names come from the repository: no control character reaches the terminal.
  for (const auto& w : *found) {
    cli::Print("  " + cli::Blue(escapeControls(w.Name)) + "  " + cli::Dim(escapeControls(w.RelPath)) + "\n");
  }
  return {};
}

Status actionsValidate(const ContextPtr& ctx, const Args&) {
  cli::Header("Brisko Actions: validate");
  const std::string dir = workingDir();
  if (!actions::HasWorkflows(dir.empty() ? "." : dir)) {
    cli::Info("No .github/workflows/*.yml files found in this repo \xe2\x80\x94 nothing to validate.");
    cli::Info(kNoWorkflowsHint);
    return {};
  }
  actions::RunOptions opts;
  opts.WorkDir = dir;
  opts.DryRun = true;
  auto result = runAct(ctx, opts);
  if (!result) return fail(result.error());
  if (!result->Success) return fail(fmt::format("validation failed (exit {})", result->ExitCode));
  cli::Success("All workflows are valid");
  return {};
}

// Never fails on act's account: it is there to say what is missing.
Status actionsDoctor(const ContextPtr& ctx, const Args&) {
  cli::Header("Brisko Actions Doctor");
  if (!actions::ActBinary()) {
    cli::Error("act binary: NOT FOUND");
    cli::Print("\n" + actions::InstallHint() + "\n");
    return {};
  }
  auto v = actions::Version(ctx);
  if (!v) {
    cli::Error("act --version failed: " + v.error().message());
    return {};
  }
  cli::Success(fmt::format("act binary: v{}.{}.{}", v->major, v->minor, v->patch));
  auto found = actions::DetectWorkflows(".");
  if (!found) {
    if (!found.error().is(actions::kErrNoWorkflows)) return fail(found.error());
    cli::Warn("No workflow files found in this repo");
    return {};
  }
  cli::Success(fmt::format("Found {} workflow(s)", found->size()));
  return {};
}

}  // namespace

Status cmdActions(const ContextPtr& ctx, const Args& args) {
  if (wantsHelp(args)) {
    printActionsHelp();
    return {};
  }
  if (args.empty()) return actionsList(ctx, args);
  // list, validate and doctor take no arguments and ignore any that follow.
  static constexpr Subcommand words[] = {
      {"list", actionsList},         {"ls", actionsList},           {"run", actionsRun},
      {"validate", actionsValidate}, {"doctor", actionsDoctor},
  };
  return runSubcommand(ctx, args, words, [](const Args& a) -> Status {
    return fail(fmt::format("unknown actions subcommand {} (try: list, run, validate, doctor)", gotext::quote(a[0])));
  });
}

}  // namespace brisko
