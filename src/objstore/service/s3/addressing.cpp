#include "objstore/service/s3/addressing.h"

namespace tessel::objstore::service::s3 {

const std::vector<std::string_view> accelerateOpBlacklist = {"ListBuckets", "CreateBucket", "DeleteBucket"};

void endpointHandler(request::Request&) {}
void updateBucketEndpointFromParams(request::Request&) {}
std::string bucketNameFromReqParams(const request::Record&) { return {}; }
void updateEndpointForS3Config(request::Request&, const std::string&) {}
void updateEndpointForHostStyle(request::Request&, const std::string&) {}
void updateEndpointForAccelerate(request::Request&, const std::string&) {}
bool hostCompatibleBucketName(const core::URL&, std::string_view) { return false; }
bool dnsCompatibleBucketName(std::string_view) { return false; }
void moveBucketToHost(core::URL&, std::string_view) {}

}  // namespace tessel::objstore::service::s3
