// The import status reports: each layout's edge cases as a record and its exact text, and the
// cleaning of one error description rule by rule.
#include <gtest/gtest.h>

#include <string>

#include "lib/json/json.h"
#include "plugin/commands/veljob/transfer/migration.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;

v3::ImportResponse Status(const std::string& json) {
  v3::ImportResponse r;
  EXPECT_TRUE(DecodeAnswer(json, r)) << json;
  return r;
}

TEST(ImportReport, Layouts) {
  using Printer = std::string (*)(v3::ImportResponse&);
  const Printer whole = [](v3::ImportResponse& r) { return ImportResponseText(r); };
  const Printer errors = [](v3::ImportResponse& r) { return ImportErrorsText(r); };
  const Printer unsupported = [](v3::ImportResponse& r) { return UnsupportedText(r); };
  const Printer warnings = [](v3::ImportResponse& r) { return WarningsText(r); };
  struct Case {
    const char* name;
    Printer print;
    std::string record;
    std::string text;
  };
  const std::string empty = R"({"metadata":{"id":"m-1"},"entity":{"status":"completed","import_data_flows":[],)"
                            R"("tally":{"total":1,"failed":0}}})";
  const Case cases[] = {
      {"whole: no objects, id and tally", whole, empty,
       "\nID:       m-1\nSummary\n{\n    \"deprecated\": null,\n    \"failed\": 0,\n    \"imported\": null,\n"
       "    \"pending\": null,\n    \"renamed\": null,\n    \"replaced\": null,\n    \"skipped\": null,\n"
       "    \"total\": 1,\n    \"unsupported\": null\n}\n"},
      {"whole: no id, no tally; an empty error list and a job", whole,
       R"({"metadata":{"created_at":"2024-01-02T03:04:05.6Z"},"entity":{"import_data_flows":[)"
       R"({"name":"f","type":"data_intg_flow","status":"failed","errors":[],"job_name":"J"},{"name":"g","status":"ok"}]}})",
       "\nID:       Nil\nCreated   2024-01-02T03:04:05.600Z\ndata_intg_flow:     f failed\nJob:      J\n[]\n"
       "\nNil:     g ok\n\nSummary\n"},
      {"whole: an error list as JSON", whole,
       R"({"entity":{"import_data_flows":[{"name":"f","type":"t","status":"s","errors":[{"name":"n","type":"x<&>"}]}]}})",
       "\nID:       Nil\nt:     f s\n[\n    {\n        \"name\": \"n\",\n        \"type\": \"x\\u003c\\u0026\\u003e\"\n    }\n]\n"
       "\nSummary\n"},
      {"errors: no objects", errors, empty, ""},
      {"errors: sorted, display names, an empty list listed, an absent one not", errors,
       R"({"entity":{"import_data_flows":[)"
       R"({"name":"b","type":"parameter_set","status":"failed","errors":[{"name":"e","type":"t","description":"bad value"}]},)"
       R"({"name":"a","type":"parameter_set","status":"failed","errors":[]},)"
       R"({"name":"z","type":"my_type","status":"failed","errors":[{"name":"e","type":"t"}]},)"
       R"({"name":"c","type":"connection","status":"completed"}]}})",
       "\nmy_type: z failed\nError:\n  Nil\n\nParameter Set: a failed\n\nParameter Set: b failed\nError:\n"
       "  bad value\n"},
      {"unsupported: by type, names once, a description that does not match", unsupported,
       R"({"entity":{"import_data_flows":[{"name":"s","status":"x","warnings":[)"
       R"({"name":"w","type":"unsupported_function","description":"Sequence job function `Fn` is currently unsupported"},)"
       R"({"name":"w","type":"unsupported_function","description":"Sequence job function 'Fn' is currently unsupported"},)"
       R"({"name":"w","type":"unsupported_function","description":"something else"},)"
       R"({"name":"w","type":"unsupported_routine_activity","description":"Unsupported routine activity: Routine activity 'A1', referencing 'R9', is not supported. See."},)"
       R"({"name":"w","type":"unsupported_stored_procedure_transform","description":"Stored Procedure type 'SP' is not supported in stage 'St'"},)"
       R"({"name":"w","type":"other","description":"Sequence job function 'X' is currently unsupported"}]}]}})",
       "\nUnsupported:\n  unsupported_function\n    \n    Fn\n  unsupported_routine_activity\n    R9\n"
       "  unsupported_stored_procedure_transform\n    SP\n"},
      {"unsupported: none met", unsupported, empty, ""},
      {"warnings: sorted, an absent list left out, an empty one listed", warnings,
       R"({"entity":{"import_data_flows":[)"
       R"({"name":"y","type":"data_intg_flow","status":"s","warnings":[{"name":"w","type":"t","description":"check it"},{"name":"w","type":"t"}]},)"
       R"({"name":"x","type":"data_intg_flow","status":"s","warnings":[]},)"
       R"({"name":"q","type":"odd_type","status":"s"}]}})",
       "\nWarnings:\n\nVelder Flow: x\n\nVelder Flow: y\n  check it\n  Nil\n"},
      {"warnings: no objects", warnings, empty, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v3::ImportResponse r = Status(c.record);
    EXPECT_EQ(c.print(r), c.text);
    // The sorting printers leave the record's list in their order.
    if (c.print == errors && r.Entity->ImportDataFlows && r.Entity->ImportDataFlows->size() == 4) {
      EXPECT_EQ(*(*r.Entity->ImportDataFlows)[0].Name, "c");
    }
  }
}

TEST(ImportReport, ProcessError) {
  struct Case {
    const char* name;
    std::string description;
    std::string cleaned;
  };
  const Case cases[] = {
      {"gateway timeout, whatever else", "x {'a':1} Exception : Error 504 - Gateway Timeout and more",
       "  Exception : Error 504 - Gateway Timeout\n"},
      {"no brace", "plain words", "  plain words\n"},
      {"a blank before single-quoted JSON, one character after it",
       "Failed: {'details':{'error_message':'the message'}}.", "  the message\n"},
      {"the same object first is read unchanged and is no JSON", "{'details':{'error_message':'m'}}", ""},
      {"an object first", R"({"details":{"error_message":"m"}})", "  m\n"},
      {"a brace in prose", "see {this} here", "   {this} her\n"},
      {"errors list, elements without a message add nothing",
       R"(x {"details":{"errors":[{"message":"one"},{"code":2},{"message":"two"}]}}!)", "  one\n  two\n"},
      {"an empty errors list", R"(x {"details":{"errors":[]}}!)", ""},
      {"exceptions: reason, else message", R"(x {"details":{"message":{"exceptions":[{"error_property_reason":"r",)"
                                           R"("error_message":"no"},{"error_message":"m"},{}]}}}!)",
       "  r\n  m\n"},
      {"empty exceptions", R"(x {"details":{"message":{"exceptions":[]}}}!)", ""},
      {"details that are no object", R"(x {"details":"text"}!)", ""},
      {"a number as the message", R"(x {"details":{"error_message":42}}!)", "  42\n"},
      {"pipeline translation detail",
       R"(Error: {"code":500,"msg":"error translating pipeline to Tekton","error_details":"bad node"}} tail)",
       "  \"bad node\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processError(c.description), c.cleaned);
  }
}

TEST(ImportReport, PipelineTranslationError) {
  EXPECT_EQ(pipelineTranslationError(R"(error translating pipeline to Tekton, "error_details":{"a":{"b":1}}}})"),
            R"({"a":{"b":1}})");
  EXPECT_EQ(pipelineTranslationError(R"(other failure "error_details":{"a":1}}})"), "");
  EXPECT_EQ(pipelineTranslationError("error translating pipeline to Tekton without details"), "");
  // The dot does not cross a line end.
  EXPECT_EQ(pipelineTranslationError("error translating pipeline to Tekton\n\"error_details\":x\n}}"), "");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
