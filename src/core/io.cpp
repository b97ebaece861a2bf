#include "core/io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/base/os_error.h"

namespace tessel::core {

Result<size_t> StringReader::Read(char* buf, size_t n) {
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

FileReader::~FileReader() { Close(); }

void FileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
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

std::optional<int64_t> FileReader::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size - pos);
}

bool FileReader::Rewind() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

Result<std::string> ReadAll(Reader& r, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > limit) return Fail("body larger than the allowed size");
    out.append(buf, *n);
  }
}

}  // namespace tessel::core
