// Maintenance commands: doctor, troubleshoot and uninstall.
#pragma once

#include <string>
#include <string_view>

namespace brisko {

// True when the command is found on the search path.
bool cmdExists(std::string_view name);

// The sections of troubleshoot; each prints its findings and returns its issue count.
int checkEnvironment();
int checkConfig(const std::string& projectDir);
int checkProject(const std::string& projectDir);
int checkHook(const std::string& projectDir);
int checkConnectivity();

}  // namespace brisko
