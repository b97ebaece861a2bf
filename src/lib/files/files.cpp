#include "lib/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <thread>

#include "lib/base/os_error.h"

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

// Mode and owner of the new file, then its bytes on disk.
Status Fill(int fd, std::string_view bytes, const struct stat* old, unsigned mode, const std::string& shown) {
  if (auto s = WriteAll(fd, bytes, shown); !s) return s;
  // A new file keeps the mode it was made with (0600 less the creation mask) unless asked.
  if (old != nullptr || mode != 0600) {
    const mode_t bits = old != nullptr ? (old->st_mode & 07777) : static_cast<mode_t>(mode);
    if (::fchmod(fd, bits) != 0) return std::unexpected(OsError("chmod", shown, errno));
  }
  if (old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()))
    (void)::fchown(fd, old->st_uid, old->st_gid);
  if (::fsync(fd) != 0) return std::unexpected(OsError("sync", shown, errno));
  return Ok();
}

}  // namespace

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
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(OsError("open", lock_path, errno));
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

Result<std::string> ReadBounded(int fd, const std::string& path) {
  const std::uint64_t limit = GetSettings().max_file_bytes;
  auto too_large = [&](std::uint64_t size) {
    return std::unexpected(Error(fmt::format("read {}: file too large ({} bytes; at most {} bytes are read)", path,
                                             size, limit)));
  };
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(OsError("read", path, EISDIR));
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return too_large(st.st_size);
  }
  // Read straight into the text, a regular file in one read and one more that sees its end (a
  // 64 KiB buffer on the stack made every configuration read fault in fresh stack pages).
  constexpr size_t kChunk = 65536;
  std::string bytes;
  bytes.reserve(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : kChunk);
  for (;;) {
    const size_t have = bytes.size();
    const size_t room = bytes.capacity() > have ? bytes.capacity() - have : kChunk;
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
    if (bytes.size() > limit) return too_large(bytes.size());
  }
  return bytes;
}

std::string TempPrefix(const std::string& target) { return "." + BaseOf(target) + ".tmp-"; }

Status ReplaceFile(const std::string& target, std::string_view bytes, const ReplaceOptions& options) {
  const std::string& shown = options.display_path.empty() ? target : options.display_path;
  const std::string dir = DirOf(target);
  const std::string prefix = TempPrefix(target);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) return std::unexpected(OsError("open", shown, EISDIR));
  const struct stat* keep = existed && options.keep_existing ? &old : nullptr;
  if (options.locked) RemoveStale(dir, prefix);

  std::string temp;
  // Unnamed first: a process killed before the link leaves nothing behind.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (auto s = Fill(fd, bytes, keep, options.mode, shown); !s) {
      ::close(fd);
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
    if (fd < 0) return std::unexpected(OsError("open", shown, errno));
    if (auto s = Fill(fd, bytes, keep, options.mode, shown); !s) {
      ::close(fd);
      ::unlink(tmpl.c_str());
      return s;
    }
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(tmpl.c_str());
      return std::unexpected(OsError("close", shown, err));
    }
    temp = std::move(tmpl);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(OsError("rename", shown, err));
  }
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace tessel::lib::files
