// The artifact archive and the log stream, both made with libarchive under its gzip filter.
#include "plugin/commands/orchestration/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "lib/base/error.h"
#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/json/json.h"

namespace tessel::plugin::commands::orchestration {
namespace {

constexpr size_t kBlock = 256 * 1024;

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;
using EntryPtr = std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)>;

Error ArchiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return Error(text != nullptr ? text : "the archive could not be written");
}

Error ReadError(int err) { return Error(fmt::format("read error: {}", OsErrorText(err))); }

// A writer under the gzip filter, without the time libarchive would put into the gzip header
// and without padding after the last block.
Result<ArchivePtr> OpenGzipWriter(int dest, bool tar) {
  ArchivePtr a(archive_write_new(), &archive_write_free);
  if (!a) return Fail("out of memory");
  int rc = tar ? archive_write_set_format_pax_restricted(a.get()) : archive_write_set_format_raw(a.get());
  if (rc == ARCHIVE_OK) rc = archive_write_add_filter_gzip(a.get());
  if (rc == ARCHIVE_OK) rc = archive_write_set_options(a.get(), "gzip:!timestamp");
  if (rc == ARCHIVE_OK) rc = archive_write_set_bytes_in_last_block(a.get(), 1);
  if (rc == ARCHIVE_OK) rc = archive_write_open_fd(a.get(), dest);
  if (rc != ARCHIVE_OK) return Fail(ArchiveError(a.get()));
  return a;
}

Status WriteData(struct archive* a, const char* data, size_t n) {
  while (n > 0) {
    la_ssize_t w = archive_write_data(a, data, n);
    if (w <= 0) return Fail(ArchiveError(a));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

Status Finish(ArchivePtr a) {
  if (archive_write_close(a.get()) != ARCHIVE_OK) return Fail(ArchiveError(a.get()));
  return Ok();
}

// A read that goes on after an interrupted call.
la_ssize_t ReadSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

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

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), slot_(other.slot_) {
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

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Status CompressArtifact(int source, const ArtifactEntry& meta, int dest) {
  auto a = OpenGzipWriter(dest, true);
  if (!a) return Fail(a.error());
  EntryPtr entry(archive_entry_new(), &archive_entry_free);
  archive_entry_set_pathname(entry.get(), meta.name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), meta.mode & 07777);
  archive_entry_set_size(entry.get(), meta.size);
  archive_entry_set_mtime(entry.get(), 0, 0);
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  if (archive_write_header(a->get(), entry.get()) != ARCHIVE_OK) return Fail(ArchiveError(a->get()));
  std::vector<char> buf(kBlock);
  int64_t total = 0;
  for (;;) {
    la_ssize_t r = ReadSome(source, buf.data(), buf.size());
    if (r < 0) return Fail(ReadError(errno));
    if (r == 0) break;
    total += r;
    // The header holds the size read before: a file that grew no longer fits it.
    if (total > meta.size) break;
    if (Status st = WriteData(a->get(), buf.data(), static_cast<size_t>(r)); !st) return st;
  }
  if (total != meta.size)
    return Fail(Error(fmt::format("the file changed while it was read: {} bytes expected, {} read", meta.size, total)));
  return Finish(std::move(*a));
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  struct tm tm {};
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  const long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  const long a = offset < 0 ? -offset : offset;
  return out + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

Status CompressLog(int source, int dest, const WallClock& now) {
  auto a = OpenGzipWriter(dest, false);
  if (!a) return Fail(a.error());
  // The raw format stores one entry's data and nothing of the entry.
  EntryPtr entry(archive_entry_new(), &archive_entry_free);
  archive_entry_set_pathname(entry.get(), "log");
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  if (archive_write_header(a->get(), entry.get()) != ARCHIVE_OK) return Fail(ArchiveError(a->get()));

  auto emit = [&](std::string_view line) -> Status {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    json::Object o;
    o.Set("log", json::Value(std::string(line)));
    o.Set("timestamp", json::Value(FormatTimestamp(now())));
    const std::string text = json::Write(json::Value(std::move(o)));
    return WriteData(a->get(), text.data(), text.size());
  };
  std::vector<char> buf(kBlock);
  std::string pending;  // the start of a line that goes on in the next block
  for (;;) {
    la_ssize_t r = ReadSome(source, buf.data(), buf.size());
    if (r < 0) return Fail(ReadError(errno));
    if (r == 0) break;
    std::string_view block(buf.data(), static_cast<size_t>(r));
    for (size_t nl; (nl = block.find('\n')) != std::string_view::npos; block.remove_prefix(nl + 1)) {
      Status st;
      if (pending.empty()) {
        st = emit(block.substr(0, nl));
      } else {
        pending.append(block.substr(0, nl));
        st = emit(pending);
        pending.clear();
      }
      if (!st) return st;
    }
    pending.append(block);
  }
  if (!pending.empty())
    if (Status st = emit(pending); !st) return st;
  return Finish(std::move(*a));
}

}  // namespace tessel::plugin::commands::orchestration

// libarchive's format writers call this helper of its format table for an entry type they cannot
// store. Defined here, the linked program keeps that table, which names every format and pulls
// in the XML writer's library, out of the link; only regular files are ever written.
extern "C" int __archive_write_entry_filetype_unsupported(struct archive* a, struct archive_entry* entry,
                                                          const char* format) {
  archive_set_error(a, EINVAL, "%s: %s format cannot archive this type of file",
                    archive_entry_pathname(entry), format);
  return ARCHIVE_FAILED;
}
