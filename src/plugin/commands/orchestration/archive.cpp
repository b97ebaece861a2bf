// The artifact archive and the log stream, both made by the archive writer under its gzip filter.
#include "plugin/commands/orchestration/archive.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "lib/base/error.h"
#include "lib/base/os_error.h"
#include "lib/json/json.h"

namespace tessel::plugin::commands::orchestration {
namespace {

constexpr size_t kBlock = 256 * 1024;

Error ReadError(int err) { return Error(fmt::format("read error: {}", OsErrorText(err))); }

// A read that goes on after an interrupted call.
ssize_t ReadSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Status CompressArtifact(int source, const ArtifactEntry& meta, int dest) {
  auto a = utils::ArchiveWriter::Open(utils::ArchiveFormat::kTarGzip, dest);
  if (!a) return Fail(a.error());
  if (Status st = (*a)->Begin({.name = meta.name, .mode = meta.mode, .size = meta.size, .mtime = 0}); !st) return st;
  std::vector<char> buf(kBlock);
  int64_t total = 0;
  for (;;) {
    ssize_t r = ReadSome(source, buf.data(), buf.size());
    if (r < 0) return Fail(ReadError(errno));
    if (r == 0) break;
    total += r;
    // The header holds the size read before: a file that grew no longer fits it.
    if (total > meta.size) break;
    if (Status st = (*a)->Write(std::string_view(buf.data(), static_cast<size_t>(r))); !st) return st;
  }
  if (total != meta.size)
    return Fail(Error(fmt::format("the file changed while it was read: {} bytes expected, {} read", meta.size, total)));
  return (*a)->Finish();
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
  auto a = utils::ArchiveWriter::Open(utils::ArchiveFormat::kGzip, dest);
  if (!a) return Fail(a.error());
  if (Status st = (*a)->Begin({.name = "log"}); !st) return st;

  auto emit = [&](std::string_view line) -> Status {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    json::Object o;
    o.Set("log", json::Value(std::string(line)));
    o.Set("timestamp", json::Value(FormatTimestamp(now())));
    const std::string text = json::Write(json::Value(std::move(o)));
    return (*a)->Write(text);
  };
  std::vector<char> buf(kBlock);
  std::string pending;  // the start of a line that goes on in the next block
  for (;;) {
    ssize_t r = ReadSome(source, buf.data(), buf.size());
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
  return (*a)->Finish();
}

}  // namespace tessel::plugin::commands::orchestration
