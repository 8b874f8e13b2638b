/*
 * Keeps a small note beside a file that records what was last written to it: size, a count, a
 * content hash, device and inode, optionally a pending in-place write, and the change time seen
 * for that version. The note is a fixed first line, one JSON line and a hash line over both, so a
 * note that does not check out decodes to nothing. Writers store notes with writeWrittenNote.
 * Readers test a file's stat against a note with namesFile, unchangedSince or vouchesFor, or
 * rebuild an interrupted in-place write with completedAppend.
 */
#include "base/written_note.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/paths.h"

namespace brisko::fs {

namespace {

constexpr std::string_view kSuffix = ".written";
constexpr std::string_view kFirstLine = "written 1\n";
constexpr size_t kHashDigits = 16;
// A note is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxNoteSize = 64 << 10;

std::string hashText(std::uint64_t h) { return fmt::format("{:016x}", h); }

// Exactly 16 hex digits: "00000000000000ff" gives 255, while "ff" fails the length check.
std::optional<std::uint64_t> parseHash(std::string_view text) {
  if (text.size() != kHashDigits) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Only the form this writes: lower-case digits.
  if (hashText(v) != text) return std::nullopt;
  return v;
}

}  // namespace

std::string writtenNotePath(const std::string& file) { return file + std::string(kSuffix); }

std::string encodeWrittenNote(const WrittenNote& note) {
  nlohmann::ordered_json j = {{"size", note.size},     {"count", note.count}, {"hash", hashText(note.hash)},
                              {"device", note.device}, {"inode", note.inode}};
  if (note.pending) j["pending"] = {{"at", note.pending->at}, {"bytes", note.pending->bytes}};
  // A changed value of 0 means no change time was noted, and the key is then left out.
  if (note.changed != 0) j["changed"] = {{"time", note.changed}, {"of", hashText(note.changedOf)}};
  std::string text = std::string(kFirstLine) + json::dump(j) + "\n";
  // The last line is the hash of everything above it: the first line and the JSON line, each with
  // its newline.
  return text + hashText(crypto::fastHash(text)) + "\n";
}

std::optional<WrittenNote> decodeWrittenNote(std::string_view text) {
  if (!text.starts_with(kFirstLine)) return std::nullopt;
  const size_t nl = text.find('\n', kFirstLine.size());
  if (nl == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, nl + 1);
  // The check must be exactly 16 digits and a newline; any bytes after it are ignored.
  const std::string_view check = text.substr(nl + 1, kHashDigits + 1);
  if (check.size() != kHashDigits + 1 || check.back() != '\n') return std::nullopt;
  auto sum = parseHash(check.substr(0, kHashDigits));
  // A hash that does not match rejects the whole note.
  if (!sum || *sum != crypto::fastHash(body)) return std::nullopt;

  auto j = json::parse(body.substr(kFirstLine.size(), nl - kFirstLine.size()));
  if (!j || !j->is_object()) return std::nullopt;
  auto number = [&](const nlohmann::json& o, const char* key) -> std::optional<std::uint64_t> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  WrittenNote note;
  auto size = number(*j, "size"), count = number(*j, "count"), device = number(*j, "device"),
       inode = number(*j, "inode");
  auto hash = j->find("hash");
  if (!size || !count || !device || !inode || hash == j->end() || !hash->is_string()) return std::nullopt;
  auto h = parseHash(hash->get_ref<const std::string&>());
  if (!h) return std::nullopt;
  note.size = *size;
  note.count = *count;
  note.hash = *h;
  note.device = *device;
  note.inode = *inode;
  if (auto p = j->find("pending"); p != j->end()) {
    if (!p->is_object()) return std::nullopt;
    auto at = number(*p, "at");
    auto bytes = p->find("bytes");
    // A pending write must carry at least one byte.
    if (!at || bytes == p->end() || !bytes->is_string() || bytes->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    note.pending = PendingWrite{*at, bytes->get<std::string>()};
  }
  if (auto c = j->find("changed"); c != j->end()) {
    if (!c->is_object()) return std::nullopt;
    auto time = number(*c, "time");
    auto of = c->find("of");
    if (!time || of == c->end() || !of->is_string()) return std::nullopt;
    auto version = parseHash(of->get_ref<const std::string&>());
    if (!version) return std::nullopt;
    note.changed = *time;
    note.changedOf = *version;
  }
  return note;
}

std::optional<WrittenNote> readWrittenNote(const std::string& file) {
  auto text = readFile(writtenNotePath(file), kMaxNoteSize);
  if (!text) return std::nullopt;
  return decodeWrittenNote(*text);
}

Status writeWrittenNote(const std::string& file, const WrittenNote& note, mode_t mode, Sync sync) {
  const std::string path = writtenNotePath(file);
  bool created = false;
  // O_NOFOLLOW refuses a symbolic link at the note path. An existing note is overwritten in place;
  // only a missing one is created, with mode.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 && errno == ENOENT) {
    // O_EXCL makes creation fail if the note appeared in the meantime, rather than writing over it
    // unnoticed.
    fd = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    created = true;
  }
  if (fd.get() < 0) return fail(errnoError("open", path, errno));
  const std::string text = encodeWrittenNote(note);
  if (auto st = writeAll(fd.get(), text, path); !st) return st;
  // A shorter note leaves the end of a longer one behind: cut it off (what is left after a
  // crash here is not read).
  if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) return fail(errnoError("truncate", path, errno));
  if (sync == Sync::none) return ok();
  if (::fdatasync(fd.get()) != 0) return fail(errnoError("sync", path, errno));
  // A new note's name is an entry in its folder, so the folder is synced too.
  if (created) {
    const std::string dir = dirName(path);
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() < 0 || ::fsync(d.get()) != 0) return fail(errnoError("sync", dir, errno));
  }
  return ok();
}

namespace {

std::uint64_t changeTime(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
}

// The note with the file's status change time noted for the version it describes.
WrittenNote withChangeTime(WrittenNote note, const struct stat& st) {
  note.changed = changeTime(st);
  // changedOf ties the time to the exact version (device, inode, size, hash) it was seen with.
  note.changedOf = crypto::fastHash(versionOf(note));
  return note;
}

}  // namespace

WrittenNote noteOfText(const struct stat& st, std::string_view text, std::uint64_t count) {
  return withChangeTime(WrittenNote{text.size(), count, crypto::fastHash(text), static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino), std::nullopt},
                        st);
}

Status noteWholeWrite(const std::string& file, std::string_view text, std::uint64_t count, mode_t mode) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(errnoError("stat", file, errno));
  return writeWrittenNote(file, noteOfText(st, text, count), mode, Sync::none);
}

// Matches by device and inode, not by name, so a file replaced under the same name does not match.
bool namesFile(const WrittenNote& note, const struct stat& st) {
  return S_ISREG(st.st_mode) && note.device == static_cast<std::uint64_t>(st.st_dev) &&
         note.inode == static_cast<std::uint64_t>(st.st_ino) && note.size == static_cast<std::uint64_t>(st.st_size);
}

bool unchangedSince(const WrittenNote& note, const struct stat& st) {
  // The note may be trusted without reading the file only when no write is pending and the change
  // time still equals the one noted for this same version.
  return namesFile(note, st) && !note.pending && note.changed != 0 && note.changed == changeTime(st) &&
         note.changedOf == crypto::fastHash(versionOf(note));
}

Status noteUnchanged(const std::string& file, const WrittenNote& note, const struct stat& st, mode_t mode) {
  return writeWrittenNote(file, withChangeTime(note, st), mode, Sync::none);
}

bool vouchesFor(const WrittenNote& note, const struct stat& st, std::string_view text) {
  // Unlike unchangedSince, this hashes the text itself, so it holds whatever the change time.
  return namesFile(note, st) && text.size() == note.size && crypto::fastHash(text) == note.hash;
}

std::string versionOf(const WrittenNote& note) {
  return fmt::format("{}:{}:{}:{}", note.device, note.inode, note.size, hashText(note.hash));
}

std::optional<std::string> completedAppend(std::string_view text, const struct stat& st, const WrittenNote& note,
                                           std::string_view replaced) {
  // Rebuilds the text that an in-place write of pending.bytes at pending.at produces, given the
  // current text, which may hold only part of that write; replaced is the old text at that offset.
  if (!note.pending || note.device != static_cast<std::uint64_t>(st.st_dev) ||
      note.inode != static_cast<std::uint64_t>(st.st_ino)) {
    return std::nullopt;
  }
  const auto& [at, bytes] = *note.pending;
  // A write in place never shortens the file, nor lengthens it past its own end.
  if (text.size() < at + replaced.size() || text.size() - at > std::max(bytes.size(), replaced.size())) {
    return std::nullopt;
  }
  const std::string_view tail = text.substr(at);
  size_t i = 0;
  // Each position may hold either the new byte or the old one, so a write that landed only in part
  // still matches.
  while (i < tail.size() && i < bytes.size() && (tail[i] == bytes[i] || (i < replaced.size() && tail[i] == replaced[i]))) {
    ++i;
  }
  // The bytes written over are the file's own: only past them may the system leave zeros.
  if (i < replaced.size()) return std::nullopt;
  while (i < tail.size() && tail[i] == '\0') ++i;
  if (i != tail.size()) return std::nullopt;
  std::string done = std::string(text.substr(0, at)) + bytes;
  // The result is returned only if it has the size and hash that the note records for the finished
  // write.
  if (done.size() != note.size || crypto::fastHash(done) != note.hash) return std::nullopt;
  return done;
}

Status writePending(int fd, const WrittenNote& note, const std::string& file) {
  // Replays the pending write at its offset and syncs it; a note with nothing pending needs
  // nothing.
  if (!note.pending) return ok();
  const auto at = static_cast<off_t>(note.pending->at);
  if (::lseek(fd, at, SEEK_SET) != at) return fail(errnoError("seek", file, errno));
  if (auto st = writeAll(fd, note.pending->bytes, file); !st) return st;
  if (::fdatasync(fd) != 0) return fail(errnoError("sync", file, errno));
  return ok();
}

bool hashFileBytes(int fd, std::uint64_t length, crypto::FastHash& hash) {
  char buf[1 << 16];
  // Reads with pread, so the descriptor's offset is untouched. EINTR retries, and a file shorter
  // than length or a read error gives false.
  for (std::uint64_t at = 0; at < length;) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(sizeof buf, length - at));
    const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hash.update(std::string_view(buf, static_cast<size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace brisko::fs
