// ZIP answers unpacked into a directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base_service.h"
#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/text/controls.h"
#include "lib/zip/archive.h"
#include "utils/extended_utils.h"
#include "utils/messages.h"

namespace tessel::utils {
namespace {

namespace fs = std::filesystem;

class ZipEntryReader : public core::Reader {
 public:
  explicit ZipEntryReader(std::unique_ptr<lib::zip::EntryStream> stream) : stream_(std::move(stream)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (!stream_) return tessel::Fail("read of a closed archive entry");
    return stream_->Read(buf, n);
  }
  void Close() override { stream_.reset(); }

 private:
  std::unique_ptr<lib::zip::EntryStream> stream_;
};

Status MakeParents(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return tessel::Ok();
  // By the walk, so that what the superuser makes in a user's folder is theirs.
  return lib::files::MakeFolders(parent.string(), 0755);
}

// The whole answer copied into an unnamed temporary file, so that a large archive is not held
// in memory while it is unpacked; the descriptor is positioned at the start.
Result<int> Spool(core::Reader& stream) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  const std::string pattern = (dir / "tessel-archive-XXXXXX").string();
  std::string name = pattern;
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  // The pattern, not the name mkostemp filled in: no file of that name was made.
  if (fd < 0) return tessel::Fail(fmt::format("open {}: {}", pattern, OsErrorText(errno)));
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

  auto archive = lib::zip::Archive::FromFd(*spooled);
  if (!archive) Fail(archive.error(), context);

  auto take = [&](uint64_t i, const lib::zip::Entry& entry) -> Status {
    // A directory entry makes only the parents of its own path; files make theirs.
    const fs::path target = fs::path(directory) / entry.relative;
    HandleError(MakeParents(target), context);
    if (entry.is_dir) return tessel::Ok();
    auto stream = archive->Open(i);
    if (!stream) return std::unexpected(stream.error());
    auto reader = std::make_shared<ZipEntryReader>(std::move(*stream));
    const int64_t size = entry.size.value_or(-1);
    Status written = GetShowProgress() ? WriteFileWithProgress(reader, target.string(), size)
                                       : WriteFile(ResultValue::Stream(reader), target.string());
    // A file that could not be written ends the unpacking: the disk or the target is at fault.
    HandleError(written, context);
    return tessel::Ok();
  };
  auto left_out = [&](const lib::zip::LeftOut& out) {
    if (out.name.empty()) {
      Warn(fmt::format("Skipped archive entry {}: {}", out.index, out.why));
    } else {
      Warn(fmt::format("Skipped archive entry '{}': {}", lib::text::EscapeControls(out.name), out.why));
    }
  };
  // Every entry is tried; any left out fails the command once the others are written.
  HandleError(lib::zip::EachEntry(*archive, take, left_out), context);
  Ok();
  if (OutputIsNotMachineReadable()) {
    Say("Output written to " + directory);
  } else {
    PrintOutput(ResultValue::Text(""), Writer());
  }
}

}  // namespace tessel::utils
