// brisko trigger: GitHub workflow_dispatch events from the terminal, one per combination
// of fanned-out inputs, with the run each one started; `list` and `watch <id>` beside.
#include "cmd/trigger.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "trigger/client.h"
#include "trigger/inputs.h"
#include "trigger/runs.h"

namespace brisko {

namespace {

// The dispatch flags: the parser's names, kinds and texts, and their rows on the help page.
struct TriggerFlag {
  enum Kind { Text, Switch, Repeated };
  std::string_view name;
  Kind kind;
  std::string_view dflt;
  std::string_view parserHelp;
  std::string_view pageLabel;
  std::string_view pageHelp;
  int pageOrder;
};

constexpr TriggerFlag kTriggerFlags[] = {
    {"workflow", TriggerFlag::Text, "", "workflow filename or numeric ID", "--workflow",
     "workflow filename or ID (alt to positional)", 5},
    {"ref", TriggerFlag::Text, "main", "git ref to dispatch against", "--ref",
     "git ref to dispatch against (default: main)", 1},
    {"watch", TriggerFlag::Switch, "", "stream run status after dispatch", "--watch", "stream run status after dispatch",
     4},
    {"input-file", TriggerFlag::Text, "", "JSON file with inputs", "--input-file", "path to a JSON file with inputs", 3},
    {"input", TriggerFlag::Repeated, "", "KEY=VAL workflow input (repeatable)", "--input K=V",
     "workflow input (repeatable; K=a,b,c fans out)", 2},
};

void printTriggerUsage() {
  std::vector<flagSpec> rows;
  for (const auto& f : kTriggerFlags) {
    rows.push_back({.name = "--" + std::string(f.name),
                    .takesValue = f.kind != TriggerFlag::Switch,
                    .help = std::string(f.pageHelp),
                    .label = std::string(f.pageLabel),
                    .order = f.pageOrder});
  }
  printSubUsage("trigger", "brisko trigger <workflow.yml|list|watch> [flags]",
                "Fire a GitHub workflow_dispatch event via the REST API.", rows,
                {"brisko trigger ci.yml --ref main --input env=staging",
                 "brisko trigger deploy.yml --ref release/v2 --input-file inputs.json",
                 "brisko trigger ci.yml --input env=dev,staging,prod  # fan-out", "brisko trigger list",
                 "brisko trigger watch 12345678"});
}

Status followRun(const ContextPtr& ctx, const trigger::Target& t, int64_t id) {
  auto run = trigger::watchRun(ctx, t.client, t.repo, id, trigger::pollInterval(),
                               [](const std::string& status) { cli::Info("status: " + escapeControls(status)); });
  if (!run) return fail(run.error());
  cli::Success(fmt::format("Run #{} succeeded: {}", run->RunNumber, escapeControls(run->HTMLURL)));
  return {};
}

Status runOneDispatch(const ContextPtr& ctx, const trigger::Target& t, const triggerOptions& opts,
                      const trigger::Inputs& combo, size_t i, size_t n, trigger::RunFinder& finder) {
  if (n > 1) cli::Info(fmt::format("Dispatch {}/{}: {}", i, n, gotext::formatMap(combo)));
  if (auto st = finder.noteBefore(); !st) cli::Warn("could not list earlier runs: " + st.error().message());
  if (auto st = t.client.dispatch(t.repo.owner, t.repo.repo, opts.Workflow, opts.Ref, combo); !st) {
    return fail(Error::wrap("dispatch", st.error()));
  }
  auto run = finder.findNew(ctx);
  if (!run) {
    cli::Warn("dispatched but run lookup failed: " + run.error().message());
    return {};
  }
  cli::Success(fmt::format("Run #{}: {}", run->RunNumber, escapeControls(run->HTMLURL)));
  if (opts.Watch) return followRun(ctx, t, run->ID);
  return {};
}

Status cmdTriggerDispatch(const ContextPtr& ctx, const Args& args) {
  auto opts = parseTriggerFlags(args);
  if (!opts) return fail(opts.error());
  auto target = trigger::newTriggerClient();
  if (!target) return fail(target.error());
  cli::Header(fmt::format("Trigger: {} → {}/{}@{}", opts->Workflow, target->repo.owner, target->repo.repo, opts->Ref));
  const auto combos = trigger::expandMatrix(opts->Inputs);
  trigger::RunFinder finder(target->client, target->repo, opts->Workflow, trigger::lookupWait());
  for (size_t i = 0; i < combos.size(); ++i) {
    if (auto st = runOneDispatch(ctx, *target, *opts, combos[i], i + 1, combos.size(), finder); !st) return st;
  }
  return {};
}

Status cmdTriggerList(const ContextPtr&, const Args&) {
  auto target = trigger::newTriggerClient();
  if (!target) return fail(target.error());
  cli::Header(fmt::format("Workflows: {}/{}", target->repo.owner, target->repo.repo));
  auto workflows = target->client.listWorkflows(target->repo.owner, target->repo.repo);
  if (!workflows) return fail(Error::wrap("list workflows", workflows.error()));
  std::vector<std::vector<std::string>> rows;
  // Names and paths come from GitHub and repository files: shown, never obeyed.
  for (const auto& w : *workflows) {
    rows.push_back({std::to_string(w.ID), escapeControls(w.Name), escapeControls(w.Path), escapeControls(w.State)});
  }
  cli::Table({"ID", "NAME", "PATH", "STATE"}, rows);
  return {};
}

Status cmdTriggerWatch(const ContextPtr& ctx, const Args& args) {
  if (args.empty()) return fail("watch requires a run ID");
  auto id = gotext::parseInt(args[0]);
  if (!id) return fail(Error::wrap("run ID must be numeric", id.error()));
  auto target = trigger::newTriggerClient();
  if (!target) return fail(target.error());
  cli::Header(fmt::format("Watching run {}", *id));
  return followRun(ctx, *target, *id);
}

}  // namespace

Result<triggerOptions> parseTriggerFlags(const Args& args) {
  std::string positional;
  Args rest = args;
  if (!rest.empty() && !rest.front().starts_with('-')) {
    positional = rest.front();
    rest.erase(rest.begin());
  }
  FlagSet flags("trigger");
  std::map<std::string_view, std::string*> text;
  bool* watch = nullptr;
  std::vector<std::string>* inputs = nullptr;
  for (const auto& f : kTriggerFlags) {
    const std::string name(f.name);
    switch (f.kind) {
      case TriggerFlag::Text: text[f.name] = flags.String(name, std::string(f.dflt), std::string(f.parserHelp)); break;
      case TriggerFlag::Switch: watch = flags.Bool(name, false, std::string(f.parserHelp)); break;
      case TriggerFlag::Repeated: inputs = flags.StringList(name, std::string(f.parserHelp)); break;
    }
  }
  if (auto st = flags.Parse(rest); !st) return fail(st.error());

  triggerOptions o;
  o.Ref = *text["ref"];
  o.Watch = *watch;
  o.InputFile = *text["input-file"];
  o.Workflow = *text["workflow"];
  if (o.Workflow.empty()) {
    Args candidates{positional};
    candidates.insert(candidates.end(), flags.args().begin(), flags.args().end());
    for (const auto& c : candidates) {
      if (!c.empty() && !c.starts_with('-')) {
        o.Workflow = c;
        break;
      }
    }
  }
  if (o.Workflow.empty()) return fail("workflow required (positional or --workflow)");
  // The name becomes a segment of the request's path: these two would leave it.
  if (o.Workflow == "." || o.Workflow == "..") return fail("invalid workflow name " + gotext::quote(o.Workflow));
  auto merged = trigger::mergeInputs(o.InputFile, *inputs);
  if (!merged) return fail(merged.error());
  o.Inputs = std::move(*merged);
  return o;
}

Status cmdTrigger(const ContextPtr& ctx, const Args& args) {
  if (wantsHelp(args)) {
    printTriggerUsage();
    return {};
  }
  if (args.empty()) {
    printTriggerUsage();
    return fail("workflow file or subcommand required");
  }
  static constexpr Subcommand words[] = {
      {"list", cmdTriggerList}, {"ls", cmdTriggerList}, {"watch", cmdTriggerWatch}};
  return runSubcommand(ctx, args, words, [&](const Args& all) { return cmdTriggerDispatch(ctx, all); });
}

}  // namespace brisko
