/*
 * Serves downloads, uploads and listings from an S3-style object store, and prepares connections
 * that point to one. QuarnelClientCache turns a Credentials record into a QuarnelFiles, building
 * the S3 client through newS3Client when no live entry matches. Service failures pass through
 * S3Error, which keeps the runtime's own error inside, so that the download loop can later ask
 * S3StatusCode whether a 404 is worth another attempt. Listings run through one page walk that
 * keeps just the window asked for. For connection assets, NewConnectionHelper has to succeed
 * before ValidateBucketNames is called, as the latter reads the connection loaded there.
 */
#include "sdk/client/files/quarnel_files.h"

#include <cxxabi.h>

#include <algorithm>

#include <cstdlib>
#include <ostream>
#include <typeinfo>

#include <fmt/format.h>

#include "core/io.h"
#include "core/retry.h"
#include "core/walk.h"
#include "lib/datetime/datetime.h"
#include "lib/io/stdio.h"
#include "lib/text/quote.h"
#include "objstore/private/protocol/restxml/restxml.h"
#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/credentials/veloriniam/provider.h"
#include "objstore/sorvane/logger.h"
#include "objstore/sorvane/session/session.h"
#include "objstore/sorvane/sorvaneerr/errors.h"
#include "sdk/runtime/settings.h"

namespace tessel::sdk::client::files {
namespace {

namespace s3 = objstore::service::s3;
namespace sorvaneerr = objstore::sorvaneerr;
using common::orielpath::OrielPath;

constexpr std::string_view kBackend = "object-storage";

// The demangler allocates its result with malloc, hence the free below, which accepts null too. If
// demangling fails, the raw type name is returned.
std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && d != nullptr ? d : t.name();
  std::free(d);
  return out;
}

std::string ErrorTypeName(const Error& e) {
  if (const auto* s3e = e.As<S3ErrorDetail>(); s3e != nullptr && s3e->err) {
    // Binding the object to a reference first lets typeid report its dynamic type, the concrete
    // failure class, and not the type of the handle.
    const auto& value = *s3e->err;
    return TypeName(typeid(value));
  }
  return "tessel::Error";
}

// The text is formatted only after the level check, so a disabled level costs no formatting. A
// null logger drops the message.
template <class... A>
void Log(const std::shared_ptr<core::Logger>& logger, core::LogLevel level, fmt::format_string<A...> f, A&&... args) {
  if (logger && logger->IsLogLevelEnabled(level)) logger->Log(level, fmt::format(f, std::forward<A>(args)...));
}

// A file (or text) read through the object-storage runtime's seekable body: its payload is
// hashed before it is sent and sent again on a retry. Moving back rewinds the file; moving
// forward reads over the bytes between.
class RewindSeeker : public objstore::sorvane::ReadSeeker, public objstore::sorvane::Lenner {
 public:
  RewindSeeker(std::shared_ptr<core::Reader> r, int64_t size) : r_(std::move(r)), size_(size) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = r_->Read(buf, n);
    if (got) pos_ += static_cast<int64_t>(*got);
    return got;
  }
  // Works out an absolute target, then gets there by rewinding and reading. With size 100, an
  // offset of -10 from the end gives target 90, reached from 0 by reading 90 bytes; going on to 10
  // rewinds and reads 10. A target past the end is no error: the position reached is returned,
  // which is then smaller than the one asked for.
  Result<int64_t> Seek(int64_t offset, objstore::sorvane::Whence whence) override {
    using objstore::sorvane::Whence;
    const int64_t target = whence == Whence::kStart ? offset : whence == Whence::kCurrent ? pos_ + offset : size_ + offset;
    if (target < 0) return Fail("seek: negative position");
    if (target < pos_) {
      // pos_ is reset only after the rewind has worked, so a refused one leaves the position
      // matching the stream.
      if (!r_->Rewind()) return Fail("seek: the stream cannot go back");
      pos_ = 0;
    }
    char buf[64 * 1024];
    while (pos_ < target) {
      // The member Read moves pos_ forward itself, so the loop must not add the count again.
      auto n = Read(buf, static_cast<size_t>(std::min<int64_t>(target - pos_, sizeof buf)));
      if (!n) return std::unexpected(n.error());
      // End of the stream before the target; without this stop the loop would never finish.
      if (*n == 0) break;
    }
    return pos_;
  }
  // Counts the bytes still to be read, not the whole size, so it shrinks as the body is sent. The
  // clamp keeps it at 0 if the stream yields more than size_ bytes.
  int64_t Len() const override { return std::max<int64_t>(0, size_ - pos_); }
  std::optional<int64_t> Size() const override { return Len(); }
  void Close() override { r_->Close(); }
  std::string Name() const override { return r_->Name(); }

 private:
  std::shared_ptr<core::Reader> r_;
  // Fixed when the stream is wrapped; seeks from the end and Len rely on it.
  int64_t size_;
  // Bytes consumed since the start of the stream; Read and Seek keep it in step with r_.
  int64_t pos_ = 0;
};

// A file or a text as a seekable body; any other stream as it is (sent once, unsigned payload).
std::shared_ptr<core::Reader> Seekable(std::shared_ptr<core::Reader> stream) {
  // A null stream and one that can already seek pass through, which also avoids wrapping a
  // RewindSeeker twice.
  if (!stream || dynamic_cast<objstore::sorvane::ReadSeeker*>(stream.get()) != nullptr) return stream;
  const bool rewinds = dynamic_cast<core::FileReader*>(stream.get()) != nullptr ||
                       dynamic_cast<core::StringReader*>(stream.get()) != nullptr;
  if (!rewinds) return stream;
  // Without a known size neither Len nor a seek from the end could be answered, so such a stream
  // stays unwrapped.
  auto size = stream->Size();
  if (!size) return stream;
  return std::make_shared<RewindSeeker>(std::move(stream), *size);
}

// A page marked truncated without a token to go on with ends the listing; said on standard
// error, so that a listing cut short is not taken for a whole one.
void NoteCutListing(const s3::ListObjectsV2Output& page, std::string_view prefix) {
  // Silent unless both hold: the page is marked truncated and its token is missing or empty. An
  // absent mark counts as not truncated.
  if (!page.IsTruncated.value_or(false) || !page.NextContinuationToken.value_or("").empty()) return;
  lib::io::Cerr() << fmt::format("Warning: the listing of {} may be incomplete: the service marked a page truncated "
                                 "but gave no continuation token\n",
                                 lib::text::QuotePath(prefix))
                  << std::flush;
}

std::shared_ptr<core::Logger> ChildLogger(const core::Context& ctx) {
  return core::NamedLogger(ctx.Logger(), std::string(kQuarnelLoggerName));
}

}  // namespace

// The detail keeps the runtime's error object, from which S3StatusCode and ErrorTypeName read the
// status and the type. A null error still gives a message.
Error S3Error(const sorvaneerr::ErrorRef& err) {
  auto detail = std::make_shared<S3ErrorDetail>();
  detail->err = err;
  return Error(err ? err->ErrorText() : std::string("object storage: unknown failure"), std::move(detail));
}

// Gives 0 when there is no HTTP status to report: an error from elsewhere, or a failure that is
// not a RequestFailure. Callers compare with a real status such as 404, which 0 never matches.
int S3StatusCode(const Error& e) {
  const auto* s3e = e.As<S3ErrorDetail>();
  if (s3e == nullptr) return 0;
  const auto* failure = dynamic_cast<const sorvaneerr::RequestFailure*>(s3e->err.get());
  return failure != nullptr ? failure->StatusCode() : 0;
}

// ---- the S3 client ----

Result<std::shared_ptr<s3::S3>> newS3Client(const std::shared_ptr<core::Logger>& logger, const Credentials& c,
                                            std::shared_ptr<core::HttpClient> http,
                                            std::shared_ptr<core::HttpClient> token_http) {
  S3ClientLogging logging;
  if (QuarnelDebug()) {
    // The lambda below captures this pointer by value, so the logger stays alive as long as the
    // client may log to it.
    std::shared_ptr<core::Logger> to = logger ? logger : core::DiscardLogger();
    logging.logger = std::make_shared<objstore::sorvane::LoggerFunc>([to](std::span<const std::string> values) {
      std::string line;
      for (const auto& v : values) line += (line.empty() ? "" : " ") + v;
      to->Debug(line);
    });
    logging.level = objstore::sorvane::LogLevelDebug | objstore::sorvane::LogLevelDebugErrors;
  }
  // Without debug mode, logging is passed on as constructed, and the overload sets a logger only
  // when one is present and the level is not off.
  return newS3Client(c, std::move(http), std::move(token_http), logging);
}

Result<std::shared_ptr<s3::S3>> newS3Client(const Credentials& c, std::shared_ptr<core::HttpClient> http,
                                            std::shared_ptr<core::HttpClient> token_http,
                                            const S3ClientLogging& logging) {
  objstore::sorvane::Config cfg;
  // Path style puts the bucket in the URL path instead of the host name, so the endpoint's host is
  // used as given.
  cfg.WithHTTPClient(std::move(http)).WithRegion(getRegion(c)).WithS3ForcePathStyle(true).WithEndpoint(c.EndpointUrl);
  if (logging.logger && logging.level != objstore::sorvane::LogLevelOff) {
    cfg.WithLogger(logging.logger);
    cfg.WithLogLevel(logging.level);
  }
  std::shared_ptr<objstore::credentials::Provider> provider;
  if (c.IsIAM()) {
    // The token exchanges go through an HTTP client of their own over the same transport.
    objstore::sorvane::Config token_cfg = cfg;
    // token_cfg is a copy taken before any credentials are set, so changing its HTTP client leaves
    // the S3 client's alone. Without a separate token client, both share the one in cfg.
    token_cfg.WithHTTPClient(token_http ? std::move(token_http) : cfg.HTTPClient);
    auto token_client = std::make_shared<IAMTokenClient>(
        objstore::credentials::veloriniam::tokenmanager::defaultVelorinClient(token_cfg), c.IAMUrl, c.ResourceInstanceCRN);
    auto iam = objstore::credentials::veloriniam::NewProvider("StaticProvider", token_cfg, c.ApiKey, c.IAMUrl,
                                                               c.ResourceInstanceCRN, token_client);
    provider = iam;
  } else {
    // HMAC mode. IsIAM needs both the API key and the instance CRN, so a record with just one of
    // them arrives here as well.
    objstore::credentials::Value v;
    v.AccessKeyID = c.AccessKey;
    v.SecretAccessKey = c.SecretKey;
    provider = std::make_shared<objstore::credentials::StaticProvider>(std::move(v));
  }
  // Has to come before cfg is copied into the session options and handed to the S3 client below,
  // since both take the credentials from it.
  cfg.WithCredentials(std::make_shared<objstore::credentials::Credentials>(std::move(provider)));
  objstore::session::Options opts;
  opts.Config = cfg;
  opts.SharedConfigState = objstore::session::SharedConfigState::SharedConfigDisable;
  opts.SharedConfigFiles = std::vector<std::string>{};
  // Neither the environment nor shared files: the facade's settings only, and no transport
  // of the session's own.
  auto [sess, err] = objstore::session::newSession(std::move(opts), objstore::session::envConfig{});
  if (err) return std::unexpected(S3Error(err));
  auto client = s3::New(*sess, cfg);
  if (!client) return Fail("unable to create the S3 client");
  return client;
}

// ---- the client cache ----

std::shared_ptr<QuarnelClientCache> NewQuarnelClientCache(Duration expiry, Duration cleanup) {
  return std::make_shared<QuarnelClientCache>(expiry, cleanup);
}

// The caller must hold mu_. An entry without an expiry time is never dropped here, and one whose
// time is exactly now already counts as expired.
void QuarnelClientCache::DropExpiredLocked(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires && *kv.second.expires <= now; });
}

size_t QuarnelClientCache::Size() const {
  std::lock_guard lock(mu_);
  // May include expired entries, since this does not sweep; NewClient does, before each lookup.
  return entries_.size();
}

// Looks up the credentials' key and builds a client only on a miss. The lock is released while the
// client is built, so other lookups need not wait for it. Two callers that miss the same key at
// once therefore each build a client, and the later one to finish stays in the map.
Result<std::shared_ptr<QuarnelFiles>> QuarnelClientCache::NewClient(const std::shared_ptr<core::Context>& ctx,
                                                                    const Credentials& c, const HTTPClientMaker& http) {
  const CacheKey key = getCacheKey(c);
  {
    std::lock_guard lock(mu_);
    DropExpiredLocked(Now());
    // A hit does not renew the expiry: with 10 minutes, a client made at 12:00 is replaced by the
    // first lookup from 12:10 on, however often it was used.
    if (auto it = entries_.find(key); it != entries_.end()) return it->second.files;
  }
  auto logger = ctx ? ctx->Logger() : core::DiscardLogger();
  Log(logger, core::LevelInfo, "Creating new Quarnel client for instance: {}, bucket: {}", c.ResourceInstanceCRN,
      c.BucketName);
  // The maker is called twice, once for object requests and once for token exchanges. The first
  // client also goes to QuarnelFiles, which lifts its time limit during transfers, so it is passed
  // by copy below and moved only afterwards.
  auto s3_http = http ? http() : nullptr;
  auto token_http = http ? http() : nullptr;
  auto client = newS3Client(logger, c, s3_http, std::move(token_http));
  if (!client) return std::unexpected(client.error());
  auto files = std::make_shared<QuarnelFiles>(c, std::move(*client), std::move(s3_http));
  std::lock_guard lock(mu_);
  // Creates the entry or overwrites one stored meanwhile. The expiry is therefore set or cleared
  // in both branches, so that no old time remains.
  Entry& e = entries_[key];
  e.files = files;
  if (expiry_.count() > 0)
    e.expires = Now() + expiry_;
  else
    e.expires.reset();
  return files;
}

// ---- the back-end ----

FileMetadata s3ObjectToFileMetadata(const s3::Object* object) {
  FileMetadata f;
  f.Type = "file";
  // A null object gives a record with the type alone.
  if (object == nullptr) return f;
  f.Path = object->Key;
  f.Etag = object->ETag;
  if (object->LastModified) f.LastModified = lib::datetime::FormatRFC3339(*object->LastModified);
  f.Size = object->Size;
  // Drops empty texts and a zero size, so an object of 0 bytes is listed without a Size.
  SettleFileMetadata(f);
  return f;
}

Result<std::shared_ptr<core::Reader>> QuarnelFiles::DownloadFile(std::shared_ptr<core::Context> ctx,
                                                                 std::string_view path, int64_t byte_limit) {
  auto in = std::make_shared<s3::GetObjectInput>();
  in->Bucket = credentials_.BucketName;
  in->Key = std::string(path);
  // A limit of N asks for N bytes: the range's end is inclusive.
  if (byte_limit > 0) in->Range = fmt::format("bytes=0-{}", byte_limit - 1);
  // The context is dereferenced for the request, so a null one has to be replaced first.
  if (!ctx) ctx = core::Context::Background();
  // A body transfer runs without the whole-request limit; the stall time-out guards it.
  std::optional<core::ScopedTimeLimit> lift;
  if (http_) lift.emplace(http_, core::Duration{0});
  auto [out, err] = client_->GetObjectWithContext(*ctx, in);
  if (err) return std::unexpected(S3Error(err));
  // A missing output or body becomes an empty stream, so a successful result always holds a
  // reader.
  if (!out || !out->Body) return std::shared_ptr<core::Reader>(std::make_shared<core::StringReader>(""));
  // A service that ignores the range sends the whole object: the limit holds here too.
  if (byte_limit > 0) return LimitedReader(out->Body, byte_limit);
  return out->Body;
}

// Repeats DownloadFile while the object is missing and the back-off budget lasts. With MaxBackoff
// at 1000 ms and requests that take no time, the waits are 100, 200, 400 and then the remaining
// 300 ms, which makes five attempts.
Result<std::shared_ptr<core::Reader>> QuarnelFiles::DownloadFileWithOptions(std::shared_ptr<core::Context> ctx,
                                                                            std::string_view path,
                                                                            const DownloadFileOptions* options) {
  // Stands in for null options. It has to live as long as o, which refers to it.
  const DownloadFileOptions none;
  const DownloadFileOptions& o = options != nullptr ? *options : none;
  if (auto name = o.FirstAssetFilesOnly(); !name.empty()) return std::unexpected(NotForThisBackend(kBackend, name));
  if (!ctx) ctx = core::Context::Background();
  auto logger = ChildLogger(*ctx);
  std::optional<ExponentialBackoff> backoff;
  // The budget starts before the first attempt, so time spent in the requests themselves uses it
  // up too. Without a MaxBackoff there is just one attempt.
  if (o.MaxBackoff.count() > 0) backoff.emplace(o.MaxBackoff, Now());
  for (int n = 0;; ++n) {
    auto got = DownloadFile(ctx, path, o.ByteLimit);
    if (got) return got;
    Log(logger, core::LevelError, "DownloadFile error [{}]: {}", ErrorTypeName(got.error()), got.error().message());
    // Only a 404 is retried, as the object may still appear. Any other failure, such as a 403 or
    // one without a status, is returned at once.
    if (!backoff || S3StatusCode(got.error()) != 404) return got;
    auto delay = backoff->BackoffDelay(n);
    if (!delay) return got;  // the budget is spent: the 404, not "too many attempts"
    Log(logger, core::LevelWarn, "Retrying file download {} in {}...", lib::text::QuotePath(path), core::FormatDuration(*delay));
    const auto& wait = GetFilesSettings().wait;
    const bool waited = wait ? wait(*ctx, *delay) : ctx->SleepFor(*delay);
    // The context ended during the wait; the caller gets the last download error.
    if (!waited) return got;
  }
}

Status QuarnelFiles::UploadFileWithOptions(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream,
                                           std::string_view path, std::string_view content_type,
                                           const UploadFileOptions& options) {
  // Checked before the stream is touched, so a refused upload sends nothing.
  if (auto name = options.FirstAssetFilesOnly(); !name.empty()) return std::unexpected(NotForThisBackend(kBackend, name));
  if (!ctx) ctx = core::Context::Background();
  auto logger = ChildLogger(*ctx);
  auto body = std::make_shared<objstore::sorvane::ReaderSeekerCloser>(Seekable(std::move(stream)));
  // Taken before the request because RewindSeeker reports the bytes left, which sending uses up.
  // It serves the log line only; -1 stands for an unknown length.
  const int64_t length = body->GetLen().value_or(-1);
  auto in = std::make_shared<s3::PutObjectInput>();
  in->Bucket = credentials_.BucketName;
  in->Key = std::string(path);
  in->Body = body;
  in->ContentType = std::string(content_type);
  std::optional<core::ScopedTimeLimit> lift;
  if (http_) lift.emplace(http_, core::Duration{0});
  auto [out, err] = client_->PutObjectWithContext(*ctx, in);
  // The time limit is back in force before the result is logged and the body closed.
  lift.reset();
  if (err)
    Log(logger, core::LevelError, "File {} upload error: {}", path, err->ErrorText());
  else
    Log(logger, core::LevelInfo, "Uploaded File {}, len: {}", path, length);
  // Closed after success and failure alike, and before the error is returned.
  body->Close();
  if (err) return std::unexpected(S3Error(err));
  return Ok();
}

// Lists the entries at or below path, keeping those from position `from` on, at most `most` of
// them, or all when it is absent. Pages are decoded one object at a time through `each`, while
// `read` requests a page and reports to the walk what it kept.
Result<std::vector<FileMetadata>> QuarnelFiles::List(const std::shared_ptr<core::Context>& given, std::string_view path,
                                                     size_t from, std::optional<size_t> most) {
  auto ctx = given ? given : core::Context::Background();
  auto in = std::make_shared<s3::ListObjectsV2Input>();
  in->Bucket = credentials_.BucketName;
  in->Prefix = std::string(path);
  // The key itself and what lies below it as a folder: "data/x" lists "data/x" and "data/x/y",
  // not "data/x2". A path ending in "/" (or empty) is a folder already.
  const bool folder = path.empty() || path.ends_with('/');
  const std::string below = std::string(path) + "/";
  std::vector<FileMetadata> out;
  // Position among the matching entries across all pages, including those before the window that
  // are not kept.
  size_t index = 0;
  // A page can be large and only a window of it is kept: its objects are decoded as the page is
  // read, each handed here and dropped unless kept. A page read again starts from `settled`.
  std::pair<size_t, size_t> settled{0, 0};
  // The keys of the page being read, told to the walk once the page is whole; the bytes its
  // kept objects hold.
  std::vector<std::string> page_keys;
  int64_t page_bytes = 0;
  auto each = [&](std::shared_ptr<void> element) {
    // A null element means the page is being read from its start again. Counters and results go
    // back to where they stood before it, otherwise entries already taken from the first try would
    // be listed twice.
    if (!element) {
      index = settled.first;
      out.resize(settled.second);
      page_keys.clear();
      page_bytes = 0;
      return;
    }
    const auto* object = static_cast<const s3::Object*>(element.get());
    const std::string_view key = object->Key ? std::string_view(*object->Key) : std::string_view();
    // Recorded before the filters, because the walk judges a page by all its keys, kept or not.
    // The text is copied, as the object may be gone after this call.
    page_keys.emplace_back(key);
    // The service matches the prefix as plain text, so "data/x" brings "data/x2" as well. Such
    // keys are skipped before index moves, so they do not count towards the offset.
    if (!folder && key != path && !key.starts_with(below)) return;
    const size_t i = index++;
    // With from 10 and most 5, positions 10 to 14 are kept. Count yields at most the largest
    // int64_t for each, so their sum still fits a 64-bit size_t.
    if (i < from || (most && i >= from + *most)) return;
    out.push_back(s3ObjectToFileMetadata(object));
    // The record and its texts: the key, the tag and the time.
    page_bytes += static_cast<int64_t>(sizeof(FileMetadata) + key.size() + (object->ETag ? object->ETag->size() : 0) + 32);
  };
  // Page by page on the program's walk: the next page is asked with the page's continuation
  // token (none: the last page, an empty page too goes on); a token met before, a page of keys
  // seen before and the bounds on pages, entries and bytes kept end it.
  core::PageWalk walk;
  auto read = [&](const std::optional<std::string>& token, core::PageRead& page_read) -> Status {
    // Each page starts from a fresh copy of the base request, so only the token differs between
    // pages.
    auto input = std::make_shared<s3::ListObjectsV2Input>(*in);
    if (token) input->ContinuationToken = *token;
    // Must be set before the request, since `each` runs during the call and may need to return to
    // this point.
    settled = {index, out.size()};
    page_keys.clear();
    page_bytes = 0;
    auto [page, err] = client_->ListObjectsV2WithContext(*ctx, input,
                                                         {objstore::protocol::restxml::EachElement("Contents", each)});
    if (err) return std::unexpected(S3Error(err));
    if (!page) return {};
    NoteCutListing(*page, path);
    for (const std::string& k : page_keys) walk.Entry(k);
    page_keys.clear();
    if (!page->NextContinuationToken.value_or("").empty()) page_read.next = *page->NextContinuationToken;
    // A page of keys all listed before brings nothing: what it added goes.
    if (walk.PageSeen()) {
      // If 200 entries were kept before this page and it added 50, the list shrinks back to 200
      // and the position returns to its earlier value.
      index = settled.first;
      out.resize(settled.second);
      return {};
    }
    // Counts this page's share only, not the total so far.
    page_read.kept_entries = static_cast<int64_t>(out.size() - settled.second);
    page_read.kept_bytes = page_bytes;
    return {};
  };
  // A failed page fails the whole listing; entries gathered from earlier pages are not returned.
  if (auto step = walk.Run(read); !step) return std::unexpected(std::move(step.error()));
  return out;
}

Result<std::vector<FileMetadata>> QuarnelFiles::ListFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                          std::string_view limit, std::string_view offset) {
  // Both texts are read before List runs, so a malformed number fails without a request.
  auto most = Count("limit", limit, 100);
  if (!most) return std::unexpected(most.error());
  auto from = Count("offset", offset, 0);
  if (!from) return std::unexpected(from.error());
  return List(ctx, path, *from, *most);
}

Result<std::vector<FileMetadata>> QuarnelFiles::ListAllFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                             std::string_view limit, std::string_view offset) {
  // The limit is checked for form only and then left aside: "abc" is refused, while "5" still
  // lists everything from the offset on.
  if (auto most = Count("limit", limit, 100); !most) return std::unexpected(most.error());
  auto from = Count("offset", offset, 0);
  if (!from) return std::unexpected(from.error());
  return List(ctx, path, *from, std::nullopt);
}

// ---- connections ----

namespace {

constexpr std::string_view kConnectionNotFoundCode = "COMSV3006E";

// A property that is missing and one that is not a string both come back as empty text, so callers
// need only one test.
std::string PropertyText(const std::map<std::string, json::Value>& props, const std::string& key) {
  auto it = props.find(key);
  if (it == props.end() || !it->second.is_string()) return {};
  return it->second.as_string();
}

}  // namespace

// Loads the connection behind a path, then the name of its datasource type, in that order because
// the second request takes its type ID from the first answer. For any other asset type it returns
// early with just the context and path set.
Result<ConnectionHelper> NewConnectionHelper(std::shared_ptr<core::Context> ctx, OrielPath& path,
                                             connectionv2::Client& connections) {
  ConnectionHelper h;
  h.ctx = ctx ? std::move(ctx) : core::Context::Background();
  // Only the address is kept, so the caller's path has to outlive the helper.
  h.path = &path;
  if (path.Query.AssetType != "connection") return h;
  const std::string& id = path.Resource.ID;
  if (id.empty()) return Fail("Connection ID must not be empty.");
  connectionv2::GetConnectionOptions get;
  get.ConnectionID = id;
  // At most one scope ID is set, by the scope's type; a scope of another type sends none.
  if (path.Scope.Type == "projects") get.ProjectID = path.Scope.ID;
  if (path.Scope.Type == "spaces") get.SpaceID = path.Scope.ID;
  if (path.Scope.Type == "catalogs") get.CatalogID = path.Scope.ID;
  auto [connection, response, err] = connections.GetConnectionWithContext(h.ctx, &get);
  if (err) {
    // Recognised by the code inside the message text. This failure is reworded to name the ID;
    // others keep their own error.
    if (err->message().find(kConnectionNotFoundCode) != std::string::npos)
      return Fail(fmt::format("Invalid connection ID: {}.", lib::text::QuoteShown(id)));
    return Fail(*err);
  }
  // An empty record stands in for a missing one, so the lookups below and the stored connection
  // never meet a null pointer.
  if (!connection) connection = std::make_shared<connectionv2::Connection>();
  connectionv2::GetDatasourceTypeOptions type;
  type.DatasourceType = connection->Entity ? connection->Entity->DatasourceType.value_or("") : std::string();
  auto [datasource, type_response, type_err] = connections.GetDatasourceTypeWithContext(h.ctx, &type);
  if (type_err) return Fail(*type_err);
  const std::string name = datasource && datasource->Entity ? datasource->Entity->Name.value_or("") : std::string();
  if (name.empty()) {
    // The record as received goes into the message, to show what the service sent in place of a
    // name.
    const std::string record = datasource ? json::ToCompact(lib::model::EncodeRecord(connectionv2::DatasourceType::Info(),
                                                                                      datasource.get()))
                                          : std::string("<nil>");
    return Fail(fmt::format("Unable to read datasource type for connection {} : {}", lib::text::QuoteShown(id), record));
  }
  h.connection = std::move(connection);
  h.datasourceType = name;
  return h;
}

// Settles the bucket between the --path option and the connection's properties. It dereferences
// the connection, so it needs a helper made for a connection asset.
Status ConnectionHelper::ValidateBucketNames() {
  const std::string& file = path->File.Path;
  // "b1/dir/f" gives "b1", and "b1" without a slash gives the whole text. "/dir" and an empty path
  // give an empty name, which leaves the choice to the properties.
  const std::string first = file.substr(0, file.find('/'));
  // Missing parts are created so that the bucket can be written into them below; this changes the
  // helper's connection record even when the check then fails.
  if (!connection->Entity) connection->Entity = std::make_shared<connectionv2::ConnectionEntity>();
  auto& entity = *connection->Entity;
  if (!entity.Properties) entity.Properties.emplace();
  auto& props = *entity.Properties;
  // "bucket" wins when both names are present, even if its value is empty, and is also the name
  // used when neither exists.
  const std::string property = props.contains("bucket") ? "bucket" : props.contains("bucket_name") ? "bucket_name" : "bucket";
  const std::string value = PropertyText(props, property);
  // A first piece of "~" names no bucket, like an empty one: the properties must then supply it.
  if (!first.empty() && first != "~") {
    if (value.empty()) {
      // The bucket from the path is stored in the connection in memory, where later readers of its
      // properties find it.
      props[property] = json::Value(first);
      return Ok();
    }
    // When both sides name a bucket they must be equal, letter case included; neither overrides
    // the other.
    if (value != first)
      return Fail(fmt::format("Bucket name conflict. Value from connection properties: {}. Value from --path option: {}",
                              lib::text::QuoteShown(value), lib::text::QuoteShown(first)));
    return Ok();
  }
  if (value.empty()) return Fail("Bucket name must be specified in 'path' option or in the connection properties.");
  return Ok();
}

}  // namespace tessel::sdk::client::files
