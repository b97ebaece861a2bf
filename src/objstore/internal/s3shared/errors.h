#pragma once
// Endpoint errors of the S3 client around resource names.
#include <memory>
#include <string>

#include "objstore/internal/s3shared/arn/arn.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::s3shared {

using ResourceRef = std::shared_ptr<const arn::Resource>;

class InvalidARNError : public sorvaneerr::Error {
 public:
  InvalidARNError(std::string message, ResourceRef resource, sorvaneerr::ErrorRef orig)
      : message_(std::move(message)), resource_(std::move(resource)), orig_(std::move(orig)) {}
  std::string Code() const override { return "InvalidARNError"; }
  std::string Message() const override { return message_; }
  sorvaneerr::ErrorRef OrigErr() const override { return orig_; }
  std::string ErrorText() const override;

 private:
  std::string message_;
  ResourceRef resource_;
  sorvaneerr::ErrorRef orig_;
};

class ConfigurationError : public sorvaneerr::Error {
 public:
  ConfigurationError(std::string message, ResourceRef resource, std::string partition, std::string region,
                     sorvaneerr::ErrorRef orig)
      : message_(std::move(message)), resource_(std::move(resource)), clientPartitionID_(std::move(partition)),
        clientRegion_(std::move(region)), orig_(std::move(orig)) {}
  std::string Code() const override { return "ConfigurationError"; }
  std::string Message() const override { return message_; }
  sorvaneerr::ErrorRef OrigErr() const override { return orig_; }
  std::string ErrorText() const override;

 private:
  std::string message_;
  ResourceRef resource_;
  std::string clientPartitionID_, clientRegion_;
  sorvaneerr::ErrorRef orig_;
};

// "invalid ARN": unreadable, without an endpoint rule, or giving a host that fails the check.
std::shared_ptr<const InvalidARNError> NewInvalidARNError(ResourceRef resource, sorvaneerr::ErrorRef err);

enum class ConfigurationProblem {
  kPartitionMismatch,
  kRegionMismatch,
  kAccelerate,
  kDualStack,
  kNoEndpointForRegion,
};
std::shared_ptr<const ConfigurationError> NewConfigurationError(ConfigurationProblem problem, ResourceRef resource,
                                                                std::string clientPartitionID, std::string clientRegion,
                                                                sorvaneerr::ErrorRef err);

}  // namespace tessel::objstore::s3shared
