// Installing community personas: an HTTPS download merged into the personas file.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "voice/voice.h"

namespace brisko::voice {

// The largest personas file accepted from the network.
inline constexpr std::size_t kMaxRemoteVoicesFile = 262144;

// The longest wait for the download (BRISKO_VOICE_INSTALL_TIMEOUT, default 10s).
std::chrono::milliseconds installTimeout();

struct InstallResult {
  int added = 0;     // personas appended to the file
  std::string path;  // the personas file
};

// Downloads the personas file at the https address (redirects only to https, at most 10)
// and appends the entries whose names (without case) the local file does not have yet.
// A local file that cannot be read or parsed is left as it is and the install fails;
// the merged file is written atomically with mode 0600, also when nothing was added.
Result<InstallResult> InstallFromURL(const ContextPtr& ctx, std::string_view address);

// The address as the install messages show it: without userinfo, query or fragment.
std::string shownAddress(std::string_view address);

// "voice install: invalid URL: ..." or the https-only refusal.
Status validateURL(std::string_view address);
// The downloaded entries as written (nothing filtered yet).
Result<std::vector<UserPersona>> parseRemoteVoicesFile(std::string_view body);
// Appends the new entries to the file at path and writes it; the number appended.
Result<int> mergeIntoLocalFile(const std::string& path, const std::vector<UserPersona>& downloaded);

}  // namespace brisko::voice
