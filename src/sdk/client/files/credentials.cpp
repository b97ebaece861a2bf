/*
 * Turns a connection's or a storage's JSON into one Credentials record and derives from it the
 * region and the key for caching clients. Text enters through ParseQuarnelCredentials, which tries
 * the connection shape and then the storage shape, and the matching ConvertToCredentials fills the
 * record. The ReaderPolicy given by the caller travels along: it decides which storage roles
 * qualify and how the messages sent through Raised are wrapped. getRegion and getCacheKey work on
 * the finished record and change nothing in it.
 */
#include "sdk/client/files/credentials.h"

#include <vector>

#include "clisdk/common/records/records.h"
#include "sdk/config/settings.h"

namespace tessel::sdk::client::files {
namespace {

// Makes an absent value and an empty one the same, so the checks below need only test for empty.
std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }

// The identity wrap: under FilesPolicy an error keeps its text as it is.
Error Plain(Error e) { return e; }

// Used for this reader's own messages. Errors from parsing or decoding a nested credentials text
// are returned without the policy's wrap.
std::unexpected<Error> Raised(const ReaderPolicy& policy, std::string_view text) {
  Error e{std::string(text)};
  return std::unexpected(policy.wrap != nullptr ? policy.wrap(std::move(e)) : std::move(e));
}

// Keys matched as the host files are: an exact match first, else without regard to case.
template <class T>
Result<std::shared_ptr<T>> DecodeShape(const json::Value& doc) {
  auto record = std::make_shared<T>();
  if (auto st = clisdk::records::Decode(T::Info(), doc, record.get()); !st) return std::unexpected(st.error());
  return record;
}

// Fills the instance only while it is still empty, so the calls can be chained in order of
// preference and an earlier answer is not overwritten.
void DeriveCRN(Credentials& c, const StorageRoleCredentials& role) {
  if (!c.ResourceInstanceCRN.empty()) return;
  const std::string key = Text(role.ResourceKeyCRN);
  if (key.empty()) return;
  c.ResourceInstanceCRN = InstanceCRNOfResourceKey(key);
}

}  // namespace

// One object for the whole program, so the reference stays valid for callers that keep it.
const ReaderPolicy& FilesPolicy() {
  static const ReaderPolicy policy{.role_needs_api_key = true, .wrap = &Plain};
  return policy;
}

// Keeps the first eight colon-separated fields and ends them with two colons:
// "crn:v1:a:b:c:d:e:f:g:h" becomes "crn:v1:a:b:c:d:e:f::". With fewer than eight fields the result
// is empty, which DeriveCRN's callers see as no instance found.
std::string InstanceCRNOfResourceKey(std::string_view resource_key_crn) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = resource_key_crn.find(':', start);
    fields.push_back(resource_key_crn.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (fields.size() < 8) return {};
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (i > 0) out += ':';
    out += fields[i];
  }
  return out + "::";
}

Result<std::shared_ptr<Credentials>> ConvertToCredentials(const ConnectionProperties& p, const ReaderPolicy& policy) {
  auto c = std::make_shared<Credentials>();
  c->BucketName = Text(p.Bucket);
  c->EndpointUrl = Text(p.EndpointUrl);
  // Has to be noted before the scheme is added, because the URL is not empty after that.
  const bool no_url = c->EndpointUrl.empty();
  if (!c->EndpointUrl.starts_with("http://") && !c->EndpointUrl.starts_with("https://"))
    c->EndpointUrl = "https://" + c->EndpointUrl;
  c->IAMUrl = Text(p.IAMUrl);
  // A non-empty nested text replaces the flat fields altogether. The two are not mixed: a nested
  // API key without an instance is not completed from the flat one.
  if (const std::string nested = Text(p.Credentials); !nested.empty()) {
    auto doc = json::Parse(nested);
    if (!doc) return std::unexpected(doc.error());
    auto inner = DecodeShape<ConnectionCredentials>(*doc);
    if (!inner) return std::unexpected(inner.error());
    c->ApiKey = Text((*inner)->ApiKey);
    c->ResourceInstanceCRN = Text((*inner)->ResourceInstanceCRN);
    if (const auto& hmac = (*inner)->HmacKeys) {
      c->AccessKey = Text(hmac->AccessKey);
      c->SecretKey = Text(hmac->SecretKey);
    }
  } else {
    c->ApiKey = Text(p.ApiKey);
    c->ResourceInstanceCRN = Text(p.ResourceInstanceCRN);
    c->AccessKey = Text(p.AccessKey);
    c->SecretKey = Text(p.SecretKey);
  }
  // One complete pair is enough. An API key without its instance, or an access key without its
  // secret, does not count.
  const bool iam = !c->ApiKey.empty() && !c->ResourceInstanceCRN.empty();
  const bool hmac = !c->AccessKey.empty() && !c->SecretKey.empty();
  if (!iam && !hmac) return Raised(policy, kNoConnectionCredentials);
  // An empty URL would become "https://", a request to no host.
  if (no_url) return Raised(policy, kNoConnectionURL);
  return c;
}

Result<std::shared_ptr<Credentials>> ConvertToCredentials(const Storage& s, const ReaderPolicy& policy) {
  auto c = std::make_shared<Credentials>();
  c->BucketName = Text(s.Bucket);
  c->BucketRegion = Text(s.BucketRegion);
  c->EndpointUrl = Text(s.EndpointUrl);
  c->ResourceInstanceCRN = Text(s.ResourceInstanceCRN);
  const StorageCredentials* roles = s.Credentials.get();
  // Roles are tried from admin through editor to viewer, and the first that qualifies supplies all
  // three keys. Under role_needs_api_key a role without an API key is passed over, even if it has
  // an access key pair.
  const StorageRoleCredentials* chosen = nullptr;
  if (roles != nullptr)
    for (const auto* role : {roles->Admin.get(), roles->Editor.get(), roles->Viewer.get()}) {
      if (role == nullptr) continue;
      if (policy.role_needs_api_key && Text(role->ApiKey).empty()) continue;
      chosen = role;
      break;
    }
  // Also covers a storage without any credentials, so `roles` is not null from here on.
  if (chosen == nullptr) return Raised(policy, kNoStorageCredentials);
  c->ApiKey = Text(chosen->ApiKey);
  c->AccessKey = Text(chosen->AccessKey);
  c->SecretKey = Text(chosen->SecretKey);
  DeriveCRN(*c, *chosen);
  // The admin role carries no resource key: the instance comes from the editor's, else the
  // viewer's.
  if (c->ResourceInstanceCRN.empty() && roles->Admin) {
    // The viewer is asked only when there is no editor role at all.
    if (roles->Editor)
      DeriveCRN(*c, *roles->Editor);
    else if (roles->Viewer)
      DeriveCRN(*c, *roles->Viewer);
  }
  auto settings = config::GetConfigSettings();
  // Follows the final instance, so it must come after the derivations above. The prefix is 15
  // characters long, which the size test matches; an empty instance takes the ordinary token URL.
  const bool staging = c->ResourceInstanceCRN.size() > 14 && c->ResourceInstanceCRN.starts_with("crn:v1:staging:");
  c->IAMUrl = staging ? settings->iam_test_token_url : settings->iam_token_url;
  return c;
}

// The first shape that decodes decides. If a decoded connection then fails conversion, its error
// is returned and the storage shape is not tried.
Result<std::shared_ptr<Credentials>> ParseQuarnelCredentialsDocument(const json::Value& doc, const ReaderPolicy& policy) {
  if (auto connection = DecodeShape<ConnectionProperties>(doc)) return ConvertToCredentials(**connection, policy);
  if (auto storage = DecodeShape<Storage>(doc)) return ConvertToCredentials(**storage, policy);
  return Raised(policy, kUnparsable);
}

Result<std::shared_ptr<Credentials>> ParseQuarnelCredentials(std::string_view json_text, const ReaderPolicy& policy) {
  auto doc = json::Parse(json_text);
  if (!doc) return Raised(policy, kUnparsable);
  return ParseQuarnelCredentialsDocument(*doc, policy);
}

std::string getRegion(const Credentials& c) {
  if (!c.BucketRegion.empty()) return c.BucketRegion;
  if (c.EndpointUrl.find("quarnel") != std::string::npos) {
    std::vector<std::string_view> pieces;
    std::string_view rest = c.EndpointUrl;
    for (size_t at; (at = rest.find('.')) != std::string_view::npos; rest.remove_prefix(at + 1)) pieces.push_back(rest.substr(0, at));
    pieces.push_back(rest);
    if (pieces.size() > 2) return std::string(pieces[1]);
  }
  return "us-standard";
}

// Holds what tells one storage client from another, with the kind of credentials deciding which id
// and secret go in. For access keys the token URL is left empty, so a difference in it alone does
// not make a second key.
CacheKey getCacheKey(const Credentials& c) {
  CacheKey k;
  k.iam = c.IsIAM();
  k.id = k.iam ? c.ResourceInstanceCRN : c.AccessKey;
  k.secret = k.iam ? c.ApiKey : c.SecretKey;
  k.bucket = c.BucketName;
  k.endpoint = c.EndpointUrl;
  k.region = getRegion(c);
  k.iam_url = k.iam ? c.IAMUrl : std::string();
  return k;
}

}  // namespace tessel::sdk::client::files
