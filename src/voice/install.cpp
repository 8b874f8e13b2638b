/*
 * Installs voice personas from a remote YAML file: InstallFromURL requires an https address,
 * downloads the body under a size cap, parses it as a voices file and merges new entries into the
 * local personas file. The local file is written only after the download and parse succeed, and
 * every error is prefixed "voice install". Merging keeps every existing entry and adds downloaded
 * ones whose names, compared case-insensitively, are not present yet.
 */
#include "voice/install.h"

#include <cctype>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/http.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::voice {

namespace {

constexpr std::chrono::milliseconds kDefaultInstallTimeout{10'000};

// The scheme of an address without "//" ("mailto:x", "example.com/x" has none), read the
// way URL parsers read it, so such addresses meet the https rule rather than a parse error.
std::string bareScheme(std::string_view address) {
  auto colon = address.find(':');
  // No colon, or a leading colon, means no scheme, which validateURL then refuses as empty.
  if (colon == std::string_view::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = address[i];
    // The first character must be a letter; later ones may also be digits, +, - or ., so
    // "host.example:443" yields the scheme "host.example" and is refused.
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  // Lower-cased, so "HTTPS:x" compares as https.
  return lower(address.substr(0, colon));
}

Result<std::string> fetchYAML(const ContextPtr& ctx, std::string_view address) {
  // Allowing one byte past the limit lets parseRemoteVoicesFile tell an oversized file from one
  // exactly at it; redirects are limited to ten and to https.
  http::Client client(http::Options{
      .timeout = installTimeout(),
      .maxRedirects = 10,
      .httpsOnlyRedirects = true,
      .maxBody = kMaxRemoteVoicesFile + 1,
  });
  auto resp = client.get(
      std::string(address),
      {{"Accept", "text/yaml, application/yaml, text/plain"}, {"User-Agent", "brisko-voice-install/1"}}, ctx);
  if (!resp) return fail(Error::wrap("voice install: fetch failed", resp.error()));
  if (resp->status != 200) {
    return fail(fmt::format("voice install: HTTP {} from {}", resp->status, shownAddress(address)));
  }
  return std::move(resp->body);
}

}  // namespace

std::chrono::milliseconds installTimeout() {
  return settings::durationSetting("BRISKO_VOICE_INSTALL_TIMEOUT", kDefaultInstallTimeout);
}

std::string shownAddress(std::string_view address) {
  auto u = http::parseUrl(address);
  // Falls back to the text as given when it does not parse.
  return u ? u->shown() : std::string(address);
}

Status validateURL(std::string_view address) {
  std::string scheme;
  // Only addresses containing "://" go through the URL parser; the rest take their scheme from
  // bareScheme.
  if (address.find("://") != std::string_view::npos) {
    auto u = http::parseUrl(address);
    if (!u) {
      // parseUrl's text already starts "invalid URL: ".
      return fail(Error::wrap("voice install", u.error()));
    }
    scheme = u->scheme;
  } else {
    scheme = bareScheme(address);
  }
  // Any scheme other than https, an empty one included, is refused, and the quoted scheme shows
  // what was found.
  if (scheme != "https") return fail("voice install: only https:// URLs allowed; got " + gotext::quote(scheme));
  return {};
}

Result<std::vector<UserPersona>> parseRemoteVoicesFile(std::string_view body) {
  if (body.size() > kMaxRemoteVoicesFile) {
    return fail(fmt::format("voice install: file exceeds {} bytes", kMaxRemoteVoicesFile));
  }
  // The size is checked first, so an oversized body never reaches the YAML parser.
  auto entries = parseVoicesFile(body);
  if (!entries) return fail(Error::wrap("voice install: parse", entries.error()));
  return entries;
}

Result<int> mergeIntoLocalFile(const std::string& path, const std::vector<UserPersona>& downloaded) {
  // Whatever the file holds now is kept: a file that cannot be read or decoded is not
  // replaced by one holding only the downloaded entries.
  std::vector<UserPersona> entries;
  if (auto text = fs::readFile(path)) {
    auto existing = parseVoicesFile(*text);
    if (!existing) {
      return fail(
          Error::wrap(fmt::format("voice install: existing {} cannot be parsed, so it was left unchanged", path),
                      existing.error()));
    }
    entries = std::move(*existing);
  } else if (!text.error().is(kErrNotExist)) {
    return fail(Error::wrap(fmt::format("voice install: existing {} cannot be read, so it was left unchanged", path),
                            text.error()));
  }

  std::set<std::string> names;
  // Seeding the set with the existing names means a name already in the file always wins over a
  // downloaded one.
  for (const UserPersona& e : entries) names.insert(lower(e.name));
  int added = 0;
  for (const UserPersona& e : downloaded) {
    // Entries without a name or without phrases are dropped and not counted.
    if (e.name.empty() || e.phrases.empty()) continue;
    // Insertion fails for a name already seen in the file or earlier in the download. Example:
    // file "Nova", download "nova", "Kai", "kai" adds only Kai, so added is 1.
    if (!names.insert(lower(e.name)).second) continue;
    entries.push_back(e);
    ++added;
  }

  // With no slash, npos plus one wraps to 0 and dir is empty, which is why the mkdir below needs a
  // slash in the path.
  const std::string dir = fs::cleanPath(path.substr(0, path.find_last_of('/') + 1));
  if (path.find('/') != std::string::npos) {
    if (auto st = fs::mkdirPrivate(dir); !st) return fail(Error::wrap("voice install: mkdir", st.error()));
  }
  // The file is rewritten even when nothing was added, with the existing entries re-encoded and
  // mode 0600.
  if (auto st = fs::writeFileAtomic(path, encodeVoicesFile(entries), 0600); !st) return fail(st.error());
  return added;
}

Result<InstallResult> InstallFromURL(const ContextPtr& ctx, std::string_view address) {
  if (auto st = validateURL(address); !st) return fail(st.error());
  auto body = fetchYAML(ctx, address);
  if (!body) return fail(body.error());
  auto downloaded = parseRemoteVoicesFile(*body);
  if (!downloaded) return fail(downloaded.error());
  auto path = personasFilePath();
  // The path error's own text is replaced by this fixed message.
  if (!path) return fail("voice install: no writable user home");
  auto added = mergeIntoLocalFile(*path, *downloaded);
  if (!added) return fail(added.error());
  return InstallResult{*added, *path};
}

}  // namespace brisko::voice
