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

bool DiskPersistor::Exists() const { return Look().exists; }

std::optional<std::string> DiskPersistor::Stamp() const {
  struct stat st{};
  if (!lib::files::StatOf(filePath_, st)) return std::string("absent");
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

int SharedLoad::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::shared_ptr<SharedLoad> StartLoads::For(const std::string& path) {
  std::lock_guard lock(mu_);
  auto& load = loads_[path];
  if (!load) load = std::make_shared<SharedLoad>(path);
  return load;
}

bool DiskPersistor::HoldsData() const { return Look().holds_data; }

Persistor::Presence DiskPersistor::LookAtFile() const {
  struct stat st{};
  if (!lib::files::StatOf(filePath_, st)) return {};
  return {true, !S_ISREG(st.st_mode) || st.st_size > 0};
}

Result<std::optional<std::string>> DiskPersistor::ReadFile() const {
  // Reached as its writer reaches it: as the superuser in another user's home, with that
  // user's rights, so what a first run makes there is theirs.
  auto file = lib::files::KeptFile::Find(filePath_, true);
  if (!file) return std::unexpected(file.error());
  return file->Read();
}

Persistor::Presence DiskPersistor::Look() const {
  if (shared_ && held_ == nullptr) {
    std::lock_guard lock(shared_->mu_);
    if (!shared_->spent_) {
      if (!shared_->presence_) shared_->presence_ = LookAtFile();
      return *shared_->presence_;
    }
  }
  return LookAtFile();
}

// The bytes of the file, or none without one: the shared read while it holds.
Result<std::optional<std::string>> DiskPersistor::ReadOnce() const {
  if (shared_ && held_ == nullptr) {
    std::lock_guard lock(shared_->mu_);
    if (!shared_->spent_) {
      if (!shared_->bytes_) {
        shared_->bytes_ = ReadFile();
        ++shared_->reads_;
      }
      return *shared_->bytes_;
    }
  }
  return ReadFile();
}

Status DiskPersistor::Load(DataInterface& data) {
  auto bytes = ReadOnce();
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
  // What a start read may be written over now: every later load reads the file.
  if (shared_) {
    std::lock_guard lock(shared_->mu_);
    shared_->spent_ = true;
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
