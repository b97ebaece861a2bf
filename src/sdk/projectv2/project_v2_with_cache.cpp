/*
 * Puts a response cache in front of two reads, one project and one project member. Each call
 * without a context goes to its counterpart with one, which forwards incomplete options to the
 * wrapped client and passes complete ones to a cached service with a key function and a fetch
 * function. Both services are built on the same client service and the same cache.
 */
#include "sdk/projectv2/project_v2_with_cache.h"

#include <fmt/format.h>

namespace tessel::sdk::projectv2 {

namespace {

// The generated client and the cached service use different result types with the same three
// parts. ToCached converts what a fetch returns, and this function converts the service's answer
// back for the caller.
template <class Model>
runtime::Response<Model> FromCached(common::OperationResult<Model> r) {
  return {std::move(r.result), std::move(r.response), std::move(r.error)};
}

template <class Model>
common::OperationResult<Model> ToCached(runtime::Response<Model> r) {
  return {std::move(r.result), std::move(r.response), std::move(r.error)};
}

}  // namespace

// The user id is part of the key so that one user's answer is not given to another: user u1 and
// project p1 give "U:u1-P:p1".
std::string ProjectCacheKey(std::string_view user_id, std::string_view project_id) {
  return fmt::format("U:{}-P:{}", user_id, project_id);
}

// The user id is the caller's, while the name is that of the member looked up: u1 asking for ann
// in p1 gives "U:u1-P:p1-M:ann".
std::string MemberCacheKey(std::string_view user_id, std::string_view project_id, std::string_view user_name) {
  return fmt::format("U:{}-P:{}-M:{}", user_id, project_id, user_name);
}

// Client and cache are copied at each use, not moved, since later initializers still need them. A
// null client gives both services a null service pointer.
ProjectV2WithCache::ProjectV2WithCache(std::shared_ptr<ProjectV2> client, std::shared_ptr<common::ResponseCache> cache)
    : ClientForwarder(client),
      common::WrappedClient<ProjectV2>(client),
      cache(cache),
      projects_(client ? client->Service : nullptr, cache),
      members_(client ? client->Service : nullptr, cache) {}

runtime::Response<Project> ProjectV2WithCache::ProjectGet(const ProjectGetOptions* options) {
  return ProjectGetWithContext(core::Context::Background(), options);
}

runtime::Response<Project> ProjectV2WithCache::ProjectGetWithContext(std::shared_ptr<core::Context> ctx,
                                                                     const ProjectGetOptions* options) {
  // Incomplete options go to the client, which rejects them with its own message.
  if (options == nullptr || !options->ProjectID) return Wrapped->ProjectGetWithContext(std::move(ctx), options);
  // Dereferencing ProjectID relies on the check above, which has already sent options without it
  // to the client.
  auto key = [](const ProjectGetOptions& o, const common::TokenData& token) {
    return ProjectCacheKey(token.GetUserID(), *o.ProjectID);
  };
  // Goes to the wrapped client, as this class's own method would start the cached lookup again.
  auto fetch = [this](const std::shared_ptr<core::Context>& c, const ProjectGetOptions& o) {
    return ToCached(Wrapped->ProjectGetWithContext(c, &o));
  };
  if (!ctx) ctx = core::Context::Background();
  return FromCached(projects_.GetResponse(ctx, *options, key, fetch));
}

runtime::Response<MemberGetResponse> ProjectV2WithCache::MemberGet(const MemberGetOptions* options) {
  return MemberGetWithContext(core::Context::Background(), options);
}

runtime::Response<MemberGetResponse> ProjectV2WithCache::MemberGetWithContext(std::shared_ptr<core::Context> ctx,
                                                                              const MemberGetOptions* options) {
  // Both fields are required because the key dereferences both; options lacking either skip the
  // cache.
  if (options == nullptr || !options->ProjectID || !options->UserName)
    return Wrapped->MemberGetWithContext(std::move(ctx), options);
  auto key = [](const MemberGetOptions& o, const common::TokenData& token) {
    return MemberCacheKey(token.GetUserID(), *o.ProjectID, *o.UserName);
  };
  auto fetch = [this](const std::shared_ptr<core::Context>& c, const MemberGetOptions& o) {
    return ToCached(Wrapped->MemberGetWithContext(c, &o));
  };
  // Replaced only after the forwarding branch, so the wrapped client sees a null context there
  // unchanged.
  if (!ctx) ctx = core::Context::Background();
  return FromCached(members_.GetResponse(ctx, *options, key, fetch));
}

std::shared_ptr<ProjectV2WithCache> NewProjectV2WithCache(std::shared_ptr<ProjectV2> client,
                                                          std::shared_ptr<common::ResponseCache> cache) {
  return std::make_shared<ProjectV2WithCache>(std::move(client), std::move(cache));
}

}  // namespace tessel::sdk::projectv2
