// Every data-integration operation on the wire, one row at least per operation
// (wire_table.json beside this file): the media types, no Accept on the deletes, id lists
// joined into one value, ids holding "/" and " " kept in one path segment, the "{}" body, the
// patch list with its charset, the caller's Accept and Content-Type replaced, the instance
// header replacing the caller's; and what each call hands back.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/authenticators.h"
#include "fakeplatform/test_env.h"
#include "sdk/velderv3/velderv3.h"
#include "sdk/wire_rows.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;
using fake::Answer;
namespace runtime = sdk::runtime;

// JSON that every result record takes, and that a download must hand back untouched.
constexpr std::string_view kAnswer = R"({"x":1})";

using Call = wire::Outcome (*)(Client&, const json::Value&, const runtime::HeaderMap&, std::string*);

#define TESSEL_OP(name) {#name, &wire::Run<&Client::name>}
const std::map<std::string, Call>& Operations() {
  static const std::map<std::string, Call> ops = {
      TESSEL_OP(DeleteVelderFlows),      TESSEL_OP(ListVelderFlows),       TESSEL_OP(CreateVelderFlows),
      TESSEL_OP(GetVelderFlows),         TESSEL_OP(UpdateVelderFlows),     TESSEL_OP(CloneVelderFlows),
      TESSEL_OP(GetFlowCompileStatus),   TESSEL_OP(CompileVelderFlows),    TESSEL_OP(DeleteVelderSubflows),
      TESSEL_OP(ListVelderSubflows),     TESSEL_OP(CreateVelderSubflows),  TESSEL_OP(GetVelderSubflows),
      TESSEL_OP(UpdateVelderSubflows),   TESSEL_OP(CloneVelderSubflows),   TESSEL_OP(DeleteTableDefinitions),
      TESSEL_OP(GetTableDefinitions),    TESSEL_OP(CreateTableDefinition), TESSEL_OP(GetTableDefinition),
      TESSEL_OP(PatchTableDefinition),   TESSEL_OP(UpdateTableDefinition), TESSEL_OP(CloneTableDefinition),
      TESSEL_OP(DeleteAssets),           TESSEL_OP(FindAssets),            TESSEL_OP(CreateAsset),
      TESSEL_OP(ZipImport),              TESSEL_OP(GetAsset),              TESSEL_OP(UpdateAsset),
      TESSEL_OP(DeleteAttachments),      TESSEL_OP(CreateAttachment),      TESSEL_OP(GetAttachment),
      TESSEL_OP(ReplaceAttachment),      TESSEL_OP(CloneAsset),            TESSEL_OP(ZipExport),
  };
  return ops;
}
#undef TESSEL_OP

TEST(VelderWireTable, EveryOperation) {
  fake::TempHome home;
  home.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-1");
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddRoute("*", "/data_intg/*", {Answer::Json(200, std::string(kAnswer))});
  VelderV3Options o;
  // A trailing "/" on the client URL still gives one "/" before the paths.
  o.URL = platform.http_url() + "/data_intg/";
  o.Authenticator = core::NewNoAuthAuthenticator();
  auto made = NewVelderV3(o);
  ASSERT_TRUE(made) << made.error().message();
  Client& client = **made;

  auto rows = wire::LoadRows("tests/sdk/velderv3/wire_table.json");
  ASSERT_TRUE(rows) << rows.error().message();
  const auto& ops = Operations();
  ASSERT_EQ(ops.size(), 33u);
  std::set<std::string> covered;
  const runtime::HeaderMap common = {{"X-Caller", "c"}, {"ML-Instance-ID", "mine"}};

  for (size_t i = 0; i < rows->size(); ++i) {
    const json::Value& row = (*rows)[i];
    const std::string op = wire::Text(row, "op");
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + op);
    auto call = ops.find(op);
    ASSERT_NE(call, ops.end()) << "no such operation";
    covered.insert(op);
    runtime::HeaderMap headers = common;
    if (const json::Value* extra = row.Find("headers"))
      for (const auto& [name, value] : extra->as_object()) headers[name] = value.as_string();
    const json::Value* set = row.Find("set");
    ASSERT_NE(set, nullptr);

    platform.Clear();
    std::string fill_error;
    wire::Outcome out = call->second(client, *set, headers, &fill_error);
    ASSERT_EQ(fill_error, "");
    ASSERT_FALSE(out.error) << out.error->message();
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->StatusCode, 200);
    EXPECT_EQ(out.result, wire::Text(row, "result"));
    EXPECT_TRUE(out.result_in_response) << "the response's result is the one handed back";
    if (out.result == "stream") EXPECT_EQ(out.stream, kAnswer) << "a download hands the body back undecoded";

    auto reqs = platform.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs.front();
    wire::ExpectRequest(row, r);
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>("inst-1"));
    EXPECT_EQ(wire::CountHeader(r, "ML-Instance-ID"), 1u);
    EXPECT_EQ(r.header("X-Caller"), std::optional<std::string>("c"));
  }
  for (const auto& [name, call] : ops) EXPECT_TRUE(covered.contains(name)) << name << " has no row";
}

}  // namespace
}  // namespace tessel
