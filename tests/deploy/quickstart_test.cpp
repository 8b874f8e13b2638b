// What the quickstarts look at: the Cloudflare flavour of a project, the login markers
// and the generated fly.toml.
#include "deploy/quickstart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/fs.h"
#include "support/kit.h"

namespace brisko::deploy {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

TEST(PickCloudflareTarget, WranglerFileMeansWorkers) {
  struct Case {
    std::vector<std::string> files;
    std::string target;
  };
  // Only wrangler.toml and wrangler.jsonc select Workers; wrangler.json and no file give Pages.
  const Case cases[] = {
      {{}, "cloudflare-pages"},
      {{"wrangler.toml"}, "cloudflare-workers"},
      {{"wrangler.jsonc"}, "cloudflare-workers"},
      {{"wrangler.json"}, "cloudflare-pages"},
      {{"wrangler.toml/keep"}, "cloudflare-pages"},  // a folder of that name is no config
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) dir.write(f, "");
    EXPECT_EQ(pickCloudflareTarget(dir.path()), c.target) << (c.files.empty() ? "" : c.files[0]);
  }
}

TEST(LoginMarkers, FileUnderHomeOrToken) {
  struct Case {
    const char* name;
    bool (*check)();
    std::vector<std::string> files;  // relative to HOME; any one is enough
    const char* token;
  };
  const Case cases[] = {
      {"cloudflare",
       cloudflareLikelyAuthed,
       {".wrangler/config/default.toml", "Library/Preferences/.wrangler/config/default.toml",
        ".config/.wrangler/config/default.toml"},
       "CLOUDFLARE_API_TOKEN"},
      {"vercel",
       vercelLikelyAuthed,
       {".local/share/com.vercel.cli/auth.json", "Library/Application Support/com.vercel.cli/auth.json"},
       "VERCEL_TOKEN"},
      {"fly", flyLikelyAuthed, {".fly/config.yml"}, "FLY_API_TOKEN"},
  };
  // XDG_CONFIG_HOME is unset so the HOME-relative ".config" marker is the one looked at.
  ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv h("HOME", home.path());
    // An empty token counts as no token.
    ScopedEnv noToken(c.token, "");
    EXPECT_FALSE(c.check());
    {
      ScopedEnv token(c.token, "t0k3n");
      EXPECT_TRUE(c.check());
    }
    for (const auto& f : c.files) {
      SCOPED_TRACE(f);
      // Each marker is checked alone: a folder at its path fails, a file there passes, and it is
      // removed before the next marker.
      ASSERT_TRUE(fs::mkdirAll(home.file(f)));  // a folder of the marker's name does not count
      EXPECT_FALSE(c.check());
      ASSERT_TRUE(fs::removeAll(home.file(f)));
      home.write(f, "");
      EXPECT_TRUE(c.check());
      ASSERT_TRUE(fs::removeAll(home.file(f)));
    }
  }
}

TEST(LoginMarkers, WranglerUnderXdgConfigHome) {
  TempDir home, xdg;
  ScopedEnv h("HOME", home.path());
  ScopedEnv x("XDG_CONFIG_HOME", xdg.path());
  ScopedEnv noToken("CLOUDFLARE_API_TOKEN", std::nullopt);
  // Once XDG_CONFIG_HOME is set, only its own wrangler folder counts.
  home.write(".config/.wrangler/config/default.toml", "");  // not looked at when XDG_CONFIG_HOME is set
  EXPECT_FALSE(cloudflareLikelyAuthed());
  xdg.write(".wrangler/config/default.toml", "");
  EXPECT_TRUE(cloudflareLikelyAuthed());
}

TEST(FlyToml, ExactBytes) {
  // "Demo" becomes "demo": the app name is lower-cased.
  const std::string text = minimalFlyToml("Demo");
  EXPECT_EQ(text,
            "app = \"demo\"\n"
            "primary_region = \"iad\"\n"
            "\n"
            "[build]\n"
            "\n"
            "[http_service]\n"
            "  internal_port = 8080\n"
            "  force_https = true\n"
            "  auto_stop_machines = true\n"
            "  auto_start_machines = true\n"
            "  min_machines_running = 0\n");
  // The size pins every byte, including the final newline.
  EXPECT_EQ(text.size(), 189u);
}

TEST(FlyToml, AppNameFromFolderName) {
  struct Case {
    const char* folder;
    const char* line;
  };
  const Case cases[] = {
      {"My_App", "app = \"my-app\"\n"},
      {"a__b-C", "app = \"a--b-c\"\n"},
      {"say \"hi\"", "app = \"say \\\"hi\\\"\"\n"},
      {"back\\slash", "app = \"back\\\\slash\"\n"},
      {"tab\there\nnl", "app = \"tab\\there\\nnl\"\n"},
      {"bell\x07", "app = \"bell\\u0007\"\n"},
      {"caf\xc3\xa9", "app = \"caf\xc3\xa9\"\n"},
  };
  for (const auto& c : cases) {
    const std::string text = minimalFlyToml(c.folder);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.line) << c.folder;
  }
}

TEST(FlyToml, WrittenWithMode0644OrNotAtAll) {
  TempDir dir;
  const std::string path = dir.file("fly.toml");
  ASSERT_TRUE(writeMinimalFlyToml(path, "My_App"));
  EXPECT_EQ(testkit::readFile(path), minimalFlyToml("My_App"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(fs::mkdirAll(dir.file("sub/fly.toml")));
  // Writing onto a folder fails and leaves the folder in place.
  EXPECT_FALSE(writeMinimalFlyToml(dir.file("sub/fly.toml"), "sub"));
  EXPECT_TRUE(fs::isDir(dir.file("sub/fly.toml")));
}

TEST(Tools, HasCLIAndFileExists) {
  testkit::FakeBin bin;
  bin.add("flyctl");
  ScopedEnv path("PATH", bin.pathWith(false));
  EXPECT_TRUE(hasCLI("flyctl"));
  // The lookup uses the exact name on PATH.
  EXPECT_FALSE(hasCLI("fly"));

  TempDir dir;
  dir.write("f", "");
  EXPECT_TRUE(fileExists(dir.file("f")));
  // A folder is not a file, so it does not count.
  EXPECT_FALSE(fileExists(dir.path()));
  EXPECT_FALSE(fileExists(dir.file("missing")));
}

}  // namespace
}  // namespace brisko::deploy
