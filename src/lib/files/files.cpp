#include "lib/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Removes the temporary files an interrupted write of `target` left behind.
void RemoveStale(const std::string& dir, const std::string& prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with(prefix)) (void)::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Whether a rename can give a new file the owner and group of the existing one `st`.
bool CanKeepOwner(const struct stat& st) {
  if (::geteuid() == 0) return true;
  if (st.st_uid != ::geteuid()) return false;
  if (st.st_gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, st.st_gid) != groups.begin() + got;
}

// The root of a mount (a file bound over another, as a container is handed one): a rename onto
// it fails. Where the system does not say, a file on another device than its folder is one.
bool IsMountPoint(const std::string& path, const struct stat& st) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct stat up {};
  return ::stat(DirOf(path).c_str(), &up) == 0 && up.st_dev != st.st_dev;
}

// The owner-only mode asked (0600 for a secret), or 0 for any other.
unsigned OwnerOnly(unsigned mode) { return (mode & 077) == 0 ? mode & 07777 : 0; }
// An existing file's mode under an owner-only ask: kept only when no wider than the ask.
mode_t KeptMode(unsigned existing, unsigned owner_only) {
  if (owner_only == 0 || (existing & ~owner_only) == 0) return static_cast<mode_t>(existing);
  return static_cast<mode_t>(owner_only);
}

// Writes the open regular file `fd` (status `old`) over from its start, all ending signals held:
// its mode made `kept` first, then room for `size` bytes reserved (a full disk or a size limit
// fails there, the old bytes untouched), then `write` puts the bytes in from the start, and the
// file is cut to `size`. An errno, or 0.
int OverwriteInPlace(int fd, const struct stat& old, mode_t kept, off_t size, const std::function<int()>& write);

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

// The file itself written over with `bytes` (the road of ReplaceFile where no rename can be).
Status WriteInto(const std::string& target, std::string_view bytes, mode_t kept, const std::string& shown) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", shown, errno));
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && !S_ISREG(st.st_mode)) err = EINVAL;
  // Narrowing a secret's file takes its owner or the superuser: refused before a byte changes.
  if (err == 0 && kept != (st.st_mode & 07777) && st.st_uid != ::geteuid() && ::geteuid() != 0) {
    ::close(fd);
    return std::unexpected(OsError("open", shown, EPERM));
  }
  if (err == 0)
    err = OverwriteInPlace(fd, st, kept, static_cast<off_t>(bytes.size()), [&] {
      return WriteAll(fd, bytes, shown) ? 0 : errno;
    });
  if (::close(fd) != 0 && err == 0) err = errno;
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

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

Result<FileLock> LockBeside(const std::string& path) {
  const std::string lock_path = path + ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    // A folder that takes no new lock file: the file itself is the lock, as its write goes into
    // it. A lock file there already stays the one lock.
    struct stat lst {};
    if ((err == EACCES || err == EPERM || err == EROFS) && ::lstat(lock_path.c_str(), &lst) != 0 && errno == ENOENT)
      fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(OsError("open", lock_path, err));
  } else if (::geteuid() == 0) {
    // The superuser's lock beside another user's file is that user's, or they could take it no
    // more; a lock an earlier run left the superuser's is given back the same way.
    struct stat file {}, held {};
    if (::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && ::fstat(fd, &held) == 0 &&
        (held.st_uid != file.st_uid || held.st_gid != file.st_gid))
      (void)::fchown(fd, file.st_uid, file.st_gid);
  }
  FileLock lock;
  lock.fd_ = fd;
  const auto wait = GetSettings().lock_wait;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(OsError("lock", lock_path, errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::unexpected(Error(fmt::format(
          "{} is being changed by another process: gave up waiting for its lock {} after {}", path, lock_path,
          WaitText(wait))));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Result<std::string> ReadBounded(int fd, const std::string& path) { return ReadBounded(fd, path, GetSettings().max_file_bytes); }

Error TooLarge(std::string_view path, std::uint64_t limit) {
  return Error(fmt::format("read {}: file too large (more than {} bytes; at most {} bytes are read)", path, limit, limit));
}

namespace {

// What is known of the open file before it is read: a folder fails, and so does a regular file
// whose size is past the bound. Any other input is read one byte past the bound at most.
Status CheckBeforeRead(int fd, const std::string& path, std::uint64_t limit, struct stat& st) {
  st = {};
  if (::fstat(fd, &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(OsError("read", path, EISDIR));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(TooLarge(path, limit));
  return {};
}

}  // namespace

Result<std::string> ReadBounded(int fd, const std::string& path, std::uint64_t limit) {
  struct stat st {};
  if (auto checked = CheckBeforeRead(fd, path, limit, st); !checked) return std::unexpected(std::move(checked.error()));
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

Result<std::string> ReadBoundedFile(const std::string& path) {
  return ReadBoundedFile(path, GetSettings().max_file_bytes);
}

Result<std::string> ReadBoundedFile(const std::string& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  auto bytes = ReadBounded(fd, path, limit);
  ::close(fd);
  return bytes;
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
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

// The rename road of ReplaceFile. `instead` is set where it cannot be taken and nothing of the
// target has changed: the file itself is to be written.
Status ReplaceByRename(const std::string& target, std::string_view bytes, const struct stat* old, mode_t kept,
                       const ReplaceOptions& options, const std::string& shown, bool& instead) {
  const std::string dir = DirOf(target);
  const std::string prefix = TempPrefix(target);
  std::string temp;
  int owner_err = 0;
  // Unnamed first: a process killed before the link leaves nothing behind.
  int fd = GetSettings().unnamed_temporaries ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) {
    if (auto s = Fill(fd, bytes, old, kept, options.mode, shown, owner_err); !s) {
      ::close(fd);
      instead = old != nullptr && owner_err != 0;
      return s;
    }
    const std::string proc = fmt::format("/proc/self/fd/{}", fd);
    for (int tries = 0; tries < 8 && temp.empty(); ++tries) {
      std::string name = dir + "/" + prefix + RandomSuffix();
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) temp = std::move(name);
      else if (errno != EEXIST) break;
    }
    ::close(fd);
  }
  if (temp.empty()) {
    // No unnamed files here (or no way to name one): a named temporary file.
    std::string tmpl = dir + "/" + prefix + "XXXXXX";
    fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
      const int err = errno;
      instead = old != nullptr && WriteIntoInstead(err);
      return std::unexpected(OsError("open", old != nullptr ? shown : dir, err));
    }
    if (auto s = Fill(fd, bytes, old, kept, options.mode, shown, owner_err); !s) {
      ::close(fd);
      ::unlink(tmpl.c_str());
      instead = old != nullptr && owner_err != 0;
      return s;
    }
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(tmpl.c_str());
      return std::unexpected(OsError("close", shown, err));
    }
    temp = std::move(tmpl);
  }
  const int slot = RegisterTemporary(temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    ForgetTemporary(slot);
    instead = old != nullptr && err == EBUSY;
    return std::unexpected(OsError("rename", shown, err));
  }
  ForgetTemporary(slot);
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace

Status ReplaceFile(const std::string& target, std::string_view bytes, const ReplaceOptions& options) {
  const std::string& shown = options.display_path.empty() ? target : options.display_path;
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) return std::unexpected(OsError("open", shown, EISDIR));
  const bool regular = existed && S_ISREG(old.st_mode);
  if (regular) {
    // A file its owner made read-only keeps that mark, whoever writes; one this user may not
    // write is refused as opening it would be.
    if ((old.st_mode & S_IWUSR) == 0) return std::unexpected(OsError("open", shown, EACCES));
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return std::unexpected(OsError("open", shown, errno));
  }
  const mode_t kept = regular ? KeptMode(old.st_mode & 07777, options.secret ? OwnerOnly(options.mode) : 0) : 0;
  if (options.locked) RemoveStale(DirOf(target), TempPrefix(target));
  if (regular && (IsMountPoint(target, old) || !CanKeepOwner(old))) return WriteInto(target, bytes, kept, shown);
  bool instead = false;
  auto renamed = ReplaceByRename(target, bytes, regular ? &old : nullptr, kept, options, shown, instead);
  if (!renamed && instead) return WriteInto(target, bytes, kept, shown);
  return renamed;
}

// ---- temporaries an interrupt removes ----

namespace {

struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 armed
  char path[PATH_MAX]{};
};
constexpr int kTempSlots = 32;
// Constant-initialised, so it stays in untouched zero pages: a start-up initialiser writing
// each slot's state would fault in all 128 KiB.
constinit TempSlot g_temp_slots[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int RegisterTemporary(std::string_view path) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (!g_temp_slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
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
    if (slot.state.load(std::memory_order_acquire) == 2) (void)::unlink(slot.path);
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

// The file a path names once the symbolic links of its last part are followed; a dangling
// link gives where it points.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return path;
    std::string link(buf, static_cast<size_t>(n));
    path = link.front() == '/' ? std::move(link) : DirOf(path) + "/" + link;
  }
  return path;  // opening it fails as a loop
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

void RemoveStaleTemporaries(const std::string& target) {
  const std::string dir = DirOf(target);
  const std::string base = BaseOf(target);
  DIR* d = ::opendir(dir.c_str());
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

namespace {

// The folder the temporary file of a copied-into target goes to when the target's own folder
// takes none.
std::string TemporaryFolder() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  return ec || dir.empty() ? std::string(P_tmpdir) : dir;
}

// Copies what is left of `from` into `to`; an errno, or 0.
int CopyRest(int from, int to) {
  bool plain = false;  // no copy_file_range between these two
  char buf[64 * 1024];
  for (;;) {
    if (!plain) {
      const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      plain = true;
    }
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

int OverwriteInPlace(int fd, const struct stat& old, mode_t kept, off_t size, const std::function<int()>& write) {
  HeldStopSignals held;  // an interrupt waits until the file is whole
  const mode_t mode = old.st_mode & 07777;
  // The mode first: a file that may not be narrowed for a secret is refused before a byte of it
  // changes.
  if (kept != mode && ::fchmod(fd, kept) != 0) return errno;
  // Room for every new byte next, so a full disk or a size limit fails here with the old bytes
  // untouched. Where nothing can be reserved, the write goes ahead.
  if (size > 0) {
    const int err = ::posix_fallocate(fd, 0, size);
    if (err != 0 && err != EOPNOTSUPP && err != ENOSYS && err != EINVAL && err != EBADF) {
      struct stat now {};
      if (::fstat(fd, &now) == 0 && now.st_size != old.st_size) (void)::ftruncate(fd, old.st_size);
      if (kept != mode) (void)::fchmod(fd, mode);
      return err;
    }
  }
  // Written over from the start, then cut to the new size: nothing is freed before the new
  // bytes are in.
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  if (const int err = write(); err != 0) return err;
  if (::ftruncate(fd, size) != 0) return errno;
  if (::fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

}  // namespace

UserFile::Placement UserFile::PlacementOf(const std::string& target, const struct stat& st) {
  // As the shell's "> file" would be answered: the user's own rights, the superuser's included.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Placement::kRefused;
  const bool folder_writable = ::faccessat(AT_FDCWD, DirOf(target).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  // A rename would give another user's file to this one, or lose its group, split a file from
  // its other links, is not allowed in the folder or onto a mount point: the file itself is
  // written instead.
  if (st.st_uid != ::geteuid() || !CanKeepOwner(st) || st.st_nlink > 1 || !folder_writable ||
      IsMountPoint(target, st))
    return Placement::kCopyInto;
  return Placement::kRename;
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

Status UserFile::MakeTemporary(const std::string& dir, unsigned mode) {
  temp_dir_ = dir;
  // Unnamed first: a process killed while writing leaves nothing behind.
  // Readable too: the writer may judge what it wrote before it is put in place.
  const int flags = O_RDWR;
  int fd = GetSettings().unnamed_temporaries ? ::open(dir.c_str(), O_TMPFILE | flags | O_CLOEXEC, static_cast<mode_t>(mode)) : -1;
  // A file renamed into place needs a name at Commit; one copied from does not.
  if (fd >= 0 && !copy_ && ::access(fmt::format("/proc/self/fd/{}", fd).c_str(), F_OK) != 0) {
    ::close(fd);  // no way to give it a name later
    fd = -1;
  }
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string temp = dir + "/." + BaseOf(target_) + "." + RandomHex() + ".tmp";
    slot_ = RegisterTemporary(temp);
    // A name others may open: the file is the owner's alone until Commit gives it its mode.
    fd = ::open(temp.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(0600));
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
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return std::unexpected(OsError("open", path, EISDIR));
  if (exists && !S_ISREG(st.st_mode)) {
    // Renaming onto a pipe or a device would replace it: its reader or the device gets the bytes.
    f->fd_ = S_ISSOCK(st.st_mode) ? ConnectSocket(path) : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (f->fd_ < 0) return std::unexpected(OsError("open", path, errno));
    f->straight_ = true;
    return f;
  }
  f->target_ = FollowLinks(path);
  const Placement placement = exists ? PlacementOf(f->target_, st) : Placement::kRename;
  // Refused before anything is fetched, as writing into it would be.
  if (placement == Placement::kRefused) return std::unexpected(OsError("open", path, errno));
  RemoveStaleTemporaries(f->target_);
  if (placement == Placement::kCopyInto) {
    f->copy_ = true;
    f->target_fd_ = ::open(f->target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (f->target_fd_ < 0) return std::unexpected(OsError("open", path, errno));
    f->target_mode_ = st.st_mode & 07777;
    f->owner_only_ = OwnerOnly(mode);
    // A secret's file that this user may not narrow is refused before anything is fetched.
    if (KeptMode(f->target_mode_, f->owner_only_) != f->target_mode_ && st.st_uid != ::geteuid() && ::geteuid() != 0)
      return std::unexpected(OsError("open", path, EPERM));
    const std::string dir = DirOf(f->target_);
    const bool beside = ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    // The bytes wait in a file of this user's alone until they are all there.
    if (auto made = f->MakeTemporary(beside ? dir : TemporaryFolder(), 0600); !made) return std::unexpected(made.error());
    return f;
  }
  if (auto made = f->MakeTemporary(DirOf(f->target_), mode); !made) return std::unexpected(made.error());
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
  return OverwriteInPlace(target_fd_, old, KeptMode(target_mode_, owner_only_), from.st_size, [&] {
    return ::lseek(fd_, 0, SEEK_SET) < 0 ? errno : CopyRest(fd_, target_fd_);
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
    if (!temp_.empty()) ::unlink(temp_.c_str());
    return Finish(err);
  }
  if (err == 0 && ::fsync(fd_) != 0 && errno != EINVAL) err = errno;
  if (err == 0 && temp_.empty()) {
    const std::string proc = fmt::format("/proc/self/fd/{}", fd_);
    for (int tries = 0; tries < 8 && temp_.empty(); ++tries) {
      std::string name = temp_dir_ + "/." + BaseOf(target_) + "." + RandomHex() + ".tmp";
      slot_ = RegisterTemporary(name);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    err = errno;
    // A mount point the look at Open did not tell: the file itself is written instead.
    if (err == EBUSY && existing_) err = CopyIntoInstead();
  }
  if (err != 0 && !temp_.empty()) ::unlink(temp_.c_str());
  return Finish(err);
}

int UserFile::CopyIntoInstead() {
  target_fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (target_fd_ < 0) return errno;
  int err = CopyIntoTarget();
  if (::close(target_fd_) != 0 && err == 0) err = errno;
  target_fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  return err;
}

Status UserFile::Finish(int err) {
  ForgetTemporary(slot_);
  slot_ = -1;
  // Closed last: the lock shows the named temporary file as live until it is in place.
  ::close(fd_);
  fd_ = -1;
  if (err != 0) return std::unexpected(OsError("write", path_, err));
  return Ok();
}

void UserFile::Discard() {
  if (done_) return;
  done_ = true;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  ForgetTemporary(slot_);
  slot_ = -1;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (target_fd_ >= 0) ::close(target_fd_);
  target_fd_ = -1;
}

}  // namespace tessel::lib::files
