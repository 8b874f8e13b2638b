// What this program last wrote to one of its own files, noted beside it in
// "<file>.written": the run history and heal's index of past runs share it.
//
// A store that appends reads its whole file only when it must. While the file is exactly
// what its note describes (the same file by device and inode, the same size, bytes with
// the note's hash) the store knows its content, and how many records it holds, without
// decoding it. A note that is missing, cut short, of another form (an earlier version's
// included) or of another file vouches for nothing: the store then reads the file in
// full, which is slower and never wrong. The hash is XXH3 (crypto::FastHash), a check
// against accidental change, not against a deliberate one.
//
// A note may also announce a write the store is about to make in place: a file that is
// that write cut short (a crash, a full disk) can then be finished instead of being taken
// for damage. Such a note must be on disk before the write starts (Sync::durable). Every
// store finishes its appends the same way: completedAppend reads a file cut short as the
// append finished, and writePending finishes it on disk.
//
// A note written after a whole write also holds the file's status change time: while it
// is unchanged, a store knows the bytes are the note's without reading them again.
//
// The form: a line "written 1", a line of JSON, then the hash of those two lines, so that
// a note cut short or overwritten in part reads as no note at all. The note is rewritten
// in place; bytes after its third line are left over from a longer one and not read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"
#include "base/fs.h"

namespace brisko::fs {

// A write the note announces before it is made: `bytes` written at offset `at`, leaving
// the file the note describes.
struct PendingWrite {
  std::uint64_t at = 0;
  std::string bytes;

  bool operator==(const PendingWrite&) const = default;
};

struct WrittenNote {
  std::uint64_t size = 0;   // the file's size
  std::uint64_t count = 0;  // how many records it holds, in the store's own unit
  std::uint64_t hash = 0;   // crypto::fastHash of all its bytes
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<PendingWrite> pending;
  // The file's status change time (nanoseconds since the epoch) as a whole write left it,
  // noted for the version the note describes (changedOf: crypto::fastHash of versionOf),
  // so that it vouches for nothing once another field differs; 0 when not known (a note
  // written before an append, or by an earlier version).
  std::uint64_t changed = 0;
  std::uint64_t changedOf = 0;

  bool operator==(const WrittenNote&) const = default;
};

// "<file>.written".
std::string writtenNotePath(const std::string& file);

std::string encodeWrittenNote(const WrittenNote& note);
// nullopt for any text that is not a whole note of this form.
std::optional<WrittenNote> decodeWrittenNote(std::string_view text);

// The note beside file, or nullopt (missing, unreadable or not a whole note of this form).
std::optional<WrittenNote> readWrittenNote(const std::string& file);

// Rewrites the note beside file in place, creating it with `mode` when missing. With
// Sync::durable the note is on disk before this returns.
Status writeWrittenNote(const std::string& file, const WrittenNote& note, mode_t mode, Sync sync);

// The note of a file just written whole with `text` (st: the file's status after the
// write).
WrittenNote noteOfText(const struct stat& st, std::string_view text, std::uint64_t count);

// After a whole write of file with `text`: notes it, without waiting for the disk (a note
// lost in a crash only costs the next reader a full read). An error leaves an older note,
// which names the file replaced and so vouches for nothing.
Status noteWholeWrite(const std::string& file, std::string_view text, std::uint64_t count, mode_t mode);

// Whether the note names this file (device and inode) at its present size: what a store
// may trust without reading the file. Its content is vouched for only by the hash.
bool namesFile(const WrittenNote& note, const struct stat& st);

// Whether the file of status st is still as the whole write its note describes left it:
// the same file and size, and no change since (its status change time moves with every
// write to it). A store may then take its bytes for the note's without reading them. A
// change of its mode or links moves the time too, which only costs a store a read.
bool unchangedSince(const WrittenNote& note, const struct stat& st);

// After a store found the bytes of the file of status st to be the note's: notes the
// file's status change time beside them, so that the next store need not read them again
// while it stays (unchangedSince). Without waiting for the disk, as noteWholeWrite.
Status noteUnchanged(const std::string& file, const WrittenNote& note, const struct stat& st, mode_t mode);

// Whether `text`, read from the file of status st, is exactly what the note describes.
bool vouchesFor(const WrittenNote& note, const struct stat& st, std::string_view text);

// The version of the file a note describes, as text: its device, inode, size and hash. A
// file kept beside a store names it to say which version of the store's file it extends.
std::string versionOf(const WrittenNote& note);

// The text the note's pending write meant to leave, when `text` (read from the file of
// status st) is that write cut short: the bytes before it as the note says, then what the
// write reached, where the bytes it writes over (`replaced`: what the file held from the
// write's offset on, "" for an append at the end) may still stand, then nothing or zeros
// where the system extended the file without its data. nullopt for any other text, and
// when the note announces no write or names another file.
std::optional<std::string> completedAppend(std::string_view text, const struct stat& st, const WrittenNote& note,
                                           std::string_view replaced);

// Makes the note's pending write in the open file fd (named file, for errors) and syncs
// it: the append itself, after its note is on disk, or the finishing of one cut short.
Status writePending(int fd, const WrittenNote& note, const std::string& file);

// Adds the first `length` bytes of the open file fd to hash, read in pieces (the file is
// never held whole); false when they cannot all be read.
bool hashFileBytes(int fd, std::uint64_t length, crypto::FastHash& hash);

}  // namespace brisko::fs
