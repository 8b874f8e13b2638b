// Steps converted from every CI source and run by `brisko run` (sh as dash, a private home,
// a real global git config, recording fakes on PATH) from a developer's checkout: a command
// that reaches an outside system is taken out of its step alone, so the test beside it runs
// and decides the check, and the upload never reaches its program; a step left with
// nothing that works, however its shell nests it (loops, conditions, groups, subshells,
// case), is written guarded, while a step whose condition runs a real command still runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/developer_work.h"
#include "support/imported_pipeline.h"
#include "support/imported_sources.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// The lines a check's mark begins in the run's report.
size_t checksMarked(const std::string& out, std::string_view mark) {
  return countOf(out, "\n    " + std::string(mark) + " ");
}

class ImportedCommandGuards : public ImportedPipelineTest, public ::testing::WithParamInterface<ImportedSource> {
 protected:
  void SetUp() override {
    if (!shAsDash()) GTEST_SKIP() << "dash is not installed";
  }

  // Converts the steps, then leaves the developer's work in the checkout (a remote, a second
  // branch, a stash entry, an uncommitted edit, staged, untracked and ignored files) and
  // runs the pipeline as converted, in a clone of it, printing what its checks print.
  // Returns the run; said is what the conversion printed.
  RunResult convertAndRun(TempRepo& repo, const std::vector<Lines>& steps, std::string& said) {
    repo.write("README.md", "committed\n");
    repo.write(".gitignore", "build/\n");
    const ImportedSource& src = GetParam();
    // `migrate`, so that init adds no checks of its own.
    said = convert(repo, src.file, src.write(steps, {}), {"migrate", src.file});
    const TempDir origin{"brisko-origin-"};
    leaveDeveloperWork(repo, origin);
    return brisko(repo, {"run", "--verbose"});
  }

  // The fakes of a test's package manager and of the uploaders, and a repository whose
  // suite prints that it ran and passes or fails, run directly, as a package script and as
  // a make target, beside a package script and a make target that upload its coverage.
  TempRepo project(bool passes) {
    bin.add("yarn", {.script = "[ \"$1\" = test-ci ] && exec ./test.sh", .readStdin = false});
    for (const char* upload : kUploads) bin.add(upload, {.readStdin = false});
    TempRepo repo;
    repo.write("test.sh", std::string("#!/bin/sh\necho 'suite ran'\nexit ") + (passes ? "0" : "1") + "\n", 0755);
    repo.write("package.json",
               "{\"scripts\": {\"test-ci\": \"./test.sh\", \"coverage:upload\": \"codecov -f coverage/lcov.info\"}}\n");
    repo.write("Makefile", "test:\n\t./test.sh\ncoverage-upload:\n\tcodecov -f coverage/lcov.info\n");
    return repo;
  }

  // No upload or publish reached its program; yarn ran the suite `runs` times.
  void expectNoUpload(std::size_t runs) const {
    for (const char* upload : kUploads) EXPECT_TRUE(bin.calls(upload).empty()) << upload;
    std::vector<Lines> yarn;
    for (const FakeCall& c : bin.calls("yarn")) yarn.push_back(c.args);
    EXPECT_EQ(yarn, std::vector<Lines>(runs, Lines{"test-ci"}));
  }

  static constexpr const char* kUploads[] = {"codecov", "npx", "npm"};
};

// A test joined to an upload or a publish, in five forms.
const std::vector<Lines> kJoined = {
    {"yarn test-ci && yarn coverage:upload"},
    {"./test.sh && npx codecov"},
    {"make test && make coverage-upload"},
    {"./test.sh; npm publish"},
    {"./test.sh", "npx codecov -t token"},
};

// Each form, in a step of its own, with a failing suite: the upload is taken out alone and
// the suite runs and fails the run. (Azure runs a script without -e, where only the last
// command decides: there the no-op that ends it keeps the suite's status.)
TEST_P(ImportedCommandGuards, AFailingTestJoinedToAnUploadFailsTheRun) {
  for (const Lines& form : kJoined) {
    SCOPED_TRACE(form.front());
    TempRepo repo = project(false);
    std::string said;
    const RunResult run = convertAndRun(repo, {form}, said);
    const std::string yml = repo.read("brisko.yml");
    const std::string out = stripAnsi(run.out);
    EXPECT_EQ(run.exitCode, 1) << yml << out << run.err;
    EXPECT_EQ(checksMarked(out, "✗"), 1u) << yml << out;
    EXPECT_EQ(countOf(run.err, "suite ran\n"), 1u) << yml << run.err;
    EXPECT_EQ(countOf(yml, "# brisko: outside: "), 1u) << yml;
    EXPECT_TRUE(contains(said, "taken out as a no-op (marked \"# brisko: outside:\") while the rest of its script"))
        << said;
  }
  expectNoUpload(1);
}

// The five forms with a passing suite, and a step with nothing but a print beside its
// upload: each suite runs and its check passes, the last step is guarded whole, and no
// upload reaches its program.
TEST_P(ImportedCommandGuards, APassingTestJoinedToAnUploadPasses) {
  std::vector<Lines> steps = kJoined;
  steps.push_back({"echo uploading", "npx codecov"});
  TempRepo repo = project(true);
  std::string said;
  const RunResult run = convertAndRun(repo, steps, said);
  const std::string yml = repo.read("brisko.yml");
  const std::string out = stripAnsi(run.out);
  EXPECT_EQ(run.exitCode, 0) << yml << out << run.err;
  EXPECT_TRUE(contains(out, "Pipeline passed")) << yml << out;
  EXPECT_EQ(countOf(run.err, "suite ran\n"), 5u) << yml << run.err;
  EXPECT_EQ(checksMarked(out, "✓"), 5u) << yml << out;
  EXPECT_EQ(countOf(yml, "# brisko: outside: "), 5u) << yml;
  EXPECT_EQ(countOf(yml, "# brisko: guarded: "), 1u) << yml;
  EXPECT_EQ(countOf(yml, "\" uploads results to a coverage or analysis service\n"), 1u) << yml;
  expectNoUpload(1);
  EXPECT_TRUE(contains(said, "runs \"yarn coverage:upload\", which uploads results to a coverage or analysis service "
                             "— taken out as a no-op (marked \"# brisko: outside:\")"))
      << said;
  EXPECT_TRUE(contains(said, "runs \"npm publish\", which publishes a package — taken out as a no-op")) << said;
}

// Steps whose every branch holds only prints, variables, folder changes and moved writes
// nobody reads are guarded and never run; a step whose condition and loop run real commands
// runs them.
TEST_P(ImportedCommandGuards, NothingLeftIsSeenThroughCompoundForms) {
  const std::vector<Lines> steps = {
      // A loop of exports.
      {"for d in a b; do export X=$d; done"},
      // A condition whose branches print or change folders.
      {"if [ -n \"$CI\" ]; then", "  echo on CI", "elif [ -d docs ]; then", "  cd docs", "else", "  echo local", "fi"},
      // A group and a subshell of no-ops, and a case of prints.
      {"{", "  echo grouped", "  cd build", "}", "(", "  export A=1", "  echo \"$A\"", ")",
       "case \"$X\" in", "  a) echo a ;;", "  *) : ;;", "esac"},
      // A loop that only counts, a print into a moved file, a function that prints.
      {"n=0", "while [ \"$n\" -lt 2 ]; do n=$((n+1)); done", "echo started | tee ~/started.log",
       "say() { echo \"$1\"; }", "say finished"},
      // Tests used as conditions, what they compare only asked, and a print nobody reads.
      {"if [ \"$(npm config get registry)\" ]; then echo registry set; fi"},
      {"[[ -n \"$CI\" ]] && echo on CI"},
      {"echo done | tee ~/note.txt"},
      // A write moved into the run's folder whose reader was taken out.
      {"echo \"deb https://x.invalid stable main\" | sudo tee /etc/apt/sources.list.d/x.list", "sudo apt-get update"},
      // Work: the condition and the loop run the repository's scripts.
      {"if ./check.sh; then echo checked; fi", "until ./poll.sh; do :; done"},
  };
  TempRepo repo;
  repo.write("check.sh", "#!/bin/sh\necho 'check ran'\n", 0755);
  repo.write("poll.sh", "#!/bin/sh\necho 'poll ran'\n", 0755);
  std::string said;
  const RunResult run = convertAndRun(repo, steps, said);
  const std::string yml = repo.read("brisko.yml");
  const std::string out = stripAnsi(run.out);
  EXPECT_EQ(run.exitCode, 0) << yml << out << run.err;
  EXPECT_EQ(countOf(yml, "# brisko: guarded: nothing left to run: it only sets variables, options or folders, or "
                         "prints\n"),
            7u)
      << yml;
  EXPECT_EQ(countOf(yml, "# brisko: guarded: nothing left to run: its commands are taken out (machine-wide)\n"), 1u)
      << yml;
  EXPECT_TRUE(contains(out, "8 checks guarded in brisko.yml were not run")) << yml << out;
  EXPECT_EQ(checksMarked(out, "✓"), 1u) << yml << out;
  EXPECT_TRUE(contains(run.err, "check ran\nchecked\npoll ran\n")) << yml << run.err;
  for (const char* printed : {"on CI", "local", "grouped", "started", "finished"}) {
    EXPECT_FALSE(contains(run.err, printed)) << printed << "\n" << yml << run.err;
  }
  // One finding per reason, its other places named.
  EXPECT_EQ(countOf(said, "has nothing left to run"), 2u) << said;
  EXPECT_FALSE(std::filesystem::exists(home.file("started.log"))) << yml;
  EXPECT_FALSE(std::filesystem::exists(home.file("note.txt"))) << yml;
}

// A command taken out leaves nothing of itself behind: the body of a here-document it
// opens, wherever it stands, the operator or continuation that ends its line, and what reads
// only its output (a pipe, a file only it wrote). Each form is a step of its own beside the
// test that decides it. The body of each here-document would touch a marker in the home.
#define BODY "touch \"$HOME/body-ran\""

const std::vector<Lines> kTakenOutForms = {
    // Here-documents in double quotes after a test, assigned, in backticks, in a condition,
    // fed to a shell in a pod, piped to ssh, a deploy, two on one line, tabs stripped, and
    // beside a kept command's.
    {"./test.sh && echo \"$(ssh deploy@host <<\\EOF", BODY, "EOF", ")\""},
    {"out=$(ssh h <<EOF", BODY, "EOF", ")", "./test.sh"},
    {"out=`ssh h <<EOF", BODY, "EOF", "`", "./test.sh"},
    {"if [ -n \"$(ssh h <<EOF", BODY, "EOF", ")\" ]; then echo up; fi", "./test.sh"},
    {"result=$(kubectl exec -i pod -- sh <<'EOF'", BODY, "EOF", ")", "./test.sh"},
    {"x=$(cat <<EOF | ssh h sh", BODY, "EOF", ")", "./test.sh"},
    {"VERSION=$(ssh prod <<'EOF'", "cd /srv/app && docker compose pull && " BODY, "EOF", ")", "./test.sh"},
    {"a=$(ssh h <<A; ssh k <<B", BODY, "A", BODY, "B", ")", "./test.sh"},
    {"a=$(ssh h <<-EOF", "\t" BODY, "\tEOF", ")", "./test.sh"},
    {"cat <<A > notes.txt; ssh h <<B", "kept", "A", BODY, "B", "./test.sh"},
    // An operator ending the line, a list going on, a continuation, after a test too.
    {"pip install -r requirements.txt ||", "  exit 1", "./test.sh"},
    {"kubectl apply -f k.yml &&", "  ./test.sh"},
    {"npm publish \\", "  --access public", "./test.sh"},
    {"./test.sh && npm publish \\", "  --access public"},
    // A pipe's reader, on one line and over two; a file only it wrote, on its line and after.
    {"kubectl apply -f k.yml | grep -q created && ./test.sh"},
    {"kubectl apply -f k.yml |", "  grep -q created", "./test.sh"},
    {"kubectl apply -f k.yml > out.txt; grep ok out.txt; ./test.sh"},
    {"kubectl apply -f k.yml > out.txt", "cat out.txt", "./test.sh"},
    // After the test, as the step's last lines: a body fed to ssh or kubectl, piped to ssh,
    // and a reader of what a deploy wrote, on the line after it.
    {"./test.sh && ssh deploy@host \"bash -s\" <<'EOF'", "  cd /srv/app && " BODY, "EOF"},
    {"./test.sh && kubectl apply -f - <<EOF", BODY, "EOF"},
    {"./test.sh && cat <<EOF | ssh h sh", BODY, "EOF"},
    {"./test.sh && kubectl apply -f k.yml > out.txt", "cat out.txt"},
    // A fallback that cannot run here, on the test's line and on the next, in a subshell
    // and in a braced group after something else.
    {"./test.sh || kubectl rollout undo deploy/app"},
    {"./test.sh ||", "  ssh deploy@host \"systemctl restart app\""},
    {"./test.sh || (kubectl rollout undo deploy/app)"},
    {"./test.sh || { echo \"rolling back\"; kubectl rollout undo deploy/app; }"},
    // A loop waiting on a remote host, which would wait for ever: it ends here.
    {"while ssh h 'pgrep -f deploy'; do sleep 1; done", "./test.sh"},
    {"until ! ssh h 'test -f /srv/lock'; do", "  sleep 1", "done", "./test.sh"},
    // The machine's containers in loops and pipes, its swarm, and nerdctl's.
    {"for c in $(docker ps -aq); do docker rm -f \"$c\"; done", "./test.sh"},
    {"docker ps -q | while read c; do docker stop \"$c\"; done", "./test.sh"},
    {"docker swarm leave --force", "./test.sh"},
    {"nerdctl system prune -af", "./test.sh"},
    {"nerdctl compose down -v", "./test.sh"},
    {"nerdctl rm -f $(nerdctl ps -aq)", "./test.sh"},
    // A delimiter joined to a backslash-ended body line does not end the body, at the top
    // level and in a substitution.
    {"ssh h <<EOF", "echo one \\", "EOF", BODY, "EOF", "./test.sh"},
    {"out=$(ssh h <<EOF", "echo one \\", "EOF", BODY, "EOF", ")", "./test.sh"},
};

// Where the source runs bash: a process substitution.
const Lines kProcessSubstitution = {"diff <(ssh h <<EOF", BODY, "EOF", ") /dev/null", "./test.sh"};

#undef BODY

class ImportedTakenOut : public ImportedCommandGuards {
 protected:
  // The fakes of what is taken out, recording every call, and the project's suite.
  TempRepo takenOutProject(bool passes) {
    for (const char* fake : kTakenOut) bin.add(fake, {.readStdin = false});
    return project(passes);
  }
  void expectNothingTakenOutRan(const std::string& yml) const {
    for (const char* fake : kTakenOut) EXPECT_TRUE(bin.calls(fake).empty()) << fake << "\n" << yml;
    EXPECT_FALSE(std::filesystem::exists(home.file("body-ran"))) << yml;
  }
  static constexpr const char* kTakenOut[] = {"ssh", "kubectl", "pip", "docker", "nerdctl"};
};

// With a passing suite every step passes, with a failing one every step fails, and nothing
// taken out runs.
TEST_P(ImportedTakenOut, TheTestBesideItDecides) {
  std::vector<Lines> steps = kTakenOutForms;
  const std::string& source = GetParam().name;
  if (source == "github" || source == "circleci" || source == "azure") steps.push_back(kProcessSubstitution);
  {
    TempRepo repo = takenOutProject(true);
    std::string said;
    const RunResult run = convertAndRun(repo, steps, said);
    const std::string yml = repo.read("brisko.yml");
    const std::string out = stripAnsi(run.out);
    EXPECT_EQ(run.exitCode, 0) << yml << out << run.err;
    EXPECT_EQ(checksMarked(out, "✓"), steps.size()) << yml << out << run.err;
    EXPECT_EQ(countOf(run.err, "suite ran\n"), steps.size()) << yml << run.err;
    expectNothingTakenOutRan(yml);
  }
  // A source that stops at a failing step runs the ones after it in a run of their own.
  for (std::size_t from = 0; from < steps.size();) {
    TempRepo repo = takenOutProject(false);
    std::string said;
    const RunResult run = convertAndRun(repo, std::vector<Lines>(steps.begin() + static_cast<std::ptrdiff_t>(from), steps.end()), said);
    const std::string yml = repo.read("brisko.yml");
    const std::string out = stripAnsi(run.out);
    const std::size_t failed = checksMarked(out, "✗");
    EXPECT_EQ(run.exitCode, 1) << yml << out << run.err;
    EXPECT_EQ(checksMarked(out, "✓"), 0u) << yml << out;
    EXPECT_EQ(countOf(run.err, "suite ran\n"), failed) << yml << run.err;
    expectNothingTakenOutRan(yml);
    if (failed == 0) break;
    from += failed;
  }
  expectNoUpload(0);
}

// What only reads a taken-out command's output is named in its warning; a step left with
// nothing else is guarded whole.
TEST_P(ImportedTakenOut, ItsReadersGoWithIt) {
  TempRepo repo = takenOutProject(true);
  std::string said;
  const RunResult run = convertAndRun(repo,
                                      {{"kubectl apply -f k.yml > out.txt", "grep ok out.txt", "./test.sh"},
                                       {"kubectl apply -f k.yml > out.txt", "grep ok out.txt"},
                                       {"kubectl apply -f k.yml | grep -q created"}},
                                      said);
  const std::string yml = repo.read("brisko.yml");
  EXPECT_EQ(run.exitCode, 0) << yml << run.out << run.err;
  EXPECT_EQ(countOf(run.err, "suite ran\n"), 1u) << yml << run.err;
  EXPECT_EQ(countOf(yml, "# brisko: guarded: "), 2u) << yml;
  EXPECT_TRUE(contains(said, "runs \"kubectl apply -f k.yml > out.txt; grep ok out.txt\", which changes a Kubernetes "
                             "cluster — taken out as a no-op"))
      << said;
  expectNothingTakenOutRan(yml);
}

INSTANTIATE_TEST_SUITE_P(Sources, ImportedTakenOut, ::testing::ValuesIn(importedSourcesWithCodeBuild()),
                         [](const auto& info) { return paramName(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Sources, ImportedCommandGuards, ::testing::ValuesIn(importedSourcesWithCodeBuild()),
                         [](const auto& info) { return paramName(info.param.name); });

}  // namespace
}  // namespace brisko::testkit
