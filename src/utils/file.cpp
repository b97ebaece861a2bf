#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <streambuf>

#include "core/utils.h"
#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/io/stdio.h"
#include "lib/json/reindent.h"
#include "lib/model/model.h"
#include "utils/messages.h"
#include "utils/utils.h"

namespace tessel::utils {
namespace {

// An ostream buffer over a user's file that keeps the first write error.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(lib::files::UserFile& file) : file_(file) { setp(buf_, buf_ + sizeof buf_); }
  int error() const { return error_; }
  bool Flush() {
    if (error_ == 0 && pptr() > pbase()) error_ = file_.Write(pbase(), static_cast<size_t>(pptr() - pbase()));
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
  lib::files::UserFile& file_;
  int error_ = 0;
  char buf_[64 * 1024];
};

}  // namespace

struct AtomicFile::Impl {
  std::unique_ptr<lib::files::UserFile> file;
  std::unique_ptr<FdBuf> buf;
  std::unique_ptr<std::ostream> os;
  Holds holds = Holds::kBytes;
  bool secret = false;
};

namespace {

// The opening bytes of the archive formats: ZIP (an entry, or an empty archive), gzip, bzip2,
// xz, and a tar's "ustar" at 257.
bool IsArchive(std::string_view head) {
  static constexpr std::string_view kMagic[] = {std::string_view("PK\x03\x04", 4), std::string_view("PK\x05\x06", 4),
                                                std::string_view("\x1f\x8b", 2), "BZh",
                                                std::string_view("\xfd" "7zXZ\0", 6)};
  for (std::string_view m : kMagic)
    if (head.starts_with(m)) return true;
  return head.size() >= 262 && head.substr(257, 5) == "ustar";
}

// Up to n bytes of the open file from `offset`; a failed read names the path.
Result<std::string> ReadAt(int fd, size_t n, off_t offset, const std::string& path) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(lib::files::OsError("read", path, errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& path, Holds holds, unsigned mode) {
  auto opened = lib::files::UserFile::Open(path, holds == Holds::kArchive ? 0600 : mode);
  if (!opened) return std::unexpected(opened.error());
  auto f = std::unique_ptr<AtomicFile>(new AtomicFile());
  f->impl_ = std::make_unique<Impl>();
  f->path_ = path;
  f->impl_->file = std::move(*opened);
  f->impl_->buf = std::make_unique<FdBuf>(*f->impl_->file);
  f->impl_->os = std::make_unique<std::ostream>(f->impl_->buf.get());
  f->impl_->holds = holds;
  return f;
}

void AtomicFile::HoldsSecret() { impl_->secret = true; }

Status AtomicFile::DecideMode() {
  const int fd = impl_->file->fd();
  bool owner_only = impl_->secret || impl_->holds == Holds::kArchive;
  if (!owner_only) {
    auto head = ReadAt(fd, 512, 0, path_);
    if (!head) return std::unexpected(head.error());
    owner_only = IsArchive(*head);
  }
  if (!owner_only && impl_->holds == Holds::kText) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(fmt::format("stat {}: {}", path_, OsErrorText(errno)));
    if (static_cast<uint64_t>(st.st_size) > kJudgedTextBytes) {
      owner_only = true;
    } else {
      auto text = ReadAt(fd, static_cast<size_t>(st.st_size), 0, path_);
      if (!text) return std::unexpected(text.error());
      owner_only = core::HoldsSecret(std::string_view(*text));
    }
  }
  if (!owner_only) return Ok();
  return impl_->file->SetMode(0600);
}

bool HoldsSecret(const ResultValue& result) {
  if (result.is_stream() || result.is_nothing()) return false;
  const RecordSource* source = result.source();
  if (source == nullptr) return core::HoldsSecret(result.json());
  const json::Value& shallow = source->Shallow();
  if (core::HoldsSecret(shallow)) return true;
  if (!shallow.is_object()) return false;
  for (const auto& member : shallow.as_object()) {
    if (!member.second.is_array()) continue;
    const lib::model::FieldInfo* list = source->ListAt(member.second);
    if (list == nullptr) continue;
    for (size_t i = 0, n = source->Size(*list); i < n; ++i)
      if (core::HoldsSecret(source->At(*list, i))) return true;
  }
  return false;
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
  const int err = impl_->buf->error();
  if (err == 0 && !straight()) {
    if (auto decided = DecideMode(); !decided) {
      Discard();
      return decided;
    }
  }
  return impl_->file->Commit(err);
}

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

Status Utils::WriteFile(const ResultValue& result, const std::string& path) {
  // Refused before anything is created, so a failed write leaves no file behind.
  if (!result.is_stream()) return tessel::Fail(T("file-conversion-error"));
  auto& stream = *result.stream();
  auto file = AtomicFile::Create(path, Holds::kBytes);
  if (!file) {
    stream.Close();  // the answer's connection is not held while the error is reported
    return std::unexpected(file.error());
  }
  return (*file)->CopyFromAndCommit(stream);
}

Status CreateOutputDirectory(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return Ok();
  // By the walk, so that what the superuser makes in a user's folder is theirs.
  return lib::files::MakeFolders(file.substr(0, slash), 0755);
}

Status CopyToOutput(core::Reader& stream, std::ostream& out, json::TextCopy* text) {
  // Standard output's own failure keeps its reason as it happened; another stream's is in errno.
  auto failed = [&out] {
    if (&out == &lib::io::Cout() && lib::io::OutError() != 0) return Fail(lib::io::OutFailure(lib::io::kCopyName));
    return Fail(fmt::format("{}: {}", lib::io::kCopyName, OsErrorText(errno != 0 ? errno : EIO)));
  };
  // Each piece reaches the descriptor before the next read: a follower sees it at once, and a
  // reader gone (a closed pipe, a full disk) ends the copy then, the body read no further.
  auto write = [&](std::string_view piece) {
    errno = 0;
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    out.flush();
    return static_cast<bool>(out);
  };
  std::vector<char> buf(1 << 20);
  Status st;
  for (;;) {
    auto n = stream.Read(buf.data(), buf.size());
    if (!n) {
      st = std::unexpected(n.error());
      break;
    }
    if (*n == 0) {
      if (text != nullptr && !write(text->End())) st = failed();
      break;
    }
    const std::string_view piece(buf.data(), *n);
    if (!(text != nullptr ? write(text->Feed(piece)) : write(piece))) {
      st = failed();
      break;
    }
  }
  stream.Close();
  if (st && !write({})) st = failed();
  return st;
}

}  // namespace tessel::utils
