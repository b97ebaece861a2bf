#pragma once
// The projects client with a per-user response cache in front of its two single-item reads,
// ProjectGet and MemberGet. Every other operation goes to the wrapped client unchanged.
#include <memory>
#include <string>
#include <string_view>

#include "sdk/common/response_cache.h"
#include "sdk/common/wrapped_client.h"
#include "sdk/projectv2/projectv2.h"

namespace tessel::sdk::projectv2 {

class ProjectV2WithCache : public ClientForwarder, public common::WrappedClient<ProjectV2> {
 public:
  ProjectV2WithCache(std::shared_ptr<ProjectV2> client, std::shared_ptr<common::ResponseCache> cache);

  runtime::Response<Project> ProjectGet(const ProjectGetOptions* options) override;
  runtime::Response<Project> ProjectGetWithContext(std::shared_ptr<core::Context> ctx,
                                                   const ProjectGetOptions* options) override;
  runtime::Response<MemberGetResponse> MemberGet(const MemberGetOptions* options) override;
  runtime::Response<MemberGetResponse> MemberGetWithContext(std::shared_ptr<core::Context> ctx,
                                                            const MemberGetOptions* options) override;

  // The cache shared with the facade (null: no caching); the wrapped client is `Wrapped`.
  std::shared_ptr<common::ResponseCache> cache;

 private:
  common::ServiceWithCache<ProjectGetOptions, Project> projects_;
  common::ServiceWithCache<MemberGetOptions, MemberGetResponse> members_;
};

std::shared_ptr<ProjectV2WithCache> NewProjectV2WithCache(std::shared_ptr<ProjectV2> client,
                                                          std::shared_ptr<common::ResponseCache> cache);

// The cache keys: "U:<user>-P:<project>" and "U:<user>-P:<project>-M:<member>".
std::string ProjectCacheKey(std::string_view user_id, std::string_view project_id);
std::string MemberCacheKey(std::string_view user_id, std::string_view project_id, std::string_view user_name);

}  // namespace tessel::sdk::projectv2
