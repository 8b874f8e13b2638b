// The written note beside a store's file: its form, what reads as no note, and what it
// vouches for.
#include "base/written_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/fs.h"
#include "support/kit.h"

namespace brisko::fs {
namespace {

using testkit::TempDir;

WrittenNote sample() {
  return WrittenNote{1234, 7, 0x0123456789abcdefULL, 66306, 987654, PendingWrite{1000, ",{\"id\":\"a\\\"b\"}]"}};
}

TEST(WrittenNote, RoundTripsAndKeepsItsForm) {
  for (WrittenNote note : {sample(), WrittenNote{2, 0, 0, 0, 0, std::nullopt}}) {
    const std::string text = encodeWrittenNote(note);
    EXPECT_TRUE(text.starts_with("written 1\n{\"size\":")) << text;
    EXPECT_EQ(decodeWrittenNote(text), note) << text;
    // Bytes after the note are left over from a longer one: not read.
    EXPECT_EQ(decodeWrittenNote(text + "{\"size\":9}\n0000000000000000\n"), note);
  }
  const std::string body =
      "written 1\n{\"size\":1234,\"count\":7,\"hash\":\"0123456789abcdef\",\"device\":66306,\"inode\":987654,"
      "\"pending\":{\"at\":1000,\"bytes\":\",{\\\"id\\\":\\\"a\\\\\\\"b\\\"}]\"}}\n";
  EXPECT_EQ(encodeWrittenNote(sample()), body + fmt::format("{:016x}\n", crypto::fastHash(body)));
}

// Whatever is not a whole note of this form is no note: cut at any length, a byte changed
// anywhere, the forms earlier versions wrote beside the run history and heal's index, a
// note of a later form, and notes whose text is whole but whose fields are not.
TEST(WrittenNote, AnythingButAWholeNoteIsNone) {
  const std::string whole = encodeWrittenNote(sample());
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(decodeWrittenNote(whole.substr(0, cut))) << cut;
  }
  for (size_t at = 0; at < whole.size(); ++at) {
    std::string changed = whole;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(decodeWrittenNote(changed)) << at;
  }
  // A field of the wrong kind, with the line's hash made right.
  auto signed_ = [](std::string body) {
    const std::string text = "written 1\n" + body + "\n";
    return text + fmt::format("{:016x}\n", crypto::fastHash(text));
  };
  ASSERT_TRUE(decodeWrittenNote(signed_(R"({"size":1,"count":0,"hash":"00000000000000ff","device":1,"inode":2})")));
  const char* bad[] = {
      R"({"size":-1,"count":0,"hash":"00000000000000ff","device":1,"inode":2})",
      R"({"size":1.5,"count":0,"hash":"00000000000000ff","device":1,"inode":2})",
      R"({"count":0,"hash":"00000000000000ff","device":1,"inode":2})",
      R"({"size":1,"count":0,"hash":255,"device":1,"inode":2})",
      R"({"size":1,"count":0,"hash":"00000000000000FF","device":1,"inode":2})",
      R"({"size":1,"count":0,"hash":"ff","device":1,"inode":2})",
      R"({"size":1,"count":0,"hash":"00000000000000ff","inode":2})",
      R"({"size":1,"count":0,"hash":"00000000000000ff","device":1,"inode":2,"pending":{"at":0,"bytes":""}})",
      R"({"size":1,"count":0,"hash":"00000000000000ff","device":1,"inode":2,"pending":{"bytes":"x"}})",
      R"({"size":1,"count":0,"hash":"00000000000000ff","device":1,"inode":2,"pending":"x"})",
      R"([1,2])",
      R"(not json)",
  };
  for (const char* body : bad) EXPECT_FALSE(decodeWrittenNote(signed_(body))) << body;

  const std::string others[] = {
      // The run history's earlier note: a line of JSON and that line's hash.
      "{\"size\":284,\"count\":2,\"hash\":8887372520349870080}\n" +
          fmt::format("{:016x}\n", crypto::fastHash("{\"size\":284,\"count\":2,\"hash\":8887372520349870080}")),
      // Heal's earlier note: SHA-256, count and file version.
      crypto::sha256Hex("[]") + " 0 2049:1234:2:1700000000.000000000",
      crypto::sha256Hex("[]"),
      // A later form.
      "written 2\n" + whole.substr(whole.find('\n') + 1),
      "",
      "garbage",
      std::string(64, '\0'),
  };
  for (const auto& text : others) EXPECT_FALSE(decodeWrittenNote(text)) << text;
}

// The note is rewritten in place: a shorter one leaves nothing of the longer one behind,
// and a note file that cannot be written is an error naming it.
TEST(WrittenNote, WritesInPlaceAndReadsBack) {
  TempDir d;
  const std::string file = d.write("store", "[1]");
  EXPECT_FALSE(readWrittenNote(file));
  ASSERT_TRUE(writeWrittenNote(file, sample(), 0600, Sync::durable));
  EXPECT_EQ(readWrittenNote(file), sample());
  struct stat st {};
  ASSERT_EQ(::stat(writtenNotePath(file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const ino_t ino = st.st_ino;

  ASSERT_TRUE(noteWholeWrite(file, "[1]", 1, 0644));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const WrittenNote shorter = noteOfText(st, "[1]", 1);
  EXPECT_EQ(readWrittenNote(file), shorter);
  EXPECT_EQ(d.read("store.written"), encodeWrittenNote(shorter));
  struct stat ns {};
  ASSERT_EQ(::stat(writtenNotePath(file).c_str(), &ns), 0);
  EXPECT_EQ(ns.st_ino, ino);
  EXPECT_EQ(ns.st_mode & 0777, 0600u);  // the note's own mode is kept

  // A folder where the note belongs.
  const std::string other = d.write("other", "[]");
  ASSERT_TRUE(mkdirAll(writtenNotePath(other)));
  auto st2 = writeWrittenNote(other, sample(), 0600, Sync::none);
  ASSERT_FALSE(st2);
  EXPECT_TRUE(testkit::contains(st2.error().message(), writtenNotePath(other))) << st2.error().message();
  EXPECT_FALSE(readWrittenNote(other));
}

// A note vouches for exactly the file it names, at its size, with its bytes.
TEST(WrittenNote, VouchesForItsOwnFileOnly) {
  TempDir d;
  const std::string file = d.write("store", "[1,2]");
  const std::string twin = d.write("twin", "[1,2]");
  struct stat st {}, tw {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  ASSERT_EQ(::stat(twin.c_str(), &tw), 0);
  const WrittenNote note = noteOfText(st, "[1,2]", 2);
  EXPECT_TRUE(namesFile(note, st));
  EXPECT_TRUE(vouchesFor(note, st, "[1,2]"));
  EXPECT_FALSE(vouchesFor(note, st, "[1,3]"));  // other bytes
  EXPECT_FALSE(namesFile(note, tw));            // the same bytes in another file
  EXPECT_FALSE(vouchesFor(note, tw, "[1,2]"));
  WrittenNote longer = note;
  longer.size = 6;
  EXPECT_FALSE(namesFile(longer, st));

  // The hash of a file's first bytes, read in pieces larger than the reader's buffer.
  const std::string big(200000, 'x');
  const std::string path = d.write("big", big + "]");
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  crypto::FastHash h;
  ASSERT_TRUE(hashFileBytes(fd.get(), big.size(), h));
  EXPECT_EQ(h.digest(), crypto::fastHash(big));
  crypto::FastHash past;
  EXPECT_FALSE(hashFileBytes(fd.get(), big.size() + 2, past));
}

// A note of a whole write also vouches for the file by its status change time, without
// its bytes, while nothing has changed it since; noted for the version it describes.
TEST(WrittenNote, VouchesForAnUnchangedFileByItsChangeTime) {
  TempDir d;
  const std::string file = d.write("store", "[1,2]");
  ASSERT_TRUE(noteWholeWrite(file, "[1,2]", 2, 0600));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  auto note = readWrittenNote(file);
  ASSERT_TRUE(note);
  EXPECT_NE(note->changed, 0u);
  EXPECT_TRUE(unchangedSince(*note, st));
  WrittenNote other = *note;
  other.hash ^= 1;  // noted for another version
  EXPECT_FALSE(unchangedSince(other, st));
  other = *note;
  other.pending = PendingWrite{4, ",3]"};
  EXPECT_FALSE(unchangedSince(other, st));

  // Written in place, bytes of the same size: changed, so no longer vouched for by time.
  {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), "3", 1, 1), 1);
  }
  struct stat now {};
  ASSERT_EQ(::stat(file.c_str(), &now), 0);
  ASSERT_EQ(now.st_size, st.st_size);
  EXPECT_FALSE(unchangedSince(*note, now));
  // Once a store has found the bytes to be the note's, it notes the time anew.
  ASSERT_TRUE(noteUnchanged(file, noteOfText(now, "[3,2]", 2), now, 0600));
  auto renewed = readWrittenNote(file);
  ASSERT_TRUE(renewed);
  EXPECT_TRUE(unchangedSince(*renewed, now));
  EXPECT_EQ(decodeWrittenNote(encodeWrittenNote(*renewed)), renewed);
}

// What a file cut short in the middle of an announced write reads as: the write finished,
// for every state a crash or a full disk can leave, and nothing for any other text.
TEST(WrittenNote, FinishesTheAnnouncedWriteCutShort) {
  struct stat st {};
  st.st_dev = 5;
  st.st_ino = 6;
  const std::string before = "[1,2]", bytes = ",3]";
  const std::string done = "[1,2,3]";
  auto noteOf = [&](std::uint64_t at) {
    return WrittenNote{done.size(), 3, crypto::fastHash(done), 5, 6, PendingWrite{at, bytes}};
  };
  struct Case {
    std::string name;
    std::string text;
    std::string replaced;  // what the write goes over
    bool finished;
  };
  const Case cases[] = {
      {"over the bracket: not started", before, "]", true},
      {"over the bracket: one byte", "[1,2,", "]", true},
      {"over the bracket: the bracket kept, the rest written", "[1,2]3", "]", true},
      {"over the bracket: zeros past the old end", std::string("[1,2,\0", 6), "]", true},
      {"over the bracket: whole", done, "]", true},
      {"over the bracket: the bracket gone", "[1,2", "]", false},
      {"over the bracket: zeros over the bracket", std::string("[1,2\0", 5), "]", false},
      {"over the bracket: another byte", "[1,2,4", "]", false},
      {"over the bracket: longer than the write", "[1,2,3]]", "]", false},
      {"at the end: not started", "[1,2", "", true},
      {"at the end: half", "[1,2,", "", true},
      {"at the end: zeros", std::string("[1,2,\0\0", 7), "", true},
      {"at the end: shorter than before", "[1,", "", false},
      {"at the end: zeros, then a byte", std::string("[1,2\0]", 6), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t at = 4;  // where the write starts: the bracket, or the end of "[1,2"
    auto got = completedAppend(c.text, st, noteOf(at), c.replaced);
    if (!c.finished) {
      EXPECT_FALSE(got) << *got;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, done);
  }

  // A note of another file, or of no write, finishes nothing.
  struct stat other = st;
  other.st_ino = 7;
  EXPECT_FALSE(completedAppend("[1,2,", other, noteOf(4), "]"));
  WrittenNote none = noteOf(4);
  none.pending.reset();
  EXPECT_FALSE(completedAppend("[1,2,", st, none, "]"));
  // A prefix that is not what the note describes.
  EXPECT_FALSE(completedAppend("[9,2,", st, noteOf(4), "]"));
}

}  // namespace
}  // namespace brisko::fs
