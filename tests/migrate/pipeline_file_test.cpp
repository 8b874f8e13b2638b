// Replacing brisko.yml with a converted pipeline: only a loadable text is written, and
// only once the file it replaces is safely backed up.
#include "migrate/pipeline_file.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "migrate/toolkit.h"
#include "support/kit.h"

namespace brisko::migrate {
namespace {

using testkit::TempDir;

const std::string kOld = "stages:\n  - name: old\n    checks: [make]\n";
const std::string kConverted = std::string(kPipelineHeader) + "  - name: build\n    checks:\n      - name: build-1\n        run: \"true\"\n";
const std::string kRunsNothing =
    "nothing converted — no runnable step found, brisko.yml left unchanged (see `brisko migrate --help` for other "
    "inputs)";

TEST(PipelineFile, RefusedTextsLeaveTheFileAlone) {
  struct Case {
    std::string text;
    std::string error;  // the start of the message
  };
  const Case cases[] = {
      // Nothing at all is refused as nothing runnable is, with the same words.
      {"", kRunsNothing},
      {"\n  \n", kRunsNothing},
      {"stages: [\n", "converted pipeline does not load — brisko.yml left unchanged: yaml: "},
      {"stages:\n  - name: a\n    retry: many\n", "converted pipeline does not load — brisko.yml left unchanged: "},
      {"stages: []\n" + std::string(std::size_t{10} << 20, '#'), "converted pipeline does not load"},
      // Loads, but no stage holds a check.
      {std::string(kPipelineHeader), kRunsNothing},
      {std::string(kPipelineHeader) + "  - name: build\n    checks:\n  - name: test\n    checks:\n", kRunsNothing},
      {"# only comments\n", kRunsNothing},
  };
  for (const Case& c : cases) {
    TempDir d;
    d.write("brisko.yml", kOld);
    auto r = replacePipelineFile(d.file("brisko.yml"), c.text);
    ASSERT_FALSE(r.has_value()) << c.text.substr(0, 40);
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    EXPECT_EQ(d.read("brisko.yml"), kOld);
    EXPECT_FALSE(fs::exists(d.file("brisko.yml.bak")));
  }
}

TEST(PipelineFile, BackupBeforeWrite) {
  TempDir d;
  // No earlier file: nothing to back up.
  auto first = replacePipelineFile(d.file("brisko.yml"), kConverted);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->backedUp);
  EXPECT_EQ(d.read("brisko.yml"), kConverted);

  auto second = replacePipelineFile(d.file("brisko.yml"), kOld);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->backedUp);
  EXPECT_EQ(d.read("brisko.yml.bak"), kConverted);
  EXPECT_EQ(d.read("brisko.yml"), kOld);

  // A backup path that is not a file, or a file that cannot be read: nothing is written.
  TempDir e;
  e.write("brisko.yml", kOld);
  ASSERT_TRUE(fs::mkdirAll(e.file("brisko.yml.bak")).has_value());
  auto blocked = replacePipelineFile(e.file("brisko.yml"), kConverted);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "could not back up existing brisko.yml (left unchanged): " +
                                           e.file("brisko.yml.bak") + ": not a regular file");
  EXPECT_EQ(e.read("brisko.yml"), kOld);

  TempDir f;
  ASSERT_TRUE(fs::mkdirAll(f.file("brisko.yml")).has_value());
  EXPECT_FALSE(replacePipelineFile(f.file("brisko.yml"), kOld).has_value());
  EXPECT_TRUE(fs::isDir(f.file("brisko.yml")));
}

}  // namespace
}  // namespace brisko::migrate
