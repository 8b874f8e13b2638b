// Converted CI scripts under `brisko run`: a multi-line script stops at its first failing
// command as its source system stops it, bash sources get bash (here /bin/sh may be dash),
// one-line steps are written as they stand, and lines that would change the developer's
// machine are commented out, so a run leaves HOME as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

using Steps = std::vector<std::vector<std::string>>;  // each step: its script lines

// One YAML list item holding a step's script: inline when it is one line, else a block.
std::string scriptItem(const std::vector<std::string>& lines, const std::string& dash, int indent) {
  if (lines.size() == 1) return dash + lines[0] + "\n";
  return dash + yamlBlock(lines, indent);
}

// One phase per step, in CodeBuild's phase order.
std::string buildspecPhases(const std::string& head, const Steps& steps) {
  static const char* const kPhases[] = {"install", "pre_build", "build", "post_build"};
  std::string s = head + "phases:\n";
  for (std::size_t i = 0; i < steps.size() && i < std::size(kPhases); ++i) {
    s += std::string("  ") + kPhases[i] + ":\n    commands:\n" + scriptItem(steps[i], "      - ", 8);
  }
  return s;
}

struct Source {
  std::string system;
  std::string file;
  std::vector<std::string> migrateArgs;
  std::function<std::string(const Steps&)> write;
  bool bash;             // the source runs scripts with bash
  bool keepsWholeScript;  // false: the converter writes each line as a check of its own
};

std::vector<Source> sources() {
  return {
      {"github", ".github/workflows/ci.yml", {".github/workflows/ci.yml"},
       [](const Steps& steps) {
         std::string s = "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n";
         for (const auto& st : steps) s += scriptItem(st, "      - run: ", 10);
         return s;
       },
       true, true},
      {"composite", "action.yml", {"--composite", "action.yml"},
       [](const Steps& steps) {
         std::string s = "name: demo\nruns:\n  using: composite\n  steps:\n";
         for (const auto& st : steps) s += scriptItem(st, "    - shell: bash\n      run: ", 8);
         return s;
       },
       true, true},
      // A phase's commands share one shell, so each step is a phase of its own.
      {"codebuild", "buildspec.yml", {"buildspec.yml"},
       [](const Steps& steps) { return buildspecPhases("version: 0.2\n", steps); }, false, true},
      {"codebuild-bash", "buildspec.yml", {"buildspec.yml"},
       [](const Steps& steps) { return buildspecPhases("version: 0.2\nenv:\n  shell: bash\n", steps); }, true, true},
      // A job's lines share one shell, so each step is a job of its own.
      {"gitlab", ".gitlab-ci.yml", {".gitlab-ci.yml"},
       [](const Steps& steps) {
         std::string s;
         for (std::size_t i = 0; i < steps.size(); ++i) {
           s += "build" + std::to_string(i + 1) + ":\n  script:\n" + scriptItem(steps[i], "    - ", 6);
         }
         return s;
       },
       true, true},
      {"gitlab-alpine", ".gitlab-ci.yml", {".gitlab-ci.yml"},
       [](const Steps& steps) {
         std::string s;
         for (std::size_t i = 0; i < steps.size(); ++i) {
           s += "build" + std::to_string(i + 1) + ":\n  image: alpine:3.19\n  script:\n" +
                scriptItem(steps[i], "    - ", 6);
         }
         return s;
       },
       false, true},
      // A step's script shares one shell, so each step is a step of its own.
      {"bitbucket", "bitbucket-pipelines.yml", {"bitbucket-pipelines.yml"},
       [](const Steps& steps) {
         std::string s = "pipelines:\n  default:\n";
         for (const auto& st : steps) s += "    - step:\n        script:\n" + scriptItem(st, "          - ", 12);
         return s;
       },
       true, true},
      {"jenkins", "Jenkinsfile", {"Jenkinsfile"},
       [](const Steps& steps) {
         std::string s = "pipeline {\n  agent any\n  stages {\n    stage('Build') {\n      steps {\n";
         for (const auto& st : steps) {
           std::string body;
           for (const std::string& l : st) body += (body.empty() ? "" : "\\n") + l;
           s += "        sh \"" + body + "\"\n";
         }
         return s + "      }\n    }\n  }\n}\n";
       },
       false, true},
      {"jenkins-script", "Jenkinsfile", {"Jenkinsfile"},
       [](const Steps& steps) {
         std::string s = "pipeline {\n  agent any\n  stages {\n    stage('Build') {\n      steps {\n";
         for (const auto& st : steps) s += "        sh '''\n" + prefixLines(st, "          ") + "        '''\n";
         return s + "      }\n    }\n  }\n}\n";
       },
       false, true},
      {"circleci", ".circleci/config.yml", {".circleci/config.yml"},
       [](const Steps& steps) {
         std::string s = "version: 2.1\njobs:\n  build:\n    docker:\n      - image: cimg/base:stable\n    steps:\n";
         for (const auto& st : steps) s += scriptItem(st, "      - run: ", 10);
         return s + "workflows:\n  main:\n    jobs:\n      - build\n";
       },
       true, true},
      {"azure", "azure-pipelines.yml", {"azure-pipelines.yml"},
       [](const Steps& steps) {
         std::string s = "steps:\n";
         for (const auto& st : steps) s += scriptItem(st, "  - script: ", 6);
         return s;
       },
       true, true},
  };
}

class ImportScripts : public ::testing::Test {
 protected:
  RunResult brisko(const TempRepo& repo, std::vector<std::string> args) {
    return runBrisko({.args = std::move(args), .dir = repo.path(), .path = bin.pathWith(true), .home = home.path()});
  }

  // Writes the source, converts it into brisko.yml and runs the pipeline.
  RunResult convertAndRun(TempRepo& repo, const Source& src, const Steps& steps) {
    repo.commit("init");
    repo.write(src.file, src.write(steps));
    std::vector<std::string> args = {"migrate"};
    args.insert(args.end(), src.migrateArgs.begin(), src.migrateArgs.end());
    RunResult m = brisko(repo, args);
    EXPECT_EQ(m.exitCode, 0) << m.out << m.err;
    const InTree inTree(repo);
    return brisko(repo, {"run"});
  }

  TempDir home{"brisko-home-"};
  FakeBin bin;
};

TEST_F(ImportScripts, FirstFailingLineFailsTheCheck) {
  for (const Source& src : sources()) {
    SCOPED_TRACE(src.system);
    TempRepo repo;
    RunResult r = convertAndRun(repo, src, {{"touch one.txt"}, {"false", "touch after.txt"}});
    std::string yml = repo.read("brisko.yml");
    EXPECT_NE(r.exitCode, 0) << yml << r.out;
    EXPECT_TRUE(std::filesystem::exists(repo.file("one.txt"))) << yml << r.out;
    // One-line steps are written byte for byte.
    EXPECT_NE(yml.find("        run: touch one.txt\n"), std::string::npos) << yml;
    if (src.keepsWholeScript) {
      EXPECT_FALSE(std::filesystem::exists(repo.file("after.txt"))) << yml;
    }
  }
}

TEST_F(ImportScripts, BashSourcesRunUnderBash) {
  for (const Source& src : sources()) {
    if (!src.bash || !src.keepsWholeScript) continue;
    SCOPED_TRACE(src.system);
    TempRepo repo;
    RunResult r = convertAndRun(repo, src, {{"x=abc", "[[ $x == abc ]]", "echo \"${x/a/b}\" | cat > bash.txt"}});
    std::string yml = repo.read("brisko.yml");
    EXPECT_EQ(r.exitCode, 0) << yml << r.out;
    ASSERT_TRUE(std::filesystem::exists(repo.file("bash.txt"))) << yml << r.out;
    EXPECT_EQ(repo.read("bash.txt"), "bbc\n");
  }
}

// An Azure script of several lines is one check run under bash, as Azure runs the script,
// with -e so that a failing line fails it; a one-line script stays as written.
TEST_F(ImportScripts, AzureScriptLinesRunUnderBash) {
  const Source* azure = nullptr;
  const auto all = sources();
  for (const Source& src : all) {
    if (src.system == "azure") azure = &src;
  }
  ASSERT_NE(azure, nullptr);
  TempRepo repo;
  RunResult r = convertAndRun(repo, *azure,
                              {{"touch one.txt"},
                               {"x=abc; [[ $x == abc ]] && echo yes > bash.txt", "y=abc; echo \"${y/a/b}\" > sub.txt"}});
  std::string yml = repo.read("brisko.yml");
  EXPECT_EQ(r.exitCode, 0) << yml << r.out;
  EXPECT_NE(yml.find("        run: touch one.txt\n"), std::string::npos) << yml;
  EXPECT_NE(yml.find("run: |-\n          bash --noprofile --norc -e -c 'x=abc;"), std::string::npos) << yml;
  EXPECT_EQ(repo.read("bash.txt"), "yes\n");
  EXPECT_EQ(repo.read("sub.txt"), "bbc\n");
}

// Every file and folder under root with its content (a folder as "<dir>").
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_symlink()) {
      out[rel] = "<link>" + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = readFile(e.path().string());
    }
  }
  return out;
}

TEST_F(ImportScripts, MachineWideLinesAreCommentedAndHomeStaysAsItWas) {
  // Each fake leaves a mark in HOME when it runs, as the real program would change it;
  // npm is only counted, since its project-level setting is to run.
  for (const char* tool : {"sudo", "yarn", "pip", "apt-get", "brew"}) {
    bin.add(tool, {.script = std::string("echo called >> \"$HOME/.") + tool + "-changed\"", .readStdin = false});
  }
  bin.add("npm", {.readStdin = false});
  TempRepo repo;
  repo.commit("init");
  repo.write(".github/workflows/ci.yml",
             "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n"
             "      - run: git config --global core.autocrlf input\n"
             "      - run: npm config set loglevel error\n"
             "      - run: sudo apt-get -y install lcov\n"
             "      - run: |\n"
             "          echo building > built.txt\n"
             "          yarn config set registry https://example.invalid\n"
             "          brew install lcov\n"
             "          npm config set --location=project fund false\n"
             "      - run: pip config set global.timeout 60\n");
  RunResult m = brisko(repo, {"migrate", ".github/workflows/ci.yml"});
  ASSERT_EQ(m.exitCode, 0) << m.out;
  std::string out = stripAnsi(m.out);
  EXPECT_EQ(countOf(out, "changes this machine outside the repository; uncomment to run it"), 5u) << out;
  EXPECT_NE(out.find("\"yarn config set registry https://example.invalid\", \"brew install lcov\" changes"),
            std::string::npos)
      << out;
  std::string yml = repo.read("brisko.yml");
  EXPECT_NE(yml.find("run: \": # brisko: machine-wide: git config --global core.autocrlf input\"\n"), std::string::npos)
      << yml;
  EXPECT_NE(yml.find("run: \": # brisko: machine-wide: sudo apt-get -y install lcov\"\n"), std::string::npos) << yml;
  // Stages and checks keep their numbers: every step is still a check.
  EXPECT_NE(yml.find("- name: build-5\n"), std::string::npos) << yml;

  std::map<std::string, std::string> before = snapshot(home.path());
  // git's user file in HOME (the kit's default is /dev/null, which git would replace).
  RunResult r = [&] {
    const InTree inTree(repo);
    return runBrisko({.args = {"run"},
                      .dir = repo.path(),
                      .env = {{"GIT_CONFIG_GLOBAL", home.file(".gitconfig")}},
                      .path = bin.pathWith(true),
                      .home = home.path()});
  }();
  EXPECT_EQ(r.exitCode, 0) << yml << r.out;
  EXPECT_TRUE(std::filesystem::exists(repo.file("built.txt")));
  // Only the project-level npm setting ran.
  ASSERT_EQ(bin.calls("npm").size(), 1u);
  EXPECT_EQ(bin.calls("npm")[0].args, (std::vector<std::string>{"config", "set", "--location=project", "fund", "false"}));
  std::map<std::string, std::string> after = snapshot(home.path());
  for (auto it = after.begin(); it != after.end();) {
    // brisko's own records of the run live in its folder.
    it = it->first.starts_with(".brisko") ? after.erase(it) : std::next(it);
  }
  for (auto it = before.begin(); it != before.end();) {
    it = it->first.starts_with(".brisko") ? before.erase(it) : std::next(it);
  }
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace brisko::testkit
