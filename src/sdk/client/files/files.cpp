/*
 * Holds the pieces the file back-ends share: cutting a stream at a byte limit, settling listing
 * records, reading list numbers, naming refused options and spacing out retries. A back-end checks
 * its options with FirstAssetFilesOnly before it sends a request, and wraps the answer in
 * LimitedReader when a byte limit is set. ExponentialBackoff takes the time from Now, which asks
 * the clock in the one shared FilesSettings object and falls back to the steady clock when none is
 * set.
 */
#include "sdk/client/files/files.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "core/context.h"
#include "core/io.h"
#include "lib/text/quote.h"

namespace tessel::sdk::client::files {
namespace {

// Carries no data: IsTooManyAttempts looks for this type, so another error with the same text is
// not taken for it.
struct TooManyAttemptsDetail : ErrorDetail {};

class LimitReader : public core::Reader {
 public:
  LimitReader(std::shared_ptr<core::Reader> inner, int64_t limit) : inner_(std::move(inner)), left_(limit) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (left_ <= 0) return size_t{0};
    // Asks for no more than is left. With 10 left and full reads of n = 8, the calls give 8, then
    // 2, then 0 for the end.
    auto got = inner_->Read(buf, static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n))));
    if (got) left_ -= static_cast<int64_t>(*got);
    return got;
  }
  void Close() override { inner_->Close(); }
  std::optional<int64_t> Size() const override {
    auto size = inner_->Size();
    if (size) return std::min(*size, left_);
    return size;
  }
  std::string Name() const override { return inner_->Name(); }

 private:
  std::shared_ptr<core::Reader> inner_;
  int64_t left_;
};

}  // namespace

std::shared_ptr<core::Reader> LimitedReader(std::shared_ptr<core::Reader> stream, int64_t limit) {
  return std::make_shared<LimitReader>(std::move(stream), limit);
}

void SettleFileMetadata(FileMetadata& f) {
  auto text = [](std::optional<std::string>& v) {
    if (v && v->empty()) v.reset();
  };
  text(f.Path);
  text(f.Etag);
  text(f.LastModified);
  text(f.MimeType);
  if (f.Size && *f.Size == 0) f.Size.reset();
  text(f.Type);
}

std::string_view DownloadFileOptions::FirstAssetFilesOnly() const {
  // Presence counts, not value: Inflate set to false is still reported. When several are set, the
  // order here decides which one is named.
  if (Accept) return "accept";
  if (ByteRange) return "byte-range";
  if (SizeLimit) return "size-limit";
  if (Signature) return "signature";
  if (Inflate) return "inflate";
  if (Range) return "range";
  return {};
}

std::string_view UploadFileOptions::FirstAssetFilesOnly() const {
  if (Override) return "override";
  if (Signature) return "signature";
  if (Inflate) return "inflate";
  if (InflateMode) return "inflate-mode";
  if (EnsureDir) return "ensure-dir";
  if (Root) return "root";
  return {};
}

Error NotForThisBackend(std::string_view backend, std::string_view option) {
  return Error(fmt::format("the {} back-end does not take the option --{}, an option of the asset-files service",
                           backend, option));
}

Result<PrintedPage> Files::ListFilesPrinted(std::shared_ptr<core::Context> ctx, std::string_view path,
                                            std::string_view limit, std::string_view offset) {
  auto list = ListFiles(std::move(ctx), path, limit, offset);
  if (!list) return std::unexpected(list.error());
  return PrintedPage{std::move(*list), nullptr};
}

Result<size_t> Count(std::string_view name, std::string_view text, size_t def) {
  if (text.empty()) return def;
  int64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  // The number must fill the whole text, so "12x" fails on the end pointer, "-1" on the sign and a
  // value past int64_t on the error code.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0)
    return Fail(fmt::format("invalid {} {}: not a whole number of zero or more", name, lib::text::QuoteShown(text)));
  return static_cast<size_t>(n);
}

const Error& TooManyAttemptsError() {
  static const Error e(std::string(kTooManyAttempts), std::make_shared<TooManyAttemptsDetail>());
  return e;
}

bool IsTooManyAttempts(const Error& e) { return e.As<TooManyAttemptsDetail>() != nullptr; }

Result<Duration> ExponentialBackoff::BackoffDelay(int attempt) {
  const auto elapsed = std::chrono::duration_cast<Duration>(Now() - startTime_);
  // Spent once the budget has run out (at its very end too: a wait of nothing would follow).
  if (elapsed >= maxDelay_) return std::unexpected(TooManyAttemptsError());
  const Duration left = maxDelay_ - elapsed;
  if (attempt < 0 || attempt >= 64) return std::min(Duration{0}, left);
  // 100 ms * 2^n, without overflowing: past the budget the budget's rest is the answer.
  const int64_t unit = 100;
  // With a budget of 250 ms, attempt 0 waits 100. At 100 ms elapsed, attempt 1 would wait 200 but
  // gets the 150 left, and at 250 ms the check above ends it. Testing for 40 first keeps the shift
  // within int64_t.
  if (attempt >= 40 || (unit << attempt) >= left.count()) return left;
  return Duration{unit << attempt};
}

FilesSettings& GetFilesSettings() {
  static FilesSettings settings;
  return settings;
}

Clock::time_point Now() {
  const auto& now = GetFilesSettings().now;
  return now ? now() : Clock::now();
}

bool QuarnelDebug() {
  // Read on the first call and kept, so a later change of the environment has no effect.
  static const bool on = [] {
    const char* v = std::getenv("QUARNEL_LOG_LEVEL");
    return v != nullptr && ::strcasecmp(v, "debug") == 0;
  }();
  return on;
}

}  // namespace tessel::sdk::client::files
