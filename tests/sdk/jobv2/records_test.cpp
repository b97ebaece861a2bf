// The job records: the duration rule, the 32-bit float, the configurations that keep unknown
// keys (sorted on writing, the named member winning), the patch helper and the builders.
#include <gtest/gtest.h>

#include <string>

#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/jobv2/jobv2.h"

namespace tessel::sdk::jobv2 {
namespace {

json::Value ParseOrDie(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

template <class T>
std::string Write(const T& record) {
  return json::ToCompact(lib::model::EncodeRecord(T::Info(), &record));
}

TEST(JobRecords, DurationRule) {
  struct Case {
    std::string duration;  // JSON text of the member; empty: key missing
    std::optional<int64_t> value;
    std::string error;  // empty: decodes
  } cases[] = {
      {"1500", 1500, ""},
      {R"("1500")", 1500, ""},
      {R"("-12")", -12, ""},
      {R"("+12")", 12, ""},
      {R"("9223372036854775807")", INT64_MAX, ""},
      {"null", std::nullopt, ""},
      {"", std::nullopt, ""},
      {R"("15x")", std::nullopt, "error unmarshalling property 'duration': the text \"15x\" is not an integer"},
      {R"("")", std::nullopt, "error unmarshalling property 'duration': the text \"\" is not an integer"},
      {R"(" 15")", std::nullopt, "error unmarshalling property 'duration': the text \" 15\" is not an integer"},
      {R"("+-1")", std::nullopt, "error unmarshalling property 'duration': the text \"+-1\" is not an integer"},
      {R"("9223372036854775808")", std::nullopt,
       "error unmarshalling property 'duration': the integer text \"9223372036854775808\" is out of range"},
      // Neither an integer nor a text: the text reading's reason, without the property prefix.
      {"1.5", std::nullopt, "cannot decode number 1.5 into a value of type string"},
      {"true", std::nullopt, "cannot decode bool into a value of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    const std::string text = c.duration.empty() ? R"({"state":"Running"})"
                                                : R"({"state":"Running","duration":)" + c.duration + "}";
    json::Value raw = ParseOrDie(text);
    std::shared_ptr<JobRunEntityJobRun> run;
    auto st = UnmarshalJobRunEntityJobRun(&raw, &run);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(run->Duration, c.value);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // The failure carries every level on the way down.
  json::Value whole = ParseOrDie(R"({"entity":{"job_run":{"duration":"15x"}}})");
  std::shared_ptr<JobRun> run;
  auto st = UnmarshalJobRun(&whole, &run);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "error unmarshalling property 'entity' as JobRunEntity: error unmarshalling property 'job_run' as "
            "JobRunEntityJobRun: error unmarshalling property 'duration': the text \"15x\" is not an integer");
}

TEST(JobRecords, Float32RoundTrip) {
  struct Case {
    std::string in, out, error;
  } cases[] = {
      {"0.25", "0.25", ""},
      {"0.1", "0.1", ""},  // the shortest form of the float, not its binary expansion
      {"3", "3", ""},
      {"16777217", "16777216", ""},  // beyond the float's precision: the nearest float
      {"3.4028234663852886e38", "3.4028235e+38", ""},
      {"1e39", "", "error unmarshalling property 'resource_usage': cannot decode number 1e+39 into a value of type float32"},
      {R"("1")", "", "error unmarshalling property 'resource_usage': cannot decode string into a value of type float32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    json::Value raw = ParseOrDie(R"({"resource_usage":)" + c.in + "}");
    std::shared_ptr<JobRunEntityJobRun> run;
    auto st = UnmarshalJobRunEntityJobRun(&raw, &run);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(Write(*run), R"({"resource_usage":)" + c.out + "}");
    // What was written reads back as the same float.
    json::Value again = ParseOrDie(Write(*run));
    std::shared_ptr<JobRunEntityJobRun> back;
    ASSERT_TRUE(UnmarshalJobRunEntityJobRun(&again, &back));
    EXPECT_EQ(back->ResourceUsage, run->ResourceUsage);
  }
}

TEST(JobRecords, ConfigurationsKeepUnknownKeysSorted) {
  const std::string given = R"({"zeta":true,"env_id":"e-1","env_variables":[],"alpha":null,"env_type":"t"})";
  struct Case {
    std::string record, written;
  } cases[] = {
      // Known keys and kept ones mixed in byte order; an empty list still written, a null kept.
      {"JobPostBodyConfiguration", R"({"alpha":null,"env_id":"e-1","env_type":"t","env_variables":[],"zeta":true})"},
      {"JobRunPostBodyJobRunConfiguration",
       R"({"alpha":null,"env_id":"e-1","env_type":"t","env_variables":[],"zeta":true})"},
      {"JobRuntimeConfiguration", R"({"alpha":null,"env_id":"e-1","env_type":"t","env_variables":[],"zeta":true})"},
  };
  json::Value raw = ParseOrDie(given);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    if (c.record == "JobPostBodyConfiguration") {
      std::shared_ptr<JobPostBodyConfiguration> r;
      ASSERT_TRUE(UnmarshalJobPostBodyConfiguration(&raw, &r));
      EXPECT_EQ(r->EnvID, "e-1");
      ASSERT_TRUE(r->EnvVariables);
      EXPECT_TRUE(r->EnvVariables->empty());
      // env_type is not one of its keys.
      ASSERT_NE(r->GetProperty("env_type"), nullptr);
      EXPECT_EQ(r->GetProperties()->size(), 3u);
      EXPECT_EQ(Write(*r), c.written);
    } else if (c.record == "JobRunPostBodyJobRunConfiguration") {
      std::shared_ptr<JobRunPostBodyJobRunConfiguration> r;
      ASSERT_TRUE(UnmarshalJobRunPostBodyJobRunConfiguration(&raw, &r));
      ASSERT_NE(r->GetProperty("env_id"), nullptr);
      EXPECT_EQ(Write(*r), c.written);
    } else {
      std::shared_ptr<JobRuntimeConfiguration> r;
      ASSERT_TRUE(UnmarshalJobRuntimeConfiguration(&raw, &r));
      EXPECT_EQ(r->EnvType, "t");
      EXPECT_EQ(r->GetProperty("env_type"), nullptr);
      EXPECT_EQ(Write(*r), c.written);
    }
  }

  // The named member wins over a kept key of the same name.
  JobPostBodyConfiguration c;
  c.SetProperty("env_id", json::Value("from-map"));
  EXPECT_EQ(Write(c), R"({"env_id":"from-map"})");
  c.EnvID = "from-field";
  EXPECT_EQ(Write(c), R"({"env_id":"from-field"})");
  // A kept key of a known name goes back into the field when read again; of the wrong type it fails.
  JobPostBodyConfiguration wrong;
  wrong.SetProperty("env_id", json::Value(int64_t{7}));
  json::Value again = ParseOrDie(Write(wrong));
  std::shared_ptr<JobPostBodyConfiguration> back;
  auto st = UnmarshalJobPostBodyConfiguration(&again, &back);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "error unmarshalling property 'env_id': cannot decode number 7 into a value of type string");
  // Nothing at all writes an empty object; outputs nested as a plain record.
  EXPECT_EQ(Write(JobRuntimeConfiguration{}), "{}");
  json::Value outputs = ParseOrDie(R"({"outputs":{},"version":"1"})");
  std::shared_ptr<JobRuntimeConfiguration> rc;
  ASSERT_TRUE(UnmarshalJobRuntimeConfiguration(&outputs, &rc));
  EXPECT_EQ(Write(*rc), R"({"outputs":{},"version":"1"})");
}

TEST(JobRecords, PatchHelperAndBuilders) {
  JobV2 client;
  JobPatchHelperModel helper;
  EXPECT_FALSE(client.NewJobPatchHelperModelPatch(&helper));
  helper.Metadataname = "n";
  helper.Metadatadescription = "";
  auto config = std::make_shared<JobRuntimeConfiguration>();
  config->EnvID = "e";
  config->SetProperty("b", json::Value(int64_t{1}));
  helper.Entityjobconfiguration = config;
  auto patch = client.NewJobPatchHelperModelPatch(&helper);
  ASSERT_TRUE(patch);
  json::Array ops;
  for (const auto& op : *patch) ops.push_back(lib::model::EncodeRecord(JSONPatchOperation::Info(), &op));
  EXPECT_EQ(json::ToCompact(json::Value(std::move(ops))),
            R"([{"op":"add","path":"/entity/job/configuration","value":{"b":1,"env_id":"e"}},)"
            R"({"op":"add","path":"/metadata/description","value":""},{"op":"add","path":"/metadata/name","value":"n"}])");

  auto [job, err] = client.NewJobPostBodyJob(nullptr, "j");
  EXPECT_FALSE(err);
  EXPECT_EQ(Write(*job), R"({"configuration":null,"name":"j"})");
  auto [from, ferr] = client.NewParameterSetsValuesFrom(std::make_shared<ParameterSet>());
  ASSERT_FALSE(ferr);
  EXPECT_NE(ferr.error().message().find("ParameterSetsValuesFrom.ParameterSet.Name"), std::string::npos);
  auto ps = std::make_shared<ParameterSet>();
  ps->Name = "";
  EXPECT_TRUE(client.NewParameterSetsValuesFrom(ps).second);
}

}  // namespace
}  // namespace tessel::sdk::jobv2
