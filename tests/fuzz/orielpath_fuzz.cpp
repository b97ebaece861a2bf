// Fuzz target for the resource-path parser: any input either fails with an invalid-path
// error naming the input, or parses to a path whose printed form parses back to the same
// value and prints the same again; a path that resolves has a canonical form that is a
// fixed point. Built as a libFuzzer binary with -DTESSEL_FUZZ=ON (see
// tests/fuzz/orielpath/CMakeLists.txt); the corpus test runs the same check in every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/common/orielpath/orielpath.h"
#include "sdk/common/orielpath/quote.h"

namespace tessel::fuzz {
namespace {

namespace op = tessel::sdk::common::orielpath;

// Every field that parsing fills, in one comparable text.
std::string Fields(const op::OrielPath& p) {
  std::string out;
  auto add = [&](std::string_view name, std::string_view value) {
    out += name;
    out += '=';
    out += op::QuoteShown(value);
    out += ' ';
  };
  add("context", p.Query.Context);
  add("name", p.Query.Name);
  add("asset_type", p.Query.AssetType);
  add("deployment_type", p.Query.DeploymentType);
  add("rev", p.Query.Revision);
  add("tags", op::QuoteList(p.Query.Tags));
  add("datasource_type", p.Query.DatasourceType);
  add("scope", p.Scope.Type + "/" + p.Scope.ID);
  add("resource", p.Resource.Type + "/" + p.Resource.ID);
  add("file", p.File.Path);
  add("mounted", p.File.Mounted ? "true" : "false");
  return out;
}

std::string Describe(std::string_view what, std::string_view text, std::string_view detail) {
  return std::string(what) + " for input " + op::QuoteShown(text) + ": " + std::string(detail);
}

}  // namespace

// Empty when every property holds, else what failed.
std::string CheckOrielPathRoundTrip(std::string_view text) {
  auto p1 = op::ParseOrielPath(text);
  if (!p1) {
    const auto* detail = p1.error().As<op::InvalidOrielPathError>();
    if (!detail) return Describe("error without the invalid-path detail", text, p1.error().message());
    if (detail->Path != text) return Describe("error names another text", text, detail->Path);
    if (p1.error().message() != detail->Text()) return Describe("error text differs", text, p1.error().message());
    return {};
  }
  if (!p1->Equal(*p1)) return Describe("path not equal to itself", text, Fields(*p1));
  (void)op::ToJson(*p1);

  const std::string s1 = p1->String();
  auto p2 = op::ParseOrielPath(s1);
  if (!p2) return Describe("printed form does not parse", text, p2.error().message());
  const std::string s2 = p2->String();
  if (s2 != s1) return Describe("printing is not stable", text, s1 + " then " + s2);
  // Without a file part the printed form is the path's own text and keeps every value.
  if (p1->File.Path.empty() && Fields(*p1) != Fields(*p2))
    return Describe("printed form reads differently", text, Fields(*p1) + "| " + Fields(*p2));
  auto p3 = op::ParseOrielPath(s2);
  if (!p3 || Fields(*p3) != Fields(*p2)) return Describe("second round trip differs", text, s2);

  op::OrielPath r1 = *p1;
  if (!r1.Resolve()) return {};
  const std::string t1 = r1.String();
  auto r2 = op::ParseOrielPath(t1);
  if (!r2) return Describe("canonical form does not parse", text, t1 + ": " + r2.error().message());
  if (auto st = r2->Resolve(); !st) return Describe("canonical form does not resolve", text, t1);
  if (r2->String() != t1) return Describe("canonical form is not a fixed point", text, t1 + " then " + r2->String());
  // The revision belongs to the resource path alone.
  const bool revision_kept = r1.Resource.ID.empty() || r2->Query.Revision == r1.Query.Revision;
  if (r2->Query.Context != r1.Query.Context || r2->Scope.Type != r1.Scope.Type || r2->Scope.ID != r1.Scope.ID ||
      r2->Resource.ID != r1.Resource.ID || !revision_kept || r2->File.Path != r1.File.Path)
    return Describe("canonical form reads differently", text, Fields(r1) + "| " + Fields(*r2));
  return {};
}

}  // namespace tessel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure =
      tessel::fuzz::CheckOrielPathRoundTrip(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
