// The program behind every fake tool of the test kit. FakeBin copies it under the tool's
// name and writes what it should answer to .answers/<name>.spec; a call records itself in
// .calls/<name>/<n>/ (args, env, dir, stdin) and answers. It is one small process per call
// where a shell script needed five (sh, mkdir, env, cat, sleep): the suite starts thousands.
//
// Only the C library is used, so the copy is small and starts without libstdc++.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>  // mkdir
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

[[noreturn]] void die(const char* what, const char* path) {
  dprintf(2, "fake tool: %s %s: %s\n", what, path, strerror(errno));
  _exit(126);
}

// snprintf that refuses to cut a path short.
template <class... A>
void format(char* out, size_t size, const char* fmt, A... args) {
  int n = snprintf(out, size, fmt, args...);
  if (n < 0 || size_t(n) >= size) {
    errno = ENAMETOOLONG;
    die("path too long:", out);
  }
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// A growing byte buffer, always NUL-terminated. Never freed: the process is short.
struct Buffer {
  char* data = nullptr;
  size_t len = 0, cap = 0;

  void reserve(size_t extra) {
    if (len + extra + 1 <= cap) return;
    while (len + extra + 1 > cap) cap = cap ? cap * 2 : 4096;
    data = static_cast<char*>(realloc(data, cap));
    if (!data) die("out of memory for", "a record");
  }
  void append(const char* s, size_t n) {
    reserve(n);
    memcpy(data + len, s, n);
    len += n;
    data[len] = '\0';
  }
  void append(const char* s) { append(s, strlen(s)); }
  // 'text' for the shell, with ' written as '\''.
  void appendQuoted(const char* text) {
    append("'");
    for (const char* p = text; *p; ++p) {
      if (*p == '\'') {
        append("'\\''");
      } else {
        append(p, 1);
      }
    }
    append("'");
  }
};

// The whole file; false when it cannot be read.
bool readWhole(const char* path, Buffer& out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  for (;;) {
    out.reserve(4096);
    ssize_t r = ::read(fd, out.data + out.len, out.cap - out.len - 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.len += size_t(r);
  }
  ::close(fd);
  out.data[out.len] = '\0';
  return true;
}

void copyFd(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(from, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (!writeAll(to, buf, size_t(r))) return;
  }
}

int openRecord(const char* dir, const char* name) {
  char path[PATH_MAX];
  format(path, sizeof path, "%s/%s", dir, name);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot write", path);
  return fd;
}

void writeRecord(const char* dir, const char* name, const char* data, size_t n) {
  int fd = openRecord(dir, name);
  if (!writeAll(fd, data, n)) die("cannot write record", name);
  ::close(fd);
}

// Records of one call. Numbers are claimed with mkdir, which is atomic: calls running at
// the same time get distinct numbers in the order they claimed them. The search starts
// after the last number taken (.last is a hint; a stale or half-written one costs retries).
long claimNumber(const char* calls, char* callDir, size_t size) {
  char hintPath[PATH_MAX];
  format(hintPath, sizeof hintPath, "%s/.last", calls);
  long i = 0;
  if (Buffer hint; readWhole(hintPath, hint)) {
    char* end = nullptr;
    long v = strtol(hint.data, &end, 10);
    if (end != hint.data && v > 0) i = v;
  }
  for (i = i + 1;; ++i) {
    if (i >= 100000) {
      errno = EMLINK;
      die("no free call number in", calls);
    }
    format(callDir, size, "%s/%ld", calls, i);
    if (::mkdir(callDir, 0755) == 0) break;
    if (errno == ENOENT) die("no record folder", calls);
    if (errno != EEXIST) die("cannot record a call in", calls);
  }
  char num[32];
  int n = snprintf(num, sizeof num, "%ld\n", i);
  writeRecord(calls, ".last", num, size_t(n));
  return i;
}

void sleepFor(double seconds) {
  struct timespec left;
  left.tv_sec = time_t(seconds);
  left.tv_nsec = long((seconds - double(left.tv_sec)) * 1e9);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The path the caller ran, not the resolved one: it names the fake and its folder.
  const char* self = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!self || !*self) self = argv[0];
  const char* slash = strrchr(self, '/');
  const char* name = slash ? slash + 1 : self;
  char dir[PATH_MAX];
  if (slash) {
    format(dir, sizeof dir, "%.*s", int(slash - self), self);
  } else if (!getcwd(dir, sizeof dir)) {
    die("cannot find the folder of", self);
  }
  if (dir[0] == '\0') format(dir, sizeof dir, "/");

  // The answer: "<exit> <sleep seconds> <read stdin> <stdout bytes> <stderr bytes>\n",
  // then stdout, stderr and the script, back to back.
  char specPath[PATH_MAX];
  format(specPath, sizeof specPath, "%s/.answers/%s.spec", dir, name);
  Buffer specText;
  if (!readWhole(specPath, specText)) die("cannot read", specPath);
  const char* spec = specText.data;
  const size_t specLen = specText.len;
  int exitCode = 0, readStdin = 1;
  double sleepSeconds = 0;
  size_t outLen = 0, errLen = 0;
  const char* lineEnd = static_cast<const char*>(memchr(spec, '\n', specLen));
  size_t header = lineEnd ? size_t(lineEnd - spec) + 1 : 0;
  if (!lineEnd || sscanf(spec, "%d %lf %d %zu %zu", &exitCode, &sleepSeconds, &readStdin, &outLen, &errLen) != 5 ||
      header + outLen + errLen > specLen) {
    errno = EINVAL;
    die("malformed", specPath);
  }
  const char* outText = spec + header;
  const char* errText = outText + outLen;
  const char* script = errText + errLen;

  char calls[PATH_MAX], callDir[PATH_MAX];
  format(calls, sizeof calls, "%s/.calls/%s", dir, name);
  long number = claimNumber(calls, callDir, sizeof callDir);

  // Arguments and environment as NUL-terminated entries.
  Buffer args, env;
  for (int a = 1; a < argc; ++a) args.append(argv[a], strlen(argv[a]) + 1);
  writeRecord(callDir, "args", args.data, args.len);
  for (char** e = environ; *e; ++e) env.append(*e, strlen(*e) + 1);
  writeRecord(callDir, "env", env.data, env.len);

  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) die("cannot read the working folder for", callDir);
  size_t cwdLen = strlen(cwd);
  cwd[cwdLen] = '\n';
  writeRecord(callDir, "dir", cwd, cwdLen + 1);

  int in = openRecord(callDir, "stdin");
  if (readStdin) copyFd(0, in);
  ::close(in);

  if (sleepSeconds > 0) sleepFor(sleepSeconds);
  (void)writeAll(1, outText, outLen);
  (void)writeAll(2, errText, errLen);

  if (*script == '\0') return exitCode;
  // The script runs in a shell that knows the call as $d (the tool's records), $i (its
  // number) and $call (its folder), with the caller's arguments as "$@".
  Buffer text;
  text.append("d=");
  text.appendQuoted(calls);
  text.append("\ncall=");
  text.appendQuoted(callDir);
  char line[64];
  snprintf(line, sizeof line, "\ni=%ld\n", number);
  text.append(line);
  text.append(script);
  snprintf(line, sizeof line, "\nexit %d\n", exitCode);
  text.append(line);

  char** shArgv = static_cast<char**>(calloc(size_t(argc) + 4, sizeof(char*)));
  shArgv[0] = const_cast<char*>("sh");
  shArgv[1] = const_cast<char*>("-c");
  shArgv[2] = text.data;
  shArgv[3] = const_cast<char*>(self);  // $0, as when the fake was a script
  for (int a = 1; a < argc; ++a) shArgv[3 + a] = argv[a];
  execv("/bin/sh", shArgv);
  die("cannot run", "/bin/sh");
}
