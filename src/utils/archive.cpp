// The archive writer over libarchive, and the temporary files that interrupts remove.
#include "utils/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include <fmt/format.h>

#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/text/quote.h"
#include "lib/text/controls.h"
#include "utils/utils.h"

namespace tessel::utils {

static_assert(std::is_same_v<la_ssize_t, long>);

Result<TempFile> TempFile::Create(std::string_view prefix) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = fmt::format("{}/{}XXXXXX", dir != nullptr && *dir != '\0' ? dir : "/tmp", prefix);
  TempFile t;
  // mkstemp fills the pattern in even when it fails: the error names the pattern, since no file
  // of the filled-in name was made.
  std::string name = pattern;
  t.fd_ = ::mkstemp(name.data());
  if (t.fd_ < 0) return Fail(Error(fmt::format("open {}: {}", pattern, OsErrorText(errno))));
  t.path_ = std::move(name);
  t.slot_ = lib::files::RegisterTemporary(t.path_);
  return t;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_), slot_(other.slot_) {
  other.path_.clear();
  other.fd_ = -1;
  other.slot_ = -1;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  if (slot_ >= 0) lib::files::ForgetTemporary(slot_);
}

Status TempFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return Fail(Error(fmt::format("close {}: {}", path_, OsErrorText(errno))));
  return Ok();
}

Result<std::unique_ptr<ArchiveWriter>> ArchiveWriter::Open(ArchiveFormat format, Sink sink) {
  std::unique_ptr<ArchiveWriter> w(new ArchiveWriter());
  w->sink_ = std::move(sink);
  w->a_ = archive_write_new();
  if (w->a_ == nullptr) return Fail("out of memory");
  int rc = ARCHIVE_OK;
  switch (format) {
    case ArchiveFormat::kTarGzip:
    case ArchiveFormat::kGzip:
      rc = format == ArchiveFormat::kTarGzip ? archive_write_set_format_pax_restricted(w->a_)
                                             : archive_write_set_format_raw(w->a_);
      // No time in the gzip header: the same input gives the same bytes.
      if (rc == ARCHIVE_OK) rc = archive_write_add_filter_gzip(w->a_);
      if (rc == ARCHIVE_OK) rc = archive_write_set_options(w->a_, "gzip:!timestamp");
      break;
    case ArchiveFormat::kZip:
      rc = archive_write_set_format_zip(w->a_);
      if (rc == ARCHIVE_OK) rc = archive_write_set_options(w->a_, "zip:compression=deflate");
      // Names are UTF-8 and say so (the header's language flag), whatever the locale, so that
      // every reader shows "café" as "café".
      if (rc == ARCHIVE_OK) rc = archive_write_set_options(w->a_, "zip:hdrcharset=UTF-8");
      w->utf8_names_ = true;
      break;
  }
  if (rc == ARCHIVE_OK) rc = archive_write_set_bytes_in_last_block(w->a_, 1);
  if (rc == ARCHIVE_OK) rc = archive_write_open2(w->a_, w.get(), nullptr, &ArchiveWriter::WriteBlock, nullptr, nullptr);
  if (rc != ARCHIVE_OK) return Fail(w->LastError());
  return w;
}

Result<std::unique_ptr<ArchiveWriter>> ArchiveWriter::Open(ArchiveFormat format, int fd) {
  return Open(format, [fd](std::string_view data) -> Status {
    while (!data.empty()) {
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(Error(fmt::format("write error: {}", OsErrorText(n < 0 ? errno : EIO))));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
  });
}

ArchiveWriter::~ArchiveWriter() {
  if (a_ != nullptr) archive_write_free(a_);
}

Status ArchiveWriter::Begin(const ArchiveEntry& entry) {
  if (utf8_names_ && !lib::text::IsUtf8(entry.name))
    return Fail(Error(fmt::format("the entry name {} is no UTF-8", lib::text::QuotePath(entry.name))));
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(archive_entry_new(), &archive_entry_free);
  if (!e) return Fail("out of memory");
  if (utf8_names_)
    archive_entry_set_pathname_utf8(e.get(), entry.name.c_str());
  else
    archive_entry_set_pathname(e.get(), entry.name.c_str());
  archive_entry_set_filetype(e.get(), entry.directory ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(e.get(), entry.directory ? 0700 : entry.mode & 07777);
  if (entry.size) archive_entry_set_size(e.get(), *entry.size);
  if (entry.mtime) archive_entry_set_mtime(e.get(), *entry.mtime, 0);
  archive_entry_set_uid(e.get(), 0);
  archive_entry_set_gid(e.get(), 0);
  if (!sink_error_.empty()) return Fail(Error(sink_error_));
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK || !sink_error_.empty()) return Fail(LastError());
  return Ok();
}

Status ArchiveWriter::Write(std::string_view data) {
  while (!data.empty()) {
    if (!sink_error_.empty()) return Fail(Error(sink_error_));
    const la_ssize_t w = archive_write_data(a_, data.data(), data.size());
    if (w <= 0 || !sink_error_.empty()) return Fail(LastError());
    data.remove_prefix(static_cast<size_t>(w));
  }
  return Ok();
}

Status ArchiveWriter::Finish() {
  if (archive_write_close(a_) != ARCHIVE_OK || !sink_error_.empty()) return Fail(LastError());
  return Ok();
}

long ArchiveWriter::WriteBlock(struct archive* a, void* self, const void* buffer, size_t length) {
  // A failed sink takes no more, but libarchive is told every block went: an archive it marks
  // as broken keeps the compressor and buffers of the open entry when freed.
  auto* w = static_cast<ArchiveWriter*>(self);
  if (w->sink_error_.empty()) {
    if (Status st = w->sink_(std::string_view(static_cast<const char*>(buffer), length)); !st)
      w->sink_error_ = st.error().message();
  }
  return static_cast<long>(length);
}

Error ArchiveWriter::LastError() const {
  if (!sink_error_.empty()) return Error(sink_error_);
  const char* text = archive_error_string(a_);
  return Error(text != nullptr ? text : "the archive could not be written");
}

Result<std::unique_ptr<ArchiveFile>> ArchiveFile::Create(const std::string& path, ArchiveFormat format) {
  auto file = AtomicFile::Create(path, Holds::kArchive);
  if (!file) return Fail(file.error());
  std::unique_ptr<ArchiveFile> a(new ArchiveFile());
  a->file_ = std::move(*file);
  auto writer = ArchiveWriter::Open(format, [f = a->file_.get()](std::string_view data) { return f->Write(data); });
  if (!writer) return Fail(writer.error());
  a->writer_ = std::move(*writer);
  return a;
}

// The writer goes first: freeing an unfinished archive may still write its end into the file,
// which is then dropped uncommitted.
ArchiveFile::~ArchiveFile() { writer_.reset(); }

Status ArchiveFile::Begin(const ArchiveEntry& entry) {
  if (Status st = writer_->Begin(entry); !st) return st;
  names_.insert(entry.name);
  return Ok();
}

Status ArchiveFile::Add(const ArchiveEntry& entry, std::string_view data) {
  if (Status st = Begin(entry); !st) return st;
  return writer_->Write(data);
}

Status EntrySpool::Write(std::string_view block) {
  if (!file_ && held_.size() + block.size() <= in_memory_) {
    held_.append(block);
    return Ok();
  }
  if (!file_) {
    auto file = TempFile::Create("tessel-entry");
    if (!file) return Fail(file.error());
    file_.emplace(std::move(*file));
    if (Status st = lib::files::WriteAll(file_->fd(), held_, file_->path()); !st) return st;
    std::string().swap(held_);
  }
  return lib::files::WriteAll(file_->fd(), block, file_->path());
}

Status EntrySpool::AddTo(ArchiveFile& zip, const ArchiveEntry& entry) {
  if (!file_) return zip.Add(entry, held_);
  if (::lseek(file_->fd(), 0, SEEK_SET) != 0) return Fail(lib::files::OsError("seek", file_->path(), errno));
  if (Status st = zip.Begin(entry); !st) return st;
  std::string buf(size_t{64} << 10, '\0');
  for (;;) {
    const ssize_t n = ::read(file_->fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(lib::files::OsError("read", file_->path(), errno));
    if (n == 0) return Ok();
    if (Status st = zip.Write(std::string_view(buf.data(), static_cast<size_t>(n))); !st) return st;
  }
}

Status ArchiveFile::Close() {
  if (Status st = writer_->Finish(); !st) return st;
  return file_->Commit();
}

}  // namespace tessel::utils

// libarchive's format writers call this helper of its format table for an entry type they cannot
// store. Defined here, the linked program keeps that table, which names every format and pulls
// in the XML writer's library, out of the link; only regular files are ever written.
extern "C" int __archive_write_entry_filetype_unsupported(struct archive* a, struct archive_entry* entry,
                                                          const char* format) {
  archive_set_error(a, EINVAL, "%s: %s format cannot archive this type of file", archive_entry_pathname(entry), format);
  return ARCHIVE_FAILED;
}
