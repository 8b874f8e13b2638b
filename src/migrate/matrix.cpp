/*
 * Reads the matrix sections of GitHub, GitLab, CircleCI and Azure jobs into ordered lists of
 * combinations, picks one to run, and writes its values into the job's text. Each reader builds
 * axes with axesOf, multiplies them in product under kMaxMatrixCombinations, and for GitHub and
 * CircleCI drops entries with withoutExcluded. A reader gives none for any shape it cannot read,
 * so one bad value rejects the whole matrix. chooseCombination prefers Linux, then macOS, then any
 * other runner, optionally filtered by an `accepts` predicate, and matrixWarning describes that
 * choice. The put* functions then rewrite the job's scalars, swapping each source's reference
 * syntax for the chosen values, so callers expand, choose and only then substitute.
 */
#include "migrate/matrix.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include <fmt/format.h>

#include "base/strings.h"
#include "migrate/node_text.h"
#include "migrate/step_context.h"

namespace brisko::migrate {

// A named namespace keeps these helpers apart from other files' in a unity build.
namespace matrix_detail {
namespace {

using Axes = std::vector<std::pair<std::string, std::vector<yaml::Node>>>;
using Combinations = std::vector<MatrixCombination>;

// Either marker anywhere in the text counts, so a value such as "v${{ x }}" is refused as a whole,
// not only a bare expression.
bool holdsExpression(std::string_view text) {
  return text.find("${{") != std::string_view::npos || text.find("$[") != std::string_view::npos;
}

// An axis's values: a list, or one value written alone; none for an expression or null.
std::optional<std::vector<yaml::Node>> axisValues(const yaml::Node& value) {
  // List items are not checked, so mappings pass as values; an empty list gives an empty axis,
  // which product turns into no combinations.
  if (value.isSeq()) return value.items;
  // A lone scalar acts as a one-item list ("node: 20" reads like "node: [20]"); a mapping, a null
  // or an expression falls through to none.
  if (value.isScalar() && !value.isNull() && !holdsExpression(value.value)) return std::vector<yaml::Node>{value};
  return std::nullopt;
}

// The axes of a mapping of lists, in its order; none when a value is not one brisko reads.
std::optional<Axes> axesOf(const yaml::Node& map, std::initializer_list<std::string_view> skipped = {}) {
  Axes axes;
  for (const yaml::Pair& p : map.pairs) {
    // Skipped keys are compared exactly, case included, against the key's text form.
    std::string key = textForm(p.key);
    if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) continue;
    auto values = axisValues(p.value);
    // One unreadable value rejects the whole mapping, not just its own axis.
    if (!values) return std::nullopt;
    axes.emplace_back(std::move(key), std::move(*values));
  }
  return axes;
}

// Every combination of the axes, the first axis outermost; none when there are more than
// `budget`. No axes give no combination.
std::optional<Combinations> product(const Axes& axes, std::size_t budget) {
  // No axes gives an empty list rather than one empty combination, so gitHubMatrix builds an
  // include-only matrix entirely from added entries.
  if (axes.empty()) return Combinations{};
  std::size_t n = 1;
  for (const auto& [key, values] : axes) {
    // An empty axis leaves nothing to combine, so the product is empty even when other axes have
    // values.
    if (values.empty()) return Combinations{};
    // Compares against budget divided by the axis size so that n times the size can never
    // overflow. With budget 4096 and axes of 64, 64 and 2, n reaches 4096; then 4096 > 2048, so it
    // gives none. A budget of 0 gives none at once.
    if (n > budget / values.size()) return std::nullopt;
    n *= values.size();
  }
  Combinations out;
  out.reserve(n);
  // An odometer of indexes, one per axis, starting at the first value of each.
  std::vector<std::size_t> at(axes.size(), 0);
  for (std::size_t k = 0; k < n; ++k) {
    MatrixCombination c;
    for (std::size_t i = 0; i < axes.size(); ++i) c.emplace_back(axes[i].first, axes[i].second[at[i]]);
    out.push_back(std::move(c));
    // Steps the last axis fastest and carries leftward, so os [a, b] by node [1, 2] gives (a,1),
    // (a,2), (b,1), (b,2). After the last combination every index wraps to 0, and the loop ends on
    // k.
    for (std::size_t i = axes.size(); i-- > 0;) {
      if (++at[i] < axes[i].second.size()) break;
      at[i] = 0;
    }
  }
  return out;
}

// Values match when their flowText renderings are equal, so lists and mappings compare by content.
bool sameValue(const yaml::Node& a, const yaml::Node& b) { return flowText(a) == flowText(b); }

// Exact, case-sensitive key match; the first pair with the key wins, and null means the
// combination lacks it.
const yaml::Node* valueOf(const MatrixCombination& c, std::string_view key) {
  for (const auto& [k, v] : c) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Whether every entry of the mapping has the same value in the combination.
bool matches(const MatrixCombination& c, const yaml::Node& entry) {
  // A key the combination lacks fails the match. An empty mapping would match everything, which is
  // why callers screen it out.
  return std::all_of(entry.pairs.begin(), entry.pairs.end(), [&](const yaml::Pair& p) {
    const yaml::Node* v = valueOf(c, textForm(p.key));
    return v != nullptr && sameValue(*v, p.value);
  });
}

// The combinations no entry of an `exclude` list matches; none when the list is not one.
std::optional<Combinations> withoutExcluded(Combinations combinations, const yaml::Node* exclude) {
  // A missing or null `exclude` removes nothing.
  if (exclude == nullptr || exclude->isNull()) return combinations;
  // An `exclude` of any other kind fails the whole matrix.
  if (!exclude->isSeq()) return std::nullopt;
  std::erase_if(combinations, [&](const MatrixCombination& c) {
    // Entries that are not mappings, and empty `{}` entries, are ignored, so a stray `{}` cannot
    // erase every combination.
    return std::any_of(exclude->items.begin(), exclude->items.end(),
                       [&](const yaml::Node& e) { return e.isMap() && !e.pairs.empty() && matches(c, e); });
  });
  return combinations;
}

// The text with each span from `open` to the next `close` replaced by what `value` gives
// for it (the text between them, and where the span begins), where it gives anything.
std::string replaceSpans(std::string_view text, std::string_view open, std::string_view close,
                         const std::function<std::optional<std::string>(std::string_view, std::size_t)>& value) {
  std::string out;
  std::size_t from = 0;
  // After a span that is left alone, the search resumes one character past its opening, so an
  // opening inside a declined span can still match.
  for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    const std::size_t end = text.find(close, at + open.size());
    // An opening with no closing after it ends the scan, and the rest is copied as written.
    if (end == std::string_view::npos) break;
    std::optional<std::string> replaced = value(text.substr(at + open.size(), end - at - open.size()), at);
    // A declined span stays in the text unchanged, because `from` still points before it.
    if (!replaced) continue;
    out.append(text.substr(from, at - from));
    out += *replaced;
    from = end + close.size();
    // Setting `at` to one before `from` makes the loop's at + 1 resume just past the closing, so
    // replaced text is never scanned again.
    at = from - 1;
  }
  out.append(text.substr(from));
  return out;
}

// "os: ubuntu-latest, node: 20"
std::string combinationText(const MatrixCombination& c) {
  std::vector<std::string> values;
  for (const auto& [key, value] : c) values.push_back(key + ": " + flowText(value));
  return join(values, ", ");
}

// The prefix is compared case aside, so "Matrix.os" counts as well.
bool startsWithMatrix(std::string_view s) { return s.size() >= 7 && equalFold(s.substr(0, 7), "matrix."); }

bool pathChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

// The length of a dotted path of names at the start of the text ("os", "config.os").
std::size_t pathLength(std::string_view text) {
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    while (i < text.size() && pathChar(text[i])) ++i;
    // An empty segment ends the path. At the very start the length is 0; after a dot the dot is
    // dropped, so "os." gives 2 and "config.os" gives 9.
    if (i == start) return start == 0 ? 0 : start - 1;
    if (i < text.size() && text[i] == '.') {
      ++i;
      continue;
    }
    return i;
  }
}

// The value as a literal of GitHub's expressions: numbers, booleans and null as they
// are, anything else a quoted string.
std::optional<std::string> conditionLiteral(const MatrixCombination& values, std::string_view path) {
  // A value matrixValue cannot give (a list, a mapping, an expression) leaves the reference as
  // written.
  std::optional<std::string> text = matrixValue(values, path);
  if (!text) return std::nullopt;
  const yaml::Node* node = nullptr;
  std::string_view rest = path;
  const std::size_t dot = rest.find('.');
  for (const auto& [k, v] : values) {
    // No break, so the last key that matches case aside wins, as in matrixValue.
    if (equalFold(k, rest.substr(0, dot))) node = &v;
  }
  // Only a top-level scalar tagged int, float or bool goes in bare and lowercased ("True" becomes
  // true). A dotted path or any other tag is quoted.
  if (node != nullptr && dot == std::string_view::npos && node->isScalar() &&
      (node->tag == yaml::kIntTag || node->tag == yaml::kFloatTag || node->tag == yaml::kBoolTag)) {
    return lower(*text);
  }
  // Quotes are doubled inside the literal, so O'Neil becomes 'O''Neil'. An unset value becomes ''.
  std::string quoted = "'";
  for (char c : *text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Each matrix.<path> of a condition (outside its strings) as a literal.
std::string withConditionValues(std::string_view text, const MatrixCombination& values) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // A string literal is copied untouched, so a matrix.x inside quotes is never replaced.
    if (text[i] == '\'') {
      std::size_t end = i + 1;
      while (end < text.size()) {
        // Two quotes in a row are an escaped quote; only a lone quote closes the string.
        if (text[end] == '\'' && (end + 1 >= text.size() || text[end + 1] != '\'')) break;
        end += text[end] == '\'' ? 2 : 1;
      }
      // An unterminated string is copied to the end of the text.
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // The previous character must not be part of a name or a dot, so "env.matrix.os" and
    // "mymatrix.os" are left alone.
    const bool wordStart = i == 0 || (!pathChar(text[i - 1]) && text[i - 1] != '.');
    if (wordStart && startsWithMatrix(text.substr(i))) {
      const std::size_t length = pathLength(text.substr(i + 7));
      const std::size_t end = i + 7 + length;
      // An index or a wildcard after the path reads something else.
      const bool whole = length > 0 && (end >= text.size() || (text[end] != '[' && text[end] != '.'));
      if (whole) {
        // With os set to ubuntu, "matrix.os == 'ubuntu'" becomes "'ubuntu' == 'ubuntu'". An
        // unknown value falls through and is copied character by character; the following
        // characters are no longer at a word start, so none of them is replaced.
        if (auto literal = conditionLiteral(values, text.substr(i + 7, length))) {
          out += *literal;
          i = end;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace
}  // namespace matrix_detail


std::optional<std::vector<MatrixCombination>> gitHubMatrix(const yaml::Node& matrix) {
  using namespace matrix_detail;
  if (!matrix.isMap()) return std::nullopt;
  // `include` and `exclude` are not axes; every other key must be one.
  auto axes = axesOf(matrix, {"include", "exclude"});
  if (!axes) return std::nullopt;
  auto base = product(*axes, kMaxMatrixCombinations);
  if (!base) return std::nullopt;
  // Excluding happens before including, so a combination that `include` adds or extends is never
  // excluded.
  auto combinations = withoutExcluded(std::move(*base), matrix.get("exclude"));
  if (!combinations) return std::nullopt;
  const yaml::Node* include = matrix.get("include");
  if (include == nullptr || include->isNull()) return combinations;
  if (!include->isSeq()) return std::nullopt;
  // A key is original when it is one of the axes, compared exactly.
  auto original = [&](std::string_view key) {
    return std::any_of(axes->begin(), axes->end(), [&](const auto& a) { return a.first == key; });
  };
  // The count is taken before any entry is handled, so combinations that `include` adds are never
  // overlaid by later entries.
  const std::size_t originals = combinations->size();
  for (const yaml::Node& entry : include->items) {
    if (!entry.isMap()) return std::nullopt;
    // Laid over every combination whose original values it keeps; what it adds may
    // replace what an earlier entry added.
    bool laid = false;
    for (std::size_t i = 0; i < originals; ++i) {
      MatrixCombination& c = (*combinations)[i];
      // Keys outside the axes are ignored here, so an entry with no original key is laid over
      // every combination.
      const bool keeps = std::all_of(entry.pairs.begin(), entry.pairs.end(), [&](const yaml::Pair& p) {
        const std::string key = textForm(p.key);
        const yaml::Node* v = valueOf(c, key);
        return !original(key) || (v != nullptr && sameValue(*v, p.value));
      });
      if (!keeps) continue;
      laid = true;
      for (const yaml::Pair& p : entry.pairs) {
        const std::string key = textForm(p.key);
        // Original values are never overwritten; only keys outside the axes are set.
        if (original(key)) continue;
        auto it = std::find_if(c.begin(), c.end(), [&](const auto& kv) { return kv.first == key; });
        if (it != c.end()) {
          it->second = p.value;
        } else {
          c.emplace_back(key, p.value);
        }
      }
    }
    if (laid) continue;
    // Added combinations are held to the same cap as the product.
    if (combinations->size() >= kMaxMatrixCombinations) return std::nullopt;
    MatrixCombination added;
    // The added combination holds the entry's keys in its own order, original keys included. With
    // os [a, b], {os: c} is added while {os: a, extra: x} extends only the first.
    for (const yaml::Pair& p : entry.pairs) added.emplace_back(textForm(p.key), p.value);
    combinations->push_back(std::move(added));
  }
  return combinations;
}

std::optional<std::vector<MatrixCombination>> gitLabMatrix(const yaml::Node& matrix) {
  using namespace matrix_detail;
  if (!matrix.isSeq()) return std::nullopt;
  Combinations out;
  for (const yaml::Node& entry : matrix.items) {
    if (!entry.isMap()) return std::nullopt;
    auto axes = axesOf(entry);
    if (!axes) return std::nullopt;
    // The budget shrinks by what earlier entries produced, so the total stays within the cap. Once
    // the cap is reached, any further non-empty product gives none.
    auto combinations = product(*axes, kMaxMatrixCombinations - out.size());
    if (!combinations) return std::nullopt;
    out.insert(out.end(), combinations->begin(), combinations->end());
  }
  return out;
}

std::optional<std::vector<MatrixCombination>> circleCIMatrix(const yaml::Node& matrix) {
  using namespace matrix_detail;
  const yaml::Node* parameters = matrix.get("parameters");
  // The `parameters` mapping is required; `exclude` is optional and read as for GitHub.
  if (parameters == nullptr || !parameters->isMap()) return std::nullopt;
  auto axes = axesOf(*parameters);
  if (!axes) return std::nullopt;
  auto combinations = product(*axes, kMaxMatrixCombinations);
  if (!combinations) return std::nullopt;
  return withoutExcluded(std::move(*combinations), matrix.get("exclude"));
}

std::optional<std::vector<MatrixCombination>> azureMatrix(const yaml::Node& matrix) {
  using namespace matrix_detail;
  // Each named entry becomes exactly one combination, so the entry count alone is checked against
  // the cap.
  if (!matrix.isMap() || matrix.pairs.size() > kMaxMatrixCombinations) return std::nullopt;
  Combinations out;
  for (const yaml::Pair& p : matrix.pairs) {
    if (!p.value.isMap()) return std::nullopt;
    MatrixCombination c;
    // The entry's own name is not kept, and its values are not checked for expressions.
    for (const yaml::Pair& v : p.value.pairs) c.emplace_back(textForm(v.key), v.value);
    out.push_back(std::move(c));
  }
  return out;
}

RunnerOs runnerOs(std::string_view label) {
  // Windows is checked first, so a label that names both Windows and macOS counts as Windows.
  if (namesWindows(label)) return RunnerOs::Windows;
  const std::string text = lower(label);
  // These words match anywhere in the lowercased label, as in "macos-14".
  for (std::string_view word : {"macos", "osx", "xcode"}) {
    if (text.find(word) != std::string::npos) return RunnerOs::MacOS;
  }
  // "mac" must be a whole alphanumeric word: "mac-mini" counts, "machine" does not.
  for (std::size_t i = 0; i < text.size();) {
    if (std::isalnum(static_cast<unsigned char>(text[i])) == 0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])) != 0) ++i;
    if (text.substr(start, i - start) == "mac") return RunnerOs::MacOS;
  }
  return RunnerOs::Linux;
}

std::optional<MatrixChoice> chooseCombination(const std::vector<MatrixCombination>& combinations,
                                              const std::function<RunnerOs(const MatrixCombination&)>& osOf,
                                              const MatrixAccepts& accepts) {
  if (combinations.empty()) return std::nullopt;
  // Windows falls into the last group along with anything else that is neither Linux nor macOS.
  std::vector<const MatrixCombination*> byOs[3];  // Linux, macOS, the rest, each in order
  for (const MatrixCombination& c : combinations) {
    const RunnerOs os = osOf(c);
    byOs[os == RunnerOs::Linux ? 0 : os == RunnerOs::MacOS ? 1 : 2].push_back(&c);
    // Without `accepts`, the first Linux combination is the answer, so scanning stops there.
    if (os == RunnerOs::Linux && !accepts) break;
  }
  // The first non-empty group in the order Linux, macOS, rest.
  const auto& first = !byOs[0].empty() ? byOs[0] : !byOs[1].empty() ? byOs[1] : byOs[2];
  // `total` counts every combination, including those not scanned after an early stop.
  MatrixChoice choice{*first.front(), combinations.size()};
  if (!accepts) return choice;
  // Groups are tried in order of preference, so an accepted macOS combination wins over Linux ones
  // the job turns away.
  for (const auto& group : byOs) {
    for (const MatrixCombination* c : group) {
      if (accepts(*c)) {
        choice.values = *c;
        return choice;
      }
      // The count runs across groups, and only the first turned-away combination is named.
      if (choice.turnedAway++ == 0) choice.firstTurnedAway = matrix_detail::combinationText(*c);
    }
  }
  // None is accepted: the first is run, and the job turns it away.
  choice.noneAccepted = true;
  return choice;
}

MatrixRun runMatrixOnce(const std::optional<std::vector<MatrixCombination>>& combinations,
                        const std::function<RunnerOs(const MatrixCombination&)>& osOf, std::string_view place,
                        std::string_view what) {
  MatrixRun run;
  // No `accepts` is passed here, so the choice goes by runner OS alone.
  if (combinations) run.choice = chooseCombination(*combinations, osOf);
  // Both an unreadable matrix and one without combinations get the message that has no values.
  run.warning = run.choice ? matrixWarning(place, what, *run.choice)
                           : fmt::format("{} has {} — brisko cannot read its combinations; it runs once here, "
                                         "without its values",
                                         place, what);
  return run;
}

std::optional<MatrixChoice> gitHubMatrixChoice(const yaml::Node& job, const MatrixAccepts& accepts) {
  const yaml::Node* matrix = job.get("strategy") != nullptr ? job.get("strategy")->get("matrix") : nullptr;
  if (matrix == nullptr || !matrix->isMap()) return std::nullopt;
  auto combinations = gitHubMatrix(*matrix);
  if (!combinations) return std::nullopt;
  const yaml::Node* runsOn = job.get("runs-on");
  // `runs-on` is copied and given each combination's values, so "${{ matrix.os }}" resolves before
  // the OS is judged.
  return chooseCombination(*combinations, [&](const MatrixCombination& c) {
    // A job without `runs-on` counts as Linux for every combination.
    if (runsOn == nullptr) return RunnerOs::Linux;
    yaml::Node labels = *runsOn;
    putGitHubMatrixValues(labels, c);
    return runnerOs(flowText(labels));
  }, accepts);
}

std::string matrixWarning(std::string_view place, std::string_view what, const MatrixChoice& choice) {
  const std::string values = matrix_detail::combinationText(choice.values);
  // An empty combination, as from an empty Azure entry, gives the bare note.
  std::string note = values.empty() ? "it runs once here" : "it runs once here, with " + values;
  // With 4 combinations this appends " (3 other combinations left out)".
  if (choice.total > 1) {
    const std::size_t left = choice.total - 1;
    note += fmt::format(" ({} other combination{} left out)", left, left == 1 ? "" : "s");
  }
  // Turning away two, the first "task: docs", gives ", passing over 2 combinations the job turns
  // away (task: docs, …)".
  if (choice.turnedAway > 0 && !choice.noneAccepted) {
    note += fmt::format(", passing over {} combination{} the job turns away ({}{})", choice.turnedAway,
                        choice.turnedAway == 1 ? "" : "s", choice.firstTurnedAway,
                        choice.turnedAway > 1 ? ", …" : "");
  } else if (choice.noneAccepted) {
    note += ", which the job turns away, as it does every other combination brisko can decide: its later steps "
            "do not run here";
  }
  if (place.empty()) return note;
  return fmt::format("{} has {} — {}", place, what, note);
}

std::optional<std::string> matrixValue(const MatrixCombination& values, std::string_view path) {
  using namespace matrix_detail;
  const std::size_t dot = path.find('.');
  const yaml::Node* node = nullptr;
  for (const auto& [k, v] : values) {
    // The last top-level key that matches case aside wins.
    if (equalFold(k, path.substr(0, dot))) node = &v;
  }
  std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  while (node != nullptr && !rest.empty()) {
    const std::size_t next = rest.find('.');
    const std::string_view key = rest.substr(0, next);
    const yaml::Node* found = nullptr;
    if (node->isMap()) {
      for (const yaml::Pair& p : node->pairs) {
        // Nested keys also match case aside, and the last match wins.
        if (p.key.isScalar() && equalFold(p.key.value, key)) found = &p.value;
      }
    }
    // A missing nested key, or a step into a non-mapping, reads as unset. With config {os: linux},
    // "config.os" gives linux and "config.arch" gives empty text.
    if (found == nullptr) return std::string();
    node = found;
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  // What the combination does not set reads as null, which is empty text.
  if (node == nullptr || node->isNull()) return std::string();
  // Lists and mappings have no text form here, so the reference stays as written.
  if (!node->isScalar()) return std::nullopt;
  if (holdsExpression(node->value)) return std::nullopt;
  return node->value;
}

std::string withGitHubMatrixRefs(std::string_view text, const MatrixCombination& values) {
  using namespace matrix_detail;
  return replaceSpans(text, "${{", "}}", [&](std::string_view between, std::size_t) -> std::optional<std::string> {
    std::string_view inner = trimSpace(between);
    // Everything inside the braces must be one matrix path, so "${{ matrix.os || 'x' }}" stays as
    // written.
    if (!startsWithMatrix(inner) || pathLength(inner.substr(7)) != inner.size() - 7) return std::nullopt;
    return matrixValue(values, inner.substr(7));
  });
}

void putGitHubMatrixValues(yaml::Node& job, const MatrixCombination& values) {
  using namespace matrix_detail;
  const std::function<std::string(std::string_view)> refs = [&](std::string_view s) {
    // A text without "matrix" is returned as it is, without scanning.
    return s.find("matrix") == std::string_view::npos ? std::string(s) : withGitHubMatrixRefs(s, values);
  };
  // A condition written with "${{ }}" reads the values as literals too.
  const std::function<std::string(std::string_view)> condition = [&](std::string_view s) {
    return s.find("matrix") == std::string_view::npos ? std::string(s) : withConditionValues(s, values);
  };
  rewriteScalars(job, refs, &condition, "strategy", true);
}

void putCircleCIMatrixValues(yaml::Node& job, const MatrixCombination& values) {
  using namespace matrix_detail;
  const std::function<std::string(std::string_view)> rewrite = [&](std::string_view text) {
    return replaceSpans(text, "<<", ">>", [&](std::string_view between, std::size_t at) -> std::optional<std::string> {
      // "\<<" is CircleCI's escape for a literal "<<".
      if (at > 0 && text[at - 1] == '\\') return std::nullopt;
      std::string_view inner = trimSpace(between);
      std::string_view name;
      for (std::string_view prefix : {"parameters.", "matrix."}) {
        if (inner.starts_with(prefix)) name = inner.substr(prefix.size());
      }
      // A bare name without either prefix, or one the combination lacks, stays as written; names
      // compare exactly.
      const yaml::Node* value = name.empty() ? nullptr : valueOf(values, name);
      if (value == nullptr || !value->isScalar()) return std::nullopt;
      // A list or mapping parameter stays as written.
      return textForm(*value);
    });
  };
  rewriteScalars(job, rewrite, nullptr, "", true);
}

void putAzureMatrixValues(yaml::Node& job, const MatrixCombination& values) {
  using namespace matrix_detail;
  const std::function<std::string(std::string_view)> rewrite = [&](std::string_view text) {
    // The name is everything between the parentheses, untrimmed, so "$( os )" matches no variable;
    // the first matching key wins.
    return replaceSpans(text, "$(", ")", [&](std::string_view name, std::size_t) -> std::optional<std::string> {
      for (const auto& [key, value] : values) {
        if (equalFold(key, name) && value.isScalar()) return textForm(value);
      }
      return std::nullopt;
    });
  };
  rewriteScalars(job, rewrite, nullptr, "strategy", true);
}

std::string withGitLabMatrixValues(std::string_view text, const MatrixCombination& values) {
  using namespace matrix_detail;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // A lone "$" at the end, or any other character, is copied as it is.
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    // "$$" is copied whole and skipped, so "$$OS" keeps the name after it unexpanded.
    if (text[i + 1] == '$') {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const bool braced = text[i + 1] == '{';
    std::size_t start = i + (braced ? 2 : 1);
    std::size_t end = start;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) ++end;
    // The longest run of letters, digits and underscores is the name, matched exactly, so "$OSX"
    // looks up OSX, not OS.
    const yaml::Node* value = end > start ? valueOf(values, text.substr(start, end - start)) : nullptr;
    // An unknown name, a non-scalar value or a brace with no closing copies just the "$"; the name
    // then follows as plain text.
    if (value == nullptr || !value->isScalar() || (braced && (end >= text.size() || text[end] != '}'))) {
      out += text[i++];
      continue;
    }
    // With OS set to linux, "${OS}-x" becomes "linux-x"; a braced name also consumes its closing
    // brace.
    out += textForm(*value);
    i = end + (braced ? 1 : 0);
  }
  return out;
}

void putGitLabMatrixValues(yaml::Node& node, const MatrixCombination& values) {
  using namespace matrix_detail;
  const std::function<std::string(std::string_view)> rewrite = [&](std::string_view text) {
    return withGitLabMatrixValues(text, values);
  };
  rewriteScalars(node, rewrite, nullptr, "", false);
}

}  // namespace brisko::migrate
