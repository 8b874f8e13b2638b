#include "migrate/repository_runs.h"

#include "base/paths.h"
#include "base/strings.h"
#include "migrate/repository_just.h"
#include "migrate/repository_make.h"
#include "migrate/repository_packages.h"
#include "migrate/repository_tasks.h"

namespace brisko::migrate {

namespace runs {

std::optional<std::string> readableFolder(std::string_view folder) {
  if (folder.empty()) return std::string();
  if (folder.starts_with('~') || folder.starts_with('/') || folder.starts_with('$')) return std::nullopt;
  std::string rel = repositoryPath(folder);
  if (rel.empty() || rel == ".") return std::nullopt;
  return rel;
}

std::string inside(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fs::joinPath(folder, name);
}

std::vector<std::string> makeLines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  for (std::string_view raw : splitLines(text)) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // A recipe line continued: make takes the recipe tab off the next line too.
    if (!line.empty() && raw.starts_with('\t')) raw.remove_prefix(1);
    std::size_t backslashes = 0;
    while (backslashes < raw.size() && raw[raw.size() - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) {
      line += raw.substr(0, raw.size() - 1);
      line += ' ';
      continue;
    }
    line += raw;
    out.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) out.push_back(std::move(line));
  return out;
}

std::string_view withoutComment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

}  // namespace runs

const FileRunner* fileRunner(std::string_view program) {
  static constexpr FileRunner kRunners[] = {
      {"make", makeRun},          {"gmake", makeRun},         {"npm", packageScriptRun}, {"yarn", packageScriptRun},
      {"pnpm", packageScriptRun}, {"bun", packageScriptRun},  {"run-s", packageScriptRun}, {"run-p", packageScriptRun},
      {"npm-run-all", packageScriptRun}, {"just", justRun},   {"task", taskRun},
  };
  for (const FileRunner& r : kRunners) {
    if (r.program == program) return &r;
  }
  return nullptr;
}

std::optional<ScriptCall> scriptCall(const CommandWords& command) {
  const std::string program = programName(command[0]);
  ScriptCall call;
  std::size_t at = 0;  // the script's word
  if (const std::optional<ShellInvocation> shell = shellInvocation(command)) {
    if (shell->runs != ShellInvocation::Runs::File) return std::nullopt;
    at = shell->at;
  } else if (program == "source" || command[0] == ".") {
    if (command.size() < 2) return std::nullopt;
    at = 1;
    call.sourced = true;
  } else if (command[0].find('/') != std::string::npos && !command[0].starts_with('/') &&
             !command[0].starts_with('$') && !command[0].starts_with('~') &&
             (command[0].ends_with(".sh") || command[0].ends_with(".bash"))) {
    // Run by its path: a shell script by its name. Other programs a repository holds
    // (./gradlew, ./mvnw, ./configure) are judged as programs of their own.
    at = 0;
  } else {
    return std::nullopt;
  }
  call.path = command[at];
  if (call.path.empty() || call.path.starts_with('/') || call.path.starts_with('$') || call.path.starts_with('~')) {
    return std::nullopt;
  }
  if (call.path.find('/') == std::string::npos) call.path = "./" + call.path;
  call.asProgram.push_back(call.path);
  call.asProgram.insert(call.asProgram.end(), command.begin() + static_cast<std::ptrdiff_t>(at) + 1, command.end());
  return call;
}

std::optional<RepositoryRun> scriptRun(const ScriptCall& call, std::string_view folder, const RepositoryFiles& files) {
  std::optional<std::string> dir = runs::readableFolder(folder);
  if (!dir) return std::nullopt;
  std::optional<std::string> text = files.read(inFolder(*dir, call.path));
  if (!text) return std::nullopt;
  return RepositoryRun{.scripts = {std::move(*text)}, .folder = *dir, .sourced = call.sourced};
}

}  // namespace brisko::migrate
