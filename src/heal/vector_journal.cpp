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
#include "heal/vector_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/written_note.h"

namespace brisko::heal {

namespace {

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

}  // namespace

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

namespace {

// Whether two statuses are of one version of a file: a compaction replaces the file (a new
// inode), a change in place gives it a new size or time.
bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace brisko::heal
