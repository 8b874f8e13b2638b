#include "pipeline/run_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/mask.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/shell_line.h"
#include "base/strings.h"
#include "base/term.h"
#include "base/walk.h"
#include "cli/cli.h"
#include "cli/prompt.h"
#include "config/config.h"
#include "runner/runner.h"
#include "secrets/keychain.h"
#include "secrets/vault.h"

namespace brisko::pipeline {

namespace {

void writeStderr(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// A command longer than the kernel passes as one argument (a converted script of several
// hundred KiB) goes to sh as a script it reads from its descriptor 3, a file with no name
// (or one removed at once), so no kill of this process can leave the command behind on
// disk. Standard input stays empty, as for every other command.
class CommandFile {
 public:
  static Result<CommandFile> write(std::string_view head, std::string_view text) {
    CommandFile file;
    file.fd_ = fs::Fd(::memfd_create("brisko-command", MFD_CLOEXEC));
    if (file.fd_.get() < 0) {
      auto made = fs::createTemp("brisko-command-");
      if (!made) return fail(made.error());
      ::unlink(made->path.c_str());
      file.fd_ = fs::Fd(made->fd);
    }
    if (Status st = fs::writeAll(file.fd_.get(), head, "command file"); !st) return fail(st.error());
    if (Status st = fs::writeAll(file.fd_.get(), text, "command file"); !st) return fail(st.error());
    return file;
  }
  int fd() const { return fd_.get(); }

 private:
  fs::Fd fd_;
};

// command with `exec` before its program when it is one program (shell::soleProgram) that
// a child of o finds: the shell then becomes the program instead of waiting for it, one
// process less per check, with the shell's pid, process group and output. A program that
// is not found stays the shell's to report, in its usual words.
std::string handedOver(const proc::Options& o, const std::string& command) {
  const std::optional<shell::SoleProgram> program = shell::soleProgram(command);
  if (!program || !proc::lookPathFor(o, program->name)) return command;
  return shell::execForm(command, *program);
}

// Whether the command holds two lines or more that are not blank: a script, which stops
// at its first failing line as every hosted CI stops one. A line break at its end, or
// blank lines around one line, leave a one-line command.
bool severalLines(std::string_view command) {
  bool seen = false;
  for (std::size_t at = 0; at <= command.size();) {
    std::size_t end = command.find('\n', at);
    if (end == std::string_view::npos) end = command.size();
    if (command.substr(at, end - at).find_first_not_of(" \t\r") != std::string_view::npos) {
      if (seen) return true;
      seen = true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<HereDocumentCommand> splitHereDocumentCommand(std::string_view command) {
  const size_t eol = command.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  std::string_view line = command.substr(0, eol);
  // The redirection ends the line: " 3<<'DELIM'".
  if (!line.ends_with('\'')) return std::nullopt;
  line.remove_suffix(1);
  const size_t quote = line.rfind('\'');
  if (quote == std::string_view::npos) return std::nullopt;
  const std::string_view delimiter = line.substr(quote + 1);
  if (delimiter.empty() || !std::all_of(delimiter.begin(), delimiter.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      })) {
    return std::nullopt;
  }
  line = line.substr(0, quote);
  if (!line.ends_with(" 3<<")) return std::nullopt;
  const std::string_view program = line.substr(0, line.size() - 4);

  // One simple command: words, and single-quoted text taken as it stands.
  bool quoted = false;
  for (char c : program) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && std::string_view(";&|<>()`$\\\"#").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (quoted || program.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;

  // The script runs to the first line that is the delimiter, and the command ends there.
  const std::string_view rest = command.substr(eol + 1);
  size_t at = 0;
  while (true) {
    const size_t end = rest.find('\n', at);
    const std::string_view current = rest.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (current == delimiter) {
      const std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (after.find_first_not_of('\n') != std::string_view::npos) return std::nullopt;
      return HereDocumentCommand{program, rest.substr(0, at)};
    }
    if (end == std::string_view::npos) return std::nullopt;
    at = end + 1;
  }
}

ShellResult runShellCmd(const ContextPtr& ctx, const std::string& dir, const std::string& command,
                        const EnvTable& env, const RunOptions& opts, const OutputSink& onOutput) {
  ShellResult r;
  if (command.empty()) {
    r.passed = true;
    return r;
  }
  proc::Options o;
  o.dir = dir;
  o.envMode = proc::EnvMode::Overlay;
  o.env.reserve(env.size() + 1);
  o.env.emplace_back("CI", "true");
  for (const auto& [k, v] : env) o.env.emplace_back(k, v);
  if (auto st = opts.env.applyTo(o); !st) {
    // Not started: what the run's folders are now is why.
    r.output = mask::apply(st.error().message()) + "\n";
    if (opts.verbose) writeStderr(r.output);
    if (onOutput) onOutput(r.output);
    return r;
  }
  const std::string line = handedOver(o, command);
  const bool script = severalLines(command);
  std::optional<CommandFile> file;
  if (line.size() > proc::kMaxArgumentLength) {
    // A long converted step is its program and a here-document: the script goes into the
    // file itself and the program reads it from there, whole and seekable, where sh would
    // scan it byte by byte for its end and copy it through a pipe.
    const std::optional<HereDocumentCommand> doc = splitHereDocumentCommand(line);
    // Otherwise sh reads the whole command from the file; the script closes the
    // descriptor first (sh has the file open by then), so its programs do not inherit it.
    auto written = doc ? CommandFile::write("", doc->script) : CommandFile::write("exec 3<&-; ", line);
    if (!written) {
      r.output = mask::apply("write command file: " + written.error().message());
      return r;
    }
    file = std::move(*written);
    if (doc) {
      // sh only hands over to the program: it need not wait for it.
      o.argv = {"sh", "-c", "exec " + std::string(doc->program)};
    } else if (script) {
      o.argv = {"sh", "-e", "/dev/fd/3"};
    } else {
      o.argv = {"sh", "/dev/fd/3"};
    }
    o.passFd = file->fd();
  } else if (script) {
    o.argv = {"sh", "-e", "-c", line};
  } else {
    o.argv = {"sh", "-c", line};
  }
  o.mergeOutput = true;
  o.ctx = ctx;
  // What the command leaves running ends with it, a `setsid` daemon included.
  o.endOrphans = true;

  // Masked as a stream, so a secret split across two reads is still hidden; only the
  // tail is kept, so a command that floods its output cannot exhaust memory.
  TailBuffer tail(kShellOutputTail);
  const bool live = opts.verbose;
  auto emit = [&](std::string_view s) {
    if (s.empty()) return;
    if (live) writeStderr(s);
    tail.append(s);
    if (onOutput) onOutput(s);
  };
  std::optional<ClonePathRewriter> paths;
  if (!opts.cloneTop.empty()) paths.emplace(opts.cloneTop);
  mask::StreamMasker masker([&](std::string_view s) {
    if (paths) {
      emit(paths->write(s));
    } else {
      emit(s);
    }
  });
  o.onStdout = [&](std::string_view s) { masker.write(s); };
  if (paths) {
    // The start of a path the rewriter holds back goes out once the check pauses, so its
    // last line shows while it still runs.
    o.onIdle = [&] { emit(paths->flush()); };
    o.idleAfter = ClonePathRewriter::kIdleFlush;
  }
  o.tailLimit = 1;  // the tail above keeps the output
  proc::Result res = proc::run(o);
  masker.flush();
  if (paths) emit(paths->flush());

  r.output = tail.take();
  if (!res.started && !res.startError.empty()) {
    if (!r.output.empty() && r.output.back() != '\n') r.output += '\n';
    r.output += mask::apply(res.startError);
  }
  r.passed = res.ok();
  return r;
}

namespace {

// Logs in to Vault at addr with the AppRole credentials of the environment; prints why
// when it cannot.
std::unique_ptr<secrets::VaultClient> openVault(const ContextPtr& ctx, const std::string& addr) {
  std::string roleID = settings::env("VAULT_ROLE_ID");
  std::string secretID = settings::env("VAULT_SECRET_ID");
  if (roleID.empty() || secretID.empty()) {
    cli::Error("vault: VAULT_ROLE_ID and VAULT_SECRET_ID required when VAULT_ADDR is set");
    return nullptr;
  }
  auto client = secrets::NewVaultClient(ctx, addr, roleID, secretID);
  if (!client) {
    cli::Error("vault: " + client.error().message());
    return nullptr;
  }
  return std::move(*client);
}

}  // namespace

std::optional<EnvTable> resolveVaultEnv(const ContextPtr& ctx, const EnvTable& env) {
  if (env.empty()) return env;

  std::unique_ptr<secrets::VaultClient> vault;
  std::string addr = settings::env("VAULT_ADDR");
  if (!addr.empty()) {
    vault = openVault(ctx, addr);
    if (!vault) return std::nullopt;
  }
  // The token is revoked whatever the outcome of the resolution.
  struct Closer {
    secrets::VaultClient* v;
    ~Closer() {
      if (v) (void)v->Close();
    }
  } closer{vault.get()};

  auto keychain = secrets::NewKeychainResolver("");
  if (!keychain) {
    cli::Error("keychain init: " + keychain.error().message());
    return std::nullopt;
  }
  auto resolved = runner::ResolveEnv(ctx, env, vault.get(), keychain->get());
  if (!resolved) {
    cli::Error("secret env: " + resolved.error().message());
    return std::nullopt;
  }
  return std::move(*resolved);
}

Approval askApproval(std::string_view kind, std::string_view name, std::string_view prompt) {
  const std::string answer = lower(trimSpace(settings::env("BRISKO_APPROVE")));
  if (answer == "1" || answer == "y" || answer == "yes" || answer == "true") {
    writeStderr(cli::InfoLine(fmt::format("Auto-approved {} {} via BRISKO_APPROVE={}", kind, gotext::quote(name), answer)));
    return Approval::Approved;
  }
  if (answer == "0" || answer == "n" || answer == "no" || answer == "false") {
    writeStderr(cli::InfoLine(fmt::format("Auto-denied {} {} via BRISKO_APPROVE={}", kind, gotext::quote(name), answer)));
    return Approval::Denied;
  }
  if (!term::stdinIsTerminal()) {
    cli::Warn(fmt::format(
        "{} {} requires approval but no TTY is attached. Set BRISKO_APPROVE=1 to auto-approve or run interactively.",
        kind, gotext::quote(name)));
    return Approval::Unasked;
  }

  std::string question(prompt);
  if (question.empty()) {
    std::string title(kind);
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
    question = fmt::format("    {} {} {} requires approval. Continue? [y/N]: ", cli::Dot, title, gotext::quote(name));
  }
  const std::string reply = lower(trimSpace(cli::ask(question)));
  return reply == "y" || reply == "yes" ? Approval::Approved : Approval::Denied;
}

bool confirmApproval(std::string_view kind, std::string_view name) {
  return askApproval(kind, name) == Approval::Approved;
}

std::chrono::nanoseconds defaultStageTimeout() {
  return settings::durationSetting("BRISKO_STAGE_TIMEOUT", config::kDefaultTimeout);
}

}  // namespace brisko::pipeline

namespace brisko::pipeline {

namespace {

constexpr std::string_view kRunScratchPrefix = "brisko-run-";
// A run's folder being removed, by the run whose pid follows: "brisko-gone-<pid>-" and the
// folder's own name. Out of the other runs' sight, so that no other clean-up works in it
// (and makes a lock file there again) while it goes.
constexpr std::string_view kGonePrefix = "brisko-gone-";
// Inside a run's folder: the lock its run holds while it lives, and the record of what the
// run started.
constexpr std::string_view kRunLock = ".lock";
constexpr std::string_view kRunRecord = ".processes";

std::string runFile(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

// The pid in "<prefix><pid>-<anything>"; nothing for another name.
std::optional<pid_t> pidAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  pid_t pid = 0;
  auto [last, err] = std::from_chars(name.data(), name.data() + dash, pid);
  if (err != std::errc() || last != name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// The pid of "brisko-run-<pid>-<anything>", the names RunScratch gives.
std::optional<pid_t> runScratchPid(std::string_view name) { return pidAfter(name, kRunScratchPrefix); }

// The run folder's own name, whether it is being removed or not.
std::string_view ownName(std::string_view name) {
  if (pidAfter(name, kGonePrefix)) {
    name.remove_prefix(kGonePrefix.size());
    name.remove_prefix(name.find('-') + 1);
  }
  return name;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Says that the run's folder dir stays for what is mounted in it or over it.
void warnKept(const std::string& dir, const std::vector<std::string>& mounts) {
  std::vector<std::string> shown;
  for (const std::string& m : mounts) shown.push_back(escapeControls(m));
  cli::Warn(fmt::format("Kept the run's folder {}: {} still mounted there (unmount it and the next run removes the folder)",
                        escapeControls(dir), join(shown, ", ")));
}

// Removes a run's folder and says what stays: a mount a check left in it (never entered:
// what is mounted there stays whole, and the folder with it) in one line, anything else
// that could not go (an immutable file, another user's folder) in another. The folder is
// first taken out of the other runs' sight, and what stays goes back under its own name,
// for each later run's clean-up to try again and say the same while it stays.
void removeRunFolder(const std::string& dir) {
  const std::string base = fs::dirName(dir);
  const std::string own = base + "/" + std::string(ownName(fs::baseName(dir)));
  const std::string gone = fmt::format("{}/{}{}-{}", base, kGonePrefix, ::getpid(), ownName(fs::baseName(dir)));
  std::string at = dir;
  if (::rename(dir.c_str(), gone.c_str()) == 0) {
    at = gone;
  } else if (errno == ENOENT) {
    return;  // another run's clean-up took it first
  }  // else the folder itself is a mount point: removed where it is
  fs::Removal left = fs::removeTree(at);
  if (left.complete()) return;
  std::string errors = left.errorSummary();
  if (at != own && ::rename(at.c_str(), own.c_str()) == 0) {
    // Named where they are now.
    for (std::string& m : left.mounts) {
      if (m.starts_with(at)) m = own + m.substr(at.size());
    }
    for (std::size_t i = errors.find(at); i != std::string::npos; i = errors.find(at, i + own.size())) {
      errors.replace(i, at.size(), own);
    }
    at = own;
  }
  if (!left.mounts.empty()) warnKept(at, left.mounts);
  if (!left.errors.empty()) {
    cli::Warn(fmt::format("Could not remove the run's folder {}: {}", escapeControls(at), escapeControls(errors)));
  }
  // To the next runs the folder stays one of a run that ended: its lock file there, held
  // by nobody (without one, a folder counts as being made while its name's pid lives).
  if (std::ranges::find(left.mounts, at) != left.mounts.end()) return;  // nothing is written into a mount
  const fs::Fd lock(::open(runFile(at, kRunLock).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// A run killed outright (SIGKILL) leaves its folder behind, and maybe what its checks
// started: the next run ends what the folder's record lists and removes the folder,
// for each folder whose lock nobody holds. Only this user's own folders are touched. A
// folder whose removal was cut short by a kill goes the same way once its remover is gone.
void removeLeftRunScratch() {
  const std::string base = fs::tempDir();
  auto entries = fs::readDir(base, false, "brisko-");
  if (!entries) return;
  for (const fs::DirEntry& e : *entries) {
    if (!e.isDir) continue;
    const std::optional<pid_t> pid = runScratchPid(e.name);
    const std::optional<pid_t> remover = pidAfter(e.name, kGonePrefix);
    if (!pid && !remover) continue;
    const std::string dir = base + "/" + e.name;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    // What is mounted over a run's folder is no run's: nothing is written there (a lock
    // file) or read from there (a record of processes to end).
    if (fs::isMountPoint(dir)) {
      warnKept(dir, {dir});
      continue;
    }
    std::optional<fs::FileLock> held;
    if (remover) {
      if (!processGone(*remover)) continue;  // its removal goes on
    } else {
      // A folder without a lock file is an earlier version's, which holds none, or one
      // being made: it goes only once the process its name gives is gone. A lock file is
      // locked as it is, never made again in a folder another run may be removing.
      const bool locked = fs::exists(runFile(dir, kRunLock));
      if (!locked && !processGone(*pid)) continue;
      auto lock = locked ? fs::FileLock::acquireExisting(runFile(dir, kRunLock), std::chrono::milliseconds(0))
                         : fs::FileLock::acquire(runFile(dir, kRunLock), std::chrono::milliseconds(0));
      if (!lock) continue;  // its run lives (or another run is removing it)
      held.emplace(std::move(*lock));
    }
    proc::endRecorded(runFile(dir, kRunRecord));
    removeRunFolder(dir);
  }
}

}  // namespace

RunScratch::RunScratch() {
  removeLeftRunScratch();
  // Another run's clean-up may take a new folder before its lock is held: the lock then
  // fails or holds a file no longer there, and a new folder is made.
  std::string why;
  for (int attempt = 0; attempt < 3 && dir_.empty(); ++attempt) {
    auto made = fs::makeTempDir(fmt::format("{}{}-", kRunScratchPrefix, ::getpid()));
    if (!made) {
      why = made.error().message();
      break;
    }
    auto lock = fs::FileLock::acquire(runFile(*made, kRunLock), std::chrono::milliseconds(0));
    if (!lock) {
      why = lock.error().message();
    } else if (lock->stillAtPath()) {
      dir_ = *made;
      lock_ = std::move(*lock);
    } else {
      why = *made + ": removed while it was made";
    }
  }
  if (dir_.empty()) {
    cli::Warn("no private folder for this run: " + why);
    return;
  }
  (void)proc::recordInto(runFile(dir_, kRunRecord));
  ::setenv(std::string(kRunScratchVariable).c_str(), dir_.c_str(), 1);
}

RunScratch::~RunScratch() {
  if (dir_.empty()) return;
  (void)proc::recordInto("");
  ::unsetenv(std::string(kRunScratchVariable).c_str());
  removeRunFolder(dir_);
}

Result<WorkClone> makeRunClone(const std::string& dir, const RunScratch& scratch) {
  if (scratch.dir().empty()) return fail(Error("workspace: clone: the run has no private folder to clone into"));
  // Beside the files the run's checks keep in the folder, under a name none of them takes.
  const std::string parent = scratch.dir() + "/.clone";
  if (auto st = fs::mkdirPrivate(parent); !st) return fail(Error::wrap("workspace: clone", st.error()));
  auto clone = WorkClone::make(dir, parent);
  if (!clone) return fail(Error::wrap("workspace: clone", clone.error()));
  return clone;
}

RunBranch::RunBranch(const std::string& branch) {
  ::setenv(std::string(kRunBranchVariable).c_str(), branch.c_str(), 1);
}

RunBranch::~RunBranch() { ::unsetenv(std::string(kRunBranchVariable).c_str()); }

}  // namespace brisko::pipeline
