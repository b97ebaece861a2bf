// ZIP answers unpacked into a directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base_service.h"
#include "lib/base/os_error.h"
#include "utils/extended_utils.h"
#include "utils/messages.h"

namespace tessel::utils {
namespace {

namespace fs = std::filesystem;

class ZipEntryReader : public core::Reader {
 public:
  explicit ZipEntryReader(zip_file_t* file) : file_(file) {}
  ~ZipEntryReader() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override {
    if (file_ == nullptr) return tessel::Fail("read of a closed archive entry");
    zip_int64_t got = zip_fread(file_, buf, n);
    if (got < 0) return tessel::Fail(fmt::format("zip: {}", zip_error_strerror(zip_file_get_error(file_))));
    return static_cast<size_t>(got);
  }
  void Close() override {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = nullptr;
  }

 private:
  zip_file_t* file_;
};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Why an entry must not be written, or empty when it may.
std::string UnsafeEntry(zip_t* archive, zip_uint64_t index, const std::string& name) {
  if (name.empty()) return "an empty name";
  if (name.front() == '/' || name.find('\\') != std::string::npos) return "a path outside the target directory";
  const fs::path relative = fs::path(name).lexically_normal();
  for (const auto& part : relative) {
    if (part == "..") return "a path outside the target directory";
  }
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    if (S_ISLNK(mode)) return "a link";
  }
  return {};
}

Status MakeParents(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return tessel::Ok();
  fs::path prefix;
  for (const auto& part : parent) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return tessel::Fail(fmt::format("mkdir {}: {}", prefix.string(), OsErrorText(errno)));
    }
  }
  return tessel::Ok();
}

// The whole answer copied into an unnamed temporary file, so that a large archive is not held
// in memory while it is unpacked; the descriptor is positioned at the start.
Result<int> Spool(core::Reader& stream) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string name = (dir / "tessel-archive-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return tessel::Fail(fmt::format("open {}: {}", name, OsErrorText(errno)));
  ::unlink(name.c_str());
  std::vector<char> buf(256 * 1024);
  for (;;) {
    auto n = stream.Read(buf.data(), buf.size());
    if (!n) {
      ::close(fd);
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    for (size_t done = 0; done < *n;) {
      const ssize_t w = ::write(fd, buf.data() + done, *n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int e = errno;
        ::close(fd);
        return tessel::Fail(fmt::format("write {}: {}", name, OsErrorText(e)));
      }
      done += static_cast<size_t>(w);
    }
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int e = errno;
    ::close(fd);
    return tessel::Fail(fmt::format("seek {}: {}", name, OsErrorText(e)));
  }
  return fd;
}

}  // namespace

void ExtendedUtils::UnzipResponse(const Response& response, const OptError& error, const std::string& directory) {
  ResultValue result = CheckResponseForError(response, error);
  const std::string context = "Error writing response to '" + directory + "'";
  if (!result.is_stream()) Fail(Error(T("file-conversion-error")), context);
  auto& stream = *result.stream();
  auto spooled = Spool(stream);
  stream.Close();
  if (!spooled) Fail(spooled.error(), context);

  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(*spooled, ZIP_RDONLY, &code));
  if (!archive) {
    ::close(*spooled);
    zip_error_t zerr;
    zip_error_init_with_code(&zerr, code);
    const std::string text = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    Fail(Error(fmt::format("zip: {}", text)), context);
  }

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) Fail(Error(fmt::format("zip: {}", zip_strerror(archive.get()))), context);
    const std::string name = raw;
    if (std::string why = UnsafeEntry(archive.get(), index, name); !why.empty()) {
      Warn(fmt::format("Skipped archive entry '{}': {}", name, why));
      continue;
    }
    // A directory entry makes only the parents of its own path; files make theirs.
    const bool is_dir = name.ends_with('/');
    fs::path relative = fs::path(name).lexically_normal();
    if (!relative.has_filename()) relative = relative.parent_path();  // "a/b/" names "a/b"
    const fs::path target = fs::path(directory) / relative;
    HandleError(MakeParents(target), context);
    if (is_dir) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, 0, &st) != 0) {
      Fail(Error(fmt::format("zip: {}", zip_strerror(archive.get()))), context);
    }
    zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
    if (file == nullptr) Fail(Error(fmt::format("zip: {}", zip_strerror(archive.get()))), context);
    auto reader = std::make_shared<ZipEntryReader>(file);
    const int64_t size = (st.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(st.size) : -1;
    Status written = GetShowProgress() ? WriteFileWithProgress(reader, target.string(), size)
                                       : WriteFile(ResultValue::Stream(reader), target.string());
    HandleError(written, context);
  }
  Ok();
  if (OutputIsNotMachineReadable()) {
    Say("Output written to " + directory);
  } else {
    PrintOutput(ResultValue::Text(""), Writer());
  }
}

}  // namespace tessel::utils
