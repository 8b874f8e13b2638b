/*
 * Exercises the file-system layer on real temporary folders. It covers pattern matching and glob,
 * path cleaning and confinement to a folder, bounded reading, atomic writing and its leftovers,
 * and tree removal that stops at mounts and links. It also covers copying that keeps modes, links
 * and holes, temporary names, link resolution, the sorted walker, backups and file locks. Most
 * tests build files through TempDir and compare folder listings sorted by listDir, so the
 * expectations are in byte order. Tests that need another user or mounts run only as root, and
 * switch identity inside the child process of EXPECT_EXIT, so the test process keeps its own ids.
 */
#include "base/fs.h"
#include "base/file_lock.h"
#include "base/glob.h"
#include "base/paths.h"
#include "base/walk.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/gotext.h"
#include "support/kit.h"
#include "support/mounts.h"

namespace brisko::fs {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns the names in one folder sorted bytewise, so names starting with "." come before letters
// and expectations can be written in a fixed order.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// --- match: Go's filepath.Match table ---

struct MatchCase {
  // bad means match must fail with a syntax error; in that case the match field is not looked at.
  const char* pattern;
  const char* name;
  bool match;
  bool bad;
};

// Rules the cases below pin down. "*" and "?" never cross "/", and "?" and a negated class each
// take one whole UTF-8 character. A class needs its closing bracket, and a "]" or "-" that could
// be read two ways must be escaped. "!" has no special meaning inside brackets.
const MatchCase kMatchCases[] = {
    {"abc", "abc", true, false},
    {"*", "abc", true, false},
    {"*c", "abc", true, false},
    {"a*", "a", true, false},
    {"a*", "abc", true, false},
    {"a*", "ab/c", false, false},
    {"a*/b", "abc/b", true, false},
    {"a*/b", "a/c/b", false, false},
    {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
    {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
    {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
    {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
    {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
    {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
    {"ab[c]", "abc", true, false},
    {"ab[b-d]", "abc", true, false},
    {"ab[e-g]", "abc", false, false},
    {"ab[^c]", "abc", false, false},
    {"ab[^b-d]", "abc", false, false},
    {"ab[^e-g]", "abc", true, false},
    {"a\\*b", "a*b", true, false},
    {"a\\*b", "ab", false, false},
    {"a?b", "a\xe2\x98\xba" "b", true, false},           // a☺b
    {"a[^a]b", "a\xe2\x98\xba" "b", true, false},
    {"a???b", "a\xe2\x98\xba" "b", false, false},
    {"a[^a][^a][^a]b", "a\xe2\x98\xba" "b", false, false},
    {"[a-\xce\xb6]*", "\xce\xb1", true, false},          // [a-ζ]* vs α
    {"*[a-\xce\xb6]", "A", false, false},
    {"a?b", "a/b", false, false},
    {"a*b", "a/b", false, false},
    {"[\\]a]", "]", true, false},
    {"[\\-]", "-", true, false},
    {"[x\\-]", "x", true, false},
    {"[x\\-]", "-", true, false},
    {"[x\\-]", "z", false, false},
    {"[\\-x]", "x", true, false},
    {"[\\-x]", "-", true, false},
    {"[\\-x]", "a", false, false},
    {"[]a]", "]", false, true},
    {"[-]", "-", false, true},
    {"[x-]", "x", false, true},
    {"[x-]", "-", false, true},
    {"[x-]", "z", false, true},
    {"[-x]", "x", false, true},
    {"[-x]", "-", false, true},
    {"[-x]", "a", false, true},
    {"\\", "a", false, true},
    {"[a-b-c]", "a", false, true},
    {"[", "a", false, true},
    {"[^", "a", false, true},
    {"[^bc", "a", false, true},
    {"a[", "a", false, true},
    {"a[", "ab", false, true},
    {"a[", "x", false, true},
    {"a/b[", "x", false, true},
    {"*x", "xxx", true, false},
    // "!" is an ordinary character, not a negation.
    {"[!a]", "b", false, false},
    {"[!a]", "!", true, false},
    {"*", "", true, false},
    {"", "", true, false},
    {"", "a", false, false},
    {"*", ".hidden", true, false},
};

TEST(FsMatch, GoTable) {
  for (const auto& c : kMatchCases) {
    SCOPED_TRACE(std::string("pattern=") + c.pattern + " name=" + c.name);
    // A bad pattern gives an error with the bad-pattern code, not false.
    auto r = match(c.pattern, c.name);
    if (c.bad) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "syntax error in pattern");
      EXPECT_TRUE(r.error().is(kErrBadPattern));
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.match);
    }
  }
}

TEST(FsGlob, MatchesFoldersInSortedOrder) {
  TempDir d;
  for (const char* f : {"b.txt", "a.txt", "c.md", "sub1/x.txt", "sub2/x.txt", "sub2/y.md", ".hidden.txt"}) {
    d.write(f, "");
  }
  const std::string p = d.path();
  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  } cases[] = {
      {p + "/*.txt", {p + "/.hidden.txt", p + "/a.txt", p + "/b.txt"}},
      {p + "/sub*/x.txt", {p + "/sub1/x.txt", p + "/sub2/x.txt"}},
      {p + "/*/*.md", {p + "/sub2/y.md"}},
      {p + "/[ab].txt", {p + "/a.txt", p + "/b.txt"}},
      {p + "/a.txt", {p + "/a.txt"}},       // no pattern characters: the path when it exists
      {p + "/missing.txt", {}},            // ... and nothing otherwise
      {p + "/nope/*.txt", {}},
      {p + "/./sub1/*.txt", {p + "/sub1/x.txt"}},  // joined paths are cleaned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto r = glob(c.pattern);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
  // A broken pattern is an error even where nothing in the folder could match.
  auto bad = glob(p + "/[");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "syntax error in pattern");
}

TEST(FsGlob, EscapedFolderMatchesOnlyItself) {
  TempDir d;
  for (const char* f : {"app[1]/x.txt", "app1/x.txt", "a*b?\\c/x.txt", "axb?\\c/x.txt"}) d.write(f, "");
  const std::string p = d.path();
  // Worked example: "[", "*", "?" and a backslash each get a backslash in front, while "]" and "/"
  // are left as they are.
  EXPECT_EQ(escapeGlob("app[1]/*?\\"), "app\\[1]/\\*\\?\\\\");
  for (std::string folder : {"app[1]", "a*b?\\c"}) {
    SCOPED_TRACE(folder);
    // The whole folder path is escaped, since it is part of the pattern, and only the appended
    // "*.txt" stays a pattern. Unescaped, "app[1]" would be a class and select app1 instead.
    auto r = glob(joinPath(escapeGlob(p + "/" + folder), "*.txt"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, std::vector<std::string>{p + "/" + folder + "/x.txt"});
  }
}

TEST(FsPath, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"abc", "abc"},         {"abc/def", "abc/def"}, {"a/b/c", "a/b/c"},
      {".", "."},         {"..", ".."},           {"../..", "../.."},     {"../../abc", "../../abc"},
      {"/abc", "/abc"},   {"/", "/"},             {"abc/", "abc"},        {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},           {"//abc", "/abc"},      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},                 {"abc/.", "abc"},       {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},       {"abc/def/..", "abc"},  {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},                    {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},                 {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/./../def", "def"},                    {"abc//./../def", "def"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(joinPath(".", "a"), "a");
  // joinPath cleans its result, so ".." removes the "x" before it. Two empty parts give "",
  // although cleanPath("") gives ".".
  EXPECT_EQ(joinPath("/x/", "../y"), "/y");
  EXPECT_EQ(joinPath("", ""), "");
}

// baseName drops trailing slashes before taking the last element. An empty path gives ".", and a
// path made only of slashes gives "/".
TEST(FsPath, BaseName) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."}, {".", "."}, {"/", "/"}, {"////", "/"}, {"a", "a"}, {"/x/My_App", "My_App"},
      {"/x/site/", "site"}, {"x//y//", "y"}, {"/a b/c d", "c d"},
  };
  for (const auto& c : cases) EXPECT_EQ(baseName(c.in), c.want) << c.in;
}

// pathInside puts a relative name under root and refuses it if the cleaned name leaves root, names
// root itself, or is absolute. It also refuses a name that passes through a link leading outside,
// or through a link whose target does not exist, even when that target would be inside. Parents
// that do not exist yet are allowed.
TEST(FsPathInside, ConfinesOutsideNamesToTheFolder) {
  TempDir outer;
  const std::string root = outer.path() + "/root";
  ASSERT_TRUE(mkdirAll(root + "/inner/deeper").has_value());
  testkit::writeFile(outer.path(), "secret.txt", "x");
  std::filesystem::create_directory_symlink(outer.path(), root + "/up");          // a folder outside
  std::filesystem::create_symlink(outer.path() + "/secret.txt", root + "/s.txt");  // a file outside
  std::filesystem::create_directory_symlink(root + "/inner", root + "/alias");     // a folder inside
  std::filesystem::create_symlink(root + "/missing", root + "/dangling");

  struct Case {
    const char* rel;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"a.txt", "/a.txt"},
      {"new/dir/a.txt", "/new/dir/a.txt"},        // missing parents are fine
      {"inner/./deeper/../b.txt", "/inner/b.txt"},  // cleaned
      {"alias/c.txt", "/alias/c.txt"},             // a link that stays inside
      {"inner/../../root/d.txt", nullptr},         // leaves and comes back: still refused
      {"../x", nullptr},
      {"..", nullptr},
      {"/etc/passwd", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"up/secret.txt", nullptr},
      {"up/new/e.txt", nullptr},
      {"s.txt", nullptr},
      {"dangling", nullptr},
  };
  for (const auto& c : cases) {
    auto got = pathInside(root, c.rel);
    if (c.want == nullptr) {
      // On refusal, the message quotes the name as given, not its cleaned form.
      ASSERT_FALSE(got.has_value()) << c.rel << " -> " << *got;
      EXPECT_EQ(got.error().message(), "path " + gotext::quote(c.rel) + " is outside " + root);
    } else {
      ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().message();
      // The accepted path is formed under root from the cleaned name, so a link such as alias
      // stays in it unresolved.
      EXPECT_EQ(*got, root + c.want);
    }
  }
}

// --- reading and writing ---

TEST(FsOpenRead, OwnsTheDescriptorAndNamesTheFileOnFailure) {
  TempDir dir;
  auto missing = openRead(dir.file("gone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.file("gone") + ": no such file or directory");
  EXPECT_TRUE(missing.error().is(kErrNotExist));

  auto opened = openRead(dir.write("a.txt", "abc"));
  ASSERT_TRUE(opened) << opened.error().message();
  // raw is kept so that, once both owners are gone, the test can see the descriptor was closed.
  const int raw = opened->get();
  {
    // Moving the Fd takes the descriptor and leaves -1 in the source, so only one owner closes it.
    Fd moved = std::move(*opened);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(opened->get(), -1);
    char c = 0;
    EXPECT_EQ(::read(moved.get(), &c, 1), 1);
  }
  // F_GETFD fails on a descriptor that is no longer open.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed with its last owner
}

TEST(FsReadFile, ContentAndGoLikeErrors) {
  TempDir d;
  // The bytes include a NUL and 0xff, so the content must come back byte for byte, not as C text.
  std::string bin("a\0b\xff", 4);
  d.write("f", bin);
  auto r = readFile(d.file("f"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, bin);

  auto missing = readFile(d.file("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + d.file("none") + ": no such file or directory");
  EXPECT_TRUE(missing.error().is(kErrNotExist));

  auto dir = readFile(d.path());
  ASSERT_FALSE(dir.has_value());
  // A folder opens but fails at the read, so the message names the read step, and the not-exist
  // code is not set.
  EXPECT_EQ(dir.error().message(), "read " + d.path() + ": is a directory");
  EXPECT_FALSE(dir.error().is(kErrNotExist));
}

// Files from a repository can be FIFOs, devices or huge: the reader neither blocks nor reads
// without end, and says what it refused.
TEST(FsReadFile, RefusesSpecialAndOversizedFiles) {
  TempDir d;
  ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", d.file("zero"));
  std::filesystem::create_symlink(d.file("fifo"), d.file("to-fifo"));
  // A link to a special file is refused like the file itself, so the check looks at what the link
  // leads to; readFileUnbounded refuses the same three names.
  for (const char* name : {"fifo", "zero", "to-fifo"}) {
    auto r = readFile(d.file(name));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), d.file(name) + ": not a regular file");
    EXPECT_FALSE(readFileUnbounded(d.file(name)).has_value()) << name;
  }

  d.write("big", std::string(5000, 'x'));
  struct Case {
    std::size_t limit;
    std::string error;  // "" when the file is read
  };
  // Worked limits for a 5000-byte file: 4999 is too small and is shown in bytes, 4096 is shown as
  // 4 KiB, and a limit equal to the size reads the file.
  const Case cases[] = {
      {4999, "read " + d.file("big") + ": file too large (over 4999 bytes)"},
      {4096, "read " + d.file("big") + ": file too large (over 4 KiB)"},
      {5000, ""},
  };
  for (const auto& c : cases) {
    auto r = readFile(d.file("big"), c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.limit;
      EXPECT_EQ(r->size(), 5000u);
    } else {
      ASSERT_FALSE(r.has_value()) << c.limit;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }

  // The default bound is 10 MiB; the program's own history files are read whole.
  d.write("history", std::string(kMaxReadSize + 1, 'h'));
  auto capped = readFile(d.file("history"));
  ASSERT_FALSE(capped.has_value());
  // kMaxReadSize + 1 bytes exceed the default limit, and the message shows that limit as 10 MiB.
  EXPECT_EQ(capped.error().message(), "read " + d.file("history") + ": file too large (over 10 MiB)");
  auto whole = readFileUnbounded(d.file("history"));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), kMaxReadSize + 1);
}

TEST(FsWriteFileAtomic, WritesWithModeAndLeavesNoTemp) {
  TempDir d;
  // The umask is set to a known value for both writes and restored before the checks.
  mode_t old = ::umask(022);
  const std::string p = d.file("secret.json");
  ASSERT_TRUE(writeFileAtomic(p, "first", 0600).has_value());
  // Unsynced, the replacement is the same.
  ASSERT_TRUE(writeFileAtomic(p, "second", 0600, Sync::none).has_value());
  ::umask(old);
  EXPECT_EQ(*readFile(p), "second");
  struct stat sb{};
  ASSERT_EQ(::stat(p.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // Only the target remains; no temporary file is left beside it after success.
  EXPECT_THAT(listDir(d.path()), ElementsAre("secret.json"));
}

TEST(FsWriteFileAtomic, FailureKeepsOldContentAndRemovesTemp) {
  TempDir d;
  // Missing folder.
  auto st = writeFileAtomic(d.file("no/such/f"), "x");
  ASSERT_FALSE(st.has_value());
  // The error names the target path, with the system's reason.
  EXPECT_EQ(st.error().message(), "open " + d.file("no/such/f") + ": no such file or directory");

  // A folder where the file should go: the rename fails after the temp was written.
  d.write("target/keep", "k");
  // Renaming onto a folder that is not empty fails; the listing afterwards shows that the
  // temporary file was removed.
  auto st2 = writeFileAtomic(d.file("target"), "x");
  ASSERT_FALSE(st2.has_value());
  EXPECT_THAT(st2.error().message(), ::testing::StartsWith("rename " + d.file("target") + ": "));
  EXPECT_THAT(listDir(d.path()), ElementsAre("target"));

  // The write itself fails (file size limit): the old content stays.
  d.write("data", "old content");
  struct rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ is ignored, so passing the size limit makes write fail instead of ending the test
  // process.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // Only the soft limit drops to 4 bytes; the hard limit stays, so the saved soft limit can be set
  // back afterwards.
  tiny.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto st3 = writeFileAtomic(d.file("data"), "new content that is too large");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(st3.has_value());
  // The message names the target, and the file still holds its old bytes.
  EXPECT_EQ(st3.error().message(), "write " + d.file("data") + ": file too large");
  EXPECT_EQ(*readFile(d.file("data")), "old content");
  // target is still there from the case above, and no temporary file is left.
  EXPECT_THAT(listDir(d.path()), ElementsAre("data", "target"));
}

TEST(FsWriteFileAtomic, LeftoversOfKilledWritersAreRemoved) {
  TempDir d;
  d.write("data", "old content");
  // A writer killed mid-write (here by the file size limit) leaves its temporary file.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, the default SIGXFSZ action kills the process in the middle of the write, leaving
  // its temporary file. The zero core limit keeps the kill from writing a core file.
  if (pid == 0) {
    const struct rlimit tiny{4, 4}, noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    ::signal(SIGXFSZ, SIG_DFL);
    (void)writeFileAtomic(d.file("data"), "new content that is too large");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child must have died by a signal, not reached _exit.
  ASSERT_TRUE(WIFSIGNALED(status));
  auto names = listDir(d.path());
  ASSERT_EQ(names.size(), 2u);
  // names holds data and the leftover; a name starting with "." sorts before "data", so the
  // leftover is names[0].
  const std::string leftover = names[0];
  EXPECT_THAT(leftover, ::testing::StartsWith(".data.tmp-"));

  // Names that only look alike, and the temporary files of other files, stay.
  const std::vector<std::string> kept = {".data.tmp-", ".data.tmp-12a", ".other.tmp-1", ".data.lock.tmp-3",
                                         "data.lock"};
  for (const auto& name : kept) d.write(name, "k");
  // A folder with a name in the same form is not removed either.
  ASSERT_TRUE(mkdirAll(d.file(".data.tmp-77")).has_value());

  // Only the killed writer's file is counted and removed, and the content of data is untouched. A
  // second call finds nothing and returns 0.
  EXPECT_EQ(removeAtomicWriteLeftovers(d.file("data")), 1);
  EXPECT_FALSE(exists(d.file(leftover)));
  for (const auto& name : kept) EXPECT_TRUE(exists(d.file(name))) << name;
  EXPECT_TRUE(isDir(d.file(".data.tmp-77")));
  EXPECT_EQ(*readFile(d.file("data")), "old content");
  EXPECT_EQ(removeAtomicWriteLeftovers(d.file("data")), 0);
}

TEST(FsMkdirAll, CreatesParentsAndRejectsFiles) {
  TempDir d;
  // A trailing slash is accepted, and each folder that does not exist yet on the way is made.
  ASSERT_TRUE(mkdirAll(d.file("a/b/c/"), 0700).has_value());
  EXPECT_TRUE(isDir(d.file("a/b/c")));
  EXPECT_TRUE(mkdirAll(d.file("a/b"), 0700).has_value());  // existing is fine
  d.write("f", "");
  auto st = mkdirAll(d.file("f/g"));
  ASSERT_FALSE(st.has_value());
  // Both errors name f, the first element that is not a folder, whether the path goes through f or
  // is f.
  EXPECT_EQ(st.error().message(), "mkdir " + d.file("f") + ": not a directory");
  auto st2 = mkdirAll(d.file("f"));
  ASSERT_FALSE(st2.has_value());
  EXPECT_EQ(st2.error().message(), "mkdir " + d.file("f") + ": not a directory");
}

TEST(FsMkdirUnique, NeverReusesAnExistingName) {
  TempDir d;
  auto first = mkdirUnique(d.file("logs/run"), 0700);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, d.file("logs/run"));
  auto second = mkdirUnique(d.file("logs/run/"));
  ASSERT_TRUE(second.has_value());
  // Worked names: "run" is taken, so the next call makes "run-2"; the trailing slash does not
  // change the base name.
  EXPECT_EQ(*second, d.file("logs/run-2"));
  d.write("logs/run-3", "a file takes the name too");
  // run-3 is a file, but it still takes the name, so the search moves on to run-4.
  EXPECT_EQ(mkdirUnique(d.file("logs/run")).value_or(""), d.file("logs/run-4"));
  EXPECT_THAT(listDir(d.file("logs")), ElementsAre("run", "run-2", "run-3", "run-4"));

  // A parent that is a file is an error, not an endless search.
  auto bad = mkdirUnique(d.file("logs/run-3/x"));
  ASSERT_FALSE(bad.has_value());
  // The error comes from making run-3, the parent, which is a file.
  EXPECT_EQ(bad.error().message(), "mkdir " + d.file("logs/run-3") + ": not a directory");
}

TEST(FsScratchFile, LeavesNothingBehindAndCopiesEverything) {
  TempDir d;
  std::string expected;
  {
    auto f = ScratchFile::create(d.path());
    ASSERT_TRUE(f.has_value()) << f.error().message();
    // create leaves no named entry in the folder, so the listing is empty while the file is being
    // written.
    EXPECT_THAT(listDir(d.path()), IsEmpty());  // no name on disk while in use
    // More than one copy buffer, so the copy has to go round.
    for (int i = 0; i < 3000; ++i) {
      // 3000 lines of about 50 bytes each come to roughly 150 KB.
      std::string piece = "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
      ASSERT_TRUE(f->append(piece).has_value());
      expected += piece;
    }
    EXPECT_EQ(f->size(), expected.size());
    // The moved-to ScratchFile keeps the content; copyTo writes all of it after the header into
    // the descriptor the atomic writer passes in.
    ScratchFile moved = std::move(*f);
    const std::string out = d.file("out.log");
    // writeFileAtomicWith hands its open descriptor to the callback and replaces the target only
    // when the callback succeeds, as the failing fill below shows.
    ASSERT_TRUE(writeFileAtomicWith(out, 0640, [&](int fd) -> Status {
                  if (auto st = writeAll(fd, "header\n", out); !st) return st;
                  return moved.copyTo(fd);
                }).has_value());
    EXPECT_EQ(*readFile(out), "header\n" + expected);
  }
  // Once the ScratchFile is destroyed, only the finished file remains.
  EXPECT_THAT(listDir(d.path()), ElementsAre("out.log"));
  // create fails when the folder does not exist.
  EXPECT_FALSE(ScratchFile::create(d.file("missing")).has_value());

  // A fill that fails abandons the write: the old file stays, no temporary remains.
  auto st = writeFileAtomicWith(d.file("out.log"), 0644, [](int) -> Status { return fail("disk gone"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "disk gone");
  EXPECT_EQ(*readFile(d.file("out.log")), "header\n" + expected);
  EXPECT_THAT(listDir(d.path()), ElementsAre("out.log"));
}

// removeAll deletes the link inside the tree, not the folder it leads to, and it succeeds again on
// a path that is already gone.
TEST(FsRemoveAll, DoesNotFollowLinks) {
  TempDir outside, d;
  outside.write("precious", "p");
  d.write("tree/a/b", "");
  ASSERT_EQ(::symlink(outside.path().c_str(), d.file("tree/link").c_str()), 0);
  ASSERT_TRUE(removeAll(d.file("tree")).has_value());
  EXPECT_FALSE(exists(d.file("tree")));
  EXPECT_TRUE(isFile(outside.file("precious")));
  EXPECT_TRUE(removeAll(d.file("tree")).has_value());  // already gone

  // A link given as the path itself, to a folder or a file or to nothing: the link goes.
  for (const std::string& target : {outside.path(), outside.file("precious"), d.file("nothing")}) {
    ASSERT_EQ(::symlink(target.c_str(), d.file("link").c_str()), 0) << target;
    // removeTree returns a Removal report; complete() holds when everything was removed.
    const Removal r = removeTree(d.file("link"));
    EXPECT_TRUE(r.complete()) << target << ": " << r.errorSummary();
    struct stat sb {};
    // lstat looks at the link itself, while stat would follow it.
    EXPECT_NE(::lstat(d.file("link").c_str(), &sb), 0) << target;
  }
  EXPECT_TRUE(isFile(outside.file("precious")));
}

// A command may take the write right from its own tree (`chmod -R a-w .`): the tree still
// goes. Root needs no right, so an ordinary user makes and removes the tree.
TEST(FsRemoveAll, TakesWhatWasLeftReadOnly) {
  // Runs as the calling user. It makes a tree, takes write rights from all three folders with mode
  // 0500, and returns "removed" only when removeAll deleted the tree. Any other string names the
  // step that failed.
  auto removesReadOnlyTree = [] {
    auto dir = makeTempDir("brisko-readonly-");
    if (!dir) return std::string("temp dir: ") + dir.error().message();
    const std::string tree = *dir + "/tree";
    if (!mkdirAll(tree + "/a/b") || !writeFileAtomic(tree + "/a/b/f", "x", 0644, Sync::none)) return std::string("setup");
    for (const char* p : {"/a/b", "/a", ""}) ::chmod((tree + p).c_str(), 0500);
    if (!removeAll(tree)) return std::string("removeAll failed");
    if (exists(tree)) return std::string("tree left");
    (void)removeAll(*dir);
    return std::string("removed");
  };
  // Root ignores the missing rights, so as root the same steps run inside a child that switches to
  // an ordinary id.
  if (::getuid() != 0) {
    EXPECT_EQ(removesReadOnlyTree(), "removed");
    return;
  }
  // The threadsafe style starts the child from a fresh run of the test binary instead of a plain
  // fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child drops to group and user 54321 and exits with 9 if that fails. TMPDIR is set to /tmp
  // so the new id can make its folder there. The printed result is matched on standard error.
  EXPECT_EXIT(
      {
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) std::_Exit(9);
        ::setenv("TMPDIR", "/tmp", 1);
        const std::string what = removesReadOnlyTree();
        std::fprintf(stderr, "%s\n", what.c_str());
        std::_Exit(what == "removed" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "removed");
}

// The bind mounts below share the file system (and so the device number) of the tree they
// are in: only the mount table or the mount id tells them.
TEST(FsRemoveTree, NeverEntersOrRemovesAMount) {
  if (!testkit::canMount()) GTEST_SKIP() << "needs root for mount";
  TempDir outside, d;
  const testkit::MountGuard guard(d.path());
  outside.write("precious", "p");
  outside.write("sub/deeper", "q");
  const std::string tree = d.file("tree");
  d.write("tree/plain/x", "");
  d.write("tree/file-mount", "");
  ASSERT_TRUE(mkdirAll(tree + "/keep/m"));
  ASSERT_EQ(::symlink(outside.path().c_str(), (tree + "/keep/link").c_str()), 0);
  struct stat in {}, out {};
  ASSERT_EQ(::stat(tree.c_str(), &in), 0);
  ASSERT_EQ(::stat(outside.path().c_str(), &out), 0);
  // Both have the same device number, so a check by st_dev alone could not find these mounts.
  EXPECT_EQ(in.st_dev, out.st_dev);
  ASSERT_TRUE(testkit::bindMount(outside.path(), tree + "/keep/m"));
  ASSERT_TRUE(testkit::bindMount(outside.file("precious"), tree + "/file-mount"));

  // removeTree lists each mount it meets, here in path order, and removes nothing at or below one.
  const Removal r = removeTree(tree);
  EXPECT_THAT(r.mounts, ElementsAre(tree + "/file-mount", tree + "/keep/m"));
  EXPECT_THAT(r.errors, IsEmpty()) << r.errorSummary();
  // Mounts left in place make the removal incomplete, though no entry failed.
  EXPECT_FALSE(r.complete());
  // What is mounted is whole; what is not is gone, but for the folders above a mount.
  EXPECT_EQ(*readFile(outside.file("precious")), "p");
  EXPECT_EQ(*readFile(outside.file("sub/deeper")), "q");
  // plain is gone. file-mount, keep and keep/m stay, keep because it holds a mount. keep/link
  // went, and the outside files behind the link and the mounts are untouched.
  EXPECT_THAT(listDir(tree), ElementsAre("file-mount", "keep"));
  EXPECT_THAT(listDir(tree + "/keep"), ElementsAre("m"));
  auto st = removeAll(tree);
  ASSERT_FALSE(st.has_value());
  // removeAll turns the same result into an error that names the first mount found.
  EXPECT_EQ(st.error().message(), "remove " + tree + ": " + tree + "/file-mount is a mount point");

  // The path itself a mount point: nothing below it is touched.
  ASSERT_TRUE(mkdirAll(d.file("top")));
  ASSERT_TRUE(testkit::bindMount(outside.path(), d.file("top")));
  // When the path itself is a mount point, it is the only mount reported.
  EXPECT_THAT(removeTree(d.file("top")).mounts, ElementsAre(d.file("top")));
  EXPECT_EQ(*readFile(outside.file("sub/deeper")), "q");

  // Unmounted, the rest goes.
  testkit::unmountAllUnder(d.path());
  // Once unmounted, the folders kept above the mounts and the former mount points go too.
  EXPECT_TRUE(removeTree(tree).complete());
  EXPECT_TRUE(removeTree(d.file("top")).complete());
  EXPECT_THAT(listDir(d.path()), IsEmpty());
  EXPECT_EQ(*readFile(outside.file("sub/deeper")), "q");
}

// An entry that cannot go for another reason is named, each one (up to a bound), and the
// rest of the tree still goes.
TEST(FsRemoveTree, NamesWhatCannotBeRemoved) {
  TempDir d;
  // Removing an immutable entry fails even for root, which gives a failure that has nothing to do
  // with mounts.
  if (!testkit::canMakeImmutable(d.path())) GTEST_SKIP() << "needs root and a file system with immutable files";
  const testkit::ImmutableGuard guard(d.path());
  const std::string tree = d.file("tree");
  d.write("tree/plain/x", "");
  d.write("tree/stuck", "");
  d.write("tree/sealed/f", "");
  ASSERT_TRUE(testkit::setImmutable(tree + "/stuck", true));
  ASSERT_TRUE(testkit::setImmutable(tree + "/sealed", true));

  const Removal r = removeTree(tree);
  std::vector<std::string> why;
  for (const Error& e : r.errors) why.push_back(e.message());
  // Each stuck entry is named once, in path order: the file inside sealed, whose folder is
  // immutable, and stuck itself; plain went.
  EXPECT_THAT(why, ElementsAre("unlinkat " + tree + "/sealed/f: operation not permitted",
                               "unlinkat " + tree + "/stuck: operation not permitted"));
  EXPECT_THAT(r.mounts, IsEmpty());
  EXPECT_THAT(listDir(tree), ElementsAre("sealed", "stuck"));
  auto st = removeAll(tree);
  ASSERT_FALSE(st.has_value());
  // removeAll's error is the first entry named.
  EXPECT_EQ(st.error().message(), why.front());

  // Past the bound, what is left over is counted.
  testkit::clearImmutableUnder(d.path());
  for (int i = 0; i < 12; ++i) {
    // The names f10 to f21 all have two digits, so byte order follows creation order in the
    // summary.
    const std::string f = d.write("many/f" + std::to_string(10 + i), "");
    ASSERT_TRUE(testkit::setImmutable(f, true));
  }
  const Removal many = removeTree(d.file("many"));
  // Worked numbers: of 12 failures, kMaxRemovalErrors are kept and 2 are counted in moreErrors, so
  // the bound is 10. errorSummary(2) shows two messages joined by "; " and reports the other 12 -
  // 2 = 10 as more.
  EXPECT_EQ(many.errors.size(), kMaxRemovalErrors);
  EXPECT_EQ(many.moreErrors, 2u);
  const std::string first = "unlinkat " + d.file("many/f");
  EXPECT_EQ(many.errorSummary(2), first + "10: operation not permitted; " + first + "11: operation not permitted (and 10 more)");

  testkit::clearImmutableUnder(d.path());
  EXPECT_TRUE(removeTree(tree).complete());
  EXPECT_TRUE(removeTree(d.file("many")).complete());
}

// Another user's folder in a tree an ordinary user removes keeps its files, and they are
// named: that user cannot give the rights back.
TEST(FsRemoveTree, NamesAnotherUsersFolder) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Root makes the tree and gives everything except tree/theirs and its file to id 54321. The
  // child then runs removeTree as that id. The saved id 0 lets it switch back to root. Exit 3
  // means root then removed the whole folder.
  EXPECT_EXIT(
      {
        // Root makes the tree, the user removes it; the saved id lets root clean up after.
        auto dir = makeTempDir("brisko-theirs-");
        if (!dir) std::_Exit(8);
        const std::string tree = *dir + "/tree";
        if (!mkdirAll(tree + "/theirs") || !writeFileAtomic(tree + "/theirs/f", "x", 0644, Sync::none) ||
            !writeFileAtomic(tree + "/mine", "x", 0644, Sync::none)) {
          std::_Exit(8);
        }
        for (const std::string& p : {*dir, tree, tree + "/mine"}) {
          // theirs stays root's, so 54321 can neither empty it nor change its rights.
          if (::chown(p.c_str(), 54321, 54321) != 0) std::_Exit(8);
        }
        if (::setresgid(54321, 54321, 0) != 0 || ::setresuid(54321, 54321, 0) != 0) std::_Exit(9);
        const Removal r = removeTree(tree);
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) std::_Exit(9);
        std::string why = r.errorSummary();
        if (why.starts_with("unlinkat " + *dir)) why.replace(9, dir->size(), "<dir>");
        std::fprintf(stderr, "%s|mounts %zu|mine %s|theirs %s\n", why.c_str(), r.mounts.size(),
                     exists(tree + "/mine") ? "kept" : "gone", isFile(tree + "/theirs/f") ? "kept" : "gone");
        std::_Exit(removeAll(*dir) ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "unlinkat <dir>/tree/theirs/f: permission denied\\|mounts 0\\|mine gone\\|theirs kept");
}

// copyFile copies one regular file or link to a new name, keeping its permission bits.
TEST(FsCopyFile, KeepsBytesModesAndLinks) {
  TempDir d;
  d.write("tool.sh", "#!/bin/sh\necho hi\n", 0751);
  ASSERT_EQ(::symlink("tool.sh", d.file("link").c_str()), 0);
  ASSERT_TRUE(copyFile(d.file("tool.sh"), d.file("copy.sh")).has_value());
  EXPECT_EQ(*readFile(d.file("copy.sh")), "#!/bin/sh\necho hi\n");
  struct stat st{};
  ASSERT_EQ(::stat(d.file("copy.sh").c_str(), &st), 0);
  // The permission bits, special bits included, carry over as 0751.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  ASSERT_TRUE(copyFile(d.file("link"), d.file("link2")).has_value());
  char target[64] = {};
  // The link is copied as a link: readlink returns the 7 bytes of "tool.sh".
  ASSERT_EQ(::readlink(d.file("link2").c_str(), target, sizeof target - 1), 7);
  EXPECT_STREQ(target, "tool.sh");
  // The copy is a new file: its bytes are its own.
  d.write("copy.sh", "changed\n", 0751);
  EXPECT_EQ(*readFile(d.file("tool.sh")), "#!/bin/sh\necho hi\n");
  // Never over an existing entry, and never of a folder.
  EXPECT_FALSE(copyFile(d.file("tool.sh"), d.file("copy.sh")).has_value());
  auto folder = copyFile(d.path(), d.file("folder-copy"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "copy " + d.path() + ": not a regular file or link");
}

// A file with holes costs the copy what it costs the original: its data lands where it
// was, and its holes stay holes, at the start, between data and at the end.
TEST(FsCopyFile, KeepsHoles) {
  // A 2 GiB file (2 << 30 bytes), measured against a 1 MiB allowance for real blocks.
  constexpr off_t kSize = off_t{2} << 30;
  constexpr off_t kMiB = off_t{1} << 20;
  struct Case {
    const char* label;
    std::vector<off_t> data;  // where a few bytes are written; the rest is hole
  };
  const Case cases[] = {
      {"all hole", {}},
      {"data at the start, hole to the end", {0}},
      {"data in the middle", {kSize / 2 + 12345}},
      {"data at the end", {kSize - 4}},
      {"data apart", {0, kSize / 3, kSize - 4}},
  };
  TempDir d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string from = d.file("sparse"), to = d.file("copy");
    ::unlink(from.c_str());
    ::unlink(to.c_str());
    {
      const Fd f(::open(from.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640));
      ASSERT_GE(f.get(), 0);
      // ftruncate makes the whole file a hole, and only the 4-byte writes below take up blocks.
      ASSERT_EQ(::ftruncate(f.get(), kSize), 0);
      for (off_t at : c.data) ASSERT_EQ(::pwrite(f.get(), "data", 4, at), 4);
    }
    struct stat src{};
    ASSERT_EQ(::stat(from.c_str(), &src), 0);
    // st_blocks counts 512-byte units. If the source itself already uses 1 MiB or more, this file
    // system does not keep holes and the test is skipped.
    if (static_cast<off_t>(src.st_blocks) * 512 >= kMiB) GTEST_SKIP() << "this file system keeps no holes";

    ASSERT_TRUE(copyFile(from, to).has_value());
    struct stat dst{};
    ASSERT_EQ(::stat(to.c_str(), &dst), 0);
    EXPECT_EQ(dst.st_size, kSize);
    // The copy must also stay under 1 MiB of blocks while reporting the full 2 GiB size.
    EXPECT_LT(static_cast<off_t>(dst.st_blocks) * 512, kMiB);
    EXPECT_EQ(dst.st_mode & 07777, 0640u);
    const Fd copy(::open(to.c_str(), O_RDONLY));
    for (off_t at : c.data) {
      char got[5] = {};
      ASSERT_EQ(::pread(copy.get(), got, 4, at), 4);
      EXPECT_STREQ(got, "data") << at;
    }
    for (off_t at : {off_t{0}, kSize / 4, kSize - 1}) {
      // A probe inside a written span [d, d+4) is skipped. In the end case, kSize - 4 covers kSize
      // - 1.
      if (std::ranges::any_of(c.data, [&](off_t d) { return at >= d && at < d + 4; })) continue;
      char got = 'x';
      ASSERT_EQ(::pread(copy.get(), &got, 1, at), 1);
      // Holes read back as zero bytes.
      EXPECT_EQ(got, '\0') << at;
    }
  }
}

TEST(FsKinds, ExistsIsDirIsFile) {
  TempDir d;
  d.write("file", "");
  ASSERT_EQ(::mkdir(d.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("file", d.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", d.file("dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool exists, dir, file;
  } cases[] = {
      {"file", true, false, true},     {"dir", true, true, false},      {"link", true, false, true},
      {"dangling", false, false, false}, {"missing", false, false, false},
  };
  // exists, isDir and isFile follow links: a link to a file counts as a file, and a dangling link
  // counts as nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exists(d.file(c.name)), c.exists);
    EXPECT_EQ(isDir(d.file(c.name)), c.dir);
    EXPECT_EQ(isFile(d.file(c.name)), c.file);
  }
}

// --- home, temp, current folder ---

TEST(FsHomeDir, HomeThenPasswd) {
  // HOME is saved and restored at the end, so later tests see the same environment.
  const char* saved = std::getenv("HOME");
  std::string savedHome = saved ? saved : "";
  ::setenv("HOME", "/some/home", 1);
  EXPECT_EQ(*homeDir(), "/some/home");
  ::unsetenv("HOME");
  auto fromPasswd = homeDir();
  ASSERT_TRUE(fromPasswd.has_value());
  // With HOME unset, the passwd entry gives an absolute path.
  EXPECT_EQ(fromPasswd->front(), '/');
  ::setenv("HOME", "", 1);
  // An empty HOME is treated like an unset one.
  EXPECT_EQ(*homeDir(), *fromPasswd);
  if (saved) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(FsHomeDir, FailsWithoutHomeOrPasswdEntry) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to become a user without a passwd entry";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit 3 means homeDir failed and printed its message for the matcher; 9 means the switch to id
  // 54321 failed.
  EXPECT_EXIT(
      {
        // A user id with no passwd entry and no HOME: there is nothing to fall back on.
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) std::_Exit(9);
        ::unsetenv("HOME");
        auto h = homeDir();
        std::fprintf(stderr, "%s\n", h ? ("home=" + *h).c_str() : h.error().message().c_str());
        std::_Exit(h ? 0 : 3);
      },
      ::testing::ExitedWithCode(3), "cannot determine home directory");
}

TEST(FsMakeTempDir, PrivateAndNamed) {
  auto a = makeTempDir("brisko-x-");
  // A "*" marks where the digits go, so "pre*suf" gives pre, digits, suf; without a "*" the digits
  // are appended.
  auto b = makeTempDir("pre*suf");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  struct stat sb{};
  ASSERT_EQ(::stat(a->c_str(), &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  // The folder is made with mode 0700.
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  std::string bn = std::filesystem::path(*b).filename().string();
  EXPECT_THAT(bn, ::testing::MatchesRegex("pre[0-9]+suf"));
  EXPECT_THAT(std::filesystem::path(*a).filename().string(), ::testing::MatchesRegex("brisko-x-[0-9]+"));
  (void)removeAll(*a);
  (void)removeAll(*b);
  auto bad = makeTempDir("a/b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "mkdirtemp a/b: pattern contains path separator");
}

TEST(FsMakeTempDir, TellsItsOwnNames) {
  testkit::TempDir tmp;
  testkit::ScopedEnv env("TMPDIR", tmp.path() + "/");
  auto made = makeTempDir("brisko-w-");
  ASSERT_TRUE(made) << made.error().message();
  // isTempDirName recognises a name made by makeTempDir with the same prefix, here under a TMPDIR
  // that ends in "/".
  EXPECT_TRUE(isTempDirName(*made, "brisko-w-"));
  // Through a symbolic link to the temporary folder, as git may name it resolved.
  std::filesystem::create_directory(tmp.file("real"));
  std::filesystem::create_directory_symlink(tmp.file("real"), tmp.file("link"));
  testkit::ScopedEnv linked("TMPDIR", tmp.file("link"));
  // With TMPDIR a link, both the link path and its resolved path are accepted.
  EXPECT_TRUE(isTempDirName(tmp.file("real") + "/brisko-w-7", "brisko-w-"));
  EXPECT_TRUE(isTempDirName(tmp.file("link") + "/brisko-w-7", "brisko-w-"));
  const std::string base = tmp.file("link");
  // These are refused: no digits, letters after the prefix, digits followed by a letter, eleven
  // digits, a subfolder, another prefix, the folder above the temporary folder, and a name that is
  // not absolute.
  for (const std::string& other : {base + "/brisko-w-", base + "/brisko-w-mine", base + "/brisko-w-12x",
                                   base + "/brisko-w-12345678901", base + "/sub/brisko-w-12", base + "/brisko-v-12",
                                   tmp.path() + "/brisko-w-12", std::string("brisko-w-12")}) {
    EXPECT_FALSE(isTempDirName(other, "brisko-w-")) << other;
  }
}

TEST(FsCreateTemp, PrivateNewFileInTheTemporaryFolder) {
  testkit::TempDir tmp;
  testkit::ScopedEnv env("TMPDIR", tmp.path() + "/");
  // With umask 0, the 0600 mode comes from createTemp itself.
  const mode_t old = ::umask(0);
  auto a = createTemp("brisko-t-*.txt");
  auto b = createTemp("brisko-t-*.txt");
  ::umask(old);
  ASSERT_TRUE(a && b) << (a ? b.error().message() : a.error().message());
  EXPECT_NE(a->path, b->path);
  // The trailing slash in TMPDIR does not show up in the parent path.
  EXPECT_EQ(std::filesystem::path(a->path).parent_path(), tmp.path());
  EXPECT_THAT(std::filesystem::path(a->path).filename().string(), ::testing::MatchesRegex("brisko-t-[0-9]+\\.txt"));
  struct stat sb{};
  ASSERT_EQ(::fstat(a->fd, &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(::write(a->fd, "x", 1), 1);
  ::close(a->fd);
  ::close(b->fd);

  testkit::ScopedEnv missing("TMPDIR", tmp.file("gone"));
  auto bad = createTemp("p-*");
  ASSERT_FALSE(bad);
  // The message joins the pattern to the folder that does not exist, with its "*" unreplaced.
  EXPECT_EQ(bad.error().message(), "createtemp " + tmp.file("gone") + "/p-*: no such file or directory");
}

TEST(FsCurrentDir, IsAbsolute) {
  auto c = currentDir();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(std::filesystem::path(*c), std::filesystem::current_path());
}

TEST(FsRealPath, ResolvesLinksDotsAndTrailingSlashes) {
  TempDir d;
  auto base = realPath(d.path());
  ASSERT_TRUE(base.has_value());
  ASSERT_EQ(::mkdir(d.file("repo").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("repo", d.file("link").c_str()), 0);
  const std::string repo = *base + "/repo";
  // All five spellings lead to the same resolved folder: trailing slash, link, "." and ".." are
  // all resolved.
  for (const std::string& p : {d.file("repo"), d.file("repo/"), d.file("link"), d.file("link/./"), d.file("repo/../link")}) {
    EXPECT_EQ(realPath(p).value_or("?"), repo) << p;
  }
  testkit::ScopedChdir in(d.file("repo"));
  // A relative path is resolved from the current folder.
  EXPECT_EQ(realPath(".").value_or("?"), repo);
  auto missing = realPath(d.file("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "realpath " + d.file("nope") + ": no such file or directory");
}

// A path leads where the kernel takes it: links on the way followed (absolute and
// relative, chains, a linked parent folder), ".." after a link taken from its target,
// ".." above the root staying there, and the part from the first missing entry on as
// written.
TEST(FsFollowLinks, LeadsWhereTheKernelGoes) {
  TempDir d;
  const std::string base = realPath(d.path()).value_or("?");
  d.write("tree/data/keep.txt", "kept\n");
  ASSERT_EQ(::mkdir(d.file("other").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(base.c_str(), d.file("other/up").c_str()), 0);          // a linked parent folder
  ASSERT_EQ(::symlink("tree/data", d.file("rel").c_str()), 0);               // relative
  ASSERT_EQ(::symlink(d.file("rel").c_str(), d.file("chain").c_str()), 0);   // a link to a link
  ASSERT_EQ(::symlink("data/..", d.file("tree/dots").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", d.file("loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", d.file("loop2").c_str()), 0);
  std::string climb;
  // 30 "../" steps climb past the root, and every further ".." stays at "/".
  for (int i = 0; i < 30; ++i) climb += "../";
  struct Case {
    // path is resolved starting at folder from; want is nullopt when resolution fails.
    std::string path, from;
    std::optional<std::string> want;
  };
  const std::string data = base + "/tree/data";
  // Worked cases. "chain/../data": chain leads to rel, rel leads to tree/data, and its ".." is
  // tree, so the result is tree/data. "missing/../tree": the missing entry and the ".." after it
  // cancel, giving base/tree. The loop between loop1 and loop2 yields nullopt.
  const std::vector<Case> cases = {
      {"tree/data/keep.txt", base, data + "/keep.txt"},
      {d.file("other/up/tree/data"), "/", data},
      {"other/up/tree//./data/", base, data},
      {"up/tree/data", base + "/other", data},
      {"rel/keep.txt", base, data + "/keep.txt"},
      {"chain/../data", base, data},  // ".." of the link's target, not of the name
      {"tree/dots/data", base, data},
      {climb + base.substr(1) + "/tree/data", base + "/tree/data", data},
      {"/..//../" + base.substr(1) + "/rel", "/", data},
      {"rel/new/deeper", base, data + "/new/deeper"},
      {"missing/../tree", base, base + "/tree"},
      {"loop1/x", base, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(followLinks(c.path, c.from), c.want) << c.path << " from " << c.from;
}

// --- walk ---

struct Seen {
  // rel is the path relative to the walk root, and depth is the number of elements in rel.
  std::string rel;
  bool dir;
  int depth;
  bool operator==(const Seen&) const = default;
};
// gtest prints a Seen in failure messages as rel, a "/" for a folder, and "@depth".
void PrintTo(const Seen& s, std::ostream* os) { *os << s.rel << (s.dir ? "/" : "") << "@" << s.depth; }

// Records each callback in order. decide, when given, picks the action for each entry; otherwise
// the walk continues. A failed walk is reported as a test failure, and the entries seen so far are
// still returned.
std::vector<Seen> walkAll(const std::string& root, const WalkOptions& o,
                          std::function<WalkAction(const Seen&)> decide = nullptr) {
  std::vector<Seen> seen;
  auto st = walk(root, o, [&](const std::string& rel, bool dir, int depth) {
    seen.push_back({rel, dir, depth});
    return decide ? decide(seen.back()) : WalkAction::Continue;
  });
  EXPECT_TRUE(st.has_value()) << st.error().message();
  return seen;
}

// Each test gets a fresh tree under tmp_ whose root is named like a skipped folder, with a
// relative link "link" leading to a.
class FsWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root itself is named like a skipped folder.
    root_ = tmp_.file("build");
    for (const char* f : {"b.txt", "a/x", "a/node_modules/y", "a/z/deep/file", "build/out", "c"}) {
      testkit::writeFile(root_, f, "");
    }
    ASSERT_EQ(::symlink("a", (root_ + "/link").c_str()), 0);
  }
  TempDir tmp_;
  std::string root_;
};

// Skipped names are not reported at all, but the root named build is still walked. link is
// reported as a file, because links are not followed by default.
TEST_F(FsWalk, SortedDepthFirstWithSkipsBelowTheRoot) {
  WalkOptions o;
  o.skipDirNames = {"node_modules", "build"};
  EXPECT_THAT(walkAll(root_, o), ElementsAre(Seen{"a", true, 1}, Seen{"a/x", false, 2}, Seen{"a/z", true, 2},
                                              Seen{"a/z/deep", true, 3}, Seen{"a/z/deep/file", false, 4},
                                              Seen{"b.txt", false, 1}, Seen{"c", false, 1},
                                              Seen{"link", false, 1}));
}

TEST_F(FsWalk, DepthLimitReportsButDoesNotEnter) {
  WalkOptions o;
  o.maxDepth = 1;
  o.skipDirNames = {"node_modules"};
  // With maxDepth 1, the folders at depth 1 are entered and their entries reported at depth 2.
  // a/z, at depth 2, is reported but not entered.
  EXPECT_THAT(walkAll(root_, o), ElementsAre(Seen{"a", true, 1}, Seen{"a/x", false, 2}, Seen{"a/z", true, 2},
                                              Seen{"b.txt", false, 1}, Seen{"build", true, 1},
                                              Seen{"build/out", false, 2}, Seen{"c", false, 1},
                                              Seen{"link", false, 1}));
  o.maxDepth = 0;
  // maxDepth 0 lists only the root's own entries.
  EXPECT_EQ(walkAll(root_, o).size(), 5u);  // a, b.txt, build, c, link
}

TEST_F(FsWalk, CallbackSkipAndStop) {
  WalkOptions o;
  // SkipDir on a folder still reports the folder, but none of its entries.
  auto skipA = walkAll(root_, o, [](const Seen& s) { return s.rel == "a" ? WalkAction::SkipDir : WalkAction::Continue; });
  EXPECT_THAT(skipA, ElementsAre(Seen{"a", true, 1}, Seen{"b.txt", false, 1}, Seen{"build", true, 1},
                                 Seen{"build/out", false, 2}, Seen{"c", false, 1}, Seen{"link", false, 1}));
  // SkipDir on a file skips the rest of its folder.
  auto skipRest = walkAll(root_, o, [](const Seen& s) { return s.rel == "b.txt" ? WalkAction::SkipDir : WalkAction::Continue; });
  // b.txt is in the root, so skipping the rest of its folder ends the walk there.
  EXPECT_EQ(skipRest.back(), (Seen{"b.txt", false, 1}));
  auto stop = walkAll(root_, o, [](const Seen& s) { return s.rel == "a/x" ? WalkAction::Stop : WalkAction::Continue; });
  // Stop ends the walk after the entry that returned it. With no names skipped, a/node_modules
  // comes before a/x in byte order and is reported.
  EXPECT_THAT(stop, ElementsAre(Seen{"a", true, 1}, Seen{"a/node_modules", true, 2},
                                Seen{"a/node_modules/y", false, 3}, Seen{"a/x", false, 2}));
}

TEST_F(FsWalk, FollowedLinksEndOnLoops) {
  // up is relative to a/z, so it leads to a.
  ASSERT_EQ(::symlink("..", (root_ + "/a/z/up").c_str()), 0);
  WalkOptions o;
  o.followDirSymlinks = true;
  o.skipDirNames = {"node_modules", "build"};
  auto seen = walkAll(root_, o);
  std::vector<std::string> rels;
  for (const auto& s : seen) rels.push_back(s.rel + (s.dir ? "/" : ""));
  // Each folder is entered once: "link" (to a) and "a/z/up" (to a) are reported, not entered again.
  EXPECT_THAT(rels, ElementsAre("a/", "a/x", "a/z/", "a/z/deep/", "a/z/deep/file", "a/z/up/", "b.txt", "c", "link/"));
}

// readDir lists one folder's names sorted. With followLinks, a link to a folder counts as a
// folder.
TEST_F(FsWalk, ReadDirListsOneFolderSorted) {
  auto shown = [](const std::string& dir, bool followLinks) {
    std::vector<std::string> names;
    auto entries = readDir(dir, followLinks);
    EXPECT_TRUE(entries.has_value()) << entries.error().message();
    for (const DirEntry& e : entries.value_or(std::vector<DirEntry>{})) names.push_back(e.name + (e.isDir ? "/" : ""));
    return names;
  };
  EXPECT_THAT(shown(root_, false), ElementsAre("a/", "b.txt", "build/", "c", "link"));
  EXPECT_THAT(shown(root_, true), ElementsAre("a/", "b.txt", "build/", "c", "link/"));
  auto missing = readDir(root_ + "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + root_ + "/none: no such file or directory");
  EXPECT_TRUE(missing.error().is(kErrNotExist));
}

TEST(FsWalkRoot, MissingRootIsAnError) {
  TempDir d;
  // With default options, a root that cannot be opened is an error, not an empty walk.
  auto st = walk(d.file("none"), {}, [](const std::string&, bool, int) { return WalkAction::Continue; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "open " + d.file("none") + ": no such file or directory");
}

// --- moveAside and FileLock ---

TEST(FsMoveAside, RenamesWithTimestampWithoutReplacing) {
  TempDir d;
  d.write("runs.json", "first");
  auto a = moveAside(d.file("runs.json"));
  ASSERT_TRUE(a.has_value()) << a.error().message();
  // The new name is the old one plus ".corrupt-", then 8 digits, "-" and 6 digits, and the old
  // name is left free.
  EXPECT_THAT(*a, ::testing::MatchesRegex(".*/runs\\.json\\.corrupt-[0-9]{8}-[0-9]{6}"));
  EXPECT_FALSE(exists(d.file("runs.json")));
  d.write("runs.json", "second");
  auto b = moveAside(d.file("runs.json"));
  ASSERT_TRUE(b.has_value());
  // The second call gets another name, so the first moved file is not replaced.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*readFile(*a), "first");
  EXPECT_EQ(*readFile(*b), "second");

  auto missing = moveAside(d.file("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(kErrNotExist));
}

// The backup of a file about to be replaced never destroys an earlier backup.
TEST(FsBackupFile, KeepsEveryEarlierBackup) {
  TempDir d;
  const std::string file = d.file("brisko.yml");
  const std::string bak = d.file(".brisko.yml.bak");
  // Lists only the stamped backups, sorted, leaving out the current .bak file.
  auto kept = [&] {
    std::vector<std::string> out;
    for (const auto& n : listDir(d.path())) {
      if (n.starts_with(".brisko.yml.bak-")) out.push_back(n);
    }
    return out;
  };

  d.write("brisko.yml", "first");
  ASSERT_TRUE(backupFile(file, bak).has_value());
  EXPECT_EQ(*readFile(bak), "first");
  EXPECT_THAT(kept(), IsEmpty());

  // The same bytes again: nothing to keep.
  ASSERT_TRUE(backupFile(file, bak).has_value());
  EXPECT_THAT(kept(), IsEmpty());

  // Other bytes: the older backup moves to a UTC-stamped name, then to ".1" in the same second.
  d.write("brisko.yml", "second");
  ASSERT_TRUE(backupFile(file, bak).has_value());
  d.write("brisko.yml", "third");
  ASSERT_TRUE(backupFile(file, bak).has_value());
  EXPECT_EQ(*readFile(bak), "third");
  auto names = kept();
  ASSERT_EQ(names.size(), 2u);
  std::sort(names.begin(), names.end());
  // names[0] is matched against the plain stamp form; a name with ".1" after the stamp sorts after
  // it.
  EXPECT_THAT(names[0], ::testing::MatchesRegex("\\.brisko\\.yml\\.bak-[0-9]{8}T[0-9]{6}Z"));
  std::set<std::string> contents;
  for (const auto& n : names) contents.insert(*readFile(d.file(n)));
  // The contents are compared as a set, because which stamped name holds which older backup
  // depends on timing.
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
  EXPECT_EQ(*readFile(file), "third");
}

TEST(FsBackupFile, RefusesWhatItCannotKeepSafely) {
  TempDir d;
  d.write("brisko.yml", "mine");
  struct Case {
    std::string name;
    std::function<void(const std::string& bak)> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"backup path is a folder", [](const std::string& bak) { std::filesystem::create_directory(bak); },
       ": not a regular file"},
      {"backup path is a link", [&](const std::string& bak) { std::filesystem::create_symlink(d.file("brisko.yml"), bak); },
       ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own backup name from its index in cases.
    const std::string bak = d.file(".bak-" + std::to_string(&c - cases.data()));
    c.setup(bak);
    auto st = backupFile(d.file("brisko.yml"), bak);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), bak + c.error);
  }
  // The file to keep cannot be read: no backup is written.
  ASSERT_EQ(::mkfifo(d.file("fifo.yml").c_str(), 0644), 0);
  auto st = backupFile(d.file("fifo.yml"), d.file("fifo.bak"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), d.file("fifo.yml") + ": not a regular file");
  // The refused read happens before anything is written, so no backup file appears.
  EXPECT_FALSE(exists(d.file("fifo.bak")));
}

TEST(FsFileLock, ExcludesOtherHolders) {
  TempDir d;
  const std::string p = d.file("state.lock");
  auto first = FileLock::acquire(p);
  ASSERT_TRUE(first.has_value()) << first.error().message();

  // With a timeout, acquire gives up and names the lock path in its error.
  auto second = FileLock::acquire(p, 100ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().message(), ::testing::HasSubstr(p));

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto l = FileLock::acquire(p);  // blocks until released
    got = l.has_value();
  });
  std::this_thread::sleep_for(100ms);
  // The waiter is still blocked while first holds the lock.
  EXPECT_FALSE(got.load());
  first->release();
  waiter.join();
  EXPECT_TRUE(got.load());

  auto again = FileLock::acquire(p, 1000ms);
  EXPECT_TRUE(again.has_value());
  // The moved lock still holds it, so a further acquire fails.
  FileLock moved = std::move(*again);
  EXPECT_EQ(moved.path(), p);
  EXPECT_FALSE(FileLock::acquire(p, 10ms).has_value());
}

// Another run's lock file that its run removed with its folder is never made again.
TEST(FsFileLock, AnExistingLockIsNeverMade) {
  TempDir d;
  const std::string p = d.file("run.lock");
  // acquireExisting never creates the file: with none present it fails and the path stays absent.
  // With 0ms it does not wait.
  EXPECT_FALSE(FileLock::acquireExisting(p, 0ms).has_value());
  EXPECT_FALSE(exists(p));
  auto held = FileLock::acquire(p, 0ms);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_FALSE(FileLock::acquireExisting(p, 0ms).has_value());  // held
  held->release();
  EXPECT_TRUE(FileLock::acquireExisting(p, 0ms).has_value());
}

}  // namespace
}  // namespace brisko::fs
