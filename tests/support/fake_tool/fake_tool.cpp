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
#include <sys/stat.h>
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

// The whole file, NUL-terminated; null when it cannot be read. The caller frees it.
char* slurp(const char* path, size_t* len) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t cap = 4096, n = 0;
  char* buf = static_cast<char*>(malloc(cap + 1));
  for (;;) {
    if (n == cap) buf = static_cast<char*>(realloc(buf, (cap *= 2) + 1));
    ssize_t r = ::read(fd, buf + n, cap - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += size_t(r);
  }
  ::close(fd);
  buf[n] = '\0';
  *len = n;
  return buf;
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

void writeRecord(const char* dir, const char* name, const char* data, size_t n) {
  char path[PATH_MAX];
  format(path, sizeof path, "%s/%s", dir, name);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot write", path);
  if (!writeAll(fd, data, n)) die("cannot write", path);
  ::close(fd);
}

// Records of one call. Numbers are claimed with mkdir, which is atomic: calls running at
// the same time get distinct numbers in the order they claimed them. The search starts
// after the last number taken (.last is a hint; a stale or half-written one costs retries).
long claimNumber(const char* calls, char* callDir, size_t size) {
  char hintPath[PATH_MAX];
  format(hintPath, sizeof hintPath, "%s/.last", calls);
  long i = 0;
  size_t len = 0;
  if (char* hint = slurp(hintPath, &len)) {
    char* end = nullptr;
    long v = strtol(hint, &end, 10);
    if (end != hint && v > 0) i = v;
    free(hint);
  }
  for (i = i + 1;; ++i) {
    if (i >= 100000) {
      errno = EMLINK;
      die("no free call number in", calls);
    }
    format(callDir, size, "%s/%ld", calls, i);
    if (::mkdir(callDir, 0755) == 0) break;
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

// 'text' for the shell, with ' written as '\''.
void appendQuoted(char*& out, size_t& len, size_t& cap, const char* text) {
  auto put = [&](const char* s, size_t n) {
    while (len + n + 1 > cap) out = static_cast<char*>(realloc(out, cap *= 2));
    memcpy(out + len, s, n);
    len += n;
    out[len] = '\0';
  };
  put("'", 1);
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') {
      put("'\\''", 4);
    } else {
      put(p, 1);
    }
  }
  put("'", 1);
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
  size_t specLen = 0;
  char* spec = slurp(specPath, &specLen);
  if (!spec) die("cannot read", specPath);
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
  struct stat st;
  if (::stat(calls, &st) != 0 || !S_ISDIR(st.st_mode)) die("no record folder", calls);
  long number = claimNumber(calls, callDir, sizeof callDir);

  size_t cap = 4096, len = 0;
  char* buf = static_cast<char*>(malloc(cap));
  auto append = [&](const char* s, size_t n) {
    while (len + n > cap) buf = static_cast<char*>(realloc(buf, cap *= 2));
    memcpy(buf + len, s, n);
    len += n;
  };
  for (int a = 1; a < argc; ++a) append(argv[a], strlen(argv[a]) + 1);
  writeRecord(callDir, "args", buf, len);
  len = 0;
  for (char** e = environ; *e; ++e) append(*e, strlen(*e) + 1);
  writeRecord(callDir, "env", buf, len);
  free(buf);

  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) die("cannot read the working folder for", callDir);
  size_t cwdLen = strlen(cwd);
  cwd[cwdLen] = '\n';
  writeRecord(callDir, "dir", cwd, cwdLen + 1);

  char stdinPath[PATH_MAX];
  format(stdinPath, sizeof stdinPath, "%s/stdin", callDir);
  int in = ::open(stdinPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0) die("cannot write", stdinPath);
  if (readStdin) copyFd(0, in);
  ::close(in);

  if (sleepSeconds > 0) sleepFor(sleepSeconds);
  (void)writeAll(1, outText, outLen);
  (void)writeAll(2, errText, errLen);

  if (*script == '\0') return exitCode;
  // The script runs in a shell that knows the call as $d (the tool's records), $i (its
  // number) and $call (its folder), with the caller's arguments as "$@".
  size_t scap = strlen(script) + 3 * PATH_MAX + 64, slen = 0;
  char* text = static_cast<char*>(malloc(scap));
  text[0] = '\0';
  auto put = [&](const char* s) {
    size_t n = strlen(s);
    while (slen + n + 1 > scap) text = static_cast<char*>(realloc(text, scap *= 2));
    memcpy(text + slen, s, n + 1);
    slen += n;
  };
  put("d=");
  appendQuoted(text, slen, scap, calls);
  put("\ncall=");
  appendQuoted(text, slen, scap, callDir);
  char tail[64];
  snprintf(tail, sizeof tail, "\ni=%ld\n", number);
  put(tail);
  put(script);
  snprintf(tail, sizeof tail, "\nexit %d\n", exitCode);
  put(tail);

  char** shArgv = static_cast<char**>(calloc(size_t(argc) + 4, sizeof(char*)));
  shArgv[0] = const_cast<char*>("sh");
  shArgv[1] = const_cast<char*>("-c");
  shArgv[2] = text;
  shArgv[3] = const_cast<char*>(self);  // $0, as when the fake was a script
  for (int a = 1; a < argc; ++a) shArgv[3 + a] = argv[a];
  execv("/bin/sh", shArgv);
  die("cannot run", "/bin/sh");
}
