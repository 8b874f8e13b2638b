#include "heal/vector.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::heal {

namespace {

constexpr std::string_view kIndexFile = "index.json";
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

const RE2& tokenRe() {
  static const RE2 re(R"(([\p{L}\p{Nd}]+))");
  return re;
}

// The double whose shortest text is the float's own shortest text, so the file holds
// "0.5" or "-0.26726124" rather than the float's full binary expansion.
double shortFloat(float f) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

nlohmann::ordered_json recordJSON(const RunRecord& r) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["repo"] = r.Repo;
  o["sha"] = r.SHA;
  o["status"] = r.Status;
  o["stage"] = r.Stage;
  o["command"] = r.Command;
  o["exit_code"] = r.ExitCode;
  o["stderr"] = r.Stderr;
  o["root_cause"] = r.RootCause;
  o["applied_fix"] = r.AppliedFix;
  o["outcome"] = r.Outcome;
  o["timestamp"] = r.Timestamp == TimePoint{} ? std::string(kZeroTime) : gotext::formatRFC3339Nano(r.Timestamp, true);
  return o;
}

// A text member: absent or null leaves it empty; any other type fails.
bool readText(const nlohmann::json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<RunRecord> decodeRecord(const nlohmann::json& o) {
  RunRecord r;
  if (o.is_null()) return r;
  if (!o.is_object()) return std::nullopt;
  if (!readText(o, "repo", r.Repo) || !readText(o, "sha", r.SHA) || !readText(o, "status", r.Status) ||
      !readText(o, "stage", r.Stage) || !readText(o, "command", r.Command) || !readText(o, "stderr", r.Stderr) ||
      !readText(o, "root_cause", r.RootCause) || !readText(o, "applied_fix", r.AppliedFix) ||
      !readText(o, "outcome", r.Outcome)) {
    return std::nullopt;
  }
  if (auto it = o.find("exit_code"); it != o.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    r.ExitCode = it->get<std::int64_t>();
  }
  std::string stamp;
  if (!readText(o, "timestamp", stamp)) return std::nullopt;
  // A time this program cannot hold (the zero time, a far year) reads as unset rather than
  // costing the whole history.
  if (!stamp.empty() && stamp != kZeroTime) {
    if (auto t = gotext::parseRFC3339(stamp)) r.Timestamp = *t;
  }
  return r;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  const std::string lowered = lowerUnicode(text);
  re2::StringPiece input(lowered);
  std::vector<std::string> tokens;
  std::string token;
  while (RE2::FindAndConsume(&input, tokenRe(), &token)) {
    if (token.size() >= 2) tokens.push_back(token);
  }
  return tokens;
}

std::uint32_t fnv1a32(std::string_view data) {
  std::uint32_t h = 0x811C9DC5u;
  for (unsigned char c : data) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

std::vector<float> hashEmbed(std::string_view text) {
  std::vector<float> vec(kVectorDims, 0.0f);
  for (const auto& token : tokenize(text)) {
    const std::uint32_t h = fnv1a32(token);
    vec[h & 0xFF] += (h & 0x80000000u) != 0 ? -1.0f : 1.0f;
  }
  normalize(vec);
  return vec;
}

void normalize(std::vector<float>& vec) {
  double sum = 0;
  for (float v : vec) sum += static_cast<double>(v) * static_cast<double>(v);
  if (sum == 0) return;
  const double length = std::sqrt(sum);
  for (float& v : vec) v = static_cast<float>(static_cast<double>(v) / length);
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != kVectorDims || b.size() != kVectorDims) return 0;
  double dot = 0;
  for (size_t i = 0; i < kVectorDims; ++i) dot += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return dot;
}

std::string encodeDocs(const std::vector<vectorDoc>& docs) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& d : docs) {
    nlohmann::ordered_json vec = nlohmann::ordered_json::array();
    for (float v : d.Vec) vec.push_back(shortFloat(v));
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["record"] = recordJSON(d.Record);
    o["vec"] = std::move(vec);
    arr.push_back(std::move(o));
  }
  return json::dump(arr);
}

std::optional<std::vector<vectorDoc>> decodeDocs(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  if (parsed->is_null()) return std::vector<vectorDoc>{};
  if (!parsed->is_array()) return std::nullopt;
  std::vector<vectorDoc> docs;
  docs.reserve(parsed->size());
  for (const auto& e : *parsed) {
    vectorDoc d;
    if (e.is_null()) {
      docs.push_back(std::move(d));
      continue;
    }
    if (!e.is_object()) return std::nullopt;
    if (auto it = e.find("record"); it != e.end()) {
      auto rec = decodeRecord(*it);
      if (!rec) return std::nullopt;
      d.Record = std::move(*rec);
    }
    if (auto it = e.find("vec"); it != e.end() && !it->is_null()) {
      if (!it->is_array()) return std::nullopt;
      d.Vec.reserve(it->size());
      for (const auto& v : *it) {
        if (!v.is_number()) return std::nullopt;
        d.Vec.push_back(static_cast<float>(v.get<double>()));
      }
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

std::chrono::milliseconds indexLockWait() {
  return settings::durationSetting("BRISKO_VECTOR_LOCK_WAIT", std::chrono::seconds(10));
}

Result<VectorStore> Open(const std::string& dir) {
  std::string folder = dir;
  if (folder.empty()) folder = settings::env("BRISKO_VECTOR_DIR");
  if (folder.empty()) {
    auto user = fs::userDir();
    if (!user) return fail(user.error());
    folder = *user + "/vector";
  }
  if (auto st = fs::mkdirPrivate(folder); !st) return fail(st.error());
  VectorStore store(folder);
  if (auto text = fs::readFileUnbounded(folder + "/" + std::string(kIndexFile))) {
    if (auto docs = decodeDocs(*text)) store.docs_ = std::move(*docs);
  }
  return store;
}

Status VectorStore::Index(const ContextPtr& ctx, RunRecord record) {
  if (ctx && ctx->done()) return fail(ctx->err().value_or(Error("context canceled")));
  if (record.Timestamp == TimePoint{}) record.Timestamp = std::chrono::system_clock::now();
  const std::string text = fmt::format("{} {} {} {} {} {}", record.Stderr, record.Stage, record.Command,
                                       record.RootCause, record.AppliedFix, record.Outcome);
  std::vector<float> vec = hashEmbed(text);
  return append(vectorDoc{std::move(record), std::move(vec)});
}

Status VectorStore::append(const vectorDoc& doc) {
  const std::string file = path_ + "/" + std::string(kIndexFile);
  auto keepInMemory = [&](Error e) -> Status {
    docs_.push_back(doc);
    return fail(std::move(e));
  };
  // Without the lock (another holder stuck for the whole wait) the record is still
  // written: losing it for certain is worse than a rare lost concurrent record.
  auto lock = fs::FileLock::acquire(file + ".lock", indexLockWait());
  if (lock) fs::removeAtomicWriteLeftovers(file);

  // The file as it is now, with what other runs added since this one opened it.
  std::vector<vectorDoc> current;
  if (auto text = fs::readFileUnbounded(file)) {
    if (auto docs = decodeDocs(*text)) {
      current = std::move(*docs);
    } else {
      auto moved = fs::moveAside(file);
      if (!moved) {
        return keepInMemory(Error(fmt::format("{} could not be read and could not be moved aside: {}", file,
                                              moved.error().message())));
      }
      std::fprintf(stderr, "warning: %s could not be read; moved it to %s\n", file.c_str(), moved->c_str());
    }
  } else if (!text.error().is(kErrNotExist)) {
    // Unreadable is not empty: writing now would replace the history.
    return keepInMemory(text.error());
  }
  current.push_back(doc);
  if (auto st = fs::writeFileAtomic(file, encodeDocs(current), 0600); !st) return keepInMemory(st.error());
  docs_ = std::move(current);
  return ok();
}

Result<std::vector<SimilarRun>> VectorStore::Query(const ContextPtr& ctx, std::string_view text, int k) const {
  if (ctx && ctx->done()) return fail(ctx->err().value_or(Error("context canceled")));
  if (k <= 0 || docs_.empty()) return std::vector<SimilarRun>{};
  const std::vector<float> query = hashEmbed(text);
  std::vector<std::pair<double, size_t>> scored;
  scored.reserve(docs_.size());
  for (size_t i = 0; i < docs_.size(); ++i) scored.emplace_back(cosine(query, docs_[i].Vec), i);
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (scored.size() > static_cast<size_t>(k)) scored.resize(static_cast<size_t>(k));
  std::vector<SimilarRun> hits;
  hits.reserve(scored.size());
  for (const auto& [score, i] : scored) hits.push_back(SimilarRun{docs_[i].Record, score});
  return hits;
}

}  // namespace brisko::heal
