#pragma once
// The object-storage credentials reader: the credentials JSON of an object-storage
// connection (shape A, ConnectionProperties) or of a project's or space's storage record (shape
// B, Storage), resolved into one Credentials record, and the rules derived from that record:
// the bucket region, the way of signing and the key of the client cache.
//
// One reader serves two policies: `files` (this package: a storage role qualifies only with an
// API key; the reader's own errors plain) and `quarnel` (the object-storage transfer client: the
// first role present; the reader's own errors wrapped in InvalidQuarnelCredentialsError).
#include <compare>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "sdk/client/files/files_records.h"

namespace tessel::sdk::client::files {

// The resolved record; every text empty when unset.
struct Credentials {
  std::string EndpointUrl;
  std::string BucketName;
  std::string BucketRegion;
  std::string IAMUrl;  // empty: the object-storage runtime's default token endpoint
  std::string ApiKey;
  std::string ResourceInstanceCRN;
  std::string AccessKey;
  std::string SecretKey;

  // Identity-service mode: an API key and an instance CRN; otherwise HMAC mode.
  bool IsIAM() const { return !ApiKey.empty() && !ResourceInstanceCRN.empty(); }
};

inline constexpr std::string_view kUnparsable =
    "unable to parse credentials neither as connection no storage properties";
inline constexpr std::string_view kNoConnectionCredentials = "neither IAM nor HMAC credentials provided in connection";
inline constexpr std::string_view kNoConnectionURL =
    "the connection's \"url\", the endpoint of the object storage, is empty";
inline constexpr std::string_view kNoStorageCredentials =
    "neither admin, editor nor viewer credentials provided in storage";

struct ReaderPolicy {
  // A storage role qualifies only when it has a non-empty "api_key" (`files`); otherwise the
  // first role present (`quarnel`).
  bool role_needs_api_key = true;
  // Wraps an error the reader raises itself (not a decoding failure of the nested credentials
  // text); identity for `files`.
  Error (*wrap)(Error) = nullptr;
};

// The policy of package `files`.
const ReaderPolicy& FilesPolicy();

// Shape A, then shape B.
Result<std::shared_ptr<Credentials>> ParseQuarnelCredentials(std::string_view json_text,
                                                             const ReaderPolicy& policy = FilesPolicy());
// The same, of a document already read (the facade's storage record, a connection's properties).
Result<std::shared_ptr<Credentials>> ParseQuarnelCredentialsDocument(const json::Value& doc,
                                                                     const ReaderPolicy& policy = FilesPolicy());
Result<std::shared_ptr<Credentials>> ConvertToCredentials(const ConnectionProperties& p,
                                                          const ReaderPolicy& policy = FilesPolicy());
Result<std::shared_ptr<Credentials>> ConvertToCredentials(const Storage& s, const ReaderPolicy& policy = FilesPolicy());

// BucketRegion, else the second "."-piece of an endpoint holding "quarnel", else "us-standard".
std::string getRegion(const Credentials& c);

// The key of the client cache, its parts kept apart (a joined text would let ("crn", "k-x", "b")
// and ("crn", "k", "x-b") meet): the mode, the instance CRN and API key (identity mode) or the
// key pair (HMAC mode), the bucket, and what else the client is built from (endpoint, region,
// token endpoint). Used in memory only.
struct CacheKey {
  bool iam = false;
  std::string id, secret, bucket, endpoint, region, iam_url;
  auto operator<=>(const CacheKey&) const = default;
};
CacheKey getCacheKey(const Credentials& c);

// The instance CRN of a resource-key CRN: its first eight ":"-fields and "::". Empty when it
// has fewer than eight fields (the CRN is then left unset).
std::string InstanceCRNOfResourceKey(std::string_view resource_key_crn);

}  // namespace tessel::sdk::client::files
