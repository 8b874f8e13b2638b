// The terminal output kit: how every command looks. Line printers write to standard
// output; the spinner writes to standard error. Colour codes are always written.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace brisko::cli {

std::string Green(std::string_view s);
std::string Red(std::string_view s);
std::string Yellow(std::string_view s);
std::string Blue(std::string_view s);
std::string Bold(std::string_view s);
std::string Dim(std::string_view s);

inline constexpr std::string_view CheckMark = "\x1b[32m\xe2\x9c\x93\x1b[0m";  // green ✓
inline constexpr std::string_view CrossMark = "\x1b[31m\xe2\x9c\x97\x1b[0m";  // red ✗
inline constexpr std::string_view Dot = "\x1b[33m\xe2\x97\x8f\x1b[0m";        // yellow ●
inline constexpr std::string_view OpenMark = "\x1b[2m\xe2\x97\x8b\x1b[0m";   // dim ○

void Header(std::string_view title);
void Step(int current, int total, std::string_view message);
void Success(std::string_view message);
void Error(std::string_view message);
void Warn(std::string_view message);
void Info(std::string_view message);
// What ran nothing: neither passed nor failed ("○ deploy: nothing to run (...)").
void NotRun(std::string_view message);
// The lines Info and Warn write, as text, for writers other than standard output.
std::string InfoLine(std::string_view message);
std::string WarnLine(std::string_view message);
// Column widths and padding count what shows (VisibleWidth), so coloured cells line up.
void Table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);
// The columns text takes on a terminal: escape sequences (colours) take none, and each
// UTF-8 character takes one.
size_t VisibleWidth(std::string_view text);
std::string ProgressBar(long long current, long long total, std::string_view label);

// Writes raw text to standard output (for lines the printers above do not cover).
void Print(std::string_view text);
// Writes raw text to standard output and flushes it, for output that is the command's
// result (a JSON document): a failed write is an error ("write /dev/stdout: ...").
Status PrintChecked(std::string_view text);
// Writes raw text to standard error (hints and notes kept apart from a command's output).
void PrintErr(std::string_view text);

class Spinner {
 public:
  Spinner() = default;
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  ~Spinner();

  void Start(std::string_view message);
  void Stop(bool success);

 private:
  std::string msg_;
  struct AnimationState {
    std::mutex mu;
    bool done = false;
  };
  std::shared_ptr<AnimationState> done_;
  std::mutex mu_;
  bool active_ = false;
  bool tty_ = false;
};

std::unique_ptr<Spinner> NewSpinner();

}  // namespace brisko::cli
