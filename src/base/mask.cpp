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

std::string replaceAll(std::string_view text, const std::vector<std::string>& values) {
  std::string out(text);
  for (const auto& v : values) {
    size_t pos = 0;
    while ((pos = out.find(v, pos)) != std::string::npos) {
      out.replace(pos, v.size(), "***");
      pos += 3;
    }
  }
  return out;
}

}  // namespace

void add(std::string_view value) {
  if (value.size() < kMinLength) return;
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (std::find(r.values.begin(), r.values.end(), value) != r.values.end()) return;
  r.values.emplace_back(value);
  std::stable_sort(r.values.begin(), r.values.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  r.longest = std::max(r.longest, value.size());
}

void addLikely(std::string_view value) {
  if (value.size() >= kMinLikelyLength) add(value);
}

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
  return replaceAll(text, values);
}

StreamMasker::StreamMasker(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void StreamMasker::write(std::string_view piece) {
  size_t longest = 0;
  auto values = snapshot(&longest);
  if (values.empty()) {
    sink_(piece);
    return;
  }
  pending_.append(piece);
  std::string masked = replaceAll(pending_, values);
  // Keep back the longest tail that is a proper prefix of some value: it may complete
  // with the next piece.
  size_t keep = 0;
  for (const auto& v : values) {
    for (size_t n = std::min(v.size() - 1, masked.size()); n > keep; --n) {
      if (masked.compare(masked.size() - n, n, v, 0, n) == 0) {
        keep = n;
        break;
      }
    }
  }
  sink_(std::string_view(masked).substr(0, masked.size() - keep));
  pending_ = masked.substr(masked.size() - keep);
}

void StreamMasker::flush() {
  if (!pending_.empty()) sink_(pending_);
  pending_.clear();
}

}  // namespace brisko::mask
