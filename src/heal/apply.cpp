// Carrying a fix out: writing its files, or running its command without a shell.
#include <utility>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"
#include "heal/heal.h"

namespace brisko::heal {

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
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

// Whether a word names a path: absolute, or with a "/" or ".." in it.
bool namesPath(std::string_view word) {
  return word.find('/') != std::string_view::npos || word.find("..") != std::string_view::npos;
}

// Where a command argument leads must stay in folder: the folder itself, or a path
// fs::pathInside accepts (an absolute path counts when it lies below folder).
Status argumentInside(const std::string& folder, const std::string& program, const std::string& arg) {
  std::string_view rel = arg;
  if (rel.starts_with(folder + "/")) rel.remove_prefix(folder.size() + 1);
  if (rel == folder || fs::cleanPath(rel) == ".") return ok();
  if (auto inside = fs::pathInside(folder, rel); !inside) {
    return fail(program + " refused: path " + gotext::quote(arg) + " is outside " + folder, std::string(kErrFixRefused));
  }
  return ok();
}

// The confinement of commands built from outside input (an AI reply, a file name taken
// from a failure text): every argument from argv[first] on that is not an option must
// resolve inside folder (no absolute path elsewhere, no "..", no symbolic link leading
// out), and an option may not carry a path ("--output=/x", "-o/x"). With fileNamesOnly
// no option is accepted at all. The program itself is not checked.
Status confineArguments(const std::string& folder, const std::vector<std::string>& argv, size_t first,
                        bool fileNamesOnly) {
  for (size_t i = first; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.starts_with("-")) {
      if (fileNamesOnly) {
        return fail(argv[0] + " refused: " + gotext::quote(arg) + " is not a file name", std::string(kErrFixRefused));
      }
      if (namesPath(arg)) {
        return fail(argv[0] + " refused: option " + gotext::quote(arg) + " names a path", std::string(kErrFixRefused));
      }
      continue;
    }
    if (auto st = argumentInside(folder, argv[0], arg); !st) return st;
  }
  return ok();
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
    if (auto st = confineArguments(folder, argv, 1, /*fileNamesOnly=*/false); !st) return st;
  }
  proc::Options opts;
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

std::chrono::milliseconds fixCommandTimeout() {
  return settings::durationSetting("BRISKO_HEAL_FIX_TIMEOUT", std::chrono::minutes(10));
}

void logApplyFailure(const Error& err) { log::print("heal: apply fix failed: {}", err.message()); }

Status ApplyFix(const std::string& folder, const Fix& fix) {
  if (fix.Action.size() >= 6 && fix.Action.starts_with("write:")) return applyFileFix(folder, fix);
  return applyCommandFix(folder, fix);
}

}  // namespace brisko::heal
