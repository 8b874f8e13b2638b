#include "base/mask.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/fs.h"
#include "base/git.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/walk.h"

namespace brisko::mask {

namespace {

using Span = std::pair<size_t, size_t>;  // [begin, end) in the raw text

static_assert(kMinLength >= 2, "the finder reads values two bytes at a time");

// Finds every occurrence of every value in one pass over a text (Wu-Manber): a window as
// long as the shortest value slides along the text, and the window's last two bytes say
// how far it may move without passing the start of any value. Only where they end some
// value's first window bytes are the values compared. Secrets are long and look like no
// text around them, so the window mostly moves by nearly its whole length: ten values
// that share a prefix cost one pass, not ten, and about what one value costs.
class Finder {
 public:
  explicit Finder(std::vector<std::string> values) : values_(std::move(values)) {
    window_ = values_.front().size();
    for (const auto& v : values_) {
      window_ = std::min(window_, v.size());
      longest_ = std::max(longest_, v.size());
    }
    const auto unchanged = static_cast<std::uint8_t>(std::min<size_t>(window_ - 1, 255));
    shift_.assign(size_t{1} << 16, unchanged);
    for (size_t i = 0; i < values_.size(); ++i) {
      const char* v = values_[i].data();
      for (size_t j = 1; j < window_; ++j) {
        std::uint8_t& s = shift_[pairAt(v + j - 1)];
        s = std::min(s, static_cast<std::uint8_t>(std::min<size_t>(window_ - 1 - j, 255)));
      }
      ends_.emplace_back(pairAt(v + window_ - 2), i);
    }
    std::sort(ends_.begin(), ends_.end());
  }

  size_t longest() const { return longest_; }

  // Every occurrence, overlapping ones and values inside others included, in no order.
  std::vector<Span> find(std::string_view text) const {
    std::vector<Span> hits;
    const size_t n = text.size();
    if (n < window_) return hits;
    // Each step waits on two loads, the text's and the table's. Four scans over four
    // stretches of the window's end positions, stepped in turn, wait on theirs together
    // (twice the speed of one scan); a scan stops where the next one starts.
    constexpr size_t kScans = 4;
    const size_t first = window_ - 1, stretch = (n - first) / kScans;
    size_t pos[kScans], end[kScans];
    for (size_t k = 0; k < kScans; ++k) {
      pos[k] = first + k * stretch;
      end[k] = k + 1 == kScans ? n : first + (k + 1) * stretch;
    }
    auto step = [&](size_t& at) {
      const unsigned key = pairAt(text.data() + at - 1);
      if (const unsigned s = shift_[key]; s != 0) {
        at += s;
        return;
      }
      compare(text, at + 1 - window_, key, hits);
      ++at;
    };
    while (pos[0] < end[0] && pos[1] < end[1] && pos[2] < end[2] && pos[3] < end[3]) {
      step(pos[0]);
      step(pos[1]);
      step(pos[2]);
      step(pos[3]);
    }
    for (size_t k = 0; k < kScans; ++k) {
      while (pos[k] < end[k]) step(pos[k]);
    }
    return hits;
  }

 private:
  // Two bytes as one table index (in the machine's byte order: the values and the text
  // are read the same way).
  static unsigned pairAt(const char* p) {
    std::uint16_t key;
    std::memcpy(&key, p, sizeof key);
    return key;
  }

  // The values whose first window bytes end with key, compared at start.
  void compare(std::string_view text, size_t start, unsigned key, std::vector<Span>& hits) const {
    for (auto it = std::lower_bound(ends_.begin(), ends_.end(), std::pair<unsigned, size_t>(key, 0));
         it != ends_.end() && it->first == key; ++it) {
      const std::string& v = values_[it->second];
      if (text.substr(start, v.size()) == v) hits.emplace_back(start, start + v.size());
    }
  }

  std::vector<std::string> values_;
  size_t window_ = 0;
  size_t longest_ = 0;
  std::vector<std::uint8_t> shift_;  // by a window's last two bytes
  std::vector<std::pair<unsigned, size_t>> ends_;  // the last two bytes of each value's window, and the value
};

struct Registry {
  std::mutex mu;
  std::vector<std::string> values;
  std::shared_ptr<const Finder> finder;  // over values; made when first needed after a change
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// The finder of the values registered now; null when there are none. Made once per change
// of the set (a run registers its secrets one by one, then masks), not for each piece of a
// stream.
std::shared_ptr<const Finder> current() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (!r.finder && !r.values.empty()) r.finder = std::make_shared<const Finder>(r.values);
  return r.finder;
}

void addOne(std::string_view value, size_t minLength) {
  if (value.size() < minLength) return;
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (std::find(r.values.begin(), r.values.end(), value) != r.values.end()) return;
  r.values.emplace_back(value);
  r.finder.reset();
}

// A multi-line value (a key file in a variable) is also masked line by line: tools print
// such values one line at a time, often behind a prefix of their own.
void addValue(std::string_view value, size_t minLength) {
  addOne(value, minLength);
  if (value.find('\n') == std::string_view::npos) return;
  for (std::string_view line : splitLines(value)) addOne(trimSpace(line), minLength);
}

// Where text holds a registered value, overlapping occurrences merged into one span:
// a value that overlaps another is hidden whole too, never cut by the other's mask.
std::vector<Span> covered(std::string_view text, const Finder& finder) {
  std::vector<Span> hits = finder.find(text);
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

namespace {

// Dotenv files are small; anything far larger is not one worth reading for this.
constexpr size_t kMaxDotEnvSize = 1 << 20;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A quoted value starting at text[at] (the opening quote); `at` moves past the closing
// quote, or to the end when there is none.
std::string quotedValue(std::string_view text, size_t& at) {
  const char quote = text[at++];
  std::string v;
  while (at < text.size() && text[at] != quote) {
    char c = text[at++];
    if (quote == '"' && c == '\\' && at < text.size()) {
      const char e = text[at++];
      c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      if (e != 'n' && e != 't' && e != 'r' && e != '"' && e != '\\') v += '\\';
    }
    v += c;
  }
  if (at < text.size()) ++at;
  return v;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseDotEnv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = trimSpace(text.substr(at, eol - at));
    at = eol + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export") && line.size() > 6 && isBlank(line[6])) line = trimSpace(line.substr(7));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trimSpace(line.substr(0, eq)));
    if (key.empty()) continue;
    // Where the value starts in the whole text: a quoted one may run over several lines.
    size_t v = static_cast<size_t>(line.data() - text.data()) + eq + 1;
    while (v < text.size() && isBlank(text[v])) ++v;
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
      std::string value = quotedValue(text, v);
      out.emplace_back(std::move(key), std::move(value));
      const size_t next = text.find('\n', v);
      at = next == std::string_view::npos ? text.size() : next + 1;
      continue;
    }
    std::string_view value = text.substr(v, eol - std::min(v, eol));
    if (size_t hash = value.find(" #"); hash != std::string_view::npos) value = value.substr(0, hash);
    if (size_t hash = value.find("\t#"); hash != std::string_view::npos) value = value.substr(0, hash);
    out.emplace_back(std::move(key), std::string(trimSpace(value)));
  }
  return out;
}

void addOutgoingSecrets(const std::string& folder) {
  std::map<std::string, std::string> vars;
  for (auto& [name, value] : proc::environ()) vars[name] = std::move(value);
  addLikelySecrets(vars);
  std::string dir = git::gitQuery({"rev-parse", "--show-toplevel"}, folder);
  if (dir.empty()) dir = folder.empty() ? std::string(".") : folder;
  auto entries = fs::readDir(dir, true, ".env");
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.isDir || (e.name != ".env" && !e.name.starts_with(".env."))) continue;
    auto text = fs::readFile(dir + "/" + e.name, kMaxDotEnvSize);
    if (!text) continue;
    // Any name may hold a secret here (DATABASE_URL with its password): every value counts.
    for (const auto& [key, value] : parseDotEnv(*text)) addLikely(value);
  }
}

void reset() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.values.clear();
  r.finder.reset();
}

bool empty() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  return r.values.empty();
}

std::string apply(std::string_view text) {
  auto finder = current();
  if (!finder) return std::string(text);
  return replaceSpans(text, text.size(), covered(text, *finder));
}

StreamMasker::StreamMasker(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void StreamMasker::write(std::string_view piece) {
  auto finder = current();
  pending_.append(piece);
  if (!finder) {
    flush();
    return;
  }
  const size_t longest = finder->longest();
  // A value that is still to complete starts within the last longest-1 bytes: those wait
  // for the next piece, and so does a masked span that reaches into them, since it may
  // grow. Everything before is final and goes out masked.
  size_t cut = pending_.size() > longest - 1 ? pending_.size() - (longest - 1) : 0;
  const auto spans = covered(pending_, *finder);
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
