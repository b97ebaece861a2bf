#pragma once
// Bucket addressing: the bucket in the path, in the host, or in the host of the acceleration
// endpoint. The first step of every request's Build list, before the path placeholders fill.
#include <string>
#include <string_view>
#include <vector>

#include "core/url.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::service::s3 {

// Operations that never use the acceleration host.
extern const std::vector<std::string_view> accelerateOpBlacklist;

// "^[a-z0-9][a-z0-9\.\-]{1,61}[a-z0-9]$" and "^(\d+\.){3}\d+$" (an IPv4 address form).
bool reDomain(std::string_view s);
bool reIPAddress(std::string_view s);

void endpointHandler(request::Request& r);
void updateBucketEndpointFromParams(request::Request& r);
std::string bucketNameFromReqParams(const request::Record& params);
void updateEndpointForS3Config(request::Request& r, const std::string& bucketName);
void updateEndpointForHostStyle(request::Request& r, const std::string& bucketName);
void updateEndpointForAccelerate(request::Request& r, const std::string& bucketName);
bool hostCompatibleBucketName(const core::URL& u, std::string_view bucket);
bool dnsCompatibleBucketName(std::string_view bucket);
void moveBucketToHost(core::URL& u, std::string_view bucket);

}  // namespace tessel::objstore::service::s3
