/*
 * Runs the request loop. LineReader cuts the input descriptor into lines, Run decodes each one and
 * passes it to handle, and handle dispatches by method and answers through writeResult or
 * writeError, which both end in send. Oversized lines, undecodable lines and exceptions from
 * handlers each become one error response instead of ending the loop. The loop stops only at the
 * end of input, on a read failure, or once proc::interrupted reports true. NewServer moves the
 * protocol onto duplicated descriptors before any Server exists.
 */
#include "mcp/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/fs.h"
#include "base/log.h"
#include "base/process.h"
#include "mcp/tools.h"

namespace brisko::mcp {

namespace {

using nlohmann::ordered_json;

// Splits the input at "\n" (dropping a "\r" before it) in one buffer allocated once. A
// line that does not fit is skipped up to its end, so memory stays bounded whatever the
// client sends, and reported once.
class LineReader {
 public:
  // TooLong is returned once per oversized line, after its end has been consumed.
  enum class Kind { Line, TooLong, End, Failed };
  struct Next {
    Kind kind;
    std::string_view line;  // valid until the next call
    Error error;
  };

  explicit LineReader(int fd) : fd_(fd), buf_(kMaxLine + 1) {}

  // Trace for the input "ab\r\ncd" followed by end of input. The first call finds the "\n" at 3,
  // returns "ab" with the CR dropped, and sets start_ to 4. The second call moves "cd" to the
  // front, reads 0 bytes, sets eof_ and returns the unterminated "cd". The third call returns End.
  Next next() {
    while (true) {
      if (discarding_) {
        if (const char* nl = find(start_)) {
          // The rest of the long line has ended: resume right after its "\n" and report the line
          // once.
          start_ = scanned_ = static_cast<size_t>(nl - buf_.data()) + 1;
          discarding_ = false;
          return {Kind::TooLong, {}, {}};
        }
        // No "\n" yet: everything read belongs to the long line, so it is dropped and the whole
        // buffer is free for the next read.
        start_ = scanned_ = end_ = 0;
        // The input ended inside the long line: it is still reported, and the next call returns
        // End.
        if (eof_) {
          discarding_ = false;
          return {Kind::TooLong, {}, {}};
        }
      } else {
        if (const char* nl = find(scanned_)) {
          const size_t at = static_cast<size_t>(nl - buf_.data());
          std::string_view line(buf_.data() + start_, at - start_);
          start_ = scanned_ = at + 1;
          return {Kind::Line, dropCR(line), {}};
        }
        // Every byte up to end_ has now been searched, so the next search starts at the new data.
        scanned_ = end_;
        if (eof_) {
          if (start_ == end_) return {Kind::End, {}, {}};
          std::string_view line(buf_.data() + start_, end_ - start_);
          start_ = scanned_ = end_;
          return {Kind::Line, dropCR(line), {}};
        }
        // Moves the partial line to the front so that the free space is at the end.
        if (start_ > 0) {
          std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
          end_ -= start_;
          scanned_ -= start_;
          start_ = 0;
        }
        // A full buffer with no "\n" means the line is longer than kMaxLine. A line of exactly
        // kMaxLine bytes still fits together with its "\n".
        if (end_ == buf_.size()) {
          discarding_ = true;
          start_ = scanned_ = end_ = 0;
        }
      }
      // This is reached only while eof_ is false and end_ is below buf_.size(), so a read always
      // has room.
      const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
      if (n < 0) {
        // A signal that interrupts the read is retried, not treated as a failure.
        if (errno == EINTR) continue;
        return {Kind::Failed, {}, errnoError("read", "/dev/stdin", errno)};
      }
      if (n == 0) {
        eof_ = true;
      } else {
        end_ += static_cast<size_t>(n);
      }
    }
  }

 private:
  const char* find(size_t from) const {
    // Guards against calling memchr with a start past the data or a zero length.
    if (from >= end_) return nullptr;
    return static_cast<const char*>(std::memchr(buf_.data() + from, '\n', end_ - from));
  }
  // Only one trailing "\r" is removed.
  static std::string_view dropCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  int fd_;
  std::vector<char> buf_;
  size_t start_ = 0;    // first byte of the current line
  size_t scanned_ = 0;  // bytes before this hold no "\n"
  size_t end_ = 0;      // end of the data read
  bool eof_ = false;
  // True while the bytes of an oversized line are being skipped up to its "\n".
  bool discarding_ = false;
};

}  // namespace

Server::Server(int in, int out, std::string version, ToolRunner tools)
    : in_(in), out_(out), version_(std::move(version)), tools_(std::move(tools)) {}

Status Server::Run() {
  LineReader reader(in_);
  while (!proc::interrupted()) {
    auto next = reader.next();
    switch (next.kind) {
      case LineReader::Kind::End:
        return ok();
      case LineReader::Kind::Failed:
        return fail(next.error);
      case LineReader::Kind::TooLong:
        // The id of an oversized line was never read, so the answer carries id null.
        writeError("null", kInvalidRequest, "request too large");
        continue;
      case LineReader::Kind::Line:
        break;
    }
    // Empty lines, including a lone "\r", get no answer.
    if (next.line.empty()) continue;
    auto req = decodeRequest(next.line);
    if (!req) {
      // Every decode failure is answered the same way: invalid JSON, a non-object, or a method or
      // jsonrpc that is not text.
      writeError("null", kParseError, "parse error");
      continue;
    }
    handle(*req);
  }
  // A tool's child program was interrupted: the entry point ends the process by that signal.
  return ok();
}

void Server::handle(const JsonRpcRequest& req) {
  // A request with no id is still answered, with id null, except for notifications/initialized.
  const std::string id = req.ID.value_or("null");
  try {
    if (req.Method == "initialize") {
      writeResult(id, initializeResult(version_));
    } else if (req.Method == "notifications/initialized") {
      return;
    } else if (req.Method == "tools/list") {
      // The tool table is rebuilt on every tools/list.
      writeResult(id, toolsListResult(AllTools()));
    } else if (req.Method == "tools/call") {
      handleToolCall(req);
    } else {
      writeError(id, kMethodNotFound, "method not found: " + req.Method);
    }
  } catch (const std::exception& e) {
    // Nothing a request does may end the server or leave the client waiting.
    log::print("mcp: internal error: {}", e.what());
    // Building the error line can throw as well; that is swallowed so the loop continues.
    try {
      writeError(id, kInternalError, "internal error");
    } catch (const std::exception&) {  // not even the error line could be built
    }
  }
}

void Server::handleToolCall(const JsonRpcRequest& req) {
  const std::string id = req.ID.value_or("null");
  // Every kind of params failure gets the same "invalid params" message.
  auto params = decodeToolCallParams(req.Params);
  if (!params) {
    writeError(id, kInvalidParams, "invalid params");
    return;
  }
  // A tool's failure comes back inside the result with IsError set, not as a JSON-RPC error.
  writeResult(id, toJSON(tools_(params->Name, params->Arguments)));
}

void Server::send(const JsonRpcResponse& response) {
  std::string line;
  try {
    line = encodeResponse(response);
  } catch (const std::exception& e) {
    log::print("mcp: marshal error: {}", e.what());
    // The fallback keeps the id text and replaces result and error with a fixed internal error, so
    // the client still gets one line for the request.
    line = encodeResponse({.ID = response.ID, .Error = RpcError{kInternalError, "internal error"}});
  }
  line += '\n';
  (void)fs::writeAll(out_, line, "/dev/stdout");
}

void Server::writeResult(const std::string& id, ordered_json result) {
  send({.ID = id, .Result = std::move(result)});
}

void Server::writeError(const std::string& id, int code, std::string message) {
  send({.ID = id, .Error = RpcError{code, std::move(message)}});
}

Result<Server> NewServer(std::string version) {
  // Buffered stdio output is written to the original standard output now, before descriptor 1 is
  // pointed at standard error.
  std::fflush(stdout);
  // The copy gets the lowest free number of 3 or above and is close-on-exec.
  const int in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (in < 0) return fail(errnoError("dup", "/dev/stdin", errno));
  const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (out < 0) {
    // errno is saved first, because close may overwrite it.
    const int err = errno;
    ::close(in);
    return fail(errnoError("dup", "/dev/stdout", err));
  }
  // If /dev/null cannot be opened, descriptor 0 remains the original input, which `in` also reads.
  if (const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC); devnull >= 0) {
    ::dup2(devnull, 0);
    ::close(devnull);
  }
  ::dup2(2, 1);
  // The real runner is HandleToolCall; tests pass their own through the constructor.
  return Server(in, out, std::move(version), HandleToolCall);
}

}  // namespace brisko::mcp
