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
#include "lib/files/files.h"

namespace tessel::clisdk::configuration {
namespace {

using lib::files::DirOf;
using lib::files::OsError;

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

Status WriteFileAtomic(const std::string& path, std::string_view bytes, bool locked) {
  const std::string target = ResolveTarget(path);
  return lib::files::ReplaceFile(target, bytes, {.locked = locked, .display_path = path});
}

bool DiskPersistor::Exists() const { return FileExists(filePath_); }

std::optional<std::string> DiskPersistor::Stamp() const {
  struct stat st{};
  if (::stat(filePath_.c_str(), &st) != 0) return std::string("absent");
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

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
  // A file past the size bound is refused before it is parsed.
  auto bytes = lib::files::ReadBounded(fd, filePath_);
  ::close(fd);
  if (!bytes) return std::unexpected(bytes.error());
  return data.Unmarshal(*bytes);
}

Status DiskPersistor::Save(DataInterface& data) {
  auto bytes = data.Marshal();
  if (!bytes) return std::unexpected(bytes.error());
  if (locked_) return WriteFileAtomic(filePath_, *bytes, true);
  Status saved = Ok();
  if (auto s = WithLock([&] { saved = WriteFileAtomic(filePath_, *bytes, true); }); !s) return s;
  return saved;
}

Status DiskPersistor::WithLock(const std::function<void()>& fn) {
  if (locked_) {
    fn();
    return Ok();
  }
  const std::string target = ResolveTarget(filePath_);
  if (auto s = MkdirAll(DirOf(target), 0700); !s) return s;
  auto lock = lib::files::LockBeside(target);
  if (!lock) return std::unexpected(lock.error());
  locked_ = true;
  struct Unmark {
    bool& flag;
    ~Unmark() { flag = false; }
  } unmark{locked_};
  fn();
  return Ok();
}

}  // namespace tessel::clisdk::configuration
