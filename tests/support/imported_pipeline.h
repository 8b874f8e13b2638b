// The fixture of the end-to-end tests of imported pipelines: a CI file of another system
// converted into brisko.yml (by `brisko migrate`, `init` or `import`), the file loaded,
// the pipeline run by `brisko run` in the same temporary repository, and the marker files
// its steps leave (or never leave) checked.
//
//   class ImportedX : public ImportedPipelineTest {};
//
//   TEST_F(ImportedX, GuardedStepNeverRuns) {
//     TempRepo repo;
//     std::string report = convert(repo, ".gitlab-ci.yml", "build:\n  script: [touch ran.txt]\n");
//     RunResult run = runPipeline(repo);
//     EXPECT_EQ(run.exitCode, 0) << run.out;
//     expectMarkers(repo, run, {"ran.txt"}, {"guarded.txt"});
//   }
//
// Every brisko it starts shares one private HOME (`home`, holding an empty git user
// file) and finds the fakes of `bin` first on PATH, then /usr/bin and /bin. Header only:
// it loads brisko.yml through the config component, which the kit itself does not link.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "support/kit.h"

namespace brisko::testkit {

// The line every converter writes: the pipeline runs in a private clone of the working tree.
inline constexpr std::string_view kWorkspaceCloneLine = "workspace: clone\n";

// While it lives, the converted brisko.yml of the repository runs in the repository itself
// (its workspace line taken out), so that a test can read the files its steps leave; the
// clone the line asks for goes with the run. The line must be there; it is put back at the
// end. For the tests of which lines run and what they do; what the clone keeps from the
// developer's checkout has tests of its own, on the file as converted.
class InTree {
 public:
  explicit InTree(const TempRepo& repo) : repo_(repo), text_(repo.read("brisko.yml")) {
    const std::size_t at = text_.find(kWorkspaceCloneLine);
    EXPECT_NE(at, std::string::npos) << "no workspace line in\n" << text_;
    std::string inTree = text_;
    if (at != std::string::npos) inTree.erase(at, kWorkspaceCloneLine.size());
    repo_.write("brisko.yml", inTree);
  }
  ~InTree() { repo_.write("brisko.yml", text_); }
  InTree(const InTree&) = delete;
  InTree& operator=(const InTree&) = delete;

 private:
  const TempRepo& repo_;
  std::string text_;
};

// One run of a converted pipeline on a branch, and what it must leave.
struct BranchRun {
  std::string branch;
  std::vector<std::string> ran;           // marker files the run leaves
  std::vector<std::string> never;         // marker files it never leaves
  std::vector<std::string> skipped = {};  // the steps the run says it skipped, by check name
};

class ImportedPipelineTest : public ::testing::Test {
 protected:

  ImportedPipelineTest() { home.write(".gitconfig", ""); }

  // `brisko args` in the repository, with `env` set on top of the hermetic environment.
  RunResult brisko(const TempRepo& repo, std::vector<std::string> args, const Env& env = {}) const {
    Env all = {{"GIT_CONFIG_GLOBAL", home.file(".gitconfig")}};
    all.insert(all.end(), env.begin(), env.end());
    return runBrisko(
        {.args = std::move(args), .dir = repo.path(), .env = std::move(all), .path = bin.pathWith(true), .home = home.path()});
  }

  // The command that converts `file`: `init` for a Jenkinsfile at the root (init imports
  // the file it finds there), `migrate --composite` for an action.yml, `migrate <file>`
  // for everything else.
  static std::vector<std::string> convertCommand(const std::string& file) {
    if (file == "Jenkinsfile") return {"init"};
    if (file == "action.yml") return {"migrate", "--composite", file};
    return {"migrate", file};
  }

  // Writes `content` to `file`, commits it and converts it with `command` (by default
  // convertCommand(file)). The conversion must succeed and leave a brisko.yml that loads.
  // Returns what the conversion printed on standard output, colours removed.
  std::string convert(TempRepo& repo, const std::string& file, const std::string& content,
                      std::vector<std::string> command = {}) {
    repo.write(file, content);
    repo.commit("ci file");
    if (command.empty()) command = convertCommand(file);
    RunResult r = brisko(repo, std::move(command));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(config::Load(repo.file("brisko.yml")).has_value()) << repo.read("brisko.yml");
    return stripAnsi(r.out);
  }

  // `brisko run` of the converted pipeline in the repository itself (InTree), so that the
  // files its steps leave can be read.
  RunResult runPipeline(const TempRepo& repo, const Env& env = {}) const {
    const InTree inTree(repo);
    return brisko(repo, {"run"}, env);
  }
  // `brisko run` of the converted pipeline as converted: in a private clone of the tree.
  RunResult runInClone(const TempRepo& repo, const Env& env = {}) const { return brisko(repo, {"run"}, env); }

  // Each file of `ran` exists after the run and none of `never` does; a failure shows the
  // pipeline file and the run's output.
  static void expectMarkers(const TempRepo& repo, const RunResult& run, const std::vector<std::string>& ran,
                            const std::vector<std::string>& never) {
    const std::string yml = repo.read("brisko.yml");
    for (const std::string& f : ran) EXPECT_TRUE(exists(repo, f)) << f << "\n" << yml << run.out;
    for (const std::string& f : never) EXPECT_FALSE(exists(repo, f)) << f << "\n" << yml << run.out;
  }

  // Puts the repository on `branch` (made from main) without the files earlier runs left,
  // the pipeline file and brisko's own folder kept.
  static void onBranch(TempRepo& repo, const std::string& branch) {
    if (branch != "main") repo.git("checkout", "-q", "-B", branch, "main");
    repo.git("clean", "-qfdx", "-e", "brisko.yml", "-e", ".brisko");
  }

  static bool exists(const TempRepo& repo, const std::string& rel) { return std::filesystem::exists(repo.file(rel)); }

  // Puts dash on the fakes' PATH as sh, as the machines converted pipelines run on often
  // have it; false when dash is not installed (the caller skips).
  bool shAsDash() const {
    const std::string dash = toolPath("dash");
    if (dash.empty() || !std::filesystem::exists(dash)) return false;
    std::filesystem::create_symlink(dash, bin.dir() + "/sh");
    return true;
  }

  TempDir home{"brisko-home-"};
  FakeBin bin;
};

// The same with sh as dash, first on PATH, as many a developer's machine has it; skipped
// where dash is not installed.
class DashPipelineTest : public ImportedPipelineTest {
 protected:
  void SetUp() override {
    if (!shAsDash()) GTEST_SKIP() << "dash is not installed";
  }
};

}  // namespace brisko::testkit
