#pragma once
// Persistence of one JSON file: a value that encodes and decodes itself, and the persistor
// that loads it from its file (creating the file when missing) and saves it back.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::lib::files {
class KeptFile;
}

namespace tessel::clisdk::configuration {

class DataInterface {
 public:
  virtual ~DataInterface() = default;
  virtual Result<std::string> Marshal() = 0;
  virtual Status Unmarshal(std::string_view bytes) = 0;
};

class Persistor {
 public:
  virtual ~Persistor() = default;
  virtual bool Exists() const = 0;
  virtual Status Load(DataInterface& data) = 0;
  virtual Status Save(DataInterface& data) = 0;
  // Something is stored that a failed load must not overwrite.
  virtual bool HoldsData() const { return Exists(); }
  // Exists() and HoldsData() from one look at the store.
  struct Presence {
    bool exists = false;
    bool holds_data = false;
  };
  virtual Presence Look() const {
    const bool exists = Exists();
    return {exists, exists && HoldsData()};
  }
  // Names the file in messages.
  virtual std::string Describe() const { return {}; }
  // Changes whenever another writer replaced the stored data; none when no other writer can.
  virtual std::optional<std::string> Stamp() const { return std::nullopt; }
  // Runs fn holding the file's lock, so that writers in other processes wait for the read,
  // change and write it does; a lock that cannot be had is returned and fn does not run.
  virtual Status WithLock(const std::function<void()>& fn) {
    fn();
    return Ok();
  }
};

// One look at a file and one read of it, shared by the persistors of that file that one start
// makes (the locale's, the plug-in context's, the host login's): the first load looks and
// reads, the others are answered from what it found, its errors too. Loads under the file's
// lock go to the file; once any of them locked the file to write, every load goes to the file.
class SharedLoad {
 public:
  explicit SharedLoad(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The reads of the file made for the sharing persistors while it held.
  int reads() const;

 private:
  friend class DiskPersistor;
  const std::string path_;
  mutable std::mutex mu_;
  bool spent_ = false;
  std::optional<Persistor::Presence> presence_;
  std::optional<Result<std::optional<std::string>>> bytes_;
  int reads_ = 0;
};

// The shared loads of one start, one per file, made on first request.
class StartLoads {
 public:
  std::shared_ptr<SharedLoad> For(const std::string& path);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<SharedLoad>, std::less<>> loads_;
};

// True when something (a file or a directory) can be examined at the path.
bool FileExists(std::string_view path);

// A persistor over one file. Saving replaces the file at once: the bytes go to a temporary
// file in the same directory, are flushed to disk and renamed over the file, whose mode is
// kept (0600 for a new file); readers never see a partly written file.
class DiskPersistor : public Persistor {
 public:
  explicit DiskPersistor(std::string filePath) : filePath_(std::move(filePath)) {}
  // Loads outside the lock answered from `loads`' look and read of the file, while they hold.
  DiskPersistor(std::string filePath, StartLoads* loads)
      : filePath_(std::move(filePath)), shared_(loads != nullptr ? loads->For(filePath_) : nullptr) {}

  bool Exists() const override;
  // Creates the file's directories (0700); reads and decodes the file; a missing file is
  // created holding the data as it stands.
  Status Load(DataInterface& data) override;
  Status Save(DataInterface& data) override;
  // Anything but an empty regular file.
  bool HoldsData() const override;
  Presence Look() const override;
  std::string Describe() const override { return filePath_; }
  // The file's identity, size and change time ("absent" without a file).
  std::optional<std::string> Stamp() const override;
  // An flock on "<file>.lock" beside the file (the directories are made first).
  Status WithLock(const std::function<void()>& fn) override;

  const std::string& filePath() const { return filePath_; }

 private:
  Presence LookAtFile() const;
  Result<std::optional<std::string>> ReadFile() const;
  Result<std::optional<std::string>> ReadOnce() const;

  std::string filePath_;
  std::shared_ptr<SharedLoad> shared_;
  // Inside WithLock, the file it holds the lock of: Save does not lock again.
  lib::files::KeptFile* held_ = nullptr;
};

// Creates the directory and its missing parents with the given mode (less the creation mask).
Status MkdirAll(const std::string& dir, unsigned mode);
// Writes the bytes to the path as DiskPersistor::Save does. `locked`: the caller holds the
// file's lock, so temporary files an interrupted write left may be removed.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, bool locked = false);

}  // namespace tessel::clisdk::configuration
