#include "migrate/jenkins.h"

#include "base/strings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "migrate/ci_source.h"
#include "migrate/groovy_text.h"
#include "migrate/guards.h"
#include "migrate/jenkins_groovy.h"
#include "migrate/jenkins_matrix.h"
#include "migrate/matrix.h"
#include "migrate/shell_script.h"
#include "migrate/shell_words.h"
#include "migrate/step_context.h"

namespace brisko::migrate {

// A named namespace keeps the using-directive out of the files compiled after this one.
namespace jenkins_detail {
namespace {

using namespace groovy;
using namespace jenkinsfile;

// The instruction every matrix's warning begins with.
constexpr std::string_view kExpandMatrix =
    "matrix { axes: ... } detected — expand cross-product manually into one stage per axis combination";

// A matrix block as the converter goes through it: where it stands, its axes as written,
// the combination it runs (none when brisko cannot read it), where its warning goes among
// the others, and the stages written from inside it.
struct MatrixNote {
  Span inside;
  std::string axes;
  std::optional<MatrixChoice> choice;
  std::size_t warning = 0;
  std::vector<std::string> stages;
};

class JenkinsConverter {
 public:
  explicit JenkinsConverter(ScriptContext& scripts) : scripts_(scripts) {}

  Planned<JenkinsConvertResult> run(std::string_view content) {
    g_ = groovy::read(content);
    const Span all{0, g_.text.size()};
    const std::string_view text = g_.text;
    defs_ = topLevelDefs(g_);
    params_ = jenkinsParameters(g_, pipelineBody(g_, all));
    conditions_.setParams(params_);

    // Credential bindings anywhere, each name once.
    std::set<std::string> bound;
    for (const std::string& name : allMatches(credentialBindingPattern(), text)) {
      if (!bound.insert(name).second) continue;
      out_.result.EnvVarsNeeded.push_back(
          EnvVarRef{name, "jenkins-withCredentials", "", true,
                    "brisko secret set " + name + " <value>  (was withCredentials binding)"});
    }
    if (matches(parallelPattern(), text)) {
      warn("parallel { ... } block detected — set `parallel: true` on the grouped Brisko stages manually");
    }
    noteMatrices(all);
    notePostBlock(all);

    if (matches(declarativePattern(), text)) {
      convertDeclarative(all);
    } else {
      convertScripted(all);
    }
    writeMatrixNotes();
    if (wroteHeader_) out_.result.BriskoYAML = renderPipeline(out_.plan);
    findings_.merge(out_.result.Warnings);
    return std::move(out_);
  }

 private:
  void warn(std::string text) { out_.result.Warnings.push_back(std::move(text)); }
  FindingSink said() { return {out_.result.Warnings, findings_}; }

  // A matrix runs its first combination whose agent is Linux (or names no machine), as the
  // other sources' matrices do; the stages inside get its axes' values. Each matrix's warning
  // keeps its place among the others and is written once its stages are (writeMatrixNotes).
  void noteMatrices(Span all) {
    if (!matches(matrixPattern(), g_.text)) return;
    for (const JenkinsMatrix& m : jenkinsMatrices(g_, all)) {
      std::optional<MatrixChoice> choice;
      if (m.combinations) {
        choice = chooseCombination(*m.combinations, [&](const MatrixCombination& c) { return jenkinsMatrixOs(g_, m, c); });
      }
      if (choice) matrices_.push_back({m.inside, choice->values});
      matrixNotes_.push_back({m.inside, m.axes, std::move(choice), out_.result.Warnings.size(), {}});
      warn("");
    }
    if (matrixNotes_.empty()) warn(std::string(kExpandMatrix));
  }

  // The matrix a stage stands in (the innermost), or none.
  MatrixNote* matrixNoteAt(std::size_t pos) {
    MatrixNote* found = nullptr;
    for (MatrixNote& n : matrixNotes_) {
      if (n.inside.begin <= pos && pos < n.inside.end) found = &n;
    }
    return found;
  }

  // Each matrix's warning: that it is to be expanded by hand, and what runs here instead,
  // named by the stages written from inside it.
  void writeMatrixNotes() {
    for (const MatrixNote& n : matrixNotes_) {
      std::vector<std::string> quoted;
      for (const std::string& stage : n.stages) quoted.push_back("'" + stage + "'");
      const std::string place = quoted.empty() ? "" : (quoted.size() == 1 ? "Stage " : "Stages ") + join(quoted, ", ");
      const std::string_view runs = quoted.size() > 1 ? "each runs" : "it runs";
      std::string text(kExpandMatrix);
      if (!n.choice) {
        if (!place.empty()) {
          text += fmt::format("; {} {} once here, without the axes' values, which brisko cannot read", place,
                              quoted.size() > 1 ? "each run" : "runs");
        }
      } else if (place.empty()) {
        text += "; " + matrixWarning("", "", *n.choice);
      } else {
        std::string note = matrixWarning("", "", *n.choice);
        note.replace(0, std::string_view("it runs").size(), runs);
        text += fmt::format("; {} {} matrix axes ({}) — {}", place, quoted.size() > 1 ? "have" : "has", n.axes, note);
      }
      out_.result.Warnings[n.warning] = std::move(text);
    }
  }

  // The values of the matrix a stage stands in (the innermost), or none.
  const MatrixCombination* matrixAt(std::size_t pos) const {
    const MatrixCombination* found = nullptr;
    for (const auto& [inside, values] : matrices_) {
      if (inside.begin <= pos && pos < inside.end) found = &values;
    }
    return found;
  }

  void notePostBlock(Span all) {
    Span post = extractBlock(g_, all, "post");
    if (post.empty()) return;
    std::vector<std::string_view> found;
    for (std::size_t i = 0; i < std::size(kPostConditions); ++i) {
      if (matches(postConditionPattern(i), view(g_, post))) found.push_back(kPostConditions[i]);
    }
    if (found.empty()) return;
    warn(fmt::format("post {{ {} }} — Brisko has no post-block equivalent; add cleanup to a final stage manually",
                     fmt::join(found, ", ")));
  }

  void convertDeclarative(Span all) {
    Span agent = extractBlock(g_, all, "agent");
    if (!agent.empty() && view(g_, agent).find("docker") != std::string_view::npos) {
      std::vector<std::string> quoted = allMatches(firstQuotedPattern(), view(g_, agent));
      if (!quoted.empty() && !quoted.front().empty()) {
        warn("Agent uses Docker image: " + quoted.front() + " — ensure available locally (brisko runs on host)");
      }
    }
    std::map<std::string, std::string> env = parseJenkinsEnv(extractBlock(g_, all, "environment"));

    Span stages = extractBlock(g_, all, "stages");
    if (stages.empty()) {
      warn("No stages block found — is this a declarative Jenkinsfile?");
      return;
    }
    wroteHeader_ = true;
    EnvList pipelineEnv = defs_;
    for (auto& [name, value] : environmentBlock(directBlock(g_, pipelineBody(g_, all), "environment"))) {
      setEnv(pipelineEnv, name, std::move(value));
    }
    std::vector<StageHead> heads = findStageHeads(g_, stages);
    std::string previous;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      // Braces are not counted: a stage's body runs to the next stage head.
      Span body{heads[i].bodyStart, i + 1 < heads.size() ? heads[i + 1].start : stages.end};
      Span steps = extractBlock(g_, body, "steps");
      if (steps.empty()) continue;
      axes_ = matrixAt(heads[i].start);
      std::vector<ShStep> commands = parseShCommands(steps, heads[i].name);
      axes_ = nullptr;
      When when = parseWhenBlock(body);
      if (commands.empty()) continue;
      Guard guard = when.guard.empty() ? Guard() : Guard().with(when.guard);
      // A stage with an input directive waits for someone to approve it.
      if (Span input = directBlock(g_, body, "input"); !input.empty()) {
        guard = guard.with("input { " + collapseSpace(view(g_, input)) + " }");
      }
      if (std::optional<std::string> approval = inputStepWithin(0, heads[i].start)) guard = guard.with(*approval);
      guard.claim(fmt::format("Stage '{}'", sanitizeName(heads[i].name)));
      EnvList stageEnv = pipelineEnv;
      // A matrix's axes are variables of each of its stages, under their own environment.
      if (const MatrixCombination* values = matrixAt(heads[i].start)) {
        for (const auto& [name, value] : *values) setEnv(stageEnv, name, EnvValue{true, value.value, ""});
      }
      for (auto& [name, value] : environmentBlock(directBlock(g_, body, "environment"))) {
        setEnv(stageEnv, name, value);
      }
      std::string written =
          writeStage(heads[i].name, commands, previous, when.branches, guard, stageEnv, heads[i].start);
      if (MatrixNote* note = matrixNoteAt(heads[i].start)) note->stages.push_back(written);
      // Jenkins goes on past a stage its `when` skips on this branch, so the stages after it
      // do not wait for it.
      if (when.branches.empty()) previous = std::move(written);
    }
    appendJenkinsEnvWarnings(env);
  }

  std::map<std::string, std::string> parseJenkinsEnv(Span block) {
    std::map<std::string, std::string> env;
    std::string_view text = view(g_, block);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = trimSpace(text.substr(start, end - start));
      start = end + 1;
      std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string name(trimSpace(line.substr(0, eq)));
      std::string_view value = trimSpace(line.substr(eq + 1));
      std::size_t first = value.find_first_not_of("'\"");
      value = first == std::string_view::npos ? std::string_view()
                                              : value.substr(first, value.find_last_not_of("'\"") - first + 1);
      if (value.find("credentials(") != std::string_view::npos) {
        std::vector<std::string> ids = allMatches(parenQuotedPattern(), value);
        std::string id = ids.empty() ? "" : ids.front();
        out_.result.EnvVarsNeeded.push_back(
            EnvVarRef{name, "jenkins-credential", "", true,
                      "brisko secret set " + name + " <value>  (was Jenkins credential: " + id + ")"});
        env[name] = "$" + name;
      } else {
        env[name] = std::string(value);
      }
    }
    return env;
  }

  // The variables an `environment` block sets, in its order: quoted text as it stands,
  // interpolated strings as shell words, numbers and booleans as text. A credential is left
  // to the user's environment (it is listed among the secrets to set); any other value is
  // Groovy brisko cannot evaluate and is kept as written, with a warning.
  EnvList environmentBlock(Span block) {
    EnvList env;
    const std::string& t = g_.text;
    std::size_t pos = block.begin;
    while (pos < block.end) {
      std::size_t end = t.find('\n', pos);
      if (end == std::string::npos || end > block.end) end = block.end;
      std::size_t lineStart = pos;
      pos = end + 1;
      if (!g_.code(lineStart)) continue;  // inside a multi-line string
      std::string_view line(t.data() + lineStart, end - lineStart);
      std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string name(trimSpace(line.substr(0, eq)));
      if (!isShellName(name)) continue;
      std::size_t v = lineStart + eq + 1;
      while (v < end && (t[v] == ' ' || t[v] == '\t')) ++v;
      if (v >= end) continue;
      const std::string place = fmt::format("Variable '{}'", name);
      if (auto lit = g_.literals.find(v); (t[v] == '\'' || t[v] == '"') && lit != g_.literals.end()) {
        const std::size_t quote = lit->second.triple ? 3 : 1;
        if (!lit->second.closed || lit->second.end < v + 2 * quote) continue;
        std::string_view raw(t.data() + v + quote, lit->second.end - v - 2 * quote);
        std::vector<Piece> pieces = groovyPieces(raw, t[v] == '"');
        noteExpressions(place, pieces);
        if (allText(pieces)) {
          setEnv(env, name, EnvValue{true, textOf(pieces), ""});
        } else {
          setEnv(env, name, EnvValue{false, "", shellWord(pieces)});
        }
        continue;
      }
      std::string value(trimSpace(std::string_view(t.data() + v, end - v)));
      if (value.starts_with("credentials(")) continue;
      static const RE2 plain(R"(-?[0-9]+(\.[0-9]+)?|true|false)");
      if (!RE2::FullMatch(value, plain)) expressions_.note(place, value, said());
      setEnv(env, name, EnvValue{true, value, ""});
    }
    return env;
  }

  // A top-level def, or an axis of the matrix whose stage is being read: the steps get
  // both as variables.
  bool isDef(std::string_view name) const {
    if (axes_ != nullptr &&
        std::any_of(axes_->begin(), axes_->end(), [&](const auto& a) { return a.first == name; })) {
      return true;
    }
    return std::any_of(defs_.begin(), defs_.end(), [&](const auto& d) { return d.first == name; });
  }

  // A Groovy expression that only names a top-level def ("${version}", "$version").
  bool namesDef(std::string_view expression) const {
    if (expression.starts_with("${") && expression.ends_with("}")) {
      expression = trimSpace(expression.substr(2, expression.size() - 3));
    } else if (expression.starts_with('$')) {
      expression.remove_prefix(1);
    }
    return isDef(expression);
  }

  void appendJenkinsEnvWarnings(const std::map<std::string, std::string>& env) {
    if (env.empty()) return;
    warn("");
    warn("Jenkins environment variables:");
    for (const auto& [name, value] : env) {
      if (value.starts_with('$')) {
        warn("  " + name + " → credential (see secrets above)");
      } else {
        warn("  " + name + " = " + value + " → add to stage env:");
      }
    }
  }

  // A stage's `when` block: the branches it filters on, or the condition that guards it.
  When parseWhenBlock(Span body) {
    Span when = extractBlock(g_, body, "when");
    if (when.empty()) return {};
    return readWhen(view(g_, when), matrixAt(when.begin), params_);
  }

  void convertScripted(Span all) {
    warn(
        "Scripted pipeline detected — best-effort stage extraction only. Review the generated brisko.yml and "
        "re-add any non-stage logic manually.");
    std::vector<StageHead> heads = findStageHeads(g_, all);
    if (heads.empty()) {
      warn("No stage('…') blocks found in scripted pipeline — nothing to import");
      return;
    }
    wroteHeader_ = true;
    std::string previous;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      Span body{heads[i].bodyStart, i + 1 < heads.size() ? heads[i + 1].start : all.end};
      std::vector<ShStep> commands = parseShCommands(body, heads[i].name);
      if (commands.empty()) continue;
      Guard guard;
      if (std::optional<std::string> approval = inputStepWithin(0, heads[i].start)) {
        guard = guard.with(*approval);
        guard.claim(fmt::format("Stage '{}'", sanitizeName(heads[i].name)));
      }
      previous = writeStage(heads[i].name, commands, previous, {}, guard, defs_, heads[i].start);
    }
  }

  // ---- what the blocks around a step say ----

  // withEnv(['A=1', "B=${X}"]): each entry NAME=value; NAME+X=value puts value before NAME's
  // own value, as Jenkins does for PATH+X.
  void applyWithEnv(const Head& h, StepContext& ctx, const std::string& place) {
    for (auto it = g_.literals.lower_bound(h.args.begin); it != g_.literals.end() && it->first < h.args.end; ++it) {
      if (!it->second.closed) continue;
      std::vector<Piece> pieces = g_.literalPieces(it->first);
      if (pieces.empty() || pieces.front().kind != Piece::Kind::Text) continue;
      std::size_t eq = pieces.front().text.find('=');
      if (eq == std::string::npos) continue;
      std::string name = pieces.front().text.substr(0, eq);
      pieces.front().text.erase(0, eq + 1);
      noteExpressions(place, pieces);
      std::string base = name.substr(0, name.find('+'));
      if (!isShellName(base)) {
        warn(unexportableWarning(place, name));
        continue;
      }
      std::string word = shellWord(pieces);
      if (base != name) word += "\":$" + base + "\"";
      setEnv(ctx.env, base, std::move(word));
    }
  }

  StepContext contextOf(const ShStep& step, const std::string& place) {
    StepContext ctx;
    auto apply = [&](const Head& h) {
      if (std::optional<std::string> c = conditions_.of(h)) {
        ctx.conditions.push_back(*c);
      } else if (h.name == "dir" && h.hasArgs) {
        applyDir(g_, h, ctx);
      } else if (h.name == "withEnv" && h.hasArgs) {
        applyWithEnv(h, ctx, place);
      }
    };
    const std::vector<std::size_t> braces = g_.bracesAround(step.at);
    for (std::size_t brace : braces) apply(g_.headBefore(brace));
    // A step that is itself the body of an if or else, without braces.
    Head own = g_.headBefore(step.at);
    if (own.name == "if" || own.name == "else") apply(own);
    return ctx;
  }

  // ---- writing ----

  void noteExpressions(const std::string& place, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) {
      if (p.kind == Piece::Kind::Expr) expressions_.note(place, p.text, said());
    }
  }

  // ---- input steps ----

  // The last input step in [from, to): everything after it waits for someone to answer it,
  // which no local run does.
  std::optional<std::string> inputStepWithin(std::size_t from, std::size_t to) {
    if (!inputs_) inputs_ = inputSteps(g_);
    const auto& steps = *inputs_;
    auto it = steps.lower_bound(to);
    if (it == steps.begin()) return std::nullopt;
    --it;
    if (it->first < from) return std::nullopt;
    return it->second;
  }

  std::string writeStage(const std::string& rawName, const std::vector<ShStep>& commands, const std::string& previous,
                         std::vector<std::string> branches, const Guard& stageGuard, const EnvList& env,
                         std::size_t stageStart) {
    PlannedStage stage;
    stage.name = sanitizeName(rawName);
    // Variables of literal values are the stage's; those that refer to others go into each
    // check's command, since a stage's env is passed on without expansion.
    Vars refs;
    Assignments known;  // what the variables set, for a variable that names a program
    for (const auto& [name, value] : env) {
      if (value.literal) {
        setEnv(stage.env, name, value.text);
      } else {
        setEnv(refs, name, value.word);
      }
      known[name] = {value.literal ? value.text : value.word};
    }
    std::vector<StepContext> contexts;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      contexts.push_back(contextOf(commands[i], fmt::format("Step '{}-{}'", stage.name, i + 1)));
    }
    std::vector<StepCheck> checks;
    std::vector<std::vector<std::string>> said(commands.size());  // by each step, before its outside systems
    std::vector<ConvertedScript> scripts;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const ShStep& step = commands[i];
      const StepContext& ctx = contexts[i];
      const std::string checkName = fmt::format("{}-{}", stage.name, i + 1);
      const std::string place = fmt::format("Step '{}'", checkName);
      // Groovy's ${env.WORKSPACE} in a double-quoted step is the shell's $WORKSPACE.
      std::string command = step.command;
      for (std::size_t at = command.find("${env.WORKSPACE}"); at != std::string::npos;
           at = command.find("${env.WORKSPACE}", at)) {
        command.replace(at, std::string_view("${env.WORKSPACE}").size(), "${WORKSPACE}");
      }
      const FindingSink stepSaid{said[i], findings_};
      const ConvertedScript script = convertScript(command, sourceShell("jenkins"), stage.name, stepSaid, known, &scripts_);
      StepCheck c{.check = {.name = checkName, .run = script.run}, .env = refs, .dir = ctx.dir,
                  .unknownDir = !ctx.unknownDir.empty()};
      for (const std::string& e : step.expressions) expressions_.note(place, e, stepSaid);
      if (c.unknownDir) {
        stepSaid.add(place, fmt::format("{} runs in the folder {}, which brisko cannot tell — it runs in the "
                                        "repository root here",
                                        place, ctx.unknownDir));
      }
      for (const auto& [name, word] : ctx.env) setEnv(c.env, name, word);
      Guard guard = stageGuard;
      if (std::optional<std::string> approval = inputStepWithin(stageStart, step.at)) guard = guard.with(*approval);
      for (const std::string& condition : ctx.conditions) guard = guard.with(condition);
      guard.claim(place);
      guard.note(stepSaid);
      c.check.guard = guard.condition();
      guardOnlyNoOps(c.check, script, place, stepSaid);
      checks.push_back(std::move(c));
      scripts.push_back(script);
    }
    // WORKSPACE is the checkout, the repository's root here.
    static constexpr std::string_view kWorkspace[] = {"WORKSPACE"};
    placeChecks(stage, std::move(checks), kWorkspace);
    // Outside systems are judged on each command as it runs, whose exports can name the
    // program a variable stands for.
    for (std::size_t i = 0; i < said.size(); ++i) {
      out_.result.Warnings.insert(out_.result.Warnings.end(), said[i].begin(), said[i].end());
      PlannedCheck& check = stage.checks[i];
      guardOutsideSystems(check, scripts[i], check.run.value_or(check.name), fmt::format("Step '{}'", check.name),
                          FindingSink{out_.result.Warnings, findings_}, known, &scripts_);
    }
    if (!previous.empty()) stage.dependsOn.push_back(previous);
    stage.onlyOn = std::move(branches);
    out_.plan.stages.push_back(std::move(stage));
    ++out_.result.StagesConverted;
    return out_.plan.stages.back().name;
  }

  void shNotConverted(std::string_view stage, std::string_view why) {
    warn(fmt::format("Stage '{}': sh step not converted ({}) — add it to brisko.yml manually", stage, why));
  }

  // The span's `sh` steps, in document order. A step is the whole word sh followed by a
  // quoted command: a one-line string (closed by the quote that opened it) or a
  // triple-quoted script. Steps of any other form are reported.
  std::vector<ShStep> parseShCommands(Span span, const std::string& stage) {
    std::vector<ShStep> commands;
    const std::string& t = g_.text;
    std::size_t i = span.begin;
    while (true) {
      i = t.find("sh", i);
      if (i == std::string::npos || i + 2 > span.end) break;
      bool wholeWord = g_.code(i) && (i + 2 >= t.size() || !identChar(t[i + 2]));
      if (wholeWord && i > 0) {
        char prev = t[i - 1];
        wholeWord = !identChar(prev) && prev != '.' && prev != '$' && prev != '-' && prev != '/' && prev != '\\';
      }
      if (!wholeWord) {
        ++i;
        continue;
      }
      std::size_t j = i + 2;
      while (j < span.end && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\r')) ++j;
      if (j >= span.end) break;
      char q = t[j];
      if (q == '\'' || q == '"') {
        std::size_t before = commands.size();
        std::size_t next = parseLiteral(j, stage, commands);
        if (commands.size() > before) commands.back().at = i;
        i = next;
        continue;
      }
      if (q == '(') {
        shNotConverted(stage, "called with parentheses");
      } else if (identChar(q)) {
        std::size_t k = j;
        while (k < span.end && identChar(t[k])) ++k;
        while (k < span.end && (t[k] == ' ' || t[k] == '\t')) ++k;
        if (k < span.end && t[k] == ':') shNotConverted(stage, "named arguments");
      }
      i = j;
    }
    return commands;
  }

  // The sh step whose command is the string literal at `open`; returns where to go on.
  std::size_t parseLiteral(std::size_t open, const std::string& stage, std::vector<ShStep>& commands) {
    const std::string& t = g_.text;
    auto it = g_.literals.find(open);
    if (it == g_.literals.end()) return open + 1;
    const groovy::Literal& lit = it->second;
    if (!lit.closed) {
      shNotConverted(stage, lit.triple ? "unterminated script" : "unterminated string");
      return lit.end;
    }
    const std::size_t quote = lit.triple ? 3 : 1;
    std::string_view raw = std::string_view(t).substr(open + quote, lit.end - open - 2 * quote);
    std::string body = unescapeGroovy(raw);
    // Groovy evaluates what a double-quoted string interpolates before sh sees it.
    std::vector<std::string> expressions;
    if (t[open] == '"') {
      for (const Piece& p : groovyPieces(raw, true)) {
        // A def the steps get as a variable reads as one.
        if (p.kind == Piece::Kind::Expr && !namesDef(p.text)) expressions.push_back(p.text);
      }
    }
    if (lit.triple) {
      // A script of several commands is one check, so its lines share one shell and stop at
      // the first failure as the sh step does; each command still counts as a step.
      std::vector<std::string> lines = scriptLines(body);
      out_.result.StepsKept += static_cast<int>(lines.size());
      if (lines.size() == 1) {
        commands.push_back(ShStep{std::move(lines.front()), open, std::move(expressions)});
      } else if (lines.size() > 1) {
        commands.push_back(ShStep{scriptText(body), open, std::move(expressions)});
      }
      return lit.end;
    }
    std::size_t after = lit.end;
    while (after < t.size() && (t[after] == ' ' || t[after] == '\t')) ++after;
    if (after < t.size() && t[after] == '+') {
      // Only the first piece of a concatenation is a literal; it is no command of its own.
      shNotConverted(stage, "command built from an expression");
      return after;
    }
    if (!trimSpace(body).empty()) {
      for (EnvVarRef& ref : extractVarRefs(body, stage)) {
        if (!isDef(ref.Name)) out_.result.EnvVarsNeeded.push_back(std::move(ref));
      }
      commands.push_back(ShStep{std::move(body), open, std::move(expressions)});
      ++out_.result.StepsKept;
    }
    return lit.end;
  }

  groovy::Text g_;
  EnvList defs_;  // the file's top-level defs of known values
  ParamDefaults params_;  // the pipeline's parameters with their defaults
  // Each matrix read, with the combination it runs.
  std::vector<std::pair<Span, MatrixCombination>> matrices_;
  std::vector<MatrixNote> matrixNotes_;      // every matrix, readable or not
  const MatrixCombination* axes_ = nullptr;  // the values of the matrix whose steps are being read
  bool wroteHeader_ = false;
  Planned<JenkinsConvertResult> out_;
  ExpressionNotes expressions_;
  Findings findings_;
  ScriptContext& scripts_;  // the repository's files and the moved writes the steps' scripts are read against
  // Of the heads around steps; an if over a matrix's axes is decided by the combination run.
  Conditions conditions_{g_, [this](std::size_t pos) { return matrixAt(pos); }};
  std::optional<std::map<std::size_t, std::string>> inputs_;  // input steps by position, once read
};

}  // namespace
}  // namespace jenkins_detail

Planned<JenkinsConvertResult> ConvertJenkinsfilePlanned(std::string_view content, const RepositoryFiles* files) {
  // Pipeline text is YAML, which holds only UTF-8: convert what will be written.
  bool replaced = false;
  std::string text = toValidUTF8(content, &replaced);
  Planned<JenkinsConvertResult> planned = convertKnowingMovedWrites(
      files, [&](ScriptContext& scripts) { return jenkins_detail::JenkinsConverter(scripts).run(text); });
  if (replaced) {
    planned.result.Warnings.insert(planned.result.Warnings.begin(),
                                   "Jenkinsfile is not valid UTF-8 — invalid bytes were replaced with U+FFFD");
  }
  return planned;
}

JenkinsConvertResult ConvertJenkinsfile(std::string_view content, const RepositoryFiles* files) {
  return ConvertJenkinsfilePlanned(content, files).result;
}

}  // namespace brisko::migrate
