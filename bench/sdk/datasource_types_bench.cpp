// `connection datasource-type list --all-pages` in one process: 20 pages of 100 full data-source
// types (properties, condition trees, display groups, discovery, form schemas) from the local
// platform through the offset pager, then printed as the command prints them. Figures on
// standard error: fetch_decode_ms encode_ms print_json_ms print_table_ms bytes peak_kb.
//
//   datasource_types_bench [--pages=N] [--per-page=N]
#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "clisdk/cindral/terminal/colors.h"
#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "lib/model/model.h"
#include "sdk/connectionv2/connectionv2.h"
#include "utils/utils.h"

namespace {

using namespace tessel;
using namespace tessel::sdk::connectionv2;
using Clock = std::chrono::steady_clock;

// The earlier point goes first; swapped arguments give a negative figure.
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Builds nested JSON conditions by recursion. Depth 0 is a single leaf; each further level holds
// two subtrees of the level below plus one isEmpty leaf, so depth d gives 2^(d+1)-1 leaves: 1, 3,
// 7, 15, 31 for depths 0 to 4. The text therefore about doubles with each level, and one more
// level in a caller changes the answer size markedly.
std::string Tree(int depth, int i) {
  if (depth == 0) return fmt::format(R"({{"property_name":"p{}","condition":"equals","values":["a","b"]}})", i);
  // Doubled braces are fmt's escape for a literal brace. The second subtree gets i + 1, so the
  // leaf names vary within one tree, from p{i} up to p{i+depth}.
  return fmt::format(R"({{"and":[{},{{"or":[{},{{"property_name":"q","condition":"isEmpty"}}]}}]}})", Tree(depth - 1, i),
                     Tree(depth - 1, i + 1));
}

// One property's JSON, fixed by i alone so that runs compare. Property 4, for example, is not
// required, sits in group g1 (4 % 3) and carries a depth-2 tree of 7 leaf conditions.
std::string Property(int i) {
  return fmt::format(
      R"({{"name":"prop{0}","label":"Property {0}","type":"string","description":"The property number {0} of the type.",)"
      R"("required":{1},"masked":false,"group":"advanced","displayGroup":"g{2}","displayOrdinal":{0},)"
      R"("values":[{{"value":"v1","label":"One"}},{{"value":"v2","label":"Two"}}],"supported_products":["df","ws"],)"
      R"("default_value_conditions":[{{"value":"x","evaluate":{3}}}]}})",
      i, i % 2 ? "true" : "false", i % 3, Tree(2, i));
}

// One data-source type as JSON. Properties 0 to 11 fill the connection list, and Property(99)
// stands alone in the action's input, the source and the target. With 15 properties of 7 leaf
// conditions and the trees of depth 4 and 3 (31 and 15 leaves), a single type carries 151 leaf
// conditions.
std::string FullType(int n) {
  std::string props;
  for (int i = 0; i < 12; ++i) props += (i ? "," : "") + Property(i);
  return fmt::format(
      R"({{"metadata":{{"asset_id":"{0:08x}-aaaa-4bbb-8ccc-{0:012x}","asset_type":"datasource_type","create_time":"2026-01-02T03:04:05Z"}},)"
      R"("entity":{{"name":"type{0}","label":"Type {0}","type":"database","description":"A data source of kind {0}.",)"
      R"("allowed_as_source":true,"allowed_as_target":{1},"status":"active","tags":["sql","jdbc"],"supported_environments":["cloud","local"],)"
      R"("actions":[{{"name":"test","description":"Tests the connection","properties":{{"input":[{2}]}}}}],)"
      R"("discovery":{{"asset_types":[{{"name":"schema","label":"Schema","next_level_filters":["table"]}}],)"
      R"("path_properties":[{{"property_name":"schema","segments":[{{"asset_types":"schema","repeatable":false}}]}}]}},)"
      R"("properties":{{"connection":[{3}],"source":[{2}],"target":[{2}],)"
      R"("complexConditions":{{"connection":[{{"property_name":"prop1","evaluate":{4}}}]}},)"
      R"("displayGroups":{{"connection":[{{"name":"g0","label":"General","displayOrdinal":0,"conditionEvaluate":{5}}}]}}}},)"
      R"("common_properties":{{"connection":{{"resources":{{"k1":"Host","k2":"Port"}},"parameters":[{{"id":"host","type":"string","required":true}},)"
      R"({{"id":"port","type":"integer","default":50000}}],"conditions":[{{"visible":{{"parameter_refs":["port"],"evaluate":)"
      R"({{"and":[{{"condition":{{"op":"isNotEmpty","parameter_ref":"host"}}}},{{"or":[{{"condition":{{"op":"equals","parameter_ref":"ssl","value":true}}}}]}}]}}}}}}],)"
      R"("uihints":{{"id":"form","parameter_info":[{{"parameter_ref":"host","label":{{"resource_key":"k1"}}}}],)"
      R"("group_info":[{{"id":"main","parameter_refs":["host","port"],"group_info":[{{"id":"inner"}}]}}]}}}}}}}}}})",
      n, n % 2 ? "true" : "false", Property(99), props, Tree(4, n), Tree(3, n));
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 20, per_page = 100;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // atoi gives 0 for text that is not a number, and max raises it to 1, so per_page can be a
    // divisor in the handler below. Other arguments are ignored.
    if (a.starts_with("--pages=")) pages = std::max(1, std::atoi(a.c_str() + 8));
    if (a.starts_with("--per-page=")) per_page = std::max(1, std::atoi(a.c_str() + 11));
  }
  // All answers are made before the clock starts, so their formatting is not timed. They stay in
  // this process, though, and count in its peak memory.
  std::vector<std::string> bodies;
  size_t bytes = 0;
  for (int p = 0; p < pages; ++p) {
    std::string body = fmt::format(R"({{"offset":{},"total_count":{},"resources":[)", p * per_page, pages * per_page);
    // Numbering runs on across pages: with 100 a page, item 5 of page 3 is type 305, so no two
    // types share an id.
    for (int i = 0; i < per_page; ++i) body += (i ? "," : "") + FullType(p * per_page + i);
    body += "]";
    // The link carries the next page's offset, and the last page has none. With 20 pages of 100,
    // page 0 links to offset=100 and page 19 ends the list.
    if (p + 1 < pages) body += fmt::format(R"(,"next":{{"href":"/v2/datasource_types?offset={}&limit={}"}})", (p + 1) * per_page, per_page);
    body += "}";
    bytes += body.size();
    bodies.push_back(std::move(body));
  }
  fake::Platform platform;
  if (!platform.Start()) return 1;
  // The handler refers to bodies and per_page, which are declared before the platform and so
  // outlive it.
  platform.AddHandler("GET", "/v2/datasource_types", [&](const fake::RecordedRequest& r) {
    const int offset = std::atoi(r.QueryParam("offset").value_or("0").c_str());
    // The offset is turned back into a page index: 300 / 100 is page 3. The modulo keeps the index
    // inside bodies for an offset past the end.
    return fake::Answer::Json(200, bodies[static_cast<size_t>(offset / per_page) % bodies.size()]);
  });
  auto client = NewConnectionV2({.URL = platform.http_url(), .Authenticator = core::NewNoAuthAuthenticator()});
  if (!client) return 1;
  auto options = (*client)->NewListDatasourceTypesOptions();
  options->SetLimit(per_page);

  // The first span covers making the pager, the requests and the decoding, as well as the
  // platform's own work of answering from this process.
  auto t0 = Clock::now();
  auto pager = (*client)->NewDatasourceTypesPager(options.get());
  if (!pager) return 1;
  auto all = (*pager)->GetAll();
  // A short or long list would make the later figures meaningless, so the run stops unless the
  // count is exact. The error is read only when there is no list.
  if (!all || all->size() != static_cast<size_t>(pages * per_page)) {
    std::cerr << (all ? "wrong count" : all.error().message()) << "\n";
    return 1;
  }
  auto t1 = Clock::now();
  // As the all-pages sender answers: one object whose only member is the list.
  json::Array items;
  items.reserve(all->size());
  for (const auto& t : *all) items.push_back(lib::model::EncodeRecord(DatasourceType::Info(), &t));
  // Frees the decoded types before printing, so that they and their JSON form are not both held
  // from here on. It runs before t2, so the time to destroy them is part of encode_ms.
  all->clear();
  json::Value result = json::Value::MakeObject();
  result.as_object().Set("resources", json::Value(std::move(items)));
  auto t2 = Clock::now();

  clisdk::terminal::SetColorsEnabled(false);
  // Output goes to memory, which keeps the speed of a terminal or a disk out of the print times.
  std::ostringstream json_out, table_out, err;
  double print_ms[2] = {0, 0};
  size_t printed[2] = {0, 0};
  // Pass 0 prints JSON and pass 1 a table, each with a Utils and a stream of its own. Only the
  // PrintOutput statement is timed; the set-up comes before it. The result is passed as an lvalue,
  // since the second pass needs it again.
  for (int k = 0; k < 2; ++k) {
    std::ostringstream& out = k == 0 ? json_out : table_out;
    utils::Utils u(clisdk::terminal::NewUI(std::cin, out, err));
    u.InstallDefaultPrinters();
    *u.ExposeOutputFormatVar() = k == 0 ? "json" : "table";
    u.SetTableHeaderOrder({"first", "last", "next", "offset", "prev", "resources", "total_count"});
    auto a = Clock::now();
    u.PrintOutput(utils::ResultValue::Json(result));
    print_ms[k] = Ms(a, Clock::now());
    // str() copies the whole text, so it is called after the time is taken.
    printed[k] = out.str().size();
  }
  // ru_maxrss is the highest resident size the process has reached, in KiB on Linux. It covers the
  // prepared answers and the local platform as well as the client.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::cerr << fmt::format(
      "types={} answer_bytes={} fetch_decode_ms={:.1f} encode_ms={:.1f} print_json_ms={:.1f} ({} bytes) "
      "print_table_ms={:.1f} ({} bytes) peak_kb={}\n",
      pages * per_page, bytes, Ms(t0, t1), Ms(t1, t2), print_ms[0], printed[0], print_ms[1], printed[1], ru.ru_maxrss);
  return 0;
}
