#pragma once
// Request bodies whose position and remaining length can be asked, and the context-aware sleep.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/io.h"
#include "lib/base/error.h"

namespace tessel::objstore::sorvane {

enum class Whence { kStart, kCurrent, kEnd };

// A stream that can also move its position; Rewind goes back to the first byte.
class ReadSeeker : public core::Reader {
 public:
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  bool Rewind() override { return Seek(0, Whence::kStart).has_value(); }
};

// A stream that can tell how many bytes are still unread.
class Lenner {
 public:
  virtual ~Lenner() = default;
  virtual int64_t Len() const = 0;
};

// Bytes in memory, read and sought like a file.
class BytesReader : public ReadSeeker, public Lenner {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  std::optional<int64_t> Size() const override { return Len(); }
  int64_t Len() const override;
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// Any reader where a seekable, closable body is expected; tells whether it can really seek.
class ReaderSeekerCloser : public ReadSeeker {
 public:
  explicit ReaderSeekerCloser(std::shared_ptr<core::Reader> r) : r_(std::move(r)) {}
  Result<size_t> Read(char* buf, size_t n) override;
  // Seeks the held reader when it can; otherwise 0 without moving.
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  bool IsSeeker() const;
  // The held reader's own unread length, when it offers one.
  std::pair<int64_t, bool> HasLen() const;
  // That length, else the remaining length found by seeking, else -1.
  Result<int64_t> GetLen();
  void Close() override;
  const std::shared_ptr<core::Reader>& reader() const { return r_; }

 private:
  std::shared_ptr<core::Reader> r_;
};

// A ReaderSeekerCloser by its IsSeeker; any other reader when it can seek; none: false.
bool IsReaderSeekable(const core::Reader* r);
// Bytes from the current position to the end, the position restored.
Result<int64_t> SeekerLen(ReadSeeker& s);
// Copies the rest of the body into the writer and puts the body back where it was.
using Writer = std::function<Status(std::string_view)>;
Result<int64_t> CopySeekableBody(const Writer& dst, ReadSeeker& body);

// Up to `limit` bytes of the body appended to out; the rest is read and dropped, and its length
// is the result. A read failure keeps what was read so far in out.
Result<uint64_t> ReadBounded(core::Reader& body, size_t limit, std::string& out);

std::shared_ptr<core::Context> BackgroundContext();
// Waits the duration or until the context ends; the context's error when it ended first.
std::optional<Error> SleepWithContext(const core::Context& ctx, std::chrono::nanoseconds d);

}  // namespace tessel::objstore::sorvane
