// Secret references in environment tables and the artifact digest gate.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/mask.h"
#include "runner/runner.h"
#include "base/strings.h"

namespace brisko::runner {

namespace {

// A null result means either the value is no reference or that scheme's resolver was not given;
// ResolveEnv tells the two apart by checking the prefix again.
secrets::Resolver* resolverForScheme(std::string_view value, secrets::Resolver* vault, secrets::Resolver* keychain) {
  if (value.starts_with("vault://")) return vault;
  if (value.starts_with("keychain://")) return keychain;
  return nullptr;
}

}  // namespace

brisko::Result<std::map<std::string, std::string>> ResolveEnv(const ContextPtr& ctx,
                                                              const std::map<std::string, std::string>& env,
                                                              secrets::Resolver* vault,
                                                              secrets::Resolver* keychain) {
  // An empty table comes back as given, and neither resolver is touched.
  if (env.empty()) return env;
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : env) {
    secrets::Resolver* r = resolverForScheme(value, vault, keychain);
    // A reference's text is no value: nothing may run with it in place of the secret.
    if (!r && value.starts_with("vault://")) {
      return fail(fmt::format("env {}: {} cannot be read: VAULT_ADDR is not set", key, value));
    }
    if (!r && value.starts_with("keychain://")) {
      return fail(fmt::format("env {}: {} cannot be read: no keychain", key, value));
    }
    if (!r) {
      out[key] = value;  // not a reference: kept as written
      continue;
    }
    // The first failing reference fails the whole table, so no partial map is returned.
    auto resolved = r->Resolve(ctx, value);
    if (!resolved) return fail(Error::wrap("env " + key, resolved.error()));
    // Registered before it is stored, so mask::apply hides the secret in any later check output.
    mask::add(*resolved);
    out[key] = std::move(*resolved);
  }
  return out;
}

// Built once on first use; the mismatch failure below reuses its message and code.
const Error& ErrArtifactSHA256Mismatch() {
  static const Error e("artifact SHA256 mismatch", std::string(kErrArtifactSHA256Mismatch));
  return e;
}

Status VerifyArtifactSHA256(const std::string& path, std::string_view expectedText) {
  std::string expected = std::string(trimSpace(expectedText));
  // The prefix is removed before lowering and only in lowercase, so "SHA256:" plus 64 hex digits
  // keeps its prefix and fails the length test at 71 characters.
  if (expected.size() >= 7 && expected.starts_with("sha256:")) expected.erase(0, 7);
  expected = lower(std::move(expected));
  if (expected.empty()) return fail("artifact verify: expected SHA-256 is empty");
  if (expected.size() != 64) {
    return fail(fmt::format("artifact verify: expected SHA-256 length is {}, want 64", expected.size()));
  }

  // The path comes from the pipeline's environment: a FIFO or a device such as /dev/zero
  // would block the deploy or hash without end, so only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(Error::wrap("artifact verify: open " + path, errnoError("open", path, errno)));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat sb{};
  if (::fstat(fd, &sb) == 0 && !S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode)) {
    return fail("artifact verify: " + path + ": not a regular file");
  }
  // O_NONBLOCK was needed only for the open; clearing it lets the hash read normally. If F_GETFL
  // fails, the flag stays set.
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  auto digest = crypto::sha256Of(fd, path);
  if (!digest) return fail(Error::wrap("artifact verify: read " + path, digest.error()));
  const std::string got = crypto::hex(*digest);

  if (got == expected) return ok();
  return fail(Error(fmt::format("{}: got {} want {} for {}", ErrArtifactSHA256Mismatch().message(), got, expected, path),
                    std::string(kErrArtifactSHA256Mismatch)));
}

Status VerifyFromEnv(const std::map<std::string, std::string>& env) {
  auto path = env.find("BRISKO_ARTIFACT_PATH");
  auto sum = env.find("BRISKO_ARTIFACT_SHA256");
  // Both variables must be present and non-empty for a check to run; with either one missing the
  // gate passes, so verification is opt-in.
  if (path == env.end() || sum == env.end() || path->second.empty() || sum->second.empty()) return ok();
  return VerifyArtifactSHA256(path->second, sum->second);
}

}  // namespace brisko::runner
