#include "heal/vector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/context.h"
#include "base/file_lock.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/written_note.h"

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

namespace {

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

}  // namespace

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

std::chrono::milliseconds indexLockWait() {
  return settings::durationSetting("BRISKO_VECTOR_LOCK_WAIT", std::chrono::seconds(10));
}

size_t maxIndexRecords() { return settings::sizeSetting("BRISKO_VECTOR_MAX_RECORDS", 5000); }

namespace {
std::vector<vectorDoc> readIndex(const std::string& file);
}  // namespace

Result<VectorStore> Open(const std::string& dir, bool loadEntries) {
  std::string folder = dir;
  if (folder.empty()) folder = settings::env("BRISKO_VECTOR_DIR");
  if (folder.empty()) {
    auto user = fs::userDir();
    if (!user) return fail(user.error());
    folder = *user + "/vector";
  }
  if (auto st = fs::mkdirPrivate(folder); !st) return fail(st.error());
  VectorStore store(folder);
  if (!loadEntries) return store;
  store.loaded_ = true;
  store.docs_ = readIndex(folder + "/" + std::string(kIndexFile));
  return store;
}

Status VectorStore::Index(const ContextPtr& ctx, RunRecord record) {
  std::vector<RunRecord> one;
  one.push_back(std::move(record));
  return IndexAll(ctx, std::move(one));
}

Status VectorStore::IndexAll(const ContextPtr& ctx, std::vector<RunRecord> records) {
  if (ctx && ctx->done()) return fail(ctx->err().value_or(Error("context canceled")));
  if (records.empty()) return ok();
  std::vector<vectorDoc> added;
  added.reserve(records.size());
  for (auto& record : records) {
    if (record.Timestamp == TimePoint{}) record.Timestamp = std::chrono::system_clock::now();
    const std::string text = fmt::format("{} {} {} {} {} {}", record.Stderr, record.Stage, record.Command,
                                         record.RootCause, record.AppliedFix, record.Outcome);
    std::vector<float> vec = hashEmbed(text);
    added.push_back(vectorDoc{std::move(record), std::move(vec)});
  }
  return append(std::move(added));
}

namespace {

// Drops the oldest entries (the front of the file) beyond the limit.
void keepNewest(std::vector<vectorDoc>& docs, size_t limit) {
  if (docs.size() > limit) docs.erase(docs.begin(), docs.end() - static_cast<std::ptrdiff_t>(limit));
}

// ---- the journal ----
//
// A run adds a record or two to an index of thousands, and rewriting the whole file for
// them was most of what indexing cost. Additions go to a journal beside the file,
// "index.json.journal": a first line naming the version of the file it extends, as the
// file's written note names it (fs::versionOf: device, inode, size and hash), then one
// entry per line in the file's own entry form. Readers take the file's entries, then the
// journal's, and keep the newest maxIndexRecords(). When the journal would outgrow a
// sixteenth of the file, or the file holds more than the limit, the addition compacts
// instead: it writes the file whole with every entry kept and removes the journal. A
// journal that names another version of the file (a compaction stopped before removing
// it, a file replaced or changed by other means) is stale: its entries are in the file or
// belonged to one that is gone, and it is ignored.
//
// The journal has a written note of its own, and an addition to it is an append that its
// note announces first, as the run history's appends are: a line cut short by a crash or a
// full disk is read whole, and finished on disk by the next addition (fs::completedAppend).
// A line cut short that no note announced (an earlier version's) is skipped, and an
// addition after it starts a line of its own. Journals of earlier versions named the file
// by its status; they are still read, and the next addition folds them into the file.

constexpr std::string_view kJournalSuffix = ".journal";
constexpr off_t kJournalShare = 16;
// An addition appends at the journal's end, over nothing.
constexpr std::string_view kJournalAppendReplaces = "";

// The journal's first line.
std::string journalHeader(std::string_view version) {
  return fmt::format("{{\"journal\":1,\"extends\":\"{}\"}}\n", version);
}

// The version of the file, as journals of earlier versions named it.
std::string earlierVersionOf(const struct stat& st) {
  return fmt::format("{}:{}:{}:{}.{:09}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The headers a journal that extends the file read as `text` (of status st) may have.
std::vector<std::string> headersOf(const struct stat& st, std::string_view text) {
  return {journalHeader(fs::versionOf(fs::noteOfText(st, text, 0))), journalHeader(earlierVersionOf(st))};
}

// The entries of a journal that begins with one of the headers; none of a stale one.
// Lines that do not decode (one cut short that no note announced) are skipped.
std::vector<vectorDoc> journalDocs(std::string_view text, const std::vector<std::string>& headers) {
  std::vector<vectorDoc> docs;
  const auto header = std::ranges::find_if(headers, [&](const std::string& h) { return text.starts_with(h); });
  if (header == headers.end()) return docs;
  text.remove_prefix(header->size());
  std::string one;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) continue;
    one.assign("[").append(line).append("]");
    if (auto d = decodeDocs(one); d && d->size() == 1) docs.push_back(std::move(d->front()));
  }
  return docs;
}

// The journal's text, with the addition its note announced finished when it was cut short.
std::optional<std::string> readJournal(const std::string& journal) {
  auto text = fs::readFileUnbounded(journal);
  if (!text) return std::nullopt;
  auto note = fs::readWrittenNote(journal);
  struct stat st {};
  if (note && ::stat(journal.c_str(), &st) == 0) {
    if (auto done = fs::completedAppend(*text, st, *note, kJournalAppendReplaces)) return done;
  }
  return std::move(*text);
}

// The entries the journal adds to the file read as `text`.
std::vector<vectorDoc> journalOf(const std::string& file, std::string_view text) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto journal = readJournal(file + std::string(kJournalSuffix));
  if (!journal) return {};
  return journalDocs(*journal, headersOf(st, text));
}

// The entries as journal lines.
std::string journalLines(const std::vector<vectorDoc>& docs) {
  std::string out;
  for (const auto& d : docs) {
    appendDocText(out, d);
    out += '\n';
  }
  return out;
}

// Whether two statuses are of one version of a file: a compaction replaces the file (a new
// inode), a change in place gives it a new size or time.
bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Beside the index, its written note (base/written_note.h) describes this program's last
// write of it. While the file's text has the note's hash it is exactly that text, so a
// compaction can keep its entries as text instead of decoding and encoding them again (the
// bulk of its cost), and an addition may go to the journal without decoding the file,
// knowing how many entries it holds. While the file has not changed since the note (its
// status change time), an addition need not even read it to know it is that text.
constexpr mode_t kIndexMode = 0600;

bool writtenByUs(const std::string& file, std::string_view text) {
  auto note = fs::readWrittenNote(file);
  struct stat st {};
  return note && ::stat(file.c_str(), &st) == 0 && fs::vouchesFor(*note, st, text);
}

// After a write of the file: the note, then the journal goes (its entries are in the file).
void noteWritten(const std::string& file, std::string_view text, size_t count) {
  // Without the note the next addition decodes the file in full: slower, never wrong.
  (void)fs::noteWholeWrite(file, text, count, kIndexMode);
  const std::string journal = file + std::string(kJournalSuffix);
  ::unlink(journal.c_str());
  ::unlink(fs::writtenNotePath(journal).c_str());
}

// What an addition to the journal did: the lines are in (or announced and cut short, which
// readers finish), the write failed part-way, or the addition must compact instead.
struct JournalAddition {
  enum { added, failed, compact } what;
  Error error{};
};

// The index file's note and status, once the file is known to be what the note describes:
// unchanged since the note was written, or else by its bytes. nullopt when it is not, or
// holds more than the limit.
struct IndexVersion {
  fs::WrittenNote note;
  struct stat st;
};
std::optional<IndexVersion> indexVersion(const std::string& file, size_t limit) {
  fs::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto note = fs::readWrittenNote(file);
  if (!note || !fs::namesFile(*note, st) || note->count > limit) return std::nullopt;
  if (!fs::unchangedSince(*note, st)) {
    crypto::FastHash hash;
    if (!fs::hashFileBytes(fd.get(), note->size, hash) || hash.digest() != note->hash) return std::nullopt;
    (void)fs::noteUnchanged(file, *note, st, kIndexMode);  // the next addition need not read it
  }
  return IndexVersion{std::move(*note), st};
}

// The hash of all the journal's bytes, to go on with, when the journal (open as jfd, of
// status js) is exactly what its note describes under the header: its last addition whole.
// Hashed in pieces where it lies, never read into memory. nullopt for any other journal.
std::optional<crypto::FastHash> wholeJournal(int jfd, const struct stat& js, const fs::WrittenNote& jnote,
                                             std::string_view header) {
  const auto size = static_cast<size_t>(js.st_size);
  std::string head(header.size(), '\0');
  char last = 0;
  crypto::FastHash hash;
  if (!fs::namesFile(jnote, js) || size <= header.size() ||
      ::pread(jfd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) || head != header ||
      ::pread(jfd, &last, 1, js.st_size - 1) != 1 || last != '\n' || !fs::hashFileBytes(jfd, size, hash) ||
      hash.digest() != jnote.hash) {
    return std::nullopt;
  }
  return hash;
}

// Appends the lines at offset `at` of the journal (open as jfd, of status js), whose bytes
// before them hash to `before` and hold `entries` entries: the note first, announcing them,
// so that an addition that stops part-way is then finished, not skipped.
JournalAddition appendLines(int jfd, const std::string& journal, const struct stat& js, std::uint64_t at,
                            crypto::FastHash before, std::uint64_t entries, std::string lines, size_t budget) {
  if (at + lines.size() > budget) return {JournalAddition::compact};
  before.update(lines);
  const std::uint64_t count = entries + static_cast<std::uint64_t>(std::ranges::count(lines, '\n'));
  const fs::WrittenNote next{at + lines.size(),
                             count,
                             before.digest(),
                             static_cast<std::uint64_t>(js.st_dev),
                             static_cast<std::uint64_t>(js.st_ino),
                             fs::PendingWrite{at, std::move(lines)}};
  if (!fs::writeWrittenNote(journal, next, kIndexMode, fs::Sync::durable)) return {JournalAddition::compact};
  if (auto w = fs::writePending(jfd, next, journal); !w) return {JournalAddition::failed, w.error()};
  return {JournalAddition::added};
}

// Adds the lines to the file's journal (under the lock), when the file is this program's
// last write as its note describes it (its entry count known and within the limit) and the
// journal stays within its share of the file. A journal that is its note's (the common
// case) is never read into memory.
JournalAddition appendToJournal(const std::string& file, std::string lines, size_t limit) {
  const std::optional<IndexVersion> version = indexVersion(file, limit);
  if (!version) return {JournalAddition::compact};
  const auto budget = static_cast<size_t>(version->st.st_size / kJournalShare);
  const std::string journal = file + std::string(kJournalSuffix);
  // The journal names the version of the file it extends.
  const std::string header = journalHeader(fs::versionOf(version->note));
  auto entriesIn = [](std::string_view text) {
    return static_cast<std::uint64_t>(std::ranges::count(text, '\n')) - 1;  // past the header
  };

  fs::Fd jfd(::open(journal.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  const bool missing = jfd.get() < 0 && errno == ENOENT;
  struct stat js {};
  const bool regular = jfd.get() >= 0 && ::fstat(jfd.get(), &js) == 0 && S_ISREG(js.st_mode);
  const std::optional<fs::WrittenNote> jnote = regular ? fs::readWrittenNote(journal) : std::nullopt;
  if (jnote) {
    if (auto hash = wholeJournal(jfd.get(), js, *jnote, header)) {
      return appendLines(jfd.get(), journal, js, static_cast<std::uint64_t>(js.st_size), *hash, jnote->count,
                         std::move(lines), budget);
    }
  }
  std::optional<std::string> text;
  if (regular) {
    if (auto read = fs::readFileUnbounded(journal)) text = std::move(*read);
  }
  if (!text || !text->starts_with(header)) {
    if (!text && !missing) return {JournalAddition::compact};
    // An earlier version's journal of this file holds entries: the compaction folds them in.
    if (text && text->starts_with(journalHeader(earlierVersionOf(version->st)))) return {JournalAddition::compact};
    // No journal yet, or a stale one: a new one replaces it whole.
    const std::string whole = header + lines;
    if (whole.size() > budget || !fs::writeFileAtomic(journal, whole, kIndexMode, fs::Sync::none)) {
      return {JournalAddition::compact};
    }
    (void)fs::noteWholeWrite(journal, whole, entriesIn(whole), kIndexMode);
    return {JournalAddition::added};
  }
  // An addition cut short is finished first, as its note announced it.
  if (jnote) {
    if (auto done = fs::completedAppend(*text, js, *jnote, kJournalAppendReplaces); done && *done != *text) {
      if (auto w = fs::writePending(jfd.get(), *jnote, journal); !w) return {JournalAddition::failed, w.error()};
      text = std::move(done);
    }
  }
  if (text->back() != '\n') lines.insert(0, 1, '\n');  // after a line cut short, a line of its own
  crypto::FastHash before;
  before.update(*text);
  return appendLines(jfd.get(), journal, js, text->size(), before, entriesIn(*text), std::move(lines), budget);
}

// The index as readers see it: the file's entries, then its journal's, the newest
// maxIndexRecords() of them. When a compaction replaced the file during the read, the
// read is taken again, so the journal read is always the one of the file read.
std::vector<vectorDoc> readIndex(const std::string& file) {
  for (int attempt = 0;; ++attempt) {
    struct stat before {};
    const bool there = ::stat(file.c_str(), &before) == 0;
    std::vector<vectorDoc> docs;
    if (auto text = fs::readFileUnbounded(file)) {
      if (auto decoded = decodeDocs(*text)) docs = std::move(*decoded);
      auto added = journalOf(file, *text);
      docs.insert(docs.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    }
    // A compaction that replaced the file meanwhile may have taken the journal read with it.
    struct stat now {};
    const bool still = ::stat(file.c_str(), &now) == 0;
    if (attempt < 2 && (there != still || (there && !sameVersion(before, now)))) continue;
    keepNewest(docs, maxIndexRecords());
    return docs;
  }
}

}  // namespace

Status VectorStore::append(std::vector<vectorDoc> added) {
  const std::string file = path_ + "/" + std::string(kIndexFile);
  const size_t limit = maxIndexRecords();
  // Without the lock (another holder stuck for the whole wait) the records are still
  // written: losing them for certain is worse than a rare lost concurrent record.
  auto lock = fs::FileLock::acquire(file + ".lock", indexLockWait());
  // To the journal only under the lock: two writers at one offset would mix their lines.
  if (lock) {
    JournalAddition j = appendToJournal(file, journalLines(added), limit);
    if (j.what != JournalAddition::compact) {
      for (auto& d : added) docs_.push_back(std::move(d));
      keepNewest(docs_, limit);
      if (j.what == JournalAddition::failed) return fail(std::move(j.error));
      return ok();
    }
  }
  return compact(file, std::move(added), limit, lock.has_value());
}

Status VectorStore::compact(const std::string& file, std::vector<vectorDoc> added, size_t limit, bool locked) {
  const std::string journal = file + std::string(kJournalSuffix);
  auto keepInMemory = [&](Error e) -> Status {
    for (auto& d : added) docs_.push_back(std::move(d));
    keepNewest(docs_, limit);
    return fail(std::move(e));
  };
  if (locked) {
    fs::removeAtomicWriteLeftovers(file);
    fs::removeAtomicWriteLeftovers(journal);
  }
  // The file as it is now, with what other runs added since this one opened it, and newer
  // than it: what its journal added, then this addition.
  auto text = fs::readFileUnbounded(file);
  std::vector<vectorDoc> newer;
  if (text) newer = journalOf(file, *text);
  newer.insert(newer.end(), added.begin(), added.end());

  std::vector<vectorDoc> current;
  if (text) {
    // A store that only adds keeps the entries of a file it knows it wrote as they are.
    if (!loaded_ && locked && writtenByUs(file, *text)) {
      if (auto entries = json::arrayEntries(*text)) {
        return compactAsText(file, *entries, std::move(newer), std::move(added), limit);
      }
    }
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
  // Only the newest entries are kept, so the file, and every later read of it, stays small.
  if (current.size() + newer.size() > limit) {
    keepNewest(current, limit > newer.size() ? limit - newer.size() : 0);
  }
  current.insert(current.end(), std::make_move_iterator(newer.begin()), std::make_move_iterator(newer.end()));
  keepNewest(current, limit);
  const std::string encoded = encodeDocs(current);
  if (auto st = fs::writeFileAtomic(file, encoded, 0600); !st) return keepInMemory(st.error());
  noteWritten(file, encoded, current.size());
  docs_ = std::move(current);
  return ok();
}

Status VectorStore::compactAsText(const std::string& file, const std::vector<std::string_view>& entries,
                                  std::vector<vectorDoc> newer, std::vector<vectorDoc> added, size_t limit) {
  keepNewest(newer, limit);
  const size_t keep = std::min(entries.size(), limit - newer.size());
  std::string text = "[";
  for (size_t i = entries.size() - keep; i < entries.size(); ++i) {
    if (text.size() > 1) text += ',';
    text += entries[i];
  }
  const std::string encoded = encodeDocs(newer);  // "[...]"
  if (encoded.size() > 2) {
    if (text.size() > 1) text += ',';
    text.append(encoded, 1, encoded.size() - 2);
  }
  text += ']';
  auto st = fs::writeFileAtomic(file, text, 0600);
  for (auto& d : added) docs_.push_back(std::move(d));
  keepNewest(docs_, limit);
  if (!st) return fail(st.error());
  noteWritten(file, text, keep + newer.size());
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
