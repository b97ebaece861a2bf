#pragma once
// Files that hold the user's data (the configuration, the host login files): an advisory lock
// beside each file that writers hold around read, change and rename; replacement of the whole
// file at once; reading with a bound on the size. Files written for the user (downloads,
// exports, --output-file), and the temporary files an interrupt removes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

struct stat;

namespace tessel::lib::files {

class Folder;

// "<op> <path>: <system error text>", the one wording of a failed file operation.
Error OsError(std::string_view op, std::string_view path, int err);
// The folder part of a path: "." for a bare name, "/" for a file at the root.
std::string DirOf(const std::string& path);
// Writes every byte to the open file, again after an interrupted write; a failure is OsError
// "write" of `path`.
Status WriteAll(int fd, std::string_view bytes, const std::string& path);

struct Settings {
  // How long a writer waits for another process's lock before it gives up.
  std::chrono::milliseconds lock_wait{10000};
  // Configuration and host files larger than this are refused before they are parsed.
  std::uint64_t max_file_bytes = 16ull << 20;
  // Temporary files without a name (O_TMPFILE) where the file system has them; off, every
  // temporary file is a named one, as on a file system without them.
  bool unnamed_temporaries = true;
  // Room reserved (fallocate) before a file is written into; off, nothing is, as on a file
  // system that reserves nothing.
  bool reserve_space = true;
  // How long the undo of what a command put on a service may take on a way out: an interrupt
  // waits this long for it (InterruptUndo) before the process ends all the same, and the owner's
  // own undo on another way out ends its requests by then too.
  std::chrono::milliseconds interrupt_undo_wait{5000};
  // How long naming what such an undo left may take after it: the process ends by then.
  std::chrono::milliseconds interrupt_report_wait{500};
};

Settings GetSettings();
void SetSettings(const Settings& s);

// An exclusive flock on "<path>.lock" (or on the file itself: KeptFile::Lock), held until the
// value is dropped.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }

 private:
  friend class KeptFile;
  int fd_ = -1;
};

struct ReplaceOptions {
  unsigned mode = 0600;         // permission bits of a new file (0600: less the creation mask)
  bool secret = false;          // holds secrets: an existing file wider than an owner-only `mode` is narrowed to it
  bool locked = false;          // the caller holds the file's lock: stale temporary files may go
  std::string display_path;     // the path named in errors; empty: the target
};

// A file the program keeps for itself and reads back (the configuration, the host store),
// reached once: its folder walked by descriptor from the root folder, symbolic links of its
// last part followed by the same walk (a link stays a link). Every later step (lock, read,
// replace, the removal of temporary files) is relative to that walk's descriptors, so no name
// changed afterwards redirects it. Run by the superuser below a folder another user owns or
// controls the way to, each step is taken with that user's file-system identity on the calling
// thread alone, and what it makes is theirs; a file there of root's or a third user's is
// refused, naming it and its owner. In a folder of root's that others may write, root steps
// only on a regular file of its own with one link, written into.
class KeptFile {
 public:
  // `make_folders`: missing folders are made (0700, the owner of the folder each is made in
  // owning it). The path is named in errors.
  static Result<KeptFile> Find(const std::string& path, bool make_folders = false);
  KeptFile(KeptFile&&) noexcept;
  KeptFile& operator=(KeptFile&&) noexcept;
  ~KeptFile();

  // Takes the file's lock, the one every writer of it takes by any name, waiting at most the
  // setting's time for another holder. A file of one link: "<name>.lock" beside it, made so
  // that every user the file lets write can take it (its group, and read and write bits for
  // those it lets write), never a link: opened without following one (read-only where it may
  // not be written), a regular file with one link. A file of more than one link, or one in a
  // folder others may write (or a root folder a group may write): the file itself (its folder
  // while it is not there), taken again when the name no longer leads to it once held. An
  // empty lock an earlier run of the superuser left its own beside the user's file is given
  // back to them; where the folder refuses a new lock file, the file itself is locked. What is
  // not a regular file is refused: it is only read.
  Result<FileLock> Lock();
  // The file's bytes under the size bound; none when there is no file. A file that is not a
  // regular one is read only where it can be without waiting (a FIFO with no writer is
  // refused). On the road that writes into the file, the shared side of its lock is held
  // while it is read, so a read never sees a write half done.
  Result<std::optional<std::string>> Read();
  // Replaces the file by `bytes`, as ReplaceFile says.
  Status Replace(std::string_view bytes, const ReplaceOptions& options = {});
  const std::string& path() const { return shown_; }

 private:
  KeptFile();
  // Follows the links of the file's last part, once, by the same walk.
  Status FollowLinks();
  struct Place;
  std::unique_ptr<Place> place_;
  std::string shown_;
};

// Takes the lock of the file at `path` (its directory must exist), as KeptFile::Lock.
Result<FileLock> LockBeside(const std::string& path);

// Opens the file at `path` to append to it (made, `mode` less the creation mask, where it is
// not there), reached and refused as a KeptFile's steps are: a log the program keeps writing.
Result<int> OpenToAppend(const std::string& path, unsigned mode = 0600);

// Makes the folder `dir` and its missing parents as KeptFile::Find does.
Status MakeFolders(const std::string& dir, unsigned mode = 0700);

// The one text of a read past its bound: "read <path>: file too large (more than <limit> bytes;
// at most <limit> bytes are read)".
Error TooLarge(std::string_view path, std::uint64_t limit);

// Reads what is left of the open file; more than the size bound fails (TooLarge), naming `path`.
Result<std::string> ReadBounded(int fd, const std::string& path);
// The same under a bound of the caller's.
Result<std::string> ReadBounded(int fd, const std::string& path, std::uint64_t limit);
// Opens the file at `path` and reads it whole the same way; a failed open is OsError "open". The
// path is reached as KeptFile::Find reaches it, a link of its last part followed by the same walk.
Result<std::string> ReadBoundedFile(const std::string& path);
Result<std::string> ReadBoundedFile(const std::string& path, std::uint64_t limit);
// A file that a flag, a variable or a configuration names (`what`, "the CA bundle"; `named_by`,
// "SORVANE_CA_BUNDLE"), read whole as ReadBoundedFile reads it, under the file bound. Its
// failures, the open's too, are NamedFileError: they name the file and what named it.
Result<std::string> ReadNamedFile(const std::string& path, std::string_view what, std::string_view named_by);
// The file at `path` that the file `named_in` names (a configuration's secret file), read as
// ReadBoundedFile reads it with the identity that reached `named_in` and never more: run by the
// superuser, a file named by one below a folder of another user's is walked and opened as that
// user. Empty `named_in`: as ReadBoundedFile.
Result<std::string> ReadFileNamedIn(const std::string& path, const std::string& named_in);
// The file at `path` opened to read (O_RDONLY, O_CLOEXEC and `flags`), reached as KeptFile::Find
// reaches it and opened by the identity that walk gives its folder; a failure is OsError "open".
Result<int> OpenToRead(const std::string& path, int flags = 0);
// The status of the file at `path` (links followed), reached the same way; a failure is OsError
// "stat", its errno in `err`.
Status StatOf(const std::string& path, struct stat& st, int* err = nullptr);
// "<what> named by <named_by>: <error>", `error` naming the path.
Error NamedFileError(std::string_view what, std::string_view named_by, const Error& error);
// The file at `path` (reached as ReadBoundedFile reaches it) handed to `take` a block at a time,
// under the same bound and checks, for a file too large to hold whole: each block `block` bytes, the last one shorter. A file past the
// bound fails before the block that passes it is handed on.
Status ReadBoundedBlocks(const std::string& path, std::uint64_t limit, size_t block,
                         const std::function<Status(std::string_view)>& take);

// Replaces the file `target` (a resolved path in an existing directory) by `bytes`. An existing
// file keeps its owner, group and mode (a secret's narrowed, above), whoever writes it; one
// without its owner's write bit, or that this user may not write, is refused ("open <path>:
// permission denied") and left as it was. The bytes go to an unnamed temporary file (O_TMPFILE)
// that gets a name only when complete and is renamed over the target at once; where the file
// system has no unnamed files, a named one is used, and under the lock the ones an interrupted
// earlier write left are removed. Where the folder takes no new file, the target cannot be
// renamed over (a mount point), it has a second hard link or a rename cannot keep its owner,
// the file itself is written over instead: the new size reserved first (where nothing can be
// reserved, the bytes past the old end written first), so a full disk leaves the old bytes,
// the ending signals held until it is whole. Another user's file keeps its owner's mode where
// it gives others nothing. A file that is not a regular one is refused. The path is reached as
// KeptFile::Find reaches it.
Status ReplaceFile(const std::string& target, std::string_view bytes, const ReplaceOptions& options = {});

// The prefix of the temporary files of `target`: ".<name>.tmp-".
std::string TempPrefix(const std::string& target);

// ---- files written for the user ----

// A file the program writes for the user, whole or not at all, keeping what the file is (as
// `cp` and `curl -o` do). A path that names a regular file or nothing gets a temporary file
// beside the final target (a symbolic link is followed, so the link stays), put in place by
// Commit; the temporary file has no name until then where the file system allows, and one a
// killed process left behind is removed by the next write of the same target. An existing file
// the user may not write is refused at Open, before anything is fetched; one owned by another
// user, with other hard links, a group a rename cannot keep, in a folder the user cannot write,
// or a mount point (also one found only when the rename fails) is copied into at Commit
// from a temporary file of the user's own (beside it where the folder allows, else in the
// temporary folder): a secret's file that cannot be made the owner's alone is refused, the new
// size is reserved first (a full disk leaves the old bytes whole),
// then the file is written over and cut to size, SIGINT and SIGTERM held until it is whole. Any other path (a FIFO, a device such as /dev/null, a
// socket) is written straight into; one naming a descriptor the process was started with
// (/dev/stdout, /dev/fd/N) is written into that descriptor where it stands, never truncated,
// and one naming a descriptor the program opened itself is refused. The path is reached and
// each step taken as KeptFile says. Errors name the path as given.
class UserFile {
 public:
  enum class Placement { kRename, kCopyInto, kRefused };
  // How a complete download takes the place of the existing regular file `target` (links
  // followed) whose status is `st`; when refused, errno says why.
  static Placement PlacementOf(const std::string& target, const struct stat& st);

  // mode: permission bits of a new file before the creation mask. An existing file keeps its
  // mode; asked for owner-only bits (secrets), only when it is already no wider than they are
  // (0600 asked: a 0400 file stays, a 0644 or 0700 one becomes 0600).
  static Result<std::unique_ptr<UserFile>> Open(const std::string& path, unsigned mode = 0666);
  ~UserFile();  // without Commit: the temporary file goes
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  int fd() const { return fd_; }
  // Written straight into: nothing is renamed, and what was written stays.
  bool straight() const { return straight_; }
  // Writes all of `size` bytes; 0, or the errno of the failure. A file written straight into is
  // written as standard output is (lib::io::WriteWhole): a descriptor the parent shares and left
  // non-blocking (/dev/stdout into a slow pipe) waits for room, its flags untouched, and an
  // ending signal's wait for it stops.
  int Write(const char* data, size_t size);
  const std::string& path() const { return path_; }
  // The mode asked once the bytes are known, under the rule of Open: an existing file keeps
  // its own unless it is wider than an owner-only ask.
  Status SetMode(unsigned mode);
  // Syncs, closes and renames into place; `write_error` (an errno of a failed earlier write, or
  // 0) fails it, the temporary file removed.
  Status Commit(int write_error = 0);
  void Discard();

 private:
  UserFile() = default;
  // The temporary file in the folder `dfd`.
  Status MakeTemporary(int dfd, unsigned mode);
  // The temporary file's mode: a named one stays 0600 until Commit gives it this mode.
  Status Chmod(unsigned bits);
  int CopyIntoTarget();   // an errno, or 0
  int CopyIntoInstead();  // the rename refused: the target opened and copied into; an errno, or 0
  // Commit's end: the temporary file let go of, then the file closed; `err` an errno, or 0.
  Status Finish(int err);
  std::string path_;      // as given
  std::string target_;    // the name of the file the rename replaces, or that is copied into, in folder_
  std::unique_ptr<Folder> folder_;  // the target's folder, reached once
  bool magic_ = false;    // the target is a descriptor's link (/proc), opened through it
  int temp_dfd_ = -1;     // the folder of the temporary file
  std::string temp_;      // the temporary file's name in it, once it has one
  int fd_ = -1;
  int slot_ = -1;  // registration of temp_ for interrupts
  bool named_ = false;     // the temporary file was made with a name (no O_TMPFILE)
  int pending_mode_ = -1;  // the mode a named one takes at Commit; -1: none
  bool straight_ = false;
  bool done_ = false;
  // Copied into: the target, open for writing, and the owner-only mode asked (0: none). The
  // mode of the target when it exists.
  bool copy_ = false;
  int target_fd_ = -1;
  bool existing_ = false;
  unsigned target_mode_ = 0;
  unsigned owner_only_ = 0;
};

// The temporary files of `target` ("." name "." 16 hex digits ".tmp") that no live writer
// holds: removed.
void RemoveStaleTemporaries(const std::string& target);

// Temporary files an interrupt removes. The table is fixed memory, so that a signal handler
// reads it without locks or allocation; a path that does not fit is not registered (-1).
int RegisterTemporary(std::string_view path);
// The same for the name `path` in the folder `dirfd`, which stays open while it is registered.
int RegisterTemporaryAt(int dirfd, std::string_view path);
void ForgetTemporary(int slot);
// Unlinks every registered file; safe in a signal handler.
void RemoveTemporaries();

// What a command put on a service that must not outlive the run (a mark on a record), undone
// when an ending signal comes while it is registered. The signal then does not end the process
// at once: a thread of its own runs `undo`, for at most Settings::interrupt_undo_wait, and the
// handler's ending follows (temporary files removed, the failure report, status 1). When the
// undo has not ended by then, or a second signal comes first, `ran_out` says what is left
// before the end (`why`: kUndoOutOfTime, kUndoCutBySignal), within Settings::interrupt_report_wait;
// a third signal ends the process at once. From the first signal on, standard output and error
// take what they take at once (lib::io::StopWaitingForRoom). The undo runs beside the command's own thread; the registration's end (its
// destruction, on every way out of the command) waits while an interrupt runs it, so what it
// reads outlives it.
inline constexpr std::string_view kUndoOutOfTime = "no answer within the wait of an interrupt";
inline constexpr std::string_view kUndoCutBySignal = "a second interrupt ended the wait of the first";
class InterruptUndo {
 public:
  InterruptUndo(std::function<void()> undo, std::function<void(std::string_view why)> ran_out);
  ~InterruptUndo();
  InterruptUndo(const InterruptUndo&) = delete;
  InterruptUndo& operator=(const InterruptUndo&) = delete;

 private:
  friend struct UndoRegistry;
  std::function<void()> undo_;
  std::function<void(std::string_view why)> ran_out_;
};

// The descriptors above 2 and below 1024 open now, in order. The kernel gives the number of open
// descriptors as the size of /proc/self/fd, and a poll without events or wait marks each closed
// one (POLLNVAL) without reading any: with 0-2 alone open nothing more is asked, else 64
// descriptors are polled at a time until all are found. Listing /proc/self/fd costs a start
// several times as much: it is read where the kernel gives no count, a poll is refused or does
// not find them all (it takes a path-only descriptor for a closed one), and when `listed`.
std::vector<int> OpenDescriptors(bool listed = false);

// Process start: descriptors 0-2 that are closed get a path-only descriptor of /dev/null, so no
// file or socket opened later takes their place while reads and writes through them still fail;
// the descriptors above 2 it was handed are recorded (UserFile writes into those a path names); SIGPIPE is ignored (a write to a closed pipe fails as a write), as is
// SIGXFSZ (a write past the file-size limit fails);
// every other signal that ends a process by default (SIGHUP, SIGINT, SIGQUIT, SIGTERM; one the
// starter ignores stays ignored) removes the registered temporary files, writes a failure report
// and ends the process with status 1. A copy into a kept file holds them until it is whole.
void PrepareProcess();

}  // namespace tessel::lib::files
