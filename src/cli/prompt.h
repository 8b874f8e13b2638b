// Questions to the user: the one reader of answers from standard input.
//
// Answers are read byte by byte straight from the file descriptor, never through a
// buffered stream, so a question takes its own line and nothing after it: the next
// question, a token entry or a child process started later reads what follows. Each
// caller keeps its own question text and its own rule for what an answer means.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brisko::cli {

// The longest answer kept; the rest of a longer line is read and dropped.
inline constexpr size_t kAnswerLimit = 64 * 1024;

// One line of standard input without its line feed; "" when input ended or could not be
// read before any byte.
std::string readLine();

// As readLine, with echo off while the line is typed on a terminal (the line feed is still
// echoed). An interrupt while echo is off puts the terminal back before the signal acts.
std::string readSecretLine();

// Where a question to the user is written and its answer read, so that code that asks can
// be given a script instead of the terminal.
struct PromptIO {
  std::function<void(std::string_view)> write;
  // One answer line without its line end; "" when input ended or could not be read.
  std::function<std::string()> readLine;
};

// The real terminal: standard output (flushed before each answer is read) and readLine.
PromptIO terminalIO();

// Writes the question to standard output, flushes it and reads the answer line.
std::string ask(std::string_view question);

}  // namespace brisko::cli
