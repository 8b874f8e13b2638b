// Carrying a fix out: writing its files, or running its command without a shell.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/glob.h"
#include "base/walk.h"
#include "base/gotext.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"
#include "heal/ai_tools.h"
#include "heal/heal.h"

namespace brisko::heal {

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Why a fix may neither write nor name a cleaned relative path, or nothing: a .git folder,
// whose configuration and hooks run code on later git commands, so that writing there
// reaches as far as a global setting does; or a tool's own configuration, which names the
// programs, proxies and package indexes of the checks that follow (heal/ai_tools.h).
// Compared without case, as on the case-insensitive file systems of macOS.
std::optional<std::string> reservedPath(std::string_view clean) {
  const ToolConfiguration& config = toolConfiguration();
  const std::vector<std::string> parts = split(clean, '/');
  for (const auto& part : parts) {
    if (equalFold(part, ".git")) return "is in .git";
  }
  for (const auto& part : parts) {
    const std::string name = lower(part);
    if (std::find(config.folders.begin(), config.folders.end(), name) != config.folders.end()) {
      return "is a tool's own configuration";
    }
  }
  const std::string name = lower(parts.empty() ? std::string() : parts.back());
  for (std::string_view pattern : config.files) {
    if (fs::match(pattern, name).value_or(false)) return "is a tool's own configuration";
  }
  return std::nullopt;
}

// The path below folder that a cleaned relative path reaches once the symbolic links on
// its way are followed; what does not exist yet is kept as written. The path itself when
// it cannot be told (pathInside has then refused it, or will).
std::string reachedPath(const std::string& folder, const std::string& clean) {
  auto root = fs::realPath(folder);
  if (!root) return clean;
  std::string existing = fs::joinPath(folder, clean);
  std::string rest;
  while (existing.size() > folder.size()) {
    if (auto real = fs::realPath(existing)) {
      const std::string reached = fs::joinPath(*real, rest);
      if (reached == *root) return ".";
      return reached.starts_with(*root + "/") ? reached.substr(root->size() + 1) : clean;
    }
    rest = fs::joinPath(fs::baseName(existing), rest);
    existing = parentOf(existing);
  }
  return clean;
}

// reservedPath of a relative path as written and as its links lead.
std::optional<std::string> reservedPlace(const std::string& folder, std::string_view rel) {
  const std::string clean = fs::cleanPath(rel);
  if (auto why = reservedPath(clean)) return why;
  return reservedPath(reachedPath(folder, clean));
}

// Every path is checked before anything is written, so a refused entry leaves the folder
// as it was.
Status applyFileFix(const std::string& folder, const Fix& fix) {
  std::vector<std::pair<std::string, std::string_view>> writes;  // full path, content
  for (const auto& entry : fix.FilesChanged) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    auto path = fs::pathInside(folder, std::string_view(entry).substr(0, eq));
    if (!path) return std::unexpected(Error::wrap("write refused", path.error()));
    if (auto why = reservedPlace(folder, std::string_view(entry).substr(0, eq))) {
      return fail("write refused: path " + gotext::quote(std::string_view(entry).substr(0, eq)) + " " + *why);
    }
    writes.emplace_back(std::move(*path), std::string_view(entry).substr(eq + 1));
  }
  for (const auto& [path, content] : writes) {
    const std::string dir = parentOf(path);
    if (auto st = fs::mkdirAll(dir, 0755); !st) return std::unexpected(Error::wrap("mkdir " + dir, st.error()));
    if (auto st = fs::writeFileAtomic(path, content, 0644); !st) {
      return std::unexpected(Error::wrap("write " + path, st.error()));
    }
  }
  return ok();
}

// Whether a fix's command was proposed by an AI reply rather than the strategy table.
bool aiProposed(const Fix& fix) { return fix.Pattern == "ai-cmd" || fix.Pattern == "AI deep analysis"; }

Status refused(const std::string& program, const std::string& why) {
  return fail(program + " refused: " + why, std::string(kErrFixRefused));
}

// The name of an option as its program reads it: without its dashes, cut at the value
// ("--global=true" and "-global" -> "global"; MSBuild's "-p:Name=x" -> "p").
std::string_view optionName(std::string_view word) {
  while (word.starts_with("-")) word.remove_prefix(1);
  return word.substr(0, word.find_first_of("=:"));
}

// Whether an option word is one of refusedOptions (see AITool::refusedOptions), its name
// compared without case when ignoreCase.
bool refusedOption(std::string_view word, std::span<const std::string_view> refusedOptions, bool ignoreCase = false) {
  const std::string folded = ignoreCase ? lower(word) : std::string(word);
  word = folded;
  for (std::string_view option : refusedOptions) {
    if (option.ends_with("*")) {
      if (word.starts_with(option.substr(0, option.size() - 1))) return true;
      continue;
    }
    const bool shortOption = option.size() == 2 && option[0] == '-' && option[1] != '-';
    if (!shortOption) {
      if (optionName(word) == optionName(option)) return true;
      continue;
    }
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') continue;
    if (word[1] == option[1]) return true;  // "-g", "-gD", "-p:Name=x"
    std::string_view letters = word.substr(1, word.find('=') - 1);
    const bool group = std::all_of(letters.begin(), letters.end(), [](char c) { return std::isalpha(uint8_t(c)); });
    if (group && letters.find(option[1]) != std::string_view::npos) return true;  // "-Dg"
  }
  return false;
}

// Whether a word names a path: absolute, or with a "/" or ".." in it.
bool namesPath(std::string_view word) {
  return word.find('/') != std::string_view::npos || word.find("..") != std::string_view::npos;
}

// Whether a word holds an address ("https://host/x", "git+ssh://..."): never a path in the
// folder, whatever fs::pathInside would make of it as a relative name.
bool namesAddress(std::string_view word) { return word.find("://") != std::string_view::npos; }

// Why a path from outside input may not be used, or nothing when it stays in folder: the
// folder itself, or a path fs::pathInside accepts (an absolute path counts when it lies
// below folder; symbolic links are followed to where they lead), never inside .git. A
// command that removes (rm, mv) may not name the folder itself either.
std::optional<std::string> leavesFolder(const std::string& folder, const std::string& path, bool removes) {
  std::string_view rel = path;
  if (rel.starts_with(folder + "/")) rel.remove_prefix(folder.size() + 1);
  if (rel == folder || fs::cleanPath(rel) == ".") {
    if (removes) return "is the folder itself";
    return std::nullopt;
  }
  if (auto inside = fs::pathInside(folder, rel); !inside) return "is outside " + folder;
  return reservedPlace(folder, rel);
}

// The parts of a word between the characters that join a name to its value or a value to
// its neighbours ("=", ":", ",", ";", "@", quotes, the brackets of JSON and lists), when it
// has any: the places a word may name inside itself. "-DargLine=-javaagent:/x/a.jar"
// names "/x/a.jar"; '{"setupFiles":["/x/s.js"]}' names "/x/s.js".
std::vector<std::string_view> innerParts(std::string_view word) {
  constexpr std::string_view kJoins = "=:,;@\"'[]{}()";
  std::vector<std::string_view> parts;
  if (word.find_first_of(kJoins) == std::string_view::npos) return parts;
  size_t start = 0;
  for (size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && kJoins.find(word[i]) == std::string_view::npos) continue;
    if (i > start) parts.push_back(word.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// Every place inside a word (see innerParts) is held to folder like a path, and may not
// start at the home folder ("~/x", which the tools that read such values expand). The
// refusal names the word as `noun` ("option", "argument") and the place.
Status innerPlacesInside(const std::string& folder, const std::string& program, std::string_view noun,
                         std::string_view word) {
  for (std::string_view part : innerParts(word)) {
    std::optional<std::string> why;
    if (part == "~" || part.starts_with("~/")) {
      why = "is outside " + folder;
    } else {
      why = leavesFolder(folder, std::string(part), /*removes=*/false);
    }
    if (why) {
      return refused(program,
                     fmt::format("{} {} names {}, which {}", noun, gotext::quote(word), gotext::quote(part), *why));
    }
  }
  return ok();
}

Status pathInsideFolder(const std::string& folder, const std::string& program, const std::string& path,
                        bool removes = false, std::string_view noun = "path") {
  if (auto why = leavesFolder(folder, path, removes)) {
    return refused(program, std::string(noun) + " " + gotext::quote(path) + " " + *why);
  }
  return ok();
}

// The value an option word carries in itself: after its "=" ("--target-directory=x",
// "-modfile=x"), else after the letter of a short option ("-tx"; a group of letters such
// as "-la" reads as a value too, which only costs a look at a file of that name). A long
// option without "=" carries none: its value, if any, is the next word.
std::string_view optionValue(std::string_view word) {
  if (const size_t eq = word.find('='); eq != std::string_view::npos) return word.substr(eq + 1);
  if (word.size() > 2 && word[1] != '-') return word.substr(2);
  return {};
}

// Whether a package argument, or the range after its "name@", is npm's "owner/repo[#ref]"
// shorthand for a GitHub repository: before any "#", a "/" with no ":" or "@" and no
// leading ".", "/" or "~" (a scoped name starts with "@"). Read more widely than npm reads
// it ("a/b/c" too), since a folder is written "./a/b/c" whatever the tool.
bool hostedShorthand(std::string_view package) {
  auto reads = [](std::string_view s) {
    s = s.substr(0, s.find('#'));
    return s.find('/') != std::string_view::npos && s.find_first_of(":@") == std::string_view::npos &&
           !s.starts_with('.') && !s.starts_with('/') && !s.starts_with('~');
  };
  const size_t at = package.find('@', 1);
  return reads(package) || (at != std::string_view::npos && reads(package.substr(at + 1)));
}

// A package argument that names its source (see PackageSources) must not lead outside folder:
// its path is held to the folder like any path, an address is refused, and so is a path
// from the home folder ("~/pkg"), which package managers expand themselves. Schemes are
// read without case, as in addresses. With shorthand, "owner/repo" is refused as the git
// repository it reads as.
Status confinePackage(const std::string& folder, const std::string& program, const std::string& package,
                          bool shorthand) {
  auto outside = [&](const std::string& why) {
    return refused(program, "package " + gotext::quote(package) + " " + why);
  };
  if (package.starts_with("~")) return outside("is outside " + folder);
  if (shorthand && hostedShorthand(package)) {
    return outside("reads as a git repository outside " + folder);
  }
  const PackageSources& sources = packageSources();
  const std::string folded = lower(package);
  for (size_t at = 0;; ++at) {
    const std::string_view source = std::string_view(package).substr(at);
    for (std::string_view scheme : sources.paths) {
      if (!std::string_view(folded).substr(at).starts_with(scheme)) continue;
      std::string path(source.substr(scheme.size()));
      if (path.starts_with("//")) {  // a file URL: only its empty host is this machine
        path.erase(0, 2);
        if (!path.starts_with("/")) return outside("names an address outside " + folder);
      }
      if (path.starts_with("~")) return outside("is outside " + folder);
      if (path.empty()) path = ".";
      if (auto why = leavesFolder(folder, path, /*removes=*/false)) return outside(*why);
      return ok();
    }
    for (std::string_view scheme : sources.addresses) {
      if (std::string_view(folded).substr(at).starts_with(scheme)) return outside("names an address outside " + folder);
    }
    if ((at = package.find('@', at)) == std::string::npos) return ok();  // next: after "name@"
  }
}

// A tool that follows the links below its operands (cp -L) copies or changes what they
// lead to: every link met on the way, through folders and links to folders, must lead
// inside folder.
Status noLinkLeadsOut(const std::string& folder, const std::string& program, const std::string& operand) {
  std::string_view rel = operand;
  if (rel.starts_with(folder + "/")) rel.remove_prefix(folder.size() + 1);
  const std::string base = rel == folder ? "" : fs::joinPath("", rel);  // "" for the folder itself
  std::optional<std::string> out;
  (void)fs::walk(fs::joinPath(folder, base), {.followDirSymlinks = true}, [&](const std::string& entry, bool, int) {
    const std::string inFolder = fs::joinPath(base, entry);
    struct stat st {};
    if (::lstat(fs::joinPath(folder, inFolder).c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        fs::pathInside(folder, inFolder)) {
      return fs::WalkAction::Continue;
    }
    out = inFolder;
    return fs::WalkAction::Stop;
  });
  if (out) return refused(program, "link " + gotext::quote(*out) + " leads outside " + folder);
  return ok();
}

bool oneOf(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The confinement of the paths in a command built from outside input (an AI reply, a file
// name taken from a failure text), from argv[first] on: a word that is not an option must
// resolve inside folder (no absolute path elsewhere, no "..", no symbolic link leading
// out, no address), and so must the value of a "key=value" word that names a path
// ("of=/x"), the value an option carries ("--target-directory=x", "-tx") and every place
// inside a word (innerParts); an option may not name .git. With fileNamesOnly no option is
// accepted at all.
Status confineArguments(const std::string& folder, const std::vector<std::string>& argv, size_t first,
                        bool fileNamesOnly, const AITool* tool = nullptr) {
  const std::string& program = argv[0];
  const bool removes = tool && tool->removes;
  const bool shorthand = tool && first < argv.size() && oneOf(tool->shorthandSubcommands, argv[first]);
  bool followsLinks = false;
  std::vector<std::string> operands;
  for (size_t i = first; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.starts_with("-")) {
      if (fileNamesOnly) return refused(program, gotext::quote(arg) + " is not a file name");
      if (lower(arg).ends_with(".git")) return refused(program, "option " + gotext::quote(arg) + " names .git");
      const std::string value(optionValue(arg));
      if (namesAddress(value)) return refused(program, "option " + gotext::quote(arg) + " names an address");
      if (!value.empty()) {
        if (auto why = leavesFolder(folder, value, /*removes=*/false)) {
          return refused(program, "option " + gotext::quote(arg) + " " + *why);
        }
      }
      if (auto st = innerPlacesInside(folder, program, "option", arg); !st) return st;
      followsLinks = followsLinks || (tool && refusedOption(arg, tool->followsLinks));
      continue;
    }
    if (tool && tool->packageSpecs) {
      if (auto st = confinePackage(folder, program, arg, shorthand); !st) return st;
      if (arg.starts_with("file://")) continue;  // a file URL inside the folder, held above
    }
    if (namesAddress(arg)) return refused(program, "address " + gotext::quote(arg) + " is outside " + folder);
    std::string path = arg;
    if (const size_t eq = arg.find('='); eq != std::string::npos && namesPath(arg.substr(eq + 1))) {
      path = arg.substr(eq + 1);
    }
    if (auto st = pathInsideFolder(folder, program, path, removes); !st) return st;
    if (auto st = innerPlacesInside(folder, program, "argument", arg); !st) return st;
    operands.push_back(std::move(path));
  }
  if (followsLinks) {
    for (const auto& operand : operands) {
      if (auto st = noLinkLeadsOut(folder, program, operand); !st) return st;
    }
  }
  return ok();
}

std::string alternatives(std::span<const std::string_view> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

// The rules of the tool named `name` for argv[first...]; `program` is what the refusal
// names (the command's own first word).
Status confineTool(const std::string& folder, const std::string& program, std::string_view name,
                   const std::vector<std::string>& argv, size_t first) {
  const AITool* tool = findAITool(name);
  if (!tool) return refused(program, "not a project tool a fix may run");
  if (!tool->launches.empty()) {
    size_t at = first;
    const bool flagged = tool->launchFlag.empty() || (at < argv.size() && argv[at] == tool->launchFlag);
    if (!tool->launchFlag.empty()) ++at;
    if (!flagged || at >= argv.size() || !oneOf(tool->launches, argv[at])) {
      const std::string flag = tool->launchFlag.empty() ? "" : std::string(tool->launchFlag) + " ";
      return refused(program, "runs only " + flag + alternatives(tool->launches));
    }
    return confineTool(folder, program, argv[at], argv, at + 1);
  }
  auto notAmong = [&](const std::string& word) {
    return refused(program, gotext::quote(word) + " is not among what a fix may run: " +
                                alternatives(tool->subcommands));
  };
  if (!tool->subcommands.empty() && tool->everyWord) {
    for (size_t i = first; i < argv.size(); ++i) {
      if (!argv[i].starts_with("-") && !oneOf(tool->subcommands, argv[i])) return notAmong(argv[i]);
    }
  } else if (!tool->subcommands.empty() && first < argv.size() && !oneOf(tool->subcommands, argv[first])) {
    return notAmong(argv[first]);
  }
  for (size_t i = first; i < argv.size(); ++i) {
    if (argv[i].starts_with("-") && refusedOption(argv[i], tool->refusedOptions, tool->optionsIgnoreCase)) {
      return refused(program, "option " + gotext::quote(argv[i]) + " is not allowed in a fix");
    }
  }
  return confineArguments(folder, argv, first, /*fileNamesOnly=*/false, tool);
}

Status applyCommandFix(const std::string& folder, const Fix& fix) {
  std::vector<std::string> argv = fields(fix.Action);
  if (argv.empty()) return fail("empty fix action");
  // The permission-denied strategy takes its chmod target ("chmod +x <target>") from the
  // failure text; an AI's command comes from a reply to a prompt that carries the
  // repository's own output. Both may only reach inside the folder.
  if (fix.Pattern == "permission-denied" && argv[0] == "chmod") {
    if (auto st = confineArguments(folder, argv, 2, /*fileNamesOnly=*/true); !st) return st;
  } else if (aiProposed(fix)) {
    if (auto st = confineAICommand(folder, argv); !st) return st;
  }
  proc::Options opts;
  // npx for an AI's fix starts only what the project has installed, never a download.
  if (aiProposed(fix) && fs::baseName(argv[0]) == "npx") {
    opts.envMode = proc::EnvMode::Overlay;
    opts.env.emplace_back("npm_config_yes", "false");
  }
  opts.argv = std::move(argv);
  opts.dir = folder;
  opts.inheritStdout = true;
  opts.inheritStderr = true;
  opts.timeout = fixCommandTimeout();
  opts.killGrace = std::chrono::seconds(2);
  proc::Result r = proc::run(opts);
  if (!r.started) return fail(r.startError);
  if (r.timedOut) return fail(opts.argv[0] + ": timed out after " + gotext::formatDuration(*opts.timeout));
  if (!r.ok()) return fail(r.describe());
  return ok();
}

}  // namespace

Status confineAICommand(const std::string& folder, const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("empty fix action");
  const std::string& program = argv[0];
  // A program named by a path is one of the repository's own (./gradlew, a tool in
  // node_modules/.bin) and then follows the rules of its name; anything else is found on
  // PATH by its bare name.
  if (program.find('/') != std::string::npos) {
    if (auto st = pathInsideFolder(folder, program, program, /*removes=*/true, "program"); !st) return st;
  }
  return confineTool(folder, program, fs::baseName(program), argv, 1);
}

std::chrono::milliseconds fixCommandTimeout() {
  return settings::durationSetting("BRISKO_HEAL_FIX_TIMEOUT", std::chrono::minutes(10));
}

void logApplyFailure(const Error& err) { log::print("heal: apply fix failed: {}", err.message()); }

Status ApplyFix(const std::string& folder, const Fix& fix) {
  if (fix.Action.size() >= 6 && fix.Action.starts_with("write:")) return applyFileFix(folder, fix);
  return applyCommandFix(folder, fix);
}

}  // namespace brisko::heal
