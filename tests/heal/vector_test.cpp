// The index of past runs: tokens, the hashed embedding, similarity search, and the file
// (its format, its modes, and what happens when it is damaged or written by two runs).
#include "heal/vector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/written_note.h"
#include "support/kit.h"
#include "support/written_note_cases.h"

namespace brisko::heal {
namespace {

using testkit::TempDir;

mode_t modeOfVector(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

double length(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * double(x);
  return std::sqrt(s);
}

RunRecord failure(std::string stderrText, std::string fix = "") {
  RunRecord r;
  r.Status = "failed";
  r.Outcome = "failed";
  r.Stage = r.Command = "/repo/test";
  r.ExitCode = 1;
  r.Stderr = std::move(stderrText);
  r.AppliedFix = std::move(fix);
  return r;
}

TEST(Embedding, Tokens) {
  EXPECT_EQ(tokenize("npm ERR! code E404"), (std::vector<std::string>{"npm", "err", "code", "e404"}));
  EXPECT_EQ(tokenize("a b . c - 1 !"), std::vector<std::string>{});
  // Unicode letters and digits, lower-cased; a single letter of two bytes is kept.
  EXPECT_EQ(tokenize("ÉCOLE_été é x ٣٤"), (std::vector<std::string>{"école", "été", "é", "٣٤"}));
  EXPECT_EQ(tokenize("bad\xff\xfe" "bytes"), (std::vector<std::string>{"bad", "bytes"}));
  // An ASCII text reads the same as through the Unicode reading that one more letter takes.
  EXPECT_EQ(tokenize("Go_Build src/App.ts:12 x ERR!\ttab\nZ9"), (std::vector<std::string>{"go", "build", "src", "app", "ts", "12", "err", "tab", "z9"}));
  std::vector<std::string> withLetter = tokenize("Go_Build src/App.ts:12 x ERR!\ttab\nZ9 é");
  withLetter.pop_back();
  EXPECT_EQ(withLetter, tokenize("Go_Build src/App.ts:12 x ERR!\ttab\nZ9"));
}

TEST(Embedding, FnvKnownAnswers) {
  EXPECT_EQ(fnv1a32(""), 0x811C9DC5u);
  EXPECT_EQ(fnv1a32("a"), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xBF9CF968u);
}

TEST(Embedding, BucketsSignsAndLength) {
  // "go" hashes to 0x4220774b (bucket 75, bit 31 clear), "build" to 0xc39bf2a3 (bucket
  // 163, bit 31 set): +1 and -1 before normalising.
  auto v = hashEmbed("go build");
  ASSERT_EQ(v.size(), kVectorDims);
  EXPECT_FLOAT_EQ(v[75], 1 / std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(v[163], -1 / std::sqrt(2.0f));
  EXPECT_NEAR(length(v), 1.0, 1e-6);
  // "err" (0x6c97732c) and "a"-like tokens can share a bucket; "err err" adds up to 2 there.
  auto twice = hashEmbed("err ERR");
  EXPECT_FLOAT_EQ(twice[44], 1.0f);

  auto zero = hashEmbed("a . b !");
  EXPECT_EQ(zero, std::vector<float>(kVectorDims, 0.0f));
  EXPECT_EQ(cosine(zero, hashEmbed("npm ERR! code E404")), 0.0);
  EXPECT_NEAR(cosine(hashEmbed("npm ERR! code E404"), hashEmbed("npm ERR! code E404")), 1.0, 1e-6);
  EXPECT_EQ(cosine(std::vector<float>(3, 1.0f), hashEmbed("npm")), 0.0);  // wrong size scores 0
}

TEST(VectorStore, IndexWritesTheFilePrivatelyAndReadsBack) {
  TempDir home;
  const std::string dir = home.path() + "/deep/vector";
  auto store = Open(dir);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(modeOfVector(dir), 0700u);

  RunRecord r = failure("go build failed", "go mod tidy");
  r.RootCause = "go-missing-dep";
  r.Timestamp = gotext::parseRFC3339("2024-05-06T07:08:09.25Z").value();
  ASSERT_TRUE(store->Index(nullptr, r));
  EXPECT_EQ(modeOfVector(dir + "/index.json"), 0600u);

  const std::string text = testkit::readFile(dir + "/index.json");
  EXPECT_TRUE(text.starts_with(
      "[{\"record\":{\"repo\":\"\",\"sha\":\"\",\"status\":\"failed\",\"stage\":\"/repo/test\",\"command\":\"/repo/"
      "test\",\"exit_code\":1,\"stderr\":\"go build failed\",\"root_cause\":\"go-missing-dep\",\"applied_fix\":\"go "
      "mod tidy\",\"outcome\":\"failed\",\"timestamp\":\"2024-05-06T07:08:09.25Z\"},\"vec\":["))
      << text;
  EXPECT_EQ(text.back(), ']');
  // Single-precision values in their shortest form.
  auto parsed = json::parse(text).value();
  const auto want = hashEmbed("go build failed /repo/test /repo/test go-missing-dep go mod tidy failed");
  ASSERT_EQ(parsed[0]["vec"].size(), kVectorDims);
  for (size_t i = 0; i < kVectorDims; ++i) EXPECT_EQ(parsed[0]["vec"][i].get<float>(), want[i]) << i;
  // Each value in the float's shortest form ("-0.28867513"), not a double expansion.
  const std::string vec = text.substr(text.find("\"vec\":[") + 7);
  for (const auto& number : split(vec.substr(0, vec.find(']')), ',')) EXPECT_LE(number.size(), 12u) << number;

  auto again = Open(dir);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->docs().size(), 1u);
  EXPECT_EQ(again->docs()[0].Record, r);
  EXPECT_EQ(again->docs()[0].Vec, want);
}

TEST(VectorStore, UnsetTimestampBecomesNowAndZeroRoundTrips) {
  TempDir d;
  auto store = Open(d.path());
  ASSERT_TRUE(store);
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(store->Index(nullptr, failure("x")));
  EXPECT_GE(store->docs()[0].Record.Timestamp, before);
  EXPECT_NE(testkit::readFile(d.file("index.json")).find("Z\"},\"vec\""), std::string::npos);

  auto decoded = decodeDocs(R"([{"record":{"timestamp":"0001-01-01T00:00:00Z"},"vec":null},null])");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].Record.Timestamp, TimePoint{});
  EXPECT_NE(encodeDocs(*decoded).find("\"timestamp\":\"0001-01-01T00:00:00Z\""), std::string::npos);
}

TEST(VectorStore, QueryRanksAndLimits) {
  TempDir d;
  auto store = Open(d.path());
  ASSERT_TRUE(store);
  auto none = store->Query(nullptr, "anything", 3);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(store->Index(nullptr, failure("npm ERR! code E404 not found express")));
  ASSERT_TRUE(store->Index(nullptr, failure("go: no required module provides package")));
  auto hits = store->Query(nullptr, "npm ERR! code E404", 3);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);  // k above the count
  EXPECT_EQ((*hits)[0].Record.Stderr, "npm ERR! code E404 not found express");
  EXPECT_GT((*hits)[0].Similarity, (*hits)[1].Similarity);
  EXPECT_EQ(store->Query(nullptr, "npm", 1)->size(), 1u);
  EXPECT_TRUE(store->Query(nullptr, "npm", 0)->empty());

  auto ctx = Context::background()->withCancel();
  ctx->cancel();
  EXPECT_FALSE(store->Query(ctx, "npm", 3));
  EXPECT_FALSE(store->Index(ctx, failure("late")));
  EXPECT_EQ(store->docs().size(), 2u);
}

TEST(VectorStore, TwoRunsIndexingAtOnceKeepEveryRecord) {
  TempDir d;
  auto first = Open(d.path());
  auto second = Open(d.path());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->Index(nullptr, failure("one")));
  ASSERT_TRUE(second->Index(nullptr, failure("two")));
  ASSERT_TRUE(first->Index(nullptr, failure("three")));
  auto reopened = Open(d.path());
  ASSERT_EQ(reopened->docs().size(), 3u);
  EXPECT_EQ(reopened->docs()[1].Record.Stderr, "two");
}

TEST(VectorStore, DamagedFilesAreKeptNotOverwritten) {
  TempDir d;
  d.write("index.json", "{not json");
  auto store = Open(d.path());
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->docs().empty());  // read as empty
  EXPECT_EQ(d.read("index.json"), "{not json");  // and left alone until a record is added

  ASSERT_TRUE(store->Index(nullptr, failure("fresh")));
  EXPECT_EQ(decodeDocs(d.read("index.json"))->size(), 1u);
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) {
    if (e.path().filename().string().starts_with("index.json.corrupt-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testkit::readFile(aside[0]), "{not json");

  // Wrong types make the file undecodable too.
  EXPECT_FALSE(decodeDocs(R"([{"record":{"exit_code":"1"}}])"));
  EXPECT_FALSE(decodeDocs(R"([{"vec":["x"]}])"));
  EXPECT_FALSE(decodeDocs(R"({"record":{}})"));
  EXPECT_TRUE(decodeDocs("null")->empty());

  // A file that cannot be read is not replaced: the record stays in memory only.
  TempDir locked;
  ASSERT_TRUE(fs::mkdirAll(locked.file("index.json")));  // a folder where the file should be
  auto s2 = Open(locked.path());
  ASSERT_TRUE(s2);
  EXPECT_FALSE(s2->Index(nullptr, failure("kept")));
  EXPECT_EQ(s2->docs().size(), 1u);
  EXPECT_TRUE(fs::isDir(locked.file("index.json")));
}

TEST(VectorStore, FolderChoice) {
  TempDir home;
  {
    testkit::ScopedEnv h("HOME", home.path());
    testkit::ScopedEnv v("BRISKO_VECTOR_DIR", std::nullopt);
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->path(), home.path() + "/.brisko/vector");
  }
  {
    testkit::ScopedEnv v("BRISKO_VECTOR_DIR", home.file("custom"));
    EXPECT_EQ(Open()->path(), home.file("custom"));
    EXPECT_EQ(Open(home.file("given"))->path(), home.file("given"));
  }
  const std::string file = home.write("plain-file", "x");
  EXPECT_FALSE(Open(file));
}

TEST(VectorStore, NonUTF8OutputIsStoredAsValidJSON) {
  TempDir d;
  auto store = Open(d.path());
  ASSERT_TRUE(store->Index(nullptr, failure("bad \xff\xfe bytes \xe2\x82")));
  auto parsed = json::parse(d.read("index.json"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0]["record"]["stderr"], "bad \ufffd\ufffd bytes \ufffd\ufffd");
}

TEST(VectorStore, AdditionsKeepTheNewestAndWriteOnce) {
  testkit::ScopedEnv limit("BRISKO_VECTOR_MAX_RECORDS", "3");
  TempDir d;
  auto store = Open(d.path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->IndexAll(nullptr, {failure("one"), failure("two")}));
  ASSERT_TRUE(store->IndexAll(nullptr, {failure("three"), failure("four")}));
  auto reopened = Open(d.path());
  ASSERT_EQ(reopened->docs().size(), 3u);
  EXPECT_EQ(reopened->docs()[0].Record.Stderr, "two");
  EXPECT_EQ(reopened->docs()[2].Record.Stderr, "four");
  EXPECT_EQ(store->docs().size(), 3u);

  // A store opened only to add reads nothing up front, holds only what it added, and
  // still keeps what is in the file.
  auto adder = Open(d.path(), /*loadEntries=*/false);
  ASSERT_TRUE(adder);
  EXPECT_TRUE(adder->docs().empty());
  ASSERT_TRUE(adder->IndexAll(nullptr, {failure("five")}));
  ASSERT_EQ(adder->docs().size(), 1u);
  EXPECT_EQ(adder->docs().back().Record.Stderr, "five");
  reopened = Open(d.path());
  ASSERT_EQ(reopened->docs().size(), 3u);
  EXPECT_EQ(reopened->docs()[0].Record.Stderr, "three");
  EXPECT_EQ(reopened->docs()[2].Record.Stderr, "five");
}

// An addition to a file this program wrote keeps the old entries as text: the file must
// come out exactly as a full decode and encode would write it. A file changed since (by
// hand, or by anything else) is read in full again, so a damaged one is still moved aside.
TEST(VectorStore, AdditionsToItsOwnFileKeepEntriesAsText) {
  testkit::ScopedEnv limit("BRISKO_VECTOR_MAX_RECORDS", "4");
  TempDir d;
  const std::string file = d.file("index.json");
  for (const char* what : {"one", "two", "three", "four \"q\" ,[]{}", "five", "six"}) {
    auto adder = Open(d.path(), /*loadEntries=*/false);
    ASSERT_TRUE(adder);
    ASSERT_TRUE(adder->IndexAll(nullptr, {failure(what)}));
    const std::string text = testkit::readFile(file);
    auto docs = decodeDocs(text);
    ASSERT_TRUE(docs) << text;
    EXPECT_EQ(text, encodeDocs(*docs));
  }
  auto all = Open(d.path());
  std::vector<std::string> got;
  for (const auto& doc : all->docs()) got.push_back(doc.Record.Stderr);
  EXPECT_EQ(got, (std::vector<std::string>{"three", "four \"q\" ,[]{}", "five", "six"}));

  // Damaged after the last write: the note no longer matches, so the file is decoded,
  // refused and moved aside as before.
  testkit::writeFile(d.path(), "index.json", "[{\"record\": 42}]");
  auto adder = Open(d.path(), /*loadEntries=*/false);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(adder->IndexAll(nullptr, {failure("seven")}));
  EXPECT_TRUE(testkit::contains(testing::internal::GetCapturedStderr(), "could not be read; moved it to"));
  auto fresh = Open(d.path());
  ASSERT_EQ(fresh->docs().size(), 1u);
  EXPECT_EQ(fresh->docs()[0].Record.Stderr, "seven");
}

// Another file where the index was, with the same inode number (the removed file's, reused),
// size and time as the last write left: the note must not vouch for it. Rewriting the file
// in place and setting its time back gives exactly that identity.
TEST(VectorStore, ForeignFileWithTheLastWritesIdentityIsReadInFull) {
  TempDir d;
  const std::string file = d.file("index.json");
  ASSERT_TRUE(Open(d.path(), /*loadEntries=*/false)->IndexAll(nullptr, {failure("one")}));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // Shaped as an array, so it would be kept as text, but no entry is a record.
  const std::string foreign = "[\"" + std::string(size_t(before.st_size) - 4, 'x') + "\"]";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << foreign;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(std::tie(after.st_dev, after.st_ino, after.st_size), std::tie(before.st_dev, before.st_ino, before.st_size));
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(Open(d.path(), /*loadEntries=*/false)->IndexAll(nullptr, {failure("two")}));
  EXPECT_TRUE(testkit::contains(testing::internal::GetCapturedStderr(), "could not be read; moved it to"));
  auto fresh = Open(d.path());
  ASSERT_EQ(fresh->docs().size(), 1u);
  EXPECT_EQ(fresh->docs()[0].Record.Stderr, "two");
}

std::vector<std::string> stderrOf(const std::vector<vectorDoc>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.Record.Stderr);
  return out;
}

std::vector<RunRecord> failures(const std::string& prefix, int from, int to) {
  std::vector<RunRecord> out;
  for (int i = from; i < to; ++i) out.push_back(failure(prefix + " " + std::to_string(i)));
  return out;
}

// What readers see after each addition: the newest entries of all ever added.
std::vector<std::string> newest(const std::vector<std::string>& all, size_t n) {
  return {all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()};
}

// Additions to a large index go to the journal and leave the file as it is; readers see
// the newest records all the same; once the journal outgrows its share, an addition
// writes the file whole again, with the newest records only, and the journal goes.
TEST(VectorStore, AdditionsGoToTheJournalUntilACompaction) {
  testkit::ScopedEnv limit("BRISKO_VECTOR_MAX_RECORDS", "100");
  TempDir d;
  const std::string file = d.file("index.json"), journal = d.file("index.json.journal");
  std::vector<std::string> all;
  for (const auto& r : failures("seed", 0, 120)) all.push_back(r.Stderr);
  ASSERT_TRUE(Open(d.path(), false)->IndexAll(nullptr, failures("seed", 0, 120)));
  EXPECT_EQ(stderrOf(*decodeDocs(d.read("index.json"))), newest(all, 100));

  // A note of an earlier form (here the SHA-256 digest alone) vouches for nothing: the
  // first addition writes the file whole, and the ones after it go to the journal.
  d.write("index.json.written", crypto::sha256Hex(d.read("index.json")));
  int compactions = 0, journaled = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string before = d.read("index.json");
    auto adder = Open(d.path(), /*loadEntries=*/false);
    ASSERT_TRUE(adder->IndexAll(nullptr, {failure("new " + std::to_string(i))}));
    all.push_back("new " + std::to_string(i));
    if (d.read("index.json") == before) {
      ++journaled;
      EXPECT_TRUE(fs::exists(journal));
    } else {
      ++compactions;
      EXPECT_FALSE(fs::exists(journal));
      EXPECT_EQ(stderrOf(*decodeDocs(d.read("index.json"))), newest(all, 100)) << i;
    }
    EXPECT_EQ(stderrOf(Open(d.path())->docs()), newest(all, 100)) << i;
  }
  EXPECT_GE(compactions, 2);
  EXPECT_GE(journaled, 2 * compactions);

  // A lower limit holds at once: the file is written with the newest records only.
  testkit::ScopedEnv lower("BRISKO_VECTOR_MAX_RECORDS", "5");
  ASSERT_TRUE(Open(d.path(), false)->Index(nullptr, failure("last")));
  all.push_back("last");
  EXPECT_EQ(stderrOf(*decodeDocs(d.read("index.json"))), newest(all, 5));
  EXPECT_FALSE(fs::exists(journal));
}

// A line cut short by a crash is skipped and the next addition starts a line of its own; a
// journal that names another version of the file is not read.
TEST(VectorStore, DamagedOrStaleJournalLinesAreSkipped) {
  TempDir d;
  const std::string journal = d.file("index.json.journal");
  ASSERT_TRUE(Open(d.path(), false)->IndexAll(nullptr, failures("seed", 0, 100)));
  ASSERT_TRUE(Open(d.path(), false)->Index(nullptr, failure("one")));
  const std::string lines = d.read("index.json.journal");
  ASSERT_EQ(testkit::countOf(lines, "\n"), 2u);  // the header and one entry

  {
    std::ofstream out(journal, std::ios::app | std::ios::binary);
    out << "not an entry\n" << lines.substr(lines.find('\n') + 1, 40);  // a garbage line, then a cut one
  }
  auto seen = stderrOf(Open(d.path())->docs());
  EXPECT_EQ(seen.back(), "one");
  EXPECT_EQ(seen.size(), 101u);
  ASSERT_TRUE(Open(d.path(), false)->Index(nullptr, failure("two")));
  seen = stderrOf(Open(d.path())->docs());
  EXPECT_EQ(newest(seen, 2), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(seen.size(), 102u);

  // The file replaced by other means (here: the same text, written anew): the journal
  // belongs to the version that is gone and is not read.
  const std::string text = d.read("index.json");
  ASSERT_TRUE(fs::writeFileAtomic(d.file("index.json"), text, 0600));
  seen = stderrOf(Open(d.path())->docs());
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen.back(), "seed 99");
  ASSERT_TRUE(Open(d.path(), false)->Index(nullptr, failure("three")));
  EXPECT_EQ(stderrOf(Open(d.path())->docs()).back(), "three");
}

// A journal of the earlier form, which named the file by its status (device, inode, size
// and time), is still read, and the next addition folds it into the file.
TEST(VectorStore, JournalOfTheEarlierFormIsReadAndFolded) {
  TempDir d;
  const std::string file = d.file("index.json"), journal = d.file("index.json.journal");
  ASSERT_TRUE(Open(d.path(), false)->IndexAll(nullptr, failures("seed", 0, 100)));
  ASSERT_TRUE(Open(d.path(), false)->Index(nullptr, failure("journaled")));
  const std::string before = d.read("index.json");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const std::string lines = d.read("index.json.journal");
  d.write("index.json.journal", fmt::format("{{\"journal\":1,\"extends\":\"{}:{}:{}:{}.{:09}\"}}\n", st.st_dev,
                                            st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec) +
                                    lines.substr(lines.find('\n') + 1));
  ASSERT_EQ(::unlink(fs::writtenNotePath(journal).c_str()), 0);

  auto seen = stderrOf(Open(d.path())->docs());
  EXPECT_EQ(newest(seen, 2), (std::vector<std::string>{"seed 99", "journaled"}));
  ASSERT_TRUE(Open(d.path(), false)->Index(nullptr, failure("after")));
  EXPECT_NE(d.read("index.json"), before);  // folded in
  EXPECT_FALSE(fs::exists(journal));
  seen = stderrOf(Open(d.path())->docs());
  EXPECT_EQ(seen.size(), 102u);
  EXPECT_EQ(newest(seen, 3), (std::vector<std::string>{"seed 99", "journaled", "after"}));
}

// Notes that do not describe the index beside them, and files that are not the index
// under a note that does: no entry is lost, and nothing is added to a foreign file.
TEST(VectorStore, NotesThatDoNotDescribeTheIndex) {
  testkit::checkWrittenNoteCases([](const std::string& dir) {
    return testkit::NotedStore{dir + "/index.json",
                               [dir](const std::string& id) {
                                 auto store = Open(dir, /*loadEntries=*/false);
                                 ASSERT_TRUE(store);
                                 EXPECT_TRUE(store->Index(nullptr, failure(id)));
                               },
                               [dir] { return stderrOf(Open(dir)->docs()); }};
  });
}

// A journal line cut short anywhere is read whole and finished by the next addition, as in
// the run history: the same cases.
TEST(VectorStore, TornJournalAppendsAreFinished) {
  testkit::checkTornAppendCases([](const std::string& dir) {
    return testkit::NotedStore{dir + "/index.json",
                               [dir](const std::string& id) {
                                 auto store = Open(dir, /*loadEntries=*/false);
                                 ASSERT_TRUE(store);
                                 EXPECT_TRUE(store->Index(nullptr, failure(id)));
                               },
                               [dir] { return stderrOf(Open(dir)->docs()); }, dir + "/index.json.journal", ""};
  });
}

TEST(VectorStore, AdditionsAtOnceAllLand) {
  TempDir d;
  ASSERT_TRUE(Open(d.path(), false)->IndexAll(nullptr, failures("seed", 0, 400)));
  constexpr int kWriters = 4, kEach = 15;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(Open(d.path(), false)->Index(nullptr, failure(fmt::format("w{} {}", w, i))));
      }
    });
  }
  for (auto& t : writers) t.join();
  const auto seen = stderrOf(Open(d.path())->docs());
  ASSERT_EQ(seen.size(), 400u + kWriters * kEach);
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::string> own;
    for (const auto& s : seen) {
      if (s.starts_with(fmt::format("w{} ", w))) own.push_back(s);
    }
    std::vector<std::string> want;
    for (const auto& r : failures(fmt::format("w{}", w), 0, kEach)) want.push_back(r.Stderr);
    EXPECT_EQ(own, want);
  }
}

TEST(VectorStore, FastAndTreeReadingsAgree) {
  // The same text read by the one-pass reader and, for a text it refuses, by the tree.
  const std::string text =
      R"([null,{"record":null,"vec":null,"extra":{"a":[1,{"b":2}]}},)"
      R"({"record":{"repo":"r","exit_code":2,"stderr":null,"unknown":[true],"timestamp":"2024-05-01T10:00:00.5Z"},)"
      R"("vec":[0,-0.5,1e-7,3]}])";
  auto docs = decodeDocs(text);
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[2].Record.Repo, "r");
  EXPECT_EQ((*docs)[2].Record.ExitCode, 2);
  EXPECT_EQ((*docs)[2].Vec, (std::vector<float>{0, -0.5f, 1e-7f, 3}));
  EXPECT_EQ(encodeDocs(*docs), json::dump(*json::parseOrdered(encodeDocs(*docs))));
  for (const char* bad : {R"([{"record":{"exit_code":1.5}}])", R"([{"record":[]}])", R"([{"vec":{}}])", R"([[1]])",
                          R"([{"record":{"stage":{}}}])", "[1]", "\"x\""}) {
    EXPECT_FALSE(decodeDocs(bad)) << bad;
  }
  auto invalidUtf8 = decodeDocs("[{\"record\":{\"stderr\":\"a\xff\"}}]");
  ASSERT_TRUE(invalidUtf8);
  EXPECT_EQ((*invalidUtf8)[0].Record.Stderr, "a\ufffd");
}

}  // namespace
}  // namespace brisko::heal
