// The machine-learning records: decoding (errors naming the key path, null against absent, the
// loose `tags`, the one-form unions, free JSON kept exactly), the JSON they are written as,
// the builders' checks, the patch builders and the start of the next page.
#include <gtest/gtest.h>

#include "core/unmarshal.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"

namespace tessel {
namespace {

using namespace sdk::haldenmachinelearningv4;

// Bad input marks the test as failed but still returns a default value, so the remaining cases of
// a table run.
json::Value Parse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Gives the compact JSON of a record. The encoder gets a field table and a bare address, so both
// must belong to the same T; comparing this text checks field order and left-out keys along with
// the values.
template <class T>
std::string Written(const T& record) {
  return json::ToCompact(lib::model::EncodeRecord(T::Info(), &record));
}

// Decodes `text` as an answer is decoded (the whole object, no key) and gives the record
// written again, or the error.
template <class T>
std::string Decode(const std::string& text) {
  json::Value v = Parse(text);
  std::shared_ptr<T> out;
  // A status is true on success. The error text gets a prefix so that it cannot be mistaken for a
  // written record in the same want column.
  if (auto s = core::UnmarshalModel(&v, "", &out); !s) return "error: " + s.error().message();
  // Decoding can succeed without making a record; this word keeps that outcome apart from an empty
  // record, which is written as {} or with null keys.
  if (!out) return "absent";
  return Written(*out);
}

struct DecodeCase {
  const char* name;
  // A plain function pointer, so that one table can mix record types: &Decode<Rel> and
  // &Decode<Message> have the same signature.
  std::string (*decode)(const std::string&);
  const char* input;
  const char* want;  // the record written again, or "error: ..."
};

void RunDecodeCases(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT and not ASSERT, so one wrong case does not hide the ones after it; the trace above
    // names the case that failed.
    EXPECT_EQ(c.decode(c.input), c.want);
  }
}

TEST(Records, PresenceAndTypes) {
  // A missing required key is no decoding error: {} read as Rel is written as {"id":null}.
  // Optional fields that are absent are left out, and so are optional lists and maps that are
  // empty, but a present record stays even when empty: of "parameters":{} and "hardware_spec":{}
  // only the second is written again. Errors grow from the outside in, one "error unmarshalling
  // property" part for each level, and name no list index.
  RunDecodeCases({
      {"required written as null", &Decode<Rel>, R"({})", R"({"id":null})"},
      {"null and unknown keys", &Decode<Rel>, R"({"id":null,"rev":"3","more":1})", R"({"id":null,"rev":"3"})"},
      {"a number for a text", &Decode<Rel>, R"({"id":5})",
       "error: error unmarshalling *haldenmachinelearningv4.Rel: error unmarshalling property 'id': cannot decode "
       "number 5 into a value of type string"},
      {"a fraction for an integer", &Decode<HardwareSpecRel>, R"({"num_nodes":2.5})",
       "error: error unmarshalling *haldenmachinelearningv4.HardwareSpecRel: error unmarshalling property "
       "'num_nodes': cannot decode number 2.5 into a value of type int64"},
      {"the first bad key in table order", &Decode<Message>, R"({"text":1,"level":2})",
       "error: error unmarshalling *haldenmachinelearningv4.Message: error unmarshalling property 'level': cannot "
       "decode number 2 into a value of type string"},
      {"a text for a record", &Decode<DataConnectionReference>, R"({"type":"s3","schema":"x"})",
       "error: error unmarshalling *haldenmachinelearningv4.DataConnectionReference: error unmarshalling property "
       "'schema' as *haldenmachinelearningv4.DataSchema: cannot decode string into a value of type property map"},
      {"a null list element is an empty record", &Decode<SystemDetails>, R"({"warnings":[null,{"message":"m"}]})",
       R"({"warnings":[{"message":null},{"message":"m"}]})"},
      {"a bad list element", &Decode<SystemDetails>, R"({"warnings":[{"message":1}]})",
       "error: error unmarshalling *haldenmachinelearningv4.SystemDetails: error unmarshalling property 'warnings' "
       "as []haldenmachinelearningv4.Warning: error unmarshalling property 'message': cannot decode number 1 into a "
       "value of type string"},
      {"empty list kept when required", &Decode<AllContentMetadata>, R"({"total_count":0,"attachments":[]})",
       R"({"total_count":0,"attachments":[]})"},
      {"required keys of an empty answer", &Decode<AllContentMetadata>, R"({})",
       R"({"total_count":null,"attachments":null})"},
      {"optional empty list and map left out", &Decode<ModelDefinitionRel>,
       R"({"id":"m","parameters":{},"hardware_spec":{}})", R"({"id":"m","hardware_spec":{}})"},
      {"false written", &Decode<ContentMetadata>, R"({"persisted":false})",
       R"({"attachment_id":null,"content_format":null,"persisted":false})"},
      {"the key path of a deep failure", &Decode<DeploymentEntityStatus>, R"({"scaling":{"requested_replicas":"2"}})",
       "error: error unmarshalling *haldenmachinelearningv4.DeploymentEntityStatus: error unmarshalling property "
       "'scaling' as *haldenmachinelearningv4.DeploymentEntityStatusScaling: error unmarshalling property "
       "'requested_replicas': cannot decode string into a value of type int64"},
      {"a scaling without its state", &Decode<DeploymentEntityStatus>, R"({"scaling":{},"serving_urls":[]})",
       R"({"scaling":{"state":null}})"},
      {"a number for a date", &Decode<ConsumptionCapacityUnitHours>, R"({"expiration_date":3})",
       "error: error unmarshalling *haldenmachinelearningv4.ConsumptionCapacityUnitHours: error unmarshalling "
       "property 'expiration_date': cannot decode number 3 into a value of type date"},
      {"an object where a number is", &Decode<ConsumptionDetails>, R"({"capacity_unit_hours":{"current":1}})",
       "error: error unmarshalling *haldenmachinelearningv4.ConsumptionDetails: error unmarshalling property "
       "'capacity_unit_hours': cannot decode object into a value of type float64"},
      {"a list where a text is", &Decode<InstanceResourceEntity>, R"({"service_endpoints":["a"]})",
       "error: error unmarshalling *haldenmachinelearningv4.InstanceResourceEntity: error unmarshalling property "
       "'service_endpoints': cannot decode array into a value of type string"},
      {"a page whose element fails", &Decode<ModelResources>, R"({"limit":1,"resources":[{"metadata":{"id":1}}]})",
       "error: error unmarshalling *haldenmachinelearningv4.ModelResources: error unmarshalling property 'resources' "
       "as []haldenmachinelearningv4.ModelResource: error unmarshalling property 'metadata' as "
       "*haldenmachinelearningv4.ModelResourceMetadata: error unmarshalling property 'id': cannot decode number 1 "
       "into a value of type string"},
      {"a model without entity", &Decode<ModelResource>, R"({"metadata":{"id":"m"}})",
       R"({"metadata":{"id":"m","created_at":null}})"},
      {"other resources write their entity", &Decode<PipelineResource>, R"({"metadata":{"id":"p"}})",
       R"({"metadata":{"id":"p","created_at":null},"entity":null})"},
  });
}

// A `tags` value that is no list leaves Tags absent; a list keeps its texts and holds "" for every
// other element; decoding goes on with the next key.
TEST(Records, TolerantTags) {
  // The length of a tags list is kept: ["x",1,null,{},[],true] has six elements and comes back as
  // "x" followed by five empty texts. The leniency covers only the tags key of certain records; a
  // wrong space_id beside it still fails, and ExperimentsCreateOptions rejects the same "x"
  // outright.
  RunDecodeCases({
      {"a text", &Decode<ResourceMeta>, R"({"id":"a","tags":"x","space_id":"s"})",
       R"({"id":"a","created_at":null,"space_id":"s"})"},
      {"a number", &Decode<DeploymentEntity>, R"({"tags":5,"space_id":"s"})", R"({"space_id":"s"})"},
      {"an object", &Decode<TrainingDefinitionResourceMetadata>, R"({"id":"a","tags":{"t":"x"}})",
       R"({"id":"a","created_at":null})"},
      {"a list of texts and more", &Decode<ModelResourceMetadata>, R"({"id":"a","tags":["x",1,null,{},[],true]})",
       R"({"id":"a","created_at":null,"tags":["x","","","","",""]})"},
      {"a text and a number", &Decode<FunctionResourceMetadata>, R"({"id":"a","tags":["a",1],"space_id":"s"})",
       R"({"id":"a","created_at":null,"tags":["a",""],"space_id":"s"})"},
      {"texts are kept", &Decode<PipelineResourceMetadata>, R"({"id":"a","tags":["x","y"]})",
       R"({"id":"a","created_at":null,"tags":["x","y"]})"},
      {"other keys still fail", &Decode<ResourceMeta>, R"({"id":"a","tags":"x","space_id":5})",
       "error: error unmarshalling *haldenmachinelearningv4.ResourceMeta: error unmarshalling property 'space_id': "
       "cannot decode number 5 into a value of type string"},
      {"tags of other records are strict", &Decode<ExperimentsCreateOptions>, R"({"name":"e","tags":"x"})",
       "error: error unmarshalling *haldenmachinelearningv4.ExperimentsCreateOptions: error unmarshalling property "
       "'tags': cannot decode string into a value of type []string"},
  });
}

TEST(Records, MetricUnions) {
  // An object selects the variant whatever its keys are: {"kind":"x"} is accepted, its unknown key
  // is dropped and {} is written. Null leaves the union unset, so its key disappears. Any failure
  // names the interface type of the union first and then the path inside the variant. Federated
  // metrics are a map and are written in key order, so "b" before "a" in the input comes back as
  // "a" before "b".
  RunDecodeCases({
      {"a holdout", &Decode<Metric>, R"({"timestamp":"2024-01-02T03:04:05.000Z","ts_metrics":{"holdout":{"avg_r2":0.5}}})",
       R"({"timestamp":"2024-01-02T03:04:05.000Z","ts_metrics":{"holdout":{"avg_r2":0.5}}})"},
      {"an empty object is the variant", &Decode<Metric>, R"({"ts_metrics":{},"tsad_metrics":{"kind":"x"}})",
       R"({"timestamp":null,"ts_metrics":{},"tsad_metrics":{}})"},
      {"null leaves it empty", &Decode<Metric>, R"({"ts_metrics":null})", R"({"timestamp":null})"},
      {"a list fails naming the union", &Decode<Metric>, R"({"tsad_metrics":[]})",
       "error: error unmarshalling *haldenmachinelearningv4.Metric: error unmarshalling property 'tsad_metrics' as "
       "haldenmachinelearningv4.MetricTsadMetricsIntf: cannot decode array into a value of type property map"},
      {"a failure inside the variant", &Decode<Metric>, R"({"ts_metrics":{"holdout":{"avg_r2":"x"}}})",
       "error: error unmarshalling *haldenmachinelearningv4.Metric: error unmarshalling property 'ts_metrics' as "
       "haldenmachinelearningv4.MetricTsMetricsIntf: error unmarshalling property 'holdout' as "
       "*haldenmachinelearningv4.TsMetricLevels: error unmarshalling property 'avg_r2': cannot decode string into a "
       "value of type float64"},
      {"federated metrics by name", &Decode<Metric>,
       R"({"ml_federated_metrics":{"b":{"global":1.5},"a":{"remote_training_systems":[{"id":"r"}]}}})",
       R"({"timestamp":null,"ml_federated_metrics":{"a":{"remote_training_systems":[{"id":"r"}]},"b":{"global":1.5}}})"},
      {"a text among the plain metrics", &Decode<Metric>, R"({"ml_metrics":{"a":"x"}})",
       "error: error unmarshalling *haldenmachinelearningv4.Metric: error unmarshalling property 'ml_metrics': "
       "cannot decode string into a value of type float64"},
  });
  auto [metric, err] = NewMetric(lib::model::DateTime{});
  // In spite of its name, err is true when the builder succeeded; a default DateTime counts as a
  // given timestamp.
  ASSERT_TRUE(err);
  metric->TsMetrics = std::make_shared<MetricTsMetrics>();
  EXPECT_TRUE(metric->TsMetrics->isaMetricTsMetrics());
  // Searches for the fragment instead of comparing the whole text, because how a default timestamp
  // is written is not the concern here. An empty variant that is set must still appear as {}.
  EXPECT_NE(Written(*metric).find(R"("ts_metrics":{})"), std::string::npos) << Written(*metric);
}

// Free values keep their JSON kinds, integers their exact value, and open objects their keys.
TEST(Records, FreeValues) {
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so any detour
  // through floating point shows up as a changed digit; -9223372036854775808 is the smallest
  // int64. Key order differs by depth: the open object itself is written in key order ("z","a"
  // becomes "a","z"), while an object nested inside a free value keeps the order of its input ("n"
  // before "m").
  RunDecodeCases({
      {"exact integers in an open object", &Decode<ModelDefinitionRel>,
       R"({"id":"m","parameters":{"z":{"n":9007199254740993,"m":[-9223372036854775808]},"a":1.5}})",
       R"({"id":"m","parameters":{"a":1.5,"z":{"n":9007199254740993,"m":[-9223372036854775808]}}})"},
      {"mixed cells of a row", &Decode<ScoringPayload>, R"({"values":[[1,"a",true,null,{"k":2},[3]]],"targets":[[{"t":1}]]})",
       R"({"values":[[1,"a",true,null,{"k":2},[3]]],"targets":[[{"t":1}]]})"},
      {"cells of an optimization table are objects", &Decode<ScoringPayloadOptim>, R"({"id":"i","values":[[{"a":1}],[1]]})",
       "error: error unmarshalling *haldenmachinelearningv4.ScoringPayloadOptim: error unmarshalling property "
       "'values': cannot decode number 1 into a value of type map[string]any"},
      {"any shape of a level", &Decode<TsMetricLevels>, R"({"r2":[1,{"a":2}],"avg_r2":2.5})", R"({"r2":[1,{"a":2}],"avg_r2":2.5})"},
      {"classes of any kind", &Decode<MetricsContext>, R"({"classes":[1,"b",null]})", R"({"classes":[1,"b",null]})"},
      {"an open list of fields", &Decode<DataSchema>, R"({"id":"s","fields":[{"name":"a","n":12345678901234567}]})",
       R"({"id":"s","fields":[{"n":12345678901234567,"name":"a"}]})"},
  });
}

TEST(Records, JsonPatchOperation) {
  // The value is free JSON, so presence and content are separate: false is written as
  // "value":false, while a missing value leaves the key out. Testing the value for truth would
  // lose the first case.
  RunDecodeCases({
      {"no value", &Decode<JSONPatchOperation>, R"({"op":"remove","path":"/a"})", R"({"op":"remove","path":"/a"})"},
      {"false is a value", &Decode<JSONPatchOperation>, R"({"op":"add","path":"/a","value":false})",
       R"({"op":"add","path":"/a","value":false})"},
      {"a move keeps its source", &Decode<JSONPatchOperation>, R"({"op":"move","path":"/a","from":"/b"})",
       R"({"op":"move","path":"/a","from":"/b"})"},
      {"a number for the op", &Decode<JSONPatchOperation>, R"({"op":1})",
       "error: error unmarshalling *haldenmachinelearningv4.JSONPatchOperation: error unmarshalling property 'op': "
       "cannot decode number 1 into a value of type string"},
  });
  auto [op, err] = NewJSONPatchOperation("", "");
  // True means success: two empty texts pass the builder's check, and both are written as ""
  // instead of being left out.
  EXPECT_TRUE(err);
  EXPECT_EQ(Written(*op), R"({"op":"","path":""})");
}

// Turns success into "", which lets the builder table use an empty want for "no error".
std::string OutcomeText(const ::tessel::Status& err) { return err ? "" : err.error().message(); }

// The text for exactly one missing field. The key is the full path and the field its last part, as
// in 'ObjectLocation.Location' and 'Location'. Several failures share one heading line, so the
// case with five missing fields spells its text out.
std::string RequiredLine(const std::string& key, const std::string& field) {
  return "required parameters failed validation:\nKey: '" + key + "' Error:Field validation for '" + field +
         "' failed on the 'required' tag";
}

// A builder fails only on a list, map, record or free value that is absent, or on a record
// given without its required fields; texts always count as given.
TEST(Records, Builders) {
  // A default client without URL or authenticator is enough, since the builders called here only
  // check and fill records.
  HaldenMachineLearningV4 client;
  // Made without the builder, so all five required fields are unset. The check of the outer record
  // has to go into this one to find them.
  auto incomplete = std::make_shared<ConfusionMatrix>();
  // The second list is empty but present, and the complete case below passes with it: a required
  // list has to be given, not filled.
  auto curve = NewRocCurve("c", std::vector<double>{0.1}, std::vector<double>{}).first;
  auto matrix = NewConfusionMatrix("c", 0, 0, 0, 0).first;
  struct Case {
    const char* name;
    // Computed while the table is initialized, so every builder has already run before the first
    // comparison.
    std::string got;
    std::string want;
  } cases[] = {
      {"empty texts", OutcomeText(client.NewRel("").second), ""},
      {"zero counts", OutcomeText(NewConfusionMatrix("", 0, 0, 0, 0).second), ""},
      {"an absent map", OutcomeText(NewObjectLocation("s3", std::nullopt).second),
       RequiredLine("ObjectLocation.Location", "Location")},
      {"an empty map", OutcomeText(NewObjectLocation("s3", std::map<std::string, std::string>{}).second), ""},
      {"an absent list", OutcomeText(client.NewSyncScoringData(std::nullopt).second),
       RequiredLine("SyncScoringData.InputData", "InputData")},
      {"an absent open object", OutcomeText(NewFeatureImportance("s", "t", std::nullopt).second),
       RequiredLine("FeatureImportance.Features", "Features")},
      {"an absent record", OutcomeText(NewMultiClassClassification("c", nullptr, curve).second),
       RequiredLine("MultiClassClassification.ConfusionMatrix", "ConfusionMatrix")},
      {"a record without its fields", OutcomeText(NewMultiClassClassification("c", incomplete, curve).second),
       "required parameters failed validation:\n"
       "Key: 'MultiClassClassification.ConfusionMatrix.TrueClass' Error:Field validation for 'TrueClass' failed on the 'required' tag\n"
       "Key: 'MultiClassClassification.ConfusionMatrix.Tp' Error:Field validation for 'Tp' failed on the 'required' tag\n"
       "Key: 'MultiClassClassification.ConfusionMatrix.Tn' Error:Field validation for 'Tn' failed on the 'required' tag\n"
       "Key: 'MultiClassClassification.ConfusionMatrix.Fp' Error:Field validation for 'Fp' failed on the 'required' tag\n"
       "Key: 'MultiClassClassification.ConfusionMatrix.Fn' Error:Field validation for 'Fn' failed on the 'required' tag"},
      {"complete records", OutcomeText(NewMultiClassClassification("c", matrix, curve).second), ""},
      {"list elements are not checked", OutcomeText(NewContentLocation(std::vector<ContentInfo>{ContentInfo{}}, "t").second), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // An optional list that was not given is left out, in contrast to the required one on the next
  // line.
  EXPECT_EQ(Written(*NewScoringPayloadOptim("i").first), R"({"id":"i"})");
  // The builder reports an error for this call, as the table shows, yet still returns a record
  // that can be dereferenced; its missing required list is written as null.
  EXPECT_EQ(Written(*NewSyncScoringData(std::nullopt).first), R"({"input_data":null})");
  // Zero counts as a value: the four counts are written as 0, neither dropped nor turned into
  // null.
  EXPECT_EQ(Written(*matrix), R"({"true_class":"c","tp":0,"tn":0,"fp":0,"fn":0})");
}

// Writes the operations as one JSON array. "none" stands for no list at all, which stays distinct
// from a list without operations, written as [].
std::string Ops(const std::optional<std::vector<JSONPatchOperation>>& ops) {
  if (!ops) return "none";
  json::Array a;
  for (const auto& op : *ops) a.push_back(lib::model::EncodeRecord(JSONPatchOperation::Info(), &op));
  return json::ToCompact(json::Value(std::move(a)));
}

// One "add" per present field, in the helper's field order, whatever the order of setting.
TEST(Records, PatchBuilders) {
  HaldenMachineLearningV4 client;
  CommonPatchRequestHelper name_only;
  // Set to an empty text, which differs from unset: it yields an operation with "value":"".
  name_only.Name = "";
  CommonPatchRequestHelper empties;
  // emplace makes the object present but empty, and the same goes for the tags after it. Custom is
  // set first here, while the expected patch starts with /tags.
  empties.Custom.emplace();
  empties.Tags.emplace();
  // Fields are filled from the last expected operation back to the first, so a builder that
  // followed the order of setting would produce the reverse list.
  DeploymentPatchRequestHelper all;
  all.RShiny = std::make_shared<DeploymentPatchRequestHelperRShiny>();
  all.HybridPipelineHardwareSpecs.emplace();
  // An empty record that is present is still patched, with the value {}.
  all.HardwareSpec = std::make_shared<HardwareSpecRel>();
  all.Asset = client.NewRel("a").first;
  // The value is beyond what a double holds exactly, so the patch has to carry it as an integer
  // all the way to the text.
  all.Custom = lib::model::AnyMap{{"n", json::Value(int64_t{9007199254740993})}};
  all.Description = "d";
  all.Name = "n";
  all.Tags = std::vector<std::string>{"t"};
  // No field is set, and the builder then returns no list instead of an empty one.
  TrainingDefinitionPatchHelper none;
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"an empty name", Ops(client.NewCommonPatchRequestHelperPatch(&name_only)), R"([{"op":"add","path":"/name","value":""}])"},
      {"empty list and object", Ops(client.NewCommonPatchRequestHelperPatch(&empties)),
       R"([{"op":"add","path":"/tags","value":[]},{"op":"add","path":"/custom","value":{}}])"},
      {"every field", Ops(client.NewDeploymentPatchRequestHelperPatch(&all)),
       R"([{"op":"add","path":"/tags","value":["t"]},{"op":"add","path":"/name","value":"n"},)"
       R"({"op":"add","path":"/description","value":"d"},{"op":"add","path":"/custom","value":{"n":9007199254740993}},)"
       R"({"op":"add","path":"/asset","value":{"id":"a"}},{"op":"add","path":"/hardware_spec","value":{}},)"
       R"({"op":"add","path":"/hybrid_pipeline_hardware_specs","value":[]},)"
       R"({"op":"add","path":"/r_shiny","value":{"authentication":null}}])"},
      {"nothing set", Ops(client.NewTrainingDefinitionPatchHelperPatch(&none)), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The start of the next page comes from the `start` query value of the next link alone.
TEST(Records, NextStart) {
  // Query values are decoded: p%2F3 becomes p/3 and a+b becomes "a b". With repeated keys only the
  // first counts, even when it is empty, so start=&start=b gives no token and does not fall back
  // to b. In %zz the percent sign is not followed by hex digits, which is an error and not a
  // missing token.
  struct Case {
    // An empty text is a different case from null: the link record exists, but its address is
    // empty.
    const char* href;  // null: no next link
    const char* start;  // null: none
    bool fails;
  } cases[] = {
      {nullptr, nullptr, false},
      {"", nullptr, false},
      {"https://ml.example/v4/trainings?limit=5&start=p2", "p2", false},
      {"/v4/trainings?start=p%2F3&limit=5", "p/3", false},
      {"/v4/trainings?limit=5", nullptr, false},
      {"/v4/trainings?start=a&start=b", "a", false},
      {"/v4/trainings?start=&start=b", nullptr, false},
      {"/v4/trainings?start=a+b", "a b", false},
      {"/v4/trainings?start=%zz", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href ? c.href : "(no link)");
    // A fresh page for each case, so Next stays null unless this case sets it.
    TrainingResources page;
    if (c.href) {
      page.Next = std::make_shared<TrainingResourcesNext>();
      page.Next->Href = c.href;
    }
    auto got = page.GetNextStart();
    // Two layers are checked: the outer one tells whether the link could be read, the inner one
    // whether it held a token. ASSERT leaves the test on a mismatch, because the lines below open
    // the outer layer.
    ASSERT_EQ(got.has_value(), !c.fails);
    if (c.fails) continue;
    EXPECT_EQ(got->has_value(), c.start != nullptr);
    // The second condition guards the dereference: the EXPECT above does not stop the test when
    // the token is missing.
    if (c.start && *got) { EXPECT_EQ(**got, c.start); }
  }
  // Uses another page type, whose link is the PaginationNext record instead of one of its own, to
  // show that the token is read in the same way.
  ModelResources models;
  models.Next = std::make_shared<PaginationNext>();
  models.Next->Href = "/v4/models?start=m2";
  ASSERT_TRUE(models.GetNextStart());
  EXPECT_EQ(models.GetNextStart()->value_or(""), "m2") << "a page without items still names the next one";
}

}  // namespace
}  // namespace tessel
