// The importer router of init (and of the later migrate and import commands): which
// build or CI definition of another system a repository already holds, its conversion
// into a pipeline, the variables the user still has to set, the heuristic stages added
// to some imports, and the header comment lines that name the source in the written
// file.
//
// Importers never fail: a problem is a warning line, and the next importer is tried.
// They report on the terminal as they go; the one question (whether to convert another
// CI system's file) goes through the injectable ImportPrompt.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/prompt.h"
#include "config/config.h"
#include "detect/deploy.h"
#include "detect/detect.h"
#include "migrate/ci_source.h"
#include "migrate/toolkit.h"

namespace brisko::importers {

// What an importer produced. Exactly one From* flag is set when Pipeline is; an empty
// record means nothing was imported.
struct migrationSource {
  std::optional<config::Pipeline> Pipeline;
  bool FromBuildspec = false;
  bool FromChef = false;
  bool FromJenkinsfile = false;
  bool FromAnt = false;
  bool FromWAR = false;
  bool FromShell = false;
  bool FromExistingCI = false;
  std::string CIKey;            // with FromExistingCI
  std::string JenkinsfilePath;  // with FromJenkinsfile, relative to the root
  std::vector<std::string> ChefCookbooks;
  std::string AntConfig;  // with FromAnt, relative to the root
  std::vector<std::string> AntTargets;
  std::string WARDescriptor;              // with FromWAR
  std::vector<std::string> ShellScripts;  // with FromShell
  std::vector<migrate::DeployHint> DeployHints;    // with FromExistingCI
  // The converter's own text, whose comment lines among the checks (guarded steps written
  // commented out, notes) the written file keeps: the model holds only what runs.
  std::string ConvertedText;
};

// How importers may talk to the user: whether they may ask, and where they ask.
struct ImportPrompt {
  bool nonInteractive = true;
  cli::PromptIO io;
};

// The importers in their fixed order; the first that yields a pipeline wins.
migrationSource pickMigrationSource(const std::string& root, const ImportPrompt& prompt);

// Each returns the imported pipeline, or nothing when it declines; the converter's text goes
// to *converted when given.
std::optional<config::Pipeline> tryBuildspecMigrate(const std::string& root, std::string* converted = nullptr);
std::optional<config::Pipeline> tryChefMigrate(const std::string& root);
// The path of the Jenkinsfile it read goes to *path.
std::optional<config::Pipeline> tryJenkinsfileMigrate(const std::string& root, std::string* path = nullptr);
std::optional<config::Pipeline> tryAntMigrate(const std::string& root, std::string* converted = nullptr);
std::optional<config::Pipeline> tryWARFallback(const std::string& root);
std::optional<config::Pipeline> tryShellOnlyFallback(const std::string& root);



struct existingCIImport {
  std::optional<config::Pipeline> pipeline;
  std::string key;
  std::vector<migrate::DeployHint> hints;
  std::string text;  // the converted text the pipeline was read from
};
// The first candidate, in table order, that exists, is accepted and converts. examined is a
// candidate path an earlier importer converted with the same converter, passed over.
existingCIImport detectAndMigrateExistingCI(const std::string& root, const ImportPrompt& prompt,
                                            std::string_view examined = {});
// root is the repository the file belongs to.
std::pair<std::optional<config::Pipeline>, std::vector<migrate::DeployHint>> tryMigrateCI(const std::string& fullPath,
                                                                                 std::string_view name,
                                                                                 std::string_view key,
                                                                                 const ImportPrompt& prompt,
                                                                                 std::string_view root = {},
                                                                                 std::string* converted = nullptr);

// The repository a CI file named on the command line belongs to, where its local actions
// are read: the top of the current folder's git working tree, else the current folder.
std::string currentRepositoryRoot();


// A Chef repository named on the command line: a path whose last element ends in
// "metadata.rb" (whether it exists or not), or an existing folder named "cookbooks" or
// holding a "cookbooks" folder.
bool isChefTarget(const std::string& path);

struct migrationRun {
  std::string yaml;
  std::vector<migrate::EnvVarRef> envVars;
  std::vector<migrate::DeployHint> hints;
  std::vector<std::string> warnings;
  bool runsNothing = false;  // the text loads but holds no check: only the warnings are kept
};
// Converts with the key's converter and prints its success line; a key without an init
// summary yields an empty run, and a text that holds no check (or none at all) a run
// without text or success line.
migrationRun runMigration(std::string_view text, std::string_view key, std::string_view name,
                          std::string_view root = {});

// Decoders: the pipeline, or nothing (with the warning each importer prints).
std::optional<config::Pipeline> parseBuildspecPipeline(std::string_view text, std::string_view file);
std::optional<config::Pipeline> parseChefPipeline(std::string_view text);
std::optional<config::Pipeline> parseJenkinsfilePipeline(std::string_view text, std::string_view path);
std::optional<config::Pipeline> parseAntPipeline(std::string_view text, std::string_view path);
std::optional<config::Pipeline> parseWARFallbackPipeline(std::string_view text);
std::optional<config::Pipeline> parseShellOnlyPipeline(std::string_view text);

// The variables and secrets a converted pipeline needs, each name once, in list order.
void printMigrationEnvVars(const std::vector<migrate::EnvVarRef>& vars);

// --- header ---

// The header lines of the import in front of the rendered YAML; the YAML unchanged when
// the import has no header (another CI system's file, or nothing imported).
std::string prependMigrationHeader(std::string_view yaml, std::string_view version, const migrationSource& src);
std::string buildspecHeaderLines(std::string_view file, std::string_view v);
std::string chefHeaderLines(const std::vector<std::string>& cookbooks, std::string_view v);
std::string jenkinsfileHeaderLines(std::string_view path, std::string_view v);
std::string antHeaderLines(std::string_view buildFile, const std::vector<std::string>& targets, std::string_view v);
std::string warHeaderLines(std::string_view descriptor, std::string_view v);
std::string shellHeaderLines(const std::vector<std::string>& scripts, std::string_view v);
// The Ant build file init imports: "build.xml" at the root, else the first one found.
std::string firstAntConfig(const std::string& root);
std::vector<std::string> antTargetsForHeader(const std::string& root, const std::string& buildFile);

// --- heuristic merge ---

// Adds the generated stages of the projects behind the stages of a buildspec, Chef,
// Jenkinsfile or non-GitHub CI import (and of a GitHub import without stages).
void mergeSecondaryHeuristic(migrationSource& src, const std::string& root,
                             const std::vector<detect::Project>& projects,
                             const std::vector<detect::DeployTarget>& targets);
// Secondary stages renamed "heur-<name>", those clashing with a primary name dropped.
std::vector<config::Stage> appendSecondaryStages(const std::vector<config::Stage>& primary,
                                                 const std::vector<config::Stage>& secondary);

// Appends each deploy hint of an imported CI file whose platform is neither detected
// (targets) nor added before.
void mergeMigrationDeployHints(std::vector<detect::DeployTarget>& targets, const std::vector<migrate::DeployHint>& hints);

// --- small parts ---

// "pom.xml" exists in the root and is not a folder.
bool hasRootPom(const std::string& root);
// Comma-separated names, trimmed, empty ones dropped.
std::vector<std::string> splitShellCSV(std::string_view text);
// A lint stage with one shellcheck check per script and a test stub.
std::string shellOnlyYAML(const std::vector<std::string>& scripts);
// Triggers only, with commented templates for a hand-written build.
std::string warFallbackYAML();

}  // namespace brisko::importers
