// Login and logout: the dashboard's token saved in the user configuration, and the
// browser hand-off shared by the commands that open a web page.
#pragma once

#include <string>

#include "base/flags.h"

namespace brisko {

// The dashboard's login page, with "?tenant=<value>" when --tenant is given.
std::string loginURLForArgs(const Args& args);

// Starts the system's browser on the address without waiting for it; failures are
// ignored (the address is printed beside every call, so the user can open it by hand).
void openBrowser(const std::string& url);

// The program that openBrowser starts: "open" on macOS, "xdg-open" elsewhere.
const char* browserOpener();

}  // namespace brisko
