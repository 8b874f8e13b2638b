// The index's store: opening it, adding records (to the journal, or by writing the file
// anew) and searching it.
#include "heal/vector.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "base/context.h"
#include "base/file_lock.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/written_note.h"
#include "heal/vector_journal.h"

namespace brisko::heal {

namespace {

constexpr std::string_view kIndexFile = "index.json";

}  // namespace

std::chrono::milliseconds indexLockWait() {
  return settings::durationSetting("BRISKO_VECTOR_LOCK_WAIT", std::chrono::seconds(10));
}

size_t maxIndexRecords() { return settings::sizeSetting("BRISKO_VECTOR_MAX_RECORDS", 5000); }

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

// Drops the oldest entries (the front of the file) beyond the limit.
void keepNewest(std::vector<vectorDoc>& docs, size_t limit) {
  if (docs.size() > limit) docs.erase(docs.begin(), docs.end() - static_cast<std::ptrdiff_t>(limit));
}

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
