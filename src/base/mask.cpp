#include "base/mask.h"

#include <algorithm>
#include <mutex>

#include "base/strings.h"

namespace brisko::mask {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::string> values;  // longest first
  size_t longest = 0;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

std::vector<std::string> snapshot(size_t* longest) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (longest) *longest = r.longest;
  return r.values;
}

void addOne(std::string_view value, size_t minLength) {
  if (value.size() < minLength) return;
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (std::find(r.values.begin(), r.values.end(), value) != r.values.end()) return;
  r.values.emplace_back(value);
  std::stable_sort(r.values.begin(), r.values.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  r.longest = std::max(r.longest, value.size());
}

// A multi-line value (a key file in a variable) is also masked line by line: tools print
// such values one line at a time, often behind a prefix of their own.
void addValue(std::string_view value, size_t minLength) {
  addOne(value, minLength);
  if (value.find('\n') == std::string_view::npos) return;
  for (std::string_view line : splitLines(value)) addOne(trimSpace(line), minLength);
}

using Span = std::pair<size_t, size_t>;  // [begin, end) in the raw text

// Where text holds a registered value, overlapping occurrences merged into one span:
// a value that overlaps another is hidden whole too, never cut by the other's mask.
std::vector<Span> covered(std::string_view text, const std::vector<std::string>& values) {
  std::vector<Span> hits;
  for (const auto& v : values) {
    for (size_t pos = text.find(v); pos != std::string_view::npos; pos = text.find(v, pos + 1)) {
      hits.emplace_back(pos, pos + v.size());
    }
  }
  std::sort(hits.begin(), hits.end());
  std::vector<Span> spans;
  for (const auto& h : hits) {
    if (!spans.empty() && h.first < spans.back().second) {
      spans.back().second = std::max(spans.back().second, h.second);
    } else {
      spans.push_back(h);
    }
  }
  return spans;
}

// The text up to `end` with each span (all of which end by then) replaced by "***".
std::string replaceSpans(std::string_view text, size_t end, const std::vector<Span>& spans) {
  std::string out;
  out.reserve(end);
  size_t at = 0;
  for (const auto& [b, e] : spans) {
    if (e > end) break;
    out.append(text.substr(at, b - at));
    out += "***";
    at = e;
  }
  out.append(text.substr(at, end - at));
  return out;
}

}  // namespace

void add(std::string_view value) { addValue(value, kMinLength); }

void addLikely(std::string_view value) { addValue(value, kMinLikelyLength); }

bool isLikelySecret(std::string_view name) {
  static constexpr std::string_view kWords[] = {"key",     "secret",  "token", "password", "credential",
                                                "api_key", "private", "auth",  "bearer"};
  const std::string low = lower(name);
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return low.find(w) != std::string::npos; });
}

void addLikelySecrets(const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) {
    if (isLikelySecret(name)) addLikely(value);
  }
}

void reset() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.values.clear();
  r.longest = 0;
}

bool empty() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  return r.values.empty();
}

std::string apply(std::string_view text) {
  auto values = snapshot(nullptr);
  if (values.empty()) return std::string(text);
  return replaceSpans(text, text.size(), covered(text, values));
}

StreamMasker::StreamMasker(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void StreamMasker::write(std::string_view piece) {
  size_t longest = 0;
  auto values = snapshot(&longest);
  pending_.append(piece);
  if (values.empty()) {
    flush();
    return;
  }
  // A value that is still to complete starts within the last longest-1 bytes: those wait
  // for the next piece, and so does a masked span that reaches into them, since it may
  // grow. Everything before is final and goes out masked.
  size_t cut = pending_.size() > longest - 1 ? pending_.size() - (longest - 1) : 0;
  const auto spans = covered(pending_, values);
  for (const auto& [b, e] : spans) {
    if (b < cut && e > cut) cut = b;
  }
  if (cut == 0) return;
  sink_(replaceSpans(pending_, cut, spans));
  pending_.erase(0, cut);
}

void StreamMasker::flush() {
  if (pending_.empty()) return;
  std::string out = apply(pending_);
  pending_.clear();
  sink_(out);
}

}  // namespace brisko::mask
