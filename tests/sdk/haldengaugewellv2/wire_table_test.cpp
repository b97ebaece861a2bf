// Every model-monitoring operation on the wire, one data row at least per operation
// (wire_table.json beside this file): the options a row sets, and the request that must arrive
// at the local platform — method, raw target (ids holding "/", the query sorted, dotted names,
// numbers and times in their query forms), Accept, Content-Type, the body bytes — and what the
// call hands back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/authenticators.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/haldengaugewellv2/haldengaugewellv2.h"
#include "sdk/wire_rows.h"

namespace tessel {
namespace {

using namespace sdk::haldengaugewellv2;
using fake::Answer;
namespace runtime = sdk::runtime;

// What the platform answers to every request of the table: JSON that any result record
// takes, and that a download must hand back untouched.
constexpr std::string_view kAnswer = R"({"x":1})";

using wire::Of;
using wire::Outcome;
using wire::Fill;

using Call = Outcome (*)(Client&, const json::Value& set, const runtime::HeaderMap& headers, std::string* fill_error);

// Left undefined on purpose: a member whose signature differs from the one matched below stops the
// build at Run instead of being called with the wrong options type.
template <class M>
struct OptionsOf;
// Deduces the options record from the member pointer's own type, so the table needs only the
// operation's name. The result type R is matched but not used.
template <class R, class O>
struct OptionsOf<R (Client::*)(const O*)> {
  using type = O;
};

// The member is a template argument, not a parameter, so each operation becomes a separate
// function with one shared signature. That is what lets operations with different option and
// result types sit in one map as plain Call pointers.
template <auto M>
Outcome Run(Client& c, const json::Value& set, const runtime::HeaderMap& headers, std::string* fill_error) {
  using O = typename OptionsOf<decltype(M)>::type;
  // Made by the record's own table, so that this unit does not build every record's code.
  std::shared_ptr<void> held = O::Info().make();
  // The cast relies on O's own table having made the object. held owns it and has to stay in scope
  // until the call below is done.
  O* o = static_cast<O*>(held.get());
  // A row that does not fit the record is reported through fill_error, apart from any error the
  // operation itself returns, so a mistake in the table is not taken for a client failure.
  if (auto e = Fill(O::Info(), o, set)) {
    *fill_error = *e;
    // This outcome is empty, with no response in it, so the caller has to look at fill_error
    // first.
    return {};
  }
  // Assigned after Fill, so these headers replace any that the row's "set" put into the same
  // field.
  o->Headers = headers;
  return Of((c.*M)(o));
}

// Makes the key from the same token as the member, so a table name cannot drift from the operation
// it runs.
#define TESSEL_OP(name) {#name, &Run<&Client::name>}
// Built on the first call and shared afterwards. The keys are the values a row may give as "op".
const std::map<std::string, Call>& Operations() {
  static const std::map<std::string, Call> ops = {
      TESSEL_OP(DataMartsList), TESSEL_OP(DataMartsAdd), TESSEL_OP(DataMartsDelete), TESSEL_OP(DataMartsGet),
      TESSEL_OP(DataMartsPatch), TESSEL_OP(ServiceProvidersList), TESSEL_OP(ServiceProvidersAdd),
      TESSEL_OP(ServiceProvidersDelete), TESSEL_OP(ServiceProvidersGet), TESSEL_OP(ServiceProvidersUpdate),
      TESSEL_OP(SubscriptionsList), TESSEL_OP(SubscriptionsAdd), TESSEL_OP(SubscriptionsDelete),
      TESSEL_OP(SubscriptionsGet), TESSEL_OP(SubscriptionsUpdate), TESSEL_OP(SubscriptionsScore),
      TESSEL_OP(SubscriptionsSchemas), TESSEL_OP(DataSetsList), TESSEL_OP(DataSetsAdd), TESSEL_OP(DataSetsDelete),
      TESSEL_OP(DataSetsGet), TESSEL_OP(DataSetsUpdate), TESSEL_OP(RecordsQuery), TESSEL_OP(RecordsList),
      TESSEL_OP(RecordsPatch), TESSEL_OP(RecordsAdd), TESSEL_OP(RecordsGet), TESSEL_OP(RecordsUpdate),
      TESSEL_OP(RecordsField), TESSEL_OP(RequestsGet), TESSEL_OP(DistributionsDelete), TESSEL_OP(DistributionsAdd),
      TESSEL_OP(DistributionsGet), TESSEL_OP(MonitorsList), TESSEL_OP(MonitorsAdd), TESSEL_OP(MonitorsDelete),
      TESSEL_OP(MonitorsGet), TESSEL_OP(MonitorsPatch), TESSEL_OP(MonitorsUpdate), TESSEL_OP(InstancesList),
      TESSEL_OP(InstancesAdd), TESSEL_OP(InstancesDelete), TESSEL_OP(InstancesGet), TESSEL_OP(InstancesUpdate),
      TESSEL_OP(RunsList), TESSEL_OP(RunsAdd), TESSEL_OP(RunsGet), TESSEL_OP(RunsUpdate), TESSEL_OP(MeasurementsQuery),
      TESSEL_OP(MeasurementsDelete), TESSEL_OP(MeasurementsList), TESSEL_OP(MeasurementsAdd), TESSEL_OP(MeasurementsGet),
      TESSEL_OP(MetricsList), TESSEL_OP(ExplanationTasksList), TESSEL_OP(ExplanationTasksAdd),
      TESSEL_OP(ExplanationTasksGet), TESSEL_OP(BusinessApplicationsList), TESSEL_OP(BusinessApplicationsAdd),
      TESSEL_OP(BusinessApplicationsDelete), TESSEL_OP(BusinessApplicationsGet), TESSEL_OP(BusinessApplicationsUpdate),
      TESSEL_OP(IntegratedSystemsList), TESSEL_OP(IntegratedSystemsAdd), TESSEL_OP(IntegratedSystemsGet),
      TESSEL_OP(IntegratedSystemsUpdate), TESSEL_OP(IntegratedSystemsDelete), TESSEL_OP(OperationalSpacesList),
      TESSEL_OP(OperationalSpacesAdd), TESSEL_OP(OperationalSpacesGet), TESSEL_OP(OperationalSpacesUpdate),
      TESSEL_OP(OperationalSpacesDelete), TESSEL_OP(UserPreferencesList), TESSEL_OP(UserPreferencesPatch),
      TESSEL_OP(UserPreferencesGet), TESSEL_OP(UserPreferencesUpdate), TESSEL_OP(UserPreferencesDelete),
      TESSEL_OP(DriftArchiveHead), TESSEL_OP(DriftArchivePost), TESSEL_OP(DriftArchiveGet),
  };
  return ops;
}
#undef TESSEL_OP

// The rows, or why there are none.
Result<json::Array> LoadRows() {
  const char* src = std::getenv("TESSEL_SOURCE_DIR");
  // Unset and empty are treated alike; otherwise an empty value would turn into a relative path
  // and fail later with a less helpful message.
  if (src == nullptr || *src == '\0') return Fail("TESSEL_SOURCE_DIR is not set; run the tests through CTest");
  const auto file = std::filesystem::path(src) / "tests" / "sdk" / "haldengaugewellv2" / "wire_table.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::Parse(text.str());
  if (!doc) return Fail(file.string() + ": " + doc.error().message());
  if (!doc->is_array()) return Fail(file.string() + ": not a list of rows");
  return doc->as_array();
}

// An absent key and a JSON null both give nullopt. Rows use this to say that a header must not be
// sent at all, which differs from a header with empty text.
std::optional<std::string> TextOrNull(const json::Value& row, std::string_view key) {
  const json::Value* v = row.Find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return v->as_string();
}

// For fields where absence and empty text mean the same. A row without "op" gives "", which is
// then not found among the operations.
std::string Text(const json::Value& row, std::string_view key) { return TextOrNull(row, key).value_or(""); }

// Compares names without regard to case. The length test comes first because strncasecmp looks at
// name.size() characters only: without it "Accept-Encoding" would count as "Accept".
size_t CountHeader(const fake::RecordedRequest& r, std::string_view name) {
  size_t n = 0;
  for (const auto& h : r.headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.c_str(), name.data(), name.size()) == 0) ++n;
  return n;
}

TEST(GaugewellWireTable, EveryOperation) {
  fake::TempHome home;
  // This value must reach the platform in ML-Instance-ID on every row, in place of the caller's
  // "mine".
  home.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-1");
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  // One route for any method and any path below the instance URL, so a wrong method or target
  // still gets an answer and shows up in the comparisons below.
  platform.AddRoute("*", "/gaugewell/inst/v2/*", {Answer::Json(200, std::string(kAnswer))});
  HaldenGaugewellV2Options o;
  o.URL = platform.http_url() + "/gaugewell/inst";
  o.Authenticator = core::NewNoAuthAuthenticator();
  auto made = NewHaldenGaugewellV2(o);
  ASSERT_TRUE(made) << made.error().message();
  Client& client = **made;

  auto rows = LoadRows();
  ASSERT_TRUE(rows) << rows.error().message();
  const auto& ops = Operations();
  // A map drops a repeated key silently, so the size check notices an entry listed twice as well
  // as one removed. Change the number together with the table.
  ASSERT_EQ(ops.size(), 80u);
  std::set<std::string> covered;
  // The caller's headers: sent as given, except the instance header, which the call's own replaces.
  const runtime::HeaderMap common = {{"X-Caller", "c"}, {"ML-Instance-ID", "mine"}};

  // A failed ASSERT leaves the whole test, so later rows and the coverage check at the end do not
  // run after it.
  for (size_t i = 0; i < rows->size(); ++i) {
    const json::Value& row = (*rows)[i];
    const std::string op = Text(row, "op");
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + op);
    auto call = ops.find(op);
    ASSERT_NE(call, ops.end()) << "no such operation";
    covered.insert(op);
    // A fresh copy per row keeps one row's extra headers from reaching the next. A row may also
    // override a common header by using the same name.
    runtime::HeaderMap headers = common;
    if (const json::Value* extra = row.Find("headers"))
      for (const auto& [name, value] : extra->as_object()) headers[name] = value.as_string();
    // Each row must carry "set", even when the operation needs no option.
    const json::Value* set = row.Find("set");
    ASSERT_NE(set, nullptr);

    // Drops the previous row's request so that the count below is this row's alone; the route
    // added before the loop has to stay in force.
    platform.Clear();
    std::string fill_error;
    Outcome out = call->second(client, *set, headers, &fill_error);
    ASSERT_EQ(fill_error, "");
    ASSERT_FALSE(out.error) << out.error->message();
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->StatusCode, 200);
    EXPECT_EQ(out.result, Text(row, "result"));
    EXPECT_TRUE(out.result_in_response) << "the response's result is the one handed back";
    if (out.result == "text" || out.result == "json") { EXPECT_EQ(out.stream, kAnswer) << "the body, undecoded"; }

    auto reqs = platform.Requests();
    // Exactly one request: a retry or an extra lookup by the client would fail here.
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs.front();
    EXPECT_EQ(r.method, Text(row, "method"));
    // Rows give the target without the instance prefix: "/v2/x" in the table stands for
    // "/gaugewell/inst/v2/x" on the wire.
    EXPECT_EQ(r.target, "/gaugewell/inst" + Text(row, "target")) << "the operation path follows the instance URL";
    EXPECT_EQ(r.header("Accept"), TextOrNull(row, "accept"));
    // Counted as well as compared, so that a header sent twice does not pass on the strength of
    // one matching value.
    EXPECT_EQ(CountHeader(r, "Accept"), TextOrNull(row, "accept") ? 1u : 0u);
    EXPECT_EQ(r.header("Content-Type"), TextOrNull(row, "type"));
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>("inst-1"));
    EXPECT_EQ(CountHeader(r, "ML-Instance-ID"), 1u);
    EXPECT_EQ(r.header("X-Caller"), std::optional<std::string>("c"));
    std::string body;
    // A body given as "json" is expected in compact form with a line feed after it, {"a": 1}
    // becoming {"a":1} plus the line feed. One given as "bytes" is compared as it stands, and a
    // row with neither expects an empty body.
    if (const json::Value* j = row.Find("json")) {
      body = json::ToCompact(*j) + "\n";
    } else {
      body = Text(row, "bytes");
    }
    EXPECT_EQ(r.body, body);
  }

  // The other direction of the lookup in the loop: there each row must name a known operation,
  // here each operation must have had a row.
  for (const auto& [name, call] : ops) EXPECT_TRUE(covered.contains(name)) << name << " has no row";
}

}  // namespace
}  // namespace tessel
