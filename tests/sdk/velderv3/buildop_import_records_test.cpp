// Data-integration records decoded and written back: build-operator options as a JSON record
// of their own (the id always written, "Headers" null when absent, empty members left out,
// yes/no texts that refuse JSON booleans), the import status with
// every counter and its required members written as null, the flows to export, the library
// and rule records, and wrong types naming their property.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/velderv3/record_io.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;
using namespace velder_records;

// The job tool fills the options from a stored build-operator entity.
TEST(VelderBuildopOptions, FromAStoredEntity) {
  // The text holds an id, a type and one nested branch, so this shows two things at once: a branch
  // is decoded down to its innermost member, and keys that are not in the text leave their members
  // unset.
  auto o = Decode<GenerateVelderBuildopOptions>(
      R"({"data_intg_bldop_id":"b1","type":"wrapped","wrapped":{"interfaces":{"inputs_order":"in0|in1"}}})",
      &UnmarshalGenerateVelderBuildopOptions);
  ASSERT_TRUE(o) << o.error().message();
  // The first star takes the value out of the result and the second follows the pointer it holds,
  // which is why the assertion on the result has to come first.
  const auto& opts = **o;
  EXPECT_EQ(opts.DataIntgBldopID, std::optional<std::string>("b1"));
  EXPECT_EQ(opts.Type, std::optional<std::string>("wrapped"));
  // Both pointers are tested before the next line goes through them. A failed ASSERT leaves the
  // test, so a record without the branch is reported instead of being dereferenced.
  ASSERT_TRUE(opts.Wrapped && opts.Wrapped->Interfaces);
  EXPECT_EQ(opts.Wrapped->Interfaces->InputsOrder, std::optional<std::string>("in0|in1"));
  // These members must be unset, not filled with an empty value. The difference shows when the
  // record is written again: absent headers come out as null, while headers given as {} come out
  // as {}.
  EXPECT_FALSE(opts.Build || opts.Creator || opts.General || opts.Properties || opts.Schemas || opts.UiData ||
               opts.CatalogID || opts.ProjectID || opts.SpaceID || opts.RuntimeType || opts.Headers);
}

TEST(VelderBuildopOptions, RoundTrip) {
  // The rows are compared as text, so key order and nulls count as much as values. Inputs give
  // many keys out of order to show that the output order comes from the record. In the row with
  // empty lists, "input" and "transfer" disappear while "auto_write":false and "pre_loop":"" stay,
  // because false and an empty text are values. "name_value":[] goes as well, but its neighbour
  // "success_codes" keeps the whole "exit_codes" branch alive.
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"nothing: the id and the headers as null", "{}", R"({"data_intg_bldop_id":null,"Headers":null})"},
      {"query options and headers under their keys",
       R"({"Headers":{"X-A":"1"},"runtime_type":"dspxosh","project_id":"p","data_intg_bldop_id":"b"})",
       R"({"data_intg_bldop_id":"b","project_id":"p","runtime_type":"dspxosh","Headers":{"X-A":"1"}})"},
      // As a record the empty lists and objects are left out at every level; the request body
      // keeps those at its top (the wire table).
      {"empty lists and objects left out, the headers kept",
       R"({"data_intg_bldop_id":"b","properties":[],"schemas":[],"ui_data":{},"Headers":{},
          "build":{"interfaces":{"input":[],"output":[{"id":"o","auto_write":false}],"transfer":[]},"logic":{"pre_loop":""}},
          "wrapped":{"environment":{"exit_codes":{"failure_codes":[],"success_codes":["0","-1"]},"name_value":[]}}})",
       R"({"data_intg_bldop_id":"b","build":{"interfaces":{"output":[{"auto_write":false,"id":"o"}]},"logic":{"pre_loop":""}},)"
       R"("wrapped":{"environment":{"exit_codes":{"success_codes":["0","-1"]}}},"Headers":{}})"},
      {"every member of the records in field order",
       R"({"data_intg_bldop_id":"b","general":{"wrapped_name":"w","class_name":"c","command":"sort","execmode":"default_par",
          "node_type_name":"n","operator_name":"o"},"creator":{"version":"1","author":"a","vendor":"v"},
          "properties":[{"use_quoting":"false","template":"t","required":"true","repeats":"false","property_name":"p",
          "prompt":"q","parents":"x","list_values":"a,b","hidden":"false","description":"d","default_value":"1",
          "data_type":"Integer","conversion":"c","conditions":"k","category":"g"}],
          "wrapped":{"interfaces":{"output":[{"use_stream":true,"table_name":"t","named_pipe":"np","link_name":"l",
          "is_command_line":false,"id":"i","file_descriptor":"stdout","argument_variable_name":"v"}],"outputs_order":"i"},
          "environment":{"name_value":[{"value":"1","name":"N"}],"exit_codes":{"all_exit_codes_successful":true}}},
          "build":{"logic":{"pre_loop":"a","post_loop":"b","per_record":"c","definitions":"d"},
          "interfaces":{"transfer":[{"separate":true,"output":"o","input":"i","auto_transfer":false}],
          "input":[{"table_name":"t","runtime_column_propagation":true,"port_name":"in","id":"i","auto_read":true,"alias":"a"}]}}})",
       R"({"data_intg_bldop_id":"b","build":{"interfaces":{"input":[{"alias":"a","auto_read":true,"id":"i","port_name":"in",)"
       R"("runtime_column_propagation":true,"table_name":"t"}],"transfer":[{"auto_transfer":false,"input":"i","output":"o",)"
       R"("separate":true}]},"logic":{"definitions":"d","per_record":"c","post_loop":"b","pre_loop":"a"}},)"
       R"("creator":{"author":"a","vendor":"v","version":"1"},"general":{"class_name":"c","command":"sort",)"
       R"("execmode":"default_par","node_type_name":"n","operator_name":"o","wrapped_name":"w"},)"
       R"("properties":[{"category":"g","conditions":"k","conversion":"c","data_type":"Integer","default_value":"1",)"
       R"("description":"d","hidden":"false","list_values":"a,b","parents":"x","prompt":"q","property_name":"p",)"
       R"("repeats":"false","required":"true","template":"t","use_quoting":"false"}],)"
       R"("wrapped":{"environment":{"exit_codes":{"all_exit_codes_successful":true},"name_value":[{"name":"N","value":"1"}]},)"
       R"("interfaces":{"output":[{"argument_variable_name":"v","file_descriptor":"stdout","id":"i","is_command_line":false,)"
       R"("link_name":"l","named_pipe":"np","table_name":"t","use_stream":true}],"outputs_order":"i"}},"Headers":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoding and writing back happen in one call, so a member lost in either half shows up as a
    // difference in the text. An error from the decoding half arrives here as a failed result.
    auto out = RoundTrip<GenerateVelderBuildopOptions>(c.in, &UnmarshalGenerateVelderBuildopOptions);
    ASSERT_TRUE(out) << out.error().message();
    // The left side is a std::string, so this compares contents although the expected text is a
    // plain character pointer.
    EXPECT_EQ(*out, c.out);
  }
}

// A wrong JSON type anywhere fails the whole record; the error names the property.
TEST(VelderBuildopAndStatus, WrongTypeNamesTheProperty) {
  // The rows decode different record types, each with its own unmarshal function, so they cannot
  // share one function pointer. Wrapping the call in a std::function hides the type and leaves a
  // common result, the text written back or an error.
  struct Case {
    const char* name;
    std::function<Result<std::string>()> decode;
    // The bare key as it stands in the JSON text; the quotes around it are added where the message
    // is searched.
    const char* property;
  } cases[] = {
      {"\"required\" as a JSON boolean",
       [] {
         // The yes/no members of a property are texts, as in the round trip above, where
         // "required":"true" is accepted. A JSON true is refused and not turned into text.
         return RoundTrip<GenerateVelderBuildopOptions>(R"({"properties":[{"required":true}]})",
                                                        &UnmarshalGenerateVelderBuildopOptions);
       },
       "required"},
      {"headers as a list",
       [] { return RoundTrip<GenerateVelderBuildopOptions>(R"({"Headers":[]})", &UnmarshalGenerateVelderBuildopOptions); },
       "Headers"},
      {"exit codes as numbers",
       [] {
         // The list itself has the right type here and its element is wrong: 0 is a number, while
         // the round trip above uses "0" and "-1" as texts. The error is expected to name the
         // list's key.
         return RoundTrip<BuildopWrappedEnvironmentExitCodes>(R"({"success_codes":[0]})",
                                                              &UnmarshalBuildopWrappedEnvironmentExitCodes);
       },
       "success_codes"},
      {"entity status as a number",
       [] { return RoundTrip<ImportResponse>(R"({"entity":{"status":1}})", &UnmarshalImportResponse); }, "status"},
      {"a counter as text",
       [] { return RoundTrip<ImportResponse>(R"({"entity":{"tally":{"total":"3"}}})", &UnmarshalImportResponse); },
       "total"},
      {"library total as text", [] { return RoundTrip<LibraryList>(R"({"total":"2"})", &UnmarshalLibraryList); },
       "total"},
      {"register deep in a rule tree",
       [] {
         // The wrong value sits two levels of "children" down, so the inner error has to survive
         // being passed up through both lists for the key to appear in the final message.
         return RoundTrip<QualityFolder>(R"({"children":[{"children":[{"register":"yes"}]}]})", &UnmarshalQualityFolder);
       },
       "register"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = c.decode();
    // If a row is accepted by mistake, the text written back is printed, which shows what the
    // wrong value was turned into. The dereference runs only when the assertion fails, and then
    // the result does hold a value.
    ASSERT_FALSE(s) << *s;
    // Searching with the quotes makes the match exact: 'total' is not found in a message that
    // names only a longer key such as 'parallel_jobs_total'.
    EXPECT_NE(s.error().message().find(std::string("'") + c.property + "'"), std::string::npos) << s.error().message();
  }
  // The entity's status is named inside the entity's own error.
  auto status = Decode<ImportResponse>(R"({"entity":{"status":1}})", &UnmarshalImportResponse);
  ASSERT_FALSE(status);
  const std::string text = status.error().message();
  // The table row with this same input already requires 'status' in the message, so the order is
  // what is added here: the outer key comes before the inner one. If 'entity' were missing, find
  // would give npos, the largest value, and the comparison would fail.
  EXPECT_LT(text.find("'entity'"), text.find("'status'")) << text;
}

// One text serves both as input and as expected output, so its keys must stay in the order the
// encoder writes them and without spaces. The values run from 1 to 28 in key order, which lets the
// test work out a counter's expected value from its position; the last key breaks the run on
// purpose with a large number. A new counter put in the middle shifts the numbers after it and
// needs the same place in the array of the test below.
constexpr const char* kEveryCounter =
    R"({"build_stages_total":1,"connection_creation_failed":2,"connections_total":3,"custom_stages_total":4,)"
    R"("data_quality_spec_total":5,"deprecated":6,"failed":7,"flow_compilation_failed":8,"flow_creation_failed":9,)"
    R"("function_libraries_total":10,"imported":11,"java_libraries_total":12,"job_creation_failed":13,)"
    R"("message_handlers_total":14,"parallel_jobs_total":15,"parameter_sets_total":16,"pending":17,"renamed":18,)"
    R"("replaced":19,"routines_total":20,"sequence_job_creation_failed":21,"sequence_jobs_total":22,"skipped":23,)"
    R"("subflows_total":24,"table_definitions_total":25,"total":26,"unsupported":27,"wrapped_stages_total":28,)"
    R"("xml_schema_libraries_total":9007199254740993})";

TEST(VelderImportStatus, EveryCounterAndMember) {
  // Keys are given in reverse of the order in which they are written back, so output that merely
  // echoed the input would fail. "extra" belongs to no member and has to be dropped without an
  // error. Some times have no fraction and one has .678, to show how both are written. The first
  // piece is wrapped in std::string because two character pointers cannot be joined with a plus
  // sign.
  const std::string in =
      std::string(R"({"metadata":{"url":"https://h/v3/migration/zip_imports/i1","project_name":"pn","project_id":"p",)"
                  R"("name":"n","modified_at":"2026-01-02T03:04:05.678Z","id":"i1","created_by":"u",)"
                  R"("created_at":"2026-01-02T03:04:05Z","catalog_id":"c","extra":1},)"
                  R"("entity":{"tally":)") +
      kEveryCounter +
      R"(,"status":"completed","start_time":"2026-01-02T03:04:05Z","remaining_time":0,"on_failure":"stop",)"
      R"("notifications":[{"status":"sent","id":"n1","created_at":"2026-01-02T03:04:05Z"}],"name":"imp",)"
      R"("missing_assets":[{"type":"connection","name":"db"}],"import_type":"zip","import_error":"",)"
      R"("import_data_flows":[{"warnings":[{"type":"w","name":"n","description":"d"}],"type":"t","status":"imported",)"
      R"("ref_asset_id":"r","original_name":"o","name":"f","job_type":"jt","job_name":"j","job_id":"jid","id":"fid",)"
      R"("errors":[{"type":"e","stage_type":"s","name":"n","description":"d"}],"end_time":"2026-01-02T03:04:06Z",)"
      R"("conflict_resolution_status":"renamed"}],"end_time":"2026-01-02T03:05:00Z","elapsed_time":"55s",)"
      R"("conflict_resolution":"rename","cancelled_by":"x"}})";
  auto r = Decode<ImportResponse>(in, &UnmarshalImportResponse);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE((*r)->Entity && (*r)->Entity->Tally);
  // This refers into the record that the result holds, so the result has to stay alive for the
  // rest of the test.
  const ImportCount& t = *(*r)->Entity->Tally;
  // The members stand in the order of the keys in kEveryCounter, since the loop below ties
  // position to value. The XML schema counter is left out because its value does not follow the
  // run.
  const std::optional<int64_t> counters[] = {
      t.BuildStagesTotal,      t.ConnectionCreationFailed, t.ConnectionsTotal,       t.CustomStagesTotal,
      t.DataQualitySpecTotal,  t.Deprecated,               t.Failed,                 t.FlowCompilationFailed,
      t.FlowCreationFailed,    t.FunctionLibrariesTotal,   t.Imported,               t.JavaLibrariesTotal,
      t.JobCreationFailed,     t.MessageHandlersTotal,     t.ParallelJobsTotal,      t.ParameterSetsTotal,
      t.Pending,               t.Renamed,                  t.Replaced,               t.RoutinesTotal,
      t.SequenceJobCreationFailed, t.SequenceJobsTotal,    t.Skipped,                t.SubflowsTotal,
      t.TableDefinitionsTotal, t.Total,                    t.Unsupported,            t.WrappedStagesTotal,
  };
  // Index 0 expects 1 (BuildStagesTotal) and index 27 expects 28 (WrappedStagesTotal). As no two
  // values are equal, a key decoded into a neighbour's member is caught, and the index printed
  // tells which one.
  for (size_t i = 0; i < std::size(counters); ++i) EXPECT_EQ(counters[i], std::optional<int64_t>(i + 1)) << i;
  // The number is 2^53 + 1, the first whole number a double cannot hold. A decoder going through
  // floating point would give 9007199254740992 here.
  EXPECT_EQ(t.XmlSchemaLibrariesTotal, std::optional<int64_t>(9007199254740993)) << "integers stay integers";
  EXPECT_EQ(Encode(t), kEveryCounter);
  EXPECT_EQ((*r)->Metadata->ID, std::optional<std::string>("i1"));
  // A zero has to arrive as a present value and not as an unset member, or "remaining_time":0
  // would be missing from the text expected below.
  EXPECT_EQ((*r)->Entity->RemainingTime, std::optional<int64_t>(0));
  // The counters' text is set into the middle of the whole record, so the nested tally must be
  // written just as it is on its own. Times without a fraction gain one: 03:04:05Z becomes
  // 03:04:05.000Z, while .678 stays. "import_error":"" is kept, as an empty text is not an empty
  // list, and "extra" is gone.
  EXPECT_EQ(Encode(**r),
            std::string(R"({"entity":{"cancelled_by":"x","conflict_resolution":"rename","elapsed_time":"55s",)"
                        R"("end_time":"2026-01-02T03:05:00.000Z","import_data_flows":[{"conflict_resolution_status":"renamed",)"
                        R"("end_time":"2026-01-02T03:04:06.000Z","errors":[{"description":"d","name":"n","stage_type":"s","type":"e"}],)"
                        R"("id":"fid","job_id":"jid","job_name":"j","job_type":"jt","name":"f","original_name":"o",)"
                        R"("ref_asset_id":"r","status":"imported","type":"t","warnings":[{"description":"d","name":"n","type":"w"}]}],)"
                        R"("import_error":"","import_type":"zip","missing_assets":[{"name":"db","type":"connection"}],"name":"imp",)"
                        R"("notifications":[{"created_at":"2026-01-02T03:04:05.000Z","id":"n1","status":"sent"}],"on_failure":"stop",)"
                        R"("remaining_time":0,"start_time":"2026-01-02T03:04:05.000Z","status":"completed","tally":)") +
                kEveryCounter +
                R"(},"metadata":{"catalog_id":"c","created_at":"2026-01-02T03:04:05.000Z","created_by":"u","id":"i1",)"
                R"("modified_at":"2026-01-02T03:04:05.678Z","name":"n","project_id":"p","project_name":"pn",)"
                R"("url":"https://h/v3/migration/zip_imports/i1"}})");
}

// Required members are written as null when absent; the others, and empty lists, are left out.
TEST(VelderImportStatus, WrittenBack) {
  // Whether a missing member becomes null depends on the record it belongs to, and that is applied
  // at each level present. With "metadata":{} the object is written with its own "id" and "url" as
  // null; with no "metadata" at all the null stands in its place and nothing below it is written.
  struct Case {
    const char* name;
    std::function<Result<std::string>()> encode;
    // The same key can follow different rules in different places: a missing "id" is null at the
    // top of a dependency tree but left out inside a dependency, where "name" and "type" are the
    // ones written as null.
    const char* out;
  } cases[] = {
      {"an answer without a tally",
       [] { return RoundTrip<ImportResponse>(R"({"entity":{"notifications":[]},"metadata":{}})", &UnmarshalImportResponse); },
       R"({"entity":{"import_data_flows":null,"status":null},"metadata":{"id":null,"url":null}})"},
      {"nothing", [] { return RoundTrip<ImportResponse>("{}", &UnmarshalImportResponse); },
       R"({"entity":null,"metadata":null})"},
      {"counters of 0 and the required ones as null",
       [] { return RoundTrip<ImportCount>(R"({"total":0,"routines_total":0})", &UnmarshalImportCount); },
       R"({"deprecated":null,"failed":null,"imported":null,"pending":null,"renamed":null,"replaced":null,)"
       R"("routines_total":0,"skipped":null,"total":0,"unsupported":null})"},
      {"a flow to export: volatile false kept, empty dependencies left out",
       [] {
         // The row pairs two values that look alike: false is a value and is written, an empty
         // list is left out.
         return RoundTrip<FlowDependencyTree>(R"({"volatile":false,"dependencies":[],"id":"f"})", &UnmarshalFlowDependencyTree);
       },
       R"({"id":"f","volatile":false})"},
      {"a dependency without its members",
       [] { return RoundTrip<FlowDependencyTree>(R"({"dependencies":[{"id":"d"},{}]})", &UnmarshalFlowDependencyTree); },
       R"({"dependencies":[{"id":"d","name":null,"type":null},{"name":null,"type":null}],"id":null})"},
      {"build-operator answer",
       [] {
         // The message is passed through as free JSON: the list of numbers under "n" comes back as
         // it was, and the keys are written in sorted order, "n" before "result".
         return RoundTrip<GenerateBuildOpResponse>(R"({"type":"t","message":{"result":"success","n":[1]}})",
                                                   &UnmarshalGenerateBuildOpResponse);
       },
       R"({"message":{"n":[1],"result":"success"},"type":"t"})"},
      {"a library with its files and problems",
       [] {
         // "skips":[] is given and must vanish, while the lists beside it have one entry and are
         // kept. Those entries are records of their own, so their keys are reordered too:
         // "column_number" moves ahead of "line_number".
         return RoundTrip<Library>(R"({"total_error":1,"errors":[{"line_number":3,"column_number":7,"message":"m","resource_id":"a.xsd"}],)"
                                   R"("skips":[],"attachments":[{"name":"a.xsd","size":10,"uri":"u","namespace":"ns"}],)"
                                   R"("metadata":{"name":"lib","owner_id":"o"},"parse_status":"ok","library_id":"l1"})",
                                   &UnmarshalLibrary);
       },
       R"({"attachments":[{"name":"a.xsd","namespace":"ns","size":10,"uri":"u"}],"errors":[{"column_number":7,)"
       R"("line_number":3,"message":"m","resource_id":"a.xsd"}],"library_id":"l1","metadata":{"name":"lib","owner_id":"o"},)"
       R"("parse_status":"ok","total_error":1})"},
      {"a test result",
       [] {
         // The token "100" is text and the length 3 is a number, and both have to keep their JSON
         // type on the way through.
         return RoundTrip<RulePropertiesList>(R"({"rows":[{"type":"T","token":"100","name":"n","length":3,"expression":"e","desc":"d"}]})",
                                              &UnmarshalRulePropertiesList);
       },
       R"({"rows":[{"desc":"d","expression":"e","length":3,"name":"n","token":"100","type":"T"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = c.encode();
    // A failed ASSERT ends the whole test, so the rows after it do not run, whereas a failed
    // EXPECT below lets the loop go on. The trace adds the row's name to either message.
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, c.out);
  }
}

}  // namespace
}  // namespace tessel
