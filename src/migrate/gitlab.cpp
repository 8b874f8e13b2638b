#include "migrate/gitlab.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "migrate/node_text.h"
#include "migrate/shell_rules.h"

namespace brisko::migrate {

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

constexpr int kMaxReferenceDepth = 16;
// Nodes that reference expansion may copy in all; references that nest templates inside
// templates grow the document exponentially, so expansion stops at this budget.
constexpr std::size_t kMaxCopiedNodes = 100'000;

bool isReservedKey(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"stages", "variables", "image",   "before_script", "after_script",
                                               "cache",  "include",   "default", "workflow",      "services"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// Adds the nodes of the tree to total, stopping once it passes the limit.
void countNodes(const yaml::Node& n, std::size_t& total, std::size_t limit) {
  if (++total > limit) return;
  for (const yaml::Node& item : n.items) {
    countNodes(item, total, limit);
    if (total > limit) return;
  }
  for (const yaml::Pair& p : n.pairs) {
    countNodes(p.key, total, limit);
    countNodes(p.value, total, limit);
    if (total > limit) return;
  }
}

class ReferenceExpander {
 public:
  explicit ReferenceExpander(yaml::Node& root) : root_(root) {}

  void run() {
    if (!root_.isMap()) return;
    collectAnchorSections();
    // The document node sits at depth 0, its root mapping at depth 1.
    expandRefsInNode(root_, 1);
  }

 private:
  // Hidden jobs (keys beginning with ".") holding a mapping; a later one replaces an earlier.
  void collectAnchorSections() {
    for (yaml::Pair& p : root_.pairs) {
      if (p.key.isScalar() && p.key.value.starts_with('.') && p.value.isMap()) templates_[p.key.value] = &p.value;
    }
  }

  void expandRefsInNode(yaml::Node& node, int depth) {
    if (depth > kMaxReferenceDepth) return;
    if (node.isMap()) {
      for (yaml::Pair& p : node.pairs) {
        expandRefsInNode(p.key, depth + 1);
        expandRefsInNode(p.value, depth + 1);
      }
    } else if (node.isSeq()) {
      expandSequenceContent(node, depth);
    }
  }

  static bool isReference(const yaml::Node& item) { return item.tag == "!reference" && item.isSeq(); }

  void expandSequenceContent(yaml::Node& seq, int depth) {
    if (std::none_of(seq.items.begin(), seq.items.end(), isReference)) {
      for (yaml::Node& item : seq.items) expandRefsInNode(item, depth + 1);
      return;
    }
    // Built beside the old items, so a reference to this very list copies its old items.
    std::vector<yaml::Node> rebuilt;
    for (yaml::Node& item : seq.items) {
      if (isReference(item)) {
        const yaml::Node* target = resolveReference(item);
        if (target != nullptr && target->isSeq() && spend(*target)) {
          rebuilt.insert(rebuilt.end(), target->items.begin(), target->items.end());
          continue;
        }
      }
      expandRefsInNode(item, depth + 1);
      rebuilt.push_back(item);
    }
    seq.items = std::move(rebuilt);
  }

  bool spend(const yaml::Node& target) {
    std::size_t n = 0;
    countNodes(target, n, kMaxCopiedNodes - copied_);
    if (n > kMaxCopiedNodes - copied_) return false;
    copied_ += n;
    return true;
  }

  const yaml::Node* resolveReference(const yaml::Node& ref) const {
    if (ref.items.size() < 2) return nullptr;
    auto it = templates_.find(ref.items[0].value);
    if (it == templates_.end()) return nullptr;
    const yaml::Node* current = it->second;
    for (std::size_t i = 1; i < ref.items.size(); ++i) {
      if (!current->isMap()) return nullptr;
      const yaml::Node* next = nullptr;
      for (const yaml::Pair& p : current->pairs) {
        if (p.key.value == ref.items[i].value) {
          next = &p.value;
          break;
        }
      }
      if (next == nullptr) return nullptr;
      current = next;
    }
    return current;
  }

  yaml::Node& root_;
  std::map<std::string, yaml::Node*> templates_;
  std::size_t copied_ = 0;
};

// The non-empty text items of a list, with one level of nested lists flattened; a single
// text counts as a one-item list.
std::vector<std::string> extractTopLevelScriptList(const yaml::Node* node) {
  std::vector<std::string> out;
  if (auto one = asText(node)) {
    if (!one->empty()) out.push_back(*one);
    return out;
  }
  if (!isSeq(node)) return out;
  auto take = [&](const yaml::Node& item) {
    if (auto text = asText(&item); text && !text->empty()) out.push_back(*text);
  };
  for (const yaml::Node& item : node->items) {
    if (item.isSeq()) {
      for (const yaml::Node& inner : item.items) take(inner);
    } else {
      take(item);
    }
  }
  return out;
}

// A job's `only` as a list of branches.
std::vector<std::string> coerceStringList(const yaml::Node& only) {
  std::vector<std::string> out;
  if (only.isSeq()) {
    for (const yaml::Node& item : only.items) {
      if (auto text = asText(&item); text && !text->empty()) out.push_back(*text);
    }
  } else if (auto text = asText(&only); text && !text->empty()) {
    out.push_back(*text);
  }
  return out;
}

// Decoding of one job value into GitLabJob; the error is the reader's "line N: ..." entry.
class JobDecoder {
 public:
  Result<GitLabJob> decode(const yaml::Node& value) {
    GitLabJob job;
    if (value.isNull()) return job;
    if (!value.isMap()) return bad(value, "migrate.GitLabJob");
    if (const yaml::Node* stage = value.get("stage")) {
      if (!stage->isScalar()) return bad(*stage, "string");
      job.Stage = stage->isNull() ? "" : stage->value;
    }
    if (!scriptList(value.get("script"), job.Script) || !scriptList(value.get("before_script"), job.BeforeScript) ||
        !scriptList(value.get("after_script"), job.AfterScript)) {
      return fail(error_);
    }
    if (const yaml::Node* only = value.get("only")) job.Only = *only;
    if (const yaml::Node* vars = value.get("variables"); vars && !vars->isNull()) {
      if (!vars->isMap()) return bad(*vars, "map[string]string");
      for (const yaml::Pair& p : vars->pairs) {
        if (!p.value.isScalar()) return bad(p.value, "string");
        setEnv(job.Variables, textForm(p.key), p.value.isNull() ? "" : p.value.value);
      }
    }
    if (const yaml::Node* rules = value.get("rules"); rules && !rules->isNull()) {
      if (!rules->isSeq()) return bad(*rules, "[]migrate.GitLabRule");
      for (const yaml::Node& r : rules->items) {
        GitLabRule rule;
        if (!r.isNull()) {
          if (!r.isMap()) return bad(r, "migrate.GitLabRule");
          if (!scalarField(r.get("if"), rule.If) || !scalarField(r.get("when"), rule.When)) return fail(error_);
        }
        job.Rules.push_back(std::move(rule));
      }
    }
    return job;
  }

 private:
  std::unexpected<Error> bad(const yaml::Node& node, std::string_view into) {
    return fail(yaml::mismatch(node, into));
  }

  bool scalarField(const yaml::Node* node, std::string& out) {
    if (node == nullptr || node->isNull()) return true;
    if (!node->isScalar()) {
      error_ = yaml::mismatch(*node, "string");
      return false;
    }
    out = node->value;
    return true;
  }

  // A list of scalars; GitLab also takes a single text as a one-command script.
  bool scriptList(const yaml::Node* node, std::vector<std::string>& out) {
    if (node == nullptr || node->isNull()) return true;
    if (node->isScalar()) {
      out.push_back(node->value);
      return true;
    }
    if (!node->isSeq()) {
      error_ = yaml::mismatch(*node, "[]string");
      return false;
    }
    for (const yaml::Node& item : node->items) {
      if (!item.isScalar()) {
        error_ = yaml::mismatch(item, "string");
        return false;
      }
      out.push_back(item.isNull() ? "" : item.value);
    }
    return true;
  }

  std::string error_;
};

class GitLabConverter {
 public:
  Planned<GitLabConvertResult> run(std::string_view content) {
    // GitLab accepts a key repeated in one mapping (several "<<" merges are common).
    auto parsed = yaml::parse(content, yaml::ParseOptions{.uniqueKeys = false});
    if (!parsed) return fail(parsed.error().message());
    yaml::Node root = std::move(*parsed);
    keepLastDuplicateKeys(root);
    if (std::string err = rootError(root); !err.empty()) return fail(err);
    expandGitLabReferences(root);

    if (const yaml::Node* stages = field(&root, "stages"); isSeq(stages)) {
      for (const yaml::Node& s : stages->items) stages_.push_back(textForm(s));
    }
    Env globals;
    if (const yaml::Node* vars = field(&root, "variables"); isMap(vars)) {
      for (const yaml::Pair& p : vars->pairs) setEnv(globals, textForm(p.key), textForm(p.value));
    }
    topImage_ = imageName(field(&root, "image"));
    if (topImage_.empty()) topImage_ = imageName(field(field(&root, "default"), "image"));
    std::vector<std::string> setup = extractTopLevelScriptList(field(&root, "before_script"));
    std::vector<std::string> cleanup = extractTopLevelScriptList(field(&root, "after_script"));
    extractJobs(root);
    if (stages_.empty()) stages_.push_back("test");
    injectSetupCleanup(setup, cleanup);
    warnUnwrittenStages();
    warnIncludes(root);
    out_.result.DeployHints = InferDeployHintsFromScripts(stageCommands_, ".gitlab-ci.yml");
    buildGitLabYAML();
    appendGlobalVarWarnings(globals);
    return std::move(out_);
  }

 private:
  struct VisitedJob {
    std::string name;
    std::string stage;
    bool hasCommands = false;
  };

  Planned<GitLabConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse .gitlab-ci.yml: " + message);
    return std::move(out_);
  }

  void warn(std::string text) { out_.result.Warnings.push_back(std::move(text)); }

  void extractJobs(const yaml::Node& root) {
    if (!root.isMap()) return;
    for (const yaml::Pair& p : root.pairs) {
      std::string name = textForm(p.key);
      if (isReservedKey(name) || name.starts_with('.')) continue;
      auto job = JobDecoder().decode(p.value);
      if (!job) {
        // Saying so beats a job that silently disappears.
        warn(fmt::format("Job '{}' could not be read ({}) — not converted", name, job.error().message()));
        continue;
      }
      std::string image = imageName(p.value.get("image"));
      convertJob(name, *job, image.empty() ? topImage_ : image);
    }
  }

  void convertJob(const std::string& name, const GitLabJob& job, const std::string& image) {
    std::string stage = job.Stage.empty() ? "test" : job.Stage;
    std::vector<std::string> commands = job.BeforeScript;
    commands.insert(commands.end(), job.Script.begin(), job.Script.end());
    if (!job.AfterScript.empty()) {
      warn("Job '" + name + "' has after_script — appended to stage " + stage +
           " (GitLab runs after_script even on failure; Brisko does not)");
      commands.insert(commands.end(), job.AfterScript.begin(), job.AfterScript.end());
    }
    // A blank command would leave a check without `run`, which runs its name instead.
    std::erase_if(commands, [](const std::string& c) { return trimSpace(c).empty(); });
    if (commands.empty()) warnEmptyJob(name);
    std::vector<std::string>& stageCommands = stageCommands_[stage];
    for (const std::string& c : commands) {
      stageCommands.push_back(c);
      stageBash_[stage].push_back(imageHasBash(image));
      for (EnvVarRef& ref : extractVarRefs(c, name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
    }
    Env& vars = stageVars_[stage];
    for (const auto& [k, v] : job.Variables) setEnv(vars, k, v);

    std::vector<std::string> branches = coerceStringList(job.Only);
    if (!branches.empty()) stageBranches_[stage] = branches;
    for (const GitLabRule& rule : job.Rules) {
      if (rule.If.find("main") != std::string::npos || rule.If.find("master") != std::string::npos) {
        stageBranches_[stage] = {"main", "master"};
      }
    }
    ++out_.result.JobsConverted;
    jobs_.push_back(VisitedJob{name, stage, !commands.empty()});
  }

  void warnEmptyJob(const std::string& name) {
    warn("Job '" + name +
         "' has no script — likely uses `include:` template only (e.g. Security/SAST). Brisko cannot resolve GitLab "
         "template includes; replace with the underlying scanner command (e.g. semgrep, gosec).");
  }

  void injectSetupCleanup(const std::vector<std::string>& setup, const std::vector<std::string>& cleanup) {
    if (!setup.empty()) prependStage(setup);
    if (!cleanup.empty()) {
      stages_.push_back("cleanup");
      auto& commands = stageCommands_["cleanup"];
      commands.insert(commands.end(), cleanup.begin(), cleanup.end());
      stageBash_["cleanup"].resize(commands.size(), imageHasBash(topImage_));
      warn(fmt::format(
          "Top-level after_script → emitted as '{}' stage (GitLab runs after_script on failure; Brisko does not)",
          "cleanup"));
    }
  }

  void prependStage(const std::vector<std::string>& setup) {
    std::erase(stages_, "setup");
    stages_.insert(stages_.begin(), "setup");
    auto& commands = stageCommands_["setup"];
    commands.insert(commands.end(), setup.begin(), setup.end());
    stageBash_["setup"].resize(commands.size(), imageHasBash(topImage_));
  }

  // Jobs whose stage is not in the stage list never reach the text; the user should know.
  void warnUnwrittenStages() {
    std::set<std::string> listed(stages_.begin(), stages_.end());
    for (const VisitedJob& job : jobs_) {
      if (job.hasCommands && !listed.contains(job.stage)) {
        warn(fmt::format("Job '{}' has stage '{}', which is not listed in `stages:` — its commands are not converted",
                         job.name, job.stage));
      }
    }
  }

  void warnIncludes(const yaml::Node& root) {
    const yaml::Node* include = root.get("include");
    if (include == nullptr || include->isNull()) return;
    warn(
        "`include:` directive present — GitLab template includes are not resolved by Brisko. Inline the upstream "
        "commands or replace with equivalent scanners.");
  }

  void buildGitLabYAML() {
    std::string previous;
    for (const std::string& name : stages_) {
      auto it = stageCommands_.find(name);
      if (it == stageCommands_.end() || it->second.empty()) continue;
      PlannedStage stage;
      stage.name = name;
      int n = 0;
      const std::vector<bool>& bash = stageBash_[name];
      for (const std::string& command : it->second) {
        PlannedCheck check;
        ScriptSource source = bash[static_cast<std::size_t>(n)] ? ScriptSource::GitLabBash : ScriptSource::GitLabSh;
        check.name = fmt::format("{}-{}", name, ++n);
        check.run = convertScript(command, shellRule(source), name, out_.result.Warnings);
        check.style = RunStyle::GitLab;
        stage.checks.push_back(std::move(check));
      }
      if (!previous.empty()) stage.dependsOn.push_back(previous);
      if (auto vars = stageVars_.find(name); vars != stageVars_.end()) {
        Env sorted = vars->second;
        std::sort(sorted.begin(), sorted.end());
        stage.env = std::move(sorted);
      }
      if (auto branches = stageBranches_.find(name); branches != stageBranches_.end()) stage.onlyOn = branches->second;
      out_.plan.stages.push_back(std::move(stage));
      ++out_.result.StagesConverted;
      previous = name;
    }
    out_.result.BriskoYAML = renderPipeline(out_.plan);
  }

  void appendGlobalVarWarnings(const Env& globals) {
    if (globals.empty()) return;
    warn("");
    warn("Global variables found in .gitlab-ci.yml:");
    for (const auto& [name, value] : globals) {
      if (isLikelySecret(name)) {
        warn(fmt::format("  SECRET: {} → Run: brisko secret set {} <value>", name, name));
        out_.result.EnvVarsNeeded.push_back(EnvVarRef{name, "gitlab-ci-var", "", true, secretSuggestion(name)});
      } else {
        warn(fmt::format("  {} = {} → Add to stage env: or set in shell", name, value));
      }
    }
  }

  Planned<GitLabConvertResult> out_;
  std::vector<std::string> stages_;
  std::map<std::string, std::vector<std::string>> stageCommands_;
  // Per command of stageCommands_: whether its job's image runs scripts with bash.
  std::map<std::string, std::vector<bool>> stageBash_;
  std::string topImage_;
  std::map<std::string, Env> stageVars_;
  std::map<std::string, std::vector<std::string>> stageBranches_;
  std::vector<VisitedJob> jobs_;
};

}  // namespace

void expandGitLabReferences(yaml::Node& root) { ReferenceExpander(root).run(); }

Planned<GitLabConvertResult> ConvertGitLabPlanned(std::string_view content) { return GitLabConverter().run(content); }

GitLabConvertResult ConvertGitLab(std::string_view content) { return ConvertGitLabPlanned(content).result; }

}  // namespace brisko::migrate
