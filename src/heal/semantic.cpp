/*
 * Produces the report of `heal --semantic`: runHealSemantic pairs the first curated strategy that
 * matches the failure text with the querier's similar past runs. writeSemanticDiagnosis then
 * prints that result through a Writer, formatting each hit with dateOf and formatHit. readStdinAll
 * supplies the failure text when it arrives through a pipe or a file rather than a terminal.
 */
#include "heal/semantic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/strings.h"

namespace brisko::heal {

namespace {

// "YYYY-MM-DD" of the time in UTC; the unset time is the zero date.
std::string dateOf(TimePoint t) {
  if (t == TimePoint{}) return "0001-01-01";
  // The first ten characters of an RFC 3339 stamp are its YYYY-MM-DD part.
  return gotext::formatRFC3339(t, true).substr(0, 10);
}

}  // namespace

std::string readStdinAll(int fd) {
  struct stat st {};
  // Reading a terminal would wait for typing, so character devices yield empty text without any
  // read.
  if (::fstat(fd, &st) != 0 || S_ISCHR(st.st_mode)) return "";
  TailBuffer text(fs::kMaxReadSize);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried; any other error discards everything read so
      // far.
      if (errno == EINTR) continue;
      return "";
    }
    text.append(std::string_view(buf, static_cast<size_t>(n)));
  }
  return text.take();
}

std::string formatHit(const SimilarRun& hit) {
  const auto& r = hit.Record;
  // The cut is by bytes, so a 75-byte output keeps its first 60 bytes plus "...".
  std::string what = r.Stderr.size() > 60 ? r.Stderr.substr(0, 60) + "..." : r.Stderr;
  const std::string fix = r.AppliedFix.empty() ? "(no fix applied)" : r.AppliedFix;
  return fmt::format("{} -> fixed by {} [{}]", what, fix, r.Outcome);
}

void writeSemanticDiagnosis(const Writer& out, const SemanticDiagnosis& d) {
  // Texts from failure output and history are shown with control characters escaped, so
  // a hit stays on its line and cannot drive the terminal.
  if (d.Fix) {
    out(fmt::format("Curated match: [{}] -> {}\n", d.Fix->Pattern, escapeControls(d.Fix->Action)));
  } else {
    out("No curated pattern matched.\n");
  }
  if (d.Similar.empty()) {
    out("No similar failures in local history.\n");
    out("(Set BRISKO_VECTOR_INDEX=1 on future runs to build up history.)\n");
    return;
  }
  out(fmt::format("\n{} similar failures in your history:\n", d.Similar.size()));
  for (size_t i = 0; i < d.Similar.size(); ++i) {
    const auto& hit = d.Similar[i];
    // Hits are numbered from 1 in the order the querier returned them, with the similarity shown
    // to two decimals.
    out(fmt::format("  {}. [{}, similarity={}] {}\n", i + 1, dateOf(hit.Record.Timestamp),
                    gotext::formatFloatPrec(hit.Similarity, 2), escapeControls(formatHit(hit))));
  }
  out("\nAll queries ran locally. No data left this machine.\n");
}

Result<SemanticDiagnosis> runHealSemantic(const ContextPtr& ctx, const vectorQuerier* querier, std::string_view text,
                                          int k, const Writer& out) {
  SemanticDiagnosis d;
  d.Fix = DiagnoseOutput(text);
  if (querier != nullptr) {
    auto hits = querier->Query(ctx, text, k);
    if (!hits) return fail(hits.error());
    d.Similar = std::move(*hits);
  }
  writeSemanticDiagnosis(out, d);
  return d;
}

}  // namespace brisko::heal
