#include "clisdk/cindral/configuration/persistor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/base/os_error.h"

namespace tessel::clisdk::configuration {
namespace {

Error OsError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, OsErrorText(err)));
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a path stands for: a symbolic link is followed, so the link stays a link.
std::string ResolveTarget(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  // A dangling link: write where it points.
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return path;
  std::string target(buf, static_cast<size_t>(n));
  return target.front() == '/' ? target : DirOf(path) + "/" + target;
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

}  // namespace

bool FileExists(std::string_view path) {
  struct stat st{};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

Status MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return std::unexpected(OsError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = DirOf(dir);
  if (parent != dir && parent != "." && parent != "/")
    if (auto s = MkdirAll(parent, mode); !s) return s;
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(OsError("mkdir", dir, errno));
  return Ok();
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
  const std::string target = ResolveTarget(path);
  const std::string dir = DirOf(target);
  struct stat old{};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) return std::unexpected(OsError("open", path, EISDIR));

  const size_t slash = target.rfind('/');
  std::string tmpl = fmt::format("{}/.{}.tmp-XXXXXX", dir, slash == std::string::npos ? target : target.substr(slash + 1));
  // Created 0600 (less the creation mask); an existing file's mode is put back below.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  auto fail = [&](Error e) -> Status {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto s = WriteAll(fd, bytes, path); !s) return fail(s.error());
  if (existed) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(OsError("chmod", path, errno));
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
  }
  if (::fsync(fd) != 0) return fail(OsError("sync", path, errno));
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(OsError("close", path, err));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(OsError("rename", path, err));
  }
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

bool DiskPersistor::Exists() const { return FileExists(filePath_); }

bool DiskPersistor::HoldsData() const {
  struct stat st{};
  if (::stat(filePath_.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) || st.st_size > 0;
}

Status DiskPersistor::Load(DataInterface& data) {
  if (auto s = MkdirAll(DirOf(filePath_), 0700); !s) return s;
  int fd = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Save(data);
    return std::unexpected(OsError("open", filePath_, err));
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(OsError("read", filePath_, err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data.Unmarshal(bytes);
}

Status DiskPersistor::Save(DataInterface& data) {
  auto bytes = data.Marshal();
  if (!bytes) return std::unexpected(bytes.error());
  return WriteFileAtomic(filePath_, *bytes);
}

}  // namespace tessel::clisdk::configuration
