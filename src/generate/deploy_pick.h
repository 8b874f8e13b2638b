// Deploy-target selection for init: the menu of common platforms when nothing was
// detected, the picker when several targets were, and the rule that decides whether init
// may ask at all.
//
// Prompts go through cli::PromptIO so tests can script the answers; cli::terminalIO() is
// the real terminal.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "cli/prompt.h"
#include "config/config.h"
#include "detect/deploy.h"

namespace brisko::generate {

// True when init must not ask: "--force"/"-f", "--non-interactive"/"--yes"/"-y" among the
// arguments (exact words), BRISKO_NON_INTERACTIVE set to anything but "" and "0", or a
// standard input that is not a terminal.
bool isNonInteractive(const Args& initArgs);

// A pipeline deploy entry for a detected target: pushes to main or master run its command.
config::DeployTarget toDeployTarget(const detect::DeployTarget& target);
config::DeployTarget pushDeploy(std::string name, std::string run);

// None detected: the menu (unless non-interactive). One: taken as it is. Several: the
// picker over a default selection, or the default selection when non-interactive.
std::vector<config::DeployTarget> pickDeployTargets(const std::vector<detect::DeployTarget>& targets,
                                                    bool nonInteractive, const cli::PromptIO& io);

// The menu of common platforms: no target, or one target named "deploy".
std::vector<config::DeployTarget> askDeployTarget(bool nonInteractive, const cli::PromptIO& io);
// Shows the picker, offers one round of toggles, returns the flagged targets in order.
std::vector<config::DeployTarget> interactivePicker(const std::vector<detect::DeployTarget>& targets,
                                                    std::vector<bool> flags, const cli::PromptIO& io);
std::string renderPicker(const std::vector<detect::DeployTarget>& targets, const std::vector<bool>& flags);
// Every target flagged except the platforms that are rarely the real deploy (make, docker,
// script, docker-compose); the first one when that leaves none.
std::vector<bool> defaultPickerFlags(const std::vector<detect::DeployTarget>& targets);

// --- tables ---

struct deployOption {
  std::string_view Key, Label, Command;  // Command empty for the custom and skip rows
};
std::span<const deployOption> deployOptions();
std::span<const std::string_view> notPreselectedPlatforms();

}  // namespace brisko::generate
