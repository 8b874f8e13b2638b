#include "migrate/circleci.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/yaml.h"
#include "migrate/ci_source.h"
#include "migrate/guards.h"
#include "migrate/matrix.h"
#include "migrate/node_text.h"
#include "migrate/push_values.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_words.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"
#include "migrate/step_context.h"
#include "migrate/tables.h"

namespace brisko::migrate {

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// A value on one line in YAML's flow style, as a condition is quoted in a warning:
// "{branches: {only: [main, /release-.*/]}}".
std::string conditionText(const yaml::Node& n) {
  if (n.isScalar()) return n.isNull() ? "null" : n.value;
  std::vector<std::string> parts;
  if (n.isSeq()) {
    for (const yaml::Node& item : n.items) parts.push_back(conditionText(item));
    return "[" + join(parts, ", ") + "]";
  }
  for (const yaml::Pair& p : n.pairs) parts.push_back(conditionText(p.key) + ": " + conditionText(p.value));
  return "{" + join(parts, ", ") + "}";
}

// A literal boolean condition (when: true), as opposed to one CircleCI evaluates at run time.
std::optional<bool> literalBool(const yaml::Node* n) {
  if (n == nullptr || !n->isScalar() || n->tag != yaml::kBoolTag) return std::nullopt;
  auto b = yaml::toBool(*n);
  return b ? std::optional<bool>(*b) : std::nullopt;
}

// A branch filter of the regular-expression form that every branch name matches.
bool matchesEveryBranch(const yaml::Node& filter) {
  static constexpr std::string_view kAll[] = {"/.*/", "/.+/", "/^.*$/", "/^.+$/", "/^.*/", "/^.+/"};
  auto all = [](const yaml::Node& n) {
    return n.isScalar() && std::find(std::begin(kAll), std::end(kAll), trimSpace(n.value)) != std::end(kAll);
  };
  if (filter.isSeq()) return std::any_of(filter.items.begin(), filter.items.end(), all);
  return all(filter);
}

// Whether a job listed with these filters runs for a push to whatever branch the developer
// is on: a job runs on every branch unless `branches: only` narrows it (to branches a local
// run cannot be sure to be on) or `branches: ignore` leaves none; tag filters only add tag
// runs.
bool runsOnEveryBranch(const yaml::Node& filters) {
  const yaml::Node* branches = filters.get("branches");
  const yaml::Node* only = field(branches, "only");
  const yaml::Node* ignore = field(branches, "ignore");
  if (only != nullptr && !only->isNull() && !matchesEveryBranch(*only)) return false;
  return ignore == nullptr || ignore->isNull() || !matchesEveryBranch(*ignore);
}

// Every CircleCI parameter expression in a text ("<< pipeline.git.branch >>",
// "<<parameters.version>>"), each once; "\<<" is CircleCI's escape for a literal "<<", and
// here-documents ("<<EOF") are no expressions.
std::vector<std::string> parameterExpressionsIn(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = text.find("<<"); i != std::string_view::npos; i = text.find("<<", i + 2)) {
    if (i > 0 && text[i - 1] == '\\') continue;
    std::string_view inner = trimSpace(text.substr(i + 2, 64));
    if (!inner.starts_with("pipeline.") && !inner.starts_with("parameters.") && !inner.starts_with("matrix.")) {
      continue;
    }
    std::size_t close = text.find(">>", i + 2);
    if (close == std::string_view::npos) break;
    std::string e(text.substr(i, close + 2 - i));
    if (e.find('\n') != std::string::npos) continue;
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
    i = close;
  }
  return out;
}

// The inner text of a "<< … >>" as CircleCI's pipeline value it names ("pipeline.git.tag").
std::string_view pipelineValueName(std::string_view inner) { return trimSpace(inner); }

// What a push from the developer's branch gives a pipeline value only the run knows, as
// shell text: the branch, the commit; none for the others.
std::optional<std::string> runPipelineValue(std::string_view inner) {
  const std::string_view name = pipelineValueName(inner);
  if (name == "pipeline.git.branch") return std::string(kRunBranchText);
  if (name == "pipeline.git.revision") return std::string(kRunCommitText);
  return std::nullopt;
}

// Whether a push fixes the value: no tag, the run's branch and commit.
bool fixedByPush(std::string_view inner) {
  return pipelineValueName(inner) == "pipeline.git.tag" || runPipelineValue(inner).has_value();
}

// The text with each "<< pipeline.git.tag >>" as the empty text a branch push gives it
// ("\<<" is CircleCI's escape for a literal "<<").
std::string withoutTag(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find("<<"); at != std::string_view::npos; at = text.find("<<", at + 2)) {
    const std::size_t close = text.find(">>", at + 2);
    if (close == std::string_view::npos) break;
    if ((at > 0 && text[at - 1] == '\\') || pipelineValueName(text.substr(at + 2, close - at - 2)) != "pipeline.git.tag") {
      continue;
    }
    out.append(text.substr(from, at - from));
    from = close + 2;
    at = close;
  }
  out.append(text.substr(from));
  return out;
}

// A command with the pipeline values a push fixes in place, for a step that runs on a push.
std::string withCircleCIPushValues(std::string_view command) {
  return withShellValues(withoutTag(command), "<<", ">>", runPipelineValue);
}

// A value CircleCI passes literally, as a shell word: with the values a push fixes when
// pushed, else as written.
std::string envWordOf(std::string_view value, bool pushed) {
  if (!pushed) return shellQuote(value);
  return shellWordWithValues(withoutTag(value), "<<", ">>", runPipelineValue);
}

// What a CircleCI logic statement amounts to for a push to the developer's branch: true,
// false, true on certain branches only, or something a local run cannot tell.
struct LogicTruth {
  enum class Kind { True, False, Branches, Unknown } kind = Kind::Unknown;
  std::vector<std::string> branches;
};

bool isPipelineValue(const yaml::Node& n, std::string_view name) {
  if (!n.isScalar()) return false;
  std::string_view v = trimSpace(n.value);
  if (!v.starts_with("<<") || !v.ends_with(">>")) return false;
  return trimSpace(v.substr(2, v.size() - 4)) == name;
}

LogicTruth truthOf(const yaml::Node* n, int depth = 0) {
  using K = LogicTruth::Kind;
  if (n == nullptr || depth > 32) return {};
  if (auto b = literalBool(n)) return {*b ? K::True : K::False, {}};
  // A push to a branch has no tag: the value is empty, which is false.
  if (isPipelineValue(*n, "pipeline.git.tag")) return {K::False, {}};
  if (!n->isMap() || n->pairs.size() != 1 || !n->pairs[0].key.isScalar()) return {};
  const std::string& op = n->pairs[0].key.value;
  const yaml::Node& arg = n->pairs[0].value;
  if (op == "equal" && arg.isSeq() && arg.items.size() == 2) {
    for (int i = 0; i < 2; ++i) {
      const yaml::Node& var = arg.items[static_cast<std::size_t>(i)];
      const yaml::Node& text = arg.items[static_cast<std::size_t>(1 - i)];
      if (!text.isScalar() || text.value.find("<<") != std::string::npos) continue;
      if (isPipelineValue(var, "pipeline.git.branch")) return {K::Branches, {text.value}};
      // A push starts a pipeline from a webhook, never from a schedule or the API.
      if (isPipelineValue(var, "pipeline.trigger_source")) return {text.value == "webhook" ? K::True : K::False, {}};
    }
    return {};
  }
  if (op == "not") {
    LogicTruth t = truthOf(&arg, depth + 1);
    if (t.kind == K::True) return {K::False, {}};
    if (t.kind == K::False) return {K::True, {}};
    return {};
  }
  if ((op == "and" || op == "or") && arg.isSeq() && !arg.items.empty()) {
    const bool all = op == "and";
    LogicTruth out{all ? K::True : K::False, {}};
    for (const yaml::Node& item : arg.items) {
      LogicTruth t = truthOf(&item, depth + 1);
      if (t.kind == K::Unknown) return {};
      if (t.kind == (all ? K::False : K::True)) return t;
      if (t.kind == K::Branches) {
        // Two branch tests joined by `and` hold on no single list of branches.
        if (all && out.kind == K::Branches) return {};
        out.kind = K::Branches;
        out.branches.insert(out.branches.end(), t.branches.begin(), t.branches.end());
      }
    }
    return out;
  }
  return {};
}

// A branch filter's names when every one is a plain branch name (no regular expression).
std::optional<std::vector<std::string>> plainBranches(const yaml::Node* only) {
  std::vector<std::string> names;
  auto take = [&](const yaml::Node& n) {
    if (!n.isScalar() || n.value.empty() || n.value.starts_with('/')) return false;
    names.push_back(n.value);
    return true;
  };
  if (only == nullptr) return std::nullopt;
  if (only->isSeq()) {
    for (const yaml::Node& n : only->items) {
      if (!take(n)) return std::nullopt;
    }
  } else if (!take(*only)) {
    return std::nullopt;
  }
  if (names.empty()) return std::nullopt;
  return names;
}

// One job as a workflow lists it; the guard holds when the workflow or the listing runs it
// only under a condition.
struct Listing {
  std::string name;
  Guard guard;
  std::vector<std::string> onlyOn;  // the branches its workflow or filters run it on
  const yaml::Node* matrix = nullptr;  // the listing's `matrix`, run once per combination
};

// CircleCI's own way to end a job early and successfully, from a step: its agent, which no
// local run has.
constexpr std::string_view kHalt = "circleci-agent step halt";

// The file in the run's private folder whose presence says the job was halted, as a shell
// word: one per converted job, so a job listed twice halts each listing on its own.
std::string haltMark(std::string_view job, int index) {
  std::string name = "circleci-halted-";
  for (char c : job) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
  return "\"${BRISKO_RUN_TMP:?}\"/" + shellQuote(fmt::format("{}-{}", name, index));
}

// The command with each `circleci-agent step halt` it runs written as a write of the mark
// (`: > mark`), which succeeds where it stands, as the halt does; the job's later steps
// test for the mark first. halted tells whether there was one.
std::string withHaltMark(std::string_view command, std::string_view mark, bool& halted) {
  const ShellScan scan = scanShell(command);
  std::vector<std::pair<std::size_t, std::size_t>> at;  // each halt, from its program word to its last word
  for (const ShellCommand& c : scan.commands) {
    const std::size_t p = programIndex(c.words);
    if (p + 2 < c.words.size() && programName(c.words[p].text) == "circleci-agent" &&
        c.words[p + 1].text == "step" && c.words[p + 2].text == "halt") {
      at.emplace_back(c.words[p].offset, c.words[p + 2].offset + c.words[p + 2].length);
    }
  }
  halted = !at.empty();
  std::string out(command);
  std::sort(at.begin(), at.end());
  for (auto it = at.rbegin(); it != at.rend(); ++it) out.replace(it->first, it->second - it->first, fmt::format(": > {}", mark));
  return out;
}

// A check of a job that may have been halted by an earlier step: where the mark is, it
// says so and passes without running its command.
std::string unlessHalted(std::string_view run, std::string_view mark, std::string_view check) {
  return fmt::format("if [ -e {} ]; then echo {}; exit 0; fi\n{}", mark,
                     shellQuote(fmt::format("{} skipped: an earlier step ran \"{}\", which ends the job", check, kHalt)),
                     run);
}

// One command of a job with what its step adds.
struct Step {
  std::string command;
  Guard guard;
  const yaml::Node* run = nullptr;  // the step's `run` mapping, for its environment and folder
};

class CircleCIConverter {
 public:
  explicit CircleCIConverter(ScriptContext& scripts) : scripts_(scripts) {}

  Planned<CircleCIConvertResult> run(std::string_view content) {
    // CircleCI reads several "<<" merges in one mapping ("<<: *defaults" then
    // "<<: *install_steps"), merged in order.
    auto parsed = yaml::parse(content, yaml::ParseOptions{.repeatedMergeKeys = true});
    if (!parsed) return fail(parsed.error().message());
    const yaml::Node& root = *parsed;
    if (std::string err = rootError(root); !err.empty()) return fail(err);
    root_ = &root;

    const yaml::Node* jobs = field(&root, "jobs");
    if (!isMap(jobs)) jobs = nullptr;
    extractCircleCIWorkflows(field(&root, "workflows"));
    if (order_.empty() && jobs != nullptr) {
      for (const yaml::Pair& p : jobs->pairs) order_.push_back(Listing{textForm(p.key), {}});
    }
    if (jobs != nullptr) {
      for (const Listing& listing : order_) {
        if (const yaml::Node* job = jobs->get(listing.name)) convertCircleCIJob(listing, *job);
      }
    }
    orderByDependencies(out_.plan.stages, said());
    out_.result.BriskoYAML = renderPipeline(out_.plan);
    findings_.merge(out_.result.Warnings);
    return std::move(out_);
  }

 private:
  Planned<CircleCIConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse CircleCI config: " + message);
    return std::move(out_);
  }

  void warn(std::string text) { out_.result.Warnings.push_back(std::move(text)); }
  FindingSink said() { return {out_.result.Warnings, findings_}; }

  // A workflow that runs on a schedule, or only when a pipeline parameter says so; one
  // that runs only on certain branches gives them to its jobs.
  static Guard workflowGuard(const yaml::Pair& wf, std::vector<std::string>& onlyOn) {
    Guard g;
    if (const yaml::Node* triggers = field(&wf.value, "triggers"); isSeq(triggers) && !triggers->items.empty()) {
      g = g.with("triggers: " + conditionText(*triggers));
    }
    if (const yaml::Node* when = field(&wf.value, "when"); when != nullptr) {
      LogicTruth t = truthOf(when);
      if (t.kind == LogicTruth::Kind::Branches) {
        onlyOn = t.branches;
      } else if (t.kind != LogicTruth::Kind::True) {
        g = g.with("when: " + conditionText(*when));
      }
    }
    if (const yaml::Node* unless = field(&wf.value, "unless");
        unless != nullptr && truthOf(unless).kind != LogicTruth::Kind::False) {
      g = g.with("unless: " + conditionText(*unless));
    }
    g.claim(fmt::format("Workflow '{}'", textForm(wf.key)));
    return g;
  }

  // Job names in the order the workflows list them (repeats kept), each job's requires, and
  // the condition under which each listing runs.
  void extractCircleCIWorkflows(const yaml::Node* workflows) {
    if (!isMap(workflows)) return;
    for (const yaml::Pair& wf : workflows->pairs) {
      const yaml::Node* list = field(&wf.value, "jobs");
      if (!isSeq(list)) continue;
      std::vector<std::string> wfBranches;
      const Guard wfGuard = workflowGuard(wf, wfBranches);
      std::vector<Listing> listings;
      std::vector<std::string> ids;                    // what `requires` calls each listing
      std::vector<std::vector<std::string>> required;  // per listing
      std::set<std::string> approvals;
      for (const yaml::Node& item : list->items) {
        if (auto name = asText(&item)) {
          listings.push_back(Listing{*name, wfGuard, wfBranches});
          ids.push_back(*name);
          required.emplace_back();
          continue;
        }
        if (!item.isMap()) continue;
        for (const yaml::Pair& p : item.pairs) {
          std::string name = textForm(p.key);
          Listing listing{name, wfGuard, wfBranches, field(&p.value, "matrix")};
          std::vector<std::string> reqs;
          if (const yaml::Node* req = field(&p.value, "requires"); isSeq(req)) {
            auto& joined = requires_[name];
            for (const yaml::Node& r : req->items) {
              joined.push_back(textForm(r));
              reqs.push_back(textForm(r));
            }
          }
          if (asText(field(&p.value, "type")) == "approval") approvals.insert(name);
          if (const yaml::Node* filters = field(&p.value, "filters");
              !listing.guard.active() && isMap(filters) && !runsOnEveryBranch(*filters)) {
            // Branches named plainly are the job's only_on, which its stage alone carries.
            const yaml::Node* branches = filters->get("branches");
            auto names = plainBranches(field(branches, "only"));
            const yaml::Node* ignore = field(branches, "ignore");
            if (names && (ignore == nullptr || ignore->isNull()) && listing.onlyOn.empty()) {
              listing.onlyOn = std::move(*names);
            } else {
              listing.guard = listing.guard.with("filters: " + conditionText(*filters));
              listing.guard.claim(fmt::format("Job '{}'", name));
            }
          }
          listings.push_back(std::move(listing));
          ids.push_back(asText(field(&p.value, "name")).value_or(name));
          required.push_back(std::move(reqs));
        }
      }
      guardDependents(listings, ids, required, approvals);
      order_.insert(order_.end(), listings.begin(), listings.end());
    }
  }

  // A job waits for the jobs it requires: after a manual approval, or after a job that runs
  // only under a condition, it runs only when that does.
  static void guardDependents(std::vector<Listing>& listings, const std::vector<std::string>& ids,
                              const std::vector<std::vector<std::string>>& required,
                              const std::set<std::string>& approvals) {
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < listings.size(); ++i) {
        if (listings[i].guard.active()) continue;
        for (const std::string& r : required[i]) {
          Guard g;
          if (approvals.contains(r)) {
            g = g.with(fmt::format("requires: {} (type: approval)", r));
          } else {
            auto it = std::find(ids.begin(), ids.end(), r);
            if (it == ids.end()) continue;
            const Listing& dep = listings[static_cast<std::size_t>(it - ids.begin())];
            // A job waits for one that runs on certain branches only: it runs there only.
            if (!dep.onlyOn.empty() && listings[i].onlyOn.empty()) {
              listings[i].onlyOn = dep.onlyOn;
              changed = true;
            }
            const Guard& other = dep.guard;
            if (!other.active()) continue;
            g = g.with("requires: " + r).with(other.condition());
          }
          g.claim(fmt::format("Job '{}'", listings[i].name));
          listings[i].guard = std::move(g);
          changed = true;
          break;
        }
      }
    }
  }

  void convertCircleCIJob(const Listing& listing, const yaml::Node& listed) {
    const std::string& name = listing.name;
    yaml::Node withValues;
    const yaml::Node& job = listing.matrix != nullptr ? matrixJob(name, *listing.matrix, listed, withValues) : listed;
    warnCircleCIDocker(name, job);
    Vars env = extractCircleCIEnv(job);
    std::vector<Step> steps = extractCircleCISteps(name, job, listing.guard);
    if (steps.empty()) return;
    // A job that runs on a push has the values a push fixes; those only the run knows go
    // into each command, since a stage's env is taken literally.
    const bool pushed = !listing.guard.active();
    Vars commandEnv;
    for (auto& [key, value] : env) {
      noteExpressions(fmt::format("Job '{}'", name), value, pushed);
      if (!pushed) continue;
      std::string fixed = withoutTag(value);
      if (withCircleCIPushValues(fixed) != fixed) {
        setEnv(commandEnv, key, envWordOf(value, true));
      }
      value = std::move(fixed);
    }
    std::erase_if(env, [&](const auto& e) {
      return std::any_of(commandEnv.begin(), commandEnv.end(), [&](const auto& c) { return c.first == e.first; });
    });
    PlannedStage stage;
    stage.name = name;
    stage.onlyOn = listing.onlyOn;
    Assignments known;
    addKnownValues(known, env);
    addKnownValues(known, commandEnv);
    writeCircleCISteps(stage, steps, asText(field(&job, "working_directory")).value_or(""), known, commandEnv);
    if (std::string executor = windowsExecutor(job, steps); !executor.empty()) {
      guardOnWindows(stage.checks, fmt::format("Job '{}'", name), executor, said());
    }
    if (auto it = requires_.find(name); it != requires_.end()) stage.dependsOn = it->second;
    std::sort(env.begin(), env.end());
    stage.env = std::move(env);
    out_.plan.stages.push_back(std::move(stage));
    ++out_.result.JobsConverted;
  }

  // A job its workflow lists with a matrix runs once here, with the parameters of the first
  // combination whose executor is Linux (or names no OS) in place of its "<< parameters.X >>":
  // that job, kept in `withValues`, or the job as written when brisko cannot read the matrix.
  const yaml::Node& matrixJob(const std::string& name, const yaml::Node& matrix, const yaml::Node& job,
                              yaml::Node& withValues) {
    const std::string place = fmt::format("Job '{}'", name);
    const yaml::Node* parameters = matrix.get("parameters");
    const std::string what = "matrix parameters (" + (parameters != nullptr ? flowText(*parameters) : "") + ")";
    const MatrixRun run = runMatrixOnce(circleCIMatrix(matrix), [&](const MatrixCombination& c) {
      yaml::Node resolved = job;
      putCircleCIMatrixValues(resolved, c);
      if (!windowsMachine(resolved).empty()) return RunnerOs::Windows;
      return macMachine(resolved) ? RunnerOs::MacOS : RunnerOs::Linux;
    }, place, what);
    warn(run.warning);
    if (!run.choice) return job;
    withValues = job;
    putCircleCIMatrixValues(withValues, run.choice->values);
    return withValues;
  }

  // Whether a job runs on macOS: its own `macos` key, or an executor (the file's own, or an
  // orb's) that names it.
  bool macMachine(const yaml::Node& job) const {
    if (job.get("macos") != nullptr) return true;
    const yaml::Node* executor = job.get("executor");
    std::optional<std::string> name = isMap(executor) ? asText(executor->get("name")) : asText(executor);
    if (!name) return false;
    if (runnerOs(*name) == RunnerOs::MacOS) return true;
    const yaml::Node* own = field(field(root_, "executors"), *name);
    return own != nullptr && own->get("macos") != nullptr;
  }

  // What makes a job run on Windows ("executor: win/default", "machine: {image:
  // windows-server-2022-gui:current}"), or "" when it runs elsewhere: the Windows orb's
  // executors, a machine image or resource class that names Windows, an executor of the
  // file's own that names one of these, or steps only PowerShell runs.
  std::string windowsExecutor(const yaml::Node& job, const std::vector<Step>& steps) const {
    if (std::string machine = windowsMachine(job); !machine.empty()) return machine;
    std::vector<std::string> commands;
    for (const Step& s : steps) commands.push_back(s.command);
    return powerShellScript(join(commands, "\n"));
  }

  // The machine part of windowsExecutor.
  std::string windowsMachine(const yaml::Node& job, int depth = 0) const {
    if (auto image = asText(field(field(&job, "machine"), "image")); image && namesWindows(*image)) {
      return "machine: " + conditionText(*job.get("machine"));
    }
    if (auto rc = asText(job.get("resource_class")); rc && namesWindows(*rc)) return "resource_class: " + *rc;
    const yaml::Node* executor = job.get("executor");
    std::optional<std::string> name = isMap(executor) ? asText(executor->get("name")) : asText(executor);
    if (!name) return "";
    const std::string::size_type slash = name->find('/');
    if (slash != std::string::npos) {
      std::string orb = name->substr(0, slash);
      auto source = asText(field(field(root_, "orbs"), orb));
      if ((source && namesWindows(*source)) || namesWindows(orb)) return "executor: " + *name;
      return "";
    }
    const yaml::Node* own = field(field(root_, "executors"), *name);
    if (own != nullptr && depth < 8 && !windowsMachine(*own, depth + 1).empty()) return "executor: " + *name;
    return "";
  }

  // The steps run in the first image, on this machine here; the further images are service
  // containers (databases, caches) that a local run does not start.
  void warnCircleCIDocker(const std::string& name, const yaml::Node& job) {
    const yaml::Node* docker = field(&job, "docker");
    if (!isSeq(docker)) return;
    std::vector<std::string> services;
    for (const yaml::Node& item : docker->items) {
      if (auto image = asText(field(&item, "image"))) {
        out_.result.Warnings.push_back(
            fmt::format("Job '{}' uses Docker image: {} — ensure it's available locally", name, *image));
        if (&item != &docker->items.front()) services.push_back(*image);
      }
    }
    if (!services.empty()) {
      const std::string place = fmt::format("Job '{}'", name);
      said().add(place, fmt::format("{} uses services ({}) — they are not started; start them before brisko run",
                                    place, join(services, ", ")));
    }
  }

  // The job's variables: those of the primary image, where the steps run, then the job's own,
  // which win. CircleCI takes these values literally, as a stage's env does.
  static Vars extractCircleCIEnv(const yaml::Node& job) {
    Vars env;
    const yaml::Node* docker = field(&job, "docker");
    const yaml::Node* primary = isSeq(docker) && !docker->items.empty() ? &docker->items.front() : nullptr;
    for (const yaml::Node* e : {field(primary, "environment"), field(&job, "environment")}) {
      if (!isMap(e)) continue;
      for (const yaml::Pair& p : e->pairs) setEnv(env, textForm(p.key), textForm(p.value));
    }
    return env;
  }

  std::vector<Step> extractCircleCISteps(const std::string& name, const yaml::Node& job, const Guard& guard) {
    std::vector<Step> steps;
    extractStepList(name, field(&job, "steps"), guard, steps);
    return steps;
  }

  void extractStepList(const std::string& name, const yaml::Node* list, const Guard& guard, std::vector<Step>& out) {
    if (!isSeq(list)) return;
    for (const yaml::Node& step : list->items) {
      if (auto text = asText(&step)) {
        if (*text == "checkout") {
          ++out_.result.StepsRemoved;
        } else if (!trimSpace(*text).empty()) {
          out.push_back(Step{*text, guard, nullptr});
          ++out_.result.StepsKept;
        }
        continue;
      }
      if (!step.isMap()) continue;
      // `when` and `unless` steps hold steps that run only as their condition says.
      if (step.pairs.size() == 1 && step.pairs[0].key.isScalar() &&
          (step.pairs[0].key.value == "when" || step.pairs[0].key.value == "unless") &&
          isMap(&step.pairs[0].value)) {
        const std::string& kind = step.pairs[0].key.value;
        const yaml::Node& body = step.pairs[0].value;
        const yaml::Node* condition = body.get("condition");
        LogicTruth t = truthOf(condition);
        bool always = t.kind == (kind == "when" ? LogicTruth::Kind::True : LogicTruth::Kind::False);
        Guard g = always ? guard : guard.with(kind + ": " + (condition ? conditionText(*condition) : "null"));
        extractStepList(name, body.get("steps"), g, out);
        continue;
      }
      extractCircleCIMapStep(name, step, guard, out);
    }
  }

  void extractCircleCIMapStep(const std::string& name, const yaml::Node& step, const Guard& guard,
                              std::vector<Step>& out) {
    const yaml::Node* run = step.get("run");
    std::optional<std::string> command = isMap(run) ? asText(run->get("command")) : asText(run);
    // A blank command would leave a check without `run`, which runs its name instead.
    if (command && !trimSpace(*command).empty()) {
      Guard g = guard;
      // A step runs when the steps before it passed (on_success, the default) or always;
      // on_fail only after a failure, which a passing run has none of.
      if (auto when = asText(field(run, "when")); when && *when != "on_success" && *when != "always") {
        g = g.with("when: " + *when);
      }
      out.push_back(Step{*command, std::move(g), isMap(run) ? run : nullptr});
      ++out_.result.StepsKept;
      for (EnvVarRef& ref : extractVarRefs(*command, name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
    }
    for (const yaml::Pair& p : step.pairs) {
      for (const CircleCIDroppedStep& dropped : circleCIDroppedSteps()) {
        if (p.key.isScalar() && p.key.value == dropped.key) {
          out_.result.Warnings.push_back(fmt::format(fmt::runtime(dropped.warning), name, dropped.key));
          ++out_.result.StepsRemoved;
        }
      }
    }
  }

  // One check per command, run as CircleCI runs it (bash -eo pipefail): the lines of a
  // command share one shell, so a failing line stops it and cd, variables and multi-line
  // constructs carry over. Machine-wide lines are commented out, with one warning per command.
  // A step's own variables and folder go into its command; known is what the job's set.
  void writeCircleCISteps(PlannedStage& stage, const std::vector<Step>& steps, const std::string& jobDir,
                          const Assignments& jobKnown, const Vars& jobEnv) {
    const std::optional<ShellRule> rule = sourceShell("circleci");
    const std::string mark = haltMark(stage.name, out_.result.JobsConverted);
    bool mayHalt = false;  // an earlier step that runs here halts the job where it runs its halt
    int n = 0;
    for (const Step& step : steps) {
      const std::string checkName = fmt::format("{}-{}", stage.name, ++n);
      const std::string place = fmt::format("Step '{}'", checkName);
      Assignments known = jobKnown;
      addKnownValues(known, field(step.run, "environment"));
      // A step that runs on a push has the values a push fixes; one under a condition that
      // may not hold then keeps its text as written, for the reader who enables it.
      const bool pushed = !step.guard.active();
      bool halted = false;
      const std::string command =
          withHaltMark(pushed ? withCircleCIPushValues(step.command) : step.command, mark, halted);
      const ConvertedScript script = convertScript(trimSpace(command), rule, stage.name, said(), known, &scripts_);
      noteExpressions(place, step.command, pushed);
      Vars env = jobEnv;
      for (auto& [name, word] : stepEnv(step.run, place, pushed)) setEnv(env, std::move(name), std::move(word));
      std::string dir = stepDir(step.run, jobDir, place, pushed);
      Guard guard = step.guard;
      guard.claim(place);
      guard.note(said());
      static constexpr std::string_view kWorkspace[] = {"CIRCLE_WORKING_DIRECTORY"};
      PlannedCheck check{.name = checkName,
                         .run = withWorkspaceVariables(withStepContext(script.run, env, dir), kWorkspace),
                         .guard = guard.condition()};
      // A halt is work of its own: it decides whether the job's later steps run.
      if (!halted) guardOnlyNoOps(check, script, place, said());
      // The step's own command is read, not the shell it is wrapped in.
      guardOutsideSystems(check, script, command, place, said(), known, &scripts_);
      if (mayHalt && check.run && check.guard.empty()) check.run = unlessHalted(*check.run, mark, checkName);
      if (halted && check.guard.empty()) {
        mayHalt = true;
        said().add(place, fmt::format("{} runs \"{}\", which ends the CircleCI job early — where it runs, it "
                                      "leaves a mark in the run's folder and the job's later steps are skipped, "
                                      "as CircleCI skips them",
                                      place, kHalt));
      }
      stage.checks.push_back(std::move(check));
    }
  }

  // A run step's `environment`, each value literally (CircleCI does not expand them) but
  // for the values a push fixes, where pushed.
  Vars stepEnv(const yaml::Node* run, const std::string& place, bool pushed) {
    Vars env;
    eachExportable(field(run, "environment"), place, out_.result.Warnings, [&](std::string name, std::string value) {
      noteExpressions(place, value, pushed);
      setEnv(env, std::move(name), envWordOf(value, pushed));
    });
    return env;
  }

  // A run step's `working_directory` as a folder of the repository ("" for its root). The
  // checkout step puts the repository in the job's working directory (~/project unless the
  // job names another), so that folder is the repository here and a step's folder is taken
  // relative to it.
  std::string stepDir(const yaml::Node* run, const std::string& jobDir, const std::string& place, bool pushed) {
    auto wd = asText(field(run, "working_directory"));
    if (!wd) return "";
    std::string dir(trimSpace(*wd));
    noteExpressions(place, dir, pushed);
    std::vector<std::string> roots = {"$CIRCLE_WORKING_DIRECTORY", "${CIRCLE_WORKING_DIRECTORY}"};
    std::string job(trimSpace(jobDir));
    while (job.size() > 1 && job.ends_with('/')) job.pop_back();
    if (job.empty()) job = "~/project";
    roots.push_back(job);
    if (job.starts_with("~/")) roots.push_back("/home/circleci/" + job.substr(2));
    for (const std::string& root : roots) {
      if (dir == root) return "";
      if (dir.starts_with(root + "/")) {
        dir = dir.substr(root.size() + 1);
        break;
      }
    }
    while (dir.starts_with("./")) dir.erase(0, 2);
    while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
    if (dir.empty() || dir == ".") return "";
    if (dir.starts_with('/') || dir.starts_with('~') || dir.find('$') != std::string::npos ||
        dir.find("<<") != std::string::npos) {
      said().add(place, fmt::format("{} runs in \"{}\", outside the checked-out repository — it runs in the "
                                    "repository root here",
                                    place, *wd));
      return "";
    }
    return dir;
  }

  // Each expression of the text left as written; those a push fixes are not, where pushed.
  void noteExpressions(const std::string& place, std::string_view text, bool pushed) {
    for (const std::string& e : parameterExpressionsIn(text)) {
      if (pushed && fixedByPush(std::string_view(e).substr(2, e.size() - 4))) continue;
      expressions_.note(place, e, said());
    }
  }

  const yaml::Node* root_ = nullptr;
  Planned<CircleCIConvertResult> out_;
  std::vector<Listing> order_;
  std::map<std::string, std::vector<std::string>> requires_;
  ExpressionNotes expressions_;
  Findings findings_;
  ScriptContext& scripts_;  // the repository's files and the moved writes the steps' scripts are read against
};

}  // namespace

Planned<CircleCIConvertResult> ConvertCircleCIPlanned(std::string_view content, const RepositoryFiles* files) {
  return convertKnowingMovedWrites(files,
                                   [&](ScriptContext& scripts) { return CircleCIConverter(scripts).run(content); });
}

CircleCIConvertResult ConvertCircleCI(std::string_view content, const RepositoryFiles* files) {
  return ConvertCircleCIPlanned(content, files).result;
}

}  // namespace brisko::migrate
