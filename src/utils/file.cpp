#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <streambuf>

#include "lib/base/os_error.h"
#include "utils/messages.h"
#include "utils/utils.h"

namespace tessel::utils {
namespace {

// An ostream buffer over a file descriptor that keeps the first write error.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
  int error() const { return error_; }
  bool Flush() {
    char* p = pbase();
    while (p < pptr()) {
      ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      p += n;
    }
    setp(buf_, buf_ + sizeof buf_);
    return error_ == 0;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!Flush()) return traits_type::eof();
    if (ch != traits_type::eof()) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return Flush() ? 0 : -1; }

 private:
  int fd_;
  int error_ = 0;
  char buf_[64 * 1024];
};

}  // namespace

struct AtomicFile::Impl {
  int fd = -1;
  std::string temp;
  std::unique_ptr<FdBuf> buf;
  std::unique_ptr<std::ostream> os;
  bool done = false;
};

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& path, unsigned mode) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(::getpid()));
  auto f = std::unique_ptr<AtomicFile>(new AtomicFile());
  f->impl_ = std::make_unique<Impl>();
  f->path_ = path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = (dir / fmt::format(".{}.{:016x}.tmp", target.filename().string(), gen())).string();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      f->impl_->fd = fd;
      f->impl_->temp = std::move(temp);
      f->impl_->buf = std::make_unique<FdBuf>(fd);
      f->impl_->os = std::make_unique<std::ostream>(f->impl_->buf.get());
      return f;
    }
    if (errno != EEXIST) return Fail(fmt::format("open {}: {}", path, OsErrorText(errno)));
  }
  return Fail(fmt::format("open {}: {}", path, OsErrorText(EEXIST)));
}

AtomicFile::~AtomicFile() { Discard(); }

std::ostream& AtomicFile::stream() { return *impl_->os; }

Status AtomicFile::Write(std::string_view data) {
  impl_->os->write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!*impl_->os) return Fail(fmt::format("write {}: {}", path_, OsErrorText(impl_->buf->error())));
  return {};
}

Status AtomicFile::Commit() {
  if (impl_->done) return Fail(fmt::format("write {}: file already closed", path_));
  impl_->os->flush();
  int err = impl_->buf->error();
  if (err == 0 && ::fsync(impl_->fd) != 0 && errno != EINVAL) err = errno;
  if (::close(impl_->fd) != 0 && err == 0) err = errno;
  impl_->fd = -1;
  if (err == 0 && ::rename(impl_->temp.c_str(), path_.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(impl_->temp.c_str());
    impl_->done = true;
    return Fail(fmt::format("write {}: {}", path_, OsErrorText(err)));
  }
  impl_->done = true;
  return {};
}

Status AtomicFile::SetMode(unsigned mode) {
  if (impl_->done || impl_->fd < 0) return Fail(fmt::format("chmod {}: file already closed", path_));
  if (::fchmod(impl_->fd, static_cast<mode_t>(mode)) != 0) return Fail(fmt::format("chmod {}: {}", path_, OsErrorText(errno)));
  return {};
}

Status AtomicFile::CopyFromAndCommit(core::Reader& stream) {
  char buf[64 * 1024];
  Status status;
  for (;;) {
    auto n = stream.Read(buf, sizeof buf);
    if (!n) {
      status = std::unexpected(n.error());
      break;
    }
    if (*n == 0) break;
    if (status = Write(std::string_view(buf, *n)); !status) break;
  }
  stream.Close();
  if (!status) return status;
  return Commit();
}

void AtomicFile::Discard() {
  if (!impl_ || impl_->done) return;
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
  ::unlink(impl_->temp.c_str());
  impl_->done = true;
}

Status Utils::WriteFile(const ResultValue& result, const std::string& path, bool secret) {
  // Refused before anything is created, so a failed write leaves no file behind.
  if (!result.is_stream()) return tessel::Fail(T("file-conversion-error"));
  auto& stream = *result.stream();
  auto file = AtomicFile::Create(path, secret ? 0600 : 0666);
  if (!file) {
    stream.Close();  // the answer's connection is not held while the error is reported
    return std::unexpected(file.error());
  }
  return (*file)->CopyFromAndCommit(stream);
}

Status CreateOutputDirectory(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return Ok();
  const std::string dir = file.substr(0, slash);
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return Fail(fmt::format("mkdir {}: {}", part, OsErrorText(errno)));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(fmt::format("mkdir {}: not a directory", dir));
  return Ok();
}

Status CopyToOutput(core::Reader& stream, std::ostream& out) {
  std::vector<char> buf(1 << 20);
  Status st;
  for (;;) {
    auto n = stream.Read(buf.data(), buf.size());
    if (!n) {
      st = std::unexpected(n.error());
      break;
    }
    if (*n == 0) break;
    if (!out.write(buf.data(), static_cast<std::streamsize>(*n))) {
      st = Fail(fmt::format("write standard output: {}", OsErrorText(errno != 0 ? errno : EIO)));
      break;
    }
  }
  stream.Close();
  if (st && !out.flush()) st = Fail(fmt::format("write standard output: {}", OsErrorText(errno != 0 ? errno : EIO)));
  return st;
}

}  // namespace tessel::utils
