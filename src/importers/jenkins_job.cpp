/*
 * Imports a Jenkins job's inline pipeline. jenkinsConfigURL builds the job's config.xml address,
 * and fetchJenkinsConfigXML downloads it with basic authentication. extractJenkinsfileScript takes
 * the script out of the first script element and decodes its entities. parseJenkinsfile reads the
 * environment, stages and post hooks by pattern and brace counting, and renderBriskoYAML writes
 * the record as text. Parsing never fails: a missing block gives empty fields or a warning, which
 * the renderer writes as a comment. Most patterns are compiled once, on first use, in
 * function-local statics, but extractBlock and detectJenkinsStack build theirs on each call.
 */
#include "importers/jenkins_job.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/gotext.h"
#include "base/http.h"
#include "base/mask.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/yaml.h"
#include "config/config.h"

namespace brisko::importers {

namespace {

// Non-greedy with (?s), so the capture spans line breaks and stops at the first closing tag after
// the opening one.
const RE2& inlineScriptPattern() {
  static const RE2 re(R"re((?s)<script>(.*?)</script>)re");
  return re;
}

// Block comments may span lines; the match is non-greedy, so two comments do not swallow the code
// between them.
const RE2& blockCommentPattern() {
  static const RE2 re(R"re((?s)/\*.*?\*/)re");
  return re;
}

// (?m) makes ^ and $ match at each line, so only lines whose first non-blank text is // are
// removed; a // after code stays.
const RE2& lineCommentPattern() {
  static const RE2 re(R"re((?m)^\s*//.*$)re");
  return re;
}

const RE2& stageHeadPattern() {
  // Group 1 holds a single-quoted name and group 2 a double-quoted one; the match ends at the
  // body's opening brace, which parseStages counts from.
  static const RE2 re(R"re(\bstage\s*\(\s*(?:'([^']*)'|"([^"]*)")\s*\)\s*\{)re");
  return re;
}

const RE2& envAssignmentPattern() {
  // NAME = value, where the value is single-quoted, double-quoted or bare up to the next white
  // space; quoted forms take no escapes, so the first matching quote ends the value.
  static const RE2 re(R"re(([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(?:'([^']*)'|"([^"]*)"|([^\s\n]+)))re");
  return re;
}

const RE2& shStepPattern() {
  // Matches sh 'cmd' or sh "cmd", with or without parentheses; (?s) lets a quoted command run over
  // several lines.
  static const RE2 re(R"re((?s)\bsh\s*\(?\s*(?:'([^']*)'|"([^"]*)")\s*\)?)re");
  return re;
}

const RE2& plainParameterPattern() {
  // Allows letters, digits and _./:@=+- only; yamlQuote adds a read-back check on top of this.
  static const RE2 re(R"re(^[A-Za-z0-9_./:@=+\-]+$)re");
  return re;
}

// These conversions copy nothing: each result points into the same buffer and lives only as long
// as the source text.
re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view view(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

// The first non-empty of the captured alternatives.
std::string firstNonEmpty(std::initializer_list<re2::StringPiece> groups) {
  for (const re2::StringPiece& g : groups) {
    if (!g.empty()) return std::string(view(g));
  }
  // When every group is empty, as for stage(''), the result is the empty name.
  return {};
}

// Offset just past the brace that closes the one opened before `from` (count starting at
// one); the text's size when it never closes.
std::size_t closingBrace(std::string_view text, std::size_t from, bool* closed = nullptr) {
  // Depth starts at one because the opening brace lies before from; every { and } counts, wherever
  // it stands.
  int depth = 1;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}' && --depth == 0) {
      if (closed) *closed = true;
      // Returns the offset of the closing brace itself, so callers take [from, i) as the body and
      // step one past it.
      return i;
    }
  }
  if (closed) *closed = false;
  return text.size();
}

// The inside of the first "<name> {" block; "" when there is none or it never closes.
std::string extractBlock(std::string_view text, std::string_view name) {
  // The name is quoted so its characters match literally; \b keeps "steps" from matching inside
  // "mysteps".
  RE2 opener("\\b" + RE2::QuoteMeta(piece(name)) + "\\b\\s*\\{");
  re2::StringPiece match;
  if (!opener.Match(piece(text), 0, text.size(), RE2::UNANCHORED, &match, 1)) return {};
  // start is the offset right after the opening brace, computed from where the match lies in text.
  std::size_t start = static_cast<std::size_t>(match.data() - text.data()) + match.size();
  bool closed = false;
  std::size_t end = closingBrace(text, start, &closed);
  // An unclosed block counts as absent, so a cut-off script yields no partial body.
  if (!closed) return {};
  return std::string(text.substr(start, end - start));
}

std::vector<std::string> parseShSteps(std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece input = piece(text);
  re2::StringPiece single, dbl;
  // FindAndConsume moves input past each match, so steps come out in source order.
  while (RE2::FindAndConsume(&input, shStepPattern(), &single, &dbl)) {
    std::string command(trimSpace(firstNonEmpty({single, dbl})));
    if (!command.empty()) out.push_back(std::move(command));
  }
  return out;
}

void parseEnvBlock(std::string_view block, std::map<std::string, std::string>& env) {
  re2::StringPiece input = piece(block);
  re2::StringPiece name, single, dbl, bare;
  while (RE2::FindAndConsume(&input, envAssignmentPattern(), &name, &single, &dbl, &bare)) {
    // A name assigned twice keeps its last value; the map orders names alphabetically, and
    // renderBriskoYAML writes them in that order.
    env[std::string(view(name))] = firstNonEmpty({single, dbl, bare});
  }
}

std::vector<jenkinsStage> parseStages(std::string_view block) {
  std::vector<jenkinsStage> out;
  std::size_t pos = 0;
  re2::StringPiece groups[3];
  // Each search starts at pos, just past the previous stage's closing brace, so stage heads nested
  // inside a stage body are passed over rather than listed again.
  while (pos < block.size() &&
         stageHeadPattern().Match(piece(block), pos, block.size(), RE2::UNANCHORED, groups, 3)) {
    jenkinsStage stage;
    stage.Name = firstNonEmpty({groups[1], groups[2]});
    std::size_t bodyStart = static_cast<std::size_t>(groups[0].data() - block.data()) + groups[0].size();
    std::size_t bodyEnd = closingBrace(block, bodyStart);
    std::string_view body = block.substr(bodyStart, bodyEnd - bodyStart);
    std::string steps = extractBlock(body, "steps");
    // Steps come from the stage's steps block when it has one; otherwise every sh call anywhere in
    // the body counts.
    stage.Steps = parseShSteps(steps.empty() ? body : std::string_view(steps));
    out.push_back(std::move(stage));
    // An unclosed stage gives bodyEnd == block.size(), so pos passes the end and the loop stops
    // after this stage.
    pos = bodyEnd + 1;
  }
  return out;
}

bool isLoopback(std::string_view host) {
  // Only these literal forms count as loopback; any 127.x.y.z address matches by its prefix.
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

Result<std::string> jenkinsConfigURL(std::string_view baseURL, std::string_view job) {
  auto u = http::parseUrl(baseURL);
  // The base must parse, be http or https and have a host; anything else is refused before a
  // request is built.
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) {
    return fail("--url must be an http or https URL");
  }
  if (!u->query.empty() || !u->fragment.empty()) return fail("--url must not hold a query or fragment");
  std::vector<std::string> segments;
  // Example: base path "/ci/" and job "team/app" give the path "/ci/job/team/app/config.xml"; a
  // job "team//app" or "../x" is refused.
  for (const std::string& seg : split(job, '/')) {
    if (seg.empty() || seg == "." || seg == "..") {
      return fail("--job: empty, \".\" or \"..\" path segment in " + gotext::quote(job));
    }
    segments.push_back(http::pathEscape(seg));
  }
  // Trailing slashes are stripped so the join never produces a double slash.
  std::string path = u->path;
  while (path.ends_with('/')) path.pop_back();
  return u->origin() + path + "/job/" + join(segments, "/") + "/config.xml";
}

std::string displayURL(std::string_view baseURL) {
  std::size_t scheme = baseURL.find("://");
  if (scheme == std::string_view::npos) return std::string(baseURL);
  std::size_t hostStart = scheme + 3;
  // The authority ends at the first /, ? or # after the scheme, so an @ in the path or query is
  // left alone.
  std::size_t authorityEnd = baseURL.find_first_of("/?#", hostStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = baseURL.size();
  // rfind takes the last @, so a password that itself holds @ is cut out whole.
  std::size_t at = baseURL.substr(hostStart, authorityEnd - hostStart).rfind('@');
  // With no scheme separator, or no @ in the authority, the text is returned as given.
  if (at == std::string_view::npos) return std::string(baseURL);
  return std::string(baseURL.substr(0, hostStart)) + std::string(baseURL.substr(hostStart + at + 1));
}

bool sendsCredentialsInClear(std::string_view baseURL) {
  auto u = http::parseUrl(baseURL);
  // An unparsable URL reports false.
  return u && u->scheme == "http" && !isLoopback(u->host);
}

jenkinsFetchOptions defaultJenkinsFetchOptions() {
  jenkinsFetchOptions o;
  // The environment setting replaces the 30-second default when it is set.
  o.timeout = settings::durationSetting("BRISKO_JENKINS_TIMEOUT", o.timeout);
  return o;
}

Result<std::string> fetchJenkinsConfigXML(const ContextPtr& ctx, std::string_view baseURL, std::string_view job,
                                          std::string_view user, std::string_view token,
                                          const jenkinsFetchOptions& options) {
  auto url = jenkinsConfigURL(baseURL, job);
  if (!url) return fail(url.error());
  // Whatever the server sends back is shown in the error: it must not echo a credential.
  mask::add(token);
  // The password part of a user:password in the base is masked as well; a userinfo without a colon
  // has no password to mask.
  auto base = http::parseUrl(baseURL);
  if (base && !base->userinfo.empty()) {
    std::string_view info = base->userinfo;
    std::size_t colon = info.find(':');
    if (colon != std::string_view::npos) mask::add(info.substr(colon + 1));
  }
  http::Options opts;
  opts.timeout = options.timeout;
  opts.maxBody = options.maxBody;
  // The credentials go with every hop: once on https, never down to plain http.
  opts.httpsOnlyRedirects = base && base->scheme == "https";
  http::Request req;
  req.url = *url;
  req.headers = {{"Authorization", http::basicAuth(user, token)}, {"Accept", "application/xml"}};
  auto resp = http::Client(opts).send(req, ctx);
  if (!resp) return fail(resp.error());
  // The status is checked before the size, so an over-size error page still yields the status with
  // its first 200 bytes.
  if (resp->status >= 400) {
    std::string body = escapeControls(truncateStr(mask::apply(resp->body)), "\n\t");
    return fail(fmt::format("jenkins returned {}: {}", resp->status, body));
  }
  // A successful response cut at maxBody is refused rather than parsed in part.
  if (resp->truncated) return fail(fmt::format("config.xml is larger than {} bytes", options.maxBody));
  return std::move(resp->body);
}

std::string decodeXMLEntities(std::string_view text) {
  // A single pass never rescans its output, so "&amp;lt;" becomes "&lt;", not "<".
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    // An & that starts no known entity, such as a numeric reference, is copied as is.
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string extractJenkinsfileScript(std::string_view configXML) {
  re2::StringPiece script;
  // Only the first script element is read.
  if (!RE2::PartialMatch(piece(configXML), inlineScriptPattern(), &script)) return {};
  return decodeXMLEntities(view(script));
}

std::string detectJenkinsStack(const std::vector<jenkinsStage>& stages) {
  std::vector<std::string> commands;
  // The commands of all stages are searched together, and the first table row that matches wins,
  // so a job running both mvn and npm is java-maven.
  for (const jenkinsStage& s : stages) commands.insert(commands.end(), s.Steps.begin(), s.Steps.end());
  const std::string all = join(commands, "\n");
  static constexpr std::pair<std::string_view, std::string_view> kStacks[] = {
      {R"(\bmvn\b|mvnw)", "java-maven"},
      {R"(\bgradle\b|gradlew)", "java-gradle"},
      {R"(\bnpm\b|\bpnpm\b|\byarn\b)", "node"},
      {R"(\bpytest\b|\bpython\b|\bpip\b)", "python"},
  };
  for (const auto& [pattern, stack] : kStacks) {
    RE2 re(piece(pattern));
    if (RE2::PartialMatch(all, re)) return std::string(stack);
  }
  return "unknown";
}

jenkinsPipeline parseJenkinsfile(std::string_view script) {
  std::string text(script);
  // Comments are removed first so that commented-out stages, variables and sh calls are not read.
  RE2::GlobalReplace(&text, blockCommentPattern(), "");
  RE2::GlobalReplace(&text, lineCommentPattern(), "");
  std::string body = extractBlock(text, "pipeline");
  // A script without a pipeline { } wrapper, or whose wrapper never closes, is searched whole.
  if (body.empty()) body = text;

  jenkinsPipeline p;
  if (std::string env = extractBlock(body, "environment"); !env.empty()) parseEnvBlock(env, p.Env);
  std::string stages = extractBlock(body, "stages");
  if (stages.empty()) {
    p.Warnings.push_back("no 'stages' block found — is this a scripted pipeline?");
  } else {
    p.Stages = parseStages(stages);
  }
  if (std::string post = extractBlock(body, "post"); !post.empty()) {
    // Only the failure and success conditions of post are read; each gives no steps when its block
    // is absent.
    p.OnFailure = parseShSteps(extractBlock(post, "failure"));
    p.OnSuccess = parseShSteps(extractBlock(post, "success"));
  }
  // The stack comes from the stage commands only; hook commands do not count.
  p.Stack = detectJenkinsStack(p.Stages);
  return p;
}

std::string truncateStr(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The ellipsis goes after the limit, so the result can be up to three bytes longer than limit.
  return std::string(utf8Prefix(text, limit)) + "…";
}

std::string yamlQuote(std::string_view value) {
  if (value.empty()) return "''";
  // Plain only when a reader takes it back as this very text ("true", "123" and "@x" are
  // not); the double-quoted form writes a line feed as "\n" so multi-line steps read back.
  if (RE2::PartialMatch(piece(value), plainParameterPattern()) && yaml::scalar(value) == value) {
    return std::string(value);
  }
  return yaml::quoted(value);
}

std::string renderBriskoYAML(const jenkinsPipeline& p) {
  std::string out = "# Imported from Jenkinsfile by Brisko\n";
  // Warnings are written as comments so the record still loads.
  for (const std::string& w : p.Warnings) out += "# WARNING: " + yaml::comment(w) + "\n";
  out += "version: '1'\n";
  out += "name: " + yamlQuote(p.Name) + "\n";
  // The stack is written unquoted; detectJenkinsStack yields only plain words.
  out += "stack: " + p.Stack + "\n";
  // A Jenkins job runs in a workspace of its own: so does the imported pipeline.
  out += "workspace: " + std::string(config::kWorkspaceClone) + "\n";
  if (!p.Env.empty()) {
    out += "env:\n";
    // Names are identifiers; the few that read as another type ("true", "null") are quoted.
    for (const auto& [name, value] : p.Env) out += "  " + yaml::scalar(name) + ": " + yamlQuote(value) + "\n";
  }
  out += "stages:\n";
  // With no stages, the key is followed only by a comment, so it reads as empty.
  if (p.Stages.empty()) out += "  # no stages detected — review the source Jenkinsfile\n";
  for (const jenkinsStage& s : p.Stages) {
    out += "  - name: " + yamlQuote(s.Name) + "\n";
    if (s.Steps.empty()) {
      // A stage without sh calls still gets an empty run list, so its name stays in the record.
      out += "    run: []\n";
      continue;
    }
    out += "    run:\n";
    for (const std::string& step : s.Steps) out += "      - " + yamlQuote(step) + "\n";
  }
  // hooks is written only when at least one of its lists has commands.
  if (!p.OnFailure.empty() || !p.OnSuccess.empty()) out += "hooks:\n";
  if (!p.OnFailure.empty()) {
    out += "  on_failure:\n";
    for (const std::string& c : p.OnFailure) out += "    - " + yamlQuote(c) + "\n";
  }
  if (!p.OnSuccess.empty()) {
    out += "  on_success:\n";
    for (const std::string& c : p.OnSuccess) out += "    - " + yamlQuote(c) + "\n";
  }
  return out;
}

}  // namespace brisko::importers
