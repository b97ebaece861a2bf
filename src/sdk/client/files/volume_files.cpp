/*
 * Moves files to and from a platform volume and lists its directories through HTTP requests to the
 * volumes service. Each operation builds a request from a path template, sends it with the
 * connection's token and turns the answer into a stream, a status or metadata entries. Downloads
 * and uploads take a sending path that lifts the whole-request time limit; lookups and listings
 * use the plain one. A listing may first ask whether the path is a file, then reads the directory
 * answer entry by entry, and falls back to decoding the whole answer when that reading does not
 * succeed.
 */
#include "sdk/client/files/volume_files.h"

#include <charconv>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "clisdk/common/records/records.h"
#include "core/authenticators.h"
#include "core/retry.h"
#include "lib/json/tree.h"
#include "lib/text/quote.h"
#include "sdk/client/files/volume_listing.h"

namespace tessel::sdk::client::files {
namespace {

constexpr std::string_view kVolumeBackend = "storage-volume";

// The path without its last element ("/" when it has no directory part), and that element.
std::pair<std::string, std::string> SplitVolumeTarget(std::string_view path) {
  // "a/b/c.txt" gives "a/b" and "c.txt"; "/c.txt" and "c.txt" both give "/" and "c.txt". A path
  // ending in a slash gives an empty second part.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"/", std::string(path)};
  std::string dir(path.substr(0, slash));
  if (dir.empty()) dir = "/";
  return {std::move(dir), std::string(path.substr(slash + 1))};
}

// "Header %q is missing in server response." for the first one missing.
Result<std::string> FirstHeaderValue(const core::Headers& headers, std::string_view name) {
  const auto* values = headers.Values(name);
  if (values == nullptr || values->empty())
    return Fail(fmt::format("Header {} is missing in server response.", lib::text::QuoteShown(name)));
  // A header that is present with an empty value passes here, so a caller that needs text must
  // test for it.
  return values->front();
}

// No answer: the request's error; another status than `expected`: the answer; then the
// request's own error, if any.
Status VolumeOutcome(const core::RequestResult& r, int64_t expected) {
  // The status is tested before the request's error, so an unexpected status is reported with the
  // server's answer instead of the error that came with it. An expected status alone is not
  // success: an error beside it still fails.
  if (!r.response) return std::unexpected(r.error.value_or(Error("no answer")));
  if (r.response->StatusCode != expected) return std::unexpected(UnexpectedAnswer(*r.response));
  if (r.error) return std::unexpected(*r.error);
  return Ok();
}

FileMetadata VolumeEntryOf(const VolumeDirectoryEntry& e) {
  FileMetadata f;
  f.Path = e.Path;
  f.Type = e.Type;
  f.LastModified = e.LastModified;
  f.Size = e.ContentLength;
  SettleFileMetadata(f);
  return f;
}

}  // namespace

// True when the answer's text was read so; `each` may have been called before a false.
bool ReadDirectoryEntries(std::string_view text, const std::function<void(VolumeDirectoryEntry&&)>& each) {
  // Keys matched as the records decoding matches them; a null entry is left to that decoding.
  ListingWalk walk(ListDirectoryResponse::Info(), true, SIZE_MAX, [&](const ListingEntry& e) {
    // The cast relies on the walk building its records as VolumeDirectoryEntry, the entry type of
    // ListDirectoryResponse. The record is moved from, so it must not be read after this call.
    if (e.record == nullptr) return false;
    each(std::move(*static_cast<VolumeDirectoryEntry*>(e.record)));
    return true;
  });
  auto read = json::ReadStreamText(text, walk);
  // A mismatch noted by the walk makes the result false even if the read itself succeeded; the
  // caller must then drop the entries it was given.
  return read && !*read && !walk.mismatch;
}

Error UnexpectedAnswer(const core::DetailedResponse& response) { return Error(response.String()); }

// An absent property and an empty one look the same to callers; neither is an error here.
std::string StorageVolumeFiles::Property(const std::string& name) const {
  auto it = VolumeProperties.find(name);
  return it == VolumeProperties.end() ? std::string() : it->second;
}

Result<core::RequestBuilder> StorageVolumeFiles::GetRequestBuilder(
    std::string method, std::shared_ptr<core::Context> ctx, std::string_view path_template,
    const std::map<std::string, std::string>& path_params, const std::map<std::string, std::string>& query) const {
  core::RequestBuilder builder(std::move(method));
  // A null context is replaced, so callers may pass none.
  builder.WithContext(ctx ? std::move(ctx) : core::Context::Background());
  if (auto st = builder.ResolveRequestURL(url_, path_template, path_params); !st) return std::unexpected(st.error());
  for (const auto& [name, value] : query) builder.AddQuery(name, value);
  builder.AddHeader("Accept", "application/json");
  return builder;
}

// Failures before the send return a null response with the error set, the same shape VolumeOutcome
// and getFileDetails test for. The authenticator and service are made anew for each request, so a
// changed "access_token" in VolumeProperties takes effect on the next one.
core::RequestResult StorageVolumeFiles::SendVolumesApiRequest(core::RequestBuilder& builder,
                                                              const core::ResultTarget& target) const {
  auto request = builder.Build();
  if (!request) return {nullptr, request.error()};
  auto auth = core::NewBearerTokenAuthenticator(Property("access_token"));
  if (!auth) return {nullptr, auth.error()};
  auto options = std::make_shared<core::ServiceOptions>();
  options->URL = url_;
  options->Authenticator = *auth;
  auto service = core::NewBaseService(options);
  if (!service) return {nullptr, service.error()};
  if (http_) {
    // The shared transport carries the certificate settings.
    (*service)->SetHTTPClient(http_);
  } else if (skipTLSVerify_) {
    (*service)->DisableSSLVerification();
  }
  return (*service)->Request(std::move(*request), target);
}

core::RequestResult StorageVolumeFiles::SendBody(core::RequestBuilder& builder, const core::ResultTarget& target) const {
  // A body transfer runs without the whole-request limit; the stall time-out guards it.
  std::optional<core::ScopedTimeLimit> lift;
  // The optional is declared outside this branch so that the lifted limit lasts through the send
  // below. Without a given client there is nothing to lift.
  if (http_) lift.emplace(http_, core::Duration{0});
  return SendVolumesApiRequest(builder, target);
}

Result<std::shared_ptr<core::Reader>> StorageVolumeFiles::DownloadFile(std::shared_ptr<core::Context> ctx,
                                                                       std::string_view path, int64_t byte_limit) {
  auto builder = GetRequestBuilder("GET", std::move(ctx), kVolumeFilePath,
                                   {{"display_name", Property("volume")}, {"target_file_path", std::string(path)}}, {});
  if (!builder) return std::unexpected(builder.error());
  auto r = SendBody(*builder, core::ResultTarget::Stream());
  if (auto st = VolumeOutcome(r, 200); !st) return std::unexpected(st.error());
  std::shared_ptr<core::Reader> stream = r.response->Result.stream;
  // Callers get a reader even when the answer carries no stream; it is then simply empty.
  if (!stream) stream = core::MakeStringReader("");
  // The service always sends the whole file; a limit is kept here.
  if (byte_limit > 0) stream = LimitedReader(std::move(stream), byte_limit);
  return stream;
}

Result<std::shared_ptr<core::Reader>> StorageVolumeFiles::DownloadFileWithOptions(std::shared_ptr<core::Context> ctx,
                                                                                  std::string_view path,
                                                                                  const DownloadFileOptions* options) {
  // Null options mean the defaults. This object is a named local because the reference below may
  // be bound to it until the function returns.
  const DownloadFileOptions none;
  const DownloadFileOptions& o = options != nullptr ? *options : none;
  // An option that applies to asset files only is refused by name, not silently ignored.
  if (auto name = o.FirstAssetFilesOnly(); !name.empty()) return std::unexpected(NotForThisBackend(kVolumeBackend, name));
  return DownloadFile(std::move(ctx), path, o.ByteLimit);
}

Status StorageVolumeFiles::UploadFileWithOptions(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream,
                                                 std::string_view path, std::string_view content_type,
                                                 const UploadFileOptions& options) {
  if (auto name = options.FirstAssetFilesOnly(); !name.empty()) return std::unexpected(NotForThisBackend(kVolumeBackend, name));
  // The directory goes into the URL and the last element becomes the form's file name:
  // "docs/a.txt" is sent to "docs" as "a.txt".
  auto [directory, name] = SplitVolumeTarget(path);
  auto builder = GetRequestBuilder("PUT", std::move(ctx), kVolumeFilePath,
                                   {{"display_name", Property("volume")}, {"target_file_path", directory}}, {});
  if (!builder) {
    // The stream is handed over only when the form data is added, so on this early return it has
    // to be closed here.
    if (stream) stream->Close();
    return std::unexpected(builder.error());
  }
  builder->AddFormData("upFile", std::move(name), std::string(content_type), std::move(stream));
  return VolumeOutcome(SendBody(*builder, core::ResultTarget::Json()), 200);
}

Result<std::vector<FileMetadata>> StorageVolumeFiles::getFileDetails(const std::shared_ptr<core::Context>& ctx,
                                                                     std::string_view path) const {
  auto builder = GetRequestBuilder("GET", ctx, kVolumeFilePath,
                                   {{"display_name", Property("volume")}, {"target_file_path", std::string(path)}},
                                   {{"dry_run", "true"}});
  if (!builder) return std::unexpected(builder.error());
  // Only the status and headers are needed, so no body is decoded.
  auto r = SendVolumesApiRequest(*builder, core::ResultTarget::None());
  // This test must stay ahead of the error test: a 404 may come with an error, and it means an
  // empty result, not a failure.
  if (r.response && r.response->StatusCode == 404) return std::vector<FileMetadata>{};
  if (r.error) return std::unexpected(*r.error);
  if (!r.response) return Fail("no answer");
  // The dry run is answered with 206 on success, so a 200 is refused here.
  if (r.response->StatusCode != 206) return std::unexpected(UnexpectedAnswer(*r.response));
  const core::Headers& headers = r.response->Headers;
  std::string values[3];
  const std::string_view names[3] = {"Content-Length", "Resource-Type", "Last-Modified"};
  // The headers are checked in this order, so the first one missing is the one reported.
  for (size_t i = 0; i < 3; ++i) {
    auto v = FirstHeaderValue(headers, names[i]);
    if (!v) return std::unexpected(v.error());
    values[i] = std::move(*v);
  }
  // Count reads an empty text as its default; a length must be there.
  if (values[0].empty()) return Fail("invalid header \"Content-Length\" \"\": not a whole number of zero or more");
  auto size = Count("header \"Content-Length\"", values[0], 0);
  if (!size) return std::unexpected(size.error());
  FileMetadata f;
  f.Path = std::string(path);
  f.Type = values[1];
  f.LastModified = values[2];
  f.Size = static_cast<int64_t>(*size);
  SettleFileMetadata(f);
  return std::vector<FileMetadata>{std::move(f)};
}

Result<std::vector<FileMetadata>> StorageVolumeFiles::List(const std::shared_ptr<core::Context>& given,
                                                           std::string_view path, std::string_view limit,
                                                           std::string_view offset, bool all) const {
  auto ctx = given ? given : core::Context::Background();
  const std::string p = path.empty() ? std::string("/") : std::string(path);
  // A trailing slash marks a directory and skips the extra lookup. Otherwise a lookup failure, an
  // absent entry or a plain file ends the listing here, before limit and offset are parsed; a file
  // yields its single entry whatever they say. A missing type counts as not a file and goes on to
  // the directory request.
  if (!p.ends_with('/')) {
    auto details = getFileDetails(ctx, p);
    if (!details || details->empty() || details->front().Type.value_or("") == "file") return details;
  }
  // Parsed even when everything is wanted, so a malformed limit fails there too. Empty texts give
  // a limit of 100 and an offset of 0.
  auto most = Count("limit", limit, 100);
  if (!most) return std::unexpected(most.error());
  auto from = Count("offset", offset, 0);
  if (!from) return std::unexpected(from.error());
  auto builder = GetRequestBuilder("GET", ctx, kVolumeDirectoryPath,
                                   {{"display_name", Property("volume")}, {"directory_path", p}},
                                   {{"include_details", "true"}});
  if (!builder) return std::unexpected(builder.error());
  // A directory can be large and only a window of it is printed: the entries are decoded one
  // at a time as the text is read and only the window is kept.
  std::vector<FileMetadata> out;
  size_t index = 0;
  auto keep = [&](const VolumeDirectoryEntry& e) {
    // Skipped entries are counted as well, since the offset refers to positions in the whole
    // directory.
    const size_t i = index++;
    // With offset 2 and limit 3, positions 2, 3 and 4 are kept: 4 - 2 is below 3, 5 - 2 is not.
    // The first test must come before the subtraction, which is unsigned and would wrap for
    // positions below the offset.
    if (i >= *from && (all || i - *from < *most)) out.push_back(VolumeEntryOf(e));
  };
  bool streamed = false;
  auto target = core::ResultTarget::Json();
  // This reader captures the window, the counter and the flag by reference, so they must outlive
  // the send.
  target.read = [&](const core::DetailedResponse& response, std::string_view text) {
    // Another status is printed with its tree.
    if (response.StatusCode != 200) return false;
    // Each reading starts from nothing, so entries of an earlier attempt cannot be doubled or
    // shift the positions.
    out.clear();
    index = 0;
    streamed = ReadDirectoryEntries(text, keep);
    return streamed;
  };
  auto r = SendVolumesApiRequest(*builder, target);
  // A failed request fails with its error; another success than 200 with the answer.
  if (r.error) return std::unexpected(*r.error);
  if (auto st = VolumeOutcome(r, 200); !st) return std::unexpected(st.error());
  // When the entries were read one by one, the window is already complete and there is no tree to
  // decode.
  if (streamed) return out;
  // A reading that gave up partway may have left entries behind; without this reset they would
  // appear twice and the offset would count from the wrong place.
  out.clear();
  index = 0;
  ListDirectoryResponse listing;
  if (auto st = clisdk::records::Decode(r.response->Result.json, listing); !st) return std::unexpected(st.error());
  // An answer without a response object or contents is an empty directory, not an error.
  if (!listing.ResponseObject || !listing.ResponseObject->DirectoryContents) return out;
  for (const auto& e : *listing.ResponseObject->DirectoryContents) keep(e);
  return out;
}

Result<std::vector<FileMetadata>> StorageVolumeFiles::ListFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                                std::string_view limit, std::string_view offset) {
  return List(ctx, path, limit, offset, false);
}

Result<std::vector<FileMetadata>> StorageVolumeFiles::ListAllFiles(std::shared_ptr<core::Context> ctx,
                                                                   std::string_view path, std::string_view limit,
                                                                   std::string_view offset) {
  // Only the limit is lifted: entries before the offset are still left out.
  return List(ctx, path, limit, offset, true);
}

}  // namespace tessel::sdk::client::files
