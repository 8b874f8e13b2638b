// brisko migrate: converts one CI file (or a composite action, or a Chef repository) into
// brisko.yml with a report of what the pipeline still needs, or reports the CI pipelines
// declared in a folder of Terraform files.
#include "cmd/migrate.h"

#include <set>
#include <string>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "importers/import_source.h"
#include "migrate/chef.h"
#include "migrate/ci_source.h"
#include "migrate/composite.h"
#include "migrate/pipeline_file.h"
#include "migrate/terraform.h"

namespace brisko {

namespace {

using migrate::EnvVarRef;

// This text is also the error returned when no target is found or no CI source matches the path,
// so it is what the user sees on failure.
constexpr std::string_view kMigrateUsage =
    "usage: brisko migrate [--composite] <file>\n"
    "\n"
    "  Supported:\n"
    "    .github/workflows/*.yml     (GitHub Actions)\n"
    "    .gitlab-ci.yml              (GitLab CI)\n"
    "    .circleci/config.yml        (CircleCI)\n"
    "    Jenkinsfile                 (Jenkins)\n"
    "    bitbucket-pipelines.yml     (Bitbucket)\n"
    "    azure-pipelines.yml         (Azure DevOps)\n"
    "    cookbooks/ or metadata.rb   (Chef cookbook)\n"
    "    --composite action.yml      (GitHub composite action)";

void printMigrateHelp() {
  // The flag list comes from migrateFlagSpecs, so help shows the same flags that validateFlags
  // accepts.
  printSubUsage("migrate",
                "brisko migrate <file> | brisko migrate --composite <action.yml> | brisko migrate --action <ref>",
                "Convert an existing CI config (GitHub Actions, GitLab, CircleCI, Jenkins, Bitbucket, Azure, AWS "
                "CodeBuild), a GitHub composite action, or a single GitHub Actions marketplace action into a "
                "brisko.yml.",
                migrateFlagSpecs(),
                {"brisko migrate .github/workflows/ci.yml", "brisko migrate --terraform-dir aws_pipeline/",
                 "brisko migrate --composite .github/actions/deploy/action.yml",
                 "brisko migrate --action actions/setup-node@v4 --input node-version=20"});
}

// Names and warnings come from repository files: nothing in them may drive the terminal.
std::string safe(std::string_view text) { return escapeControls(text); }

// ---- variable printers ----

enum class Label { Secret, ByKind };

// An empty line, the heading, then "    LABEL NAME → suggestion" with each name once (the
// first entry wins); nothing at all for an empty list. Suggestions are green for secrets
// unless dimmed throughout.
void showVarList(const std::vector<EnvVarRef>& vars, std::string_view heading, Label label, bool dimSuggestions,
                 bool blankAfter) {
  if (vars.empty()) return;
  cli::Print("\n");
  cli::Info(heading);
  // insert().second is false for a name already shown, so a repeated name is skipped, and the
  // first entry's label and suggestion are the ones printed.
  std::set<std::string> printed;
  std::string out;
  for (const EnvVarRef& v : vars) {
    if (!printed.insert(v.Name).second) continue;
    // Label::Secret tags every entry SECRET whatever its IsSecret; ByKind goes by each entry's own
    // IsSecret.
    bool secret = label == Label::Secret || v.IsSecret;
    std::string tag = secret ? cli::Red("SECRET") : cli::Blue("ENV");
    // Non-secret suggestions are always dim; only showTerraformEnvVars passes dimSuggestions.
    std::string hint = secret && !dimSuggestions ? cli::Green(safe(v.Suggestion)) : cli::Dim(safe(v.Suggestion));
    out += fmt::format("    {} {} → {}\n", tag, cli::Bold(safe(v.Name)), hint);
  }
  // Only the pipeline-secrets list asks for a trailing blank line.
  if (blankAfter) out += "\n";
  cli::Print(out);
}

// This is also Report's default printer, which the Chef and composite reports keep.
void showMigrateEnvVarsSecret(const std::vector<EnvVarRef>& vars) {
  showVarList(vars, "Secrets/variables referenced in pipeline:", Label::Secret, false, true);
}

void showMigrateEnvVars(const std::vector<EnvVarRef>& vars) {
  showVarList(vars, "Environment variables referenced:", Label::ByKind, false, false);
}

void showJenkinsEnvVars(const std::vector<EnvVarRef>& vars) {
  showVarList(vars, "Credentials/variables referenced:", Label::Secret, false, false);
}

void showTerraformEnvVars(const std::vector<EnvVarRef>& vars) {
  showVarList(vars, "Env vars extracted from Terraform:", Label::ByKind, true, false);
}

// Every entry, repeats included, with where it is used and how to set it.
void showGitLabEnvVars(const std::vector<EnvVarRef>& vars) {
  // Unlike showVarList, repeats are not removed, since each entry carries its own UsedIn.
  if (vars.empty()) return;
  cli::Print("\n");
  cli::Info("Environment variables referenced in pipeline:");
  // Together with the newline printed before the heading, this puts blank lines above and below
  // the heading.
  std::string out = "\n";
  for (const EnvVarRef& v : vars) {
    out += fmt::format("    {}  {}\n", v.IsSecret ? cli::Red("SECRET") : cli::Blue("ENV"), cli::Bold(safe(v.Name)));
    out += fmt::format("         Used in: {}\n", safe(v.UsedIn));
    out += fmt::format("         {} {}\n", cli::Green("Set:"), safe(v.Suggestion));
  }
  out += "\n";
  cli::Print(out);
  // The local-setup hints follow every non-empty GitLab list.
  cli::Warn("GitLab CI/CD variables must be set locally:");
  cli::Info("  Secrets:  brisko secret set <KEY> <VALUE>");
  cli::Info("  Env vars: export KEY=value  (or add to stage env: in brisko.yml)");
}

// ---- one conversion's report ----

struct Report {
  std::string summary;
  std::string extra;  // an information line after the summary, when not empty
  // A plain function pointer; migrateCIFile swaps it using the source's VariableList.
  void (*printVars)(const std::vector<EnvVarRef>&) = showMigrateEnvVarsSecret;
  // When true, an empty warning string prints as a bare blank line instead of an empty Warn line.
  bool emptyWarningAsBlank = false;
};

void printWarnings(const std::vector<std::string>& warnings, bool emptyAsBlank) {
  for (const std::string& w : warnings) {
    if (w.empty() && emptyAsBlank) {
      cli::Print("\n");
    } else {
      cli::Warn(safe(w));
    }
  }
}

// The file always goes to brisko.yml in the current directory, not beside the converted file. The
// arguments are unused.
Status writeMigrateResult(const Args&, std::string_view text) {
  auto cwd = fs::currentDir();
  if (!cwd) return fail(cwd.error());
  auto written = migrate::replacePipelineFile(*cwd + "/brisko.yml", text);
  if (!written) return fail(written.error());
  // The backup notice depends on what replacePipelineFile reports; it does not check the disk
  // itself.
  if (written->backedUp) cli::Info("Backed up existing brisko.yml to brisko.yml.bak");
  cli::Success("✓ Wrote brisko.yml — run 'brisko run' to test it");
  return {};
}

Status reportAndWrite(const Report& r, const std::vector<EnvVarRef>& vars, const std::vector<std::string>& warnings,
                      const std::string& text, const Args& args) {
  // A text that cannot become brisko.yml is refused before any line that calls it converted;
  // the warnings say why.
  if (auto st = migrate::checkConverted(text, "nothing converted", "brisko.yml left unchanged"); !st) {
    // On refusal only the warnings are shown; no summary, variable list, preview or write follows.
    printWarnings(warnings, r.emptyWarningAsBlank);
    return st;
  }
  // Output order: summary, optional extra line, variables, warnings, dimmed preview, then the
  // write.
  cli::Success(r.summary);
  if (!r.extra.empty()) cli::Info(r.extra);
  r.printVars(vars);
  printWarnings(warnings, r.emptyWarningAsBlank);
  // A text that is only whitespace gets no preview block.
  if (!trimSpace(text).empty()) cli::Print("\n" + cli::Dim(text) + "\n");
  // The write's status becomes the command's result.
  return writeMigrateResult(args, text);
}

// A function returning a pointer to a printer, picked from the source's VariableList.
void (*variablePrinter(migrate::VariableList list))(const std::vector<EnvVarRef>&) {
  switch (list) {
    case migrate::VariableList::Secrets:
      return showMigrateEnvVarsSecret;
    case migrate::VariableList::Variables:
      return showMigrateEnvVars;
    case migrate::VariableList::Credentials:
      return showJenkinsEnvVars;
    case migrate::VariableList::GitLab:
      return showGitLabEnvVars;
  }
  // A value outside the four enumerators falls back to the plain variables list.
  return showMigrateEnvVars;
}

Status migrateCIFile(const std::string& text, const migrate::CISource& source, std::string_view root,
                     const Args& args) {
  migrate::CIConversion c = source.convert(text, root);
  // Aggregate order is summary, extra, printer, emptyWarningAsBlank; extra stays empty, so CI
  // conversions print no extra line.
  Report r{source.migrateSummary(c), "", variablePrinter(source.variables), source.emptyWarningAsBlank};
  return reportAndWrite(r, c.envVars, c.warnings, c.yaml, args);
}

Status migrateChef(const std::string& path, const Args& args) {
  // ConvertChef takes the path itself, which is why cmdMigrate routes Chef targets before reading
  // the target as a file.
  migrate::ChefConvertResult c = migrate::ConvertChef(path);
  Report r;
  // fmt prints the two flags as true or false, e.g. "2 cookbook(s), kitchen=true, berks=false".
  r.summary = fmt::format("Converted Chef cookbook layout: {} cookbook(s), kitchen={}, berks={}", c.Cookbooks.size(),
                          c.HasKitchen, c.HasBerksfile);
  if (!c.Cookbooks.empty()) r.extra = "Cookbooks: " + safe(join(c.Cookbooks, ", "));
  return reportAndWrite(r, c.EnvVarsNeeded, c.Warnings, c.BriskoYAML, args);
}

Status migrateComposite(std::string_view content, const Args& args) {
  migrate::CompositeConvertResult c = migrate::ConvertComposite(content);
  Report r;
  // A composite action with no name is called "composite action" in the summary.
  r.summary = fmt::format("Converted {}: {} steps kept, {} removed", c.Name.empty() ? "composite action" : safe(c.Name),
                          c.StepsKept, c.StepsRemoved);
  if (!c.InputsSeen.empty()) r.extra = "Inputs referenced: " + safe(join(c.InputsSeen, ", "));
  return reportAndWrite(r, c.EnvVarsNeeded, c.Warnings, c.BriskoYAML, args);
}

void printTerraformPipeline(const migrate::ExtractedPipeline& p) {
  std::string out = "\n";
  out += fmt::format("  {} {}  {}\n", cli::Blue(safe(p.Platform)), cli::Bold(safe(p.Name)), cli::Dim(safe(p.Source)));
  if (!p.BuildspecRef.empty()) out += fmt::format("    buildspec: {}\n", cli::Green(safe(p.BuildspecRef)));
  // Only the count is shown here; the names come in the env list that migrateTerraform prints
  // afterwards.
  if (!p.EnvVars.empty()) out += fmt::format("    env: {} variable(s)\n", p.EnvVars.size());
  for (const migrate::ExtractedStage& s : p.Stages) {
    // A stage without actions reads "(no actions)" instead of an empty pair of parentheses.
    std::string actions = s.Actions.empty() ? "no actions" : safe(join(s.Actions, ", "));
    out += fmt::format("    stage {} → {} ({})\n", cli::Bold(safe(s.Name)), cli::Green(safe(s.Provider)), actions);
  }
  cli::Print(out);
}

// Reports the pipelines declared in the folder's Terraform files; writes nothing.
Status migrateTerraform(const std::string& dir, const Args& args) {
  cli::Header("Brisko Migrate — Terraform");
  migrate::TerraformPipelineResult r = migrate::ConvertTerraformPipeline(dir);
  // Finding no pipelines is only a warning; the command still succeeds.
  if (r.Pipelines.empty()) {
    cli::Warn("No pipeline resources found in " + safe(dir));
  } else {
    cli::Success(fmt::format("Extracted {} pipeline resource(s) from {}", r.Pipelines.size(), safe(dir)));
  }
  for (const migrate::ExtractedPipeline& p : r.Pipelines) printTerraformPipeline(p);
  showTerraformEnvVars(r.EnvVarsNeeded);
  for (const std::string& w : r.Warnings) cli::Warn(safe(w));
  // --write writes nothing here; it only adds a hint about the next command to run.
  if (hasFlag(args, {"--write", "-w"})) {
    cli::Info("Next: run `brisko migrate buildspec.yml` (or the referenced YAML) to convert build steps.");
  }
  return {};
}

}  // namespace

// One table feeds validateFlags, the help text and migrateTarget's value skipping, so a new
// value-taking flag must be added here or its value becomes the target.
const std::vector<flagSpec>& migrateFlagSpecs() {
  static const std::vector<flagSpec> specs = {
      {.name = "--action", .takesValue = true},
      {.name = "--composite", .takesValue = true},
      {.name = "--input", .takesValue = true},
      {.name = "--output", .aliases = {"-o"}, .takesValue = true},
      {.name = "--write", .aliases = {"-w"}},
      {.name = "--force", .aliases = {"-f"}},
      {.name = "--terraform-dir", .takesValue = true},
  };
  return specs;
}

std::string migrateTarget(const Args& args) {
  // --composite names its file; the values of --input and --output are never the target.
  if (hasFlag(args, {"--composite"})) {
    // A --composite with an empty value falls through to the plain search below.
    if (std::string file = flagValue(args, {"--composite"}); !file.empty()) return file;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty word ends the search with "", which cmdMigrate answers with the usage text.
    if (a.empty()) return "";
    if (!a.starts_with('-')) return a;
    const flagSpec* spec = findFlag(migrateFlagSpecs(), a.substr(0, a.find('=')));
    // A value-taking flag written without '=' uses up the next word. For example, "--output
    // out.yml ci.yml" skips out.yml and returns ci.yml, while "--output=out.yml ci.yml" skips
    // nothing.
    if (spec != nullptr && spec->takesValue && a.find('=') == std::string::npos) ++i;
  }
  return "";
}

Status cmdMigrate(const ContextPtr& ctx, const Args& args) {
  // Help is checked before flag validation, so asking for help works even when other flags are
  // wrong.
  if (wantsHelp(args)) {
    printMigrateHelp();
    return {};
  }
  if (auto st = validateFlags("migrate", args, migrateFlagSpecs()); !st) return fail(st.error());
  // --action comes first, then --terraform-dir, then file conversion; when several are given, the
  // earliest in this order decides.
  if (hasFlag(args, {"--action"})) return cmdMigrateMarketplace(ctx, args);
  // An empty --terraform-dir value falls through to file conversion.
  if (std::string dir = flagValue(args, {"--terraform-dir"}); !dir.empty()) return migrateTerraform(dir, args);

  const bool composite = hasFlag(args, {"--composite"});
  const std::string target = migrateTarget(args);
  if (target.empty()) return fail(std::string(kMigrateUsage));

  cli::Header("Brisko Migrate");
  // A Chef target is decided from the path alone, before any read.
  if (importers::isChefTarget(target)) return migrateChef(target, args);
  auto content = fs::readFile(target);
  if (!content) return fail(Error::wrap("read file", content.error()));
  // With --composite the content goes to the composite converter whatever the file's name.
  if (composite) return migrateComposite(*content, args);
  // The CI kind comes from the path alone; a path that matches no source gets the usage text.
  const migrate::CISource* source = migrate::ciSource(migrate::ciKeyForPath(target));
  if (source == nullptr) return fail(std::string(kMigrateUsage));
  return migrateCIFile(*content, *source, importers::currentRepositoryRoot(), args);
}

}  // namespace brisko
