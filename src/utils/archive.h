#pragma once
// The one writer of archives (libarchive): a TAR under gzip, a bare gzip stream, or a ZIP whose
// entries are deflated as they are written; and the temporary file that holds an archive
// between packing and sending. Files written for the user go through AtomicFile (utils.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/base/error.h"

struct archive;

namespace tessel::utils {

class AtomicFile;  // utils.h

// A file of the system's temporary folder ($TMPDIR, else /tmp), named `prefix` and random
// characters, created new and readable by the owner only. It is removed when the object goes,
// on every way out, and by an interrupt (it is in the interrupt's table while it exists).
class TempFile {
 public:
  static Result<TempFile> Create(std::string_view prefix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Status Close();

 private:
  TempFile() = default;
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

enum class ArchiveFormat {
  kTarGzip,  // ustar headers, pax records only for values that do not fit; gzip without name or time
  kGzip,     // one entry's bytes and nothing of the entry, under gzip without name or time
  kZip,      // deflated entries, sizes in data descriptors after each entry
};

// One regular file of an archive: owner and group 0, no owner names.
struct ArchiveEntry {
  std::string name;
  unsigned mode = 0644;         // permission bits
  std::optional<int64_t> size;  // a TAR entry needs it before its data
  std::optional<int64_t> mtime = 0;  // seconds since 1970; none: the entry carries no time
  bool directory = false;       // a folder entry ("name/", mode 0700, no data)
};

// Writes an archive to `sink`, which gets the archive's bytes in blocks; the last block is not
// padded. An error of the sink fails the call that wrote through it, and every call after it,
// with the sink's text.
class ArchiveWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;
  static Result<std::unique_ptr<ArchiveWriter>> Open(ArchiveFormat format, Sink sink);
  // The same into a descriptor, written whole (interrupted writes go on).
  static Result<std::unique_ptr<ArchiveWriter>> Open(ArchiveFormat format, int fd);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // A ZIP entry's name is UTF-8 and flagged so; a name that is no UTF-8 is refused, as no flag
  // could tell a reader its code page.
  Status Begin(const ArchiveEntry& entry);
  Status Write(std::string_view data);
  // The end of the archive (a ZIP's central directory); nothing may be written after it.
  Status Finish();
  // True once the sink refused a block: every later write fails too.
  bool Broken() const { return !sink_error_.empty(); }

 private:
  ArchiveWriter() = default;
  static long WriteBlock(struct archive* a, void* self, const void* buffer, size_t length);
  Error LastError() const;

  struct archive* a_ = nullptr;
  bool utf8_names_ = false;  // names handed over as UTF-8 (zip)
  Sink sink_;
  std::string sink_error_;
};

// An archive written into the user's file (AtomicFile): the file takes the target's place only
// once the archive was finished without error; dropped before, it leaves nothing behind.
class ArchiveFile {
 public:
  // The file is its owner's alone (Holds::kArchive).
  static Result<std::unique_ptr<ArchiveFile>> Create(const std::string& path, ArchiveFormat format);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  Status Begin(const ArchiveEntry& entry);
  Status Write(std::string_view data) { return writer_->Write(data); }
  // One whole entry of these bytes.
  Status Add(const ArchiveEntry& entry, std::string_view data);
  // Whether an entry of the name was begun: a writer that must write a name once asks.
  bool Holds(const std::string& name) const { return names_.contains(name); }
  // Finishes the archive, then puts the file in place.
  Status Close();
  // The file refused a write (a full disk): nothing more can go in.
  bool Broken() const { return writer_->Broken(); }

 private:
  ArchiveFile() = default;
  std::unique_ptr<AtomicFile> file_;
  std::unique_ptr<ArchiveWriter> writer_;
  std::set<std::string> names_;
};

// The body of one entry gathered before the entry begins, so that a body cut short leaves no
// entry behind: held in memory up to `in_memory` bytes, past that in a temporary file.
class EntrySpool {
 public:
  explicit EntrySpool(size_t in_memory = size_t{1} << 20) : in_memory_(in_memory) {}
  Status Write(std::string_view block);
  // Begins the entry in the archive and writes the gathered body into it.
  Status AddTo(ArchiveFile& zip, const ArchiveEntry& entry);

 private:
  size_t in_memory_;
  std::string held_;
  std::optional<TempFile> file_;
};

}  // namespace tessel::utils
