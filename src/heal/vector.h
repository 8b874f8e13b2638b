// The local index of past check results: one JSON file, "index.json", in the index
// folder (the folder given to Open, else BRISKO_VECTOR_DIR, else ~/.brisko/vector). Each
// entry is a result with a 256-value hashed bag-of-words vector; similarity is the dot
// product of the normalised vectors. Nothing leaves the machine.
//
// The file is history: it is written atomically (0600, in a 0700 folder), additions hold
// an advisory lock so that runs indexing at once keep every record, only the newest
// maxIndexRecords() entries are kept (older ones are dropped on write, so every read
// stays small), and a file that does not decode is moved aside
// ("index.json.corrupt-<time>") with a warning before a new one is written, never
// overwritten. Additions are appended to a journal beside the file, which readers merge
// and a later addition folds back into the file (vector_journal.cpp tells how).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::heal {

using TimePoint = std::chrono::system_clock::time_point;

// One indexed check result. JSON keys in field order: "repo", "sha", "status", "stage",
// "command", "exit_code", "stderr", "root_cause", "applied_fix", "outcome", "timestamp".
struct RunRecord {
  std::string Repo;
  std::string SHA;
  std::string Status;   // "passed" or "failed"
  std::string Stage;    // where the result came from; a run puts the check's name here
  std::string Command;  // and here
  std::int64_t ExitCode = 0;
  std::string Stderr;      // the failure output
  std::string RootCause;   // Pattern of the curated fix, when one matched
  std::string AppliedFix;  // its Action
  std::string Outcome;
  // RFC 3339 with the fraction of a second. The zero value (an unset time) is written as
  // "0001-01-01T00:00:00Z".
  TimePoint Timestamp{};

  bool operator==(const RunRecord&) const = default;
};

inline constexpr size_t kVectorDims = 256;

// One entry of the file: {"record": ..., "vec": [256 numbers]}.
struct vectorDoc {
  RunRecord Record;
  std::vector<float> Vec;
};

// One hit of a search.
struct SimilarRun {
  RunRecord Record;
  double Similarity = 0;
};

// Lower-cased runs of Unicode letters and digits; tokens shorter than 2 bytes dropped.
std::vector<std::string> tokenize(std::string_view text);
// The 32-bit FNV-1a hash.
std::uint32_t fnv1a32(std::string_view data);
// Each token adds 1 to bucket hash&0xFF (subtracts 1 when bit 31 of the hash is set);
// the vector is then normalised. No tokens: all zeros.
std::vector<float> hashEmbed(std::string_view text);
// Scales to Euclidean length 1 (computed in double precision); a zero vector stays zero.
void normalize(std::vector<float>& vec);
// The dot product in double precision; 0 unless both have kVectorDims values.
double cosine(const std::vector<float>& a, const std::vector<float>& b);

// The file's text: one compact JSON array, no line end.
std::string encodeDocs(const std::vector<vectorDoc>& docs);
// nullopt when the text is not such an array (wrong types included); "null" is empty.
std::optional<std::vector<vectorDoc>> decodeDocs(std::string_view text);

// What the semantic mode searches.
class vectorQuerier {
 public:
  virtual ~vectorQuerier() = default;
  // Up to k hits, best first.
  virtual Result<std::vector<SimilarRun>> Query(const ContextPtr& ctx, std::string_view text, int k) const = 0;
};

class VectorStore : public vectorQuerier {
 public:
  // Appends the record (a zero Timestamp becomes now, in UTC) and saves it, in the journal
  // or by writing the file anew. On a write error the record stays in memory and the
  // error is returned.
  Status Index(const ContextPtr& ctx, RunRecord record);
  // Index for several records with one addition, in order.
  Status IndexAll(const ContextPtr& ctx, std::vector<RunRecord> records);
  // Every entry scored against the text's vector, highest first (equal scores in file
  // order), the first k kept; none for k <= 0 or an empty index.
  Result<std::vector<SimilarRun>> Query(const ContextPtr& ctx, std::string_view text, int k) const override;

  const std::string& path() const { return path_; }  // the index folder
  const std::vector<vectorDoc>& docs() const { return docs_; }

 private:
  friend Result<VectorStore> Open(const std::string& dir, bool loadEntries);
  explicit VectorStore(std::string path) : path_(std::move(path)) {}
  Status append(std::vector<vectorDoc> added);
  Status compact(const std::string& file, std::vector<vectorDoc> added, size_t limit, bool locked);
  Status compactAsText(const std::string& file, const std::vector<std::string_view>& entries,
                       std::vector<vectorDoc> newer, std::vector<vectorDoc> added, size_t limit);

  std::string path_;
  std::vector<vectorDoc> docs_;  // of a store opened without its entries: what it added
  bool loaded_ = false;          // opened with the file's entries
};

// The index in dir (empty: the default folder), created with its parents (0700) when
// missing, with the newest maxIndexRecords() entries of its file and journal unless
// loadEntries is false (a store that only adds needs none). A missing file gives an empty
// index; an unreadable or undecodable one gives none of its own entries (its journal's
// still count). Errors: the home folder cannot be told, or the folder cannot be made.
Result<VectorStore> Open(const std::string& dir = "", bool loadEntries = true);

// How many entries the file keeps, the newest: BRISKO_VECTOR_MAX_RECORDS, default 5000.
size_t maxIndexRecords();

// How long an addition waits for another process's lock before writing anyway:
// BRISKO_VECTOR_LOCK_WAIT, default 10s.
std::chrono::milliseconds indexLockWait();

}  // namespace brisko::heal
