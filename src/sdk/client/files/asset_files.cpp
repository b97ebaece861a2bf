/*
 * Serves one scope's files by turning list, download and upload calls into asset-files requests
 * that carry the scope's ids. An empty path lists the scope page by page through ListScope, which
 * ListFiles, ListFilesPrinted and ListAllFiles share. A non-empty path goes to ListFilesWithPath,
 * which fetches the flat listing of the parent folder and does the filtering, offset and limit
 * here. Both listing routes turn a 404 that NotLocated recognises into an empty result, while
 * other service errors are passed on. Entries reach the caller through ToFileMetadata, or through
 * SettleElement when they are decoded later for printing.
 */
#include "sdk/client/files/asset_files.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/context.h"
#include "core/http.h"
#include "core/io.h"
#include "core/printed_answer.h"
#include "core/retry.h"
#include "core/walk.h"
#include "lib/json/json.h"
#include "lib/model/lazy.h"

namespace tessel::sdk::client::files {
namespace {

namespace af = assetfilesv2;

// Looked for as a substring of the reason, so text before or after it in the service's message
// does not matter.
constexpr std::string_view kNotLocated = "File or directory could not be located";

// A 404 whose reason says the file or folder is not there.
bool NotLocated(const std::shared_ptr<core::DetailedResponse>& response) {
  // Status and text must both match: a 404 with another reason stays an error for the caller
  // instead of passing for an empty listing.
  if (!response || response->StatusCode != 404) return false;
  const json::Object* body = response->GetResultAsMap();
  if (body == nullptr) return false;
  auto holds = [](const json::Value* v) {
    return v != nullptr && v->is_string() && v->as_string().find(kNotLocated) != std::string::npos;
  };
  // The reason may stand at the top of the body or inside one of the objects of its "errors"
  // array, and one match in either place is enough.
  if (holds(body->Find("reason"))) return true;
  if (const json::Value* errors = body->Find("errors"); errors != nullptr && errors->is_array())
    for (const json::Value& e : errors->as_array())
      if (e.is_object() && holds(e.as_object().Find("reason"))) return true;
  return false;
}

// Takes the entry's texts: a large listing is not held twice.
FileMetadata ToFileMetadata(af::AssetFileMetadata&& m) {
  FileMetadata f;
  f.Path = std::move(m.Path);
  f.Etag = std::move(m.Etag);
  f.LastModified = std::move(m.LastModified);
  f.MimeType = std::move(m.MimeType);
  f.Size = m.Size;
  f.Type = std::move(m.Type);
  // Comes last, once all the fields copied from the entry are in place.
  SettleFileMetadata(f);
  return f;
}

// Untyped form of the settling step in ToFileMetadata, for entries that RetypeLazyRecord's result
// decodes later. The pointer must be to a FileMetadata, as the cast checks nothing.
void SettleElement(void* element) { SettleFileMetadata(*static_cast<FileMetadata*>(element)); }

// A template because the list, get and put options are separate types that share these three
// member names. An empty id leaves its option unset, so it is not sent as an empty parameter.
template <class Options>
void SetScope(const common::orielpath::OrielScope& scope, Options& o) {
  if (!scope.ProjectID.empty()) o.ProjectID = scope.ProjectID;
  if (!scope.SpaceID.empty()) o.SpaceID = scope.SpaceID;
  if (!scope.CatalogID.empty()) o.CatalogID = scope.CatalogID;
}

using ScopePage = std::pair<std::vector<FileMetadata>, std::optional<std::string>>;

// One page of the scope's listing and the offset of the next page, if any. With `lazy` the
// answer may be read lazily (core::PrintedAnswer in its context): it is then set, its other
// members checked, and the entries are left to it.
Result<ScopePage> ListScope(af::AssetFilesV2& client, const common::orielpath::OrielScope& scope,
                            const std::shared_ptr<core::Context>& ctx, std::string_view limit, std::string_view offset,
                            std::shared_ptr<lib::model::LazyRecord>* lazy = nullptr) {
  af::GetAssetFileListOptions o;
  SetScope(scope, o);
  o.Limit = std::string(limit);
  o.Offset = std::string(offset);
  auto [page, response, err] = client.GetAssetFileListWithContext(core::PrintedAnswer::In(ctx, lazy != nullptr), &o);
  ScopePage out;
  if (err) {
    // An empty page without a next offset: the caller sees success with no entries, and a walk
    // gets nothing to go on with.
    if (NotLocated(response)) return out;
    return Fail(*err);
  }
  // Reached only when the caller offered `lazy` and no decoded page came back. If TakeLazyAnswer
  // yields nothing either, control falls through to the empty page below.
  if (!page && lazy != nullptr)
    if (auto read = sdk::runtime::TakeLazyAnswer(response.get(), &af::GetAssetFileListResponse::Info())) {
      *lazy = std::move(read);
      // The lazy record has been taken out of the response by now, so this share of the response
      // is given up early.
      response.reset();
      auto next = static_cast<const af::GetAssetFileListResponse*>((*lazy)->record.get())->GetNextOffset();
      // A bad next offset fails the page as it does on the usual path. `lazy` is cleared first, so
      // the caller is not left holding a record beside an error.
      if (!next) {
        lazy->reset();
        return std::unexpected(next.error());
      }
      // out.first stays empty here: the entries are reachable through `lazy` alone, and a caller
      // that passes `lazy` has to look there first.
      out.second = std::move(*next);
      return out;
    }
  if (!page) return out;
  if (page->Resources) {
    out.first.reserve(page->Resources->size());
    for (auto& m : *page->Resources) out.first.push_back(ToFileMetadata(std::move(m)));
    page->Resources.reset();  // the entries live on in the result only
  }
  // Read from the page's other members, so dropping Resources beforehand does no harm.
  auto next = page->GetNextOffset();
  if (!next) return std::unexpected(next.error());
  out.second = std::move(*next);
  return out;
}

}  // namespace

// Gives up the authenticator to the client options. A failure to build the client is returned as
// it is, and no AssetFiles is made.
Result<std::shared_ptr<AssetFiles>> NewAssetFiles(const std::string& url, std::shared_ptr<core::Authenticator> authenticator,
                                                  const common::orielpath::OrielScope& scope, bool userfs) {
  af::AssetFilesV2Options options;
  options.ServiceName = "HaldenStudio";
  options.URL = url;
  options.Authenticator = std::move(authenticator);
  options.Userfs = userfs;
  auto client = af::NewAssetFilesV2UsingExternalConfig(options);
  if (!client) return std::unexpected(client.error());
  return std::make_shared<AssetFiles>(std::move(*client), scope);
}

// Returns one page for an empty path and drops the next offset, so a caller can't tell from the
// result whether more entries follow; ListAllFiles is the call that goes on.
Result<std::vector<FileMetadata>> AssetFiles::ListFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                        std::string_view limit, std::string_view offset) {
  if (!path.empty()) return ListFilesWithPath(std::move(ctx), path, limit, offset);
  auto page = ListScope(*Client, OrielScope, ctx, limit, offset);
  if (!page) return std::unexpected(page.error());
  return std::move(page->first);
}

// The scope's page is read lazily: its entries stay in the answer's text, each checked as the
// usual reading would decode it, and are decoded one at a time as they are printed.
Result<PrintedPage> AssetFiles::ListFilesPrinted(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                 std::string_view limit, std::string_view offset) {
  if (!path.empty()) return Files::ListFilesPrinted(std::move(ctx), path, limit, offset);
  std::shared_ptr<lib::model::LazyRecord> lazy;
  auto page = ListScope(*Client, OrielScope, ctx, limit, offset, &lazy);
  if (!page) return std::unexpected(page.error());
  // Still null when the answer was decoded in the usual way or the scope was not located; the
  // entries, perhaps none, are then in page->first.
  if (lazy == nullptr) return PrintedPage{std::move(page->first), nullptr};
  auto result = std::make_shared<AssetFilesListResult>();
  auto* read = static_cast<af::GetAssetFileListResponse*>(lazy->record.get());
  // Only the front entry is converted here, and an absent or empty list leaves the new record's
  // Resources unset. The remaining entries are converted when they are printed, which is why
  // SettleElement is handed over below.
  if (read->Resources && !read->Resources->empty()) {
    result->Resources.emplace();
    result->Resources->push_back(ToFileMetadata(std::move(read->Resources->front())));
  }
  // The old record's entry was moved from just above, so its list is dropped before the lazy
  // record is given its new type.
  read->Resources.reset();
  return PrintedPage{{}, lib::model::RetypeLazyRecord(std::move(*lazy), AssetFilesListResult::Info(), std::move(result),
                                                      SettleElement)};
}

Result<std::vector<FileMetadata>> AssetFiles::ListAllFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                           std::string_view limit, std::string_view offset) {
  // The final `true` lifts the cut at `limit`; `offset` still skips matching entries, and both
  // texts are still checked.
  if (!path.empty()) return ListFilesWithPath(std::move(ctx), path, limit, offset, true);
  // Offset after offset on the program's walk, every entry kept: an offset met before fails it.
  std::vector<FileMetadata> all;
  core::PageWalk walk;
  // `limit` is the size of each page here, not a bound on the total, and the walk begins at the
  // caller's offset.
  walk.First(std::string(offset));
  auto read = [&](const std::optional<std::string>& at, core::PageRead& kept) -> Status {
    auto page = ListScope(*Client, OrielScope, ctx, limit, at.value_or(""));
    if (!page) return std::unexpected(page.error());
    // Counted per page for the walk's own accounting. The bytes are an estimate, the struct plus
    // its path text: a 40-character path adds sizeof(FileMetadata) + 40.
    kept.kept_entries = static_cast<int64_t>(page->first.size());
    for (auto& f : page->first) {
      kept.kept_bytes += static_cast<int64_t>(sizeof(FileMetadata) + f.Path.value_or("").size());
      all.push_back(std::move(f));
    }
    walk.Entries(kept.kept_entries);
    // Handed to the walk, which passes it back as `at` for the following page.
    kept.next = std::move(page->second);
    return {};
  };
  // A failure on a later page fails the whole listing; the entries gathered so far are not
  // returned.
  if (auto step = walk.Run(read); !step) return std::unexpected(std::move(step.error()));
  return all;
}

// A byte_limit of 0 means no limit, since DownloadFileWithOptions leaves the parameter unset for
// it.
Result<std::shared_ptr<core::Reader>> AssetFiles::DownloadFile(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                               int64_t byte_limit) {
  DownloadFileOptions options;
  options.ByteLimit = byte_limit;
  return DownloadFileWithOptions(std::move(ctx), path, &options);
}

Result<std::shared_ptr<core::Reader>> AssetFiles::DownloadFileWithOptions(std::shared_ptr<core::Context> ctx,
                                                                          std::string_view path,
                                                                          const DownloadFileOptions* options) {
  // Stands in for a null `options`. It is declared at function scope because `p` may refer to it
  // until the request has been built.
  const DownloadFileOptions none;
  const DownloadFileOptions& p = options != nullptr ? *options : none;
  af::GetAssetFileOptions o;
  o.Path = std::string(path);
  SetScope(OrielScope, o);
  if (p.ByteLimit != 0) o.ByteLimit = p.ByteLimit;
  o.Accept = p.Accept;
  o.ByteRange = p.ByteRange;
  o.SizeLimit = p.SizeLimit;
  o.Signature = p.Signature;
  o.Inflate = p.Inflate;
  o.Range = p.Range;
  // A body transfer is guarded by the stall time-out, not the whole-request limit.
  core::ScopedTimeLimit lift(Client->Service->GetHTTPClient(), core::Duration{0});
  auto [stream, response, err] = Client->GetAssetFileWithContext(std::move(ctx), &o);
  if (err) return Fail(*err);
  // Turns a success without a body into an error, so a caller that gets a result also gets a
  // non-null reader.
  if (!stream) return Fail("the service answered without a file");
  return stream;
}

Status AssetFiles::UploadFileWithOptions(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream,
                                         std::string_view path, std::string_view content_type,
                                         const UploadFileOptions& options) {
  af::PutAssetFileOptions o;
  o.Path = std::string(path);
  // The request takes over this function's share of the stream.
  o.File = std::move(stream);
  o.FileContentType = std::string(content_type);
  SetScope(OrielScope, o);
  o.Override = options.Override;
  o.Signature = options.Signature;
  o.Inflate = options.Inflate;
  o.InflateMode = options.InflateMode;
  o.EnsureDir = options.EnsureDir;
  o.Root = options.Root;
  // Lifts the whole-request limit as the download does, so a long upload is not cut off; it has to
  // be in place before the request starts.
  core::ScopedTimeLimit lift(Client->Service->GetHTTPClient(), core::Duration{0});
  auto [response, err] = Client->PutAssetFileWithContext(std::move(ctx), &o);
  if (err) return Fail(*err);
  return Ok();
}

// The flat listing of the path's folder, kept to the path itself and what lies below it.
Result<std::vector<FileMetadata>> AssetFiles::ListFilesWithPath(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                                std::string_view limit, std::string_view offset,
                                                                bool all) {
  // Both numbers are checked before the request is sent, so a malformed one fails without a round
  // trip.
  auto from = Count("offset", offset, 0);
  if (!from) return std::unexpected(from.error());
  auto most = Count("limit", limit, 100);
  if (!most) return std::unexpected(most.error());
  // The folder to list is what precedes the last slash: "a/b/c" gives "a/b", "a/b/" also gives
  // "a/b", and "c" or "/c" gives "/".
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string_view::npos || slash == 0 ? "/" : std::string(path.substr(0, slash));
  af::GetAssetFileOptions o;
  o.Path = parent;
  SetScope(OrielScope, o);
  o.Flat = true;
  auto [stream, response, err] = Client->GetAssetFileWithContext(std::move(ctx), &o);
  if (err) {
    // A missing parent folder means that nothing can match the path, so the answer is an empty
    // list.
    if (NotLocated(response)) return std::vector<FileMetadata>{};
    return Fail(*err);
  }
  if (!stream) return std::vector<FileMetadata>{};
  // The stream is closed before the read is checked, so it is closed on a failed read too.
  auto text = core::ReadAll(*stream);
  stream->Close();
  if (!text) return std::unexpected(text.error());
  std::vector<FileMetadata> out;
  // An empty body counts as no entries; parsed, it would be reported as bad JSON.
  if (text->empty()) return out;
  std::string_view own = path;
  // A trailing slash is cut so that `below` ends in exactly one: "a/b" and "a/b/" both give
  // "a/b/". That slash also keeps a sibling such as "a/bc" out.
  if (own.size() > 1 && own.ends_with('/')) own.remove_suffix(1);
  const std::string below = std::string(own) + "/";
  size_t index = 0;
  // Filters first and counts afterwards, so offset and limit apply to matching entries, not to the
  // folder's. With offset 2 and limit 3, matches 0 and 1 are skipped, 2 to 4 are kept and later
  // ones dropped. `p` views m.Path, so the entry may be moved from only at the end.
  auto keep = [&](af::AssetFileMetadata& m) {
    const std::string_view p = m.Path ? std::string_view(*m.Path) : std::string_view();
    if (!m.Path || (p != path && !p.starts_with(below))) return;
    if (index++ < *from) return;
    if (!all && out.size() >= *most) return;
    out.push_back(ToFileMetadata(std::move(m)));
  };
  // A folder listing can be large and only a few of its entries are printed: each entry is
  // decoded as it is read and dropped unless kept, so no tree of the whole answer exists.
  // Anything unusual (a second list, an entry that does not decode) is read the usual way,
  // which also words the error.
  int lists = 0;
  json::ParseOptions streamed;
  // A null element announces the start of a "resources" list, and a second such list stops the
  // streamed reading. A decoded entry goes through `keep` and is reported as taken, whether kept
  // or not, so it does not stay in the parsed tree.
  streamed.take = [&](std::string_view key, json::Value* element, std::string_view) {
    if (key != "resources") return json::Take::Keep;
    if (element == nullptr) return ++lists == 1 ? json::Take::Keep : json::Take::Stop;
    std::shared_ptr<af::AssetFileMetadata> m;
    if (!element->is_object() || !af::UnmarshalAssetFileMetadata(element, &m) || !m) return json::Take::Stop;
    keep(*m);
    return json::Take::Taken;
  };
  auto rest = json::Parse(*text, streamed);
  const json::Value* taken_from = rest && rest->is_object() ? rest->as_object().Find("resources") : nullptr;
  // The streamed result counts only if the parse succeeded and "resources" is still an array, or
  // no such list was met. Everything else goes to the second reading below.
  if (rest && (lists == 0 || (taken_from != nullptr && taken_from->is_array()))) {
    // The other members still decode as they would have.
    std::shared_ptr<af::GetAssetFileListResponse> listing;
    // Decoded only for its error: the entries are already in `out`, and `listing` is not used
    // further.
    if (auto st = af::UnmarshalGetAssetFileListResponse(&*rest, &listing); !st) return std::unexpected(st.error());
    return out;
  }
  // The streamed attempt may have kept or skipped entries before it stopped. Without both resets
  // they would appear twice, and the offset would already be partly used up.
  out.clear();
  index = 0;
  auto value = json::Parse(*text);
  // Names the parent folder, as that is what was requested, not the caller's path.
  if (!value) return Fail(fmt::format("the folder listing of '{}' is no JSON: {}", parent, value.error().message()));
  std::shared_ptr<af::GetAssetFileListResponse> listing;
  if (auto st = af::UnmarshalGetAssetFileListResponse(&*value, &listing); !st) return std::unexpected(st.error());
  if (!listing || !listing->Resources) return out;
  // The same filter in the same order, so both readings apply path, offset and limit alike.
  for (auto& m : *listing->Resources) keep(m);
  return out;
}

}  // namespace tessel::sdk::client::files
