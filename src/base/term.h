// Terminal detection. The standard-stream checks go through replaceable probes so
// tests can exercise the interactive paths (spinner, approval prompts) without a tty.
#pragma once

#include <functional>

namespace brisko::term {

// True only for a terminal; files, pipes and other character devices such as
// /dev/null are not terminals.
bool isTerminal(int fd);

bool stdinIsTerminal();
bool stdoutIsTerminal();
bool stderrIsTerminal();

// Replace the probe behind the check above; nullptr restores the isatty probe.
void setStdinProbe(std::function<bool()> probe);
void setStdoutProbe(std::function<bool()> probe);
void setStderrProbe(std::function<bool()> probe);

}  // namespace brisko::term
