/*
 * Works out what a command runs from the repository's own files. fileRunner picks the reader for a
 * runner's program name, and each reader parses its command line with readRunnerLine, which walks
 * the words getopt-style through pastOptions and hands each option and operand to that reader's
 * callbacks. scriptCall recognises a command that runs a repository shell script and rewrites it
 * with the script as its program; scriptRun then reads that script's text as one script.
 */
#include "migrate/repository_runs.h"

#include <algorithm>

#include "base/strings.h"
#include "migrate/repository_just.h"
#include "migrate/repository_make.h"
#include "migrate/repository_packages.h"
#include "migrate/repository_tasks.h"

namespace brisko::migrate {

const FileRunner* fileRunner(std::string_view program) {
  static constexpr FileRunner kRunners[] = {
      {"make", makeRun},          {"gmake", makeRun},         {"npm", packageScriptRun}, {"yarn", packageScriptRun},
      {"pnpm", packageScriptRun}, {"bun", packageScriptRun},  {"run-s", packageScriptRun}, {"run-p", packageScriptRun},
      {"npm-run-all", packageScriptRun}, {"just", justRun},   {"task", taskRun},
  };
  // A linear search by exact name; the returned pointer is into a static table, so it stays valid.
  for (const FileRunner& r : kRunners) {
    if (r.program == program) return &r;
  }
  return nullptr;
}

std::optional<std::size_t> readRunnerLine(const CommandWords& words, const RunnerOptions& options,
                                          const std::function<LineRead(const OptionWord&, std::size_t& next)>& option,
                                          const std::function<LineRead(std::size_t at)>& operand) {
  // An option counts as known when o.known is set or its name is in the flags list; any other
  // option makes the whole line unreadable.
  const auto known = [&](const OptionWord& o) {
    return o.known != nullptr || std::find(options.flags.begin(), options.flags.end(), o.name) != options.flags.end();
  };
  std::size_t i = 1;
  while (i < words.size()) {
    if (words[i] == "--") return i;
    if (words[i].size() < 2 || words[i][0] != '-') {
      const LineRead read = operand(i++);
      if (read == LineRead::CannotTell) return std::nullopt;
      if (read == LineRead::Rest) return i;
      continue;
    }
    LineRead read = LineRead::On;
    std::optional<std::size_t> moved;
    std::size_t touched = i;  // the last word an option or its value stands in
    const std::size_t past = pastOptions(words, i, options.valued, options.grouped, [&](const OptionWord& o) {
      // touched is the option's value word when it has one, so next starts just past it: for make
      // -C dir build, touched is 2 and next is 3.
      touched = std::max(o.at, o.valueAt);
      if (!known(o)) {
        read = LineRead::CannotTell;
        return false;
      }
      std::size_t next = touched + 1;
      read = option(o, next);
      if (read == LineRead::On && next == touched + 1) return true;
      // Only a valued option (which ends its group) or the end of the reading moves on
      // elsewhere, so no option of a group is left unread.
      moved = next;
      return false;
    });
    if (read == LineRead::CannotTell) return std::nullopt;
    // Rest from an option ends the runner's words at the index the callback left in next.
    if (read == LineRead::Rest) return *moved;
    // A moved next is where reading resumes: for make -j build, a callback that gives back word 2
    // makes i 2, so build is read as an operand.
    if (moved) {
      i = *moved;
    } else if (past > touched + 1 && words[past - 1] == "--") {
      return past - 1;  // pastOptions passed the "--" that ends the options
    } else {
      i = past;
    }
  }
  return words.size();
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
  // Absolute, variable and home paths lie outside what the view can read, so they give nothing.
  if (call.path.empty() || call.path.starts_with('/') || call.path.starts_with('$') || call.path.starts_with('~')) {
    return std::nullopt;
  }
  // A bare name gets "./" so the path always holds a slash: source x.sh a, with at 1, gives
  // asProgram {"./x.sh", "a"}.
  if (call.path.find('/') == std::string::npos) call.path = "./" + call.path;
  call.asProgram.push_back(call.path);
  call.asProgram.insert(call.asProgram.end(), command.begin() + static_cast<std::ptrdiff_t>(at) + 1, command.end());
  return call;
}

std::optional<RepositoryRun> scriptRun(const ScriptCall& call, std::string_view folder, const RepositoryFiles& files) {
  std::optional<std::string> dir = runs::readableFolder(folder);
  if (!dir) return std::nullopt;
  // The script is read from the command's folder and its whole text becomes one script; sourced is
  // carried over from the call.
  std::optional<std::string> text = files.read(inFolder(*dir, call.path));
  if (!text) return std::nullopt;
  return RepositoryRun{.scripts = {std::move(*text)}, .folder = *dir, .sourced = call.sourced};
}

}  // namespace brisko::migrate
