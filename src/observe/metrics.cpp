#include "observe/metrics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_lock.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/paths.h"

namespace brisko::observe {

namespace {

using nanos = std::chrono::nanoseconds;

void keepNewest(std::vector<RunRecord>& records) {
  if (records.size() > kMaxRecords) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxRecords));
  }
}

std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reads the store for an update. nullopt means the file exists but holds no usable
// history and could not be moved out of the way, so it must not be written over.
std::optional<std::vector<RunRecord>> readForUpdate(const std::string& path) {
  // The history is read whole: a size bound would move a long history aside as damaged.
  auto text = fs::readFileUnbounded(path);
  if (!text && text.error().is(kErrNotExist)) return std::vector<RunRecord>{};
  if (text) {
    if (auto recs = decodeRecords(*text)) return recs;
  }
  // The history is the user's data: keep the damaged file for inspection instead of
  // replacing it with a fresh one.
  auto moved = fs::moveAside(path);
  if (!moved) {
    std::fprintf(stderr, "warning: %s could not be read and could not be moved aside (%s); run not recorded\n",
                 path.c_str(), moved.error().message().c_str());
    return std::nullopt;
  }
  std::fprintf(stderr, "warning: %s could not be read; moved it to %s\n", path.c_str(), moved->c_str());
  return std::vector<RunRecord>{};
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

std::vector<RunRecord> loadRecords(const std::string& path) {
  if (path.empty()) return {};
  auto text = fs::readFileUnbounded(path);
  if (!text) return {};
  auto recs = decodeRecords(*text);
  return recs ? std::move(*recs) : std::vector<RunRecord>{};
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
  (void)fs::mkdirPrivate(parentDir(storePath_));
  // Without the lock (another holder stuck for the whole wait) the update still goes
  // ahead: losing this run for certain is worse than a rare lost concurrent record.
  auto lock = fs::FileLock::acquire(storePath_ + ".lock", lockWait_);
  auto current = readForUpdate(storePath_);
  if (!current) {
    records_.push_back(record);
    keepNewest(records_);
    return;
  }
  current->push_back(record);
  keepNewest(*current);
  (void)fs::writeFileAtomic(storePath_, encodeRecords(*current), 0644);
  records_ = std::move(*current);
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

namespace {

// Where a JSON array's elements start and where it closes, found by following only its
// brackets and strings. nullopt when the text is not one array (unbalanced or mismatched
// brackets, a missing or extra comma, an unterminated string, text after the end); what
// an element holds is not checked.
struct ArrayLayout {
  std::vector<size_t> starts;
  size_t close = 0;  // the offset of the final ']'
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<ArrayLayout> arrayLayout(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && isJsonSpace(text[i])) ++i;
  if (i == n || text[i] != '[') return std::nullopt;
  ArrayLayout out;
  std::string open = "[";  // the brackets not yet closed
  bool wantValue = true;   // at the top level: after '[' or ','
  for (++i; i < n; ++i) {
    const char c = text[i];
    if (isJsonSpace(c)) continue;
    const bool top = open.size() == 1;
    if (top && wantValue && c != ']') {
      if (c == ',') return std::nullopt;
      out.starts.push_back(i);
      wantValue = false;
    } else if (top && c == ',') {
      wantValue = true;
      continue;
    }
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= n) return std::nullopt;
    } else if (c == '[' || c == '{') {
      open.push_back(c);
    } else if (c == ']' || c == '}') {
      if (open.back() != (c == ']' ? '[' : '{')) return std::nullopt;
      open.pop_back();
      if (open.empty()) {
        // "[1,]" ends wanting a value; "[]" wants one but has none.
        if (wantValue && !out.starts.empty()) return std::nullopt;
        out.close = i;
        for (++i; i < n; ++i) {
          if (!isJsonSpace(text[i])) return std::nullopt;
        }
        return out;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void appendRecord(const std::string& path, const RunRecord& record, std::chrono::milliseconds lockWait) {
  const std::string one = encodeRecords({record});  // "[{...}]"
  {
    (void)fs::mkdirPrivate(parentDir(path));
    // As in Collector::Record: without the lock the update still goes ahead.
    auto lock = fs::FileLock::acquire(path + ".lock", lockWait);
    auto text = fs::readFileUnbounded(path);
    if (!text && text.error().is(kErrNotExist)) {
      (void)fs::writeFileAtomic(path, one, 0644);
      return;
    }
    std::optional<ArrayLayout> layout;
    if (text) layout = arrayLayout(*text);
    if (layout) {
      const size_t count = layout->starts.size();
      const size_t drop = count + 1 > kMaxRecords ? count + 1 - kMaxRecords : 0;
      std::string out;
      out.reserve(text->size() + one.size());
      out += '[';
      if (drop < count) {
        std::string_view kept = std::string_view(*text).substr(layout->starts[drop], layout->close - layout->starts[drop]);
        while (!kept.empty() && isJsonSpace(kept.back())) kept.remove_suffix(1);
        out += kept;
        out += ',';
      }
      out.append(one, 1, one.size() - 2);
      out += ']';
      (void)fs::writeFileAtomic(path, out, 0644);
      return;
    }
  }
  // Not an array this can append to: the full update decides (and keeps the file aside).
  Collector(path, lockWait, Preload::no).Record(record);
}

void RecordRun(const RunRecord& record) {
  const std::string path = defaultStorePath();
  if (path.empty()) return;
  appendRecord(path, record);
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
  RecordRun(localRunRecord(passed, elapsed, start));
}

}  // namespace brisko::observe
