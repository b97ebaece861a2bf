/*
 * Builds the transport configuration, hands out the platform's clients and serves files of one
 * scope through the asset-files service. PlatformClient makes its project client and its file
 * back-end on first use and keeps them; the back-end needs a scope, and for a project its storage
 * type is requested first. A listing without a path uses the service's own pages, while one with a
 * path fetches the parent folder whole and filters, skips and limits locally. Both take a "not
 * located" answer as an empty listing, and both leave empty texts and zero sizes absent from the
 * entries.
 */
#include "utils/client_factory.h"

#include <fmt/format.h>

#include <charconv>

#include "core/base_service.h"
#include "core/context.h"
#include "core/http.h"
#include "core/io.h"
#include "core/printed_answer.h"
#include "core/retry.h"
#include "lib/json/json.h"
#include "lib/model/lazy.h"
#include "lib/text/quote.h"
#include "sdk/assetfilesv2/assetfilesv2.h"
#include "sdk/config/settings.h"
#include "sdk/projectv2/projectv2.h"

namespace tessel::utils {
namespace {

namespace af = sdk::assetfilesv2;
using sdk::common::orielpath::OrielPath;
using sdk::common::orielpath::OrielScope;

// Looked for as a part of the service's reason text. If the wording differs, a missing folder is
// reported as an error instead of an empty listing.
constexpr std::string_view kNotLocated = "File or directory could not be located";

// A decimal text of a list option; empty gives the default.
Result<size_t> Count(std::string_view name, std::string_view text, size_t def) {
  // An option left out arrives as an empty text, so it must be told apart from a bad number before
  // parsing.
  if (text.empty()) return def;
  int64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  // All three tests are needed: the error code catches "abc" and values too large for 64 bits, the
  // end pointer catches "10x", which parses as 10 and stops at the x, and the sign test catches
  // "-1".
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0)
    return Fail(fmt::format("invalid {} {}: not a whole number of zero or more", name, lib::text::Quote(text)));
  return static_cast<size_t>(n);
}

// A 404 whose reason says the file or folder is not there.
bool NotLocated(const std::shared_ptr<core::DetailedResponse>& response) {
  // There may be no response at all, for instance when the request failed before an answer came;
  // that is then an ordinary error.
  if (!response || response->StatusCode != 404) return false;
  const json::Object* body = response->GetResultAsMap();
  if (body == nullptr) return false;
  // The reason may stand at the top of the body or in any element of "errors"; a member that is
  // absent or no string just does not match.
  auto holds = [](const json::Value* v) { return v != nullptr && v->is_string() && v->as_string().find(kNotLocated) != std::string::npos; };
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
  SettleFileMetadata(f);
  return f;
}

// The settling step in the form RetypeLazyRecord takes, for entries decoded later than
// ToFileMetadata could see them. The cast is unchecked, so it fits only a list whose elements are
// FileMetadata.
void SettleElement(void* element) { SettleFileMetadata(*static_cast<FileMetadata*>(element)); }

// The asset-files back-end: the asset-files client bound to one scope.
class AssetFilesBackend : public Files {
 public:
  AssetFilesBackend(std::shared_ptr<af::AssetFilesV2> client, OrielScope scope)
      : client_(std::move(client)), scope_(std::move(scope)) {}

  Result<std::vector<FileMetadata>> ListFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                              std::string_view limit, std::string_view offset) override {
    if (path.empty()) {
      auto page = ListScope(ctx, limit, offset);
      if (!page) return std::unexpected(page.error());
      // The offset of the next page is dropped here: this method gives one page, and ListAllFiles
      // follows the offsets.
      return std::move(page->first);
    }
    return ListFolder(std::move(ctx), path, limit, offset, false);
  }

  // The scope's page is read lazily: its entries stay in the answer's text, each checked as
  // the usual reading would decode it, and are decoded one at a time as they are printed.
  Result<ResultValue> ListFilesPrinted(std::shared_ptr<core::Context> ctx, std::string_view path,
                                       std::string_view limit, std::string_view offset) override {
    // A folder listing has to be filtered entry by entry, so it takes the base version, which
    // comes back to ListFiles and from there to ListFolder.
    if (!path.empty()) return Files::ListFilesPrinted(std::move(ctx), path, limit, offset);
    std::shared_ptr<const lib::model::LazyRecord> lazy;
    auto page = ListScope(ctx, limit, offset, &lazy);
    if (!page) return std::unexpected(page.error());
    // `lazy` stays null when the answer was decoded the usual way or the scope was not located;
    // the page then holds the entries, or none.
    if (lazy == nullptr) return PrintedFiles(std::move(page->first));
    auto result = std::make_shared<files::AssetFilesListResult>();
    // The cast relies on ListScope, which sets `lazy` only for a record whose type information is
    // that of GetAssetFileListResponse.
    auto* read = static_cast<af::GetAssetFileListResponse*>(lazy->record.get());
    // The first entry already decoded in the record moves to the new one, settled on the way. With
    // no entry there, Resources stays absent, which is how an empty listing is held.
    if (read->Resources && !read->Resources->empty()) {
      result->Resources.emplace();
      result->Resources->push_back(ToFileMetadata(std::move(read->Resources->front())));
    }
    read->Resources.reset();
    // SettleElement goes along so that entries decoded later lose their empty texts and zero sizes
    // just like the first one.
    return ResultValue::Held(lib::model::RetypeLazyRecord(std::move(lazy), files::AssetFilesListResult::Info(),
                                                          std::move(result), SettleElement));
  }

  Result<std::vector<FileMetadata>> ListAllFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                 std::string_view limit, std::string_view offset) override {
    // With a path the limit is still checked for being a number, but it no longer cuts the list:
    // the folder arrives in one answer and has no pages.
    if (!path.empty()) return ListFolder(std::move(ctx), path, limit, offset, true);
    std::vector<FileMetadata> all;
    std::string at(offset);
    // The starting offset is in the list from the beginning, so a service that points back to it
    // is caught too. Starting at "" with next offsets "100", "200" and then "100" again, the third
    // page finds "100" in `seen` and the call fails, giving up the entries gathered.
    std::vector<std::string> seen{at};
    for (;;) {
      // The context is copied for each page, not moved, because the next round needs it again.
      auto page = ListScope(ctx, limit, at);
      if (!page) return std::unexpected(page.error());
      for (auto& f : page->first) all.push_back(std::move(f));
      if (!page->second) return all;
      // An offset met before would list the same entries again, without end.
      if (std::find(seen.begin(), seen.end(), *page->second) != seen.end())
        return Fail(fmt::format("the service repeated the page offset '{}'", *page->second));
      at = *page->second;
      seen.push_back(at);
    }
  }

  Result<std::shared_ptr<core::Reader>> DownloadFile(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                     const DownloadParams& params) override {
    af::GetAssetFileOptions o;
    o.Path = std::string(path);
    SetScope(o);
    // Zero stands for the whole file, so it is left unset and not sent as a limit of no bytes.
    if (params.ByteLimit != 0) o.ByteLimit = params.ByteLimit;
    o.Accept = params.Accept;
    o.ByteRange = params.ByteRange;
    o.SizeLimit = params.SizeLimit;
    o.Signature = params.Signature;
    o.Inflate = params.Inflate;
    o.Range = params.Range;
    // Must be declared before the request to cover it. It ends when this method returns, so it is
    // gone by the time the caller reads the stream.
    core::ScopedTimeLimit lift(client_->Service->GetHTTPClient(), core::Duration{0});
    auto [stream, response, err] = client_->GetAssetFileWithContext(std::move(ctx), &o);
    if (err) return Fail(*err);
    // Turns an answer with neither error nor stream into a failure, so a caller that got a result
    // has a stream to read.
    if (!stream) return Fail("the service answered without a file");
    return stream;
  }

  Status UploadFile(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream, std::string_view path,
                    std::string_view content_type, const UploadParams& params) override {
    af::PutAssetFileOptions o;
    o.Path = std::string(path);
    o.File = std::move(stream);
    o.FileContentType = std::string(content_type);
    SetScope(o);
    o.Override = params.Override;
    o.Signature = params.Signature;
    o.Inflate = params.Inflate;
    o.InflateMode = params.InflateMode;
    o.EnsureDir = params.EnsureDir;
    o.Root = params.Root;
    // Held in a local so that it is in force for the whole upload call and ends on every way out.
    core::ScopedTimeLimit lift(client_->Service->GetHTTPClient(), core::Duration{0});
    auto [response, err] = client_->PutAssetFileWithContext(std::move(ctx), &o);
    if (err) return Fail(*err);
    return Ok();
  }

 private:
  // A template because the download, upload and listing options are separate types that share
  // these three members. An empty ID is left unset, so the request does not name a scope that was
  // not given.
  template <class Options>
  void SetScope(Options& o) const {
    if (!scope_.ProjectID.empty()) o.ProjectID = scope_.ProjectID;
    if (!scope_.SpaceID.empty()) o.SpaceID = scope_.SpaceID;
    if (!scope_.CatalogID.empty()) o.CatalogID = scope_.CatalogID;
  }

  // One page of the scope's listing and the offset of the next page, if any. With `lazy` the
  // answer may be read lazily (core::PrintedAnswer): it is then set, its other members checked
  // as below, and the entries are left to it.
  Result<std::pair<std::vector<FileMetadata>, std::optional<std::string>>> ListScope(
      const std::shared_ptr<core::Context>& ctx, std::string_view limit, std::string_view offset,
      std::shared_ptr<const lib::model::LazyRecord>* lazy = nullptr) {
    af::GetAssetFileListOptions o;
    SetScope(o);
    o.Limit = std::string(limit);
    o.Offset = std::string(offset);
    // Kept in an optional so that it can be ended right after the one request it is meant for,
    // ahead of the end of this method.
    std::optional<core::PrintedAnswer> printed(std::in_place, lazy != nullptr);
    auto [page, response, err] = client_->GetAssetFileListWithContext(ctx, &o);
    printed.reset();
    std::pair<std::vector<FileMetadata>, std::optional<std::string>> out;
    if (err) {
      // Gives no entries and no next offset, so ListAllFiles stops here as well.
      if (NotLocated(response)) return out;
      return Fail(*err);
    }
    // A lazily read answer shows as a missing page with a LazyRecord as the response's model. The
    // pointer form of any_cast gives null for another type instead of throwing, and the comparison
    // of `info` is what makes the later static casts valid.
    if (!page && lazy != nullptr && response && response->Result.kind == core::ResultKind::Model)
      if (auto* read = std::any_cast<std::shared_ptr<const lib::model::LazyRecord>>(&response->Result.model);
          read != nullptr && *read != nullptr && (*read)->info == &af::GetAssetFileListResponse::Info()) {
        *lazy = std::move(*read);
        // `read` points into this response, so the record has to be moved out before this and
        // `read` not used after it.
        response->Result = {};
        response.reset();
        auto next = static_cast<const af::GetAssetFileListResponse*>((*lazy)->record.get())->GetNextOffset();
        if (!next) {
          // Clears the caller's pointer so that a failed call does not hand back a record as well.
          lazy->reset();
          return std::unexpected(next.error());
        }
        out.second = std::move(*next);
        return out;
      }
    if (!page) return out;
    if (page->Resources) {
      out.first.reserve(page->Resources->size());
      for (auto& m : *page->Resources) out.first.push_back(ToFileMetadata(std::move(m)));
      page->Resources.reset();  // the entries live on in the result only
    }
    // Read even for callers that want one page only: an offset that cannot be taken from the
    // answer fails the listing.
    auto next = page->GetNextOffset();
    if (!next) return std::unexpected(next.error());
    out.second = std::move(*next);
    return out;
  }

  // The flat listing of the path's parent folder, kept to the path itself and what lies below it.
  Result<std::vector<FileMetadata>> ListFolder(std::shared_ptr<core::Context> ctx, std::string_view path,
                                               std::string_view limit, std::string_view offset, bool all) {
    // Both numbers are checked before the request, so a bad option costs no round trip. Without a
    // limit, 100 entries are given.
    auto from = Count("offset", offset, 0);
    if (!from) return std::unexpected(from.error());
    auto most = Count("limit", limit, 100);
    if (!most) return std::unexpected(most.error());
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a". "/a" and "a" both give "/", since the first has its only slash at
    // position 0 and the second has none.
    const std::string parent = slash == std::string_view::npos || slash == 0 ? "/" : std::string(path.substr(0, slash));
    af::GetAssetFileOptions o;
    o.Path = parent;
    SetScope(o);
    o.Flat = true;
    auto [stream, response, err] = client_->GetAssetFileWithContext(std::move(ctx), &o);
    if (err) {
      if (NotLocated(response)) return std::vector<FileMetadata>{};
      return Fail(*err);
    }
    if (!stream) return std::vector<FileMetadata>{};
    auto text = core::ReadAll(*stream);
    // Closed before the result is looked at, so that a failed read closes the stream too.
    stream->Close();
    if (!text) return std::unexpected(text.error());
    std::vector<FileMetadata> out;
    // An empty body counts as an empty folder; passed on to the parser it would be a JSON error.
    if (text->empty()) return out;
    // The slash keeps neighbours out: for "a/b" the entry "a/b/c" is kept and "a/bc" is not.
    const std::string below = std::string(path) + "/";
    size_t index = 0;
    auto keep = [&](af::AssetFileMetadata& m) {
      const std::string_view p = m.Path ? std::string_view(*m.Path) : std::string_view();
      if (p != path && !p.starts_with(below)) return;
      // `index` counts matching entries only, so offset and limit apply to what the user asked for
      // and not to the whole parent folder. With offset 2 and limit 3, matches 0 and 1 are
      // skipped, 2 to 4 are kept, and the rest are dropped by the next test.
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
    streamed.take = [&](std::string_view key, json::Value* element) {
      if (key != "resources") return json::Take::Keep;
      // A null element marks a list and not an entry. The second list stops this pass, so entries
      // of two lists are never mixed.
      if (element == nullptr) return ++lists == 1 ? json::Take::Keep : json::Take::Stop;
      std::shared_ptr<af::AssetFileMetadata> m;
      // An entry that does not decode stops the pass here without an error; the full read below
      // then decides what to report.
      if (!element->is_object() || !af::UnmarshalAssetFileMetadata(element, &m) || !m) return json::Take::Stop;
      keep(*m);
      return json::Take::Taken;
    };
    auto rest = json::Parse(*text, streamed);
    const json::Value* taken_from = rest && rest->is_object() ? rest->as_object().Find("resources") : nullptr;
    // The streamed result counts only if no list was met or the top-level "resources" is an array.
    // Otherwise the taken entries may not belong to the listing, and the text is read again.
    if (rest && (lists == 0 || (taken_from != nullptr && taken_from->is_array()))) {
      // The other members still decode as they would have.
      std::shared_ptr<af::GetAssetFileListResponse> listing;
      // Run for its errors alone: the entries are already in `out`, and `listing` is not used
      // further.
      if (auto st = af::UnmarshalGetAssetFileListResponse(&*rest, &listing); !st) return std::unexpected(st.error());
      return out;
    }
    // The streamed pass may have kept some entries and counted others. Without both resets they
    // would appear twice and the offset would already be used up.
    out.clear();
    index = 0;
    auto value = json::Parse(*text);
    if (!value) return Fail(fmt::format("the folder listing of '{}' is no JSON: {}", parent, value.error().message()));
    std::shared_ptr<af::GetAssetFileListResponse> listing;
    if (auto st = af::UnmarshalGetAssetFileListResponse(&*value, &listing); !st) return std::unexpected(st.error());
    if (!listing || !listing->Resources) return out;
    // The same filter as in the streamed pass, so both ways give the same entries in the same
    // order.
    for (auto& m : *listing->Resources) keep(m);
    return out;
  }

  std::shared_ptr<af::AssetFilesV2> client_;
  OrielScope scope_;
};

bool ScopeEmpty(const OrielScope& s) { return s.ProjectID.empty() && s.SpaceID.empty() && s.CatalogID.empty(); }

}  // namespace

void SettleFileMetadata(FileMetadata& f) {
  auto text = [](std::optional<std::string>& v) {
    if (v && v->empty()) v.reset();
  };
  text(f.Path);
  text(f.Etag);
  text(f.LastModified);
  text(f.MimeType);
  // An empty file is held with no size at all, so a reader of the record cannot tell size 0 from a
  // size that was not given.
  if (f.Size && *f.Size == 0) f.Size.reset();
  text(f.Type);
}

ResultValue PrintedFiles(std::vector<FileMetadata>&& list) {
  // Printed as the held record: no encoded copy of a large listing next to it.
  auto result = std::make_shared<files::AssetFilesListResult>();
  if (!list.empty()) result->Resources = std::move(list);
  // Leaves the caller's vector empty in either case.
  list.clear();
  return ResultValue::Of(result);
}

// The version for a back-end that has nothing better: the page is fully decoded by the virtual
// ListFiles and then held for printing.
Result<ResultValue> Files::ListFilesPrinted(std::shared_ptr<core::Context> ctx, std::string_view path,
                                            std::string_view limit, std::string_view offset) {
  auto list = ListFiles(std::move(ctx), path, limit, offset);
  if (!list) return std::unexpected(list.error());
  return PrintedFiles(std::move(*list));
}

Result<ClientConfig> NewConfigWithLimits(std::string url, std::string oriel_version, std::string ca_file,
                                         bool skip_verify, int connections_per_host, int idle_per_host,
                                         std::chrono::milliseconds timeout) {
  core::TransportSettings settings;
  // The sense is turned round here: the argument says skip, the setting says verify.
  settings.verify_peer = !skip_verify;
  settings.ca_file = std::move(ca_file);
  settings.max_connections_per_host = connections_per_host;
  settings.max_idle_per_host = idle_per_host;
  // Scope is left empty, so FilesClient fails on a client made from this configuration until
  // WithScope binds one.
  ClientConfig config;
  config.URL = std::move(url);
  config.OrielVersion = std::move(oriel_version);
  config.HTTPClient = std::make_shared<core::HttpClient>(std::make_shared<core::CurlTransport>(settings), timeout);
  return config;
}

PlatformClient::PlatformClient(std::shared_ptr<core::Authenticator> authenticator, ClientConfig config)
    : authenticator_(std::move(authenticator)), config_(std::move(config)) {}
PlatformClient::~PlatformClient() = default;

Result<std::shared_ptr<sdk::projectv2::Client>> PlatformClient::ProjectClient() {
  // Only a client that was made is kept; after a failure the next call tries again.
  if (projects_) return projects_;
  sdk::projectv2::ProjectV2Options options;
  options.URL = config_.URL;
  options.Authenticator = authenticator_;
  auto client = sdk::projectv2::NewProjectV2(options);
  if (!client) return std::unexpected(client.error());
  // Swaps in the shared transport, so the connection limits and certificate settings of the
  // configuration apply. Without one the client keeps its own.
  if (config_.HTTPClient) (*client)->Service->SetHTTPClient(config_.HTTPClient);
  projects_ = *client;
  return projects_;
}

std::shared_ptr<PlatformClient> PlatformClient::WithScope(const OrielScope& scope) {
  ClientConfig config = config_;
  config.Scope = scope;
  auto client = std::make_shared<PlatformClient>(authenticator_, std::move(config));
  // The file back-end is not carried over, as it is bound to the old scope. The project client has
  // no scope and can be shared; if none was made yet, each object makes its own later.
  client->projects_ = projects_;
  return client;
}

bool PlatformClient::IsPublicCloud() const {
  const std::string& domain = sdk::config::GetConfigSettings()->public_cloud_domain;
  // A platform version decides alone: when one is set the answer is false, whatever the host.
  return config_.OrielVersion.empty() && sdk::config::HostInDomain(config_.URL, domain);
}

Result<std::shared_ptr<Files>> PlatformClient::FilesClient(std::shared_ptr<core::Context> ctx) {
  // The scope cannot change within this object, so the kept back-end still fits, and the project
  // is not requested again.
  if (files_) return files_;
  const OrielScope& scope = config_.Scope;
  if (ScopeEmpty(scope)) return Fail("Oriel scope not set in the client configuration");
  if (IsPublicCloud()) {
    if (scope.ProjectID.empty() && scope.SpaceID.empty()) return Fail("only projects and spaces acts as a file storage");
    return Fail("the object-storage file back-end of the public cloud is not available in this build");
  }
  // A project kept in git has its files in the user's file system of the service.
  bool userfs = false;
  // The storage type has to be known before the client is made, as `userfs` is one of its options.
  // A scope without a project needs no request.
  if (!scope.ProjectID.empty()) {
    auto projects = ProjectClient();
    if (!projects) return std::unexpected(projects.error());
    auto options = (*projects)->NewProjectGetOptions(scope.ProjectID);
    auto [project, response, err] = (*projects)->ProjectGetWithContext(ctx, options.get());
    if (err) return Fail(fmt::format("Unable to retrieve project {}: {}", scope.ProjectID, err->message()));
    // Each level may be absent, and any gap leaves `userfs` false.
    userfs = project && project->Entity && project->Entity->Storage &&
             project->Entity->Storage->Type.value_or("") == "local_git_storage";
  }
  af::AssetFilesV2Options options;
  options.URL = config_.URL;
  options.Authenticator = authenticator_;
  options.Userfs = userfs;
  auto client = af::NewAssetFilesV2(options);
  if (!client) return std::unexpected(client.error());
  if (config_.HTTPClient) (*client)->Service->SetHTTPClient(config_.HTTPClient);
  files_ = std::make_shared<AssetFilesBackend>(std::move(*client), scope);
  return files_;
}

Result<std::shared_ptr<Files>> PlatformClient::ConnectionFilesClient(std::shared_ptr<core::Context>, const OrielPath& path) {
  // Tested first, so a path of another type is told so even when no scope is bound.
  if (path.Query.AssetType != "connection")
    return Fail(fmt::format("Path type {} is not \"connection\".", lib::text::Quote(path.Query.AssetType)));
  if (ScopeEmpty(config_.Scope)) return Fail("Oriel scope not set in the client configuration");
  if (path.Resource.ID.empty()) return Fail("Connection ID must not be empty.");
  return Fail("the file back-ends of connections (object storage, storage volumes) are not available in this build");
}

Result<std::unique_ptr<PlatformClient>> NewClient(std::shared_ptr<core::Authenticator> authenticator,
                                                  ClientConfig config) {
  // The constructor makes no such test, so this function is where a null authenticator is turned
  // away.
  if (!authenticator) return Fail("authenticator not provided");
  return std::make_unique<PlatformClient>(std::move(authenticator), std::move(config));
}

}  // namespace tessel::utils
