#include "actions/actions.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/task.h"

namespace brisko::actions {

namespace {

// The keys read from one of act's JSON log lines.
struct ActJSONLine {
  std::string time, level, msg, job, jobID, step, stepID, stage, rawOutput;
};

// The line decoded as one JSON object with text (or null) values under the keys read;
// nothing when it is not that.
std::optional<ActJSONLine> decodeActLine(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ActJSONLine line;
  const std::pair<const char*, std::string*> keys[] = {
      {"time", &line.time}, {"level", &line.level}, {"msg", &line.msg},       {"job", &line.job},
      {"jobID", &line.jobID}, {"step", &line.step}, {"stepID", &line.stepID}, {"stage", &line.stage},
      {"raw_output", &line.rawOutput},
  };
  for (const auto& [key, field] : keys) {
    auto it = parsed->find(key);
    if (it == parsed->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;  // a value of another type fails the whole line
    *field = it->get<std::string>();
  }
  return line;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Splits a stream into lines, holding back at most kMaxLineSize bytes of an unfinished one.
class LineSplitter {
 public:
  // Adds a piece; false once a line has grown past the limit.
  bool feed(std::string_view chunk, const std::function<void(std::string_view)>& emit) {
    buf_.append(chunk);
    size_t start = 0;
    for (;;) {
      const size_t nl = buf_.find('\n', scanned_);
      if (nl == std::string::npos) break;
      if (nl - start > kMaxLineSize) {
        buf_.clear();
        return false;
      }
      emitLine(std::string_view(buf_).substr(start, nl - start), emit);
      start = nl + 1;
      scanned_ = start;
    }
    buf_.erase(0, start);
    scanned_ = buf_.size();
    return buf_.size() <= kMaxLineSize;
  }
  // The last line, when the stream did not end with a line feed.
  void finish(const std::function<void(std::string_view)>& emit) {
    if (!buf_.empty()) emitLine(buf_, emit);
    buf_.clear();
  }

 private:
  static void emitLine(std::string_view line, const std::function<void(std::string_view)>& emit) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    emit(line);
  }
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no line feed
};

}  // namespace

EventKind classifyMessage(std::string_view message) {
  const std::string low = lower(message);
  if (contains(message, "\u2705") || contains(low, "success - ")) return EventKind(KindStepSuccess);
  if (contains(message, "\u274c") || contains(low, "failure - ")) return EventKind(KindStepFailure);
  if (contains(message, "\u23ed") || contains(low, "skipped")) return EventKind(KindStepSkipped);
  if (contains(message, "\u2b50") || contains(low, "run ")) return EventKind(KindStepStart);
  if (contains(low, "job succeeded") || contains(low, "job failed")) return EventKind(KindJobComplete);
  return EventKind(KindLog);
}

Event classify(std::string_view line) {
  Event ev;
  ev.Kind = KindLog;
  ev.Raw = line;
  const std::string_view trimmed = trimUnicodeSpace(line);
  std::optional<ActJSONLine> j;
  if (!trimmed.empty() && trimmed.front() == '{') j = decodeActLine(trimmed);
  if (!j) {
    ev.Message = line;
    return ev;
  }
  if (auto t = gotext::parseRFC3339(j->time)) ev.Time = *t;
  ev.Step = !j->step.empty() ? j->step : j->stepID;
  ev.Job = !j->job.empty() ? j->job : j->jobID;
  ev.Message = !j->rawOutput.empty() ? j->rawOutput : j->msg;
  ev.Level = j->level;
  ev.Stage = j->stage;
  ev.Kind = classifyMessage(ev.Message);
  return ev;
}

std::shared_ptr<Channel<Event>> ParseStream(ChunkSource source) {
  auto events = std::make_shared<Channel<Event>>(kEventBuffer);
  const bool started = task::detach([events, source = std::move(source)] {
    LineSplitter lines;
    auto send = [&](std::string_view line) { events->send(classify(line)); };
    bool whole = true;
    while (auto chunk = source()) {
      if (!lines.feed(*chunk, send)) {
        whole = false;  // an over-long line: the rest of the stream is not read
        break;
      }
    }
    if (whole) lines.finish(send);
    events->close();
  });
  // Without a reader nothing will ever come: the channel ends at once.
  if (!started) events->close();
  return events;
}

}  // namespace brisko::actions
