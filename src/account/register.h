// Registration after init: the repository as a project on the vendor's dashboard, this
// machine as a local runner, and a few run reports seeded from the latest commits. Every
// request is best-effort and bounded (BRISKO_REGISTER_TIMEOUT, 5s by default).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace brisko::account {

// Registers the origin repository when there is one: the project, this machine as its
// runner, and the seeded reports. The repository's slug when the project registration
// was answered with a status below 300; nothing otherwise (without an origin nothing is
// sent).
std::optional<std::string> autoRegister();

// True when the vendor API accepted the project (status below 300).
bool registerProject(const std::string& slug, const std::string& platform, const std::string& token);
void registerRunner(const std::string& slug, const std::string& token);
void seedInitialRun(const std::string& slug, const std::string& token);

// "gitlab" or "bitbucket" when origin's address names them (any case), else "github".
std::string detectPlatform();
// The short host name, or "local" when it cannot be told.
std::string hostname();

// The bound of each registration request.
std::chrono::milliseconds registerTimeout();

// Request bodies, exposed for tests.
std::string projectRegistrationBody(const std::string& slug, const std::string& platform);
std::string runnerRegistrationBody(const std::string& slug, const std::string& host);
std::string seededReportBody(const std::string& slug, const std::string& branch, const std::string& sha,
                             const std::string& subject, long long durationMs);

}  // namespace brisko::account
