// Converted pipelines run under dash with a private home and a real global git config:
// machine-wide commands, however they are written, never run, the shell around them
// stays valid, and nothing outside the repository changes; a write outside it lands in
// the run's private folder while the command that writes runs and decides its check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/imported_pipeline.h"
#include "support/kit.h"
#include "support/outside_probes.h"

namespace brisko::testkit {
namespace {

using Step = std::vector<std::string>;  // a step's script, one entry per line

// A workflow whose steps run under the shell, one check each.
std::string githubWith(const std::vector<Step>& steps, const std::string& shell) {
  std::string s = "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n";
  for (const Step& st : steps) s += "      - shell: " + shell + "\n        run: " + yamlBlock(st, 10);
  return s;
}

// Under sh, so here under dash.
std::string githubSh(const std::vector<Step>& steps) { return githubWith(steps, "sh"); }

// A job on an image without bash: its script runs under sh too.
std::string gitlabAlpine(const std::vector<Step>& steps) {
  std::string s = "build:\n  image: alpine:3.19\n  script:\n";
  for (const Step& st : steps) s += "    - " + yamlBlock(st, 6);
  return s;
}

// Under `shell: bash`, with pipefail.
std::string githubBash(const std::vector<Step>& steps) { return githubWith(steps, "bash"); }

// CircleCI and Bitbucket run a step's script under bash with pipefail.
std::string circleConfig(const std::vector<Step>& steps) {
  std::string s = "version: 2.1\njobs:\n  build:\n    docker:\n      - image: cimg/base:stable\n    steps:\n";
  for (const Step& st : steps) s += "      - run: " + yamlBlock(st, 10);
  return s + "workflows:\n  main:\n    jobs:\n      - build\n";
}

std::string bitbucketPipelines(const std::vector<Step>& steps) {
  std::string s = "pipelines:\n  default:\n    - step:\n        script:\n";
  for (const Step& st : steps) s += "          - " + yamlBlock(st, 12);
  return s;
}

struct MachineWideSource {
  std::string name;
  std::string file;
  std::string (*write)(const std::vector<Step>&);
};
const MachineWideSource kSources[] = {
    {"github shell: sh", ".github/workflows/ci.yml", githubSh},
    {"gitlab alpine", ".gitlab-ci.yml", gitlabAlpine},
};
// Sources whose steps write outside the repository: sh ones and bash ones.
const MachineWideSource kWritingSources[] = {
    {"github shell: sh", ".github/workflows/ci.yml", githubSh},
    {"gitlab alpine", ".gitlab-ci.yml", gitlabAlpine},
    {"circleci", ".circleci/config.yml", circleConfig},
    {"bitbucket", "bitbucket-pipelines.yml", bitbucketPipelines},
};
// Sources that run a pipeline under pipefail: its first command's failure fails the step.
const MachineWideSource kPipefailSources[] = {
    {"circleci", ".circleci/config.yml", circleConfig},
    {"github shell: bash", ".github/workflows/ci.yml", githubBash},
    {"bitbucket", "bitbucket-pipelines.yml", bitbucketPipelines},
};

// Programs the steps name; each records its calls and touches nothing else.
const char* const kMachineWideFakes[] = {"sudo", "apt-get", "pip",  "python3",  "go",    "cargo", "gem",  "rustup",
                                         "nvm",  "npm",     "yarn", "pnpm",     "corepack", "conda", "curl", "docker"};

class MachineWide : public ::testing::Test {
 protected:
  void SetUp() override {
    dash = toolPath("dash");
    if (dash.empty() || !std::filesystem::exists(dash)) GTEST_SKIP() << "dash is not installed";
    gitConfig = home.write(".gitconfig", "");
  }

  // The fakes, and sh as dash: sh is found on PATH, and the fake folder's comes first.
  void prepare(FakeBin& bin) const {
    std::filesystem::create_symlink(dash, bin.dir() + "/sh");
    for (const char* tool : kMachineWideFakes) bin.add(tool, {.readStdin = false});
    bin.add("curl", {.stdoutText = "touch \"$HOME/downloaded-script-ran\"\n", .readStdin = false});
  }

  // The run's private folder goes into a temporary folder of the test's own, where no other
  // run on the machine tidies it away.
  RunResult brisko(const TempRepo& repo, const FakeBin& bin, std::vector<std::string> args) {
    return runBrisko({.args = std::move(args),
                      .dir = repo.path(),
                      .env = {{"GIT_CONFIG_GLOBAL", gitConfig}, {"TMPDIR", tmp.path()}},
                      .path = bin.pathWith(true),
                      .home = home.path()});
  }

  // Writes the source, converts it (which must succeed), then runs the pipeline.
  RunResult convertAndRun(TempRepo& repo, const FakeBin& bin, const MachineWideSource& src, const std::vector<Step>& steps,
                          RunResult* migrate) {
    repo.write(src.file, src.write(steps));
    *migrate = brisko(repo, bin, {"migrate", src.file});
    EXPECT_EQ(migrate->exitCode, 0) << migrate->out << migrate->err;
    const InTree inTree(repo);
    return brisko(repo, bin, {"run"});
  }

  // What heldAndRan gave: the conversion, the run and the pipeline written.
  struct Ran {
    RunResult migrate;
    RunResult run;
    std::string yml;
  };
  // Converts and runs the steps, the last of which touches done.txt: the run goes through
  // to its end, and the conversion says that lines change the machine.
  Ran heldAndRan(TempRepo& repo, const FakeBin& bin, const MachineWideSource& src, const std::vector<Step>& steps) {
    Ran out;
    out.run = convertAndRun(repo, bin, src, steps, &out.migrate);
    out.yml = repo.read("brisko.yml");
    EXPECT_EQ(out.run.exitCode, 0) << out.yml << out.run.out;
    EXPECT_TRUE(std::filesystem::exists(repo.file("done.txt"))) << out.yml << out.run.out;
    EXPECT_TRUE(contains(stripAnsi(out.migrate.out), "changes this machine outside the repository")) << out.migrate.out;
    return out;
  }

  TempDir home{"brisko-home-"};
  TempDir tmp{"brisko-tmp-"};
  std::string dash;
  std::string gitConfig;
};

// Every form of machine-wide command is a no-op under dash, and only the project-level
// commands beside them run.
TEST_F(MachineWide, NoFormOfMachineWideCommandRuns) {
  const std::vector<Step> machineWide = {
      {"pip install --user black"},
      {"python3 -m pip install --user black"},
      {"go install golang.org/x/tools/cmd/goimports@latest"},
      {"cargo install cargo-audit"},
      {"gem install bundler"},
      {"rustup component add clippy"},
      {"rustup target add wasm32-unknown-unknown"},
      {"rustup toolchain install nightly"},
      {"rustup default stable"},
      {"nvm alias default 20"},
      {"nvm install --default 20"},
      {"npm link"},
      {"yarn link"},
      {"conda install -y numpy"},
      {"corepack enable"},
      {"pnpm config set store-dir /tmp/store"},
      {"git config -f \"$GIT_CONFIG_GLOBAL\" user.name ci"},
      {"git config --file ~/.gitconfig user.email ci@example.invalid"},
      {"bash <<EOF", "sudo apt-get install -y lcov", "EOF"},
      {"echo \"apt-get install -y lcov\" | sh"},
      {"curl -fsSL https://example.invalid/install.sh | sh"},
      {"find . -maxdepth 0 -exec sudo apt-get install -y lcov \\;"},
      {"env -S 'sudo apt-get install -y lcov'"},
      {"stdbuf -oL sudo apt-get install -y lcov"},
      {"setsid sudo apt-get install -y lcov"},
      {"SUDO=sudo", "$SUDO apt-get install -y lcov"},
  };
  std::vector<Step> steps = machineWide;
  // Writes into the home folder land in the run's private folder instead.
  steps.push_back({"echo 'export X=1' >> ~/.bashrc"});
  steps.push_back({"echo x | tee -a $HOME/.profile"});
  steps.push_back({"pip install --target vendor -r requirements.txt", "npm ci", "touch done.txt"});
  for (const MachineWideSource& src : kSources) {
    SCOPED_TRACE(src.name);
    TempRepo repo;
    FakeBin bin;
    prepare(bin);
    const std::vector<std::string> before = userFilesIn(home);
    const std::string yml = heldAndRan(repo, bin, src, steps).yml;
    EXPECT_GE(countOf(yml, "# brisko: machine-wide: "), machineWide.size()) << yml;
    // The fakes record: the project-level lines ran, and nothing else did.
    ASSERT_EQ(bin.calls("pip").size(), 1u) << yml;
    EXPECT_EQ(bin.calls("pip")[0].args,
              (std::vector<std::string>{"install", "--target", "vendor", "-r", "requirements.txt"}));
    ASSERT_EQ(bin.calls("npm").size(), 1u) << yml;
    EXPECT_EQ(bin.calls("npm")[0].args, (std::vector<std::string>{"ci"}));
    for (const char* tool : kMachineWideFakes) {
      if (std::string(tool) == "pip" || std::string(tool) == "npm") continue;
      EXPECT_TRUE(bin.calls(tool).empty()) << tool << "\n" << yml;
    }
    EXPECT_EQ(home.read(".gitconfig"), "");
    EXPECT_EQ(userFilesIn(home), before);
  }
}

// The developer's containers, images, volumes and local clusters are the machine's: no
// form that removes them reaches its tool, behind a wrapper or not, while the job's own
// build, services and tests in a container do.
TEST_F(MachineWide, TheMachinesContainersAreNotTheJobs) {
  const std::vector<Step> machineWide = {
      {"docker system prune -af --volumes"},
      {"docker image prune -af"},
      {"docker network prune -f"},
      {"docker volume rm pgdata"},
      {"docker rm -f $(docker ps -aq)"},
      {"docker rmi -f $(docker images -q)"},
      {"docker kill $(docker ps -q)"},
      {"docker ps -aq | xargs docker rm -f"},
      {"docker compose -p myproj down -v"},
      {"docker exec db psql -c \"DROP DATABASE app\""},
      {"docker exec cache redis-cli FLUSHALL"},
      {"timeout 60 podman system reset -f"},
      {"kind delete cluster"},
      {"minikube delete --all"},
      // Loops over every container, the swarm the machine is a node of, and nerdctl.
      {"for c in $(docker ps -aq); do docker rm -f \"$c\"; done"},
      {"docker ps -q | while read c; do docker stop \"$c\"; done"},
      {"docker swarm leave --force"},
      {"docker swarm leave"},
      {"nerdctl system prune -af"},
      {"nerdctl compose down -v"},
      {"nerdctl rm -f $(nerdctl ps -aq)"},
  };
  std::vector<Step> steps = machineWide;
  steps.push_back({"docker build -t app .", "docker compose up -d db", "docker exec db ./ut.sh", "nerdctl build -t app .",
                   "touch done.txt"});
  const char* const engines[] = {"podman", "kind", "minikube"};
  for (const MachineWideSource& src : kSources) {
    SCOPED_TRACE(src.name);
    TempRepo repo;
    FakeBin bin;
    prepare(bin);
    for (const char* tool : engines) bin.add(tool, {.readStdin = false});
    bin.add("nerdctl", {.readStdin = false});
    const Ran ran = heldAndRan(repo, bin, src, steps);
    const std::string& yml = ran.yml;
    EXPECT_GE(countOf(yml, "# brisko: machine-wide: "), machineWide.size()) << yml;
    std::vector<Step> docker;
    for (const FakeCall& c : bin.calls("docker")) docker.push_back(c.args);
    EXPECT_EQ(docker, (std::vector<Step>{{"build", "-t", "app", "."}, {"compose", "up", "-d", "db"},
                                         {"exec", "db", "./ut.sh"}}))
        << yml;
    std::vector<Step> nerdctl;
    for (const FakeCall& c : bin.calls("nerdctl")) nerdctl.push_back(c.args);
    EXPECT_EQ(nerdctl, (std::vector<Step>{{"build", "-t", "app", "."}})) << yml;
    for (const char* tool : engines) EXPECT_TRUE(bin.calls(tool).empty()) << tool << "\n" << yml;
    for (const char* form : {"docker rm -f \"$c\"", "docker stop \"$c\"", "docker swarm leave --force",
                             "nerdctl system prune -af", "nerdctl compose down -v", "nerdctl rm -f $(nerdctl ps -aq)"}) {
      EXPECT_TRUE(contains(stripAnsi(ran.migrate.out), form)) << form << "\n" << ran.migrate.out;
    }
  }
}

// A machine-wide command in a case branch becomes ":" in place: the branch keeps its
// ";;", the script stays valid under dash, and the other branches run.
TEST_F(MachineWide, CaseBranchStaysValidUnderDash) {
  const Step step = {"case \"$(uname -s)\" in",
                     "  Linux) sudo apt-get install -y lcov;;",
                     "  *) sudo brew install lcov;;",
                     "esac",
                     "case x in x) echo kept > case.txt;; y) apt-get update;; esac",
                     "touch done.txt"};
  for (const MachineWideSource& src : kSources) {
    SCOPED_TRACE(src.name);
    TempRepo repo;
    FakeBin bin;
    prepare(bin);
    RunResult migrate;
    RunResult r = convertAndRun(repo, bin, src, {step}, &migrate);
    const std::string yml = repo.read("brisko.yml");
    EXPECT_EQ(r.exitCode, 0) << yml << r.out;
    EXPECT_FALSE(contains(r.out, "Syntax error")) << r.out;
    EXPECT_TRUE(std::filesystem::exists(repo.file("done.txt"))) << yml << r.out;
    EXPECT_EQ(repo.read("case.txt"), "kept\n");
    EXPECT_TRUE(contains(yml, "  Linux) :;; # brisko: machine-wide: sudo apt-get install -y lcov\n")) << yml;
    EXPECT_TRUE(contains(yml, "case x in x) echo kept > case.txt;; y) :;; esac # brisko: machine-wide: apt-get update\n"))
        << yml;
    EXPECT_TRUE(bin.calls("sudo").empty());
    EXPECT_TRUE(bin.calls("apt-get").empty());
  }
}


// Programs that change the machine, and ones with reading forms that still run.
const char* const kOutsideFakes[] = {"useradd", "usermod", "groupadd", "systemctl", "service", "setcap",
                                     "update-alternatives", "crontab", "ldconfig", "sysctl", "mount",
                                     "modprobe", "apt-get", "sudo"};

// Lines that change the machine outside the repository, in each of their forms, are
// no-ops; a write through a redirection or tee lands in the run's private folder; the
// reading forms and the project's own lines run; no file outside the repository and the
// temporary folder changes.
TEST_F(MachineWide, NothingOutsideTheRepositoryChanges) {
  OutsideProbes probe;
  if (!probe.ready()) GTEST_SKIP() << "needs to write under /etc and /usr/local/bin (root)";
  const std::string kept = probe.kept();
  const std::vector<Step> outside = {
      {"useradd -m " + probe.id()},
      {"usermod -aG docker ci", "groupadd " + probe.id()},
      {"systemctl restart docker"},
      {"service docker start"},
      {"setcap cap_net_bind_service=+ep tool.sh"},
      {"update-alternatives --install /usr/bin/" + probe.id() + " x /bin/true 1"},
      {"crontab tool.sh"},
      {"ldconfig"},
      {"sysctl -w vm.max_map_count=262144"},
      {"mount -t tmpfs tmpfs /mnt"},
      {"modprobe br_netfilter"},
      {"cp tool.sh " + probe.bin("copy")},
      {"cp -t /usr/local/bin " + probe.id() + "-t", "ln -sf \"$(pwd)/tool.sh\" " + probe.bin("link")},
      {"install -m 755 tool.sh " + probe.bin("inst")},
      {"mkdir -p " + probe.etc("dir")},
      {"touch " + probe.bin("touched")},
      {"chmod 777 " + kept, "chown nobody " + kept},
      {"sed -i 's/kept/changed/' " + kept},
      {"rm -f " + kept},
      {"echo 127.0.0.1 probe >> " + kept},
      {"tee " + probe.etc("tee") + " < tool.sh"},
      {"x=apt-get; y=install; $x $y -y lcov"},
      {"${SUDO_CMD:-sudo} apt-get install -y lcov"},
      {"sh -s <<< \"apt-get install -y lcov\""},
      {"BIN=/usr/local/bin", "cp tool.sh \"$BIN/" + probe.id() + "-var\""},
  };
  std::vector<Step> steps = outside;
  steps.push_back({"systemctl status docker", "crontab -l", "cp tool.sh " + probe.temporary(),
                   "mv " + probe.temporary() + " copied.txt", "ls /etc > etc-list.txt", "touch done.txt"});
  for (const MachineWideSource& src : kWritingSources) {
    SCOPED_TRACE(src.name);
    TempRepo repo;
    repo.write("tool.sh", "echo tool\n");
    repo.write(probe.id() + "-t", "echo tool\n");
    FakeBin bin;
    prepare(bin);
    for (const char* tool : kOutsideFakes) bin.add(tool, {.readStdin = false});
    const std::vector<std::string> before = userFilesIn(home);
    const auto [migrate, r, yml] = heldAndRan(repo, bin, src, steps);
    EXPECT_EQ(repo.read("copied.txt"), "echo tool\n");
    EXPECT_TRUE(contains(repo.read("etc-list.txt"), probe.id())) << yml << r.out;
    const std::string said = stripAnsi(migrate.out);
    EXPECT_TRUE(contains(said, "written into the run's private folder instead")) << said;
    // Only the reading forms reached their fakes.
    ASSERT_EQ(bin.calls("systemctl").size(), 1u) << yml;
    EXPECT_EQ(bin.calls("systemctl")[0].args, (std::vector<std::string>{"status", "docker"}));
    ASSERT_EQ(bin.calls("crontab").size(), 1u) << yml;
    EXPECT_EQ(bin.calls("crontab")[0].args, (std::vector<std::string>{"-l"}));
    for (const char* tool : kOutsideFakes) {
      if (std::string(tool) == "systemctl" || std::string(tool) == "crontab") continue;
      EXPECT_TRUE(bin.calls(tool).empty()) << tool << "\n" << yml;
    }
    // The probes are as they were.
    EXPECT_EQ(readFile(kept), "kept\n") << yml;
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(probe.made(), std::vector<std::string>{}) << yml;
    EXPECT_EQ(userFilesIn(home), before);
  }
}

// A test piped into a write outside the repository still runs and decides its check; the
// write lands in the run's private folder, never in the home folder.
struct PipedCase {
  std::string label;
  Step step;
  bool fails;
  std::string got;  // what the step copied back from the private folder
};
const PipedCase kPipedCases[] = {
    {"failing test", {"sh -c 'echo ran > ran.txt; exit 3' | tee ~/x.tap"}, true, ""},
    {"passing test", {"echo ok | tee ~/x.tap", "cp \"$BRISKO_RUN_TMP/x.tap\" got.txt"}, false, "ok\n"},
    {"redirection", {"sh -c 'echo ran > ran.txt; echo report' > ~/x.tap", "cp \"$BRISKO_RUN_TMP/x.tap\" got.txt"},
     false, "report\n"},
};

void PrintTo(const MachineWideSource& s, std::ostream* os) { *os << s.name; }
void PrintTo(const PipedCase& c, std::ostream* os) { *os << c.label; }

class MachineWidePiped : public MachineWide,
                         public ::testing::WithParamInterface<std::tuple<MachineWideSource, PipedCase>> {};

TEST_P(MachineWidePiped, TestStillDecidesItsCheck) {
  const auto& [src, c] = GetParam();
  TempRepo repo;
  FakeBin bin;
  prepare(bin);
  RunResult migrate;
  RunResult r = convertAndRun(repo, bin, src, {c.step}, &migrate);
  const std::string yml = repo.read("brisko.yml");
  EXPECT_EQ(r.exitCode, c.fails ? 1 : 0) << yml << r.out;
  EXPECT_FALSE(contains(yml, "# brisko: machine-wide:")) << yml;
  EXPECT_TRUE(contains(stripAnsi(migrate.out), "~/x.tap outside the repository; written into the run's private "
                                               "folder instead ($BRISKO_RUN_TMP/x.tap)"))
      << migrate.out;
  if (c.label != "passing test") {
    EXPECT_TRUE(std::filesystem::exists(repo.file("ran.txt"))) << yml << r.out;
  }
  if (!c.got.empty()) {
    EXPECT_EQ(repo.read("got.txt"), c.got) << yml << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(home.file("x.tap")));
}

INSTANTIATE_TEST_SUITE_P(Table, MachineWidePiped,
                         ::testing::Combine(::testing::ValuesIn(kPipefailSources), ::testing::ValuesIn(kPipedCases)),
                         [](const auto& info) {
                           return paramName(std::get<0>(info.param).name + " " + std::get<1>(info.param).label);
                         });

}  // namespace
}  // namespace brisko::testkit
