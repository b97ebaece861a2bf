/*
 * Builds a ZIP archive as a byte stream from a list of files. Impl is a state machine: Advance
 * produces one piece at a time, first header, data and descriptor for each source, then the
 * central directory, then the end records. Pipe runs Advance on a worker thread and passes chunks
 * through a bounded queue to Read, which copies them out. Impl has no lock: while a Pipe exists
 * its worker owns Impl, so Close, Rewind and the destructor drop the pipe, which joins the thread,
 * before they touch it.
 */
#include "utils/zipstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <optional>

#include <fmt/format.h>

#include "lib/base/os_error.h"

namespace tessel::utils {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraTime = 0x5455;
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr size_t kReadChunk = 256 * 1024;

void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The lead byte gives the sequence length and each later byte must start with the bits 10. For C3
// A9, C3 >> 5 is 6, so the length is 2, and A9 & C0 is 80, so it passes; a C3 at the very end
// fails the length test.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// MS-DOS date and time in local time; the format cannot go before 1980.
void DosTime(std::time_t t, uint16_t* date, uint16_t* time) {
  // The date holds years since 1980 from bit 9, the month from bit 5 and the day; the time holds
  // hours from bit 11, minutes from bit 5 and two-second units. 2024-03-15 13:45:30 gives 0x586F
  // and 0x6DAF.
  std::tm tm{};
  // tm_year counts from 1900, so 80 is 1980. An earlier or unconvertible time becomes 1 January
  // 1980, 00:00.
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// StartEntry fills this in, ReadFileChunk and Deflate add up the checksum and sizes, and
// FinishEntry moves it into `central`. `offset` is the archive position of the entry's local
// header.
struct CentralEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t date = 0, time = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0, size = 0, offset = 0;
  uint32_t mode = 0;
  std::time_t mtime = 0;
  bool zip64 = false;
};

enum class Stage { kEntry, kData, kCentral, kEnd, kDone };

}  // namespace

struct ZipStreamReader::Impl {
  std::vector<ZipSource> sources;
  ZipStreamOptions options;
  std::vector<CentralEntry> central;

  Stage stage = Stage::kEntry;
  size_t next = 0;          // next source to start, or next central record to write
  uint64_t written = 0;     // archive bytes produced so far
  uint64_t central_start = 0;
  std::string pending;      // produced, not yet handed out
  size_t pos = 0;

  int fd = -1;
  // One z_stream serves all entries; this tells StartEntry whether to initialise or reset it, and
  // the destructor whether there is anything to end.
  bool zstream_ready = false;
  z_stream z{};
  CentralEntry current;
  std::string in;

  ~Impl() {
    CloseFile();
    if (zstream_ready) deflateEnd(&z);
  }

  void CloseFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Archive offsets are taken from `written`, so every output byte has to pass through here to be
  // counted.
  void Emit(std::string bytes) {
    written += bytes.size();
    if (pos == pending.size()) {
      pending = std::move(bytes);
      pos = 0;
    } else {
      // One Advance can emit twice: FinishEntry emits the tail of the deflate stream and then the
      // descriptor.
      pending.append(bytes);
    }
  }

  static std::string TimeExtra(std::time_t mtime) {
    std::string e;
    Put16(e, kExtraTime);
    Put16(e, 5);
    e.push_back(1);  // modification time present
    // Clamped because the field is a signed 32-bit number; a time after January 2038 would
    // otherwise wrap into the past.
    Put32(e, static_cast<uint32_t>(static_cast<int32_t>(std::clamp<std::time_t>(mtime, INT32_MIN, INT32_MAX))));
    return e;
  }

  Status StartEntry(const ZipSource& src) {
    if (src.name.empty() || src.name.size() > kMax16) return Fail(fmt::format("{}: name not storable in an archive", src.path));
    // No links followed and nothing that could block on open; the type is checked again on the
    // open descriptor, since the walk saw the file earlier.
    fd = ::open(src.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(fmt::format("open {}: {}", src.path, OsErrorText(errno)));
    struct stat st{};
    if (::fstat(fd, &st) != 0) return Fail(fmt::format("stat {}: {}", src.path, OsErrorText(errno)));
    if (!S_ISREG(st.st_mode)) return Fail(fmt::format("{}: not a regular file", src.path));

    if (!zstream_ready) {
      // Negative window bits ask zlib for raw deflate data, without the zlib header and trailer,
      // which is what a ZIP entry holds.
      if (deflateInit2(&z, options.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return Fail("zip: cannot start the compressor");
      }
      zstream_ready = true;
    } else {
      // Keeps the allocated memory and the level, and also discards a stream that Rewind cut off
      // in the middle of a file.
      deflateReset(&z);
    }
    current = CentralEntry{};
    current.name = src.name;
    current.flags = kFlagDescriptor | (ValidUtf8(src.name) ? kFlagUtf8 : 0);
    current.mode = src.mode;
    current.mtime = src.mtime;
    // Taken before the header is emitted, so it points at the header's first byte.
    current.offset = written;
    const uint64_t expected = static_cast<uint64_t>(std::max<int64_t>(src.size, st.st_size));
    // Decided now because the local header goes out before the data and fixes the width of the
    // descriptor. The limit itself counts as too large, since 0xFFFFFFFF in a 32-bit field means
    // that the value is in the Zip64 extra field.
    current.zip64 = options.force_zip64 || deflateBound(&z, expected) >= kMax32 || expected >= kMax32;
    DosTime(src.mtime, &current.date, &current.time);
    current.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));

    std::string extra;
    if (current.zip64) {
      Put16(extra, kExtraZip64);
      Put16(extra, 16);
      Put64(extra, 0);
      Put64(extra, 0);
    }
    extra += TimeExtra(src.mtime);
    std::string h;
    Put32(h, kLocalSig);
    Put16(h, current.zip64 ? 45 : 20);
    Put16(h, current.flags);
    Put16(h, kMethodDeflate);
    Put16(h, current.time);
    Put16(h, current.date);
    Put32(h, 0);  // crc and sizes follow the data
    Put32(h, current.zip64 ? kMax32 : 0);
    Put32(h, current.zip64 ? kMax32 : 0);
    Put16(h, static_cast<uint16_t>(src.name.size()));
    Put16(h, static_cast<uint16_t>(extra.size()));
    h += src.name;
    h += extra;
    Emit(std::move(h));
    return Ok();
  }

  // Deflates what is in `in` (all of it, or the end of the stream with `finish`).
  Status Deflate(bool finish) {
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[64 * 1024];
    // A completely filled buffer can mean that zlib holds more output, so without `finish` the
    // loop ends only when the input is used up and the buffer has room left. With `finish` it runs
    // until zlib reports the end of the stream.
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR is let through: it means that no progress was possible, as when the last call
      // exactly filled the buffer and nothing remains.
      if (rc == Z_STREAM_ERROR) return Fail("zip: compressor failure");
      out.append(buf, sizeof buf - z.avail_out);
      if (finish ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
    }
    current.compressed += out.size();
    if (!out.empty()) Emit(std::move(out));
    return Ok();
  }

  Status FinishEntry() {
    // `in` is empty here, so this only flushes zlib. It must come before the descriptor, because
    // it still adds to `compressed`.
    if (auto st = Deflate(true); !st) return st;
    CloseFile();
    // The header has already promised 32-bit sizes and may have been sent, so the entry cannot be
    // changed to Zip64 any more.
    if (!current.zip64 && (current.size >= kMax32 || current.compressed >= kMax32)) {
      return Fail(fmt::format("{}: the file grew while it was archived", sources[next - 1].path));
    }
    std::string d;
    Put32(d, kDescriptorSig);
    Put32(d, current.crc);
    if (current.zip64) {
      Put64(d, current.compressed);
      Put64(d, current.size);
    } else {
      Put32(d, static_cast<uint32_t>(current.compressed));
      Put32(d, static_cast<uint32_t>(current.size));
    }
    Emit(std::move(d));
    central.push_back(std::move(current));
    return Ok();
  }

  Status ReadFileChunk() {
    in.resize(kReadChunk);
    ssize_t n;
    do {
      n = ::read(fd, in.data(), in.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(fmt::format("read {}: {}", sources[next - 1].path, OsErrorText(errno)));
    in.resize(static_cast<size_t>(n));
    // End of file ends the entry, not the size seen at open, so a file that shrank or grew a
    // little is still recorded with its real size.
    if (n == 0) {
      stage = Stage::kEntry;
      return FinishEntry();
    }
    // The checksum covers the uncompressed bytes, so it is taken from `in` before Deflate.
    current.crc = static_cast<uint32_t>(crc32(current.crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(n)));
    current.size += static_cast<uint64_t>(n);
    return Deflate(false);
  }

  void CentralRecord(const CentralEntry& e) {
    const bool big_offset = e.offset >= kMax32;
    std::string extra;
    if (e.zip64 || big_offset) {
      // Holds just the values whose 32-bit field is set to 0xFFFFFFFF, in the order size,
      // compressed size, offset. A small entry starting at 5 GiB without `zip64` gets 8 bytes
      // here, the offset alone.
      std::string fields;
      if (e.zip64) {
        Put64(fields, e.size);
        Put64(fields, e.compressed);
      }
      if (big_offset) Put64(fields, e.offset);
      Put16(extra, kExtraZip64);
      Put16(extra, static_cast<uint16_t>(fields.size()));
      extra += fields;
    }
    extra += TimeExtra(e.mtime);
    const uint16_t needed = (e.zip64 || big_offset) ? 45 : 20;
    std::string c;
    Put32(c, kCentralSig);
    Put16(c, kMadeByUnix | 45);
    Put16(c, needed);
    Put16(c, e.flags);
    Put16(c, kMethodDeflate);
    Put16(c, e.time);
    Put16(c, e.date);
    Put32(c, e.crc);
    Put32(c, e.zip64 ? kMax32 : static_cast<uint32_t>(e.compressed));
    Put32(c, e.zip64 ? kMax32 : static_cast<uint32_t>(e.size));
    Put16(c, static_cast<uint16_t>(e.name.size()));
    Put16(c, static_cast<uint16_t>(extra.size()));
    Put16(c, 0);  // comment
    Put16(c, 0);  // disk
    Put16(c, 0);  // internal attributes
    // The Unix mode sits in the upper 16 bits. Mode 0644 becomes 0100644, or 0x81A4, and is stored
    // as 0x81A40000; the mask drops any file type given in `mode`.
    Put32(c, (static_cast<uint32_t>(S_IFREG | (e.mode & 07777))) << 16);
    Put32(c, big_offset ? kMax32 : static_cast<uint32_t>(e.offset));
    c += e.name;
    c += extra;
    Emit(std::move(c));
  }

  void EndRecords() {
    const uint64_t count = central.size();
    // Right only while nothing has been emitted since the last central record.
    const uint64_t size = written - central_start;
    const uint64_t offset = central_start;
    if (options.force_zip64 || count >= kMax16 || size >= kMax32 || offset >= kMax32) {
      const uint64_t end64 = written;
      std::string r;
      Put32(r, kEnd64Sig);
      // Counts the bytes of this record after the length field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
      Put64(r, 44);
      Put16(r, kMadeByUnix | 45);
      Put16(r, 45);
      Put32(r, 0);
      Put32(r, 0);
      Put64(r, count);
      Put64(r, count);
      Put64(r, size);
      Put64(r, offset);
      Put32(r, kLocator64Sig);
      Put32(r, 0);
      Put64(r, end64);
      Put32(r, 1);
      Emit(std::move(r));
    }
    std::string e;
    Put32(e, kEndSig);
    Put16(e, 0);
    Put16(e, 0);
    // Values too large are capped at the field's maximum, which sends the reader to the Zip64
    // record: 70000 entries are written as 65535 here and in full above.
    Put16(e, static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
    Put16(e, static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
    Put32(e, static_cast<uint32_t>(std::min<uint64_t>(size, kMax32)));
    Put32(e, static_cast<uint32_t>(std::min<uint64_t>(offset, kMax32)));
    Put16(e, 0);
    Emit(std::move(e));
  }

  // Produces the next piece of the archive into `pending`.
  Status Advance() {
    switch (stage) {
      case Stage::kEntry:
        if (next == sources.size()) {
          stage = Stage::kCentral;
          // Without sources this is reached at once, and the archive is just the 22-byte end
          // record, unless Zip64 is forced.
          central_start = written;
          next = 0;
          return Ok();
        }
        stage = Stage::kData;
        // `next` moves on before the file is read, which is why the error messages name
        // sources[next - 1].
        return StartEntry(sources[next++]);
      case Stage::kData:
        return ReadFileChunk();
      case Stage::kCentral:
        if (next == central.size()) {
          stage = Stage::kEnd;
          return Ok();
        }
        CentralRecord(central[next++]);
        return Ok();
      case Stage::kEnd:
        EndRecords();
        stage = Stage::kDone;
        return Ok();
      case Stage::kDone:
        return Ok();
    }
    return Ok();
  }

  // Call with no worker running. The zlib state is left alone, since the next StartEntry resets
  // it.
  void Reset() {
    CloseFile();
    central.clear();
    stage = Stage::kEntry;
    next = 0;
    written = 0;
    central_start = 0;
    pending.clear();
    pos = 0;
  }
};

// The archive is made on a task of its own, a few chunks ahead of the reader, so that
// compressing the files overlaps with sending them.
struct ZipStreamReader::Pipe {
  // Carries data, an error or the end mark. An error or end mark is the last item the worker
  // queues.
  struct Item {
    std::string data;
    std::optional<Error> error;
    bool end = false;
  };
  static constexpr size_t kChunk = 256 * 1024;
  static constexpr size_t kDepth = 8;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> queue;
  bool stop = false;
  std::thread worker;

  // Producer side: false when the reader went away.
  bool Push(Item item) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return stop || queue.size() < kDepth; });
    if (stop) return false;
    queue.push_back(std::move(item));
    // Reader and worker wait on the same condition variable for different things, so all waiters
    // are woken.
    cv.notify_all();
    return true;
  }

  // Does not look at `stop`. It relies on the worker queueing an error or end item last, and must
  // not be called after that item was taken.
  Item Pop() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !queue.empty(); });
    Item item = std::move(queue.front());
    queue.pop_front();
    cv.notify_all();
    return item;
  }

  void Run(Impl& m) {
    std::string chunk;
    for (;;) {
      if (auto st = m.Advance(); !st) {
        m.CloseFile();
        // Bytes made before the failure go out first, so the reader gets them ahead of the error.
        if (!chunk.empty() && !Push({std::move(chunk)})) return;
        Push({{}, st.error()});
        return;
      }
      chunk.append(m.pending, m.pos, std::string::npos);
      m.pending.clear();
      m.pos = 0;
      const bool done = m.stage == Stage::kDone;
      // Small pieces such as headers are gathered up to 256 KiB, so eight queued chunks hold about
      // 2 MiB.
      if (chunk.size() >= kChunk || (done && !chunk.empty())) {
        if (!Push({std::move(chunk)})) return;
        chunk.clear();
      }
      if (done) {
        Push({{}, std::nullopt, true});
        return;
      }
      // Many steps can pass without a Push, for instance over small files, so the stop flag is
      // also checked on each round.
      std::lock_guard lk(mu);
      if (stop) return;
    }
  }

  ~Pipe() {
    {
      // Setting the flag under the lock keeps a worker that is about to wait in Push from missing
      // the wake-up. The join then takes at most the step in progress.
      std::lock_guard lk(mu);
      stop = true;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }
};

ZipStreamReader::ZipStreamReader(std::vector<ZipSource> sources, ZipStreamOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->sources = std::move(sources);
  impl_->options = options;
}

ZipStreamReader::~ZipStreamReader() { pipe_.reset(); }

Result<size_t> ZipStreamReader::Read(char* buf, size_t n) {
  if (closed_) return Fail("read of a closed archive stream");
  // A failure stays until Rewind; a later Read must not go on with a truncated archive.
  if (failed_) return std::unexpected(*failed_);
  if (!pipe_ && !ended_) {
    pipe_ = std::make_unique<Pipe>();
    pipe_->worker = std::thread([p = pipe_.get(), m = impl_.get()] { p->Run(*m); });
  }
  size_t filled = 0;
  while (filled < n) {
    if (pos_ < chunk_.size()) {
      const size_t k = std::min(n - filled, chunk_.size() - pos_);
      std::memcpy(buf + filled, chunk_.data() + pos_, k);
      pos_ += k;
      filled += k;
      continue;
    }
    if (ended_) break;
    // Hand out what is here before waiting for more.
    if (filled > 0) break;
    // Blocks, but only while nothing has been copied yet. A short count is therefore normal, and 0
    // for a non-empty buffer means the end.
    Pipe::Item item = pipe_->Pop();
    if (item.error) {
      failed_ = std::move(item.error);
      pipe_.reset();
      return std::unexpected(*failed_);
    }
    if (item.end) {
      // Keeps the next Read from starting a new worker now that the pipe is gone.
      ended_ = true;
      pipe_.reset();
      break;
    }
    chunk_ = std::move(item.data);
    pos_ = 0;
  }
  return filled;
}

void ZipStreamReader::Close() {
  // The descriptor belongs to the worker until it is joined, so the pipe goes first.
  pipe_.reset();
  impl_->CloseFile();
  closed_ = true;
}

bool ZipStreamReader::Rewind() {
  if (closed_) return false;
  pipe_.reset();  // the producer stops before the state is reset under it
  impl_->Reset();
  chunk_.clear();
  pos_ = 0;
  failed_.reset();
  ended_ = false;
  return true;
}

}  // namespace tessel::utils
