// The typed records of every operation, apart from the tests so that their unit stays small.
#include <map>
#include <string>

#include "objstore/s3/wire_support.h"
#include "objstore/service/s3/s3.h"

namespace tessel::objstore::s3test {
namespace {

namespace s3 = service::s3;

// Makes one map entry from an operation's name: #N is the key, and the pasted names select its
// input and output types, so a misspelt operation does not compile. The input is a real, empty
// record that can be filled, while the output is a null pointer that carries just its type. The
// lambda captures nothing, so it converts to the plain function pointer that the map holds.
#define TESSEL_S3_RECORDS(N) \
  {#N, [] { return Records{request::Record(std::make_shared<s3::N##Input>()), request::Record(std::shared_ptr<s3::N##Output>())}; }}
// Holds functions and not records, so a lookup creates its own input and no test sees fields that
// another one set. An operation left out here still compiles and shows up only as a failed lookup.
// If a name is listed twice, the map keeps one entry.
const std::map<std::string, Records (*)()> kRecords = {
    TESSEL_S3_RECORDS(AbortMultipartUpload), TESSEL_S3_RECORDS(AddLegalHold),
    TESSEL_S3_RECORDS(CompleteMultipartUpload), TESSEL_S3_RECORDS(CopyObject), TESSEL_S3_RECORDS(CreateBucket),
    TESSEL_S3_RECORDS(CreateMultipartUpload), TESSEL_S3_RECORDS(DeleteBucket), TESSEL_S3_RECORDS(DeleteBucketCors),
    TESSEL_S3_RECORDS(DeleteBucketLifecycle), TESSEL_S3_RECORDS(DeleteBucketReplication),
    TESSEL_S3_RECORDS(DeleteBucketWebsite), TESSEL_S3_RECORDS(DeleteLegalHold), TESSEL_S3_RECORDS(DeleteObject),
    TESSEL_S3_RECORDS(DeleteObjectTagging), TESSEL_S3_RECORDS(DeleteObjects),
    TESSEL_S3_RECORDS(DeletePublicAccessBlock), TESSEL_S3_RECORDS(ExtendObjectRetention),
    TESSEL_S3_RECORDS(GetBucketAcl), TESSEL_S3_RECORDS(GetBucketCors),
    TESSEL_S3_RECORDS(GetBucketLifecycleConfiguration), TESSEL_S3_RECORDS(GetBucketLocation),
    TESSEL_S3_RECORDS(GetBucketLogging), TESSEL_S3_RECORDS(GetBucketProtectionConfiguration),
    TESSEL_S3_RECORDS(GetBucketReplication), TESSEL_S3_RECORDS(GetBucketVersioning),
    TESSEL_S3_RECORDS(GetBucketWebsite), TESSEL_S3_RECORDS(GetObject), TESSEL_S3_RECORDS(GetObjectAcl),
    TESSEL_S3_RECORDS(GetObjectLegalHold), TESSEL_S3_RECORDS(GetObjectLockConfiguration),
    TESSEL_S3_RECORDS(GetObjectRetention), TESSEL_S3_RECORDS(GetObjectTagging),
    TESSEL_S3_RECORDS(GetPublicAccessBlock), TESSEL_S3_RECORDS(HeadBucket), TESSEL_S3_RECORDS(HeadObject),
    TESSEL_S3_RECORDS(ListBuckets), TESSEL_S3_RECORDS(ListBucketsExtended), TESSEL_S3_RECORDS(ListLegalHolds),
    TESSEL_S3_RECORDS(ListMultipartUploads), TESSEL_S3_RECORDS(ListObjectVersions), TESSEL_S3_RECORDS(ListObjects),
    TESSEL_S3_RECORDS(ListObjectsV2), TESSEL_S3_RECORDS(ListParts), TESSEL_S3_RECORDS(PutBucketAcl),
    TESSEL_S3_RECORDS(PutBucketCors), TESSEL_S3_RECORDS(PutBucketLifecycleConfiguration),
    TESSEL_S3_RECORDS(PutBucketLogging), TESSEL_S3_RECORDS(PutBucketProtectionConfiguration),
    TESSEL_S3_RECORDS(PutBucketReplication), TESSEL_S3_RECORDS(PutBucketVersioning),
    TESSEL_S3_RECORDS(PutBucketWebsite), TESSEL_S3_RECORDS(PutObject), TESSEL_S3_RECORDS(PutObjectAcl),
    TESSEL_S3_RECORDS(PutObjectLegalHold), TESSEL_S3_RECORDS(PutObjectLockConfiguration),
    TESSEL_S3_RECORDS(PutObjectRetention), TESSEL_S3_RECORDS(PutObjectTagging),
    TESSEL_S3_RECORDS(PutPublicAccessBlock), TESSEL_S3_RECORDS(RestoreObject), TESSEL_S3_RECORDS(UploadPart),
    TESSEL_S3_RECORDS(UploadPartCopy),
};
#undef TESSEL_S3_RECORDS

}  // namespace

// Finds the operation by its exact, case-sensitive name and builds its records on the spot.
std::optional<Records> RecordsOf(const std::string& operation) {
  auto it = kRecords.find(operation);
  // An unknown name gives an empty result, not an exception or a default, so the caller can tell
  // which operation has no entry.
  if (it == kRecords.end()) return std::nullopt;
  return it->second();
}

}  // namespace tessel::objstore::s3test
