#include "sdk/client/files/volume_files.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "clisdk/common/records/records.h"
#include "core/authenticators.h"
#include "core/retry.h"
#include "lib/json/sax.h"
#include "lib/text/quote.h"

namespace tessel::sdk::client::files {
namespace {

constexpr std::string_view kVolumeBackend = "storage-volume";

// The path without its last element ("/" when it has no directory part), and that element.
std::pair<std::string, std::string> SplitVolumeTarget(std::string_view path) {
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
    return Fail(fmt::format("Header {} is missing in server response.", lib::text::Quote(name)));
  return values->front();
}

// No answer: the request's error; another status than `expected`: the answer; then the
// request's own error, if any.
Status VolumeOutcome(const core::RequestResult& r, int64_t expected) {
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

// A directory answer read token by token: the tree of everything but the entries under
// ResponseObject.directoryContents (keys folded as the records decoding folds them), which are
// built, decoded and handed on one at a time. Whatever the usual decoding could read otherwise (a
// key of the path written twice, an entry that is no object or does not decode, a rest that
// does not decode) stops the read, and the usual decoding of the whole tree decides.
class EntryEvents : public json::StreamEvents {
 public:
  explicit EntryEvents(std::function<void(VolumeDirectoryEntry&&)> each) : each_(std::move(each)) {}

  bool Null() override { return Put(json::Value()); }
  bool Bool(bool b) override { return Put(json::Value(b)); }
  bool Int(int64_t i) override { return Put(json::Value(i)); }
  bool UInt(uint64_t u) override { return Put(json::Value(u)); }
  bool Double(double d) override { return Put(json::Value(d)); }
  bool RawNumber(std::string&& text) override { return Put(json::Value(json::RawNumber{std::move(text)})); }
  bool String(std::string&& s) override { return Put(json::Value(std::move(s))); }
  bool Key(std::string&& key) override {
    Frame& f = frames_.back();
    f.key = std::move(key);
    const lib::model::RecordInfo* info = f.role == Role::Root ? &ListDirectoryResponse::Info()
                                         : f.role == Role::Directory ? &VolumeDirectory::Info()
                                                                     : nullptr;
    f.on_path = false;
    if (info != nullptr) {
      const auto* field = clisdk::records::FindFolded(*info, f.key);
      if (field != nullptr && field->Key() == (f.role == Role::Root ? kResponseKey : kEntriesKey)) {
        if (f.path_seen) return false;
        f.path_seen = f.on_path = true;
      }
    }
    return true;
  }
  bool StartObject() override { return Open(json::Value(json::Object()), false); }
  bool StartArray() override { return Open(json::Value(json::Array()), true); }
  bool EndObject() override { return Close(); }
  bool EndArray() override { return Close(); }

  // The rest decodes as the whole would have.
  bool Finish() {
    ListDirectoryResponse rest;
    return frames_.empty() && static_cast<bool>(clisdk::records::Decode(root_, rest));
  }

 private:
  static constexpr std::string_view kResponseKey = "ResponseObject";
  static constexpr std::string_view kEntriesKey = "directoryContents";
  enum class Role { Root, Directory, Entries, Other };
  struct Frame {
    json::Value* v;  // null for the entries, which are not kept
    Role role;
    std::string key;
    bool on_path = false;    // the current key names the next level of the path
    bool path_seen = false;  // a key of the path was met here
  };

  // Where a new value goes; null when it is an entry.
  json::Value* Slot(json::Value&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.role == Role::Entries) {
      entry_ = std::move(v);
      return &entry_;
    }
    if (f.v->is_array()) return &f.v->as_array().emplace_back(std::move(v));
    return &f.v->as_object().Set(f.key, std::move(v));
  }

  bool Put(json::Value&& v) {
    const bool entry = !frames_.empty() && frames_.back().role == Role::Entries;
    Slot(std::move(v));
    return !entry || Entry();
  }

  bool Open(json::Value&& v, bool array) {
    Role role = Role::Other;
    if (frames_.empty()) {
      role = array ? Role::Other : Role::Root;
    } else if (const Frame& f = frames_.back(); f.on_path && f.v != nullptr && f.v->is_object()) {
      if (f.role == Role::Root && !array) role = Role::Directory;
      if (f.role == Role::Directory && array) role = Role::Entries;
    }
    if (role == Role::Entries) {
      // The rest holds an empty list in the entries' place.
      Slot(std::move(v));
      frames_.push_back(Frame{nullptr, role, {}});
      return true;
    }
    const bool entry = !frames_.empty() && frames_.back().role == Role::Entries;
    json::Value* at = Slot(std::move(v));
    frames_.push_back(Frame{at, entry ? Role::Other : role, {}});
    if (entry) entry_depth_ = frames_.size();
    return true;
  }

  bool Close() {
    const size_t depth = frames_.size();
    frames_.pop_back();
    if (depth == entry_depth_) {
      entry_depth_ = 0;
      return Entry();
    }
    return true;
  }

  bool Entry() {
    if (!entry_.is_object()) return false;
    VolumeDirectoryEntry e;
    if (!clisdk::records::Decode(entry_, e)) return false;
    entry_ = json::Value();
    each_(std::move(e));
    return true;
  }

  std::function<void(VolumeDirectoryEntry&&)> each_;
  std::vector<Frame> frames_;
  json::Value root_;
  json::Value entry_;
  size_t entry_depth_ = 0;
};

}  // namespace

// True when the answer's text was read so; `each` may have been called before a false.
bool ReadDirectoryEntries(std::string_view text, const std::function<void(VolumeDirectoryEntry&&)>& each) {
  EntryEvents events(each);
  size_t at = 0;
  auto read = json::ReadStream(
      [&](char* buf, size_t n) -> Result<size_t> {
        const size_t k = std::min(n, text.size() - at);
        std::memcpy(buf, text.data() + at, k);
        at += k;
        return k;
      },
      events);
  return read && !*read && events.Finish();
}

Error UnexpectedAnswer(const core::DetailedResponse& response) { return Error(response.String()); }

std::string StorageVolumeFiles::Property(const std::string& name) const {
  auto it = VolumeProperties.find(name);
  return it == VolumeProperties.end() ? std::string() : it->second;
}

Result<core::RequestBuilder> StorageVolumeFiles::GetRequestBuilder(
    std::string method, std::shared_ptr<core::Context> ctx, std::string_view path_template,
    const std::map<std::string, std::string>& path_params, const std::map<std::string, std::string>& query) const {
  core::RequestBuilder builder(std::move(method));
  builder.WithContext(ctx ? std::move(ctx) : core::Context::Background());
  if (auto st = builder.ResolveRequestURL(url_, path_template, path_params); !st) return std::unexpected(st.error());
  for (const auto& [name, value] : query) builder.AddQuery(name, value);
  builder.AddHeader("Accept", "application/json");
  return builder;
}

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
  if (!stream) stream = core::MakeStringReader("");
  // The service always sends the whole file; a limit is kept here.
  if (byte_limit > 0) stream = LimitedReader(std::move(stream), byte_limit);
  return stream;
}

Result<std::shared_ptr<core::Reader>> StorageVolumeFiles::DownloadFileWithOptions(std::shared_ptr<core::Context> ctx,
                                                                                  std::string_view path,
                                                                                  const DownloadFileOptions* options) {
  const DownloadFileOptions none;
  const DownloadFileOptions& o = options != nullptr ? *options : none;
  if (auto name = o.FirstAssetFilesOnly(); !name.empty()) return std::unexpected(NotForThisBackend(kVolumeBackend, name));
  return DownloadFile(std::move(ctx), path, o.ByteLimit);
}

Status StorageVolumeFiles::UploadFileWithOptions(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream,
                                                 std::string_view path, std::string_view content_type,
                                                 const UploadFileOptions& options) {
  if (auto name = options.FirstAssetFilesOnly(); !name.empty()) return std::unexpected(NotForThisBackend(kVolumeBackend, name));
  auto [directory, name] = SplitVolumeTarget(path);
  auto builder = GetRequestBuilder("PUT", std::move(ctx), kVolumeFilePath,
                                   {{"display_name", Property("volume")}, {"target_file_path", directory}}, {});
  if (!builder) {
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
  auto r = SendVolumesApiRequest(*builder, core::ResultTarget::None());
  if (r.response && r.response->StatusCode == 404) return std::vector<FileMetadata>{};
  if (r.error) return std::unexpected(*r.error);
  if (!r.response) return Fail("no answer");
  if (r.response->StatusCode != 206) return std::unexpected(UnexpectedAnswer(*r.response));
  const core::Headers& headers = r.response->Headers;
  std::string values[3];
  const std::string_view names[3] = {"Content-Length", "Resource-Type", "Last-Modified"};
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
  if (!p.ends_with('/')) {
    auto details = getFileDetails(ctx, p);
    if (!details || details->empty() || details->front().Type.value_or("") == "file") return details;
  }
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
    const size_t i = index++;
    if (i >= *from && (all || i - *from < *most)) out.push_back(VolumeEntryOf(e));
  };
  bool streamed = false;
  auto target = core::ResultTarget::Json();
  target.read = [&](const core::DetailedResponse& response, std::string_view text) {
    // Another status is printed with its tree.
    if (response.StatusCode != 200) return false;
    out.clear();
    index = 0;
    streamed = ReadDirectoryEntries(text, keep);
    return streamed;
  };
  auto r = SendVolumesApiRequest(*builder, target);
  // A failed request fails with its error; another success than 200 with the answer.
  if (r.error) return std::unexpected(*r.error);
  if (auto st = VolumeOutcome(r, 200); !st) return std::unexpected(st.error());
  if (streamed) return out;
  out.clear();
  index = 0;
  ListDirectoryResponse listing;
  if (auto st = clisdk::records::Decode(r.response->Result.json, listing); !st) return std::unexpected(st.error());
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
  return List(ctx, path, limit, offset, true);
}

}  // namespace tessel::sdk::client::files
