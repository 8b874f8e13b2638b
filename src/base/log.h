// The standard logger: lines on standard error prefixed with the local date and time
// ("2006/01/02 15:04:05 "), one whole line per call even from several threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace brisko::log {

// Writes "<date> <time> <message>", adding a line end when the message has none.
void write(std::string_view message);

// fmt-style: log::print("[notify] {}: {}", key, err.message()).
template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  write(fmt::format(format, std::forward<Args>(args)...));
}

// Replaces where finished lines go (standard error by default; nullptr restores it).
// The sink is called under the logger's lock, one complete line at a time.
void setOutput(std::function<void(std::string_view)> sink);

}  // namespace brisko::log
