/*
 * Provides an in-memory reader, a wrapper that offers seeking and length over whatever reader it
 * holds, and helpers to measure, copy and read bodies. The wrapper finds out by casting what its
 * inner reader can do, so the helpers ask it rather than judge by its own type. Measuring and
 * copying put the position back when they succeed.
 */
#include "objstore/sorvane/body.h"

#include <algorithm>
#include <cstring>


namespace tessel::objstore::sorvane {

Result<size_t> BytesReader::Read(char* buf, size_t n) {
  if (pos_ >= static_cast<int64_t>(data_.size())) return size_t{0};
  // With 10 bytes, position 7 and room for 8, this copies the remaining 3.
  size_t k = std::min(n, data_.size() - static_cast<size_t>(pos_));
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += static_cast<int64_t>(k);
  return k;
}

Result<int64_t> BytesReader::Seek(int64_t offset, Whence whence) {
  int64_t base = whence == Whence::kStart ? 0 : whence == Whence::kCurrent ? pos_ : static_cast<int64_t>(data_.size());
  int64_t next = base + offset;
  // A refused seek leaves the position unchanged. One past the end is accepted; reads then give
  // zero bytes and Len gives 0.
  if (next < 0) return Fail("bytes.Reader.Seek: negative position");
  pos_ = next;
  return pos_;
}

int64_t BytesReader::Len() const {
  return pos_ >= static_cast<int64_t>(data_.size()) ? 0 : static_cast<int64_t>(data_.size()) - pos_;
}

Result<size_t> ReaderSeekerCloser::Read(char* buf, size_t n) {
  if (!r_) return size_t{0};
  return r_->Read(buf, n);
}

Result<int64_t> ReaderSeekerCloser::Seek(int64_t offset, Whence whence) {
  if (auto* s = dynamic_cast<ReadSeeker*>(r_.get())) return s->Seek(offset, whence);
  // An inner reader that cannot seek reports position 0 without moving, so ask IsSeeker before
  // relying on the result.
  return int64_t{0};
}

bool ReaderSeekerCloser::IsSeeker() const { return dynamic_cast<ReadSeeker*>(r_.get()) != nullptr; }

std::pair<int64_t, bool> ReaderSeekerCloser::HasLen() const {
  if (auto* l = dynamic_cast<const Lenner*>(r_.get())) return {l->Len(), true};
  return {0, false};
}

namespace {
// Counts what is left from the current position: at 3 of 10 bytes the answer is 7.
Result<int64_t> MeasureBySeeking(ReadSeeker& s) {
  auto cur = s.Seek(0, Whence::kCurrent);
  if (!cur) return Fail(cur.error());
  auto end = s.Seek(0, Whence::kEnd);
  if (!end) return Fail(end.error());
  if (auto back = s.Seek(*cur, Whence::kStart); !back) return Fail(back.error());
  return *end - *cur;
}
}  // namespace

// Prefers a length the reader states itself, then measures by seeking; -1 means unknown.
Result<int64_t> ReaderSeekerCloser::GetLen() {
  if (auto [n, ok] = HasLen(); ok) return n;
  if (auto* s = dynamic_cast<ReadSeeker*>(r_.get())) return MeasureBySeeking(*s);
  return int64_t{-1};
}

void ReaderSeekerCloser::Close() {
  if (r_) r_->Close();
}

bool IsReaderSeekable(const core::Reader* r) {
  if (r == nullptr) return false;
  // The wrapper has a Seek whatever it holds, so it must be tested before the general cast.
  if (auto* rsc = dynamic_cast<const ReaderSeekerCloser*>(r)) return rsc->IsSeeker();
  return dynamic_cast<const ReadSeeker*>(r) != nullptr;
}

Result<int64_t> SeekerLen(ReadSeeker& s) {
  if (auto* rsc = dynamic_cast<ReaderSeekerCloser*>(&s)) return rsc->GetLen();
  return MeasureBySeeking(s);
}

// Copies from the current position, not from the beginning. A failed read or write returns at once
// and leaves the body where it stopped.
Result<int64_t> CopySeekableBody(const Writer& dst, ReadSeeker& body) {
  auto start = body.Seek(0, Whence::kCurrent);
  if (!start) return Fail(start.error());
  int64_t copied = 0;
  char buf[32 * 1024];
  for (;;) {
    auto n = body.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (auto w = dst(std::string_view(buf, *n)); !w) return Fail(w.error());
    copied += static_cast<int64_t>(*n);
  }
  if (auto back = body.Seek(*start, Whence::kStart); !back) return Fail(back.error());
  return copied;
}

Result<uint64_t> ReadBounded(core::Reader& body, size_t limit, std::string& out) {
  uint64_t dropped = 0;
  char buf[16 * 1024];
  for (;;) {
    auto n = body.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return dropped;
    // With a limit of 100, 90 bytes held and 30 read, 10 are kept and 20 counted as dropped. The
    // inner minimum stops the subtraction from wrapping when out already exceeds the limit.
    // Reading goes on to the end, so the count is complete.
    const size_t keep = std::min(*n, limit - std::min(limit, out.size()));
    out.append(buf, keep);
    dropped += *n - keep;
  }
}

std::shared_ptr<core::Context> BackgroundContext() { return core::Context::Background(); }

std::optional<Error> SleepWithContext(const core::Context& ctx, std::chrono::nanoseconds d) {
  if (ctx.SleepFor(d)) return std::nullopt;
  // The sleep was cut short: the context's error is the reason, and without one the result is the
  // same as for a full sleep.
  if (auto err = ctx.Err()) return err;
  return std::nullopt;
}

}  // namespace tessel::objstore::sorvane
