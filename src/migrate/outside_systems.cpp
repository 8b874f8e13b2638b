#include "migrate/outside_systems.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "migrate/pipeline_text.h"
#include "migrate/shell_walk.h"

namespace brisko::migrate {

namespace {

bool isRemote(std::string_view location) { return location.find("://") != std::string_view::npos; }

constexpr std::string_view kDryRun[] = {"--dry-run"};

Verdict outsideCommand(const CommandWords& command) {
  if (hasFlag(command, kDryRun)) return std::nullopt;  // prints what it would do
  const std::string program = programName(command[0]);
  for (const OutsideSystemRow& row : outsideSystemRows()) {
    if (row.program != program) continue;
    std::vector<std::string_view> ops = commandOperands(command, row.valued);
    bool hit = false;
    switch (row.match) {
      case OutsideMatch::Operation:
        hit = startsWithOperation(ops, row.operations);
        break;
      case OutsideMatch::WithFlag:
        hit = startsWithOperation(ops, row.operations) && hasFlag(command, row.flags);
        break;
      case OutsideMatch::CopyToRemote:
        hit = startsWithOperation(ops, row.operations) && isRemote(ops.back());
        break;
      case OutsideMatch::Bare:
        hit = ops.empty();
        break;
    }
    if (hit) return row.why;
  }
  return std::nullopt;
}

const CommandJudge& outsideJudge() {
  static const CommandJudge judge{.command = outsideCommand};
  return judge;
}

}  // namespace

std::vector<OutsideCommand> outsideSystemCommands(std::string_view script) {
  std::vector<OutsideCommand> out;
  for (JudgedCommand& found : judgedCommands(script, outsideJudge())) {
    out.push_back({std::move(found.command), std::string(found.why)});
  }
  return out;
}

std::string outsideSystemGuard(const OutsideCommand& found) {
  return fmt::format("\"{}\" {}", found.command, found.why);
}

std::string outsideSystemWarning(std::string_view place, const OutsideCommand& found) {
  return fmt::format("{} runs \"{}\", which {} — written commented out (marked \"{}\"); uncomment to run it", place,
                     found.command, found.why, trimSpace(kGuardMarker));
}

}  // namespace brisko::migrate
