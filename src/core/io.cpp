/*
 * Reads strings and files as byte streams and drains any such stream into memory. Each stream
 * keeps a position that reads move forward, and a read of zero bytes is the end mark on which the
 * draining loops stop. Those loops size their buffer from the announced length and the limit,
 * double it when full, and spot an oversized body by letting in one byte beyond the limit.
 */
#include "core/io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/base/os_error.h"

namespace tessel::core {

Result<size_t> StringReader::Read(char* buf, size_t n) {
  // pos_ never passes the size, so the subtraction cannot wrap. Ten bytes read four at a time come
  // as 4, 4, 2, 0.
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::shared_ptr<Reader> MakeStringReader(std::string data) { return std::make_shared<StringReader>(std::move(data)); }

Result<std::shared_ptr<FileReader>> FileReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, OsErrorText(errno)));
  return std::shared_ptr<FileReader>(new FileReader(fd, path));
}

Result<std::shared_ptr<FileReader>> FileReader::OpenRegular(const std::string& path) {
  // Not blocking: a FIFO in its place must not hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, OsErrorText(errno)));
  struct stat st {};
  // Checked on the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("open {}: not a regular file", path));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::shared_ptr<FileReader>(new FileReader(fd, path));
}

FileReader::~FileReader() { Close(); }

void FileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, such as the destructor's, do nothing, and a later Read fail instead of
  // using a number since given to another file.
  fd_ = -1;
}

Result<size_t> FileReader::Read(char* buf, size_t n) {
  if (fd_ < 0) return Fail(fmt::format("read {}: file already closed", path_));
  for (;;) {
    ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno == EINTR) continue;
    return Fail(fmt::format("read {}: {}", path_, OsErrorText(errno)));
  }
}

// Counts from the current offset: 70 for a 100-byte file after 30 bytes are read.
std::optional<int64_t> FileReader::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size - pos);
}

bool FileReader::Rewind() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

Result<std::string> ReadAll(Reader& r, size_t limit, std::optional<int64_t> expected) {
  std::string out;
  if (auto st = ReadAllInto(r, out, limit, expected); !st) return std::unexpected(st.error());
  return out;
}

Status ReadAllInto(Reader& r, std::string& out, size_t limit, std::optional<int64_t> expected) {
  // Read straight into the result: no bounce buffer, and no regrowth when the length was
  // announced (one byte more, for the read that finds the end).
  constexpr size_t kBlock = 64 * 1024;
  size_t room = kBlock;
  // An announcement reserves at most 1 GiB and a byte; a negative one counts as none. With limit
  // 500, 1000 announced makes room for 501.
  if (expected && *expected >= 0) room = static_cast<size_t>(std::min<int64_t>(*expected, int64_t{1} << 30)) + 1;
  if (limit != SIZE_MAX) room = std::min(room, limit + 1);
  out.clear();
  out.reserve(room);
#if defined(MADV_HUGEPAGE)
  // A large body fills fresh memory; in huge pages that is a fraction of the page faults.
  if (room >= (size_t{8} << 20)) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const auto at = reinterpret_cast<uintptr_t>(out.data());
    // Rounds inward to whole 2 MiB pages: 8 MiB starting at 3 MiB gives 4 to 10 MiB, so memory
    // outside the buffer is not advised.
    const uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1), end = (at + room) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  size_t have = 0;
  for (;;) {
    if (have == out.capacity()) out.reserve(have * 2);
    size_t want = out.capacity() - have;
    // have is at most limit here, so want is at least 1 and a read of 0 means the end, not an
    // empty request.
    if (limit != SIZE_MAX) want = std::min(want, limit + 1 - have);
    Result<size_t> n = size_t{0};
    // Stays within the capacity, so nothing moves, and the tail is not zeroed first. The returned
    // count becomes the length; a failed read returns have and keeps the earlier bytes.
    out.resize_and_overwrite(have + want, [&](char* p, size_t) {
      n = r.Read(p + have, want);
      return n ? have + *n : have;
    });
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return Ok();
    have += *n;
    if (have > limit) return Fail(std::string(kBodyTooLarge));
  }
}

Status ReadAllInto(Reader& r, const std::function<char*(size_t)>& resize, size_t limit, std::optional<int64_t> expected) {
  constexpr size_t kBlock = 64 * 1024;
  size_t room = kBlock;
  if (expected && *expected >= 0) room = static_cast<size_t>(std::min<int64_t>(*expected, int64_t{1} << 30)) + 1;
  if (limit != SIZE_MAX) room = std::min(room, limit + 1);
  size_t have = 0;
  // Failures break instead of returning, so that the last resize(have) cuts the buffer to what was
  // read on every path.
  Status out = Ok();
  for (;;) {
    if (have == room) room = have * 2;
    size_t want = room - have;
    if (limit != SIZE_MAX) want = std::min(want, limit + 1 - have);
    // The buffer may move, so its start is taken anew before each read.
    char* at = resize(have + want);
    if (at == nullptr) {
      out = Fail("no memory for the body");
      break;
    }
    Result<size_t> n = r.Read(at + have, want);
    if (!n) {
      out = std::unexpected(n.error());
      break;
    }
    if (*n == 0) break;
    have += *n;
    if (have > limit) {
      out = Fail(std::string(kBodyTooLarge));
      break;
    }
  }
  (void)resize(have);
  return out;
}

}  // namespace tessel::core
