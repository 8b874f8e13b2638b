#include <system_error>
#include <thread>

#include "actions/actions.h"
#include "base/context.h"
#include "base/process.h"

namespace brisko::actions {

namespace {

// Chunks of act's output (up to 64 KiB each) held between the tee and the line reader.
constexpr std::size_t kPipeChunks = 4;
// How often a wait on a full channel looks at whether the run is being abandoned.
constexpr std::chrono::milliseconds kStallCheck{50};

// Sends on ch, waiting for room like Channel::send, except that the wait ends when
// `abandoned` holds: a receiver that stopped taking values must not keep a cancelled or
// interrupted run (and so act, and the end of the process) waiting. False when not sent.
template <class T>
bool sendUnlessAbandoned(Channel<T>& ch, T value, const std::function<bool()>& abandoned) {
  for (;;) {
    switch (ch.sendFor(value, kStallCheck)) {
      case Channel<T>::SendResult::Sent: return true;
      case Channel<T>::SendResult::Closed: return false;
      case Channel<T>::SendResult::TimedOut:
        if (abandoned()) return false;
    }
  }
}

// act's standard output on its way to the caller: each chunk goes to the line reader
// first (when events are wanted), then to the writer. Once the line reader has stopped
// (end of its input, or a line over the limit) the chunks go to the writer alone, so a
// reader that gave up never holds act back.
class StdoutTee {
 public:
  StdoutTee(const Writer& out, const std::shared_ptr<Channel<Event>>& events, std::function<bool()> abandoned)
      : out_(out), abandoned_(std::move(abandoned)) {
    if (!events) return;
    pipe_ = std::make_shared<Channel<std::string>>(kPipeChunks);
    auto parsed = ParseStream([pipe = pipe_] { return pipe->receive(); });
    try {
      forward_ = std::thread([parsed, events, pipe = pipe_, abandoned = abandoned_] {
        // Events the caller no longer takes (its channel closed, or the run abandoned)
        // are dropped, but the reader is still drained so that nothing upstream waits.
        bool sending = true;
        while (auto ev = parsed->receive()) {
          if (sending) sending = sendUnlessAbandoned(*events, std::move(*ev), abandoned);
        }
        pipe->close();
      });
    } catch (const std::system_error&) {
      pipe_->close();  // no thread, no events: the output is still copied
      pipe_.reset();
    }
  }
  ~StdoutTee() { finish(); }
  StdoutTee(const StdoutTee&) = delete;
  StdoutTee& operator=(const StdoutTee&) = delete;

  void write(std::string_view chunk) {
    if (pipe_ && !sendUnlessAbandoned(*pipe_, std::string(chunk), abandoned_)) {
      pipe_->close();
      pipe_.reset();
    }
    if (out_) out_(chunk);
  }

  // act's output has ended: waits until every event of it was sent.
  void finish() {
    if (pipe_) pipe_->close();
    pipe_.reset();
    if (forward_.joinable()) forward_.join();
  }

 private:
  const Writer& out_;
  std::function<bool()> abandoned_;
  std::shared_ptr<Channel<std::string>> pipe_;
  std::thread forward_;
};

}  // namespace

Result<RunResult> Runner::Run(const ContextPtr& ctx, const RunOptions& opts) const {
  if (auto st = opts.Validate(); !st) return fail(Error::wrap("invalid options", st.error()));
  auto act = ActBinary();
  if (!act) return fail(act.error());

  // From before the private files exist until they are removed, SIGINT, SIGTERM and
  // SIGHUP are caught: act's group gets the signal and the files still go before the
  // entry point ends the process by it.
  proc::InterruptScope interrupts;
  auto built = buildArgs(opts);
  if (!built) return fail(built.error());

  RunResult result;
  result.Args = built->args;

  proc::Options o;
  o.argv.reserve(built->args.size() + 1);
  o.argv.push_back(*act);
  o.argv.insert(o.argv.end(), built->args.begin(), built->args.end());
  o.dir = opts.WorkDir;
  o.envMode = proc::EnvMode::Inherit;
  if (Environment) {
    o.envMode = proc::EnvMode::Exact;
    o.env = *Environment;
  }
  o.mergeOutput = false;
  o.tailLimit = 1;  // the output goes to the writers; nothing is kept here
  o.ctx = ctx;

  StdoutTee stdoutTee(Stdout, Events, [ctx] { return proc::interrupted() != 0 || (ctx && ctx->done()); });
  o.onStdout = [&](std::string_view s) { stdoutTee.write(s); };
  o.onStderr = [&](std::string_view s) {
    if (Stderr) Stderr(s);
  };

  const auto start = std::chrono::steady_clock::now();
  proc::Result r = proc::run(o);
  stdoutTee.finish();
  result.Duration = std::chrono::steady_clock::now() - start;

  if (!r.started) return fail("start act: " + r.startError);
  if (r.exitCode == 0) {
    result.Success = true;
    result.ExitCode = 0;
  } else {
    result.ExitCode = r.exitCode > 0 ? r.exitCode : -1;  // -1: ended by a signal
  }
  return result;
}

}  // namespace brisko::actions
