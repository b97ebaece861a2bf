#pragma once
// A ZIP archive produced while it is read: each file is deflated as the reader pulls bytes,
// so a folder of any size is sent in bounded memory. Local headers carry no sizes (the data
// descriptor after each entry does); Zip64 records are written where sizes, offsets or the
// entry count need them.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/io.h"

namespace tessel::utils {

// One archive entry: the file at `path`, stored as `name`.
struct ZipSource {
  std::string name;  // "/" between folders, no leading "/"
  std::string path;  // opened only when its turn comes
  int64_t size = 0;  // expected size, decides whether the entry needs Zip64 fields
  std::time_t mtime = 0;
  uint32_t mode = 0644;  // permission bits
};

struct ZipStreamOptions {
  int level = -1;  // zlib level; -1: zlib's default
  // Zip64 fields on every entry and a Zip64 end record even when small (tests).
  bool force_zip64 = false;
};

// Reads the archive of `sources`, in their order; the archive is made a few chunks ahead of
// the reader on a task of its own (started by the first Read, stopped by Close, Rewind and
// the destructor), so at most a few MiB are held. A source that cannot be opened, is no
// longer a regular file, or grows past what its entry can record fails the read.
class ZipStreamReader : public core::Reader {
 public:
  explicit ZipStreamReader(std::vector<ZipSource> sources, ZipStreamOptions options = {});
  ~ZipStreamReader() override;
  ZipStreamReader(const ZipStreamReader&) = delete;
  ZipStreamReader& operator=(const ZipStreamReader&) = delete;

  Result<size_t> Read(char* buf, size_t n) override;
  void Close() override;
  // Starts over from the first entry, so the body can be sent again.
  bool Rewind() override;
  // The error a Read gave back, if any.
  const std::optional<Error>& failure() const { return failed_; }

 private:
  struct Impl;
  struct Pipe;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Pipe> pipe_;
  std::string chunk_;  // the piece being handed out
  size_t pos_ = 0;
  std::optional<Error> failed_;
  bool ended_ = false;
  bool closed_ = false;
};

}  // namespace tessel::utils
