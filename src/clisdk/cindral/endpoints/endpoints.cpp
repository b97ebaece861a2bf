/*
 * Builds a service's URL in two stages. The settings' rows become templates in a table built once,
 * then Endpoint picks one template and fills a copy with the cloud domain and region. Later calls
 * share the table, so settings changed after the first lookup do not reach it.
 */
#include "clisdk/cindral/endpoints/endpoints.h"

#include <fmt/format.h>

#include "clisdk/common/settings/settings.h"

namespace tessel::clisdk::endpoints {
namespace {

// The search resumes after the inserted text, so a replacement containing `from` is not expanded
// again. `from` must not be empty.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

Endpoints TemplatesFor(std::string_view first_label, std::string_view host) {
  const std::string front = first_label.empty() ? "" : fmt::format("{}.", first_label);
  const std::string tail = fmt::format("{}.{}", host, kCloudDomainPlaceholder);
  // The order must match the fields of Endpoints. Label "a" and host "b" give
  // a.private.<region>.b.<cloud_domain> second and a.private.b.<cloud_domain> third.
  return Endpoints{
      fmt::format("https://{}{}", front, tail),
      fmt::format("https://{}private.{}.{}", front, kRegionPlaceholder, tail),
      fmt::format("https://{}private.{}", front, tail),
  };
}

const std::map<Service, Endpoints>& endpointsMapping() {
  static const std::map<Service, Endpoints> table = [] {
    std::map<Service, Endpoints> m;
    // For a service listed twice, the later row wins.
    for (const auto& row : settings::Get().service_hosts) m[Service(row.service)] = TemplatesFor(row.first_label, row.host);
    return m;
  }();
  return table;
}

Result<std::string> Endpoint(const Service& svc, std::string_view cloud_domain, std::string_view region, bool is_private,
                             bool is_vpc) {
  const auto& table = endpointsMapping();
  std::string tmpl;
  if (auto it = table.find(svc); it != table.end()) {
    const Endpoints& e = it->second;
    tmpl = !is_private ? e.PublicEndpoint : is_vpc ? e.PrivateVPCEndpoint : e.PrivateEndpoint;
  }
  if (tmpl.empty()) return Fail(fmt::format("the endpoint of service '{}' was unknown", svc.String()));
  if (cloud_domain.empty()) return Fail("the cloud domain is empty");
  std::string url = ReplaceAll(std::move(tmpl), kCloudDomainPlaceholder, cloud_domain);
  if (!region.empty()) return ReplaceAll(std::move(url), kRegionPlaceholder, region);
  // Reached only with an empty region, which is accepted when the template has no region
  // placeholder.
  if (url.find(kRegionPlaceholder) != std::string::npos)
    return Fail(fmt::format("region is required to get the endpoint of service '{}'", svc.String()));
  return url;
}

}  // namespace tessel::clisdk::endpoints
