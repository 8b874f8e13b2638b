#include "migrate/outside_systems.h"

#include <fnmatch.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "migrate/pipeline_text.h"
#include "migrate/shell_walk.h"
#include "migrate/shell_words.h"

namespace brisko::migrate {

namespace {

constexpr std::string_view kUsageAsks[] = {"--version", "--help", "-h"};
constexpr std::string_view kReadMethods[] = {"GET", "HEAD", "OPTIONS"};

// The program is only asked its version or how to use it.
bool onlyAsksUsage(const CommandWords& command) {
  return command.size() > 1 && std::all_of(command.begin() + 1, command.end(), [](const std::string& w) {
           return std::find(std::begin(kUsageAsks), std::end(kUsageAsks), w) != std::end(kUsageAsks);
         });
}

// Whether name is one of the options; an option ending in '*' stands for any that begins so.
bool isListedOption(std::string_view name, std::span<const std::string_view> options) {
  return std::any_of(options.begin(), options.end(), [&](std::string_view o) {
    return o.ends_with('*') ? name.starts_with(o.substr(0, o.size() - 1)) : name == o;
  });
}

struct ReadOption {
  std::string name;        // "--data", "-X"
  std::string_view value;  // "" for an option that takes none
};

// A command's words after the program as the program reads them.
struct ReadWords {
  std::vector<ReadOption> options;
  std::vector<std::string_view> operands;
};

ReadWords readWords(const CommandWords& command, std::span<const std::string_view> valued) {
  ReadWords out;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < command.size(); ++i) {
    const std::string_view w = command[i];
    if (optionsEnded || w.size() < 2 || w[0] != '-') {
      out.operands.push_back(w);
      continue;
    }
    if (w == "--") {
      optionsEnded = true;
      continue;
    }
    auto nextWord = [&]() { return i + 1 < command.size() ? std::string_view(command[++i]) : std::string_view(); };
    const std::size_t eq = w.find('=');
    const std::string_view name = w.substr(0, eq);
    if (w.starts_with("--") || isListedOption(name, valued)) {  // --name, --name=value, -chdir=dir
      std::string_view value = eq != std::string_view::npos ? w.substr(eq + 1)
                               : isListedOption(name, valued)    ? nextWord()
                                                           : std::string_view();
      out.options.push_back({std::string(name), value});
      continue;
    }
    // Short options, one or several (-sSL): the first that takes a value takes the rest of
    // the word (-XPOST) or the next word (-avze ssh).
    for (std::size_t k = 1; k < w.size(); ++k) {
      std::string letter = {'-', w[k]};
      if (isListedOption(letter, valued)) {
        out.options.push_back({std::move(letter), k + 1 < w.size() ? w.substr(k + 1) : nextWord()});
        break;
      }
      out.options.push_back({std::move(letter), {}});
    }
  }
  return out;
}

// Whether the option is given; "--skip=publish" asks for --skip with publish in its
// comma-separated value.
bool optionGiven(const ReadWords& words, std::string_view pattern) {
  const std::size_t eq = pattern.find('=');
  const std::string_view name = pattern.substr(0, eq);
  return std::any_of(words.options.begin(), words.options.end(), [&](const ReadOption& o) {
    if (!isListedOption(o.name, std::span(&name, 1))) return false;
    if (eq == std::string_view::npos) return true;
    const std::vector<std::string> items = split(o.value, ',');
    return std::find(items.begin(), items.end(), pattern.substr(eq + 1)) != items.end();
  });
}

bool anyOptionGiven(const ReadWords& words, std::span<const std::string_view> patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view p) { return optionGiven(words, p); });
}

// How many operands the operation the command begins with takes: none for a row without
// operations; nothing when it begins with none of them.
std::optional<std::size_t> operationLength(std::span<const std::string_view> operands,
                                           std::span<const std::string_view> operations) {
  if (operations.empty()) return 0;
  for (const std::string_view& op : operations) {
    if (startsWithOperation(operands, std::span(&op, 1))) return fields(op).size();
  }
  return std::nullopt;
}

// A location another host holds: a URL (s3://, rsync://, not file://), host:path as scp
// and rsync read it (a colon before any slash), or a variable alone, whose value may be
// either.
bool namesRemoteHost(std::string_view location) {
  if (std::size_t scheme = location.find("://"); scheme != std::string_view::npos) {
    return location.substr(0, scheme) != "file";
  }
  if (location.starts_with('$') && location.find('/') == std::string_view::npos) return true;
  const std::size_t colon = location.starts_with('[') ? location.find("]:") : location.find(':');
  return colon != std::string_view::npos && colon > 0 && location.substr(0, colon).find('/') == std::string_view::npos;
}

// A request's target on this machine: a loopback host (localhost, 127.0.0.0/8, [::1],
// 0.0.0.0), with or without a scheme, user or port.
bool isLoopbackTarget(std::string_view target) {
  std::string_view rest = target;
  if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  const std::string host =
      lower(rest.starts_with('[') ? rest.substr(0, rest.find(']') + 1) : rest.substr(0, rest.find(':')));
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]" || host == "0.0.0.0") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Whether the request names a method that writes or, naming none, sends a body.
bool sendsWriteRequest(const OutsideSystemRow& row, const ReadWords& words) {
  std::string_view method;
  for (const ReadOption& o : words.options) {
    if (isListedOption(o.name, row.methods)) method = o.value;
  }
  if (!method.empty()) {
    const std::string m = upper(method);
    return std::find(std::begin(kReadMethods), std::end(kReadMethods), m) == std::end(kReadMethods);
  }
  return anyOptionGiven(words, row.flags);
}

// A GraphQL query only reads: a request to a .../graphql endpoint whose query is written
// in the command and holds no mutation. Other named fields (owner=$OWNER) are its
// variables; a query from a file, standard input or a shell variable is not known.
bool isGraphQLQuery(std::span<const std::string_view> targets, const OutsideSystemRow& row, const ReadWords& words) {
  if (targets.empty()) return false;
  for (std::string_view t : targets) {
    t = t.substr(0, t.find_first_of("?#"));
    while (t.ends_with('/')) t.remove_suffix(1);
    if (!t.ends_with("graphql")) return false;
  }
  bool query = false;
  for (const ReadOption& o : words.options) {
    if (!isListedOption(o.name, row.flags)) continue;
    std::string_view text = o.value;
    const std::size_t eq = text.find('=');
    if (eq != std::string_view::npos && isShellName(text.substr(0, eq))) {
      if (text.substr(0, eq) != "query") continue;
      text = text.substr(eq + 1);
    }
    if (text.starts_with('@') || text.starts_with('$') || text.find("mutation") != std::string_view::npos) return false;
    query = true;
  }
  return query;
}

// Whether an operand matches one of the globs, whole or after its last ":".
bool operandMatches(std::string_view operand, std::span<const std::string_view> globs) {
  const std::string whole(operand);
  const std::size_t colon = operand.rfind(':');
  const std::string last(colon == std::string_view::npos ? operand : operand.substr(colon + 1));
  return std::any_of(globs.begin(), globs.end(), [&](std::string_view glob) {
    const std::string pattern(glob);
    return fnmatch(pattern.c_str(), whole.c_str(), 0) == 0 || fnmatch(pattern.c_str(), last.c_str(), 0) == 0;
  });
}

// A Docker host other than this machine: ssh://, tcp:// and the like to a host that is
// not a loopback address; unix:// and npipe:// sockets are this machine's.
bool isRemoteDockerHost(std::string_view host) {
  if (host.empty() || host.starts_with("unix://") || host.starts_with("npipe://") || host.starts_with('/')) return false;
  if (host.starts_with('$')) return false;  // a value nobody sets: the default socket
  return !isLoopbackTarget(host);
}

// Whether the command works on another host (OutsideMatch::RemoteHost).
bool onRemoteHost(const OutsideSystemRow& row, const ReadWords& words, const CommandPlace& place) {
  for (const ReadOption& o : words.options) {
    if (isListedOption(o.name, row.flags) && isRemoteDockerHost(o.value)) return true;
  }
  for (std::string_view name : row.hostVariables) {
    const std::string prefix = std::string(name) + "=";
    for (const std::string& given : place.given) {
      if (given.starts_with(prefix) && isRemoteDockerHost(std::string_view(given).substr(prefix.size()))) return true;
    }
    for (const Assignments* layer : place.vars) {
      auto it = layer->find(name);
      if (it != layer->end() && std::any_of(it->second.begin(), it->second.end(), isRemoteDockerHost)) return true;
    }
  }
  return false;
}

bool rowHolds(const OutsideSystemRow& row, const ReadWords& words, const CommandPlace& place) {
  if (anyOptionGiven(words, row.unless)) return false;
  std::span<const std::string_view> ops = words.operands;
  while (!ops.empty() && std::find(row.tracks.begin(), row.tracks.end(), ops.front()) != row.tracks.end()) {
    ops = ops.subspan(1);
  }
  switch (row.match) {
    case OutsideMatch::Operation:
      return startsWithOperation(ops, row.operations);
    case OutsideMatch::WithFlag:
      return startsWithOperation(ops, row.operations) && anyOptionGiven(words, row.flags);
    case OutsideMatch::CopyToRemote: {
      const std::optional<std::size_t> length = operationLength(ops, row.operations);
      return length && ops.size() > *length + 1 &&
             std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(*length) + 1, ops.end(), namesRemoteHost);
    }
    case OutsideMatch::Bare:
      return ops.empty();
    case OutsideMatch::Always:
      return !startsWithOperation(ops, row.operations);
    case OutsideMatch::HasOperand:
      return !ops.empty();
    case OutsideMatch::WriteRequest: {
      const std::optional<std::size_t> length = operationLength(ops, row.operations);
      if (!length || !sendsWriteRequest(row, words)) return false;
      const std::span<const std::string_view> targets = std::span(ops).subspan(*length);
      if (!targets.empty() && std::all_of(targets.begin(), targets.end(), isLoopbackTarget)) return false;
      return !isGraphQLQuery(targets, row, words);
    }
    case OutsideMatch::RunsTarget:
      if (place.runsRead) return false;  // what the target runs was judged
      if (row.operations.empty()) return std::any_of(ops.begin(), ops.end(), isOutsideTargetName);
      for (const std::string_view& op : row.operations) {
        const std::size_t n = fields(op).size();
        if (startsWithOperation(ops, std::span(&op, 1)) && n < ops.size() && isOutsideTargetName(ops[n])) return true;
      }
      return false;
    case OutsideMatch::NamedScript:
      return !place.runsRead && !ops.empty() && isOutsideTargetName(ops[0]) &&
             std::find(row.operations.begin(), row.operations.end(), ops[0]) == row.operations.end();
    case OutsideMatch::AnyOperand:
      return std::any_of(ops.begin(), ops.end(), [&](std::string_view op) { return operandMatches(op, row.operations); });
    case OutsideMatch::PushesTo: {
      const std::optional<std::size_t> length = operationLength(ops, row.operations);
      if (!length || ops.size() <= *length) return false;
      return std::any_of(row.flags.begin(), row.flags.end(), [&](std::string_view f) { return ops.back().starts_with(f); });
    }
    case OutsideMatch::AnyRemote: {
      const std::optional<std::size_t> length = operationLength(ops, row.operations);
      return length && std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(*length), ops.end(), namesRemoteHost);
    }
    case OutsideMatch::OptionGiven:
      return anyOptionGiven(words, row.flags);
    case OutsideMatch::RemoteHost:
      return onRemoteHost(row, words, place);
  }
  return false;
}

Verdict outsideCommand(const CommandWords& command, const CommandPlace& place) {
  const OutsideSystemRow* row = outsideSystemRow(command, place);
  return row ? Verdict(row->why) : std::nullopt;
}

// A script from the network run by a shell runs whatever its address serves; an uploader
// whose address is known is judged as its program (codecov.io's as codecov).
Verdict networkScript(const CommandWords& download) {
  static constexpr std::pair<std::string_view, std::string_view> kUploaders[] = {{"codecov.io", "codecov"}};
  for (const auto& uploader : kUploaders) {
    const bool from = std::any_of(download.begin(), download.end(),
                                  [&](const std::string& w) { return w.find(uploader.first) != std::string::npos; });
    if (from) {
      if (Verdict v = outsideCommand({std::string(uploader.second)}, {})) return v;
    }
  }
  return "runs a script from the network";
}

}  // namespace

const CommandJudge& outsideSystemJudge() {
  static const CommandJudge judge{.command = outsideCommand, .downloadIntoShell = networkScript, .followsFiles = true};
  return judge;
}

const OutsideSystemRow* outsideSystemRow(const CommandWords& command, const CommandPlace& place) {
  // A dry run prints what it would do.
  if (command.empty() || hasFlag(command, kDryRun) || onlyAsksUsage(command)) return nullptr;
  std::string program = programName(command[0]);
  for (const PackageProgram& p : outsidePackagePrograms()) {
    if (command[0] == p.package || program == p.package) program = p.program;
  }
  for (const OutsideSystemRow& row : outsideSystemRows()) {
    if (row.program == program && rowHolds(row, readWords(command, row.valued), place)) return &row;
  }
  return nullptr;
}

bool isOutsideTargetName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"deploy", "publish", "release", "upload"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](std::string_view n) {
    return name.starts_with(n) &&
           (name.size() == n.size() || std::string_view(":-_.").find(name[n.size()]) != std::string_view::npos);
  });
}

std::vector<OutsideCommand> outsideSystemCommands(std::string_view script, const Assignments& known,
                                                  const RepositoryFiles* files, FollowCache* cache) {
  std::vector<OutsideCommand> out;
  const WalkStart start{.files = files, .cache = cache};
  for (JudgedCommand& found : judgedCommands(script, outsideSystemJudge(), known, start)) {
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

std::string outsideNoOpWarning(std::string_view place, const OutsideCommand& found) {
  return fmt::format("{} runs \"{}\", which {} — taken out as a no-op (marked \"{}\") while the rest of its script "
                     "runs; put it back to run it",
                     place, found.command, found.why, trimSpace(kOutsideMarker));
}

std::string outsideFallbackWarning(std::string_view place, const OutsideCommand& found) {
  return fmt::format("{} runs \"{}\", which {}, as a fallback after \"||\" — the fallback is not run here: taken "
                     "out (marked \"{}\"), the failure before it stands; put it back to run it",
                     place, found.command, found.why, trimSpace(kOutsideMarker));
}

std::string outsideWaitWarning(std::string_view place, const OutsideCommand& found) {
  return fmt::format("{} runs \"{}\", which {}, as the condition of a loop that waits on it — the wait is not done "
                     "here: taken out (marked \"{}\"), the loop ends at once; put it back to run it",
                     place, found.command, found.why, trimSpace(kOutsideMarker));
}

}  // namespace brisko::migrate
