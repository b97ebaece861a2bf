#pragma once
// What the orchestration commands write, read back with libarchive: a gzip-compressed TAR
// archive, a gzip stream (its content as one entry) or a ZIP archive.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessel::test_support {

struct ArchiveEntry {
  std::string name, uname, gname, data;
  int64_t size = -1, mtime = -1, uid = -1, gid = -1;
  unsigned mode = 0, type = 0;
};

enum class ArchiveKind { kTarGz, kGzip, kZip };

// The entries in order; none when the bytes are no complete archive of the kind.
inline std::optional<std::vector<ArchiveEntry>> ReadArchive(const std::string& bytes, ArchiveKind kind) {
  struct archive* a = archive_read_new();
  if (kind == ArchiveKind::kZip) {
    archive_read_support_format_zip(a);
  } else {
    archive_read_support_filter_gzip(a);
    if (kind == ArchiveKind::kTarGz) {
      archive_read_support_format_tar(a);
    } else {
      archive_read_support_format_raw(a);
      archive_read_support_format_empty(a);
    }
  }
  std::optional<std::vector<ArchiveEntry>> out;
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    out.emplace();
    struct archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      ArchiveEntry x;
      x.name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
      x.uname = archive_entry_uname(e) ? archive_entry_uname(e) : "";
      x.gname = archive_entry_gname(e) ? archive_entry_gname(e) : "";
      x.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
      x.mtime = archive_entry_mtime(e);
      x.uid = archive_entry_uid(e);
      x.gid = archive_entry_gid(e);
      x.mode = archive_entry_perm(e);
      x.type = archive_entry_filetype(e);
      char buf[65536];
      la_ssize_t n;
      while ((n = archive_read_data(a, buf, sizeof buf)) > 0) x.data.append(buf, static_cast<size_t>(n));
      if (n < 0) rc = ARCHIVE_FATAL;
      out->push_back(std::move(x));
      if (rc == ARCHIVE_FATAL) break;
    }
    if (rc != ARCHIVE_EOF) out.reset();
  }
  archive_read_free(a);
  return out;
}

// The content of a gzip stream; empty when it is none.
inline std::string Gunzip(const std::string& bytes) {
  auto entries = ReadArchive(bytes, ArchiveKind::kGzip);
  return entries && !entries->empty() ? entries->front().data : std::string();
}

}  // namespace tessel::test_support
