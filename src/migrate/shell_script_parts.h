// What the script writer (shell_script.h) and the parts it reads a script through
// (shell_script_lines.h) share, so that neither includes the other.
#pragma once

namespace brisko::migrate {

// The tables whose commands a converted script keeps as no-ops. Outside: commands that reach
// an outside system (outside_systems.h), taken out only beside other work.
enum class NoOpKind { MachineWide, Checkout, Outside };

}  // namespace brisko::migrate
