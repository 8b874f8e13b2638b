#include "observe/metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file_lock.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/written_note.h"
#include "cli/cli.h"

namespace brisko::observe {

namespace {

using nanos = std::chrono::nanoseconds;

void keepNewest(std::vector<RunRecord>& records) {
  if (records.size() > kMaxRecords) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxRecords));
  }
}

}  // namespace

std::string defaultStorePath() {
  auto dir = fs::userDir();
  if (!dir) return "";
  return *dir + "/runs.json";
}

std::string encodeRecords(const std::vector<RunRecord>& records) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = r.ID;
    o["passed"] = r.Passed;
    o["duration_ns"] = static_cast<std::int64_t>(r.Duration.count());
    o["timestamp"] = gotext::formatRFC3339Nano(r.Timestamp);
    o["cost_saved"] = r.CostSaved;
    arr.push_back(std::move(o));
  }
  return json::dump(arr);
}

std::optional<std::vector<RunRecord>> decodeRecords(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  const auto& j = *parsed;
  if (j.is_null()) return std::vector<RunRecord>{};
  if (!j.is_array()) return std::nullopt;
  std::vector<RunRecord> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!e.is_object()) return std::nullopt;
    RunRecord r;
    // A null value leaves the field at its zero value; any other wrong type makes
    // the whole history unreadable.
    if (auto it = e.find("id"); it != e.end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      r.ID = it->get<std::string>();
    }
    if (auto it = e.find("passed"); it != e.end() && !it->is_null()) {
      if (!it->is_boolean()) return std::nullopt;
      r.Passed = it->get<bool>();
    }
    if (auto it = e.find("duration_ns"); it != e.end() && !it->is_null()) {
      if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        r.Duration = nanos(static_cast<std::int64_t>(v));
      } else if (it->is_number_integer()) {
        r.Duration = nanos(it->get<std::int64_t>());
      } else {
        return std::nullopt;
      }
    }
    if (auto it = e.find("timestamp"); it != e.end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      auto t = gotext::parseRFC3339(it->get<std::string>());
      if (!t) return std::nullopt;
      r.Timestamp = *t;
    }
    if (auto it = e.find("cost_saved"); it != e.end() && !it->is_null()) {
      if (!it->is_number()) return std::nullopt;
      r.CostSaved = it->get<double>();
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// ---- the store ----
//
// A run adds one record of about 150 bytes to a history of ten thousand (1.4 MB), so
// rewriting the file for it, or decoding it, would cost a run more than its checks.
// Beside the file, its written note (base/written_note.h) describes what this program
// last wrote there: the file, its size, its record count and the hash of its bytes. A
// file that still matches its note is known to be a valid history, and a run appends its
// record in place: it writes ",{record}]" over the closing bracket. A file that does not
// match is read in full; whatever does not decode is moved aside. The file may grow to
// kMaxStoredRecords; the run that would pass that writes it anew with the newest
// kMaxRecords, so the file is rewritten once per thousand runs, and readers take the
// newest kMaxRecords of it.
//
// An append in place is not atomic. The note is therefore written, and synced, before it,
// and announces the append (its offset and bytes). A file that is that append cut short
// (a crash, a full disk) is read as the append finished, and the next run finishes it on
// disk; the records before it are never lost. Readers that do not hold the lock
// (`status`) read a file caught in the middle of an append the same way.

constexpr mode_t kStoreMode = 0644;

// What an append in place writes over: the closing bracket.
constexpr std::string_view kAppendReplaces = "]";

// The records of the store's text, with the append its note announced finished: a reader
// sees the history the next run will leave on disk, whether the append was cut short or
// had not reached the file yet.
std::optional<std::vector<RunRecord>> decodeStore(const std::string& path, std::string_view text) {
  auto note = fs::readWrittenNote(path);
  struct stat st {};
  if (note && note->pending && ::stat(path.c_str(), &st) == 0) {
    if (auto done = fs::completedAppend(text, st, *note, kAppendReplaces)) return decodeRecords(*done);
  }
  return decodeRecords(text);
}

// Writes the whole store, and (under the lock only: the note is the lock holder's) its note.
Status writeWhole(const std::string& path, std::string_view text, size_t count, bool locked) {
  if (auto st = fs::writeFileAtomic(path, text, kStoreMode); !st) return st;
  // Without the note the next run reads the file in full: slower, never wrong.
  if (locked) (void)fs::noteWholeWrite(path, text, count, kStoreMode);
  return ok();
}

// The full update: decode, append, keep the newest kMaxRecords, write whole. A file that
// holds no history is the user's data all the same: it is kept aside, not written over.
Status updateWhole(const std::string& path, const RunRecord& record, bool locked) {
  std::vector<RunRecord> current;
  auto text = fs::readFileUnbounded(path);
  std::optional<std::vector<RunRecord>> recs;
  if (text) recs = decodeStore(path, *text);
  if (recs) {
    current = std::move(*recs);
  } else if (text || !text.error().is(kErrNotExist)) {
    auto moved = fs::moveAside(path);
    if (!moved) {
      return fail(fmt::format("{} could not be read and could not be moved aside: {}", path,
                              moved.error().message()));
    }
    std::fprintf(stderr, "warning: %s could not be read; moved it to %s\n", path.c_str(), moved->c_str());
  }
  current.push_back(record);
  keepNewest(current);
  return writeWhole(path, encodeRecords(current), current.size(), locked);
}

// The record count of a text in the exact form encodeRecords writes, for values that need
// no escapes (as a run's records never do), or nullopt for any other text, which the full
// decode then reads. Whatever this accepts, decodeRecords accepts with the same count; it
// reads 1.4 MB in a few milliseconds, where the decoder takes forty.
std::optional<size_t> compactRecordCount(std::string_view t) {
  size_t i = 0;
  auto literal = [&](std::string_view s) {
    if (t.substr(i, s.size()) != s) return false;
    i += s.size();
    return true;
  };
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  // An integer part without leading zeros, of at most max digits.
  auto integer = [&](size_t max) {
    literal("-");
    if (literal("0")) return true;
    if (i == t.size() || t[i] < '1' || t[i] > '9') return false;
    return digits() <= max;
  };
  // A string of printable ASCII without escapes.
  auto text = [&]() -> std::optional<std::string_view> {
    if (!literal("\"")) return std::nullopt;
    const size_t from = i;
    while (i < t.size() && t[i] >= 0x20 && t[i] < 0x7f && t[i] != '"' && t[i] != '\\') ++i;
    if (!literal("\"")) return std::nullopt;
    return t.substr(from, i - 1 - from);
  };
  if (!literal("[")) return std::nullopt;
  size_t count = 0;
  if (literal("]")) return i == t.size() ? std::optional<size_t>(0) : std::nullopt;
  do {
    if (!literal("{\"id\":") || !text() || !literal(",\"passed\":") || !(literal("true") || literal("false")) ||
        !literal(",\"duration_ns\":") || !integer(18) || !literal(",\"timestamp\":")) {
      return std::nullopt;
    }
    auto stamp = text();
    if (!stamp || !gotext::parseRFC3339(*stamp)) return std::nullopt;
    // Digit counts kept far from what a double cannot hold.
    auto between = [](size_t n, size_t max) { return n >= 1 && n <= max; };
    if (!literal(",\"cost_saved\":") || !integer(20)) return std::nullopt;
    if (literal(".") && !between(digits(), 20)) return std::nullopt;
    if (literal("e") || literal("E")) {
      if (!literal("+")) literal("-");
      if (!between(digits(), 2)) return std::nullopt;
    }
    if (!literal("}")) return std::nullopt;
    ++count;
  } while (literal(","));
  if (!literal("]") || i != t.size()) return std::nullopt;
  return count;
}

// What an append in place did: the record is in, the write failed (the file is then as
// it was, or the append cut short that its note finishes), or the file is not one this
// program may append to in place, which the full update then reads.
struct InPlace {
  enum { done, failed, notOurs } what;
  Error error{};
};

// Appends in place (under the lock), when the file is this program's last write as its
// note describes it, or that write cut short, or a history in the exact form runs write.
InPlace appendInPlace(const std::string& path, const RunRecord& record) {
  fs::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return {InPlace::notOurs};
  }
  const auto size = static_cast<size_t>(st.st_size);
  // The file's text, read whole only where the note does not vouch for it.
  std::optional<std::string> text;
  // The file's record count and the hash of its bytes before the closing bracket, once it
  // is known to be a history.
  size_t count = 0;
  crypto::FastHash body;
  auto bodyOf = [](std::string_view t) {
    crypto::FastHash h;
    h.update(t.substr(0, t.size() - 1));
    return h;
  };
  // The two bytes that end the file: the closing bracket, and before it '[' when the
  // array is empty. The separator of the append is read there, never taken from a count.
  char end[2] = {0, 0};
  auto note = fs::readWrittenNote(path);
  auto vouched = [&] {
    if (!note || !fs::namesFile(*note, st) || size < 2 || ::pread(fd.get(), end, 2, st.st_size - 2) != 2 ||
        end[1] != ']' || !fs::hashFileBytes(fd.get(), size - 1, body)) {
      return false;
    }
    crypto::FastHash whole = body;
    return whole.update("]").digest() == note->hash;
  };
  // The file is this program's last write: one pass of the hash verifies it, and continued
  // with the record gives the note of the file after the append.
  if (vouched()) {
    count = note->count;
  } else if (auto read = fs::readFileUnbounded(path); !read) {
    return {InPlace::notOurs};
  } else if (std::optional<std::string> done;
             note && (done = fs::completedAppend(*read, st, *note, kAppendReplaces))) {
    // Finish the append that was cut short, then go on from the file it meant.
    if (auto w = fs::writePending(fd.get(), *note, path); !w) return {InPlace::failed, w.error()};
    text = std::move(done);
    count = note->count;
    body = bodyOf(*text);
  } else if (auto n = compactRecordCount(*read)) {
    // Not this program's last write (another run's of an earlier version, a copy), but in
    // its form: read by one scan, not decoded.
    text = std::move(*read);
    count = *n;
    body = bodyOf(*text);
  } else {
    return {InPlace::notOurs};
  }
  if (text) std::copy_n(text->end() - 2, 2, end);  // a history is at least "[]"
  const std::string one = encodeRecords({record});  // "[{...}]"
  const std::string_view rec = std::string_view(one).substr(1, one.size() - 2);
  if (count + 1 > kMaxStoredRecords) {
    // The file would pass its bound: it is written anew with the newest kMaxRecords.
    if (!text) text = fs::readFileUnbounded(path).value_or("");
    auto entries = json::arrayEntries(*text);
    if (!entries || entries->size() != count) return {InPlace::notOurs};
    const size_t keep = std::min(count, kMaxRecords - 1);
    std::string out = "[";
    out.reserve(text->size() + rec.size());
    for (size_t i = entries->size() - keep; i < entries->size(); ++i) {
      out += (*entries)[i];
      out += ',';
    }
    out += rec;
    out += ']';
    if (auto w = writeWhole(path, out, keep + 1, true); !w) return {InPlace::failed, w.error()};
    return {InPlace::done};
  }
  fs::PendingWrite append{(text ? text->size() : size) - 1,
                          std::string(end[0] == '[' ? "" : ",") + std::string(rec) + "]"};
  body.update(append.bytes);
  const fs::WrittenNote next{append.at + append.bytes.size(), count + 1, body.digest(),
                             static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                             std::move(append)};
  // The note first: an append that stops part-way is then finished, not taken for damage.
  if (!fs::writeWrittenNote(path, next, kStoreMode, fs::Sync::durable)) return {InPlace::notOurs};
  if (auto w = fs::writePending(fd.get(), next, path); !w) return {InPlace::failed, w.error()};
  return {InPlace::done};
}

// Records one run in the store at path.
Status storeRecord(const std::string& path, const RunRecord& record, bool locked) {
  // In place only under the lock: two writers at one offset would mix their bytes.
  if (locked) {
    InPlace r = appendInPlace(path, record);
    if (r.what == InPlace::done) return ok();
    if (r.what == InPlace::failed) return fail(std::move(r.error));
  }
  return updateWhole(path, record, locked);
}

// Makes the store's folder and records one run under its lock.
Status lockedRecord(const std::string& path, const RunRecord& record, std::chrono::milliseconds lockWait) {
  if (auto st = fs::mkdirPrivate(fs::dirName(path)); !st) return st;
  // Without the lock (another holder stuck for the whole wait) the update still goes
  // ahead: losing this run for certain is worse than a rare lost concurrent record.
  auto lock = fs::FileLock::acquire(path + ".lock", lockWait);
  return storeRecord(path, record, lock.has_value());
}

// The run goes on as it would have: only its line in the history is missing.
void warnNotRecorded(const std::string& path, const Error& e) {
  if (path.empty()) {
    cli::Warn("Could not record this run: " + e.message());
  } else {
    cli::Warn(fmt::format("Could not record this run in {}: {}", path, e.message()));
  }
}

}  // namespace

std::vector<RunRecord> loadRecords(const std::string& path) {
  if (path.empty()) return {};
  auto text = fs::readFileUnbounded(path);
  if (!text) return {};
  auto recs = decodeStore(path, *text);
  if (!recs) return {};
  keepNewest(*recs);
  return std::move(*recs);
}

std::chrono::nanoseconds averageDuration(const std::vector<RunRecord>& records) {
  if (records.empty()) return nanos(0);
  __int128 sum = 0;
  for (const auto& r : records) sum += r.Duration.count();
  return nanos(static_cast<std::int64_t>(sum / static_cast<__int128>(records.size())));
}

MetricsSummary summarize(const std::vector<RunRecord>& records) {
  MetricsSummary s;
  if (records.empty()) return s;
  size_t passed = 0;
  for (const auto& r : records) {
    if (r.Passed) ++passed;
    s.TotalCostSaved += r.CostSaved;
  }
  double n = static_cast<double>(records.size());
  s.TotalRuns = static_cast<int>(records.size());
  s.SuccessRate = static_cast<double>(passed) / n * 100;
  s.AvgDuration = averageDuration(records);
  return s;
}

namespace {

std::optional<Insight> analyzeSlowBuilds(const std::vector<RunRecord>& records) {
  std::vector<nanos> durations;
  durations.reserve(records.size());
  for (const auto& r : records) durations.push_back(r.Duration);
  std::sort(durations.begin(), durations.end());
  auto idx = static_cast<size_t>(static_cast<double>(durations.size()) * 0.95);
  if (idx >= durations.size()) idx = durations.size() - 1;
  nanos p95 = durations[idx];
  nanos avg = averageDuration(records);
  if (static_cast<__int128>(p95.count()) <= static_cast<__int128>(avg.count()) * 2) return std::nullopt;
  auto secs = [](nanos d) { return static_cast<double>(d.count()) / 1e9; };
  return Insight{"slow_build",
                 "P95 build time (" + gotext::formatFloatPrec(secs(p95), 0) + "s) is 2x average (" +
                     gotext::formatFloatPrec(secs(avg), 0) + "s)",
                 "high", "performance"};
}

std::optional<Insight> analyzeFlakyRuns(const std::vector<RunRecord>& records) {
  size_t failed = 0;
  for (const auto& r : records) {
    if (!r.Passed) ++failed;
  }
  double rate = static_cast<double>(failed) / static_cast<double>(records.size()) * 100;
  if (!(rate > 20)) return std::nullopt;
  return Insight{"high_failure_rate",
                 gotext::formatFloatPrec(rate, 0) + "% failure rate \xe2\x80\x94 investigate flaky tests", "high",
                 "reliability"};
}

std::optional<Insight> analyzeCostSavings(const std::vector<RunRecord>& records) {
  double total = 0;
  for (const auto& r : records) total += r.CostSaved;
  if (!(total > 0)) return std::nullopt;
  return Insight{"cost_savings", "$" + gotext::formatFloatPrec(total, 2) + " saved vs GitHub Actions", "medium",
                 "cost"};
}

}  // namespace

std::vector<Insight> generateInsights(const std::vector<RunRecord>& records) {
  std::vector<Insight> out;
  if (records.size() < 5) return out;
  for (auto rule : {analyzeSlowBuilds, analyzeFlakyRuns, analyzeCostSavings}) {
    if (auto in = rule(records)) out.push_back(std::move(*in));
  }
  return out;
}

Collector::Collector(std::string storePath, std::chrono::milliseconds lockWait, Preload preload)
    : records_(preload == Preload::yes ? loadRecords(storePath) : std::vector<RunRecord>{}),
      storePath_(std::move(storePath)),
      lockWait_(lockWait) {}

void Collector::Record(const RunRecord& record) {
  std::lock_guard lk(mu_);
  if (storePath_.empty()) {
    records_.push_back(record);
    keepNewest(records_);
    return;
  }
  const Status stored = lockedRecord(storePath_, record, lockWait_);
  std::vector<RunRecord> now = loadRecords(storePath_);
  if (!stored) {
    warnNotRecorded(storePath_, stored.error());
    now.push_back(record);
    keepNewest(now);
  }
  records_ = std::move(now);
}

MetricsSummary Collector::BuildMetricsSummary() const {
  std::lock_guard lk(mu_);
  return summarize(records_);
}

std::vector<Insight> Collector::GenerateInsights() const {
  std::lock_guard lk(mu_);
  return generateInsights(records_);
}

std::vector<RunRecord> Collector::Records() const {
  std::lock_guard lk(mu_);
  return records_;
}

std::shared_ptr<Collector> LoadCollector() { return std::make_shared<Collector>(defaultStorePath()); }

std::shared_ptr<Collector> RecordingCollector() {
  return std::make_shared<Collector>(defaultStorePath(), std::chrono::seconds(10), Preload::no);
}

Status appendRecord(const std::string& path, const RunRecord& record, std::chrono::milliseconds lockWait) {
  return lockedRecord(path, record, lockWait);
}

Status RecordRun(const RunRecord& record) {
  auto dir = fs::userDir();
  if (!dir) return fail(dir.error());
  return appendRecord(*dir + "/runs.json", record);
}

RunRecord localRunRecord(bool passed, std::chrono::nanoseconds elapsed, TimePoint start) {
  RunRecord rec;
  rec.ID = fmt::format("local-{}", static_cast<long long>(std::time(nullptr)));
  rec.Passed = passed;
  rec.Duration = elapsed;
  rec.Timestamp = start;
  rec.CostSaved = std::chrono::duration<double>(elapsed).count() * kHostedRunnerPricePerMinute / 60;
  return rec;
}

void recordPipelineRun(bool passed, std::chrono::nanoseconds elapsed, TimePoint start) {
  if (auto st = RecordRun(localRunRecord(passed, elapsed, start)); !st) warnNotRecorded(defaultStorePath(), st.error());
}

}  // namespace brisko::observe
