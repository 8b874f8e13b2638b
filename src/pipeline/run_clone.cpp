#include "pipeline/run_clone.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/fs.h"
#include "base/paths.h"
#include "pipeline/clone_copy.h"

namespace brisko::pipeline {

namespace {

// Rewrites the occurrences of top in text from `from` on. Without `final`, stops where an
// occurrence may still be completing at the end and returns that position.
std::size_t rewrite(std::string_view text, const std::string& top, bool final, std::string& out) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t at = text.find(top, i);
    if (at == std::string_view::npos) break;
    const std::size_t after = at + top.size();
    if (after == text.size() && !final) {
      out.append(text.substr(i, at - i));
      return at;
    }
    const char next = after < text.size() ? text[after] : '\n';
    if (pathChar(next)) {  // another folder whose name begins the same way
      out.append(text.substr(i, after - i));
      i = after;
      continue;
    }
    out.append(text.substr(i, at - i));
    if (next == '/') {
      i = after + 1;
    } else {
      out += '.';
      i = after;
    }
  }
  // Only an end that may still begin the top waits: the longest one that is a start of it.
  std::size_t keep = 0;
  if (!final && !top.empty()) {
    for (std::size_t at = std::max(i, text.size() - std::min(text.size(), top.size() - 1)); at < text.size(); ++at) {
      if (top.starts_with(text.substr(at))) {
        keep = text.size() - at;
        break;
      }
    }
  }
  out.append(text.substr(i, text.size() - i - keep));
  return text.size() - keep;
}

}  // namespace

Result<WorkClone> WorkClone::make(const std::string& dir, const std::string& parent) {
  // The developer's repository is found as git finds it here, with what a hook exports
  // for it; the clone's own commands, and everything after them, run without that.
  auto src = locateWork(dir);
  if (!src) return fail(src.error());

  WorkClone c;
  // Named after the developer's folder, as a CI checkout is named after the repository.
  auto made = fs::mkdirUnique(parent + "/" + fs::baseName(src->top), 0700);
  if (!made) return fail(made.error());
  c.owner_ = true;
  // The path the checks see as their folder, and so the one their output names.
  auto real = fs::realPath(*made);
  c.top_ = real ? *real : *made;
  struct stat folder{};
  if (::lstat(fs::dirName(c.top_).c_str(), &folder) != 0) return fail(errnoError("stat", fs::dirName(c.top_), errno));
  c.parent_ = {folder.st_dev, folder.st_ino};
  // Beside the clone, after it, so that the clone keeps the repository's name.
  auto tmp = fs::mkdirUnique(fs::dirName(c.top_) + "/tmp", 0700);
  if (!tmp) return fail(tmp.error());
  c.tmpDir_ = *tmp;
  // Held from now on, so that no folder made again later passes as either.
  auto folders = RunFolders::record(c.top_, c.tmpDir_);
  if (!folders) return fail(folders.error());
  c.folders_ = std::move(*folders);
  c.sourceTop_ = src->top;
  c.workDir_ = src->prefix.empty() ? c.top_ : c.top_ + "/" + src->prefix;
  while (c.workDir_.size() > 1 && c.workDir_.back() == '/') c.workDir_.pop_back();
  if (auto st = copyIntoClone(*src, c.top_); !st) return fail(st.error());
  // A stage's folder that only the run makes must exist where the checks start.
  if (auto st = fs::mkdirAll(c.workDir_); !st) return fail(st.error());
  return c;
}

WorkClone::WorkClone(WorkClone&& o) noexcept
    : top_(std::move(o.top_)),
      sourceTop_(std::move(o.sourceTop_)),
      workDir_(std::move(o.workDir_)),
      tmpDir_(std::move(o.tmpDir_)),
      parent_(o.parent_),
      folders_(std::move(o.folders_)),
      owner_(std::exchange(o.owner_, false)) {}

WorkClone::~WorkClone() {
  // What cannot go (a mount a check left in the clone) stays for the removal of the run's
  // folder around it, which names it.
  if (!owner_ || top_.empty()) return;
  // Nothing of the run holds its folders from now on.
  if (folders_) folders_->release();
  // What a check mounted over the run's folder (or replaced it with) is not the clone's.
  struct stat now{};
  if (::lstat(fs::dirName(top_).c_str(), &now) != 0 || now.st_dev != parent_.first || now.st_ino != parent_.second) {
    return;
  }
  // A link left in their place goes, never followed.
  (void)fs::removeAll(top_);
  if (!tmpDir_.empty()) (void)fs::removeAll(tmpDir_);
  if (folders_) {
    for (const std::string& aside : folders_->putAside()) (void)fs::removeAll(aside);
  }
}

RunEnv WorkClone::env() const { return cloneRunEnv(sourceTop_, top_, tmpDir_, folders_); }

std::string WorkClone::composeProject() const { return composeProjectName(sourceTop_); }

std::string ClonePathRewriter::write(std::string_view piece) {
  pending_.append(piece);
  std::string out;
  const std::size_t done = rewrite(pending_, top_, false, out);
  pending_.erase(0, done);
  return out;
}

std::string ClonePathRewriter::flush() {
  std::string out;
  rewrite(pending_, top_, true, out);
  pending_.clear();
  return out;
}

std::string ClonePathRewriter::apply(std::string_view text) const {
  std::string out;
  rewrite(text, top_, true, out);
  return out;
}

}  // namespace brisko::pipeline
