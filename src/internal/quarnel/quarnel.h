#pragma once
// The object-storage transfer client: single files moved between the local disk and the
// bucket of a project's or space's storage (job results, orchestration archives). A command
// builds a Client, asks it once for the credentials of its scope, then downloads or uploads.
// Unlike the facade's file back-ends this is command code: every failure ends the command
// through the utilities' failure report.
//
// The projects and spaces command packages live above this layer, so the command layer hands
// in how a scope's storage record is read (ScopeStorageReaders).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/quarnel/records.h"
#include "lib/base/error.h"
#include "sdk/client/files/credentials.h"

namespace tessel::lib::cli {
class Command;
}
namespace tessel::utils {
class Utils;
}
namespace tessel::objstore::service::s3 {
class S3;
}

namespace tessel::internal::quarnel {

using Credentials = sdk::client::files::Credentials;
// The shared command utilities (HandleError, WriteFile; the progress utilities when offered).
using Utilities = tessel::utils::Utils;

// "invalid Quarnel Credentials (%v)": an error the credentials reader raised itself.
struct InvalidQuarnelCredentialsError : ErrorDetail {
  Error Err;
};
Error NewInvalidQuarnelCredentialsError(Error err);

// The reader of this package: the first storage role present qualifies, and the reader's own
// errors arrive wrapped in InvalidQuarnelCredentialsError.
const sdk::client::files::ReaderPolicy& QuarnelPolicy();
Result<std::shared_ptr<Credentials>> ParseQuarnelCredentials(std::string_view json_text);
// BucketRegion, else the region in a quarnel endpoint, else "us-standard".
std::string regionFromCredentials(const Credentials& c);

// The four-column file record (Path, Last Modified, Size, Type) is FileMetadata of records.yaml.

// How a scope's storage record is read. `details` fails: the project or space could not be
// read; otherwise `storage` holds the storage "properties" as JSON text, or why it cannot.
struct StorageRead {
  std::optional<Error> details;
  Result<std::string> storage = std::string();
};
struct ScopeStorageReaders {
  using Read = std::function<StorageRead(lib::cli::Command* command, const std::string& id)>;
  Read project;
  Read space;
};
ScopeStorageReaders& GetScopeStorageReaders();
// The storage error of a project or space whose answer has no storage record.
Error NoStorageRecord();

class Client {
 public:
  std::string ProjectID;
  std::string SpaceID;
  bool ShowProgress = false;
  // Credentials JSON in either shape, or "@" and the path of a file holding it; empty: the
  // scope's storage.
  std::string QuarnelCredentials;
  Utilities* utils = nullptr;

  // The credentials text, else the project's storage, else the space's.
  Credentials GetQuarnelCredentials(lib::cli::Command& command);
  // The object `key` of the credentials' bucket into `local_path` ("-": standard output),
  // whole or not at all; byte_limit > 0 takes only the first byte_limit bytes. Answers true.
  bool DownloadFile(const std::string& local_path, const std::string& key, const Credentials& credentials,
                    int64_t byte_limit = 0);
  // The local file stored as the object `key` with the content type.
  void UploadFile(const std::string& local_path, const std::string& key, const std::string& content_type,
                  const Credentials& credentials);
};

// An S3 client for one transfer: the region of the credentials, path-style, the explicit
// endpoint, bearer tokens or the HMAC pair; over the facade's shared transport when the
// utilities have one, with no whole-request limit.
Result<std::shared_ptr<objstore::service::s3::S3>> getS3Client(Utilities* utils, const Credentials& credentials);

}  // namespace tessel::internal::quarnel
