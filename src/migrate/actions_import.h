// All GitHub Actions workflows of a folder (or one workflow file) joined into one pipeline
// file: each workflow goes through the workflow converter, its trigger header is dropped,
// a comment line names the workflow, and one `stages:` list holds the stages of all of
// them. A stage name that occurs again is marked with an UNRESOLVED comment and a warning.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

// The lower-cased name ends in ".yml" or ".yaml".
bool hasYAMLExt(std::string_view name);

// The workflow files: the input itself when it is a YAML file, or the YAML files directly
// in the folder (sub-folders are not searched), sorted. The input defaults to
// ".github/workflows". Errors: "path not found: %s", "not a YAML file: %s",
// "read dir %s: %w". An empty list is no error.
Result<std::vector<std::string>> discoverActionsWorkflows(const std::string& input);

struct actionsImport {
  std::string text;
  std::vector<std::string> warnings;
  std::vector<EnvVarRef> secrets;
};
// Converts each workflow in turn; root is the repository whose local actions they use,
// which `brisko run` runs in: the current folder unless given.
actionsImport convertActionsFiles(const std::vector<std::string>& paths, const std::string& root = ".");

// The converted text from its "stages:" line on (the trigger header dropped); the whole
// text when it has no such line after its first character.
std::string stripActionsHeader(std::string_view converted);

// The stage name of a stage entry line ("  - name: <name>"), the quotes of a quoted name
// removed; nothing for any other line.
std::optional<std::string> stageNameFrom(std::string_view line);

// Copies one workflow's kept text line by line into out, with an UNRESOLVED comment before
// each stage whose name was seen before (seen: name to the path it was first seen in).
void annotateDuplicateStages(std::string& out, std::string_view text, const std::string& path,
                             std::map<std::string, std::string>& seen, std::vector<std::string>& warnings);

// Writes the joined text to path (mode 0644, atomically). Without force an existing path
// of any kind is "%s already exists (use --force to overwrite)". A text that does not load
// as a pipeline file is refused. No backup is made.
Status writeImportOutput(const std::string& path, std::string_view text, bool force);

}  // namespace brisko::migrate
