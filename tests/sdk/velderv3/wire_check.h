#pragma once
// One table of data-integration operations on the wire (rows as in tests/sdk/wire_rows.h),
// sent through one client to the local platform: every row's request, what each call hands
// back, the instance header replacing the caller's, and a row at least for every operation.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/authenticators.h"
#include "fakeplatform/test_env.h"
#include "sdk/velderv3/velderv3.h"
#include "sdk/wire_rows.h"

namespace tessel::velder_wire {

using Call = wire::Outcome (*)(sdk::velderv3::Client&, const json::Value&, const sdk::runtime::HeaderMap&, std::string*);
using Calls = std::map<std::string, Call>;

// JSON that every result record takes, and that a download must hand back untouched.
inline constexpr std::string_view kAnswer = R"({"x":1})";

inline void CheckTable(const char* table, const Calls& ops) {
  fake::TempHome home;
  home.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-1");
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddRoute("*", "/data_intg/*", {fake::Answer::Json(200, std::string(kAnswer))});
  sdk::velderv3::VelderV3Options o;
  // A trailing "/" on the client URL still gives one "/" before the paths.
  o.URL = platform.http_url() + "/data_intg/";
  o.Authenticator = core::NewNoAuthAuthenticator();
  auto made = sdk::velderv3::NewVelderV3(o);
  ASSERT_TRUE(made) << made.error().message();
  sdk::velderv3::Client& client = **made;

  auto rows = wire::LoadRows(table);
  ASSERT_TRUE(rows) << rows.error().message();
  std::set<std::string> covered;
  const sdk::runtime::HeaderMap common = {{"X-Caller", "c"}, {"ML-Instance-ID", "mine"}};

  for (size_t i = 0; i < rows->size(); ++i) {
    const json::Value& row = (*rows)[i];
    const std::string op = wire::Text(row, "op");
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + op);
    auto call = ops.find(op);
    ASSERT_NE(call, ops.end()) << "no such operation";
    covered.insert(op);
    sdk::runtime::HeaderMap headers = common;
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
    if (out.result == "stream") { EXPECT_EQ(out.stream, kAnswer) << "a download hands the body back undecoded"; }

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

}  // namespace tessel::velder_wire
