// The notes a store's file may find beside it that do not describe it (torn, lying, of
// another file, of an earlier form, garbage), and files that are not the store's under a
// note that does: one table, run by the tests of each store that keeps a written note
// (base/written_note.h), the run history and heal's index.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brisko::testkit {

// What the table needs of a store: its file, the addition of one record named `id` as a
// run makes it, and the names of the records a reader sees, oldest first; and for the torn
// appends, the file its appends in place go to (the store's file, or one beside it) and
// what an append writes over there.
struct NotedStore {
  std::string file;
  std::function<void(const std::string& id)> add;
  std::function<std::vector<std::string>()> seen;
  std::string appendedTo = "";
  std::string replaced = "";
};

// For each case: a store made by `make` in a fresh folder gets 24 records, then its note
// or its file is changed, then two more records are added. With only the note changed,
// readers then see all 26 records and nothing was moved aside; with a foreign file, the
// foreign bytes are still there as they were (never appended to) and readers see the two
// new records.
void checkWrittenNoteCases(const std::function<NotedStore(const std::string& dir)>& make);

// For each point a crash or a full disk may stop an append at: a store made by `make` gets
// records until its last addition was an append in place its note announced, which is then
// cut short there. Readers see the cut record whole; the next addition finishes it on disk
// and adds its own; nothing is moved aside.
void checkTornAppendCases(const std::function<NotedStore(const std::string& dir)>& make);

}  // namespace brisko::testkit
