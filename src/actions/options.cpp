/*
 * Checks act run options and turns them into act's argument list. Secrets and environment values
 * go into private temporary files instead of the arguments. buildArgs writes those files and
 * records each path in the PrivateFiles it returns. An early return destroys that object, which
 * unlinks whatever was already written, and a successful call hands the files to the caller.
 * Validate rejects keys containing characters that would break the key=value lines or the
 * arguments. formatKVFile gives the line format that both files use.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "actions/actions.h"
#include "base/fs.h"
#include "base/gotext.h"

namespace brisko::actions {

namespace {

// Runner label -> image when the options name no other; act runs jobs in these containers.
constexpr std::pair<std::string_view, std::string_view> kDefaultPlatforms[] = {
    {"ubuntu-latest", "catthehacker/ubuntu:act-latest"},
    {"ubuntu-24.04", "catthehacker/ubuntu:act-24.04"},
    {"ubuntu-22.04", "catthehacker/ubuntu:act-22.04"},
    {"ubuntu-20.04", "catthehacker/ubuntu:act-20.04"},
};

// Passed to --container-architecture whenever the options leave the architecture empty.
constexpr std::string_view kDefaultArchitecture = "linux/amd64";

bool hasAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

constexpr std::string_view kWhitespace = " \t\n";
// "=" is included because each file line is cut at its first "=", so a key containing one would
// split wrongly.
constexpr std::string_view kKeyBreakers = "= \t\n";

// Creates a private temporary file and writes the entries into it. The secret file's
// errors say which step failed; the environment file's are passed on unchanged.
Result<std::string> writeKVFile(std::string_view pattern, const Table& entries, bool secretErrors) {
  // Only the secret file's errors get a prefix; the environment file returns the bare error.
  auto wrap = [&](std::string_view prefix, const Error& e) { return secretErrors ? Error::wrap(prefix, e) : e; };
  auto made = fs::createTemp(pattern);
  if (!made) return fail(wrap("create secrets file", made.error()));
  const int fd = made->fd;
  const std::string& path = made->path;
  // Closes and unlinks the half-written file before failing, so no temporary file is left behind.
  auto abandon = [&](Error e) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(std::move(e));
  };
  // Private before a single byte is in it, whatever the umask made of the creation mode.
  if (::fchmod(fd, 0600) != 0) return abandon(wrap("chmod secrets file", errnoError("chmod", path, errno)));
  if (auto st = fs::writeAll(fd, formatKVFile(entries), path); !st) return abandon(wrap("write secret", st.error()));
  // A failed close still unlinks the file and returns the close error without a prefix.
  if (::close(fd) != 0) {
    Error e = errnoError("close", path, errno);
    ::unlink(path.c_str());
    return fail(std::move(e));
  }
  return path;
}

}  // namespace

Status RunOptions::Validate() const {
  if (hasAny(EventName, kWhitespace)) return fail("event " + gotext::quote(EventName) + " contains whitespace");
  for (const auto& [k, v] : Secrets) {
    // Only secret keys must be non-empty. An empty env or input key passes.
    if (k.empty()) return fail("secret key cannot be empty");
    if (hasAny(k, kKeyBreakers)) return fail("secret key " + gotext::quote(k) + " contains invalid characters");
  }
  for (const auto& [k, v] : Env) {
    if (hasAny(k, kKeyBreakers)) return fail("env key " + gotext::quote(k) + " contains invalid characters");
  }
  for (const auto& [k, v] : Inputs) {
    if (hasAny(k, kKeyBreakers)) return fail("input key " + gotext::quote(k) + " contains invalid characters");
  }
  for (const auto& [k, path] : LocalRepositories) {
    if (k.empty() || path.empty()) return fail("local repository mapping has empty key or path");
    // The key may hold no whitespace at all, while the path only may not hold a line feed, so
    // paths with spaces pass.
    if (hasAny(k, kWhitespace) || hasAny(path, "\n")) {
      return fail("local repository mapping " + gotext::quote(k) + "=" + gotext::quote(path) +
                  " contains invalid whitespace");
    }
  }
  if (hasAny(GitHubToken, kWhitespace)) return fail("github token contains whitespace");
  return {};
}

std::string formatKVFile(const Table& entries) {
  std::string out;
  for (const auto& [k, v] : entries) {
    out += k;
    out += '=';
    for (char c : v) {
      // Only line feeds are escaped, so {"A":"x\ny"} is written as the line A=x\ny.
      if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}

void PrivateFiles::removeAll() {
  // Errors from unlink are ignored. Clearing the list keeps the destructor from unlinking the same
  // paths again.
  for (const std::string& p : paths_) ::unlink(p.c_str());
  paths_.clear();
}

Result<ActArgs> buildArgs(const RunOptions& o) {
  ActArgs out;
  auto& a = out.args;
  // The event name goes first as a positional argument, ahead of every flag.
  if (!o.EventName.empty()) a.push_back(o.EventName);
  if (!o.Workflows.empty()) a.insert(a.end(), {"--workflows", o.Workflows});
  if (!o.Job.empty()) a.insert(a.end(), {"-j", o.Job});
  if (o.DryRun) a.push_back("--dryrun");
  if (o.Verbose) a.push_back("--verbose");
  if (o.Bind) a.push_back("--bind");
  if (o.JSON) a.push_back("--json");
  if (o.Reuse) a.push_back("--reuse");
  // Always sent, so act never picks an architecture of its own.
  a.push_back("--container-architecture");
  a.push_back(o.ContainerArchitecture.empty() ? std::string(kDefaultArchitecture) : o.ContainerArchitecture);
  if (!o.EventPath.empty()) a.insert(a.end(), {"--eventpath", o.EventPath});
  // Tables are ordered maps, so every list below comes out in ascending key order.
  for (const auto& [k, v] : o.Matrix) a.insert(a.end(), {"--matrix", k + ":" + v});
  for (const auto& [k, v] : o.Inputs) a.insert(a.end(), {"--input", k + "=" + v});
  Table platforms;
  // Defaults go in first and the options override them label by label. Platforms
  // {"ubuntu-latest":"img"} replaces that one entry and keeps the other three, while an unknown
  // label is added.
  for (const auto& [label, image] : kDefaultPlatforms) platforms.emplace(label, image);
  for (const auto& [label, image] : o.Platforms) platforms[label] = image;
  for (const auto& [label, image] : platforms) a.insert(a.end(), {"-P", label + "=" + image});
  for (const auto& [k, path] : o.LocalRepositories) a.insert(a.end(), {"--local-repository", k + "=" + path});

  // An explicit GITHUB_TOKEN secret wins over the token option.
  const Table* secrets = &o.Secrets;
  Table withToken;
  // The secrets are copied only when the token must be added, so the caller's table is left
  // untouched.
  if (!o.GitHubToken.empty() && !o.Secrets.contains("GITHUB_TOKEN")) {
    withToken = o.Secrets;
    withToken["GITHUB_TOKEN"] = o.GitHubToken;
    secrets = &withToken;
  }
  if (!secrets->empty()) {
    auto path = writeKVFile("brisko-act-secrets-*", *secrets, true);
    if (!path) return fail(path.error());
    out.files.add(*path);
    a.insert(a.end(), {"--secret-file", *path});
  }
  if (!o.Env.empty()) {
    // A failure here removes the secret file with `out`.
    auto path = writeKVFile("brisko-act-env-*", o.Env, false);
    if (!path) return fail(path.error());
    out.files.add(*path);
    a.insert(a.end(), {"--env-file", *path});
  }
  // The returned ActArgs owns the files. The PrivateFiles move constructor empties the source, so
  // each path is unlinked once.
  return out;
}

}  // namespace brisko::actions
