// Installing personas: the address rule, the size limit and the merge into the local file.
#include "voice/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/context.h"
#include "support/kit.h"

namespace brisko::voice {
namespace {

using testkit::TempDir;

TEST(InstallURL, OnlyHttpsAddressesPass) {
  struct Case {
    std::string address, error;  // "" when accepted
  };
  const Case cases[] = {
      {"https://example.com/voices.yml", ""},
      {"HTTPS://example.com/voices.yml", ""},
      {"http://example.com/voices.yml", "voice install: only https:// URLs allowed; got \"http\""},
      {"ftp://example.com/v.yml", "voice install: only https:// URLs allowed; got \"ftp\""},
      {"example.com/voices.yml", "voice install: only https:// URLs allowed; got \"\""},
      {"file:/etc/passwd", "voice install: only https:// URLs allowed; got \"file\""},
      {"https://example.com:99999/x", "voice install: invalid URL: bad port"},
      {"https://exa mple.com/", "voice install: invalid URL: control character or space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto st = validateURL(c.address);
    EXPECT_EQ(st ? "" : st.error().message(), c.error);
  }
  EXPECT_EQ(shownAddress("https://user:token@host.example/v.yml?key=secret#x"), "https://host.example/v.yml");
}

TEST(InstallParse, SizeLimitAndFormat) {
  std::string big = "personas: []\n# " + std::string(kMaxRemoteVoicesFile, 'x') + "\n";
  auto r = parseRemoteVoicesFile(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "voice install: file exceeds 262144 bytes");
  auto bad = parseRemoteVoicesFile("personas: [unclosed\n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("voice install: parse: yaml: ")) << bad.error().message();
  // Entries come back as written; filtering is the merge's work.
  auto ok = parseRemoteVoicesFile("personas:\n  - name: ''\n  - name: x\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
}

UserPersona entry(std::string name, PhraseTable phrases = {{"start", {"Hi."}}}) {
  return UserPersona{std::move(name), "V", "d", std::move(phrases)};
}

std::vector<std::string> fileNames(const std::string& path) {
  auto entries = parseVoicesFile(testkit::readFile(path));
  std::vector<std::string> out;
  if (!entries) {
    ADD_FAILURE() << entries.error().message();
    return out;
  }
  for (const auto& e : *entries) out.push_back(e.name);
  return out;
}

TEST(InstallMerge, NewNamesAppendedOnceAndFilePrivate) {
  TempDir dir;
  const std::string path = dir.file("nested/voices.yml");
  auto added =
      mergeIntoLocalFile(path, {entry("first"), entry("FIRST"), entry("no-lines", {}), entry(""), entry("second")});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, 2);
  EXPECT_EQ(fileNames(path), (std::vector<std::string>{"first", "second"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Existing names, in any case, are not added again; the file is still written.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  added = mergeIntoLocalFile(path, {entry("Second"), entry("third")});
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 1);
  EXPECT_EQ(fileNames(path), (std::vector<std::string>{"first", "second", "third"}));
  added = mergeIntoLocalFile(path, {entry("THIRD")});
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 0);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstallMerge, UnreadableOrCorruptFileIsLeftAlone) {
  TempDir dir;
  const std::string corrupt = "personas:\n  - name: keep-me\n    phrases: {start: [x]}\n  - [unclosed\n";
  const std::string path = dir.write("voices.yml", corrupt);
  auto r = mergeIntoLocalFile(path, {entry("new")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("voice install: existing " + path +
                                              " cannot be parsed, so it was left unchanged: yaml: "))
      << r.error().message();
  EXPECT_EQ(testkit::readFile(path), corrupt);

  ASSERT_TRUE(std::filesystem::create_directory(dir.file("a-folder")));
  r = mergeIntoLocalFile(dir.file("a-folder"), {entry("new")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("voice install: existing " + dir.file("a-folder") +
                                              " cannot be read, so it was left unchanged: "))
      << r.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a-folder")));
}

}  // namespace
}  // namespace brisko::voice
