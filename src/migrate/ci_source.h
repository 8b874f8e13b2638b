// The CI systems whose files migrate and init convert, one row each (ci_sources_table.cpp):
// how a source's files are found and recognised, its converter, the shell rule its scripts
// run with, and what each route prints of a conversion. A new CI source is one row here
// and one converter beside it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/shell_rules.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

// One CI file of another system converted by the converter of its source. Each caller
// prints the counters its own summary names.
struct CIConversion {
  bool known = false;  // the key names a converter
  std::string yaml;
  int stages = 0;     // StagesConverted (GitLab, Jenkins, Azure, buildspec phases)
  int jobs = 0;       // JobsConverted (GitLab, CircleCI, Azure)
  int steps = 0;      // StepsKept (StepsConverted for buildspec)
  int removed = 0;    // StepsRemoved (GitHub Actions, CircleCI)
  int pipelines = 0;  // PipelinesFound (Bitbucket)
  std::vector<EnvVarRef> envVars;
  std::vector<DeployHint> hints;  // GitLab only
  std::vector<std::string> warnings;
};

// The list of needed variables migrate prints for a source.
enum class VariableList {
  Secrets,      // every entry as a secret, a blank line after
  Variables,    // secrets and plain variables told apart
  Credentials,  // every entry as a secret (Jenkins credentials)
  GitLab,       // every entry with where it is used, repeats included
};

// One CI system whose files init and migrate convert: how its files are found and
// recognised, its converter, the shell rule its scripts run with where they name none, and
// what each route prints of a conversion.
struct CISource {
  std::string_view key;   // "github", "gitlab", "circleci", "jenkins", "bitbucket", "azure", "buildspec"
  std::string_view name;  // as init names it ("GitLab CI")
  // Files init offers to convert, below the root, in the order it tries them.
  std::span<const std::string_view> initPaths;
  // A file named to migrate belongs to the source when its whole path as typed, lower-cased,
  // holds one of pathWords or ends with one of pathSuffixes; the fallback row takes what no
  // other row claims.
  std::span<const std::string_view> pathWords;
  std::span<const std::string_view> pathSuffixes;
  bool fallback = false;
  // root is the repository the file belongs to (where a workflow's local actions are read);
  // empty when there is none.
  CIConversion (*convert)(std::string_view text, std::string_view root) = nullptr;
  ScriptSource shell = ScriptSource::GitHubDefault;  // read by the converter through sourceShell
  std::string (*migrateSummary)(const CIConversion&) = nullptr;                     // "Converted: ..."
  std::string (*initSummary)(const CIConversion&, std::string_view name) = nullptr;  // "Migrated ... from <name>"; none: init imports it otherwise
  VariableList variables = VariableList::Variables;
  bool emptyWarningAsBlank = false;  // migrate prints an empty warning as an empty line
};
// In the order init tries their files.
std::span<const CISource> ciSources();
// The row of a key; nothing for an unknown key.
const CISource* ciSource(std::string_view key);
// The rule a source's scripts run with where they name none: its row's `shell`. Converters
// take it from here, so the row drives them. A key without a row is a fault of the table
// and throws std::logic_error.
ShellRule sourceShell(std::string_view key);

// A CI file of another system that init knows how to convert: the init paths of the rows,
// in row order.
struct ciFileCandidate {
  std::string_view path;  // below the root
  std::string_view name;  // shown to the user
  std::string_view key;   // picks the converter
};
std::span<const ciFileCandidate> ciFileCandidates();

// The conversion by the key's row; an unknown key converts nothing.
CIConversion convertCIFile(std::string_view text, std::string_view key, std::string_view root = {});

// The converter key of a file named on the command line, chosen by the rows' path rules:
// the whole path as typed (folders included), lower-cased, "gitlab", "circleci", "jenkins"
// (also a name ending in "jenkinsfile"), "bitbucket", "azure", "buildspec" (ending in
// buildspec.yml or .yaml); "github" for anything else.
std::string_view ciKeyForPath(std::string_view path);

}  // namespace brisko::migrate
