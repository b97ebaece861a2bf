#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <streambuf>

#include "lib/base/os_error.h"
#include "lib/files/files.h"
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
  std::unique_ptr<lib::files::UserFile> file;
  std::unique_ptr<FdBuf> buf;
  std::unique_ptr<std::ostream> os;
};

namespace {
std::atomic<bool> g_secret_files{false};
}  // namespace

void SetSecretFiles(bool secret) { g_secret_files.store(secret, std::memory_order_relaxed); }
bool SecretFiles() { return g_secret_files.load(std::memory_order_relaxed); }

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& path, unsigned mode) {
  auto opened = lib::files::UserFile::Open(path, SecretFiles() ? 0600 : mode);
  if (!opened) return std::unexpected(opened.error());
  auto f = std::unique_ptr<AtomicFile>(new AtomicFile());
  f->impl_ = std::make_unique<Impl>();
  f->path_ = path;
  f->impl_->file = std::move(*opened);
  f->impl_->buf = std::make_unique<FdBuf>(f->impl_->file->fd());
  f->impl_->os = std::make_unique<std::ostream>(f->impl_->buf.get());
  return f;
}

AtomicFile::~AtomicFile() { Discard(); }

std::ostream& AtomicFile::stream() { return *impl_->os; }

Status AtomicFile::Write(std::string_view data) {
  impl_->os->write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!*impl_->os) return Fail(fmt::format("write {}: {}", path_, OsErrorText(impl_->buf->error())));
  return {};
}

Status AtomicFile::Commit() {
  impl_->os->flush();
  return impl_->file->Commit(impl_->buf->error());
}

Status AtomicFile::SetMode(unsigned mode) { return impl_->file->SetMode(mode); }

bool AtomicFile::straight() const { return impl_->file->straight(); }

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
  if (impl_ && impl_->file) impl_->file->Discard();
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
