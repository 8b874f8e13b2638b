// One published GitHub Action as a stage entry of a pipeline file: the reference is
// checked strictly, the action's metadata file is fetched from the raw-content host, its
// name and inputs are read with a small line reader (no YAML decoding), the user's input
// values are merged with the declared defaults, and the entry is rendered, or placed at the
// end of a pipeline file's stage list.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/http.h"

namespace brisko::importers {

// owner/repo[/subpath]@ref, each part checked.
struct actionRef {
  std::string Owner;
  std::string Repo;
  std::string Subpath;  // empty, or segments joined by "/"
  std::string Ref;
};

struct marketplaceInput {
  std::string name;
  bool required = false;
  std::string def;  // the declared default
};

struct actionMeta {
  std::string Name;
  std::vector<marketplaceInput> Inputs;  // sorted by name, each name once
  std::vector<std::string> Warnings;
};

// "unrecognized action ref %q — expected owner/repo@ref" for a reference without a usable
// "@", with white space or with fewer than two path parts; "rejected action ref %q —
// invalid characters or traversal" for a part that fails its check. %q is the argument
// as typed.
Result<actionRef> parseMarketplaceRef(std::string_view arg);
bool validateMarketplaceRef(const actionRef& ref);

// The URL in canonical form when it is safe to fetch: no white space, no percent-encoded
// dot, slash, backslash, NUL or line break, no "//", "/./" or "/../" in its path, the
// scheme, host and port of the raw-content base (the https rule with the default base),
// no user part, query or fragment, and a path below the base's. Nothing otherwise.
std::optional<std::string> canonicalRawURL(std::string_view url, const http::Url& base);

struct fetchedAction {
  std::string text;
  std::string url;  // where it came from
};

// How the metadata file is fetched: the raw-content base (BRISKO_GITHUB_RAW_URL), the wait
// for each request (BRISKO_ACTION_FETCH_TIMEOUT, 10 s) and the largest file read.
struct marketplaceFetchOptions {
  std::string baseURL;
  std::chrono::milliseconds timeout{10000};
  std::size_t maxBody = std::size_t{1} << 20;
};
marketplaceFetchOptions defaultMarketplaceFetchOptions();

// action.yml, else action.yaml (only a 404 or another non-200 answer moves on; a transport
// error or time-out ends the search). Redirects may not leave https.
Result<fetchedAction> fetchMarketplaceYaml(const ContextPtr& ctx, const actionRef& ref,
                                           const marketplaceFetchOptions& options);

actionMeta parseMarketplaceYaml(std::string_view text);

// key=value pairs; values without "=" or beginning with "=" are ignored, later keys win.
std::map<std::string, std::string> parseInputFlags(const std::vector<std::string>& values);

// The values to write, in name order: the given value, else a non-empty default. A
// required input left without a value adds a warning and is left out; keys the action does
// not declare are dropped.
std::vector<std::pair<std::string, std::string>> mergeInputDefaults(const std::vector<marketplaceInput>& inputs,
                                                                    const std::map<std::string, std::string>& given,
                                                                    std::vector<std::string>& warnings);

// The action's name (or the repository's) lower-cased, runs of other characters than a-z
// and 0-9 made one "-", "-" trimmed at both ends.
std::string safeName(std::string_view name);
// Single quotes for values of letters, digits, "_", ".", "-" and "/"; double quotes with
// escapes otherwise (the empty value included).
std::string quoteYamlScalar(std::string_view value);

// "- name: ...", "  uses: ...", and "  with:" with one line per value, at the left margin.
std::string renderMarketplaceStage(const actionRef& ref, std::string_view name,
                                   const std::vector<std::pair<std::string, std::string>>& values);

// Places the entry at the end of the file's stage list, at the list's indentation, so the
// file still loads with one more stage; a missing or empty file becomes "stages:" and the
// entry. A file that does not load, or whose stages are not a block list that can take
// the entry, is left unchanged with an error. The write is atomic.
Status appendStageToFile(const std::string& path, std::string_view entry);

}  // namespace brisko::importers
