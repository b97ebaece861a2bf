#pragma once
// What the wire and end-to-end tests of the S3 client share: the client as a caller builds it
// (on a session: explicit endpoint, region, path style, credentials, no shared files), and the one
// filler of the wire tests: sets every member of a record through its field table, the
// same way for every operation, so that a row of the wire table can say what each member sends.
//   text "<Member>-1", integers 7, flags true, times 2026-01-02T03:04:05Z, maps {"color": "blue"},
//   one element per list (nested records filled alike), streams "body-1" (seekable).
// Members bound to the header "Content-Length" stay unset (the transport frames the body), and
// one bound to "Range" holds "bytes=0-7", as a server reads the header before anything else.
#include <memory>
#include <optional>
#include <string>

#include "lib/model/model.h"
#include "objstore/service/s3/client.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::s3test {

inline constexpr int64_t kFillInt = 7;
inline constexpr int64_t kFillTime = 1767323045;  // 2026-01-02T03:04:05Z
inline constexpr const char* kFillBody = "body-1";

struct ClientOptions {
  std::string endpoint;  // "http://127.0.0.1:<port>" or https
  sorvane::CredentialsRef credentials;
  std::string ca_file;   // trust for an https endpoint
  int max_retries = 0;
  sorvane::Config extra;  // merged last
};
// A client built by New on a session of these settings; null when the session cannot be made.
std::shared_ptr<service::s3::S3> NewClient(const ClientOptions& o);

// The input record (new, empty) and the output record type of an operation: the runtime takes
// records of any type, but a record knows its type, so one table names each pair once.
struct Records {
  request::Record input, output;
};
std::optional<Records> RecordsOf(const std::string& operation);

void Fill(const lib::model::RecordInfo& info, void* record);

// The XML namespace the payload record of an input declares (empty when it has none).
std::string PayloadNamespace(const lib::model::RecordInfo& info);

}  // namespace tessel::objstore::s3test
