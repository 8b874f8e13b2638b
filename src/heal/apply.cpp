// Carrying a fix out: writing its files, or running its command without a shell.
#include <utility>

#include "base/fs.h"
#include "base/gotext.h"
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

Status applyCommandFix(const std::string& folder, const Fix& fix) {
  std::vector<std::string> argv = fields(fix.Action);
  if (argv.empty()) return fail("empty fix action");
  // The permission-denied strategy takes its chmod target ("chmod +x <target>") from the
  // failure text: it must name a file inside the folder, and never an option.
  if (fix.Pattern == "permission-denied" && argv[0] == "chmod") {
    for (size_t i = 2; i < argv.size(); ++i) {
      if (argv[i].starts_with("-")) return fail("chmod refused: " + gotext::quote(argv[i]) + " is not a file name");
      if (auto inside = fs::pathInside(folder, argv[i]); !inside) {
        return std::unexpected(Error::wrap("chmod refused", inside.error()));
      }
    }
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

Status ApplyFix(const std::string& folder, const Fix& fix) {
  if (fix.Action.size() >= 6 && fix.Action.starts_with("write:")) return applyFileFix(folder, fix);
  return applyCommandFix(folder, fix);
}

}  // namespace brisko::heal
