// The warnings of the script writer: what a step's script was changed in, named at its stage.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "migrate/shell_script.h"

namespace brisko::migrate {

namespace {

// The commands, each between double quotes, joined by ", ".
std::string quotedList(const std::vector<std::string>& commands) {
  std::vector<std::string> quoted;
  quoted.reserve(commands.size());
  // Each command is wrapped in double quotes before the join, so a list of `make` and `docker rm`
  // reads `"make", "docker rm"`.
  for (const std::string& c : commands) quoted.push_back("\"" + c + "\"");
  return join(quoted, ", ");
}

// The files moved, as `"<command>" <verb> <path>` and where each went, each list joined.
std::pair<std::string, std::string> movedList(const std::vector<MovedWrite>& moved, std::string_view verb) {
  // Both lists are filled in the same order, so the n-th named entry and the n-th destination come
  // from the same MovedWrite.
  std::vector<std::string> named;
  std::vector<std::string> to;
  for (const MovedWrite& m : moved) {
    // With verb "writes", command `make` and path `/etc/app.conf` give `"make" writes
    // /etc/app.conf`.
    named.push_back(fmt::format("\"{}\" {} {}", m.command, verb, m.path));
    to.push_back(m.to);
  }
  return {join(named, ", "), join(to, ", ")};
}

}  // namespace

std::string movedWriteWarning(std::string_view place, const std::vector<MovedWrite>& moved) {
  // The verb "writes" lets each named entry run on into "outside the repository"; the destinations
  // follow in parentheses.
  const auto [writes, to] = movedList(moved, "writes");
  return fmt::format("Stage '{}': {} outside the repository; written into the run's private folder instead ({})", place,
                     writes, to);
}

std::string uncheckedWarning(std::string_view place, const std::vector<std::string>& commands) {
  // Takes the commands whose program is named through a variable, listed quoted by quotedList.
  return fmt::format("Stage '{}': {} names its program by a variable, which could not be checked; check it before "
                     "running",
                     place, quotedList(commands));
}

std::string movedReadWarning(std::string_view place, const std::vector<MovedWrite>& reads) {
  // Uses the same "reads" entries as otherStageReadWarning; the two differ only in saying the file
  // came from an earlier write of this job rather than another stage.
  const auto [named, to] = movedList(reads, "reads");
  return fmt::format("Stage '{}': {}, which an earlier write of the job put into the run's private folder; read "
                     "there instead ({})",
                     place, named, to);
}

std::string otherStageReadWarning(std::string_view place, const std::vector<MovedWrite>& reads) {
  const auto [named, to] = movedList(reads, "reads");
  return fmt::format("Stage '{}': {}, which a write of another stage put into the run's private folder; read there "
                     "instead ({})",
                     place, named, to);
}

std::string unreadScriptWarning(std::string_view place, const std::vector<std::string>& commands) {
  // Names the commands that run a script brisko could not read.
  return fmt::format("Stage '{}': {} runs a script brisko could not read, which could not be checked; check it "
                     "before running",
                     place, quotedList(commands));
}

std::string fallbackWarning(std::string_view place, const std::vector<std::string>& commands) {
  // Names the fallbacks after "||" that are not run, so the failure before them stands.
  return fmt::format("Stage '{}': {} is a fallback after \"||\" that is not run here: the failure before it stands",
                     place, quotedList(commands));
}

std::string loopWaitWarning(std::string_view place, const std::vector<std::string>& commands) {
  // Names the loop conditions whose wait is skipped, so the loop ends at once.
  return fmt::format("Stage '{}': {} is the condition of a loop that waits on it, and the wait is not done here: the "
                     "loop ends at once",
                     place, quotedList(commands));
}

std::string withoutSudoWarning(std::string_view place, const std::vector<std::string>& commands) {
  // Names the commands that run here without sudo.
  return fmt::format("Stage '{}': {} runs without sudo here: what it runs changes nothing outside the repository",
                     place, quotedList(commands));
}

}  // namespace brisko::migrate
