#include "pipeline/run_env.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"

namespace brisko::pipeline {

namespace {

// The row of cloneVariables that name takes, or none.
const CloneVariable* cloneVariable(std::string_view name) {
  for (const CloneVariable& v : cloneVariables()) {
    if (v.name.ends_with('*') ? name.starts_with(v.name.substr(0, v.name.size() - 1)) : name == v.name) return &v;
  }
  return nullptr;
}

// The developer's tree as paths may spell it: as git names it, with its links resolved,
// and as the shell that started brisko names it (PWD through a linked folder).
std::vector<std::string> treeSpellings(const std::string& top) {
  std::vector<std::string> out = {top};
  auto add = [&](std::string s) {
    if (s.size() > 1 && std::ranges::find(out, s) == out.end()) out.push_back(std::move(s));
  };
  const auto real = fs::realPath(top);
  if (real) add(*real);
  const char* pwd = std::getenv("PWD");
  if (pwd == nullptr || pwd[0] != '/') return out;
  const std::string logical = fs::cleanPath(pwd);
  const auto pwdReal = fs::realPath(logical);
  if (!pwdReal) return out;
  for (const std::string& t : std::vector<std::string>(out)) {
    if (!pwdReal->starts_with(t) || (pwdReal->size() > t.size() && (*pwdReal)[t.size()] != '/')) continue;
    const std::string rest = pwdReal->substr(t.size());
    if (logical.ends_with(rest)) add(logical.substr(0, logical.size() - rest.size()));
  }
  return out;
}

// Where a spelling of the tree begins a path in text: at its start or after a character
// that ends a word, and followed by its end, "/" or a character that is not a path's.
bool pathStartsAt(std::string_view text, std::size_t at, std::size_t length) {
  if (at > 0 && (pathChar(text[at - 1]) || text[at - 1] == '/')) return false;
  const std::size_t after = at + length;
  return after == text.size() || !pathChar(text[after]);
}

// text with every path in the tree leading to the same place in the clone.
std::string mapTree(std::string_view text, const std::vector<std::string>& tree, const std::string& clone) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t matched = 0;
    for (const std::string& t : tree) {
      if (text.substr(i).starts_with(t) && pathStartsAt(text, i, t.size())) matched = std::max(matched, t.size());
    }
    if (matched > 0) {
      out += clone;
      i += matched;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Whether value names the tree or a path in it.
bool namesTree(std::string_view value, const std::vector<std::string>& tree) {
  for (const std::string& t : tree) {
    for (std::size_t at = value.find(t); at != std::string_view::npos; at = value.find(t, at + 1)) {
      if (pathStartsAt(value, at, t.size())) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> repositoryVariables() {
  std::vector<std::string> names;
  for (const CloneVariable& v : cloneVariables()) {
    if (v.setBy == "git") names.emplace_back(v.name);
  }
  return names;
}

RunEnv cloneRunEnv(const std::string& sourceTop, const std::string& cloneTop, const std::string& tmpDir,
                   std::shared_ptr<RunFolders> folders) {
  RunEnv e{.pwdIsDir = true, .tmpDir = tmpDir, .folders = std::move(folders)};
  // Named whether this process has them or not: what it has now is all that is read.
  for (const CloneVariable& v : cloneVariables()) {
    if (v.inherit == Inherit::Never && !v.name.ends_with('*')) e.unset.emplace_back(v.name);
  }
  const std::vector<std::string> tree = treeSpellings(sourceTop);
  for (auto& [name, value] : proc::environ()) {
    const CloneVariable* v = cloneVariable(name);
    if (v == nullptr) continue;
    switch (v->inherit) {
      case Inherit::Never:
        if (v->name.ends_with('*')) e.unset.push_back(std::move(name));  // a name alone is unset above
        break;
      case Inherit::UnlessInTree:
        if (namesTree(value, tree)) e.unset.push_back(std::move(name));
        break;
      case Inherit::MappedToClone:
        if (std::string mapped = mapTree(value, tree, cloneTop); mapped != value) {
          e.set.emplace_back(std::move(name), std::move(mapped));
        }
        break;
    }
  }
  // Over the developer's own export too, which names their services.
  e.set.emplace_back("COMPOSE_PROJECT_NAME", composeProjectName(sourceTop));
  return e;
}

std::string composeProjectName(const std::string& top) {
  const std::string real = fs::realPath(top).value_or(top);
  // As compose makes a project name of a folder's: lower case, only letters, digits, "-"
  // and "_", beginning with a letter or a digit.
  std::string name;
  for (char c : lower(fs::baseName(real))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || ((c == '-' || c == '_') && !name.empty())) name += c;
  }
  // Two repositories of one folder name (x/same, y/same), or of names compose cannot
  // spell (日本, ___), are told apart by where they really lie.
  const std::string where = fmt::format("{:016x}", crypto::fastHash(real)).substr(0, 8);
  return (name.empty() ? "" : name + "-") + where + "-brisko";
}

bool pathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

Status RunEnv::applyTo(proc::Options& o) const {
  if (folders) {
    if (auto st = folders->check(); !st) return st;
  }
  o.unset.insert(o.unset.end(), unset.begin(), unset.end());
  std::vector<std::pair<std::string, std::string>> all;
  if (pwdIsDir && o.dir.starts_with('/')) all.emplace_back("PWD", fs::cleanPath(o.dir));
  if (!tmpDir.empty()) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) all.emplace_back(name, tmpDir);
  }
  all.insert(all.end(), set.begin(), set.end());
  if (!all.empty()) {
    if (o.envMode == proc::EnvMode::Inherit) o.envMode = proc::EnvMode::Overlay;
    // Before o's own entries, which win.
    o.env.insert(o.env.begin(), all.begin(), all.end());
  }
  // A check, deploy or skill step that calls brisko finds this one.
  proc::reachSelfOnPath(o);
  return ok();
}


}  // namespace brisko::pipeline
