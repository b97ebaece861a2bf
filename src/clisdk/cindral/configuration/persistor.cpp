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
using lib::files::DirOf;

bool FileExists(std::string_view path) {
  struct stat st{};
  return lib::files::StatOf(std::string(path), st).has_value();
}

Status MkdirAll(const std::string& dir, unsigned mode) { return lib::files::MakeFolders(dir, mode); }

Status WriteFileAtomic(const std::string& path, std::string_view bytes, bool locked) {
  auto file = lib::files::KeptFile::Find(path);
  if (!file) return std::unexpected(file.error());
  return file->Replace(bytes, {.locked = locked, .display_path = path});
}

bool DiskPersistor::Exists() const { return FileExists(filePath_); }

std::optional<std::string> DiskPersistor::Stamp() const {
  struct stat st{};
  if (!lib::files::StatOf(filePath_, st)) return std::string("absent");
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

bool DiskPersistor::HoldsData() const { return Look().holds_data; }

Persistor::Presence DiskPersistor::Look() const {
  struct stat st{};
  if (!lib::files::StatOf(filePath_, st)) return {};
  return {true, !S_ISREG(st.st_mode) || st.st_size > 0};
}

Status DiskPersistor::Load(DataInterface& data) {
  // Reached as its writer reaches it: as the superuser in another user's home, with that
  // user's rights, so what a first run makes there is theirs.
  auto file = lib::files::KeptFile::Find(filePath_, true);
  if (!file) return std::unexpected(file.error());
  auto bytes = file->Read();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Save(data);
  return data.Unmarshal(**bytes);
}

Status DiskPersistor::Save(DataInterface& data) {
  auto bytes = data.Marshal();
  if (!bytes) return std::unexpected(bytes.error());
  if (held_ != nullptr) return held_->Replace(*bytes, {.locked = true, .display_path = filePath_});
  Status saved = Ok();
  if (auto s = WithLock([&] { saved = held_->Replace(*bytes, {.locked = true, .display_path = filePath_}); }); !s)
    return s;
  return saved;
}

Status DiskPersistor::WithLock(const std::function<void()>& fn) {
  if (held_ != nullptr) {
    fn();
    return Ok();
  }
  auto file = lib::files::KeptFile::Find(filePath_, true);
  if (!file) return std::unexpected(file.error());
  auto lock = file->Lock();
  if (!lock) return std::unexpected(lock.error());
  // Every step under the lock goes through this one walk of the path.
  held_ = &*file;
  struct Unmark {
    lib::files::KeptFile*& held;
    ~Unmark() { held = nullptr; }
  } unmark{held_};
  fn();
  return Ok();
}

}  // namespace tessel::clisdk::configuration
