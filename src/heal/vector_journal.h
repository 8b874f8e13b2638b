// The index's journal (vector_journal.cpp tells its form) and what the index's files share.
// Internal to the index: vector.h is its interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "heal/vector.h"

namespace brisko::heal {

// The journal's name: the index file's, with this suffix.
inline constexpr std::string_view kJournalSuffix = ".journal";

// One entry's text, as it stands in the file's array and on a journal line.
void appendDocText(std::string& out, const vectorDoc& doc);

// Drops the oldest entries (the front of the file) beyond the limit.
void keepNewest(std::vector<vectorDoc>& docs, size_t limit);

// The entries the journal adds to the file read as `text`.
std::vector<vectorDoc> journalOf(const std::string& file, std::string_view text);

// The entries as journal lines.
std::string journalLines(const std::vector<vectorDoc>& docs);

// Whether the file's written note vouches for its text: this program's last write of it.
bool writtenByUs(const std::string& file, std::string_view text);

// After a write of the file: the note, then the journal goes (its entries are in the file).
void noteWritten(const std::string& file, std::string_view text, size_t count);

// What an addition to the journal did: the lines are in (or announced and cut short, which
// readers finish), the write failed part-way, or the addition must compact instead.
struct JournalAddition {
  enum { added, failed, compact } what;
  Error error{};
};

// Adds the lines to the file's journal (under the lock), when the file is this program's
// last write as its note describes it (its entry count known and within the limit) and the
// journal stays within its share of the file.
JournalAddition appendToJournal(const std::string& file, std::string lines, size_t limit);

// The index as readers see it: the file's entries, then its journal's, the newest
// maxIndexRecords() of them.
std::vector<vectorDoc> readIndex(const std::string& file);

}  // namespace brisko::heal
