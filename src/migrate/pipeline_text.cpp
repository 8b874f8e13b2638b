#include "migrate/pipeline_text.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"
#include "base/yaml.h"
#include "config/config.h"
#include "migrate/toolkit.h"

namespace brisko::migrate {

namespace {

// Longer keys need YAML's explicit "? " form.
constexpr std::size_t kMaxImplicitKey = 1000;

bool gitLabNeedsQuoting(std::string_view command) {
  if (command.find_first_of("#:&*!|>'\"%@`") != std::string_view::npos) return true;
  return !command.empty() && (command.front() == '-' || command.front() == '?' || command.front() == ' ');
}

// Characters a literal block can hold as they are.
bool blockSafe(char32_t cp) {
  if (cp == '\n' || cp == '\t') return true;
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return false;
  return cp != 0x2028 && cp != 0x2029 && cp != 0xFEFF && cp != 0xFFFE && cp != 0xFFFF;
}

void pad(std::string& out, int indent) { out.append(static_cast<std::size_t>(indent), ' '); }

void writeList(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += fmt::format("    {}:\n", key);
  for (const std::string& item : items) out += fmt::format("      - {}\n", yaml::scalar(item));
}

void writeComment(std::string& out, std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    pad(out, 6);
    if (!line.starts_with('#')) out += "# ";
    out.append(line);
    out += '\n';
    start = end + 1;
  }
}

// The check's own lines (from "- name:" on) at the indentation of a check entry.
std::string renderCheck(const PlannedCheck& check) {
  std::string out = fmt::format("      - name: {}\n", yaml::scalar(check.name));
  if (check.run) out += "        run:" + renderRun(*check.run, check.style, 10);
  if (check.allowFailure) out += "        allow_failure: true\n";
  return out;
}

// The check commented out line by line: taking "# " off each line after the indentation
// gives the check back. Lines of a literal block keep their own indentation after "# ".
void writeGuarded(std::string& out, const PlannedCheck& check) {
  pad(out, 6);
  out += std::string(kGuardMarker) + yaml::comment(check.guard) + "\n";
  std::string text = renderCheck(check);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end - start);
    // Every line of renderCheck starts with at least six blanks, or is empty (a block's
    // empty line).
    pad(out, 6);
    out += line.size() > 6 ? "# " + std::string(line.substr(6)) : std::string("#");
    out += '\n';
    start = end + 1;
  }
}

}  // namespace

std::string joinGuards(std::string_view outer, std::string_view inner) {
  if (outer.empty()) return std::string(inner);
  if (inner.empty()) return std::string(outer);
  return fmt::format("{}{}{}", outer, kGuardSeparator, inner);
}

std::string guardWarning(std::string_view place, std::string_view condition) {
  return fmt::format("{} runs only when \"{}\" — written commented out (marked \"{}\"); uncomment to run it", place,
                     condition, trimSpace(kGuardMarker));
}

std::optional<std::string> literalBlock(std::string_view value, int indent) {
  if (value.find('\n') == std::string_view::npos) return std::nullopt;
  std::string_view body = value;
  bool finalBreak = body.ends_with('\n');
  if (finalBreak) body.remove_suffix(1);
  // A first line that is empty or indented would change the detected indentation; more
  // than one final line break would be clipped.
  if (body.empty() || body.ends_with('\n')) return std::nullopt;
  if (body.front() == ' ' || body.front() == '\t' || body.front() == '\n') return std::nullopt;
  for (std::size_t i = 0; i < value.size();) {
    gotext::DecodedRune r = gotext::decodeRune(value.substr(i));
    if ((r.rune == gotext::kRuneError && r.size == 1) || !blockSafe(r.rune)) return std::nullopt;
    i += static_cast<std::size_t>(r.size);
  }
  std::string out = finalBreak ? " |\n" : " |-\n";
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    // Lines of only blanks or tabs would be read as (part of) the indentation.
    if (!line.empty() && line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    if (!line.empty()) {
      pad(out, indent);
      out.append(line);
    }
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string renderRun(std::string_view command, RunStyle style, int indent) {
  if (style == RunStyle::Quoted) return " " + yamlScalar(command) + "\n";
  if (auto block = literalBlock(command, indent)) return *block;
  if (style == RunStyle::GitLab && gitLabNeedsQuoting(command)) return " " + yaml::quoted(command) + "\n";
  return " " + yaml::scalar(command) + "\n";
}

std::string renderPipeline(const PipelinePlan& plan) {
  std::string out = plan.preamble;
  if (plan.triggers) out += kTriggersHeader;
  if (plan.inClone) out += kWorkspaceCloneHeader;
  out += kStagesKey;
  for (const PlannedStage& stage : plan.stages) {
    out += fmt::format("  - name: {}\n", yaml::scalar(stage.name));
    if (!stage.dir.empty()) out += fmt::format("    dir: {}\n", yaml::scalar(stage.dir));
    out += "    checks:\n";
    for (const PlannedCheck& check : stage.checks) {
      if (check.comment) {
        writeComment(out, *check.comment);
      } else if (!check.guard.empty()) {
        writeGuarded(out, check);
      } else {
        out += renderCheck(check);
      }
    }
    writeList(out, "depends_on", stage.dependsOn);
    if (!stage.env.empty()) {
      out += "    env:\n";
      for (const auto& [key, value] : stage.env) {
        std::string k = yaml::scalar(key);
        if (k.size() > kMaxImplicitKey) {
          out += fmt::format("      ? {}\n      : {}\n", k, yaml::quoted(value));
        } else {
          out += fmt::format("      {}: {}\n", k, yaml::quoted(value));
        }
      }
    }
    writeList(out, "only_on", stage.onlyOn);
    if (stage.continueOnError) out += "    continue_on_error: true\n";
    if (stage.parallel) out += "    parallel: true\n";
  }
  return out;
}

namespace {

constexpr std::string_view kCheckIndent = "      ";

// The names of the text's stages in order, and for each line the index of the stage entry
// it belongs to (-1 before the first). Stage entries are the "  - " lines after the
// top-level "stages:" key, which is how both this writer and the model's writer put them.
struct StageLines {
  std::vector<std::string> names;
  std::vector<int> stageOf;
};

std::optional<StageLines> stageLines(const std::vector<std::string_view>& lines, std::string_view text) {
  auto loaded = config::Parse(text);
  if (!loaded) return std::nullopt;
  StageLines out;
  for (const config::Stage& s : loaded->Stages) out.names.push_back(s.Name);
  bool inStages = false;
  int stage = -1;
  for (std::string_view line : lines) {
    if (!line.empty() && line.front() != ' ' && line.front() != '#') inStages = line.starts_with("stages:");
    if (inStages && line.starts_with("  - ")) ++stage;
    out.stageOf.push_back(inStages ? stage : -1);
  }
  if (stage + 1 != static_cast<int>(out.names.size())) return std::nullopt;
  return out;
}

// A comment line at a check entry's indentation: of a comment entry, or of a guarded check
// written commented out.
bool isCheckComment(std::string_view line) { return line.starts_with("      #"); }

// The lines after a guarded check's "# - name:" line that still belong to it.
bool continuesGuardedCheck(std::string_view line) {
  return line == "      #" || line.starts_with("      #   ");
}

// Where a line of a stage entry stands relative to its checks list: the "    checks:" line
// opens it and the next line that is not blank and not indented as a check ends it. Lines
// of a check scalar are indented deeper, so "      - " inside the list begins a check.
struct ChecksCursor {
  bool inChecks = false;
  std::size_t entries = 0;  // checks begun so far in this stage

  // Whether the line, read in the same stage as the previous one, ends the list.
  bool ends(std::string_view line) const {
    return inChecks && !line.empty() && !line.starts_with(kCheckIndent);
  }
  static bool beginsCheck(std::string_view line) {
    return line.starts_with(kCheckIndent) && line.substr(kCheckIndent.size()).starts_with("- ");
  }
};

}  // namespace

std::vector<CommentBlock> commentBlocks(std::string_view converted) {
  std::vector<CommentBlock> out;
  if (converted.find("\n      #") == std::string_view::npos) return out;
  const std::vector<std::string_view> lines = splitLines(converted);
  auto stages = stageLines(lines, converted);
  if (!stages) return out;
  const std::string marker = std::string(kCheckIndent) + std::string(kGuardMarker);
  ChecksCursor cursor;
  int current = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int stage = stages->stageOf[i];
    if (stage != current) {
      current = stage;
      cursor = {};
    }
    if (cursor.ends(lines[i])) cursor.inChecks = false;
    if (stage >= 0 && lines[i].starts_with("    checks:")) cursor.inChecks = true;
    if (cursor.inChecks && ChecksCursor::beginsCheck(lines[i])) ++cursor.entries;
    if (stage < 0 || !cursor.inChecks || !isCheckComment(lines[i])) continue;
    // One entry a block: a guarded check (its marker, its name line and the lines that
    // continue it), or the comment lines up to the next marker.
    CommentBlock block{stages->names[static_cast<std::size_t>(stage)], "", cursor.entries};
    const bool guarded =
        lines[i].starts_with(marker) && i + 1 < lines.size() && lines[i + 1].starts_with("      # - name: ");
    std::size_t j = i + (guarded ? 2 : 1);
    auto belongs = [&](std::string_view line) {
      return guarded ? continuesGuardedCheck(line) : isCheckComment(line) && !line.starts_with(marker);
    };
    while (j < lines.size() && stages->stageOf[j] == stage && belongs(lines[j])) ++j;
    for (std::size_t k = i; k < j; ++k) block.lines += std::string(lines[k]) + "\n";
    out.push_back(std::move(block));
    i = j - 1;
  }
  return out;
}

std::string withCommentBlocks(std::string_view text, const std::vector<CommentBlock>& blocks) {
  if (blocks.empty()) return std::string(text);
  const std::vector<std::string_view> lines = splitLines(text);
  auto stages = stageLines(lines, text);
  if (!stages) return std::string(text);
  // Blocks go to the first stage of their name, in their own order.
  std::map<std::string, std::vector<const CommentBlock*>> pending;
  for (const CommentBlock& b : blocks) pending[b.stage].push_back(&b);
  std::string out;
  out.reserve(text.size() + 256);
  ChecksCursor cursor;
  int stage = -1;
  auto append = [&](const CommentBlock& b) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += b.lines;
  };
  // The blocks that stood before the check about to begin (all of them once the list ends).
  auto place = [&](bool all) {
    if (!cursor.inChecks) return;
    auto it = pending.find(stages->names[static_cast<std::size_t>(stage)]);
    if (it == pending.end()) return;
    auto& waiting = it->second;
    std::size_t n = 0;
    while (n < waiting.size() && (all || waiting[n]->after <= cursor.entries)) append(*waiting[n++]);
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
    if (all) pending.erase(it);
  };
  auto flush = [&] {
    place(true);
    cursor.inChecks = false;
  };
  // Blank lines inside the list are held until the next line shows whether the list goes on
  // (a check's text) or ends (the blocks come first, then the blanks).
  std::string blanks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const bool last = i + 1 == lines.size();
    if (line.empty() && cursor.inChecks) {
      if (last) break;
      blanks += '\n';
      continue;
    }
    if (cursor.ends(line) || stages->stageOf[i] != stage) flush();
    out += blanks;
    blanks.clear();
    if (stages->stageOf[i] != stage) {
      stage = stages->stageOf[i];
      cursor = {};
    }
    if (stage >= 0 && (line == "    checks:" || line == "    checks: []")) {
      // An empty list written in flow form could not take the checks once enabled.
      line = "    checks:";
      cursor.inChecks = true;
    } else if (cursor.inChecks && ChecksCursor::beginsCheck(line)) {
      place(false);
      ++cursor.entries;
    }
    if (last && line.empty()) break;
    out.append(line);
    if (!last) out += '\n';
  }
  flush();
  out += blanks;
  return out;
}

void orderByDependencies(std::vector<PlannedStage>& stages, const FindingSink& warnings) {
  std::map<std::string, int> pending;  // stages of each name not yet placed
  for (const PlannedStage& s : stages) ++pending[s.name];
  std::set<std::string> all;
  for (const auto& [name, n] : pending) all.insert(name);

  std::vector<PlannedStage> ordered;
  ordered.reserve(stages.size());
  std::vector<bool> placed(stages.size(), false);
  for (std::size_t round = 0; round < stages.size(); ++round) {
    // The first stage whose dependencies are placed (or name nothing still to come); in a
    // cycle, the first stage left.
    std::size_t pick = stages.size();
    std::size_t firstLeft = stages.size();
    for (std::size_t i = 0; i < stages.size(); ++i) {
      if (placed[i]) continue;
      if (firstLeft == stages.size()) firstLeft = i;
      bool ready = std::all_of(stages[i].dependsOn.begin(), stages[i].dependsOn.end(), [&](const std::string& d) {
        auto it = pending.find(d);
        return it == pending.end() || it->second == 0;
      });
      if (ready) {
        pick = i;
        break;
      }
    }
    if (pick == stages.size()) pick = firstLeft;
    placed[pick] = true;
    --pending[stages[pick].name];
    ordered.push_back(std::move(stages[pick]));
  }

  std::set<std::string> written;
  for (PlannedStage& s : ordered) {
    std::vector<std::string> kept;
    for (std::string& d : s.dependsOn) {
      if (written.contains(d)) {
        kept.push_back(std::move(d));
      } else {
        const std::string place = fmt::format("Stage '{}'", s.name);
        const std::string_view why = all.contains(d) ? "cannot run before it (dependency cycle)"
                                                     : "is not in the converted pipeline";
        warnings.add(place, fmt::format("{} depends on '{}', which {} — dependency dropped", place, d, why));
      }
    }
    s.dependsOn = std::move(kept);
    written.insert(s.name);
  }
  stages = std::move(ordered);
}

}  // namespace brisko::migrate
