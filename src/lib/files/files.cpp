#include "lib/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "lib/base/os_error.h"
#include "lib/files/walk.h"
#include "lib/io/stdio.h"

namespace tessel::lib::files {
namespace {

std::mutex& SettingsMutex() {
  static std::mutex mu;
  return mu;
}

Settings& CurrentSettings() {
  static Settings s;
  return s;
}

// Descriptors above 2 open when the process started (PrepareProcess), 0-2 always.
constexpr int kKnownDescriptors = 1024;
std::atomic<uint64_t> g_inherited[kKnownDescriptors / 64]{};

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WaitText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 gen(std::random_device{}() ^ static_cast<uint64_t>(::getpid()));
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(6, 'x');
  for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
  return s;
}

// The names in the folder `dfd` (a path-only descriptor does not list), or null.
DIR* ListingOf(int dfd) {
  const int fd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) ::close(fd);
  return d;
}

// Removes the temporary files an interrupted write left in the folder `dfd`, those named
// with `prefix`.
void RemoveStale(int dfd, const std::string& prefix) {
  DIR* d = ListingOf(dfd);
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with(prefix)) (void)::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Whether a rename by `actor` can give a new file the owner and group of the existing one `st`.
// `euid`: who the process is.
bool CanKeepOwner(const struct stat& st, const Actor& actor, uid_t euid) {
  if (actor.kind == Actor::kUser)
    return st.st_uid == actor.uid && (st.st_gid == actor.gid || std::ranges::find(actor.groups, st.st_gid) != actor.groups.end());
  if (euid == 0) return true;
  if (st.st_uid != euid) return false;
  if (st.st_gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, st.st_gid) != groups.begin() + got;
}

bool CanKeepOwner(const struct stat& st, const Actor& actor) { return CanKeepOwner(st, actor, ::geteuid()); }

// The root of a mount (a file bound over another, as a container is handed one): a rename onto
// it fails. Where the system does not say, a file on another device than its folder is one.
bool IsMountPointAt(int dfd, const char* name, const struct stat& st) {
  struct statx sx {};
  if (::statx(dfd, name, AT_SYMLINK_NOFOLLOW, STATX_INO, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct stat up {};
  return ::fstat(dfd, &up) == 0 && up.st_dev != st.st_dev;
}

// The status of the file open as `fd` in the folder `dfd`, and whether it is the root of a
// mount, as IsMountPointAt tells: in one call where the system says.
bool StatOpen(int dfd, int fd, struct stat& st, bool& mount_root) {
  struct statx sx {};
  const auto time = [](const struct statx_timestamp& t) {
    return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
  };
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 && (sx.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
    st = {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = time(sx.stx_atime);
    st.st_mtim = time(sx.stx_mtime);
    st.st_ctim = time(sx.stx_ctime);
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
      mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
      return true;
    }
  } else if (::fstat(fd, &st) != 0) {
    return false;
  }
  struct stat up {};
  mount_root = ::fstat(dfd, &up) == 0 && up.st_dev != st.st_dev;
  return true;
}
// The refusal of a file whose owner is not the one the superuser acts for in its folder.
// `does`: what the superuser was to do ("writes", "reads").
Error NotTheOwners(std::string_view shown, uid_t owner, const Actor& actor, std::string_view does = "writes") {
  if (actor.kind == Actor::kUser)
    return Error(fmt::format("open {}: permission denied (owned by {}; the superuser {} there only as {})", shown,
                             UserName(owner), does, UserName(actor.uid)));
  return Error(fmt::format("open {}: permission denied (owned by {}, in a folder others may write)", shown, UserName(owner)));
}

// A failed open of `name` in `dfd` (errno `err`): where the superuser acts for a user and the
// file is another's, that says why.
Error OpenRefusal(int dfd, const char* name, std::string_view shown, int err, const Actor& actor,
                  std::string_view does = "writes") {
  struct stat st {};
  if (err == EACCES && actor.kind == Actor::kUser && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_uid != actor.uid)
    return NotTheOwners(shown, st.st_uid, actor, does);
  return OsError("open", shown, err);
}

// Whether the file `st` may be written where `actor` acts: the superuser acting for a user
// writes only that user's files, in a shared folder of its own only its own.
bool OwnedByActor(const struct stat& st, const Actor& actor) {
  if (actor.kind == Actor::kUser) return st.st_uid == actor.uid;
  if (actor.kind == Actor::kSharedRoot) return st.st_uid == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  return true;
}

// The owner-only mode asked (0600 for a secret), or 0 for any other.
unsigned OwnerOnly(unsigned mode) { return (mode & 077) == 0 ? mode & 07777 : 0; }
// An existing file's mode under an owner-only ask: kept only when no wider than the ask, or
// when it is a group share (the owner and the group may write, others nothing), which every
// writer keeps.
mode_t KeptMode(unsigned existing, unsigned owner_only) {
  const bool group_share = (existing & S_IWUSR) != 0 && (existing & S_IWGRP) != 0 && (existing & 07) == 0;
  if (owner_only == 0 || (existing & ~owner_only) == 0 || group_share) return static_cast<mode_t>(existing);
  return static_cast<mode_t>(owner_only);
}

// Writes the open regular file `fd` (status `old`) over from its start, all ending signals held:
// its mode made `kept` first, then room for `size` bytes reserved (a full disk or a size limit
// fails there, the old bytes untouched), then the bytes put in, and the file cut to `size`.
// Where the file system reserves nothing, the bytes past the old end are written and synced
// first, so a full disk fails before a byte of the old text changes. `write(from, to)` puts the
// new bytes [from, to) at offset `from`. An errno, or 0.
int OverwriteInPlace(int fd, const struct stat& old, mode_t kept, off_t size, const std::function<int(off_t, off_t)>& write);

// What keeps the rename road from being taken, nothing of the target changed yet: the folder
// takes no new file, the new file cannot be given the old one's owner, or the target cannot be
// renamed over.
bool WriteIntoInstead(int err) { return err == EACCES || err == EPERM || err == EROFS || err == EBUSY; }

// The new file's bytes, then its mode and owner (an existing file's, `old`), then on disk; an
// errno of a failed owner change is left in `owner_err`.
Status Fill(int fd, std::string_view bytes, const struct stat* old, mode_t kept, unsigned mode, const std::string& shown,
            int& owner_err) {
  if (auto s = WriteAll(fd, bytes, shown); !s) return s;
  // A new file keeps the mode it was made with (0600 less the creation mask) unless asked.
  if (old != nullptr || mode != 0600) {
    const mode_t bits = old != nullptr ? kept : static_cast<mode_t>(mode);
    if (::fchmod(fd, bits) != 0) return std::unexpected(OsError("chmod", shown, errno));
  }
  struct stat now {};
  if (old != nullptr && ::fstat(fd, &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
      ::fchown(fd, old->st_uid, old->st_gid) != 0) {
    owner_err = errno;
    return std::unexpected(OsError("chown", shown, errno));
  }
  if (::fsync(fd) != 0) return std::unexpected(OsError("sync", shown, errno));
  return Ok();
}

// Writes all of `bytes` at `offset`; an errno, or 0.
int WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return 0;
}

// The file itself, open as `fd` (status `st`), written over with `bytes` (the road of
// ReplaceFile where no rename can be).
Status WriteInto(int fd, const struct stat& st, std::string_view bytes, mode_t kept, const std::string& shown) {
  int err = OverwriteInPlace(fd, st, kept, static_cast<off_t>(bytes.size()), [&](off_t from, off_t to) {
    return WriteAllAt(fd, bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)), from);
  });
  if (err != 0) return std::unexpected(OsError("write", shown, err));
  return Ok();
}

}  // namespace

Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Error OsError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, OsErrorText(err)));
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}


Settings GetSettings() {
  std::lock_guard lock(SettingsMutex());
  return CurrentSettings();
}

void SetSettings(const Settings& s) {
  std::lock_guard lock(SettingsMutex());
  CurrentSettings() = s;
}

namespace {

// The lock files this process holds the exclusive side of: a read under one of them takes no
// shared side, which would wait for the process itself.
struct HeldLocks {
  std::mutex mu;
  std::vector<std::pair<dev_t, ino_t>> held;
  static HeldLocks& Get() {
    static auto* h = new HeldLocks;
    return *h;
  }
  static std::pair<dev_t, ino_t> KeyOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
  }
  void Add(int fd) {
    const auto key = KeyOf(fd);
    std::lock_guard lock(mu);
    held.push_back(key);
  }
  void Remove(int fd) {
    const auto key = KeyOf(fd);
    std::lock_guard lock(mu);
    if (auto it = std::ranges::find(held, key); it != held.end()) held.erase(it);
  }
  bool Holds(int fd) {
    const auto key = KeyOf(fd);
    std::lock_guard lock(mu);
    return std::ranges::find(held, key) != held.end();
  }
};

}  // namespace

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) {
      HeldLocks::Get().Remove(fd_);
      ::close(fd_);
    }
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  HeldLocks::Get().Remove(fd_);
  ::close(fd_);  // closing releases the flock
}

Result<std::string> ReadBounded(int fd, const std::string& path) { return ReadBounded(fd, path, GetSettings().max_file_bytes); }

Error TooLarge(std::string_view path, std::uint64_t limit) {
  return Error(fmt::format("read {}: file too large (more than {} bytes; at most {} bytes are read)", path, limit, limit));
}

namespace {

// What is known of the open file before it is read: a folder fails, and so does a regular file
// whose size is past the bound. Any other input is read one byte past the bound at most.
Status CheckKnown(const std::string& path, std::uint64_t limit, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::unexpected(OsError("read", path, EISDIR));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(TooLarge(path, limit));
  return {};
}

Status CheckBeforeRead(int fd, const std::string& path, std::uint64_t limit, struct stat& st) {
  st = {};
  if (::fstat(fd, &st) != 0) return {};
  return CheckKnown(path, limit, st);
}

// ReadBounded of a file whose status `st` is known.
Result<std::string> ReadKnown(int fd, const std::string& path, std::uint64_t limit, const struct stat& st) {
  if (auto checked = CheckKnown(path, limit, st); !checked) return std::unexpected(std::move(checked.error()));
  // Read straight into the text, a regular file in one read and one more that sees its end (a
  // 64 KiB buffer on the stack made every configuration read fault in fresh stack pages).
  constexpr size_t kChunk = 65536;
  std::string bytes;
  bytes.reserve(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : kChunk);
  for (;;) {
    const size_t have = bytes.size();
    // Never more than one byte past the bound: enough to know it was passed.
    const std::uint64_t left = limit >= have ? limit - have + 1 : 1;
    const size_t room =
        static_cast<size_t>(std::min<std::uint64_t>(bytes.capacity() > have ? bytes.capacity() - have : kChunk, left));
    ssize_t n = 0;
    int error = 0;
    bytes.resize_and_overwrite(have + room, [&](char* p, size_t) {
      n = ::read(fd, p + have, room);
      error = errno;
      return have + (n > 0 ? static_cast<size_t>(n) : 0);
    });
    if (n < 0) {
      if (error == EINTR) continue;
      return std::unexpected(OsError("read", path, error));
    }
    if (n == 0) break;
    // A file that grows while it is read, or one that is not a regular file, is bounded too.
    if (bytes.size() > limit) return std::unexpected(TooLarge(path, limit));
  }
  return bytes;
}

}  // namespace

Result<std::string> ReadBounded(int fd, const std::string& path, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) st = {};
  return ReadKnown(fd, path, limit, st);
}

namespace {
// The file at `path` reached by the walk (`as`: the user it is already handed to) and opened
// with the identity the walk gives its folder, read whole under `limit`.
Result<std::string> ReadReached(const std::string& path, std::uint64_t limit, const Actor* as);
Result<int> OpenReached(const std::string& path, int flags, const Actor* as);
}  // namespace

Result<std::string> ReadBoundedFile(const std::string& path) {
  return ReadBoundedFile(path, GetSettings().max_file_bytes);
}

Result<std::string> ReadBoundedFile(const std::string& path, std::uint64_t limit) {
  return ReadReached(path, limit, nullptr);
}

Error NamedFileError(std::string_view what, std::string_view named_by, const Error& error) {
  return Error(fmt::format("{} named by {}: {}", what, named_by, error.message()));
}

Result<std::string> ReadNamedFile(const std::string& path, std::string_view what, std::string_view named_by) {
  auto bytes = ReadBoundedFile(path);
  if (!bytes) return std::unexpected(NamedFileError(what, named_by, bytes.error()));
  return bytes;
}

Status ReadBoundedBlocks(const std::string& path, std::uint64_t limit, size_t block,
                         const std::function<Status(std::string_view)>& take) {
  auto opened = OpenReached(path, 0, nullptr);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (auto checked = CheckBeforeRead(fd, path, limit, st); !checked) return checked;
  std::string buf(std::max<size_t>(block, 1), '\0');
  std::uint64_t total = 0;
  bool end = false;
  while (!end) {
    // Each block filled as far as the file goes: a pipe's short reads make no short block.
    size_t have = 0;
    while (have < buf.size()) {
      const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(OsError("read", path, errno));
      }
      if (n == 0) {
        end = true;
        break;
      }
      have += static_cast<size_t>(n);
    }
    total += have;
    if (total > limit) return std::unexpected(TooLarge(path, limit));
    if (have > 0)
      if (auto st_take = take(std::string_view(buf.data(), have)); !st_take) return st_take;
  }
  return {};
}

std::string TempPrefix(const std::string& target) { return "." + BaseOf(target) + ".tmp-"; }

namespace {

// The rename road of a kept file in the folder `dfd`. `instead` is set where it cannot be taken
// and nothing of the target has changed: the file itself is to be written.
Status ReplaceByRename(int dfd, const std::string& name, std::string_view bytes, const struct stat* old, mode_t kept,
                       const ReplaceOptions& options, const std::string& shown, bool& instead) {
  const std::string prefix = TempPrefix(name);
  std::string temp;
  int owner_err = 0;
  // Unnamed first: a process killed before the link leaves nothing behind.
  int fd = GetSettings().unnamed_temporaries ? ::openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) {
    if (auto s = Fill(fd, bytes, old, kept, options.mode, shown, owner_err); !s) {
      ::close(fd);
      instead = old != nullptr && owner_err != 0;
      return s;
    }
    const std::string proc = fmt::format("/proc/self/fd/{}", fd);
    for (int tries = 0; tries < 8 && temp.empty(); ++tries) {
      std::string candidate = prefix + RandomSuffix();
      if (::linkat(AT_FDCWD, proc.c_str(), dfd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) temp = std::move(candidate);
      else if (errno != EEXIST) break;
    }
    ::close(fd);
  }
  if (temp.empty()) {
    // No unnamed files here (or no way to name one): a named temporary file.
    int err = EEXIST;
    for (int tries = 0; tries < 100 && fd < 0 && err == EEXIST; ++tries) {
      std::string candidate = prefix + RandomSuffix();
      fd = ::openat(dfd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) temp = std::move(candidate);
      else err = errno;
    }
    if (fd < 0) {
      instead = old != nullptr && WriteIntoInstead(err);
      return std::unexpected(OsError("open", old != nullptr ? shown : DirOf(shown), err));
    }
    if (auto s = Fill(fd, bytes, old, kept, options.mode, shown, owner_err); !s) {
      ::close(fd);
      ::unlinkat(dfd, temp.c_str(), 0);
      instead = old != nullptr && owner_err != 0;
      return s;
    }
    if (::close(fd) != 0) {
      const int err2 = errno;
      ::unlinkat(dfd, temp.c_str(), 0);
      return std::unexpected(OsError("close", shown, err2));
    }
  }
  const int slot = RegisterTemporaryAt(dfd, temp);
  if (::renameat(dfd, temp.c_str(), dfd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dfd, temp.c_str(), 0);
    ForgetTemporary(slot);
    instead = old != nullptr && err == EBUSY;
    return std::unexpected(OsError("rename", shown, err));
  }
  ForgetTemporary(slot);
  if (int dir = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return Ok();
}

bool OnProc(int dfd) {
  struct statfs fs {};
  return ::fstatfs(dfd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether the regular file `st` in the folder `dfd` is written into instead of renamed over.
bool WrittenInPlace(int dfd, const char* name, const struct stat& st, const Actor& actor) {
  return actor.kind == Actor::kSharedRoot || st.st_nlink > 1 || IsMountPointAt(dfd, name, st) || !CanKeepOwner(st, actor);
}
// The same where it is known whether the file is the root of a mount, for the process `euid`.
bool WrittenInPlace(const struct stat& st, bool mount_root, const Actor& actor, uid_t euid) {
  return actor.kind == Actor::kSharedRoot || st.st_nlink > 1 || mount_root || !CanKeepOwner(st, actor, euid);
}

// The refusal of the file `st` where `actor` may not write it (OwnedByActor): a root file of
// more than one link in a shared folder says so, since another name of it may be anywhere.
Error NotWrittenHere(std::string_view shown, const struct stat& st, const Actor& actor) {
  if (actor.kind == Actor::kSharedRoot && st.st_uid == 0 && st.st_nlink > 1)
    return Error(fmt::format("open {}: permission denied (owned by root, with {} links, in a folder others may write)",
                             shown, st.st_nlink));
  return NotTheOwners(shown, st.st_uid, actor);
}

// A folder where a lock file of one writer's could be another's to plant or hold: others may
// write it, or it is root's and a group may.
bool SharedFolder(const struct stat& folder) {
  return (folder.st_mode & S_IWOTH) != 0 || (folder.st_uid == 0 && (folder.st_mode & S_IWGRP) != 0);
}

// Whether the writers of a file lock the file itself rather than "<name>.lock": every name of a
// file of more than one link leads to its one inode, and a shared folder gets no lock file.
bool LocksItself(const struct stat& folder, bool exists, const struct stat& st, bool magic) {
  return magic || (exists && st.st_nlink > 1) || SharedFolder(folder);
}

// The bits of a file's lock: whoever the file lets write may open it (a lock holds nothing).
mode_t LockBits(bool exists, const struct stat& st) {
  mode_t bits = 0600;
  if (exists && (st.st_mode & S_IWGRP) != 0) bits |= 0060;
  if (exists && (st.st_mode & S_IWOTH) != 0) bits |= 0006;
  return bits;
}

// Makes the lock `lock` in `dfd` whole before it has its name, so no writer opens it before it
// has its group and bits: an open descriptor, or -1 with errno (EEXIST: another made it first).
int MakeLock(int dfd, const std::string& lock, const std::string& temp_prefix, mode_t bits, std::optional<gid_t> gid) {
  const auto fit = [&](int fd) {
    if (gid) (void)::fchown(fd, static_cast<uid_t>(-1), *gid);  // a group this writer is not in stays the writer's
    return ::fchmod(fd, bits) == 0;
  };
  int fd = GetSettings().unnamed_temporaries ? ::openat(dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) {
    const std::string proc = fmt::format("/proc/self/fd/{}", fd);
    if (fit(fd) && ::linkat(AT_FDCWD, proc.c_str(), dfd, lock.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    const int err = errno;
    ::close(fd);
    if (err != ENOENT && err != EOPNOTSUPP && err != EINVAL) {
      errno = err;
      return -1;
    }
  }
  // A named one, under the prefix a writer holding the lock sweeps (a process killed here).
  const std::string temp = temp_prefix + "lock-" + RandomSuffix();
  fd = ::openat(dfd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const bool made = fit(fd) && ::linkat(dfd, temp.c_str(), dfd, lock.c_str(), 0) == 0;
  const int err = errno;
  (void)::unlinkat(dfd, temp.c_str(), 0);
  if (made) return fd;
  ::close(fd);
  errno = err == ENOENT ? EEXIST : err;  // swept before it was linked: open what is there
  return -1;
}

}  // namespace

struct KeptFile::Place {
  Folder folder;
  std::string name;
  bool followed = true;  // the links of `name` are followed (FollowLinks)
  bool magic = false;    // a descriptor's link of the process's own (/proc): opened through it
  // The walk failed (a missing folder): each step fails with it; `missing_errno` its errno.
  std::optional<Error> missing;
  int missing_errno = 0;
};

KeptFile::KeptFile() : place_(std::make_unique<Place>()) {}
KeptFile::KeptFile(KeptFile&&) noexcept = default;
KeptFile& KeptFile::operator=(KeptFile&&) noexcept = default;
KeptFile::~KeptFile() = default;

namespace {

// Where a path leads: its folder reached by one walk, the links of its last part followed by
// the same walk. `missing`: a folder on the way is not there (`err` ENOENT).
struct Reached {
  Folder folder;
  std::string name;
  bool magic = false;  // a descriptor's link of the process's own (/proc): opened through it
  bool missing = false;
};

// The links of the last part of `path` followed by the same walk, from where `r` stands: each
// link's owner and target read from one descriptor of it, followed as the walk's rule says.
Status FollowLast(Reached& r, const std::string& path) {
  int err = 0;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    int fd = -1;
    {
      ActingAs as(r.folder.actor(), path);
      if (!as.ok()) return std::unexpected(as.ok().error());
      fd = ::openat(r.folder.fd(), r.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    // Nothing there, or nothing this actor reaches: the step that opens it says why.
    if (fd < 0) return Ok();
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return Ok();
    if (OnProc(r.folder.fd())) {
      r.magic = true;
      return Ok();
    }
    struct stat folder {};
    if (!r.folder.Stat(folder)) return std::unexpected(OsError("open", path, errno));
    if (auto may = MayFollow(r.folder.actor(), r.folder.euid(), folder, st, path); !may) return may;
    const std::optional<std::string> linked = LinkTarget(fd, "");
    if (!linked || hops >= 40) return std::unexpected(OsError("open", path, ELOOP));
    // The file a link stands for is written, so the link stays; reached by the same walk.
    const std::string& target = *linked;
    auto next = r.folder.WalkFrom(DirOf(target), false, 0700, &err);
    if (!next) {
      if (err != ENOENT) return std::unexpected(err == kRefusedLink ? next.error() : OsError("open", path, err));
      r.missing = true;
      return Ok();
    }
    r.folder = std::move(*next);
    r.name = BaseOf(target);
  }
}

// `follow_last`: the links of its last part followed too (else the caller does, FollowLast).
// `as`: the user the path is already handed to, as Folder::Walk.
Result<Reached> Reach(const std::string& path, bool make_folders, bool follow_last = true, const Actor* as = nullptr) {
  Reached r;
  if (path.empty()) return std::unexpected(OsError("open", path, ENOENT));
  int err = 0;
  auto folder = Folder::Walk(DirOf(path), make_folders, 0700, &err, as);
  if (!folder) {
    if (make_folders) return std::unexpected(folder.error());
    if (err != ENOENT) return std::unexpected(err == kRefusedLink ? folder.error() : OsError("open", path, err));
    r.missing = true;
    return r;
  }
  r.folder = std::move(*folder);
  r.name = BaseOf(path);
  if (follow_last)
    if (auto s = FollowLast(r, path); !s) return std::unexpected(s.error());
  return r;
}

// The file at `path` reached by the walk (`as`: the user it is already handed to), opened to
// read with `flags` by the identity the walk gives its folder.
Result<int> OpenReached(const std::string& path, int flags, const Actor* as) {
  auto r = Reach(path, false, true, as);
  if (!r) return std::unexpected(r.error());
  if (r->missing) return std::unexpected(OsError("open", path, ENOENT));
  ActingAs acting(r->folder.actor(), path);
  if (!acting.ok()) return std::unexpected(acting.ok().error());
  const int fd = ::openat(r->folder.fd(), r->name.c_str(), O_RDONLY | O_CLOEXEC | flags | (r->magic ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(OpenRefusal(r->folder.fd(), r->name.c_str(), path, errno, r->folder.actor(), "reads"));
  return fd;
}

Result<std::string> ReadReached(const std::string& path, std::uint64_t limit, const Actor* as) {
  auto fd = OpenReached(path, O_NOCTTY, as);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = ReadBounded(*fd, path, limit);
  ::close(*fd);
  return bytes;
}

}  // namespace

Result<int> OpenToRead(const std::string& path, int flags) { return OpenReached(path, flags, nullptr); }

Status StatOf(const std::string& path, struct stat& st, int* err) {
  const auto failed = [&](int e) -> Status {
    if (err != nullptr) *err = e;
    return std::unexpected(OsError("stat", path, e));
  };
  auto r = Reach(path, false);
  if (!r) {
    if (err != nullptr) *err = EACCES;
    return std::unexpected(r.error());
  }
  if (r->missing) return failed(ENOENT);
  ActingAs acting(r->folder.actor(), path);
  if (!acting.ok()) return failed(EPERM);
  if (::fstatat(r->folder.fd(), r->name.c_str(), &st, r->magic ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  return Ok();
}

Result<std::string> ReadFileNamedIn(const std::string& path, const std::string& named_in) {
  if (named_in.empty() || ::geteuid() != 0) return ReadBoundedFile(path);
  // The identity that reached the naming file: a user it was handed to reads what it names.
  auto in = Reach(named_in, false);
  if (!in) return std::unexpected(in.error());
  if (in->missing || in->folder.actor().kind != Actor::kUser) return ReadBoundedFile(path);
  return ReadReached(path, GetSettings().max_file_bytes, &in->folder.actor());
}

Result<KeptFile> KeptFile::Find(const std::string& path, bool make_folders) {
  KeptFile f;
  f.shown_ = path;
  // The last part's links are followed by the first step that needs it: a read that opens a
  // file which is no link has nothing to follow.
  auto reached = Reach(path, make_folders, false);
  if (!reached) return std::unexpected(reached.error());
  if (reached->missing) {
    f.place_->missing = OsError("open", path, ENOENT);
    f.place_->missing_errno = ENOENT;
    return f;
  }
  f.place_->folder = std::move(reached->folder);
  f.place_->name = std::move(reached->name);
  f.place_->followed = false;
  return f;
}

Status KeptFile::FollowLinks() {
  Place& p = *place_;
  if (p.followed || p.missing) return Ok();
  Reached r;
  r.folder = std::move(p.folder);
  r.name = std::move(p.name);
  const Status s = FollowLast(r, shown_);
  p.folder = std::move(r.folder);
  p.name = std::move(r.name);
  p.magic = r.magic;
  p.followed = true;
  if (!s) return s;
  if (r.missing) {
    p.missing = OsError("open", shown_, ENOENT);
    p.missing_errno = ENOENT;
  }
  return Ok();
}

Result<FileLock> KeptFile::Lock() {
  if (auto s = FollowLinks(); !s) return std::unexpected(s.error());
  Place& p = *place_;
  const std::string lock_path = shown_ + ".lock";
  if (p.missing) return std::unexpected(OsError("open", lock_path, p.missing_errno));
  const int dfd = p.folder.fd();
  const Actor& actor = p.folder.actor();
  const std::string lock_name = p.name + ".lock";
  const char* name = p.name.c_str();
  const int nofollow = p.magic ? 0 : O_NOFOLLOW;
  const auto not_one_link = [&] {
    return std::unexpected(Error(fmt::format("open {}: not a regular file with one link", lock_path)));
  };
  const auto wait = GetSettings().lock_wait;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  const auto gave_up = [&](const std::string& on) {
    return std::unexpected(Error(fmt::format("{} is being changed by another process: gave up waiting for its lock {} after {}",
                                             shown_, on, WaitText(wait))));
  };
  for (;;) {
    struct stat st {}, folder {};
    int fd = -1;
    int err = 0;
    bool exists = false;
    bool by_rule = false;  // the file itself is the lock, as every writer of it takes it
    bool itself = false;   // the file itself, also where the folder takes no lock file
    bool again = false;    // another writer made the lock first
    {
      ActingAs as(actor, lock_path);
      if (!as.ok()) return std::unexpected(as.ok().error());
      exists = ::fstatat(dfd, name, &st, p.magic ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
      if (exists && S_ISDIR(st.st_mode)) return std::unexpected(OsError("open", shown_, EISDIR));
      if (exists && S_ISLNK(st.st_mode)) return std::unexpected(OsError("open", shown_, ELOOP));
      // A FIFO, a device or a socket is read, never written: no lock is made beside it.
      if (exists && !S_ISREG(st.st_mode))
        return std::unexpected(Error(fmt::format("write {}: not a regular file, so it is only read", shown_)));
      by_rule = itself = ::fstat(dfd, &folder) == 0 && LocksItself(folder, exists, st, p.magic);
      if (itself) {
        // Nothing there yet: the folder, until a writer has put the file there (its new file
        // comes whole by a rename), so no empty file stands for it.
        fd = exists || p.magic ? ::openat(dfd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | nofollow)
                               : ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        err = errno;
      } else {
        // Never a link: a lock planted as one would hand what it points to over. A lock this
        // writer may not write is taken by its read side: a flock is the same on either.
        fd = ::openat(dfd, lock_name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
          fd = ::openat(dfd, lock_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
          fd = MakeLock(dfd, lock_name, TempPrefix(p.name), LockBits(exists, st),
                        exists ? std::optional<gid_t>(st.st_gid) : std::nullopt);
          again = fd < 0 && errno == EEXIST;
          // A folder that takes no new lock file: the file itself, as its write goes into it.
          if (fd < 0 && exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            err = errno;
            fd = ::openat(dfd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | nofollow);
            itself = fd >= 0;
            if (fd < 0) errno = err;
          }
        }
        if (!itself) err = errno;
      }
    }
    if (again) {
      if (std::chrono::steady_clock::now() >= deadline) return gave_up(lock_path);
      continue;
    }
    // An empty lock an earlier run of the superuser left its own beside the user's file is
    // given back: it holds nothing, and they could take it no more. Only in a folder of theirs.
    struct stat dir {};
    if (fd < 0 && !by_rule && err == EACCES && actor.kind == Actor::kUser && p.folder.Stat(dir) && dir.st_uid == actor.uid) {
      const int held = ::openat(dfd, lock_name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat hst {};
      if (held >= 0 && ::fstat(held, &hst) == 0 && S_ISREG(hst.st_mode) && hst.st_nlink == 1 && hst.st_uid == 0 &&
          hst.st_size == 0 && ::fchown(held, actor.uid, actor.gid) == 0)
        fd = held;
      else if (held >= 0)
        ::close(held);
    }
    if (fd < 0 && !by_rule && err == ELOOP) return not_one_link();
    if (fd < 0) return std::unexpected(OsError("open", by_rule ? shown_ : lock_path, err));
    const std::string& on = itself ? shown_ : lock_path;
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{fd};
    struct stat lst {};
    if (::fstat(fd, &lst) != 0) return std::unexpected(OsError("open", on, errno));
    if (!itself && (!S_ISREG(lst.st_mode) || lst.st_nlink != 1)) return not_one_link();
    // A lock of this writer's made before the file was shared with its group, or by a run that
    // made locks its own alone, is opened to the file's writers.
    if (!itself && exists) {
      const mode_t bits = LockBits(true, st);
      const uid_t self = actor.kind == Actor::kUser ? actor.uid : p.folder.euid();
      if (lst.st_uid == self && ((lst.st_mode & bits) != bits || lst.st_gid != st.st_gid)) {
        ActingAs as(actor, lock_path);
        if (as.ok()) {
          (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
          (void)::fchmod(fd, (lst.st_mode & 0666) | bits);
        }
      }
    }
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return std::unexpected(OsError("lock", on, errno));
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return gave_up(on);
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // Held: the lock is still the one every writer takes. A file renamed over while this writer
    // waited on it, or one that gained or lost a link, is locked again.
    bool still = false;
    {
      ActingAs as(actor, lock_path);
      if (!as.ok()) return std::unexpected(as.ok().error());
      struct stat now {}, dir_now {};
      const bool there = ::fstatat(dfd, name, &now, p.magic ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
      const bool rule = ::fstat(dfd, &dir_now) == 0 && LocksItself(dir_now, there, now, p.magic);
      if (itself && !exists && by_rule) still = !there && rule;
      else if (itself) still = there && now.st_dev == lst.st_dev && now.st_ino == lst.st_ino && (rule || !by_rule);
      else still = !rule && (!there || S_ISREG(now.st_mode));
    }
    if (!still) {
      if (std::chrono::steady_clock::now() >= deadline) return gave_up(on);
      continue;
    }
    FileLock lock;
    lock.fd_ = fd;
    closer.fd = -1;
    HeldLocks::Get().Add(fd);
    return lock;
  }
}

namespace {

// Reads a FIFO or socket opened without waiting: one with no writer is refused, one whose
// writer has not written yet is waited for.
Result<std::string> ReadPipe(int fd, const std::string& shown) {
  char first[4096];
  ssize_t n = 0;
  do n = ::read(fd, first, sizeof first);
  while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN) return std::unexpected(OsError("read", shown, errno));
  if (n == 0) {
    // An end at once: a writer that came and went leaves a hang-up; none ever came, nothing.
    struct pollfd pfd {fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) != 1 || (pfd.revents & POLLHUP) == 0)
      return std::unexpected(Error(fmt::format("read {}: a FIFO with no writer", shown)));
    return std::string();
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string head = n > 0 ? std::string(first, static_cast<size_t>(n)) : std::string();
  const std::uint64_t limit = GetSettings().max_file_bytes;
  if (head.size() > limit) return std::unexpected(TooLarge(shown, limit));
  auto rest = ReadBounded(fd, shown, limit - head.size());
  if (!rest) {
    if (rest.error().message().starts_with("read " + shown + ": file too large")) return std::unexpected(TooLarge(shown, limit));
    return rest;
  }
  return head + *rest;
}

}  // namespace

Result<std::optional<std::string>> KeptFile::Read() {
  Place& p = *place_;
  int fd = -1;
  for (;;) {
    if (p.missing) {
      if (p.missing_errno == ENOENT) return std::optional<std::string>();
      return std::unexpected(*p.missing);
    }
    int err = 0;
    {
      const Actor& actor = p.folder.actor();
      ActingAs as(actor, shown_);
      if (!as.ok()) return std::unexpected(as.ok().error());
      fd = ::openat(p.folder.fd(), p.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (p.magic ? 0 : O_NOFOLLOW));
      err = errno;
      if (fd < 0 && err != ENOENT && (err != ELOOP || p.followed))
        return std::unexpected(OpenRefusal(p.folder.fd(), p.name.c_str(), shown_, err, actor));
    }
    if (fd >= 0) break;
    if (err == ENOENT) return std::optional<std::string>();
    // A link not yet followed: followed, and the file it stands for opened instead.
    if (auto s = FollowLinks(); !s) return std::unexpected(s.error());
  }
  p.followed = true;
  const Actor& actor = p.folder.actor();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  bool mount_root = false;
  if (!StatOpen(p.folder.fd(), fd, st, mount_root)) return std::unexpected(OsError("read", shown_, errno));
  // In a folder others may write, what another user put there is not the superuser's to read
  // as its own.
  if (actor.kind == Actor::kSharedRoot && st.st_uid != 0) return std::unexpected(NotTheOwners(shown_, st.st_uid, actor));
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return ReadPipe(fd, shown_);
  // Written into by this reader's road, or by a member of its group or another user it lets
  // write (whose road is the write into it).
  if (S_ISREG(st.st_mode) && (WrittenInPlace(st, mount_root, actor, p.folder.euid()) || (st.st_mode & 022) != 0)) {
    // A writer writes into this file under its lock: the shared side of that lock, where there
    // is one, keeps a read from seeing its write half done; where there is none, the file is
    // read again once when it changed while it was read. The lock is the one its writers take:
    // the file itself where they lock it, else the lock file beside it (none there: the file).
    const std::string lock_name = p.name + ".lock";
    struct stat folder {};
    const bool itself = p.folder.Stat(folder) && LocksItself(folder, true, st, p.magic);
    int lfd = -1;
    bool lockable = itself;  // the writers' lock is the lock file opened here, or the file
    if (!itself) {
      ActingAs as(actor, shown_);
      if (as.ok()) lfd = ::openat(p.folder.fd(), lock_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      lockable = as.ok() && (lfd >= 0 || errno == ENOENT);
      struct stat lst {};
      if (lfd >= 0 && (::fstat(lfd, &lst) != 0 || !S_ISREG(lst.st_mode) || lst.st_nlink != 1)) {
        ::close(lfd);
        lfd = -1;
        lockable = false;
      }
    }
    const int on = lfd >= 0 ? lfd : fd;
    const auto deadline = std::chrono::steady_clock::now() + GetSettings().lock_wait;
    // Under this process's own lock, no writer is half done.
    bool shared = lockable && HeldLocks::Get().Holds(on);
    while (lockable && !shared && std::chrono::steady_clock::now() < deadline) {
      if (::flock(on, LOCK_SH | LOCK_NB) == 0) shared = true;
      else if (errno != EWOULDBLOCK && errno != EINTR) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto bytes = ReadBounded(fd, shown_);
    if (!shared && bytes) {
      struct stat now {};
      if (::fstat(fd, &now) == 0 && (now.st_mtim.tv_nsec != st.st_mtim.tv_nsec || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
                                     now.st_size != st.st_size) &&
          ::lseek(fd, 0, SEEK_SET) == 0)
        bytes = ReadBounded(fd, shown_);
    }
    if (lfd >= 0) ::close(lfd);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::string>(std::move(*bytes));
  }
  auto bytes = ReadKnown(fd, shown_, GetSettings().max_file_bytes, st);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

Status KeptFile::Replace(std::string_view bytes, const ReplaceOptions& options) {
  if (auto s = FollowLinks(); !s) return s;
  Place& p = *place_;
  const std::string& shown = options.display_path.empty() ? shown_ : options.display_path;
  if (p.missing) return std::unexpected(OsError("open", shown, p.missing_errno));
  const int dfd = p.folder.fd();
  const Actor& actor = p.folder.actor();
  const char* name = p.name.c_str();
  ActingAs as(actor, shown);
  if (!as.ok()) return std::unexpected(as.ok().error());
  struct stat old {};
  const bool existed = ::fstatat(dfd, name, &old, p.magic ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISDIR(old.st_mode)) return std::unexpected(OsError("open", shown, EISDIR));
  if (existed && S_ISLNK(old.st_mode)) return std::unexpected(OsError("open", shown, ELOOP));
  // A FIFO, a device or a socket is read, never replaced nor written into.
  if (existed && !S_ISREG(old.st_mode))
    return std::unexpected(Error(fmt::format("write {}: not a regular file, so it is only read", shown)));
  int fd = -1;
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  mode_t kept = 0;
  if (existed) {
    // A file its owner made read-only keeps that mark, whoever writes; one this user may not
    // write is refused as opening it would be.
    if ((old.st_mode & S_IWUSR) == 0) return std::unexpected(OsError("open", shown, EACCES));
    if (!OwnedByActor(old, actor)) return std::unexpected(NotWrittenHere(shown, old, actor));
    fd = ::openat(dfd, name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (p.magic ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::unexpected(OsError("open", shown, errno));
    if (::fstat(fd, &old) != 0 || !S_ISREG(old.st_mode)) return std::unexpected(OsError("open", shown, EINVAL));
    kept = KeptMode(old.st_mode & 07777, options.secret ? OwnerOnly(options.mode) : 0);
    // Another user's file this user may write keeps its owner's mode where it gives others
    // nothing; one others may read cannot be narrowed but by its owner.
    if (kept != (old.st_mode & 07777) && old.st_uid != ::geteuid() && ::geteuid() != 0) {
      if ((old.st_mode & 07) != 0)
        return std::unexpected(Error(fmt::format(
            "open {}: operation not permitted (the file holds secrets, others may read it, and only its owner may "
            "narrow its mode)",
            shown)));
      kept = old.st_mode & 07777;
    }
  }
  if (options.locked) RemoveStale(dfd, TempPrefix(p.name));
  if (existed && WrittenInPlace(dfd, name, old, actor)) return WriteInto(fd, old, bytes, kept, shown);
  bool instead = false;
  auto renamed = ReplaceByRename(dfd, p.name, bytes, existed ? &old : nullptr, kept, options, shown, instead);
  if (!renamed && instead) return WriteInto(fd, old, bytes, kept, shown);
  return renamed;
}

Result<FileLock> LockBeside(const std::string& path) {
  auto file = KeptFile::Find(path);
  if (!file) return std::unexpected(file.error());
  return file->Lock();
}

Status ReplaceFile(const std::string& target, std::string_view bytes, const ReplaceOptions& options) {
  auto file = KeptFile::Find(target);
  if (!file) return std::unexpected(file.error());
  return file->Replace(bytes, options);
}

Result<int> OpenToAppend(const std::string& path, unsigned mode) {
  auto r = Reach(path, false);
  if (!r) return std::unexpected(r.error());
  if (r->missing) return std::unexpected(OsError("open", path, ENOENT));
  ActingAs as(r->folder.actor(), path);
  if (!as.ok()) return std::unexpected(as.ok().error());
  // In a folder others may write, nothing of another user's is the superuser's to append to
  // (the kernel's rule for files and FIFOs there), and it is refused before an open of a FIFO
  // would wait for its reader.
  if (struct stat there {}; r->folder.actor().kind == Actor::kSharedRoot &&
                            ::fstatat(r->folder.fd(), r->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_uid != 0)
    return std::unexpected(NotTheOwners(path, there.st_uid, r->folder.actor()));
  const int fd = ::openat(r->folder.fd(), r->name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | (r->magic ? 0 : O_NOFOLLOW),
                          static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(OpenRefusal(r->folder.fd(), r->name.c_str(), path, errno, r->folder.actor()));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !OwnedByActor(st, r->folder.actor())) {
    ::close(fd);
    return std::unexpected(NotWrittenHere(path, st, r->folder.actor()));
  }
  return fd;
}

Status MakeFolders(const std::string& dir, unsigned mode) {
  auto folder = Folder::Walk(dir, true, mode);
  if (!folder) return std::unexpected(folder.error());
  return Ok();
}

// ---- temporaries an interrupt removes ----

namespace {

struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 armed
  int dirfd = AT_FDCWD;       // the folder `path` is relative to, held open by its writer
  char path[PATH_MAX]{};
};
constexpr int kTempSlots = 32;
// Constant-initialised, so it stays in untouched zero pages: a start-up initialiser writing
// each slot's state would fault in all 128 KiB.
constinit TempSlot g_temp_slots[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int RegisterTemporary(std::string_view path) { return RegisterTemporaryAt(AT_FDCWD, path); }

int RegisterTemporaryAt(int dirfd, std::string_view path) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (!g_temp_slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    g_temp_slots[i].dirfd = dirfd;
    std::memcpy(g_temp_slots[i].path, path.data(), path.size());
    g_temp_slots[i].path[path.size()] = '\0';
    g_temp_slots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kTempSlots) g_temp_slots[slot].state.store(0, std::memory_order_release);
}

void RemoveTemporaries() {
  for (auto& slot : g_temp_slots)
    if (slot.state.load(std::memory_order_acquire) == 2) (void)::unlinkat(slot.dirfd, slot.path, 0);
}

namespace {

// The signals that end the process by default, with the text each failure report names it by.
// SIGPIPE is among them where the process does not ignore it.
struct EndingSignal {
  int sig;
  std::string_view report;  // "FAILED\nInterrupted:\nsignal: <name>\n\n"
};
constexpr EndingSignal kEndingSignals[] = {
    {SIGHUP, "FAILED\nInterrupted:\nsignal: hangup\n\n"},
    {SIGINT, "FAILED\nInterrupted:\nsignal: interrupt\n\n"},
    {SIGQUIT, "FAILED\nInterrupted:\nsignal: quit\n\n"},
    {SIGTERM, "FAILED\nInterrupted:\nsignal: terminated\n\n"},
    {SIGPIPE, "FAILED\nInterrupted:\nsignal: broken pipe\n\n"},
};

// While a file is copied into, every ending signal waits: the copying thread blocks them, the
// handler keeps one that reaches another thread, and the copy raises it once the file is whole.
std::atomic<int> g_holding{0};
std::atomic<int> g_held{0};

class HeldStopSignals {
 public:
  HeldStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (const EndingSignal& s : kEndingSignals) sigaddset(&stop, s.sig);
    ::pthread_sigmask(SIG_BLOCK, &stop, &saved_);
    g_holding.fetch_add(1);
  }
  ~HeldStopSignals() {
    g_holding.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);  // one sent to this thread comes now
    if (g_holding.load() == 0)
      if (const int sig = g_held.exchange(0); sig != 0) ::raise(sig);
  }
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;

 private:
  sigset_t saved_;
};

// An interrupt's ending: the registered temporary files removed, the failure report, status 1.
// The report goes as far as standard error takes it at once: a reader that does not read (a
// pager that was stopped) never holds up the end. Async-signal-safe.
[[noreturn]] void EndInterrupted(int sig) {
  lib::io::StopWaitingForRoom();
  RemoveTemporaries();
  for (const EndingSignal& s : kEndingSignals)
    if (s.sig == sig) lib::io::WriteWithoutWaiting(STDERR_FILENO, s.report.data(), s.report.size());
  ::_exit(1);
}

// While undos are registered, the first ending signal is handed to the undo thread through this
// pipe (the signal it is in g_undoing); a second one goes the same way, so that what is left is
// named before the end; a third ends at once.
std::atomic<int> g_undos{0};
std::atomic<int> g_undoing{0};
std::atomic<int> g_undo_signals{0};
int g_undo_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int sig) {
  const int saved = errno;
  if (g_holding.load() > 0) {
    g_held.store(sig);
    errno = saved;
    return;
  }
  if (g_undos.load() > 0 && g_undo_pipe[1] >= 0 && g_undo_signals.fetch_add(1) < 2) {
    int first = 0;
    (void)g_undoing.compare_exchange_strong(first, sig);  // the process ends as the first signal says
    lib::io::StopWaitingForRoom();  // what is written from now on waits for no reader
    const char wake = 1;
    if (::write(g_undo_pipe[1], &wake, 1) == 1) {
      errno = saved;
      return;
    }
  }
  EndInterrupted(sig);
}

}  // namespace

// ---- undos an interrupt runs ----

struct UndoRegistry {
  std::mutex mu;
  std::vector<const InterruptUndo*> undos;  // in the order registered

  static UndoRegistry& Get() {
    static auto* r = new UndoRegistry;  // never destroyed: the undo thread may still read it at exit
    return *r;
  }

  // The next signal handed through the pipe; false when the pipe is gone.
  static bool NextSignal() {
    char wake = 0;
    for (;;) {
      const ssize_t n = ::read(g_undo_pipe[0], &wake, 1);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  // The thread that waits for an interrupt and runs the undos, at most the setting's wait or
  // until a second signal; what is left is named either way before the end.
  static void Watch() {
    if (!NextSignal()) return;
    const int sig = g_undoing.load();
    std::vector<std::function<void()>> undos;
    std::vector<std::function<void(std::string_view)>> ran_out;
    {
      std::lock_guard lock(Get().mu);
      for (const InterruptUndo* u : Get().undos) {
        undos.push_back(u->undo_);
        ran_out.push_back(u->ran_out_);
      }
    }
    struct Done {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      bool second = false;  // a second signal came
    };
    auto state = std::make_shared<Done>();
    auto mark = [state](bool Done::*what) {
      std::lock_guard lock(state->mu);
      (*state).*what = true;
      state->cv.notify_all();
    };
    std::thread([mark, undos] {
      for (const auto& u : undos)
        if (u) u();
      mark(&Done::done);
    }).detach();
    std::thread([mark] {
      if (NextSignal()) mark(&Done::second);
    }).detach();
    std::unique_lock lock(state->mu);
    state->cv.wait_for(lock, GetSettings().interrupt_undo_wait, [&] { return state->done || state->second; });
    if (!state->done) {
      // The naming waits for nothing the process may not have (a stream's lock held by a thread
      // stuck on a write): past its wait the process ends without the rest of it.
      const std::string_view why = state->second ? kUndoCutBySignal : kUndoOutOfTime;
      auto named = std::make_shared<Done>();
      std::thread([named, ran_out, why] {
        for (const auto& r : ran_out)
          if (r) r(why);
        std::lock_guard named_lock(named->mu);
        named->done = true;
        named->cv.notify_all();
      }).detach();
      lock.unlock();
      std::unique_lock named_lock(named->mu);
      named->cv.wait_for(named_lock, GetSettings().interrupt_report_wait, [&] { return named->done; });
    }
    EndInterrupted(sig);
  }
};

InterruptUndo::InterruptUndo(std::function<void()> undo, std::function<void(std::string_view why)> ran_out)
    : undo_(std::move(undo)), ran_out_(std::move(ran_out)) {
  static std::once_flag started;
  std::call_once(started, [] {
    if (::pipe2(g_undo_pipe, O_CLOEXEC) != 0) {
      g_undo_pipe[0] = g_undo_pipe[1] = -1;
      return;
    }
    std::thread(&UndoRegistry::Watch).detach();
  });
  UndoRegistry& r = UndoRegistry::Get();
  std::lock_guard lock(r.mu);
  r.undos.push_back(this);
  g_undos.fetch_add(1);
}

InterruptUndo::~InterruptUndo() {
  UndoRegistry& r = UndoRegistry::Get();
  std::unique_lock lock(r.mu);
  // An interrupt runs the undo now, over what this registration's owner holds: the process ends
  // from the undo thread, and this thread waits for it.
  if (g_undoing.load() != 0) {
    lock.unlock();
    for (;;) ::pause();
  }
  std::erase(r.undos, this);
  g_undos.fetch_sub(1);
}

std::vector<int> OpenDescriptors(bool listed) {
  std::vector<int> found;
  struct stat all {};
  long left = -1;
  if (!listed && ::stat("/proc/self/fd", &all) == 0 && all.st_size >= 3) left = all.st_size - 3;
  for (int from = 3; left > 0 && from < kKnownDescriptors; from += 64) {
    struct pollfd probe[64];
    const int n = std::min(64, kKnownDescriptors - from);
    for (int i = 0; i < n; ++i) probe[i] = {from + i, 0, 0};
    if (::poll(probe, static_cast<nfds_t>(n), 0) < 0) break;
    for (int i = 0; i < n; ++i)
      if ((probe[i].revents & POLLNVAL) == 0) {
        found.push_back(from + i);
        --left;
      }
  }
  // What a poll does not see (a path-only descriptor, one past those kept) is listed.
  if (left == 0) return found;
  found.clear();
  const int own = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return found;
  // Read into a small buffer on the stack: a directory stream's buffer would fault in pages.
  alignas(8) char buf[1024];
  for (long n; (n = ::syscall(SYS_getdents64, own, buf, sizeof buf)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      const int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own && fd < kKnownDescriptors) found.push_back(fd);
      at += e->d_reclen;
    }
  }
  ::close(own);
  std::ranges::sort(found);
  return found;
}

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the lower ones are open by now. A path-only
    // descriptor holds the slot, so no file the program opens lands on it, while every read
    // and write through it still fails as on the closed one.
    const int opened = ::open("/dev/null", O_PATH);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // The descriptors the process was handed, which a path such as /dev/fd/N may name.
  for (const int fd : OpenDescriptors()) g_inherited[fd / 64].fetch_or(uint64_t{1} << (fd % 64));
  lib::io::TakeStandardStreams();
  ::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit a write fails (EFBIG) and is reported, instead of the process dying.
  ::signal(SIGXFSZ, SIG_IGN);
  for (const EndingSignal& s : kEndingSignals) {
    struct sigaction previous {};
    // A signal the starter made the program ignore (nohup, a background job) stays ignored,
    // as SIGPIPE does here.
    if (::sigaction(s.sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigfillset(&action.sa_mask);
    ::sigaction(s.sig, &action, nullptr);
  }
}

// ---- files written for the user ----

namespace {

std::string RandomHex() {
  thread_local std::mt19937_64 gen((static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}() ^
                                   static_cast<uint64_t>(::getpid()));
  return fmt::format("{:016x}", gen());
}

// "." name "." 16 hex digits ".tmp" for the temporary files of the target named `base`.
bool IsTemporaryOf(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 1 + 1 + 16 + 4) return false;
  if (name[0] != '.' || name.substr(1, base.size()) != base || name[base.size() + 1] != '.') return false;
  if (!name.ends_with(".tmp")) return false;
  for (char c : name.substr(base.size() + 2, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int ConnectSocket(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

namespace {

// The temporary files of the target `base` in the folder `dfd` that no live writer holds.
void RemoveStaleTemporariesAt(int dfd, const std::string& base) {
  DIR* d = ListingOf(dfd);
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    if (!IsTemporaryOf(e->d_name, base)) continue;
    // A live writer holds its temporary file's lock; a killed one held it no more.
    const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      (void)::unlinkat(::dirfd(d), e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

// Whether the actor may write the file `name` in `dfd`, as the shell's "> file" would be
// answered: opening it to write changes nothing of it.
bool MayWrite(int dfd, const char* name, bool magic) {
  const int fd = ::openat(dfd, name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (magic ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// How a download takes the place of the regular file `name` (status `st`) in `dfd`, taken by
// `actor`; when refused, errno says why.
UserFile::Placement PlacementAt(int dfd, const char* name, const struct stat& st, const Actor& actor, bool magic) {
  if (!MayWrite(dfd, name, magic)) return UserFile::Placement::kRefused;
  const bool folder_writable =
      ::faccessat(AT_FDCWD, fmt::format("/proc/self/fd/{}", dfd).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  // A rename would give another user's file to this one, or lose its group, split a file from
  // its other links, is not allowed in the folder or onto a mount point: the file itself is
  // written instead. So is a file of root's in a folder others may write.
  const uid_t self = actor.kind == Actor::kUser ? actor.uid : ::geteuid();
  if (st.st_uid != self || !CanKeepOwner(st, actor) || st.st_nlink > 1 || !folder_writable || magic ||
      actor.kind == Actor::kSharedRoot || IsMountPointAt(dfd, name, st))
    return UserFile::Placement::kCopyInto;
  return UserFile::Placement::kRename;
}

// The descriptor a path names when it is one of the process's own (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N): N; -1 for any other path.
int DescriptorNamed(const Reached& r) {
  if (!r.magic || r.name.empty() || !std::ranges::all_of(r.name, [](char c) { return c >= '0' && c <= '9'; })) return -1;
  const std::string& dir = r.folder.path();
  const std::string own = fmt::format("/proc/{}/", ::getpid());
  const bool ours = dir == own + "fd" || (dir.starts_with(own + "task/") && dir.ends_with("/fd"));
  return ours && r.name.size() < 9 ? std::stoi(r.name) : -1;
}


bool Inherited(int fd) {
  if (fd <= 2) return true;
  if (fd >= kKnownDescriptors) return false;
  return (g_inherited[fd / 64].load() >> (fd % 64) & 1u) != 0;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& target) {
  auto r = Reach(target, false);
  if (!r || r->missing) return;
  ActingAs as(r->folder.actor(), target);
  if (as.ok()) RemoveStaleTemporariesAt(r->folder.fd(), r->name);
}

namespace {

// The folder the temporary file of a copied-into target goes to when the target's own folder
// takes none.
std::string TemporaryFolder() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  return ec || dir.empty() ? std::string(P_tmpdir) : dir;
}

// Copies the bytes [at, end) of `from` to the same offsets of `to`; an errno, or 0.
int CopyRange(int from, int to, off_t at, off_t end) {
  bool plain = false;  // no copy_file_range between these two
  char buf[64 * 1024];
  while (at < end) {
    const size_t want = static_cast<size_t>(std::min<off_t>(end - at, off_t{1} << 30));
    if (!plain) {
      off_t in = at, out = at;
      const ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
      if (n > 0) {
        at += n;
        continue;
      }
      if (n == 0) return EIO;  // the source ended early
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      plain = true;
    }
    const ssize_t n = ::pread(from, buf, std::min(want, sizeof buf), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    if (const int err = WriteAllAt(to, std::string_view(buf, static_cast<size_t>(n)), at); err != 0) return err;
    at += n;
  }
  return 0;
}

int OverwriteInPlace(int fd, const struct stat& old, mode_t kept, off_t size, const std::function<int(off_t, off_t)>& write) {
  HeldStopSignals held;  // an interrupt waits until the file is whole
  const mode_t mode = old.st_mode & 07777;
  const auto undo = [&](int err) {
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size != old.st_size) (void)::ftruncate(fd, old.st_size);
    if (kept != mode) (void)::fchmod(fd, mode);
    return err;
  };
  // The mode first: a file that may not be narrowed for a secret is refused before a byte of it
  // changes.
  if (kept != mode && ::fchmod(fd, kept) != 0) return errno;
  // Room for every new byte next, so a full disk or a size limit fails here with the old bytes
  // untouched (the system call itself: the C library's stand-in writes blocks through a
  // descriptor it must be able to read).
  bool reserved = false;
  if (size > 0 && GetSettings().reserve_space) {
    if (::fallocate(fd, 0, 0, size) == 0) reserved = true;
    else if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return undo(errno);
  }
  // Where nothing was reserved, the bytes past the old end go first, on disk before a byte of
  // the old text is written over.
  off_t over = size;
  if (!reserved && size > old.st_size) {
    if (const int err = write(old.st_size, size); err != 0) return undo(err);
    if (::fdatasync(fd) != 0 && errno != EINVAL) return undo(errno);
    over = old.st_size;
  }
  // Written over from the start, then cut to the new size: nothing is freed before the new
  // bytes are in.
  if (over > 0)
    if (const int err = write(0, over); err != 0) return err;
  if (::ftruncate(fd, size) != 0) return errno;
  if (::fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

}  // namespace

UserFile::Placement UserFile::PlacementOf(const std::string& target, const struct stat& st) {
  auto r = Reach(target, false);
  if (!r || r->missing) {
    errno = ENOENT;
    return Placement::kRefused;
  }
  ActingAs as(r->folder.actor(), target);
  if (!as.ok()) {
    errno = EPERM;
    return Placement::kRefused;
  }
  return PlacementAt(r->folder.fd(), r->name.c_str(), st, r->folder.actor(), r->magic);
}

namespace {
// The process's file-creation mask, read without changing it where the system tells it.
mode_t CreationMask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}
}  // namespace

Status UserFile::MakeTemporary(int dfd, unsigned mode) {
  temp_dfd_ = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (temp_dfd_ < 0) return std::unexpected(OsError("open", path_, errno));
  // Unnamed first: a process killed while writing leaves nothing behind.
  // Readable too: the writer may judge what it wrote before it is put in place.
  const int flags = O_RDWR;
  int fd = GetSettings().unnamed_temporaries ? ::openat(dfd, ".", O_TMPFILE | flags | O_CLOEXEC, static_cast<mode_t>(mode)) : -1;
  // A file renamed into place needs a name at Commit; one copied from does not.
  if (fd >= 0 && !copy_ && ::access(fmt::format("/proc/self/fd/{}", fd).c_str(), F_OK) != 0) {
    ::close(fd);  // no way to give it a name later
    fd = -1;
  }
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string temp = "." + BaseOf(target_) + "." + RandomHex() + ".tmp";
    slot_ = RegisterTemporaryAt(temp_dfd_, temp);
    // A name others may open: the file is the owner's alone until Commit gives it its mode.
    fd = ::openat(dfd, temp.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(0600));
    if (fd >= 0) {
      temp_ = std::move(temp);
      named_ = true;
      pending_mode_ = static_cast<int>(mode & 07777 & ~CreationMask());
      break;
    }
    const int err = errno;
    ForgetTemporary(slot_);
    slot_ = -1;
    if (err != EEXIST) return std::unexpected(OsError("open", path_, err));
  }
  if (fd < 0) return std::unexpected(OsError("open", path_, EEXIST));
  fd_ = fd;
  (void)::flock(fd, LOCK_EX | LOCK_NB);  // marks the file as written by a live process
  return Ok();
}

Result<std::unique_ptr<UserFile>> UserFile::Open(const std::string& path, unsigned mode) {
  // As open(2) answers: an empty name names no file (its folder would be the current one).
  if (path.empty()) return std::unexpected(OsError("open", path, ENOENT));
  auto f = std::unique_ptr<UserFile>(new UserFile());
  f->path_ = path;
  auto reached = Reach(path, false);
  if (!reached) return std::unexpected(reached.error());
  if (reached->missing) return std::unexpected(OsError("open", path, ENOENT));
  // A descriptor the process was started with (/dev/stdout, /dev/fd/N) is written into at its
  // offset, appending where it was opened to append: reopening it by name would truncate or
  // replace what the shell handed over. One the program opened itself is no output of the user's.
  if (const int named = DescriptorNamed(*reached); named >= 0) {
    if (!Inherited(named)) return std::unexpected(Error(fmt::format("open {}: names a descriptor of the program's own", path)));
    f->fd_ = ::fcntl(named, F_DUPFD_CLOEXEC, 0);
    if (f->fd_ < 0) return std::unexpected(OsError("open", path, errno));
    f->straight_ = true;
    return f;
  }
  const Actor& actor = reached->folder.actor();
  const int dfd = reached->folder.fd();
  const char* name = reached->name.c_str();
  const int nofollow = reached->magic ? 0 : O_NOFOLLOW;
  ActingAs as(actor, path);
  if (!as.ok()) return std::unexpected(as.ok().error());
  struct stat st {};
  const bool exists = ::fstatat(dfd, name, &st, reached->magic ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(st.st_mode)) return std::unexpected(OsError("open", path, EISDIR));
  if (exists && S_ISLNK(st.st_mode)) return std::unexpected(OsError("open", path, ELOOP));
  // In a folder others may write, the superuser writes no FIFO of another user's, as the
  // kernel's rule for FIFOs there would refuse it.
  if (exists && S_ISFIFO(st.st_mode) && actor.kind == Actor::kSharedRoot && st.st_uid != 0)
    return std::unexpected(NotTheOwners(path, st.st_uid, actor));
  if (exists && !S_ISREG(st.st_mode)) {
    // Renaming onto a pipe or a device would replace it: its reader or the device gets the bytes.
    f->fd_ = S_ISSOCK(st.st_mode) ? ConnectSocket(path) : ::openat(dfd, name, O_WRONLY | O_NOCTTY | O_CLOEXEC | nofollow);
    if (f->fd_ < 0) return std::unexpected(OsError("open", path, errno));
    f->straight_ = true;
    return f;
  }
  f->target_ = reached->name;
  if (exists && !OwnedByActor(st, actor)) return std::unexpected(NotWrittenHere(path, st, actor));
  const Placement placement = exists ? PlacementAt(dfd, name, st, actor, reached->magic) : Placement::kRename;
  // Refused before anything is fetched, as writing into it would be.
  if (placement == Placement::kRefused) return std::unexpected(OsError("open", path, errno));
  RemoveStaleTemporariesAt(dfd, f->target_);
  f->folder_ = std::make_unique<Folder>(std::move(reached->folder));
  f->magic_ = reached->magic;
  if (placement == Placement::kCopyInto) {
    f->copy_ = true;
    f->target_fd_ = ::openat(dfd, name, O_WRONLY | O_NOCTTY | O_CLOEXEC | nofollow);
    if (f->target_fd_ < 0) return std::unexpected(OsError("open", path, errno));
    f->target_mode_ = st.st_mode & 07777;
    f->owner_only_ = OwnerOnly(mode);
    // A secret's file that this user may not narrow is refused before anything is fetched.
    if (KeptMode(f->target_mode_, f->owner_only_) != f->target_mode_ && st.st_uid != ::geteuid() && ::geteuid() != 0)
      return std::unexpected(OsError("open", path, EPERM));
    // The bytes wait in a file of this user's alone until they are all there: beside the
    // target where its folder takes one, else in the temporary folder.
    if (auto made = f->MakeTemporary(dfd, 0600); made) return f;
    if (f->temp_dfd_ >= 0) ::close(f->temp_dfd_);
    f->temp_dfd_ = -1;
    const int tmp = ::open(TemporaryFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (tmp < 0) return std::unexpected(OsError("open", path, errno));
    auto made = f->MakeTemporary(tmp, 0600);
    ::close(tmp);
    if (!made) return std::unexpected(made.error());
    return f;
  }
  if (auto made = f->MakeTemporary(dfd, mode); !made) return std::unexpected(made.error());
  if (exists) {
    f->existing_ = true;
    f->target_mode_ = st.st_mode & 07777;
    f->owner_only_ = OwnerOnly(mode);
    if (auto kept = f->Chmod(KeptMode(f->target_mode_, f->owner_only_)); !kept) return std::unexpected(kept.error());
    // The group too (a folder's set-group bit, or a group of the user's other than the first).
    struct stat made {};
    if (::fstat(f->fd_, &made) == 0 && made.st_gid != st.st_gid && ::fchown(f->fd_, static_cast<uid_t>(-1), st.st_gid) != 0)
      return std::unexpected(OsError("chown", path, errno));
  }
  return f;
}

Status UserFile::Chmod(unsigned bits) {
  if (named_) {
    pending_mode_ = static_cast<int>(bits);
    return Ok();
  }
  if (::fchmod(fd_, static_cast<mode_t>(bits)) != 0) return std::unexpected(OsError("chmod", path_, errno));
  return Ok();
}

UserFile::~UserFile() { Discard(); }

int UserFile::Write(const char* data, size_t size) {
  if (straight_) return lib::io::WriteWhole(fd_, data, size);
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

Status UserFile::SetMode(unsigned mode) {
  if (done_ || fd_ < 0) return std::unexpected(Error(fmt::format("chmod {}: file already closed", path_)));
  if (straight_) return Ok();
  if (copy_) {
    // The file keeps its own mode unless it is wider than an owner-only ask.
    owner_only_ = OwnerOnly(mode);
    return Ok();
  }
  // A file renamed over keeps the old one's mode, as one copied into does.
  owner_only_ = OwnerOnly(mode);
  return Chmod(existing_ ? KeptMode(target_mode_, OwnerOnly(mode)) : static_cast<mode_t>(mode));
}

int UserFile::CopyIntoTarget() {
  struct stat from {}, old {};
  if (::fstat(fd_, &from) != 0 || ::fstat(target_fd_, &old) != 0) return errno;
  return OverwriteInPlace(target_fd_, old, KeptMode(target_mode_, owner_only_), from.st_size, [&](off_t at, off_t to) {
    return CopyRange(fd_, target_fd_, at, to);
  });
}

Status UserFile::Commit(int write_error) {
  if (done_) return std::unexpected(Error(fmt::format("write {}: file already closed", path_)));
  done_ = true;
  int err = write_error;
  if (straight_) {
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) return std::unexpected(OsError("write", path_, err));
    return Ok();
  }
  if (copy_) {
    // Only a complete download touches the file.
    if (err == 0) err = CopyIntoTarget();
    if (::close(target_fd_) != 0 && err == 0) err = errno;
    target_fd_ = -1;
    if (!temp_.empty()) ::unlinkat(temp_dfd_, temp_.c_str(), 0);
    return Finish(err);
  }
  ActingAs as(folder_->actor(), path_);
  if (err == 0 && !as.ok()) err = EPERM;
  if (err == 0 && ::fsync(fd_) != 0 && errno != EINVAL) err = errno;
  if (err == 0 && temp_.empty()) {
    const std::string proc = fmt::format("/proc/self/fd/{}", fd_);
    for (int tries = 0; tries < 8 && temp_.empty(); ++tries) {
      std::string name = "." + BaseOf(target_) + "." + RandomHex() + ".tmp";
      slot_ = RegisterTemporaryAt(temp_dfd_, name);
      if (::linkat(AT_FDCWD, proc.c_str(), temp_dfd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_ = std::move(name);
        break;
      }
      err = errno;
      ForgetTemporary(slot_);
      slot_ = -1;
      if (err != EEXIST) break;
    }
    if (!temp_.empty()) err = 0;
  }
  // A named temporary file takes its mode only now, whole.
  if (err == 0 && pending_mode_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(pending_mode_)) != 0) err = errno;
  if (err == 0 && ::renameat(temp_dfd_, temp_.c_str(), folder_->fd(), target_.c_str()) != 0) {
    err = errno;
    // A mount point the look at Open did not tell: the file itself is written instead.
    if (err == EBUSY && existing_) err = CopyIntoInstead();
  }
  if (err != 0 && !temp_.empty()) ::unlinkat(temp_dfd_, temp_.c_str(), 0);
  return Finish(err);
}

int UserFile::CopyIntoInstead() {
  target_fd_ = ::openat(folder_->fd(), target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (magic_ ? 0 : O_NOFOLLOW));
  if (target_fd_ < 0) return errno;
  int err = CopyIntoTarget();
  if (::close(target_fd_) != 0 && err == 0) err = errno;
  target_fd_ = -1;
  if (!temp_.empty()) ::unlinkat(temp_dfd_, temp_.c_str(), 0);
  return err;
}

Status UserFile::Finish(int err) {
  ForgetTemporary(slot_);
  slot_ = -1;
  // Closed last: the lock shows the named temporary file as live until it is in place.
  ::close(fd_);
  fd_ = -1;
  if (temp_dfd_ >= 0) ::close(temp_dfd_);
  temp_dfd_ = -1;
  if (err != 0) return std::unexpected(OsError("write", path_, err));
  return Ok();
}

void UserFile::Discard() {
  if (done_) return;
  done_ = true;
  if (!temp_.empty()) ::unlinkat(temp_dfd_, temp_.c_str(), 0);
  ForgetTemporary(slot_);
  slot_ = -1;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (target_fd_ >= 0) ::close(target_fd_);
  target_fd_ = -1;
  if (temp_dfd_ >= 0) ::close(temp_dfd_);
  temp_dfd_ = -1;
}

}  // namespace tessel::lib::files
