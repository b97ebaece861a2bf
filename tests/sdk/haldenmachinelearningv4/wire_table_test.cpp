// Every machine-learning operation on the wire, one data row at least per operation
// (wire_table.json beside this file): the options a row sets, and the request that must arrive
// at the local platform — method, raw target (ids holding "/", the query sorted, the API date),
// Accept, Content-Type, the body bytes — and what the call hands back.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/authenticators.h"
#include "fakeplatform/test_env.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "sdk/wire_rows.h"

namespace tessel {
namespace {

using namespace sdk::haldenmachinelearningv4;
using fake::Answer;
namespace runtime = sdk::runtime;

// What the platform answers to every request of the table: JSON that any result record
// takes, and that a download must hand back untouched.
constexpr std::string_view kAnswer = R"({"x":1})";

using Call = wire::Outcome (*)(Client&, const json::Value& set, const runtime::HeaderMap& headers, std::string* fill_error);

// The one name gives both the text key and the member pointer, so a key cannot drift from the
// method it calls. Each use instantiates wire::Run for that method, and all the instances share
// the plain function type Call.
#define TESSEL_OP(name) {#name, &wire::Run<&Client::name>}
// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. A name listed twice would be stored once, and the size check in the test would then come
// out short.
const std::map<std::string, Call>& Operations() {
  static const std::map<std::string, Call> ops = {
      TESSEL_OP(DeploymentsCreate), TESSEL_OP(DeploymentsList), TESSEL_OP(DeploymentsGet),
      TESSEL_OP(DeploymentsDelete), TESSEL_OP(DeploymentsUpdate), TESSEL_OP(DeploymentsComputePredictions),
      TESSEL_OP(DeploymentJobsList), TESSEL_OP(DeploymentJobsCreate), TESSEL_OP(DeploymentJobsDelete),
      TESSEL_OP(DeploymentJobsGet), TESSEL_OP(DeploymentJobDefinitionsCreate), TESSEL_OP(DeploymentJobDefinitionsList),
      TESSEL_OP(DeploymentJobDefinitionsGet), TESSEL_OP(DeploymentJobDefinitionsUpdate),
      TESSEL_OP(DeploymentJobDefinitionsDelete), TESSEL_OP(DeploymentJobDefinitionsCreateRevision),
      TESSEL_OP(DeploymentJobDefinitionsListRevisions), TESSEL_OP(ExperimentsCreate), TESSEL_OP(ExperimentsList),
      TESSEL_OP(ExperimentsGet), TESSEL_OP(ExperimentsUpdate), TESSEL_OP(ExperimentsDelete),
      TESSEL_OP(ExperimentsCreateRevision), TESSEL_OP(ExperimentsListRevisions), TESSEL_OP(FunctionsCreate),
      TESSEL_OP(FunctionsList), TESSEL_OP(FunctionsGet), TESSEL_OP(FunctionsUpdate), TESSEL_OP(FunctionsDelete),
      TESSEL_OP(FunctionsCreateRevision), TESSEL_OP(FunctionsListRevisions), TESSEL_OP(FunctionsUploadCode),
      TESSEL_OP(FunctionsDownloadCode), TESSEL_OP(InstancesList), TESSEL_OP(InstancesGet),
      TESSEL_OP(ModelDefinitionsCreate), TESSEL_OP(ModelDefinitionsList), TESSEL_OP(ModelDefinitionsGet),
      TESSEL_OP(ModelDefinitionsUpdate), TESSEL_OP(ModelDefinitionsDelete), TESSEL_OP(ModelDefinitionsCreateRevision),
      TESSEL_OP(ModelDefinitionsListRevisions), TESSEL_OP(ModelDefinitionsUploadModel),
      TESSEL_OP(ModelDefinitionsDownloadModel), TESSEL_OP(ModelsCreate), TESSEL_OP(ModelsList), TESSEL_OP(ModelsGet),
      TESSEL_OP(ModelsUpdate), TESSEL_OP(ModelsDelete), TESSEL_OP(ModelsCreateRevision), TESSEL_OP(ModelsListRevisions),
      TESSEL_OP(ModelsListAttachments), TESSEL_OP(ModelsUploadContent), TESSEL_OP(ModelsDownloadContent),
      TESSEL_OP(ModelsDeleteContent), TESSEL_OP(ModelsFilteredDownload), TESSEL_OP(PipelinesCreate),
      TESSEL_OP(PipelinesList), TESSEL_OP(PipelinesGet), TESSEL_OP(PipelinesUpdate), TESSEL_OP(PipelinesDelete),
      TESSEL_OP(PipelinesCreateRevision), TESSEL_OP(PipelinesListRevisions), TESSEL_OP(RemoteTrainingSystemsCreate),
      TESSEL_OP(RemoteTrainingSystemsList), TESSEL_OP(RemoteTrainingSystemsGet), TESSEL_OP(RemoteTrainingSystemsUpdate),
      TESSEL_OP(RemoteTrainingSystemsDelete), TESSEL_OP(RemoteTrainingSystemsCreateRevision),
      TESSEL_OP(RemoteTrainingSystemsListRevisions), TESSEL_OP(TrainingsCreate), TESSEL_OP(TrainingsList),
      TESSEL_OP(TrainingsGet), TESSEL_OP(TrainingsDelete), TESSEL_OP(TrainingDefinitionsCreate),
      TESSEL_OP(TrainingDefinitionsList), TESSEL_OP(TrainingDefinitionsGet), TESSEL_OP(TrainingDefinitionsUpdate),
      TESSEL_OP(TrainingDefinitionsDelete), TESSEL_OP(TrainingDefinitionsCreateRevision),
      TESSEL_OP(TrainingDefinitionsListRevisions),
  };
  return ops;
}
#undef TESSEL_OP

// Each row is looked up by its operation name, its options are filled and the call made, then both
// the outcome and the single recorded request are compared with the row. A last pass checks that
// no operation was left without a row.
TEST(MachineLearningWireTable, EveryOperation) {
  fake::TempHome home;
  // This is the value each request must carry in ML-Instance-ID. It is set before the client is
  // made, and home is declared first so that it outlives both platform and client.
  home.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-1");
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  // One answer for every method and path under /v4/. It is registered once and must survive the
  // Clear in the loop.
  platform.AddRoute("*", "/v4/*", {Answer::Json(200, std::string(kAnswer))});
  HaldenMachineLearningV4Options o;
  o.URL = platform.http_url();
  o.Authenticator = core::NewNoAuthAuthenticator();
  o.Version = *lib::datetime::ParseDate("2021-12-01");
  auto made = NewHaldenMachineLearningV4(o);
  ASSERT_TRUE(made) << made.error().message();
  // The first star opens the result, the second the shared pointer inside it; the reference holds
  // as long as made does.
  Client& client = **made;

  auto rows = wire::LoadRows("tests/sdk/haldenmachinelearningv4/wire_table.json");
  ASSERT_TRUE(rows) << rows.error().message();
  const auto& ops = Operations();
  // Fails when an entry is added or lost without this number being changed too.
  ASSERT_EQ(ops.size(), 81u);
  std::set<std::string> covered;
  // The caller's headers: sent as given, except the instance header, which the call's own replaces.
  const runtime::HeaderMap common = {{"X-Caller", "c"}, {"ML-Instance-ID", "mine"}};

  for (size_t i = 0; i < rows->size(); ++i) {
    const json::Value& row = (*rows)[i];
    const std::string op = wire::Text(row, "op");
    // Rows are counted from 1 in the failure message, so index 0 shows as row 1.
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + op);
    auto call = ops.find(op);
    // Stops before the end iterator is dereferenced below. A failed ASSERT leaves the whole test,
    // so the rows after it do not run, nor does the final coverage check.
    ASSERT_NE(call, ops.end()) << "no such operation";
    covered.insert(op);
    // A fresh copy for each row, so that one row's extra headers do not reach the next. An extra
    // header with the same name as a common one replaces its value.
    runtime::HeaderMap headers = common;
    if (const json::Value* extra = row.Find("headers"))
      for (const auto& [name, value] : extra->as_object()) headers[name] = value.as_string();
    // A row must have this member even if it sets nothing; leaving it out fails the test instead
    // of calling with default options.
    const json::Value* set = row.Find("set");
    ASSERT_NE(set, nullptr);

    // Drops the requests of the row before, so that the count of one below speaks for this call
    // alone.
    platform.Clear();
    std::string fill_error;
    wire::Outcome out = call->second(client, *set, headers, &fill_error);
    // Checked ahead of the outcome, so that a mistake in the row's options is reported as such and
    // not as a failed call.
    ASSERT_EQ(fill_error, "");
    ASSERT_FALSE(out.error) << out.error->message();
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->StatusCode, 200);
    EXPECT_EQ(out.result, wire::Text(row, "result"));
    EXPECT_TRUE(out.result_in_response) << "the response's result is the one handed back";
    // The answer is valid JSON, yet a download must return exactly its seven characters, {"x":1},
    // and not a decoded value.
    if (out.result == "stream") {
      EXPECT_EQ(out.stream, kAnswer) << "a download hands the body back undecoded";
    }

    auto reqs = platform.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs.front();
    wire::ExpectRequest(row, r);
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>("inst-1"));
    // Looking up one value would not show a second header of the same name. The count proves that
    // the caller's "mine" was replaced and not sent next to "inst-1".
    EXPECT_EQ(wire::CountHeader(r, "ML-Instance-ID"), 1u);
    EXPECT_EQ(r.header("X-Caller"), std::optional<std::string>("c"));
  }

  // The lookup in the loop catches rows without an operation; this catches operations without a
  // row. EXPECT carries on after a failure, so all the missing names are listed in one run.
  for (const auto& [name, call] : ops) EXPECT_TRUE(covered.contains(name)) << name << " has no row";
}

}  // namespace
}  // namespace tessel
