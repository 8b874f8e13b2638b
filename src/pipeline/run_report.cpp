#include "pipeline/run_report.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/mask.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "pipeline/simple_runner.h"

namespace brisko::pipeline {

namespace {

// The log folder of this process's run, made at most once.
struct LogState {
  std::once_flag once;
  std::string root;
  std::string dir;
  std::mutex mu;               // guards names and written
  std::set<std::string> names;  // file names handed out so far
  int written = 0;              // logs written
};

LogState& logState() {
  static LogState s;
  return s;
}

}  // namespace

std::vector<std::string> matchHints(std::string_view output) {
  const std::string text = lower(output);
  std::vector<std::string> hints;
  for (const hintRow& row : hintTable()) {
    if (text.find(lower(row.pattern)) == std::string::npos) continue;
    bool seen = false;
    for (const auto& h : hints) seen = seen || h == row.hint;
    if (!seen) hints.emplace_back(row.hint);
  }
  return hints;
}

std::string allowedFailureHead(std::string_view name, std::string_view duration) {
  return fmt::format("    {} {} {}\n", cli::Dot, cli::Yellow(name), cli::Dim(duration));
}

std::string allowedFailureNote() {
  return fmt::format("      {} allowed to fail; the stage goes on\n", cli::Yellow("Failed:"));
}

std::string failedCheckReport(const FailedCheck& c) {
  std::string report = c.allowed ? allowedFailureHead(c.name, c.duration)
                                 : fmt::format("    {} {} {}\n", cli::CrossMark, cli::Red(c.name), cli::Dim(c.duration));
  report += fmt::format("      {} {}\n", cli::Dim("$"), cli::Dim(escapeControls(c.command, "\n\t")));
  for (const auto& line : lastLines(c.output, 2)) report += "      " + cli::Dim(line) + "\n";
  if (c.stoppedBy != 0) {
    report += fmt::format("      {} stopped by {}\n", cli::Yellow("Interrupted:"), proc::signalConstant(c.stoppedBy));
  } else if (!c.timedOut.empty()) {
    report += fmt::format("      {} stage exceeded {} (set timeout: in brisko.yml to increase)\n",
                          cli::Yellow("Timed out:"), c.timedOut);
  }
  if (c.allowed) report += allowedFailureNote();
  for (const auto& hint : matchHints(c.output)) report += fmt::format("      {} {}\n", cli::Green("Fix:"), hint);
  if (!c.log.empty()) report += fmt::format("      {} {}\n", cli::Dim("Full log:"), c.log);
  return report;
}

std::vector<std::string> lastLines(std::string_view text, size_t n) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    size_t b = piece.find_first_not_of(" \t\r");
    if (b != std::string_view::npos) {
      size_t e = piece.find_last_not_of(" \t\r");
      if (e - b + 1 > 2) lines.emplace_back(piece.substr(b, e - b + 1));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

void initRunLogDir(const std::string& dir) {
  LogState& s = logState();
  std::call_once(s.once, [&] {
    std::string stamp = gotext::formatLocalTime(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    std::string path = fs::joinPath(fs::joinPath(fs::joinPath(dir, ".brisko"), "logs"), stamp);
    // Each run gets a folder of its own, or two runs of the same second would overwrite
    // each other's logs. Logs are a convenience: a folder that cannot be made turns them
    // off, silently.
    auto made = fs::mkdirUnique(path, 0755);
    std::lock_guard lk(s.mu);
    s.root = dir;
    s.dir = made ? *made : "";
  });
}

std::string runLogDir() {
  LogState& s = logState();
  std::lock_guard lk(s.mu);
  return s.dir;
}

namespace {

// path as the run reports it: relative to the run's folder when it lies inside it.
std::string shownPath(const std::string& root, const std::string& path) {
  std::string prefix = root.empty() ? root : fs::cleanPath(root);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (!root.empty() && path.starts_with(prefix)) return path.substr(prefix.size());
  return path;
}

}  // namespace

std::string keptLogsDir() {
  LogState& s = logState();
  std::lock_guard lk(s.mu);
  return s.written == 0 ? "" : shownPath(s.root, s.dir);
}

namespace {

// The header of a check's log file, secret values masked. The log of a check that an
// interrupt stopped says so, or it would read like the whole output of a hung check.
std::string checkLogHeader(const std::string& stage, const std::string& check, const std::string& command,
                           int interruptedBy) {
  std::string header = fmt::format("# stage:   {}\n# check:   {}\n# command: {}\n# time:    {}\n", stage, check,
                                   command, gotext::formatRFC3339(std::chrono::system_clock::now()));
  if (interruptedBy != 0) header += fmt::format("# result:  interrupted ({})\n", proc::signalConstant(interruptedBy));
  return mask::apply(header + "\n");
}

// Writes a new log file for the check in the run's folder with `fill`; the path relative
// to the run's folder, or "" when logs are off or the write failed.
std::string writeLogFile(const std::string& stage, const std::string& check,
                         const std::function<Status(int fd)>& fill) {
  LogState& s = logState();
  std::string name, logDir, root;
  {
    std::lock_guard lk(s.mu);
    if (s.dir.empty()) return "";
    logDir = s.dir;
    root = s.root;
    // Names that slug alike ("lint:js", "lint js") must not overwrite each other's log.
    const std::string base = slugify(stage) + "-" + slugify(check);
    name = base + ".log";
    for (int i = 2; s.names.contains(name); ++i) name = fmt::format("{}-{}.log", base, i);
    s.names.insert(name);
  }
  const std::string path = fs::joinPath(logDir, name);
  if (!fs::writeFileAtomicWith(path, 0644, fill)) return "";
  {
    std::lock_guard lk(s.mu);
    ++s.written;
  }
  return shownPath(root, path);
}

}  // namespace

std::string writeCheckLog(const std::string& stage, const std::string& check, const std::string& command,
                          const std::string& output, int interruptedBy) {
  return writeLogFile(stage, check, [&](int fd) -> Status {
    return fs::writeAll(fd, checkLogHeader(stage, check, command, interruptedBy) + mask::apply(output), "check log");
  });
}

CheckOutputLog::CheckOutputLog() : dir_(runLogDir()) {}

void CheckOutputLog::append(std::string_view masked) {
  if (dir_.empty() || broken_ || masked.empty()) return;
  if (!file_) {
    auto f = fs::ScratchFile::create(dir_);
    if (!f) {
      broken_ = true;
      return;
    }
    file_.emplace(std::move(*f));
  }
  // A write that fails (a full disk) loses the log, never the run.
  if (!file_->append(masked)) broken_ = true;
}

std::string CheckOutputLog::keep(const std::string& stage, const std::string& check, const std::string& command,
                                 int interruptedBy) {
  if (dir_.empty() || broken_) return "";
  return writeLogFile(stage, check, [&](int fd) -> Status {
    if (auto st = fs::writeAll(fd, checkLogHeader(stage, check, command, interruptedBy), "check log"); !st) return st;
    return file_ ? file_->copyTo(fd) : ok();
  });
}

std::string slugify(std::string_view text) {
  const char* ws = " \t\n\r\v\f";
  size_t b = text.find_first_not_of(ws);
  std::string_view t;
  if (b != std::string_view::npos) t = text.substr(b, text.find_last_not_of(ws) - b + 1);
  std::string out;
  bool inRun = false;
  for (char c : t) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    if (keep) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '-';
      inRun = true;
    }
  }
  size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "check";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  if (out.size() > 40) out.resize(40);
  return out;
}

namespace {

// Long "project/check" names keep their last three parts.
std::string shortCheckName(const std::string& name) {
  if (name.size() <= 60) return name;
  std::vector<std::string_view> parts;
  std::string_view rest = name;
  for (;;) {
    size_t p = rest.find('/');
    parts.push_back(rest.substr(0, p));
    if (p == std::string_view::npos) break;
    rest = rest.substr(p + 1);
  }
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.size() <= 3) return name;
  return fmt::format(".../{}/{}/{}", parts[parts.size() - 3], parts[parts.size() - 2], parts.back());
}

}  // namespace

void printRunResults(const runner::Run& run) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(run.Results.size());
  for (const auto& r : run.Results) {
    // Check names hold the repository's folder names: shown with control characters escaped.
    rows.push_back({escapeControls(r.Check), r.Passed ? cli::Green("pass") : cli::Red("FAIL"), runDuration(r.Duration)});
  }
  cli::Table({"Check", "Status", "Duration"}, rows);
  cli::Print("\n");
}

void printFailureSummary(const runner::Run& run) {
  cli::Print(cli::Bold("  Failures:") + "\n");
  for (const runner::Result& r : run.Results) {
    if (r.Passed) continue;
    cli::Print(fmt::format("\n  {} {}\n", cli::CrossMark, cli::Red(escapeControls(shortCheckName(r.Check)))));
    for (const auto& line : lastLines(r.Output, 3)) cli::Print("    " + cli::Dim(line) + "\n");
    for (const auto& hint : matchHints(r.Output)) cli::Print(fmt::format("    {} {}\n", cli::Green("Fix:"), hint));
  }
  cli::Print("\n");
  cli::Info("For AI-powered diagnosis: brisko diagnose");
}

}  // namespace brisko::pipeline
