#include "objstore/internal/s3shared/errors.h"

#include <array>

#include <fmt/format.h>

namespace tessel::objstore::s3shared {
namespace {

constexpr std::array<const char*, 5> kConfigurationMessages = {
    "client partition does not match provided ARN partition",
    "client region does not match provided ARN region",
    "client configured for S3 Accelerate but is not supported with resource ARN",
    "client configured for S3 Dual-stack but is not supported with resource ARN",
    "endpoint resolver failed to find an endpoint for the provided ARN region",
};

}  // namespace

std::string InvalidARNError::ErrorText() const {
  std::string extra = resource_ ? "ARN: " + resource_->String() : std::string();
  return sorvaneerr::SprintError(Code(), Message(), extra, OrigErr());
}

std::string ConfigurationError::ErrorText() const {
  std::string extra = fmt::format("ARN: {}, client partition: {}, client region: {}",
                                  resource_ ? resource_->String() : std::string(), clientPartitionID_, clientRegion_);
  return sorvaneerr::SprintError(Code(), Message(), extra, OrigErr());
}

std::shared_ptr<const InvalidARNError> NewInvalidARNError(ResourceRef resource, sorvaneerr::ErrorRef err) {
  return std::make_shared<const InvalidARNError>("invalid ARN", std::move(resource), std::move(err));
}

std::shared_ptr<const ConfigurationError> NewConfigurationError(ConfigurationProblem problem, ResourceRef resource,
                                                                std::string clientPartitionID, std::string clientRegion,
                                                                sorvaneerr::ErrorRef err) {
  return std::make_shared<const ConfigurationError>(kConfigurationMessages[static_cast<size_t>(problem)],
                                                    std::move(resource), std::move(clientPartitionID),
                                                    std::move(clientRegion), std::move(err));
}

}  // namespace tessel::objstore::s3shared
