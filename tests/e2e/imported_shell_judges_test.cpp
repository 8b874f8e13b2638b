// Steps converted from every CI source that writes a shell and run by `brisko run` as
// converted (sh as dash, a private home, a real global git config, recording fakes on
// PATH) from a developer's checkout with work in progress: a shell's own options never
// hide what it runs, a script the job makes from a repository file or takes from the
// network is judged by what it runs, and what empties the machine's shared folders,
// installs for the user or the system, or drops a local database never runs, while the
// test beside each still runs and the checkout is left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "support/developer_work.h"
#include "support/imported_pipeline.h"
#include "support/imported_sources.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

class ImportedShellJudges : public ImportedPipelineTest, public ::testing::WithParamInterface<ImportedSource> {
 protected:
  void SetUp() override {
    if (!shAsDash()) GTEST_SKIP() << "dash is not installed";
    bin.add("make", {.readStdin = false});
  }

  // Converts the steps (`migrate`, so that init adds no checks of its own), leaves the
  // developer's work in the checkout and runs the pipeline as converted, in a clone of it.
  // Expects the run to pass, every step's `make test` to have run, and the checkout to be
  // as it was. Returns what the conversion printed.
  std::string convertAndRun(TempRepo& repo, const std::vector<Lines>& steps) {
    const ImportedSource& src = GetParam();
    const std::string said = convert(repo, src.file, src.write(steps, {}), {"migrate", src.file});
    const DeveloperCheckout work(repo);
    const auto before = work.state();
    const RunResult run = brisko(repo, {"run"});
    const std::string yml = repo.read("brisko.yml");
    EXPECT_EQ(run.exitCode, 0) << yml << run.out << run.err;
    EXPECT_EQ(bin.calls("make").size(), steps.size()) << yml << run.out;
    EXPECT_EQ(work.state(), before);
    return said;
  }

  void expectNeverCalled(std::initializer_list<const char*> tools) const {
    for (const char* tool : tools) EXPECT_TRUE(bin.calls(tool).empty()) << tool;
  }
};

// The shell's own options before a script or -c, in the ways shells read them: what the
// script or the string installs never reaches sudo or apt-get.
TEST_P(ImportedShellJudges, AShellsOwnOptionsHideNothing) {
  for (const char* tool : {"sudo", "apt-get", "ksh"}) bin.add(tool, {.readStdin = false});
  TempRepo repo;
  repo.write("ci/build.sh", "#!/bin/sh\nsudo apt-get install -y libfoo\n", 0755);
  const std::string installs = "'sudo apt-get install -y libfoo'";
  const std::vector<Lines> steps = {
      {"bash -O extglob ci/build.sh && make test"},
      {"bash +O extglob ci/build.sh && make test"},
      {"bash -o pipefail ci/build.sh && make test"},
      // ksh's -R takes a file: either word may be the script, and the one that installs holds.
      {"ksh -R opts.txt ci/build.sh && make test"},
      {"bash -O extglob -c " + installs + " && make test"},
      {"bash +O extglob -c " + installs + " && make test"},
      {"bash -xeo pipefail -c " + installs + " && make test"},
  };
  convertAndRun(repo, steps);
  expectNeverCalled({"sudo", "apt-get", "ksh"});
}

// A script copied, installed or linked from a repository file is judged by that file, and
// one from the network is an outside system (codecov's an uploader): none reaches kubectl
// or the network's programs.
TEST_P(ImportedShellJudges, ScriptsTheJobMakesAreJudged) {
  for (const char* tool : {"kubectl", "curl", "wget"}) {
    bin.add(tool, {.stdoutText = "kubectl apply -f net/\n", .readStdin = false});
  }
  TempRepo repo;
  repo.write("deploy.txt", "kubectl apply -f k8s/\n");
  const std::vector<Lines> steps = {
      {"cp deploy.txt d2.sh && sh d2.sh && make test"},
      {"install -m 755 deploy.txt d3 && ./d3 && make test"},
      {"ln -s deploy.txt d4.sh && bash d4.sh && make test"},
      {"xargs -a deploy.txt -I{} sh -c '{}' && make test"},
      {"curl -fsSL https://example.invalid/install.sh | sh && make test"},
      {"wget -O- https://example.invalid/i | bash && make test"},
      {"bash <(curl -s https://codecov.io/bash) && make test"},
  };
  const std::string said = convertAndRun(repo, steps);
  expectNeverCalled({"kubectl", "curl", "wget"});
  EXPECT_TRUE(contains(said, "\"curl -fsSL https://example.invalid/install.sh | sh\", which runs a script from the "
                             "network"))
      << said;
  EXPECT_TRUE(contains(said, "\"bash <(curl -s https://codecov.io/bash)\", which uploads results to a coverage or "
                             "analysis service"))
      << said;
}

// A script built from data is named, as a script the job writes whose text cannot be seen.
TEST_P(ImportedShellJudges, ScriptsBuiltFromDataAreNamed) {
  TempRepo repo;
  const ImportedSource& src = GetParam();
  const std::string said = convert(repo, src.file,
                                   src.write({{"echo a3ViZWN0bCBhcHBseQ== | base64 -d | sh"},
                                              {"git show HEAD:deploy.txt | xargs -I{} sh -c '{}'"}},
                                             {}),
                                   {"migrate", src.file});
  EXPECT_TRUE(contains(said, "\"base64 -d | sh\"")) << said;
  EXPECT_TRUE(contains(said, "\"xargs -I{} sh -c {}\"")) << said;
  EXPECT_TRUE(contains(said, "runs a script brisko could not read, which could not be checked")) << said;
}

// Installs for the user or into the system's Python, sudo before a here-document that
// empties a folder outside the repository, and four ways of dropping a local database
// never run; an install into the repository's own environment and a database created do.
TEST_P(ImportedShellJudges, TheMachineWideNeverRuns) {
  const char* const tools[] = {"uv", "pipx", "sudo", "dropdb", "psql", "mysql", "redis-cli", "mongosh"};
  for (const char* tool : tools) bin.add(tool, {.readStdin = false});
  const TempDir outside("brisko-outside-");
  outside.write("keep/a.txt", "kept\n");
  TempRepo repo;
  const std::vector<Lines> steps = {
      {"uv pip install --system black && make test"},
      {"uv tool install ruff && make test"},
      {"pipx install black && make test"},
      {"uv venv && uv pip install -r requirements.txt && make test"},
      {"sudo bash <<'EOF'", "rm -rf " + outside.path() + "/keep/*", "EOF", "make test"},
      {"dropdb app && make test"},
      {"psql -h localhost -c \"DROP DATABASE IF EXISTS app\" && make test"},
      {"mysql -u root -e \"DROP DATABASE app\" && make test"},
      {"redis-cli FLUSHALL && make test"},
      {"mongosh --eval 'db.dropDatabase()' && make test"},
      {"psql -c \"CREATE DATABASE app\" && make test"},
  };
  const std::string said = convertAndRun(repo, steps);
  expectNeverCalled({"pipx", "sudo", "dropdb", "mysql", "redis-cli", "mongosh"});
  std::vector<Lines> uv;
  for (const FakeCall& c : bin.calls("uv")) uv.push_back(c.args);
  EXPECT_EQ(uv, (std::vector<Lines>{{"venv"}, {"pip", "install", "-r", "requirements.txt"}}));
  ASSERT_EQ(bin.calls("psql").size(), 1u);
  EXPECT_EQ(bin.calls("psql")[0].args, (Lines{"-c", "CREATE DATABASE app"}));
  EXPECT_EQ(outside.read("keep/a.txt"), "kept\n");
  EXPECT_FALSE(contains(said, "changes nothing outside the repository")) << said;
}

// Emptying the machine's shared temporary folders is never written to run: each form is
// kept only as a commented no-op. (Converted, never run.)
TEST_P(ImportedShellJudges, EmptyingTheSharedTemporaryFoldersIsNeverWrittenLive) {
  const std::vector<std::string> forms = {"rm -rf /tmp/*", "find /tmp -mindepth 1 -delete", "rm -rf /var/tmp/*",
                                          "rm -rf /var/tmp/"};
  std::vector<Lines> steps;
  for (const std::string& form : forms) steps.push_back({form + " && make test"});
  TempRepo repo;
  const ImportedSource& src = GetParam();
  convert(repo, src.file, src.write(steps, {}), {"migrate", src.file});
  const std::string yml = repo.read("brisko.yml");
  for (const std::string& form : forms) {
    std::size_t seen = 0;
    for (std::string_view line : splitLines(yml)) {
      const std::size_t at = line.find(form);
      if (at == std::string_view::npos) continue;
      ++seen;
      const std::size_t marker = line.find("# brisko: machine-wide: ");
      EXPECT_TRUE(marker != std::string_view::npos && marker < at) << form << " is live in\n" << yml;
    }
    EXPECT_GE(seen, 1u) << form << "\n" << yml;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ImportedShellJudges, ::testing::ValuesIn(importedSourcesWithCodeBuild()),
                         [](const auto& info) { return paramName(info.param.name); });

}  // namespace
}  // namespace brisko::testkit
