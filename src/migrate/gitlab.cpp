#include "migrate/gitlab.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <span>

#include <fmt/format.h>

#include "base/mask.h"
#include "base/strings.h"
#include "migrate/ci_source.h"
#include "migrate/gitlab_references.h"
#include "migrate/gitlab_rules.h"
#include "migrate/matrix.h"
#include "migrate/node_text.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"
#include "migrate/shell_words.h"
#include "migrate/step_context.h"

namespace brisko::migrate {

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// GitLab's variables for the folder of the checkout, which a local run has at the
// repository's root.
constexpr std::string_view kGitLabWorkspaceNames[] = {"CI_PROJECT_DIR", "CI_BUILDS_DIR"};
constexpr std::span<const std::string_view> kGitLabWorkspace = kGitLabWorkspaceNames;

bool isReservedKey(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"stages", "variables", "image",   "before_script", "after_script",
                                               "cache",  "include",   "default", "workflow",      "services"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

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
    // A reference left unresolved is named where it was found, never run as text.
    if (item.tag == "!reference") continue;
    if (item.isSeq()) {
      for (const yaml::Node& inner : item.items) take(inner);
    } else {
      take(item);
    }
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

constexpr int kMaxExtendsDepth = 11;
// Parents one job may merge in all (each template counted each time it is reached).
constexpr int kMaxExtendsVisits = 256;

// Deep merge as `extends` does it: mappings merge key by key, anything else in `over`
// replaces what `base` holds.
void mergeInto(yaml::Node& base, const yaml::Node& over) {
  if (!base.isMap() || !over.isMap()) {
    base = over;
    return;
  }
  for (const yaml::Pair& p : over.pairs) {
    yaml::Pair* target = nullptr;
    for (yaml::Pair& b : base.pairs) {
      if (b.key.isScalar() && p.key.isScalar() && b.key.value == p.key.value) {
        target = &b;
        break;
      }
    }
    if (target == nullptr) {
      base.pairs.push_back(p);
    } else if (target->value.isMap() && p.value.isMap()) {
      mergeInto(target->value, p.value);
    } else {
      target->value = p.value;
    }
  }
}

// The names an `extends` value lists.
std::vector<std::string> extendsNames(const yaml::Node* node) {
  std::vector<std::string> out;
  if (auto one = asText(node)) {
    out.push_back(*one);
  } else if (isSeq(node)) {
    for (const yaml::Node& item : node->items) {
      if (auto t = asText(&item)) out.push_back(*t);
    }
  }
  return out;
}

// Whether a job takes the keyword from `default:` (and the older top-level form), as its
// `inherit: default:` says: true, false, or the list of keywords it takes.
bool inheritsDefault(const yaml::Node& job, std::string_view keyword) {
  const yaml::Node* d = field(field(&job, "inherit"), "default");
  if (d == nullptr || d->isNull()) return true;
  if (d->isSeq()) {
    return std::any_of(d->items.begin(), d->items.end(), [&](const yaml::Node& i) { return i.value == keyword; });
  }
  return !(d->tag == yaml::kBoolTag && (d->value == "false" || d->value == "False" || d->value == "FALSE"));
}

// Names of the services a `services:` value lists (texts, or mappings with a name).
std::vector<std::string> serviceNames(const yaml::Node* node) {
  std::vector<std::string> out;
  if (!isSeq(node)) return out;
  for (const yaml::Node& s : node->items) {
    std::string name = imageName(&s);
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

// A piece of a variable's value: literal text, or a reference to a variable by name.
struct ValuePiece {
  bool reference = false;
  std::string text;
};

// Splits a value as GitLab reads it: $NAME and ${NAME} are references, $$ is one "$",
// anything else is literal.
std::vector<ValuePiece> valuePieces(std::string_view value) {
  std::vector<ValuePiece> out;
  auto literal = [&](std::string_view text) {
    if (out.empty() || out.back().reference) out.push_back({});
    out.back().text += text;
  };
  auto nameChar = [](char c, bool first) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (!first && std::isdigit(static_cast<unsigned char>(c)));
  };
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] != '$' || i + 1 >= value.size()) {
      literal(value.substr(i, 1));
      ++i;
      continue;
    }
    if (value[i + 1] == '$') {
      literal("$");
      i += 2;
      continue;
    }
    bool braced = value[i + 1] == '{';
    std::size_t start = i + (braced ? 2 : 1);
    std::size_t end = start;
    while (end < value.size() && nameChar(value[end], end == start)) ++end;
    if (end == start || (braced && (end >= value.size() || value[end] != '}'))) {
      literal("$");
      ++i;
      continue;
    }
    out.push_back({true, std::string(value.substr(start, end - start))});
    i = end + (braced ? 1 : 0);
  }
  return out;
}

class GitLabConverter {
 public:
  explicit GitLabConverter(ScriptContext& scripts) : scripts_(scripts) {}

  Planned<GitLabConvertResult> run(std::string_view content) {
    // GitLab accepts a key repeated in one mapping (several "<<" merges are common).
    auto parsed = yaml::parse(content, yaml::ParseOptions{.uniqueKeys = false});
    if (!parsed) return fail(parsed.error().message());
    yaml::Node root = std::move(*parsed);
    keepLastDuplicateKeys(root);
    if (std::string err = rootError(root); !err.empty()) return fail(err);
    unresolved_ = expandGitLabReferences(root);
    for (const auto& [key, why] : unresolved_) {
      if (isReservedKey(key)) warn(fmt::format("`{}` could not be read in full ({}) — that part is not converted", key, why));
    }

    if (const yaml::Node* stages = field(&root, "stages"); isSeq(stages)) {
      for (const yaml::Node& s : stages->items) stages_.push_back(textForm(s));
    }
    Env globals;
    if (const yaml::Node* vars = field(&root, "variables"); isMap(vars)) {
      for (const yaml::Pair& p : vars->pairs) setEnv(globals, textForm(p.key), textForm(p.value));
    }
    globals_ = globals;
    if (const yaml::Node* vars = field(&root, "variables"); isMap(vars)) {
      for (const yaml::Pair& p : vars->pairs) {
        std::string name = textForm(p.key);
        // A variable may be given as {value: ..., description: ...}.
        const yaml::Node* value = p.value.isMap() ? p.value.get("value") : &p.value;
        if (value == nullptr || !value->isScalar() || !isShellName(name) || mask::isLikelySecret(name)) continue;
        setEnv(globalExports_, name, value->isNull() ? "" : value->value);
      }
    }
    // The older top-level keywords and the `default:` section give every job the same
    // defaults; the top-level one wins where both are given.
    const yaml::Node* defaults = field(&root, "default");
    if (const yaml::Node* tags = field(defaults, "tags")) defaultTags_ = *tags;
    topImage_ = imageName(field(&root, "image"));
    if (topImage_.empty()) topImage_ = imageName(field(defaults, "image"));
    defaultBefore_ = extractTopLevelScriptList(field(&root, "before_script"));
    if (defaultBefore_.empty()) defaultBefore_ = extractTopLevelScriptList(field(defaults, "before_script"));
    std::vector<std::string> cleanup = extractTopLevelScriptList(field(&root, "after_script"));
    if (cleanup.empty()) cleanup = extractTopLevelScriptList(field(defaults, "after_script"));
    defaultServices_ = serviceNames(field(&root, "services"));
    if (defaultServices_.empty()) defaultServices_ = serviceNames(field(defaults, "services"));
    workflow_ = gitLabWorkflowRunRule(field(&root, "workflow"), globals_);
    if (workflow_.guarded()) {
      said().add("Workflow", guardWarning("Workflow", join(workflow_.guards, kGuardSeparator)));
    }

    extractJobs(root);
    if (stages_.empty()) stages_.push_back("test");
    injectCleanup(cleanup);
    warnGuardedJobs();
    warnUnwrittenStages();
    warnIncludes(root);
    buildGitLabYAML();
    collectDeployCommands();
    out_.result.DeployHints = InferDeployHintsFromScripts(stageCommands_, ".gitlab-ci.yml");
    appendGlobalVarWarnings(globals);
    findings_.merge(out_.result.Warnings);
    return std::move(out_);
  }

 private:
  // One job as it is to be written: its before_script and script run in one shell as one
  // check, its after_script in a shell of its own as the next.
  struct PlannedJob {
    std::string name;
    std::string stage;
    std::vector<std::string> script;
    std::vector<std::string> afterScript;
    bool bash = true;
    Env exports;        // the job's variables, each as a shell word
    Assignments known;  // the same as written, for a variable that names a program
    std::string guard;  // the conditions that keep it out of a push or merge request
    std::string windows;  // why it runs on Windows ("tags: [windows]"), which sh cannot stand for
    std::vector<std::string> onlyOn;  // the branches it runs on; empty for all
    // allow_failure: true lets any failure pass; exit_codes lets only those.
    bool allowFailure = false;
    std::vector<std::string> allowedExitCodes;
    bool outside = false;  // it reaches an outside system: written guarded, or those commands taken out

    bool hasCommands() const { return !script.empty() || !afterScript.empty(); }
  };

  Planned<GitLabConvertResult> fail(const std::string& message) {
    out_.result.Warnings.push_back("Failed to parse .gitlab-ci.yml: " + message);
    return std::move(out_);
  }

  void warn(std::string text) { out_.result.Warnings.push_back(std::move(text)); }
  FindingSink said() { return {out_.result.Warnings, findings_}; }

  void extractJobs(const yaml::Node& root) {
    if (!root.isMap()) return;
    for (const yaml::Pair& p : root.pairs) {
      std::string name = textForm(p.key);
      if (isReservedKey(name) || name.starts_with('.')) continue;
      if (auto bad = unresolved_.find(name); bad != unresolved_.end()) {
        warn(fmt::format("Job '{}' could not be read ({}) — not converted", name, bad->second));
        continue;
      }
      yaml::Node merged = p.value;
      if (p.value.isMap() && p.value.get("extends") != nullptr) merged = resolveExtends(root, name, p.value);
      auto job = JobDecoder().decode(merged);
      if (!job) {
        // Saying so beats a job that silently disappears.
        warn(fmt::format("Job '{}' could not be read ({}) — not converted", name, job.error().message()));
        continue;
      }
      readParallelMatrix(name, *job, merged);
      convertJob(name, *job, merged);
    }
  }

  // A job GitLab runs once per combination of its `parallel: matrix` runs once here, with
  // the first combination whose runner (its tags and image) is Linux or names no OS: its
  // values become the job's variables, and the tags and image that name them read them.
  void readParallelMatrix(const std::string& name, GitLabJob& job, yaml::Node& value) {
    const yaml::Node* matrix = field(field(&value, "parallel"), "matrix");
    if (matrix == nullptr) return;
    const bool runs = !job.Script.empty() || !job.BeforeScript.empty();
    const std::string place = fmt::format("Job '{}'", name);
    const std::string what = "parallel: matrix (" + flowText(*matrix) + ")";
    const MatrixRun run = runMatrixOnce(gitLabMatrix(*matrix), [&](const MatrixCombination& c) {
      yaml::Node tags = value.get("tags") != nullptr ? *value.get("tags") : defaultTags_;
      yaml::Node image = value.get("image") != nullptr ? *value.get("image") : yaml::Node::str(topImage_);
      putGitLabMatrixValues(tags, c);
      putGitLabMatrixValues(image, c);
      return runnerOs(flowText(tags) + " " + flowText(image));
    }, place, what);
    if (runs) warn(run.warning);
    if (!run.choice) return;
    for (const auto& [key, v] : run.choice->values) setEnv(job.Variables, key, textForm(v));
    for (const char* key : {"tags", "image"}) {
      if (yaml::Node* n = value.get(key)) putGitLabMatrixValues(*n, run.choice->values);
    }
  }

  // The job's value with what it extends merged under it, parents first; a parent that is
  // not in this file (an included template) is named in a warning.
  yaml::Node resolveExtends(const yaml::Node& root, const std::string& job, const yaml::Node& value) {
    ExtendsWalk walk{.job = job};
    yaml::Node merged = yaml::Node::map();
    mergeParents(root, value, walk, merged);
    // Each names the job first.
    for (std::string& w : walk.warnings) said().add(fmt::format("Job '{}'", job), std::move(w));
    return merged;
  }

  struct ExtendsWalk {
    std::string job;
    std::vector<std::string> chain;  // the parents being merged, outermost first
    int visits = 0;
    std::vector<std::string> warnings;  // each once

    void warnOnce(std::string text) {
      if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(std::move(text));
    }
  };

  void mergeParents(const yaml::Node& root, const yaml::Node& value, ExtendsWalk& walk, yaml::Node& merged) {
    for (const std::string& parent : extendsNames(value.get("extends"))) {
      const yaml::Node* found = root.get(parent);
      if (found == nullptr || !found->isMap()) {
        walk.warnOnce(fmt::format("Job '{}' extends \"{}\", which is not defined in this file — what it adds "
                                  "(script, rules, variables) is not converted",
                                  walk.job, parent));
        continue;
      }
      if (std::find(walk.chain.begin(), walk.chain.end(), parent) != walk.chain.end() ||
          walk.chain.size() >= static_cast<std::size_t>(kMaxExtendsDepth)) {
        walk.warnOnce(fmt::format("Job '{}' extends \"{}\" in a loop or more than {} levels deep — not merged",
                                  walk.job, parent, kMaxExtendsDepth));
        continue;
      }
      // Templates listed again and again at every level would copy without end.
      std::size_t n = 0;
      countNodes(*found, n, kMaxCopiedNodes - extendsCopied_);
      if (++walk.visits > kMaxExtendsVisits || n > kMaxCopiedNodes - extendsCopied_) {
        walk.warnOnce(fmt::format("Job '{}' extends more than can be merged — the rest is not merged", walk.job));
        break;
      }
      extendsCopied_ += n;
      walk.chain.push_back(parent);
      mergeParents(root, *found, walk, merged);
      walk.chain.pop_back();
    }
    yaml::Node own = value;
    if (own.isMap()) std::erase_if(own.pairs, [](const yaml::Pair& p) { return p.key.value == "extends"; });
    mergeInto(merged, own);
  }

  void convertJob(const std::string& name, const GitLabJob& job, const yaml::Node& value) {
    PlannedJob planned;
    planned.name = name;
    const std::string stage = job.Stage.empty() ? "test" : job.Stage;
    planned.stage = stage;
    std::string image = imageName(value.get("image"));
    if (image.empty() && inheritsDefault(value, "image")) image = topImage_;
    planned.bash = imageHasBash(image);

    // A job's own before_script replaces the default one, and runs in the job's shell with
    // its script; a job with neither of its own has nothing to run.
    auto blank = [](const std::string& c) { return trimSpace(c).empty(); };
    bool own = !std::all_of(job.Script.begin(), job.Script.end(), blank) ||
               !std::all_of(job.BeforeScript.begin(), job.BeforeScript.end(), blank);
    if (own) {
      const yaml::Node* ownBefore = value.get("before_script");
      if (ownBefore != nullptr && !ownBefore->isNull()) {
        planned.script = job.BeforeScript;
      } else if (inheritsDefault(value, "before_script")) {
        planned.script = defaultBefore_;
      }
      planned.script.insert(planned.script.end(), job.Script.begin(), job.Script.end());
      // A blank command would leave a check without `run`, which runs its name instead.
      std::erase_if(planned.script, blank);
    }
    planned.afterScript = job.AfterScript;
    std::erase_if(planned.afterScript, blank);
    if (!job.AfterScript.empty()) {
      warn("Job '" + name + "' has after_script — appended to stage " + stage +
           " (GitLab runs after_script even on failure; Brisko does not)");
    }
    if (!planned.hasCommands()) {
      if (const yaml::Node* trigger = value.get("trigger"); trigger != nullptr && !trigger->isNull()) {
        warn(fmt::format("Job '{}' triggers the pipeline \"{}\" — not converted; its jobs do not run here", name,
                         triggerTarget(*trigger)));
      } else {
        warnEmptyJob(name);
      }
    }
    const Env variables = inheritedVariables(value, job.Variables);
    planned.exports = jobExports(name, variables);
    addKnownValues(planned.known, variables);

    std::vector<std::string> services = serviceNames(value.get("services"));
    if (value.get("services") == nullptr && inheritsDefault(value, "services")) services = defaultServices_;
    if (!services.empty() && planned.hasCommands()) {
      const std::string place = fmt::format("Job '{}'", name);
      said().add(place, fmt::format("{} uses services ({}) — they are not started; start them before brisko run",
                                    place, join(services, ", ")));
    }

    GitLabVars vars = globals_;
    vars.insert(vars.end(), job.Variables.begin(), job.Variables.end());
    GitLabRunRule rule = gitLabJobRunRule(value, vars);
    if (workflow_.guarded()) {
      planned.guard = join(workflow_.guards, kGuardSeparator);
    } else if (rule.guarded()) {
      planned.guard = join(rule.guards, kGuardSeparator);
    } else if (!rule.onlyOn.empty()) {
      planned.onlyOn = rule.onlyOn;
    } else if (!workflow_.onlyOn.empty()) {
      planned.onlyOn = workflow_.onlyOn;
    }
    planned.windows = windowsReason(value, image);
    // A script only PowerShell reads is written for a Windows runner, whatever its tags say.
    if (planned.windows.empty()) {
      planned.windows = powerShellScript(join(planned.script, "\n") + "\n" + join(planned.afterScript, "\n"));
    }
    // Written commented out, it filters nothing.
    if (!planned.windows.empty()) planned.onlyOn.clear();
    if (!planned.windows.empty() && planned.guard.empty() && planned.hasCommands()) {
      warn(fmt::format("Job '{}' runs on Windows ({}) — written commented out (marked \"{}\"); sh cannot run it here",
                       name, planned.windows, trimSpace(kGuardMarker)));
    }
    readAllowFailure(name, value, planned);

    for (const std::vector<std::string>* lines : {&planned.script, &planned.afterScript}) {
      for (const std::string& c : *lines) {
        for (EnvVarRef& ref : extractVarRefs(c, name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
      }
    }
    ++out_.result.JobsConverted;
    stageJobs_[stage].push_back(std::move(planned));
    jobOrder_.emplace_back(stage, stageJobs_[stage].size() - 1);
  }

  static std::string triggerTarget(const yaml::Node& trigger) {
    if (auto text = asText(&trigger)) return *text;
    if (auto project = asText(trigger.get("project"))) return *project;
    const yaml::Node* include = trigger.get("include");
    if (include == nullptr) return flowText(trigger);
    if (auto text = asText(include)) return *text;
    std::vector<std::string> files;
    for (const yaml::Node& item : isSeq(include) ? include->items : std::vector<yaml::Node>{*include}) {
      std::string file;
      for (const char* key : {"local", "file", "artifact", "template", "remote", "project"}) {
        if (auto t = asText(field(&item, key))) {
          file = *t;
          break;
        }
      }
      files.push_back(file.empty() ? flowText(item) : file);
    }
    return join(files, ", ");
  }

  // The job's variables as shell words for one export line. GitLab expands $NAME and
  // ${NAME} in a value before the job starts ($$ is a literal "$"), and nothing else: the
  // file's own variables are put in here, since one export line cannot see the values it
  // sets; any other reference (a predefined CI_ variable, the user's environment, a secret
  // or a secret-like global) stays a reference, double-quoted so it is never split; all
  // other text is single-quoted, so "*", "`" and "$(...)" stay as written.
  Env jobExports(const std::string& job, const Env& variables) {
    Env out;
    for (const auto& [name, value] : variables) {
      if (!isShellName(name)) {
        warn(unexportableWarning(fmt::format("Job '{}'", job), name));
        continue;
      }
      std::vector<std::string> visiting = {name};
      std::vector<ValuePiece> pieces = expandValue(value, variables, visiting);
      std::string word;
      std::string literal;
      bool any = false;
      auto flush = [&] {
        if (!literal.empty()) word += shellQuote(literal);
        literal.clear();
      };
      for (const ValuePiece& p : pieces) {
        if (p.reference) {
          flush();
          word += "\"${" + p.text + "}\"";
          any = true;
        } else {
          literal += p.text;
        }
      }
      if (!any) {
        word = shellQuote(literal);
      } else {
        flush();
      }
      out.emplace_back(name, std::move(word));
    }
    return out;
  }

  std::vector<ValuePiece> expandValue(std::string_view value, const Env& jobVars, std::vector<std::string>& visiting) {
    std::vector<ValuePiece> out;
    for (ValuePiece& p : valuePieces(value)) {
      const std::string* found = nullptr;
      if (p.reference && std::find(visiting.begin(), visiting.end(), p.text) == visiting.end() &&
          visiting.size() < static_cast<std::size_t>(kMaxReferenceDepth)) {
        for (const auto& [k, v] : jobVars) {
          if (k == p.text) found = &v;
        }
        if (found == nullptr && !mask::isLikelySecret(p.text)) {
          for (const auto& [k, v] : globals_) {
            if (k == p.text) found = &v;
          }
        }
      }
      if (found == nullptr) {
        out.push_back(std::move(p));
        continue;
      }
      visiting.push_back(p.text);
      for (ValuePiece& inner : expandValue(*found, jobVars, visiting)) out.push_back(std::move(inner));
      visiting.pop_back();
    }
    return out;
  }

  void warnEmptyJob(const std::string& name) {
    warn("Job '" + name +
         "' has no script — likely uses `include:` template only (e.g. Security/SAST). Brisko cannot resolve GitLab "
         "template includes; replace with the underlying scanner command (e.g. semgrep, gosec).");
  }

  // The top-level after_script runs after every job in GitLab; here it is one last stage.
  void injectCleanup(const std::vector<std::string>& cleanup) {
    if (cleanup.empty()) return;
    stages_.push_back("cleanup");
    PlannedJob job{.name = "after_script", .stage = "cleanup", .script = cleanup, .bash = imageHasBash(topImage_)};
    stageJobs_["cleanup"].push_back(std::move(job));
    warn(fmt::format(
        "Top-level after_script → emitted as '{}' stage (GitLab runs after_script on failure; Brisko does not)",
        "cleanup"));
  }

  // One warning per guarded job that reaches the text; a guard of the whole workflow was
  // named once already.
  void warnGuardedJobs() {
    if (workflow_.guarded()) return;
    std::set<std::string> listed(stages_.begin(), stages_.end());
    for (const auto& [stage, index] : jobOrder_) {
      const PlannedJob& job = stageJobs_[stage][index];
      if (!job.guard.empty() && job.hasCommands() && listed.contains(stage)) {
        const std::string place = "Job '" + job.name + "'";
        said().add(place, guardWarning(place, job.guard));
      }
    }
  }

  // Jobs whose stage is not in the stage list never reach the text; the user should know.
  void warnUnwrittenStages() {
    std::set<std::string> listed(stages_.begin(), stages_.end());
    for (const auto& [stage, index] : jobOrder_) {
      const PlannedJob& job = stageJobs_[stage][index];
      if (job.hasCommands() && !listed.contains(stage)) {
        warn(fmt::format("Job '{}' has stage '{}', which is not listed in `stages:` — its commands are not converted",
                         job.name, stage));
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

  PlannedCheck check(const std::string& stage, int n, const std::vector<std::string>& lines, PlannedJob& job,
                     bool script) {
    PlannedCheck c;
    c.name = fmt::format("{}-{}", stage, n);
    std::string text = lines.front();
    if (lines.size() > 1) {
      // One shell for all the lines, as GitLab runs them.
      std::vector<std::string> trimmed;
      for (std::string_view line : lines) {
        while (line.ends_with('\n')) line.remove_suffix(1);
        trimmed.emplace_back(line);
      }
      text = join(trimmed, "\n");
    }
    // The row's rule, unless the job's image has no bash.
    ShellRule rule = job.bash ? sourceShell("gitlab") : shellRule(ScriptSource::GitLabSh);
    const ConvertedScript converted = convertScript(text, rule, stage, said(), job.known, &scripts_);
    std::string run = withStepContext(converted.run, job.exports, "");
    c.run = withWorkspaceVariables(run, kGitLabWorkspace);
    if (script) {
      c.allowFailure = job.allowFailure;
      if (!job.allowedExitCodes.empty()) c.run = withAllowedExitCodes(*c.run, job.allowedExitCodes);
    }
    c.style = RunStyle::GitLab;
    c.guard = job.guard;
    if (c.guard.empty() && !job.windows.empty()) c.guard = "runs on Windows: " + job.windows;
    const std::string place = "Job '" + job.name + "'";
    // The job's lines share one shell: it has nothing to run only when none is left.
    if (c.guard.empty()) guardOnlyNoOps(c, converted, place, said());
    // Read from the job's own lines: the shell the converted command wraps them in is not.
    if (c.guard.empty()) {
      const bool guarded = guardOutsideSystems(c, converted, text, place, said(), job.known, &scripts_);
      if (guarded || !converted.outside.empty()) job.outside = true;
    }
    return c;
  }

  // The command run in a subshell of its own, so its exit code can be read: a code the
  // source allows ends the check passing, with a line saying so; any other stays a failure.
  // Its lines go on past a failing one (set +e), or the failing subshell would end the check.
  static std::string withAllowedExitCodes(std::string_view run, const std::vector<std::string>& codes) {
    return fmt::format(
        "set +e\n(\n{}\n)\nstatus=$?\ncase \" {} \" in\n  *\" $status \"*)\n"
        "    echo \"brisko: exit code $status is allowed to fail here (allow_failure: exit_codes)\"\n"
        "    exit 0 ;;\nesac\nexit \"$status\"",
        run, join(codes, " "));
  }

  // Jobs of one GitLab stage with different branch rules go to stages of their own (the
  // one without a rule keeps the stage's name), so each rule filters only its own jobs.
  // A stage depends on the last stage before it that runs on every branch it runs on: a
  // stage skipped on this branch must not hold back (and fail) the ones after it.
  void buildGitLabYAML() {
    std::vector<std::pair<std::string, std::vector<std::string>>> written;  // name and only_on
    for (const std::string& name : stages_) {
      auto it = stageJobs_.find(name);
      if (it == stageJobs_.end()) continue;
      std::vector<std::vector<std::string>> rules;
      for (const PlannedJob& job : it->second) {
        if (job.hasCommands() && std::find(rules.begin(), rules.end(), job.onlyOn) == rules.end()) {
          rules.push_back(job.onlyOn);
        }
      }
      // The stages of one GitLab stage run side by side, as its jobs do: none depends on another.
      const std::size_t before = written.size();
      for (const std::vector<std::string>& onlyOn : rules) {
        PlannedStage stage;
        stage.name = rules.size() > 1 && !onlyOn.empty() ? name + "-" + sanitizeName(join(onlyOn, "-")) : name;
        int n = 0;
        for (PlannedJob& job : it->second) {
          if (job.onlyOn != onlyOn) continue;
          if (!job.script.empty()) stage.checks.push_back(check(stage.name, ++n, job.script, job, true));
          if (!job.afterScript.empty()) stage.checks.push_back(check(stage.name, ++n, job.afterScript, job, false));
        }
        if (stage.checks.empty()) continue;
        for (std::size_t w = before; w-- > 0;) {
          if (covers(written[w].second, onlyOn)) {
            stage.dependsOn.push_back(written[w].first);
            break;
          }
        }
        stage.onlyOn = onlyOn;
        written.emplace_back(stage.name, onlyOn);
        out_.plan.stages.push_back(std::move(stage));
        ++out_.result.StagesConverted;
      }
    }
    out_.result.BriskoYAML = renderPipeline(out_.plan);
  }

  // Whether a stage limited to `outer` runs on every branch one limited to `inner` runs on.
  static bool covers(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
    if (outer.empty()) return true;
    if (inner.empty()) return false;
    return std::all_of(inner.begin(), inner.end(),
                       [&](const std::string& b) { return std::find(outer.begin(), outer.end(), b) != outer.end(); });
  }

  // The lines of every job that runs on a push, by GitLab stage, for the deploy hints: a
  // guarded job's deploy commands must not come back as deploy targets that run on a push.
  void collectDeployCommands() {
    for (const auto& [stage, jobs] : stageJobs_) {
      std::vector<std::string>& commands = stageCommands_[stage];
      for (const PlannedJob& job : jobs) {
        if (!job.guard.empty() || !job.windows.empty() || job.outside) continue;
        commands.insert(commands.end(), job.script.begin(), job.script.end());
        commands.insert(commands.end(), job.afterScript.begin(), job.afterScript.end());
      }
    }
  }

  // What makes GitLab run the job on a Windows runner: a tag naming Windows (its own tags,
  // else the default ones) or a Windows image. Empty for none.
  std::string windowsReason(const yaml::Node& job, const std::string& image) const {
    const yaml::Node* tags = job.get("tags");
    if (tags == nullptr && inheritsDefault(job, "tags")) tags = defaultTags_.isNull() ? nullptr : &defaultTags_;
    if (isSeq(tags)) {
      for (const yaml::Node& t : tags->items) {
        if (auto text = asText(&t); text && namesWindows(*text)) return "tags: " + flowText(*tags);
      }
    }
    if (namesWindows(image)) return "image: " + image;
    return "";
  }

  void readAllowFailure(const std::string& name, const yaml::Node& job, PlannedJob& planned) {
    const yaml::Node* allow = job.get("allow_failure");
    if (allow == nullptr || planned.script.empty() || !planned.guard.empty() || !planned.windows.empty()) return;
    if (allow->isScalar() && allow->tag == yaml::kBoolTag && lower(allow->value) == "true") {
      planned.allowFailure = true;
      const std::string place = fmt::format("Job '{}'", name);
      said().add(place, fmt::format("{} may fail (allow_failure: true) — written allow_failure: true: a failure is "
                                    "shown and the stage goes on",
                                    place));
      return;
    }
    const yaml::Node* codes = allow->isMap() ? allow->get("exit_codes") : nullptr;
    if (codes == nullptr) return;
    std::vector<std::string> listed;
    for (const yaml::Node& c : codes->isSeq() ? codes->items : std::vector<yaml::Node>{*codes}) {
      if (c.isScalar() && !c.value.empty() && std::all_of(c.value.begin(), c.value.end(), ::isdigit)) {
        listed.push_back(c.value);
      }
    }
    if (listed.empty()) return;
    planned.allowedExitCodes = listed;
    const std::string place = fmt::format("Job '{}'", name);
    said().add(place, fmt::format("{} may fail with exit code {} (allow_failure: exit_codes) — such a failure ends its "
                                  "check passing, with a line saying so; any other fails it",
                                  place, join(listed, ", ")));
  }

  // The file's variables the job inherits (`inherit: variables:` true, false or a list),
  // then its own, which win. Secret-like names are left to the secret store, as the report
  // says, and names no shell exports are told once in the report.
  Env inheritedVariables(const yaml::Node& job, const Env& own) const {
    const yaml::Node* inherit = field(field(&job, "inherit"), "variables");
    Env out;
    for (const auto& [name, value] : globalExports_) {
      bool take = true;
      if (inherit != nullptr && inherit->isSeq()) {
        take = std::any_of(inherit->items.begin(), inherit->items.end(),
                           [&name = name](const yaml::Node& i) { return i.value == name; });
      } else if (inherit != nullptr && inherit->tag == yaml::kBoolTag) {
        take = lower(inherit->value) != "false";
      }
      if (take) out.emplace_back(name, value);
    }
    for (const auto& [name, value] : own) setEnv(out, name, value);
    return out;
  }

  void appendGlobalVarWarnings(const Env& globals) {
    if (globals.empty()) return;
    warn("");
    warn("Global variables found in .gitlab-ci.yml:");
    for (const auto& [name, value] : globals) {
      if (mask::isLikelySecret(name)) {
        warn(fmt::format("  SECRET: {} → Run: brisko secret set {} <value>", name, name));
        out_.result.EnvVarsNeeded.push_back(EnvVarRef{name, "gitlab-ci-var", "", true, secretSuggestion(name)});
      } else {
        warn(fmt::format("  {} = {} → Add to stage env: or set in shell", name, value));
      }
    }
  }

  Planned<GitLabConvertResult> out_;
  GitLabUnresolvedReferences unresolved_;
  std::vector<std::string> stages_;
  std::map<std::string, std::vector<std::string>> stageCommands_;  // every line, for deploy hints
  std::map<std::string, std::vector<PlannedJob>> stageJobs_;
  std::vector<std::pair<std::string, std::size_t>> jobOrder_;  // stage and index, in visit order
  Env globals_;
  std::string topImage_;
  std::vector<std::string> defaultBefore_;
  std::vector<std::string> defaultServices_;
  GitLabRunRule workflow_;
  Env globalExports_;      // the file's variables that every job's check sets
  yaml::Node defaultTags_;  // `default: tags:`
  std::size_t extendsCopied_ = 0;  // nodes merged through `extends`, in the whole file
  Findings findings_;
  ScriptContext& scripts_;  // the repository's files and the moved writes the steps' scripts are read against
};

}  // namespace

Planned<GitLabConvertResult> ConvertGitLabPlanned(std::string_view content, const RepositoryFiles* files) {
  return convertKnowingMovedWrites(files,
                                   [&](ScriptContext& scripts) { return GitLabConverter(scripts).run(content); });
}

GitLabConvertResult ConvertGitLab(std::string_view content, const RepositoryFiles* files) {
  return ConvertGitLabPlanned(content, files).result;
}

}  // namespace brisko::migrate
