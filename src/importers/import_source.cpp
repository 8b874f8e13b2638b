// Importers of init: buildspec, Chef, Jenkinsfile, Ant, other CI files (with a
// confirmation), the legacy WAR and shell-only fallbacks, the heuristic merge and the
// header lines of the written file.
#include "importers/import_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "base/fs.h"
#include "base/git.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/yaml.h"
#include "cli/cli.h"
#include "detect/ciproviders.h"
#include "generate/generate_pipeline.h"
#include "migrate/ant.h"
#include "migrate/buildspec.h"
#include "migrate/chef.h"
#include "migrate/jenkins.h"
#include "migrate/ci_source.h"
#include "migrate/pipeline_file.h"
#include "migrate/pipeline_text.h"
#include "migrate/repository_files.h"

namespace brisko::importers {

namespace {

// Every warning is shown as given, empty strings included; warnNonEmpty below is the variant that
// skips empty ones.
void warnAll(const std::vector<std::string>& warnings) {
  for (const auto& w : warnings) cli::Warn(w);
}

// Skips empty strings, so a converter's blank warning entries print no empty warning line.
void warnNonEmpty(const std::vector<std::string>& warnings) {
  for (const auto& w : warnings) {
    if (!w.empty()) cli::Warn(w);
  }
}

// Decodes converter text as the written file will be read; the error text for the caller's
// warning on failure (a text over the reader's size limit included).
Result<config::Pipeline> decode(std::string_view text) { return config::ParseFileText(text); }

// Decodes generated text, warning "<what> failed to parse: ..." when it does not load.
std::optional<config::Pipeline> decodeOrWarn(std::string_view text, std::string_view what) {
  // On failure the warning is printed and no pipeline is returned; on success the decoded pipeline
  // is moved out of the Result.
  auto p = decode(text);
  if (!p) {
    cli::Warn(fmt::format("{} failed to parse: {}", what, p.error().message()));
    return std::nullopt;
  }
  return std::move(*p);
}

// A conversion that holds no check would hand init stages that run nothing and pass: the
// importer declines it with the refusal every route gives, and the next one (in the end,
// detection) takes over.
void warnRunsNothing(std::string_view source) {
  // The message text comes from migrate::noRunnableStep, so this refusal reads the same on every
  // import route; only the source name varies.
  cli::Warn(migrate::noRunnableStep(source, "falling back to framework detection"));
}

// An empty text is declined where it arises, without this warning.
bool convertedRunsNothing(std::string_view text) { return !trimSpace(text).empty() && migrate::runsNothing(text); }

bool declinedRunsNothing(std::string_view text, std::string_view source) {
  // Empty or whitespace-only text yields false here, so the caller goes on and its parser declines
  // that text instead; only a non-empty text that runs nothing is warned about and declined.
  if (!convertedRunsNothing(text)) return false;
  warnRunsNothing(source);
  return true;
}

// The buildspec, Jenkinsfile and Ant importers find nothing to import when no stage converts
// or none of the converted ones runs a check. init does not refuse then: it says so in the
// importer's own line (after the converter's warnings) and goes on with detection.
bool declinedNothingImportable(int stagesConverted, std::string_view text, std::string_view line) {
  // Declines in two cases: no stage converted at all, or the converted text is non-empty and runs
  // nothing. With stages converted and an empty text it returns false, and the caller goes on to
  // decoding.
  if (stagesConverted != 0 && !convertedRunsNothing(text)) return false;
  cli::Warn(line);
  return true;
}

// The detected file's text, or a warning that it was found but could not be read.
std::optional<std::string> readFound(const std::string& root, const std::string& file) {
  // The file is read relative to the repository root; on failure the caller gets nothing, and only
  // this warning explains why.
  auto text = fs::readFile(fs::joinPath(root, file));
  if (!text) {
    cli::Warn("Found " + file + " but could not read: " + text.error().message());
    return std::nullopt;
  }
  return std::move(*text);
}

// Names from the repository end up in comment lines, which must stay comments and keep
// the file loadable.
std::vector<std::string> commentSafe(const std::vector<std::string>& items) {
  // Each item is passed through yaml::comment before it is joined into a header line.
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(yaml::comment(i));
  return out;
}

std::string pickAntConfigFile(const std::string& root) {
  // A scan result named exactly build.xml wins over any other; otherwise the first result is
  // taken, and an empty string means no Ant file was found.
  auto found = detect::ScanAnt(root);
  for (const auto& f : found) {
    if (f.ConfigFile == "build.xml") return f.ConfigFile;
  }
  return found.empty() ? std::string() : found.front().ConfigFile;
}

void attachAntDeploys(config::Pipeline& p, const std::vector<migrate::AntDeployTarget>& deploys) {
  // Deploys from the Ant conversion are copied only when the decoded pipeline has none yet, so
  // deploys already in the converted text are never doubled or mixed with these.
  if (deploys.empty() || !p.Deploys.empty()) return;
  for (const auto& d : deploys) {
    config::DeployTarget t;
    t.Name = d.Name;
    t.Trigger = d.Trigger;
    t.Run = d.Run;
    t.OnlyOn = d.OnlyOn;
    p.Deploys.push_back(std::move(t));
  }
}

}  // namespace

// --- the importers ---

std::optional<config::Pipeline> parseBuildspecPipeline(std::string_view text, std::string_view file) {
  // The warning names the source file, for example "Generated brisko.yml from buildspec.yml failed
  // to parse: ...".
  return decodeOrWarn(text, fmt::format("Generated brisko.yml from {}", file));
}

std::optional<config::Pipeline> tryBuildspecMigrate(const std::string& root, std::string* converted) {
  std::string file;
  // Only a scan result with the CodeBuild marker and the exact name buildspec.yml is taken; a
  // buildspec under any other name leaves this importer with nothing to do.
  for (const auto& s : detect::ScanBuildspec(root)) {
    if (s.Marker == "ci:aws-codebuild" && s.ConfigFile == "buildspec.yml") {
      file = s.ConfigFile;
      break;
    }
  }
  if (file.empty()) return std::nullopt;
  auto text = readFound(root, file);
  if (!text) return std::nullopt;
  cli::Info("Found AWS CodeBuild buildspec at " + cli::Bold(file));
  const migrate::FolderFiles files(root);
  auto res = migrate::ConvertBuildspec(*text, &files);
  // Converter warnings come first, so the decline line, the variables and the success line all
  // follow them in the output.
  warnAll(res.Warnings);
  if (declinedNothingImportable(res.StagesConverted, res.BriskoYAML,
                                "buildspec.yml had no importable phases — falling back to framework detection")) {
    return std::nullopt;
  }
  if (!res.EnvVarsNeeded.empty()) printMigrationEnvVars(res.EnvVarsNeeded);
  // The success line is printed before decoding; when decoding then fails, the parse warning
  // follows it and no pipeline is returned.
  cli::Success(
      fmt::format("Imported {} stages, {} commands from buildspec.yml", res.StagesConverted, res.StepsConverted));
  auto p = parseBuildspecPipeline(res.BriskoYAML, file);
  // *converted receives the text only when it decoded, so a declined import leaves the caller's
  // text untouched.
  if (p && converted) *converted = std::move(res.BriskoYAML);
  return p;
}

std::optional<config::Pipeline> parseChefPipeline(std::string_view text) {
  // An empty conversion is declined here without a warning; declinedRunsNothing passes such text
  // through so that it ends here.
  if (trimSpace(text).empty()) return std::nullopt;
  return decodeOrWarn(text, "Generated brisko.yml from Chef cookbook layout");
}

namespace {

std::optional<config::Pipeline> chefImport(const std::string& root, std::vector<std::string>* cookbooks,
                                           std::string* converted = nullptr) {
  auto found = detect::ScanChef(root);
  if (!found) return std::nullopt;
  cli::Info("Found Chef cookbook layout at " + cli::Bold(found->ConfigFile));
  auto res = migrate::ConvertChef(root);
  // Declines silently, before any converter warning is shown, when the layout yields no cookbooks
  // and none of the kitchen, Berksfile or Policyfile markers.
  if (res.Cookbooks.empty() && !res.HasKitchen && !res.HasBerksfile && !res.HasPolicyfile) return std::nullopt;
  warnAll(res.Warnings);
  if (declinedRunsNothing(res.BriskoYAML, "Chef cookbook layout")) return std::nullopt;
  if (!res.EnvVarsNeeded.empty()) printMigrationEnvVars(res.EnvVarsNeeded);
  if (!res.Cookbooks.empty()) {
    cli::Success(fmt::format("Detected {} cookbook(s): {}", res.Cookbooks.size(), join(res.Cookbooks, ", ")));
  }
  auto p = parseChefPipeline(res.BriskoYAML);
  // Cookbooks and text are handed out only on success, so a failed Chef import leaves both as they
  // were for later importers.
  if (p && cookbooks) *cookbooks = res.Cookbooks;
  if (p && converted) *converted = std::move(res.BriskoYAML);
  return p;
}

}  // namespace

// Runs the same import with no outputs wanted.
std::optional<config::Pipeline> tryChefMigrate(const std::string& root) { return chefImport(root, nullptr); }

std::optional<config::Pipeline> parseJenkinsfilePipeline(std::string_view text, std::string_view path) {
  // As for Chef, an empty conversion is declined quietly here.
  if (trimSpace(text).empty()) return std::nullopt;
  return decodeOrWarn(text, fmt::format("Generated brisko.yml from {}", path));
}

namespace {

// The Jenkinsfile importer; the file it converted (whatever came of it) goes to *examined.
std::optional<config::Pipeline> jenkinsfileImport(const std::string& root, std::string* examined,
                                                  std::string* converted = nullptr) {
  auto found = detect::ScanJenkins(root);
  if (found.empty()) return std::nullopt;
  // A file named exactly Jenkinsfile is preferred over other scan results; otherwise the first one
  // is used.
  std::string path = found.front().ConfigFile;
  for (const auto& f : found) {
    if (f.ConfigFile == "Jenkinsfile") {
      path = f.ConfigFile;
      break;
    }
  }
  auto text = readFound(root, path);
  if (!text) return std::nullopt;
  // *examined must point to a string: it is written once the file has been read and before
  // conversion, so the caller learns the path even when the import declines.
  cli::Info("Found Jenkins pipeline at " + cli::Bold(path));
  *examined = path;
  const migrate::FolderFiles files(root);
  auto res = migrate::ConvertJenkinsfile(*text, &files);
  // With no stage converted every warning is shown, empty entries included; once stages converted,
  // empty entries are skipped.
  if (res.StagesConverted == 0) {
    warnAll(res.Warnings);
  } else {
    warnNonEmpty(res.Warnings);
  }
  if (declinedNothingImportable(res.StagesConverted, res.BriskoYAML,
                                path + " had no importable stages — falling back to framework detection")) {
    return std::nullopt;
  }
  if (!res.EnvVarsNeeded.empty()) printMigrationEnvVars(res.EnvVarsNeeded);
  // The count reported is StepsKept, the sh commands kept, rather than every step.
  cli::Success(fmt::format("Imported {} stages, {} sh commands from {}", res.StagesConverted, res.StepsKept, path));
  auto p = parseJenkinsfilePipeline(res.BriskoYAML, path);
  if (p && converted) *converted = std::move(res.BriskoYAML);
  return p;
}

}  // namespace

std::optional<config::Pipeline> tryJenkinsfileMigrate(const std::string& root, std::string* pathOut) {
  std::string path;
  auto p = jenkinsfileImport(root, &path);
  // The path goes out only when the import succeeded; on a decline *pathOut is left as it was.
  if (p && pathOut) *pathOut = path;
  return p;
}

bool hasRootPom(const std::string& root) {
  std::string pom = fs::joinPath(root, "pom.xml");
  // A directory named pom.xml does not count as a Maven build.
  return fs::exists(pom) && !fs::isDir(pom);
}

std::optional<config::Pipeline> parseAntPipeline(std::string_view text, std::string_view path) {
  return decodeOrWarn(text, fmt::format("Generated brisko.yml from {}", path));
}

std::optional<config::Pipeline> tryAntMigrate(const std::string& root, std::string* converted) {
  std::string file = pickAntConfigFile(root);
  if (file.empty()) return std::nullopt;
  // Maven at the root takes precedence: the Ant file is not even read, and later importers get
  // their turn.
  if (hasRootPom(root)) {
    cli::Warn("pom.xml detected at root alongside " + file +
              " — using Maven as primary build tool. To also run Ant targets, add them manually to brisko.yml.");
    return std::nullopt;
  }
  auto text = readFound(root, file);
  if (!text) return std::nullopt;
  cli::Info("Found Apache Ant build file at " + cli::Bold(file));
  auto res = migrate::ConvertAnt(*text, file);
  warnAll(res.Warnings);
  if (declinedNothingImportable(res.StagesConverted, res.BriskoYAML,
                                "build.xml had no importable targets — falling back to framework detection")) {
    return std::nullopt;
  }
  cli::Success(fmt::format("Imported {} stages, {} commands from {}", res.StagesConverted, res.StepsConverted, file));
  auto p = parseAntPipeline(res.BriskoYAML, file);
  // Ant deploy targets are attached after decoding, since they come from the converter's separate
  // Deploys list rather than from the text.
  if (p) attachAntDeploys(*p, res.Deploys);
  if (p && converted) *converted = std::move(res.BriskoYAML);
  return p;
}

// --- other CI systems ---

std::string currentRepositoryRoot() {
  // The git top level when git reports one; otherwise the current directory, and "." if even that
  // cannot be had.
  std::string top = git::gitQuery({"rev-parse", "--show-toplevel"});
  if (!top.empty()) return top;
  return fs::currentDir().value_or(".");
}

bool isChefTarget(const std::string& path) {
  if (path.empty()) return false;
  // Trailing slashes are trimmed but never down to nothing, so "cookbooks/" becomes "cookbooks"
  // and "/" stays "/".
  std::string_view last = path;
  while (last.size() > 1 && last.ends_with('/')) last.remove_suffix(1);
  // Keeps only the last path component: "repo/site-cookbooks/app/metadata.rb" leaves
  // "metadata.rb".
  if (auto slash = last.rfind('/'); slash != std::string_view::npos && last.size() > 1) last.remove_prefix(slash + 1);
  // Any last component ending in metadata.rb counts, with no check that it exists; the directory
  // tests below apply only otherwise.
  if (last.ends_with("metadata.rb")) return true;
  if (!fs::isDir(path)) return false;
  // A directory counts when it is named cookbooks or holds a cookbooks directory.
  return last == "cookbooks" || fs::isDir(fs::joinPath(path, "cookbooks"));
}

migrationRun runMigration(std::string_view text, std::string_view key, std::string_view name,
                          std::string_view root) {
  migrationRun run;
  const migrate::CISource* source = migrate::ciSource(key);
  // An unknown key, or a source without an init summary, returns an empty run: no text and
  // runsNothing false, which the caller declines quietly.
  if (source == nullptr || source->initSummary == nullptr) return run;
  migrate::CIConversion c = source->convert(text, root);
  // Empty or non-running text keeps only the warnings; nothing is printed here, and the caller
  // gives the refusal.
  if (trimSpace(c.yaml).empty() || migrate::runsNothing(c.yaml)) {
    run.runsNothing = true;
    run.warnings = std::move(c.warnings);
    return run;
  }
  // The success summary is printed only for text that runs something, before the caller decodes
  // it.
  cli::Success(source->initSummary(c, name));
  run.yaml = std::move(c.yaml);
  run.envVars = std::move(c.envVars);
  run.hints = std::move(c.hints);
  run.warnings = std::move(c.warnings);
  return run;
}

std::pair<std::optional<config::Pipeline>, std::vector<migrate::DeployHint>> tryMigrateCI(
    const std::string& fullPath, std::string_view name, std::string_view key, const ImportPrompt& prompt,
    std::string_view root, std::string* converted) {
  cli::Info(fmt::format("Found existing {} config: {}", name, fullPath));
  // In non-interactive mode every found file is converted without asking.
  if (!prompt.nonInteractive) {
    prompt.io.write("    Migrate to Brisko? [Y/n]: ");
    // Only the first word counts, lowercased: an empty answer or "YES please" proceeds, while "n"
    // or "maybe" declines without reading the file.
    std::string answer = lower(firstField(prompt.io.readLine()));
    if (!answer.empty() && answer != "y" && answer != "yes") return {};
  }
  auto text = fs::readFile(fullPath);
  if (!text) {
    cli::Warn("Could not read " + fullPath);
    return {};
  }
  migrationRun run = runMigration(*text, key, name, root);
  // Warnings are shown before the runs-nothing refusal, so the refusal is the last line printed
  // for this file.
  warnNonEmpty(run.warnings);
  if (run.runsNothing) {
    warnRunsNothing(fmt::format("{} config", name));
    return {};
  }
  if (!run.envVars.empty()) printMigrationEnvVars(run.envVars);
  // Empty text here means runMigration found no usable converter; that decline is silent.
  if (run.yaml.empty()) return {};
  auto p = decode(run.yaml);
  if (!p) {
    // Only a text too large to load is worth a word; other decoding failures decline quietly.
    if (run.yaml.size() > config::kMaxFileSize) cli::Warn(fmt::format("{} not imported: {}", name, p.error().message()));
    return {};
  }
  // Text and hints go out only when the text decoded; every other return hands back an empty pair.
  if (converted) *converted = std::move(run.yaml);
  return {std::move(*p), std::move(run.hints)};
}

existingCIImport detectAndMigrateExistingCI(const std::string& root, const ImportPrompt& prompt,
                                            std::string_view examined) {
  // Candidates are tried in ciFileCandidates order, and the first one that exists and converts
  // wins; each existing candidate may cost a prompt, and a declined answer moves on to the next
  // file.
  for (const auto& c : migrate::ciFileCandidates()) {
    // The same file through the same converter would be declined again, with the same words.
    if (c.path == examined) continue;
    std::string full = root + "/" + std::string(c.path);
    if (!fs::exists(full)) continue;
    std::string text;
    auto [pipeline, hints] = tryMigrateCI(full, c.name, c.key, prompt, root, &text);
    if (pipeline) return {std::move(pipeline), std::string(c.key), std::move(hints), std::move(text)};
  }
  return {};
}

// --- fallbacks ---

std::string warFallbackYAML() {
  // "on" is quoted because YAML 1.1 readers may take a bare on as a boolean. warHeaderLines copies
  // everything from the "#\n# stages:" line onward, so that marker must stay in this text.
  return "\"on\":\n"
         "  - push\n"
         "  - pull_request\n"
         "\n"
         "stages: []\n"
         "\n"
         "# No build tool (Maven, Gradle or Ant) was detected for this web application.\n"
         "# Uncomment and customise one of the templates below, or add a pom.xml or build.xml\n"
         "# and run `brisko init` again.\n"
         "#\n"
         "# stages:\n"
         "#   - name: compile\n"
         "#     checks:\n"
         "#       - name: javac\n"
         "#         run: mkdir -p build/classes && javac -cp \"external-jars/*\" -d build/classes $(find src -name "
         "'*.java')\n"
         "#   - name: package\n"
         "#     depends_on: [compile]\n"
         "#     checks:\n"
         "#       - name: jar\n"
         "#         run: jar cvf app.war -C web/ . -C build/classes .\n";
}

std::optional<config::Pipeline> parseWARFallbackPipeline(std::string_view text) {
  return decodeOrWarn(text, "WAR fallback brisko.yml");
}

std::optional<config::Pipeline> tryWARFallback(const std::string& root) {
  // Warns and then decodes the fixed fallback text; nothing from the project goes into the
  // pipeline, only the descriptor path into the message.
  auto found = detect::ScanLegacyWAR(root);
  if (!found) return std::nullopt;
  cli::Warn("Legacy Servlet WAR project detected at " + cli::Bold(found->ConfigFile));
  cli::Info("No recognized build tool — add a build.xml or pom.xml, or edit brisko.yml manually.");
  return parseWARFallbackPipeline(warFallbackYAML());
}

std::vector<std::string> splitShellCSV(std::string_view text) {
  std::vector<std::string> out;
  // Splits on commas, trims each part and drops empty ones: " a.sh, ,b.sh," gives ["a.sh",
  // "b.sh"]; empty text gives none.
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string part =
        std::string(trimSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (!part.empty()) out.push_back(std::move(part));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string shellOnlyYAML(const std::vector<std::string>& scripts) {
  // One lint check per script, then a test stage holding a stub that only echoes; with no scripts
  // the lint stage has no checks.
  migrate::PipelinePlan plan;
  migrate::PlannedStage lint{.name = "lint"};
  for (const auto& s : scripts) {
    // The script name is a file name from the repository: it is quoted as one shell word,
    // so a name like "x;cmd.sh" is linted rather than run.
    lint.checks.push_back({.name = "shellcheck " + s, .run = "shellcheck " + shellQuote(s)});
  }
  migrate::PlannedStage test{.name = "test"};
  test.checks.push_back(
      {.name = "test-stub", .run = "echo 'No automated test — add your own command here and commit brisko.yml'"});
  plan.stages.push_back(std::move(lint));
  plan.stages.push_back(std::move(test));
  plan.inClone = false;  // brisko's own checks, not a converted CI file
  return migrate::renderPipeline(plan);
}

std::optional<config::Pipeline> parseShellOnlyPipeline(std::string_view text) {
  return decodeOrWarn(text, "Shell-only fallback brisko.yml");
}

namespace {

std::optional<config::Pipeline> shellImport(const std::string& root, std::vector<std::string>* scriptsOut) {
  auto found = detect::ScanShellOnly(root);
  if (!found) return std::nullopt;
  // The shell-only scan reports its scripts as one comma-separated string in ConfigFile.
  auto scripts = splitShellCSV(found->ConfigFile);
  cli::Warn(fmt::format("Shell-only project detected — {} script(s): {}", scripts.size(), join(scripts, ", ")));
  cli::Info("brisko provides shellcheck lint + a manual test stub. Edit brisko.yml to add real test / deploy steps.");
  auto p = parseShellOnlyPipeline(shellOnlyYAML(scripts));
  // Script names go out only with a decoded pipeline, for the header built later.
  if (p && scriptsOut) *scriptsOut = std::move(scripts);
  return p;
}

}  // namespace

// Runs the same import with no outputs wanted.
std::optional<config::Pipeline> tryShellOnlyFallback(const std::string& root) { return shellImport(root, nullptr); }

void mergeMigrationDeployHints(std::vector<detect::DeployTarget>& targets,
                               const std::vector<migrate::DeployHint>& hints) {
  // Platforms already among the targets are never added again, and of several hints for one
  // platform only the first is kept: targets {fly} with hints {fly, heroku, heroku} gain one
  // heroku target.
  std::set<std::string> platforms;
  for (const auto& t : targets) platforms.insert(t.Platform);
  for (const auto& h : hints) {
    if (!platforms.insert(h.Platform).second) continue;
    targets.push_back({h.Platform, h.Run, h.Source});
  }
}

// --- the order ---

migrationSource pickMigrationSource(const std::string& root, const ImportPrompt& prompt) {
  migrationSource src;
  // Importers run in a fixed order and the first that yields a pipeline wins: buildspec, Chef,
  // Jenkinsfile, Ant, other CI files, the WAR fallback, then the shell-only one. Each sets its
  // flag, and prependMigrationHeader reads the flags in the same order.
  if (auto p = tryBuildspecMigrate(root, &src.ConvertedText)) {
    src.Pipeline = std::move(p);
    src.FromBuildspec = true;
    return src;
  }
  if (auto p = chefImport(root, &src.ChefCookbooks, &src.ConvertedText)) {
    src.Pipeline = std::move(p);
    src.FromChef = true;
    return src;
  }
  std::string jenkinsfile;  // converted by the Jenkinsfile importer, whatever came of it
  if (auto p = jenkinsfileImport(root, &jenkinsfile, &src.ConvertedText)) {
    src.JenkinsfilePath = jenkinsfile;
    src.Pipeline = std::move(p);
    src.FromJenkinsfile = true;
    return src;
  }
  if (auto p = tryAntMigrate(root, &src.ConvertedText)) {
    src.Pipeline = std::move(p);
    src.FromAnt = true;
    // The Ant file and its targets are looked up again for the header: the scan picks the same
    // file tryAntMigrate used, and the targets are read anew from it.
    src.AntConfig = firstAntConfig(root);
    src.AntTargets = antTargetsForHeader(root, src.AntConfig);
    return src;
  }
  // The Jenkinsfile the importer examined, even one it declined, is skipped in this pass so its
  // refusal is not repeated.
  if (auto ci = detectAndMigrateExistingCI(root, prompt, jenkinsfile); ci.pipeline) {
    src.Pipeline = std::move(ci.pipeline);
    src.FromExistingCI = true;
    src.CIKey = std::move(ci.key);
    src.DeployHints = std::move(ci.hints);
    src.ConvertedText = std::move(ci.text);
    return src;
  }
  if (auto p = tryWARFallback(root)) {
    src.Pipeline = std::move(p);
    src.FromWAR = true;
    // The WAR descriptor path comes from a second scan, for the header.
    if (auto war = detect::ScanLegacyWAR(root)) src.WARDescriptor = war->ConfigFile;
    return src;
  }
  if (auto p = shellImport(root, &src.ShellScripts)) {
    src.Pipeline = std::move(p);
    src.FromShell = true;
    return src;
  }
  // A fresh value, so nothing set by a declined importer reaches the caller.
  return migrationSource{};
}

// --- variables ---

void printMigrationEnvVars(const std::vector<migrate::EnvVarRef>& vars) {
  cli::Print("\n");
  cli::Warn("Environment variables need to be configured:");
  // Names are shown once each; the first reference to a name decides whether it is listed as a
  // secret or as a plain variable.
  std::set<std::string> seen;
  for (const auto& v : vars) {
    if (!seen.insert(v.Name).second) continue;
    if (v.IsSecret) {
      cli::Print(fmt::format("    {} {} → {}\n", cli::Red("SECRET"), cli::Bold(v.Name),
                             cli::Green("brisko secret set " + v.Name + " <value>")));
    } else {
      cli::Print(fmt::format("    {} {} → {}\n", cli::Blue("ENV"), cli::Bold(v.Name),
                             cli::Dim("add to stage env: in brisko.yml")));
    }
  }
  cli::Print("\n");
}

// --- header ---

std::string buildspecHeaderLines(std::string_view file, std::string_view v) {
  // The file name passes through yaml::comment; the version text does not.
  return fmt::format(
      "# Generated by brisko init from {} ({})\n"
      "# Review: brisko secret set <NAME> <value> for AWS Secrets Manager refs\n",
      yaml::comment(file), v);
}

std::string chefHeaderLines(const std::vector<std::string>& cookbooks, std::string_view v) {
  std::string out = fmt::format("# Generated by brisko init from Chef cookbook layout ({})\n", v);
  // The cookbooks line appears only when cookbooks were detected.
  if (!cookbooks.empty()) out += "# Detected cookbooks: " + join(commentSafe(cookbooks), ", ") + "\n";
  return out;
}

std::string jenkinsfileHeaderLines(std::string_view path, std::string_view v) {
  return fmt::format(
      "# Generated by brisko init from {} ({})\n"
      "# Review: brisko secret set <NAME> <value> for Jenkins credentials / withCredentials bindings\n",
      yaml::comment(path), v);
}

std::string antHeaderLines(std::string_view buildFile, const std::vector<std::string>& targets, std::string_view v) {
  std::string out = fmt::format("# Generated by brisko init from {} ({})\n", yaml::comment(buildFile), v);
  if (!targets.empty()) out += "# Detected Ant targets: " + join(commentSafe(targets), ", ") + "\n";
  return out;
}

std::string warHeaderLines(std::string_view descriptor, std::string_view v) {
  // The decoded fallback loses its comments, so the templates travel in the header.
  std::string out = fmt::format(
      "# Generated by brisko init ({}) for legacy Servlet WAR project\n"
      "# Detected descriptor: {}\n"
      "# No build tool found — review the commented template below and uncomment what you need.\n",
      v, yaml::comment(descriptor));
  const std::string fallback = warFallbackYAML();
  // The template starts at the "#\n# stages:" marker; if that is absent, only the three lines are
  // returned.
  size_t templ = fallback.find("#\n# stages:");
  if (templ != std::string::npos) out.append(fallback, templ);
  return out;
}

std::string shellHeaderLines(const std::vector<std::string>& scripts, std::string_view v) {
  return fmt::format(
      "# Generated by brisko init ({}) for shell-only project\n"
      "# Detected scripts: {}\n"
      "# Lint-only pipeline — replace the test-stub with real test/deploy steps.\n",
      v, join(commentSafe(scripts), ", "));
}

std::string prependMigrationHeader(std::string_view yaml, std::string_view version, const migrationSource& src) {
  // The version is prefixed with "v": "1.4.0" becomes "v1.4.0". The first flag set, in the order
  // pickMigrationSource tries importers, picks the header; an import from another CI file, or
  // none, returns the text unchanged.
  const std::string v = "v" + std::string(version);
  std::string header;
  if (src.FromBuildspec) {
    header = buildspecHeaderLines("buildspec.yml", v);
  } else if (src.FromChef) {
    header = chefHeaderLines(src.ChefCookbooks, v);
  } else if (src.FromJenkinsfile) {
    header = jenkinsfileHeaderLines(src.JenkinsfilePath, v);
  } else if (src.FromAnt) {
    header = antHeaderLines(src.AntConfig, src.AntTargets, v);
  } else if (src.FromWAR) {
    header = warHeaderLines(src.WARDescriptor, v);
  } else if (src.FromShell) {
    header = shellHeaderLines(src.ShellScripts, v);
  } else {
    return std::string(yaml);
  }
  return header + std::string(yaml);
}

// Same choice as pickAntConfigFile, so the header names the file tryAntMigrate converted.
std::string firstAntConfig(const std::string& root) { return pickAntConfigFile(root); }

std::vector<std::string> antTargetsForHeader(const std::string& root, const std::string& buildFile) {
  // No build file, or one that cannot be read, gives no targets line and no warning.
  if (buildFile.empty()) return {};
  auto text = fs::readFile(fs::joinPath(root, buildFile));
  if (!text) return {};
  return migrate::ExtractAntTargets(*text);
}

// --- heuristic merge ---

std::vector<config::Stage> appendSecondaryStages(const std::vector<config::Stage>& primary,
                                                 const std::vector<config::Stage>& secondary) {
  // Primary stages come first, unchanged; each secondary stage is added as "heur-<name>" unless
  // its name or the prefixed name is already a primary name, in which case it is dropped.
  if (secondary.empty()) return primary;
  std::set<std::string> names;
  for (const auto& s : primary) names.insert(s.Name);
  const std::string lastPrimary = primary.empty() ? std::string() : primary.back().Name;

  // The renames are all known before anything is appended, so a dependency can be rewritten to a
  // stage that comes later in the secondary list.
  std::map<std::string, std::string> rename;
  for (const auto& s : secondary) {
    std::string renamed = "heur-" + s.Name;
    if (names.contains(s.Name) || names.contains(renamed)) continue;
    rename[s.Name] = renamed;
  }

  std::vector<config::Stage> out = primary;
  for (const auto& s : secondary) {
    auto it = rename.find(s.Name);
    if (it == rename.end()) continue;
    if (names.contains(it->second)) continue;  // a repeated secondary name is appended once
    config::Stage st = s;
    st.Name = it->second;
    // A stage with no dependencies runs after the last primary stage. Listed dependencies on
    // renamed stages are rewritten; a dependency on a dropped stage keeps its name and so points
    // at the primary stage of that name. Example: primary [build, test], secondary [lint, test,
    // unit depending on lint] gives [build, test, heur-lint depending on test, heur-unit depending
    // on heur-lint].
    if (st.DependsOn.empty()) {
      if (!lastPrimary.empty()) st.DependsOn = {lastPrimary};
    } else {
      for (auto& d : st.DependsOn) {
        if (auto r = rename.find(d); r != rename.end()) d = r->second;
      }
    }
    names.insert(st.Name);
    out.push_back(std::move(st));
  }
  return out;
}

void mergeSecondaryHeuristic(migrationSource& src, const std::string& root,
                             const std::vector<detect::Project>& projects,
                             const std::vector<detect::DeployTarget>& /*targets*/) {
  // Nothing is merged without a pipeline or detected projects.
  if (!src.Pipeline || projects.empty()) return;
  // Buildspec, Chef and Jenkinsfile imports always take the merge; an import from another CI file
  // does unless it is GitHub with stages; Ant, WAR and shell-only imports never do.
  bool applies = src.FromBuildspec || src.FromChef || src.FromJenkinsfile ||
                 (src.FromExistingCI && (src.CIKey != "github" || src.Pipeline->Stages.empty()));
  if (!applies) return;
  // Deploy targets are chosen by init itself; only the generated stages are merged.
  src.Pipeline->Stages = appendSecondaryStages(src.Pipeline->Stages, generate::generateStages(root, projects));
}

}  // namespace brisko::importers
