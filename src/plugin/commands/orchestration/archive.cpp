// The artifact archive and the log stream, both made by the archive writer under its gzip filter.
#include "plugin/commands/orchestration/archive.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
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

  // A line's record is written as the line is read: its head, its text escaped a block at a
  // time, and at its end the time it was read. No line is held whole, however long.
  constexpr std::string_view kHead = R"({"log":")";
  std::string out;    // the records of one block
  bool open = false;  // a line's head is written, its end not yet
  auto part = [&](std::string_view text) {
    if (!open) out += kHead;
    open = true;
    json::WriteStringPart(out, text);
  };
  auto end_line = [&](std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    part(text);
    out += R"(","timestamp":)";
    json::WriteString(out, FormatTimestamp(now()));
    out += '}';
    open = false;
  };
  // The block is read after the bytes a block before left over: a UTF-8 sequence cut at its end,
  // or a carriage return that may stand before a line feed.
  constexpr size_t kCarry = 4;
  std::vector<char> buf(kCarry + kBlock);
  size_t carried = 0;
  for (;;) {
    ssize_t r = ReadSome(source, buf.data() + carried, kBlock);
    if (r < 0) return Fail(ReadError(errno));
    std::string_view block(buf.data(), carried + static_cast<size_t>(r));
    if (r == 0) {
      if (open || !block.empty()) end_line(block);  // a last line needs no line feed
      break;
    }
    for (size_t nl; (nl = block.find('\n')) != std::string_view::npos; block.remove_prefix(nl + 1))
      end_line(block.substr(0, nl));
    size_t keep = json::Utf8Unfinished(block);
    if (keep == 0 && !block.empty() && block.back() == '\r') keep = 1;
    if (block.size() > keep) part(block.substr(0, block.size() - keep));
    std::memmove(buf.data(), block.data() + block.size() - keep, keep);
    carried = keep;
    if (!out.empty()) {
      if (Status st = (*a)->Write(out); !st) return st;
      out.clear();
    }
  }
  if (!out.empty())
    if (Status st = (*a)->Write(out); !st) return st;
  return (*a)->Finish();
}

}  // namespace tessel::plugin::commands::orchestration
