/*
 * Turns a CRN into the URL of the service it names. GetKestrelUrlFromInstanceCrn splits the CRN,
 * checks the service name, then picks by cloud name either a fixed URL or a template that Fill
 * completes with a host label. Hosts, templates and one of the labels come from a single settings
 * holder that SetKestrelSettings writes and lookups read when called.
 */
#include "sdk/common/crn.h"

#include <fmt/format.h>

#include <vector>

#include "lib/base/shared_settings.h"
#include "sdk/common/settings.h"

namespace tessel::sdk::common {
namespace {

// A function-local static is built on first use, so getter and setter share one holder whatever
// the start-up order of other globals.
SharedSettings<KestrelSettings>& Holder() {
  static SharedSettings<KestrelSettings> holder;
  return holder;
}

std::string Fill(const std::string& tmpl, std::string_view label) {
  std::string out = tmpl;
  const std::string_view placeholder = "{location}";
  // The search resumes after the inserted label, so inserted text is not itself scanned for
  // placeholders.
  for (size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + label.size()))
    out.replace(at, placeholder.size(), label);
  return out;
}

// A location becomes a host label, so it may hold nothing that changes the URL's shape. Host
// names ignore letter case, so an upper-case location is as good as a lower-case one.
bool IsHostLabel(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Error ServiceNameError(std::string_view crn, std::string_view got) {
  return Error(fmt::format("CRN '{}' is not a valid Kestrel resource, expected '{}' service name part but got '{}'", crn,
                           kKestrelServiceName, got));
}

}  // namespace

std::shared_ptr<const KestrelSettings> GetKestrelSettings() { return Holder().Get(); }

void SetKestrelSettings(KestrelSettings settings) { Holder().Set(std::move(settings)); }

Status Crn::SetFromString(std::string_view crn) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  // The extra step at i == size closes the last section: "a:b" gives "a" and "b", and an empty
  // string gives one empty section.
  for (size_t i = 0; i <= crn.size(); ++i) {
    if (i == crn.size() || crn[i] == ':') {
      sections.push_back(crn.substr(start, i - start));
      start = i + 1;
    }
  }
  if (sections.size() != 10)
    return Fail(fmt::format("CRN '{}' is not valid, expected {} but got {} sections", crn, 10, sections.size()));
  Location = sections[5];
  ServiceName = sections[4];
  CType = sections[3];
  CName = sections[2];
  ServiceInstance = sections[7];
  return Ok();
}

Result<std::string> GetKestrelUrlFromInstanceCrn(std::string_view platformURL, std::string_view instanceCrn) {
  Crn crn;
  if (auto st = crn.SetFromString(instanceCrn); !st) return Fail(st.error());
  // A prefix test, so both service names pass; the staging branch tells them apart by exact match.
  if (!crn.ServiceName.starts_with(kKestrelServiceName)) return Fail(ServiceNameError(instanceCrn, crn.ServiceName));
  auto settings = GetKestrelSettings();
  if (crn.CName == "cindral") {
    if (platformURL.find(settings->test_platform_api_host) != std::string_view::npos) return settings->test_platform_url;
    if (!IsHostLabel(crn.Location))
      return Fail(fmt::format("CRN '{}' names the location '{}', which is not a host label", instanceCrn, crn.Location));
    return Fill(settings->production_template, crn.Location);
  }
  if (crn.CName == "staging") {
    // Staging fills in a fixed or configured label and does not use the CRN's location.
    if (crn.ServiceName == kKestrelServiceName) return Fill(settings->test_template, "us-south");
    if (crn.ServiceName == kKestrelDevopsServiceName) return Fill(settings->test_template, settings->devops_label);
    return Fail(ServiceNameError(instanceCrn, crn.ServiceName));
  }
  return Fail(fmt::format("CRN '{}' is not a supported Kestrel resource, expected '{}' ctype but got '{}'", instanceCrn,
                          "cindral|staging", crn.CName));
}

}  // namespace tessel::sdk::common
