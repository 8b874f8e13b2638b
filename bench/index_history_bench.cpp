// brisko index on a history full of merges, against one plain `git log --name-only`
// pass over the same history. The hotspot list reads the whole history once, and merges
// are where a careless log form spends its time: the target is below 3x.
//
// The generated repository starts with 3,000 Python files in 60 packages three folders
// deep and grows to about 6,000 commits: topic branches of one to four commits, merged
// back with a merge commit each (a quarter of all commits), while the main line gets
// commits of its own. Most topics start from a recent main line, one in five from one up
// to 300 merges old (long-lived and maintenance branches). Topics also add files and
// move files with an edit, and their changes favour a set of hot files, so some merges
// resolve a conflict. BRISKO_BENCH_TOPICS sets the number of topics (1,500 by default;
// 1,250 give a history of about 5,000 commits).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/process.h"
#include "median_reporter.h"

namespace {

using namespace brisko;

constexpr int kPackages = 60;
constexpr int kModulesPerPackage = 50;
constexpr int kFiles = kPackages * kModulesPerPackage;  // at the start
constexpr int kHotFiles = 200;                          // most changes hit these
constexpr int kDefaultTopics = 1500;
constexpr int kRecentLag = 10;     // merges back a topic usually starts
constexpr int kLongLivedLag = 300;  // and at most, one topic in ten
constexpr int kAuthors = 40;

int topics() {
  const char* v = std::getenv("BRISKO_BENCH_TOPICS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : kDefaultTopics;
}

// A file's path; files added later go to the packages in turn.
std::string filePath(int f) {
  return fmt::format("src/app/core/pkg{:02}/mod{:05}.py", (f % kFiles) / kModulesPerPackage, f);
}

std::string fileText(int f, int version) {
  std::string text = fmt::format("def f{}():\n    return {}\n", f, version);
  for (int i = 0; i < 30; ++i) text += fmt::format("    line{} = {}\n", i, i);
  return text;
}

// Writes a git fast-import stream of the history described above.
class HistoryWriter {
 public:
  std::string stream() {
    std::vector<Change> all;
    for (int f = 0; f < kFiles; ++f) {
      const int blob = newBlob(f);
      mainBlob_[f] = blob;
      alive_.insert(f);
      all.push_back({f, blob});
    }
    nextFile_ = kFiles;
    int mainTip = commit("refs/heads/main", 0, 0, all, "initial import");
    std::vector<int> mainTips{mainTip};  // the main line after each merge
    std::map<int, int> mainRound;        // file -> round of its last change on the main line

    const int rounds = topics();
    for (int round = 1; round <= rounds; ++round) {
      const bool longLived = rng_() % 5 == 0;
      const int lag = static_cast<int>(rng_() % ((longLived ? kLongLivedLag : kRecentLag) + 1));
      const int start = std::max(0, static_cast<int>(mainTips.size()) - 1 - lag);

      // The topic: one to four commits from its starting point. Blob 0 stands for a removal.
      std::map<int, int> topic;
      int topicTip = mainTips[static_cast<size_t>(start)];
      const int topicCommits = 1 + static_cast<int>(rng_() % 4);
      for (int c = 0; c < topicCommits; ++c) {
        std::vector<Change> changes;
        for (int f : pickFiles()) {
          const int blob = newBlob(f);
          topic[f] = blob;
          changes.push_back({f, blob});
        }
        const unsigned churn = rng_() % 10;
        if (churn == 0) {  // a new file
          const int f = nextFile_++;
          const int blob = newBlob(f);
          topic[f] = blob;
          changes.push_back({f, blob});
        } else if (churn == 1) {  // a file outside the hot set moved and edited
          const int old = kHotFiles + static_cast<int>(rng_() % (kFiles - kHotFiles));
          if (alive_.contains(old) && !topic.contains(old)) {
            const int f = nextFile_++;
            const int blob = newBlob(old);
            topic[old] = 0;
            topic[f] = blob;
            changes.push_back({old, 0});
            changes.push_back({f, blob});
          }
        }
        topicTip = commit("refs/heads/topic", topicTip, 0, changes, "topic work");
      }
      // Meanwhile the main line moves on now and then.
      if (rng_() % 2 == 0) {
        std::vector<Change> changes;
        for (int f : pickFiles()) {
          const int blob = newBlob(f);
          mainBlob_[f] = blob;
          mainRound[f] = round;
          changes.push_back({f, blob});
        }
        mainTip = commit("refs/heads/main", mainTip, 0, changes, "direct change");
      }
      // The merge takes the topic's files; one changed on both sides gets a resolution.
      std::vector<Change> merged;
      for (auto [f, blob] : topic) {
        auto it = mainRound.find(f);
        if (blob != 0 && it != mainRound.end() && it->second > start) blob = newBlob(f);
        mainRound[f] = round;
        if (blob == 0) {
          alive_.erase(f);
        } else {
          alive_.insert(f);
          mainBlob_[f] = blob;
        }
        merged.push_back({f, blob});
      }
      mainTip = commit("refs/heads/main", mainTip, topicTip, merged, fmt::format("Merge pull request #{}", round));
      mainTips.push_back(mainTip);
    }
    return std::move(out_);
  }

  int commits() const { return commits_; }

 private:
  struct Change {
    int file;
    int blob;  // 0: the file is removed
  };

  // One to four files that exist, most of them hot.
  std::vector<int> pickFiles() {
    std::set<int> files;
    const int n = 1 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < n; ++i) {
      const bool hot = rng_() % 10 < 8;
      const int f = static_cast<int>(rng_() % (hot ? kHotFiles : kFiles));
      if (alive_.contains(f)) files.insert(f);
    }
    return {files.begin(), files.end()};
  }

  int newBlob(int f) {
    const int mark = nextBlob_++;
    const std::string text = fileText(f, mark);
    out_ += fmt::format("blob\nmark :{}\ndata {}\n{}\n", mark, text.size(), text);
    return mark;
  }

  // A commit on ref with the given parents (0: none) and changes; its mark.
  int commit(const std::string& ref, int from, int merge, const std::vector<Change>& changes,
             const std::string& message) {
    const int mark = kCommitMarks + ++commits_;
    const int author = static_cast<int>(rng_() % kAuthors);
    const long long when = 1500000000LL + commits_ * 600LL;
    out_ += fmt::format("commit {}\nmark :{}\n", ref, mark);
    out_ += fmt::format("author Dev {0} <dev{0}@bench.example> {1} +0000\n", author, when);
    out_ += fmt::format("committer Dev {0} <dev{0}@bench.example> {1} +0000\n", author, when);
    out_ += fmt::format("data {}\n{}\n", message.size(), message);
    if (from != 0) out_ += fmt::format("from :{}\n", from);
    if (merge != 0) out_ += fmt::format("merge :{}\n", merge);
    for (const Change& c : changes) {
      if (c.blob == 0) {
        out_ += fmt::format("D {}\n", filePath(c.file));
      } else {
        out_ += fmt::format("M 100644 :{} {}\n", c.blob, filePath(c.file));
      }
    }
    out_ += "\n";
    return mark;
  }

  static constexpr int kCommitMarks = 100000000;  // commit marks above every blob mark
  std::mt19937 rng_{41};
  std::string out_;
  std::map<int, int> mainBlob_;  // file -> its blob on the main line
  std::set<int> alive_;          // files on the main line
  int nextFile_ = 0;
  int nextBlob_ = 1;
  int commits_ = 0;
};

// A temporary folder removed when the program ends.
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    if (!path.empty()) (void)fs::removeAll(path);
  }
};

const ScratchDir& scratch() {
  static const ScratchDir dir{fs::makeTempDir("brisko-bench-history-").value_or("")};
  return dir;
}

std::vector<std::pair<std::string, std::string>> benchEnv() {
  const std::string& base = scratch().path;
  return {{"HOME", base + "/home"},
          {"GIT_CONFIG_GLOBAL", base + "/home/.gitconfig"},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"BRISKO_TOKEN", ""},
          {"BRISKO_NO_UPDATE_CHECK", "1"},
          {"BRISKO_NO_TELEMETRY", "1"},
          {"BRISKO_VENDOR_API_URL", "http://127.0.0.1:9"}};
}

void runOrDie(std::vector<std::string> argv, const std::string& dir, std::optional<std::string> input = {},
              std::vector<std::pair<std::string, std::string>> env = {}) {
  proc::Options o;
  o.argv = std::move(argv);
  o.dir = dir;
  o.envMode = proc::EnvMode::Overlay;
  o.env = benchEnv();
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.stdinData = std::move(input);
  o.tailLimit = 4096;
  proc::Result r = proc::run(o);
  if (!r.ok()) {
    std::fprintf(stderr, "bench: %s: %s\n%s\n", o.argv[0].c_str(), r.describe().c_str(), r.out.c_str());
    std::exit(1);
  }
}

int gCommits = 0;

const std::string& repo() {
  static const std::string path = [] {
    const std::string base = scratch().path;
    if (base.empty()) std::exit(1);
    const std::string dir = base + "/repo";
    (void)fs::mkdirAll(base + "/home");
    (void)fs::writeFileAtomic(base + "/home/.gitconfig", "");
    (void)fs::mkdirAll(dir);
    HistoryWriter w;
    std::string stream = w.stream();
    gCommits = w.commits();
    runOrDie({"git", "init", "-q", "-b", "main"}, dir);
    // fast-import's allocations grow and trim the heap for every object, which makes the
    // import take a minute instead of seconds; a large heap pad stops the trimming.
    runOrDie({"git", "fast-import", "--quiet"}, dir, std::move(stream),
             {{"GLIBC_TUNABLES", "glibc.malloc.top_pad=268435456:glibc.malloc.trim_threshold=268435456"}});
    runOrDie({"git", "reset", "-q", "--hard"}, dir);
    return dir;
  }();
  return path;
}

void timeCommand(benchmark::State& state, std::vector<std::string> argv) {
  proc::Options o;
  o.argv = std::move(argv);
  o.dir = repo();
  o.envMode = proc::EnvMode::Overlay;
  o.env = benchEnv();
  o.tailLimit = 1;  // the output is read, not kept
  for (auto _ : state) {
    proc::Result r = proc::run(o);
    if (!r.ok()) {
      state.SkipWithError(("failed: " + r.describe()).c_str());
      return;
    }
  }
}

void BM_IndexCommand_MergeHistory(benchmark::State& state) { timeCommand(state, {BRISKO_BINARY, "index"}); }
BENCHMARK(BM_IndexCommand_MergeHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

void BM_GitLogNameOnly_MergeHistory(benchmark::State& state) { timeCommand(state, {"git", "log", "--name-only"}); }
BENCHMARK(BM_GitLogNameOnly_MergeHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  (void)repo();  // generated before anything is timed
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double index = reporter.medians["BM_IndexCommand_MergeHistory"];
  const double log = reporter.medians["BM_GitLogNameOnly_MergeHistory"];
  if (index > 0 && log > 0) {
    std::printf("index: %d commits, brisko index median %.1f ms, git log --name-only median %.1f ms, ratio %.2fx\n",
                gCommits, index, log, index / log);
  }
  benchmark::Shutdown();
  return 0;
}
