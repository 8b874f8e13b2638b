// Per-job statuses from act's step events, and the summary of a workflow run.
#include "server/actions_status.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/context.h"
#include "support/kit.h"

namespace brisko::server {
namespace {

// A provider that records each status it is asked to post, as "context state description @" plus
// the first three characters of the commit. A mutex guards the record because the poster calls it
// from its own thread. When failing_ is set, every post is still recorded and then answered with
// an error.
class Recorder : public platform::Provider {
 public:
  // The poster never parses webhooks, so this only has to satisfy the interface.
  Result<platform::Event> ParseWebhook(const platform::Request&) const override { return fail("unused"); }
  Result<void> PostComment(const ContextPtr&, const platform::Event&, std::string_view) const override { return {}; }
  Result<void> PostStatus(const ContextPtr&, const platform::Event& e, const platform::Status& s) const override {
    std::lock_guard lk(mu_);
    // Recording comes before the failure check, so posts() also lists posts that fail; a commit of
    // forty 'a' shows as "@aaa".
    posts_.push_back(s.Context + " " + s.State + " " + s.Description + " @" + s.SHA.substr(0, 3));
    if (failing_) return fail("github api 502: bad gateway");
    (void)e;
    return {};
  }
  // Returns a copy taken under the lock, so the caller never reads the vector while the poster's
  // thread appends to it.
  std::vector<std::string> posts() const {
    std::lock_guard lk(mu_);
    return posts_;
  }
  // Set before the poster's thread starts, and never changed while it runs.
  bool failing_ = false;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> posts_;
};

// Builds an act event from its kind, job and message; the message is empty unless given.
actions::Event ev(std::string_view kind, std::string job, std::string message = "") {
  actions::Event e;
  e.Kind = std::string(kind);
  e.Job = std::move(job);
  e.Message = std::move(message);
  return e;
}

// Eight events go in and five posts come out. Only the first step start of a job posts "pending",
// so two starts of "build" give one post. A log event and a step with no job post nothing. A job
// end posts success or failure from its message, matched without regard to case, even for
// "deploy", which never started.
TEST(ActionsStatus, OnePendingPerJobAndAFinalStatusPerJobEnd) {
  Recorder host;
  platform::Event event{.Provider = "github", .Repo = "acme/widget", .SHA = std::string(40, 'a')};
  ActionsStatusPoster poster(Context::background(), host, event);
  // The channel has actions::kEventBuffer slots and is filled from this thread while stream drains
  // it on another.
  Channel<actions::Event> events(actions::kEventBuffer);
  std::thread task([&] { poster.stream(events); });
  for (const actions::Event& e : {ev(actions::KindStepStart, "build"), ev(actions::KindStepStart, "build"),
                                  ev(actions::KindStepStart, "test"), ev(actions::KindLog, "test", "noise"),
                                  ev(actions::KindStepStart, "", "no job"),
                                  ev(actions::KindJobComplete, "build", "\xf0\x9f\x8f\x81  Job succeeded"),
                                  ev(actions::KindJobComplete, "test", "\xf0\x9f\x8f\x81  Job failed"),
                                  ev(actions::KindJobComplete, "deploy", "JOB SUCCEEDED")}) {
    ASSERT_TRUE(events.send(e));
  }
  // Closing lets stream return, so the join below ends and every post is in place before posts()
  // is read.
  events.close();
  task.join();
  EXPECT_EQ(host.posts(), (std::vector<std::string>{
                              "brisko/actions/build pending Running... @aaa",
                              "brisko/actions/test pending Running... @aaa",
                              "brisko/actions/build success Job passed @aaa",
                              "brisko/actions/test failure Job failed @aaa",
                              "brisko/actions/deploy success Job passed @aaa",
                          }));
  // A job seen only at its end got no pending status and is not counted.
  EXPECT_EQ(poster.seen(), (std::set<std::string>{"build", "test"}));
}

// With every post failing, stream logs one line per failure and still handles the job end after
// the failed pending.
TEST(ActionsStatus, FailedPostsAreLoggedAndTheStreamGoesOn) {
  Recorder host;
  host.failing_ = true;
  platform::Event event{.SHA = std::string(40, 'b')};
  ActionsStatusPoster poster(Context::background(), host, event);
  Channel<actions::Event> events(4);
  testkit::LogCapture logs;
  std::thread task([&] { poster.stream(events); });
  // The job name carries control bytes; the log lines below expect them as the literal text
  // "\x1b", not as raw bytes.
  events.send(ev(actions::KindStepStart, "lint\x1b[2J"));
  events.send(ev(actions::KindJobComplete, "lint\x1b[2J", "Job succeeded"));
  events.close();
  task.join();
  EXPECT_EQ(host.posts().size(), 2u);
  auto lines = logs.lines();
  // Exactly one log line per failed post, and nothing else.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[actions-status] brisko/actions/lint\\x1b[2J pending: github api 502: bad gateway"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("[actions-status] brisko/actions/lint\\x1b[2J success: github api 502"), std::string::npos);
}

// isSuccessMessage needs the whole word "succeeded" in any case, so "succeed" is not enough.
// buildStatusSummary(passed, exit, count) ignores the exit code when passed, for example (true, 0,
// 2) gives "all jobs passed (2 statuses posted)". When not passed it reports both the exit code
// and the count.
TEST(ActionsStatus, SuccessMessageAndSummary) {
  EXPECT_TRUE(isSuccessMessage("Job succeeded"));
  EXPECT_TRUE(isSuccessMessage("job SUCCEEDED"));
  EXPECT_FALSE(isSuccessMessage("Job failed"));
  EXPECT_FALSE(isSuccessMessage("succeed"));
  EXPECT_EQ(buildStatusSummary(true, 0, 2),
            "`.github/workflows` ran via Brisko Actions runtime \xe2\x80\x94 all jobs passed (2 statuses posted)");
  EXPECT_EQ(buildStatusSummary(false, 3, 1),
            "`.github/workflows` ran via Brisko Actions runtime \xe2\x80\x94 FAILED (exit 3, 1 job statuses posted)");
}

}  // namespace
}  // namespace brisko::server
