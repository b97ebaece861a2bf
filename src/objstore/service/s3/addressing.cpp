#include "objstore/service/s3/addressing.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "objstore/service/s3/customizations.h"
#include "objstore/sorvane/logger.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::service::s3 {

const std::vector<std::string_view> accelerateOpBlacklist = {"ListBuckets", "CreateBucket", "DeleteBucket"};

namespace {
bool LowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool reDomain(std::string_view s) {
  if (s.size() < 3 || s.size() > 63 || !LowerOrDigit(s.front()) || !LowerOrDigit(s.back())) return false;
  return std::ranges::all_of(s, [](char c) { return LowerOrDigit(c) || c == '.' || c == '-'; });
}

bool reIPAddress(std::string_view s) {
  int runs = 0;
  for (size_t i = 0; i <= s.size(); ++runs) {
    size_t j = i;
    while (j < s.size() && Digit(s[j])) ++j;
    if (j == i) return false;
    if (j == s.size()) return runs == 3;
    if (s[j] != '.') return false;
    i = j + 1;
  }
  return false;
}

void endpointHandler(request::Request& r) { updateBucketEndpointFromParams(r); }

void updateBucketEndpointFromParams(request::Request& r) {
  std::string bucket = bucketNameFromReqParams(r.Params);
  if (bucket.empty()) return;
  updateEndpointForS3Config(r, bucket);
}

std::string bucketNameFromReqParams(const request::Record& params) {
  return recordText(params, "Bucket").value_or(std::string());
}

void updateEndpointForS3Config(request::Request& r, const std::string& bucketName) {
  const bool forcePathStyle = sorvane::BoolValue(r.Config.S3ForcePathStyle);
  const std::string_view op = r.Operation ? std::string_view(r.Operation->Name) : std::string_view();
  const bool accelerate = sorvane::BoolValue(r.Config.S3UseAccelerate) &&
                          std::ranges::find(accelerateOpBlacklist, op) == accelerateOpBlacklist.end();
  if (accelerate) {
    if (forcePathStyle && r.Config.Logger) {
      sorvane::Log(*r.Config.Logger,
                   "ERROR: sorvane.Config.S3UseAccelerate is not compatible with sorvane.Config.S3ForcePathStyle, "
                   "ignoring S3ForcePathStyle.");
    }
    updateEndpointForAccelerate(r, bucketName);
  } else if (!forcePathStyle && op != "GetBucketLocation") {
    updateEndpointForHostStyle(r, bucketName);
  }
}

void updateEndpointForHostStyle(request::Request& r, const std::string& bucketName) {
  if (!hostCompatibleBucketName(r.HTTPRequest.url, bucketName)) return;  // stays in the path
  moveBucketToHost(r.HTTPRequest.url, bucketName);
}

void updateEndpointForAccelerate(request::Request& r, const std::string& bucketName) {
  auto& u = r.HTTPRequest.url;
  if (!hostCompatibleBucketName(u, bucketName)) {
    r.Error = sorvaneerr::New("InvalidParameterException",
                              fmt::format("bucket name {} is not compatible with S3 Accelerate", bucketName), nullptr);
    return;
  }
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t dot = u.host.find('.', start);
    parts.push_back(u.host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) {
    // The code's spelling is what callers match on.
    r.Error = sorvaneerr::New(
        "InvalidParameterExecption",
        fmt::format("unable to update endpoint host for S3 accelerate, hostname invalid, {}", u.host), nullptr);
    return;
  }
  if (parts[0] == "s3" || parts[0].starts_with("s3-")) parts[0] = "s3-accelerate";
  const std::string region = sorvane::StringValue(r.Config.Region);
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i] == region) {
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  u.host = fmt::format("{}", fmt::join(parts, "."));
  moveBucketToHost(u, bucketName);
}

bool hostCompatibleBucketName(const core::URL& u, std::string_view bucket) {
  // A dotted name breaks the wildcard certificate of the host.
  if (u.scheme == "https" && bucket.find('.') != std::string_view::npos) return false;
  return dnsCompatibleBucketName(bucket);
}

bool dnsCompatibleBucketName(std::string_view bucket) {
  return reDomain(bucket) && !reIPAddress(bucket) && bucket.find("..") == std::string_view::npos;
}

void moveBucketToHost(core::URL& u, std::string_view bucket) {
  u.host = fmt::format("{}.{}", bucket, u.host);
  constexpr std::string_view kSegment = "/{Bucket}";
  for (size_t at; (at = u.path.find(kSegment)) != std::string::npos;) u.path.erase(at, kSegment.size());
  if (u.path.empty()) u.path = "/";
}

}  // namespace tessel::objstore::service::s3
