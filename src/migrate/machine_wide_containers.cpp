// The machine-wide kinds of the container engines: docker's, podman's and nerdctl's containers,
// images and volumes are the machine's, shared by every project on it (in CI they belong
// to a throw-away daemon; here they are the developer's, their local databases among the
// volumes). Removing every one of them, or dropping a database inside one, changes the
// machine; a job's own work (docker build, run, compose up, exec of its tests) does not.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "migrate/machine_wide.h"
#include "migrate/machine_wide_kinds.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_wrappers.h"

namespace brisko::migrate::machine_wide_kinds {

namespace {

// Options that all take a value, as pastOptions reads them.
template <std::size_t N>
constexpr std::array<WrapperOption, N> valueOptions(const std::string_view (&names)[N]) {
  std::array<WrapperOption, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = {names[k]};
  return out;
}
constexpr auto kDockerOptions = valueOptions(kDockerValuedOptions);
constexpr auto kPodmanOptions = valueOptions(kPodmanValuedOptions);
constexpr auto kNerdctlOptions = valueOptions(kNerdctlValuedOptions);
// The options of exec (docker's, podman's and compose's) that take a value.
constexpr WrapperOption kExecOptions[] = {{"-e"},         {"--env"},  {"--env-file"}, {"-u"},     {"--user"},
                                          {"-w"},         {"--workdir"}, {"--detach-keys"}, {"--index"}, {"--preserve-fds"}};

bool isEngine(std::string_view program) { return isOneOf(program, {"docker", "podman", "nerdctl"}); }
bool isCompose(std::string_view program) { return isOneOf(program, {"docker-compose", "podman-compose"}); }
// The options that take a value of the engine, or of its compose (podman-compose is podman's).
std::span<const WrapperOption> engineOptions(std::string_view program) {
  if (program.starts_with("podman")) return kPodmanOptions;
  if (program == "nerdctl") return kNerdctlOptions;
  return kDockerOptions;
}

// The words of a command substitution ($(...) or `...`), as the shell splits them; none for
// another word.
std::optional<CommandWords> substituted(std::string_view word) {
  std::string_view inner;
  if (word.starts_with("$(") && word.ends_with(")")) {
    inner = word.substr(2, word.size() - 3);
  } else if (word.size() > 1 && word.starts_with('`') && word.ends_with('`')) {
    inner = word.substr(1, word.size() - 2);
  } else {
    return std::nullopt;
  }
  const ShellScan scan = scanShell(inner);
  if (scan.commands.size() != 1) return std::nullopt;
  CommandWords out;
  for (const ShellWord& w : scan.commands.front().words) out.push_back(w.text);
  return out;
}

// A filter that narrows a listing to the job's own: by name, label, image or id.
bool narrowingFilter(std::string_view filter) {
  return isOneOf(filter.substr(0, filter.find('=')), {"name", "label", "ancestor", "reference", "id"});
}

// Whether the words list every container or image of the engine: ps, images, container
// ls, image ls (as ids or in any format), with no filter by name, label or image and,
// for images, no repository named.
bool listsEvery(const CommandWords& list) {
  if (list.empty()) return false;
  const std::string program = programName(list[0]);
  if (!isEngine(program)) return false;
  std::size_t i = pastOptions(list, 1, engineOptions(program), false);
  if (i < list.size() && isOneOf(list[i], {"container", "image", "pod", "volume", "network"})) ++i;
  if (i >= list.size() || !isOneOf(list[i], {"ps", "ls", "list", "images"})) return false;
  bool narrowed = false;
  constexpr WrapperOption kListOptions[] = {{"-f", OptionRole::Value}, {"--filter", OptionRole::Value},
                                            {"--format", OptionRole::Value}, {"-n", OptionRole::Value},
                                            {"--last", OptionRole::Value}};
  for (i = i + 1; i < list.size();) {
    i = pastOptions(list, i, kListOptions, true, [&](const OptionWord& o) {
      if ((o.name == "-f" || o.name == "--filter") && o.value && narrowingFilter(*o.value)) narrowed = true;
      // The last few made are likely the job's own.
      if (o.name == "-n" || o.name == "--last" || o.name == "-l" || o.name == "--latest") narrowed = true;
      return true;
    });
    if (i < list.size()) {
      narrowed = true;  // a repository named (docker images -q app)
      ++i;
    }
  }
  return !narrowed;
}

// The command exec runs in a container (docker exec, docker container exec, docker compose
// exec, docker-compose exec; podman's alike): its words after exec's options and the
// container or service; none for another command.
std::optional<CommandWords> execCommand(const CommandWords& words) {
  const std::string program = programName(words[0]);
  std::size_t i = 1;
  if (isEngine(program)) {
    i = pastOptions(words, i, engineOptions(program), false);
    if (i < words.size() && words[i] == "compose") i = pastOptions(words, i + 1, engineOptions(program), false);
    else if (i < words.size() && words[i] == "container") ++i;
  } else if (isCompose(program)) {
    i = pastOptions(words, i, engineOptions(program), false);
  } else {
    return std::nullopt;
  }
  if (i >= words.size() || words[i] != "exec") return std::nullopt;
  i = pastOptions(words, i + 1, kExecOptions, true);
  if (i + 1 >= words.size()) return std::nullopt;
  return CommandWords(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
}

Verdict dropVerdict(const CommandWords& words, const CommandPlace& place) {
  if (dropsDatabase(words, place)) return "drops a database";
  return std::nullopt;
}

}  // namespace

bool removesEvery(const MachineWideRow& row, const CommandWords& words, const CommandPlace&) {
  const std::vector<std::string_view> operands = commandOperands(words, row.valued);
  if (!startsWithOperation(operands, row.operations)) return false;
  if (withFlag(row, words, {})) return true;
  return std::any_of(words.begin() + 1, words.end(), [](const std::string& w) {
    const std::optional<CommandWords> list = substituted(w);
    return list && listsEvery(*list);
  });
}

// The client run in the container drops or empties a database, as a local client's
// command does (dropsDatabase), also inside a shell's -c script.
bool databaseInContainer(const MachineWideRow&, const CommandWords& words, const CommandPlace& place) {
  const std::optional<CommandWords> inner = execCommand(words);
  if (!inner) return false;
  if (dropsDatabase(*inner, place)) return true;
  const std::optional<ShellInvocation> shell = shellInvocation(*inner);
  if (!shell || shell->runs != ShellInvocation::Runs::String) return false;
  static const CommandJudge kDrops{.command = dropVerdict};
  return !judgedCommands((*inner)[shell->at], kDrops).empty();
}

}  // namespace brisko::migrate::machine_wide_kinds
