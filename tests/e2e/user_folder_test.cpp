// The user folder ~/.brisko holds the login token, run history and the keychain fallback:
// whichever command makes it first makes it private.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// The permission bits of a folder, or -1 when it is missing.
int folderMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(UserFolder, MadePrivateByWhicheverCommandComesFirst) {
  FakeHttpServer npm;
  npm.respond("GET", "/brisko/latest", 200, R"({"version":"1.10.0"})");
  TempRepo repo;
  repo.write("brisko.yml", "checks:\n  - true\n");
  repo.commit("pipeline");
  FakeBin bin;  // a keyring that cannot be reached, so the fallback file is written
  bin.add("secret-tool", {.stderrText = "Cannot autolaunch D-Bus without X11 $DISPLAY\n", .exitCode = 1});

  struct Case {
    const char* name;
    RunSpec run;
    const char* file;  // what the command keeps there
  };
  const Case cases[] = {
      {"run records its history", {.args = {"run"}, .dir = repo.path()}, "runs.json"},
      {"the update check caches its answer",
       {.args = {"version"},
        .env = {{"BRISKO_FORCE_UPDATE_CHECK", "1"}, {"BRISKO_NPM_REGISTRY_URL", npm.url()}, {"BRISKO_UPDATE_WAIT", "60s"}},
        .unset = {"BRISKO_NO_UPDATE_CHECK"}},
       "update-check.json"},
      {"the keychain fallback", {.args = {"secrets", "keychain", "set", "svc", "v"}}, "keychain.enc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home{"brisko-home-"};
    RunSpec run = c.run;
    run.home = home.path();
    run.path = bin.pathWith(true);
    RunResult r = runBrisko(run);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(home.file(std::string(".brisko/") + c.file)));
    EXPECT_EQ(folderMode(home.file(".brisko")), 0700);
  }
}

}  // namespace
}  // namespace brisko::testkit
