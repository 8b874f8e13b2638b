// The index's entries: tokens, the hashed embedding, and their text in the file.
#include "heal/vector.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/strings.h"
#include "heal/vector_journal.h"

namespace brisko::heal {

namespace {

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
  // Most outputs are ASCII, whose letters and digits are [A-Za-z0-9]: read without the
  // Unicode expression, whose set costs more to build than a run's texts take to read.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::vector<std::string> tokens;
    std::string token;
    auto flush = [&] {
      if (token.size() >= 2) tokens.push_back(token);
      token.clear();
    };
    for (char c : text) {
      if (c >= 'A' && c <= 'Z') {
        token += static_cast<char>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        token += c;
      } else {
        flush();
      }
    }
    flush();
    return tokens;
  }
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

// One entry's text, as it stands in the file's array and on a journal line.
void appendDocText(std::string& out, const vectorDoc& doc) {
  out += "{\"record\":";
  out += json::dump(recordJSON(doc.Record));
  out += ",\"vec\":[";
  for (size_t j = 0; j < doc.Vec.size(); ++j) {
    if (j > 0) out += ',';
    const float v = doc.Vec[j];
    if (v == 0 && !std::signbit(v)) {
      out += '0';
    } else if (std::isfinite(v)) {
      out += json::formatNumber(shortFloat(v));
    } else {
      out += "null";
    }
  }
  out += "]}";
}

std::string encodeDocs(const std::vector<vectorDoc>& docs) {
  // Written piece by piece: a tree of every number of a full index costs more than the
  // text itself. Each piece is the shared writer's output, so the bytes are the same.
  std::string out = "[";
  out.reserve(docs.size() * (64 + kVectorDims * 4));
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) out += ',';
    appendDocText(out, docs[i]);
  }
  out += ']';
  return out;
}

namespace {

// Reads the file's array straight into entries, in one pass and without building the
// document tree first (a full index holds over a million numbers). Type rules as
// decodeRecord's; members the format does not know are skipped.
class DocsReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<vectorDoc> docs;

  bool null() override {
    if (skipping()) return true;
    switch (where()) {
      case Where::top: return true;  // "null": no entries
      case Where::array: docs.emplace_back(); return true;
      case Where::vec: return false;
      default: return true;  // a null member leaves its field unset
    }
  }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v), true, v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return number(static_cast<double>(v), false, 0);
    return number(static_cast<double>(v), true, static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return number(v, false, 0); }
  bool string(string_t& v) override {
    if (skipping()) return true;
    if (where() != Where::record) return unknownMember();
    RunRecord& r = docs.back().Record;
    if (std::string* field = textField(r)) {
      *field = std::move(v);
      return true;
    }
    if (key_ == "timestamp") {
      // A time this program cannot hold reads as unset rather than costing the history.
      r.Timestamp = {};
      if (!v.empty() && v != kZeroTime) {
        if (auto t = gotext::parseRFC3339(v)) r.Timestamp = *t;
      }
      return true;
    }
    return key_ != "exit_code";
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (skipping()) return enter();
    switch (where()) {
      case Where::array:
        docs.emplace_back();
        stack_.push_back(Where::doc);
        return true;
      case Where::doc:
        if (key_ == "record") {
          docs.back().Record = {};
          stack_.push_back(Where::record);
          return true;
        }
        return key_ != "vec" && enter();
      case Where::record: return !knownRecordKey() && enter();
      default: return false;
    }
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    if (skipping()) return enter();
    switch (where()) {
      case Where::top: stack_.push_back(Where::array); return true;
      case Where::doc:
        if (key_ == "vec") {
          docs.back().Vec.clear();
          docs.back().Vec.reserve(kVectorDims);
          stack_.push_back(Where::vec);
          return true;
        }
        return key_ != "record" && enter();
      case Where::record: return !knownRecordKey() && enter();
      default: return false;
    }
  }
  bool end_array() override { return leave(); }
  bool key(string_t& k) override {
    if (!skipping()) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Where { top, array, doc, record, vec };

  Where where() const { return stack_.empty() ? Where::top : stack_.back(); }
  bool skipping() const { return skip_ > 0; }
  bool enter() {
    ++skip_;
    return true;
  }
  bool leave() {
    if (skip_ > 0) {
      --skip_;
    } else {
      stack_.pop_back();
    }
    return true;
  }
  bool knownRecordKey() const {
    for (const char* k : {"repo", "sha", "status", "stage", "command", "exit_code", "stderr", "root_cause",
                          "applied_fix", "outcome", "timestamp"}) {
      if (key_ == k) return true;
    }
    return false;
  }
  std::string* textField(RunRecord& r) const {
    if (key_ == "repo") return &r.Repo;
    if (key_ == "sha") return &r.SHA;
    if (key_ == "status") return &r.Status;
    if (key_ == "stage") return &r.Stage;
    if (key_ == "command") return &r.Command;
    if (key_ == "stderr") return &r.Stderr;
    if (key_ == "root_cause") return &r.RootCause;
    if (key_ == "applied_fix") return &r.AppliedFix;
    if (key_ == "outcome") return &r.Outcome;
    return nullptr;
  }
  // A scalar where the format has a member of another type fails; elsewhere it is skipped.
  bool unknownMember() const {
    switch (where()) {
      case Where::doc: return key_ != "record" && key_ != "vec";
      case Where::record: return !knownRecordKey();
      default: return false;
    }
  }
  bool scalar() {
    if (skipping()) return true;
    return unknownMember();
  }
  bool number(double d, bool integral, std::int64_t i) {
    if (skipping()) return true;
    if (where() == Where::vec) {
      docs.back().Vec.push_back(static_cast<float>(d));
      return true;
    }
    if (where() == Where::record && key_ == "exit_code") {
      if (!integral) return false;
      docs.back().Record.ExitCode = i;
      return true;
    }
    return unknownMember();
  }

  std::vector<Where> stack_;
  std::string key_;
  int skip_ = 0;
};

// The DOM decoder: the reference reading, used when the fast reader refuses a text
// (invalid UTF-8, which the shared parser reads as U+FFFD, or a text that is truly bad).
std::optional<std::vector<vectorDoc>> decodeDocsTree(std::string_view text) {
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

}  // namespace

std::optional<std::vector<vectorDoc>> decodeDocs(std::string_view text) {
  DocsReader reader;
  bool read = false;
  try {
    read = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const std::exception&) {
    read = false;
  }
  if (read) return std::move(reader.docs);
  return decodeDocsTree(text);
}
}  // namespace brisko::heal
