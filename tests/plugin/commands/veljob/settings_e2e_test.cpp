// The scope's data-integration settings on the real program against the local platform: each
// value the update accepts and refuses, the environment list and retention rules, the message
// handler lookup, the body written back with two blanks, and the get's output forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "fakeplatform/flows.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using nlohmann::json;

// The read uses this path as it stands. The write adds a slash and the asset_id found by the read,
// which is why SetUp routes the PUT to a path with an id segment.
constexpr const char* kSettingsPath = "/data_intg/v3/assets/velder_settings";

// The record is chosen so that changes show. With e-1 listed twice, a list written back
// deduplicated (e-1, e-2) differs from one printed as read (e-1, e-2, e-1). The member "unknown"
// survives a write but is left out of what the get prints.
const std::string kProjectSettings =
    R"({"formatDateString":"yyyy:mm:dd","formatDecimalSeparator":".","formatTimeString":"hh:mm:ss",)"
    R"("formatTimestampString":"","nlsMap":"UTF-8","runArtifactRetention":{"enabled":true,"retentionData":{"amount":10}},)"
    R"("runEnvironmentIds":["e-1","e-2","e-1"],"runMessageHandlerId":"","runPriorityQueue":"Medium",)"
    R"("runRemoteEngineEnforcement":true,"unknown":1})";
// This must stay below kProjectSettings: both strings are built at program start, and within one
// source file that happens in order of definition. The asset_id "set-1" is what the PUT path must
// end in.
const std::string kSettings = R"({"metadata":{"asset_id":"set-1","name":"settings"},"entity":{"project":)" +
                              kProjectSettings + "}}";

// The settings as written back when nothing changed but the list: a member the record does not
// model stays as read.
const std::string kWrittenBack = R"({
  "project": {
    "formatDateString": "yyyy:mm:dd",
    "formatDecimalSeparator": ".",
    "formatTimeString": "hh:mm:ss",
    "formatTimestampString": "",
    "nlsMap": "UTF-8",
    "runArtifactRetention": {
      "enabled": true,
      "retentionData": {
        "amount": 10
      }
    },
    "runEnvironmentIds": [
      "e-1",
      "e-2"
    ],
    "runMessageHandlerId": "",
    "runPriorityQueue": "Medium",
    "runRemoteEngineEnforcement": true,
    "unknown": 1
  }
})";

// Update runs the command once, and the two readers below look only at the requests recorded in
// its Outcome, so a test can judge what was sent apart from what was printed.
class VelJobSettings : public VelJobFlowWorkspace {
 protected:
  void SetUp() override {
    VelJobFlowWorkspace::SetUp();
    // The read answers with the same settings each time and the PUT only acknowledges, so cases
    // run in a loop do not build on each other: after one case writes e-7 into the list, the next
    // still starts from e-1, e-2, e-1.
    Route("GET", kSettingsPath, Answer::Json(200, kSettings));
    Route("PUT", std::string(kSettingsPath) + "/{id}", Answer::Json(200, "{}"));
  }
  // The project scope is put before the flags of the case. The exit status is not checked here,
  // because many callers expect a failure.
  static Outcome Update(std::vector<std::string> flags) {
    std::vector<std::string> args = {"update-vel-settings", "-P", "p-1"};
    args.insert(args.end(), flags.begin(), flags.end());
    return VelJob(args);
  }
  // Gives the first PUT, or null when nothing was written, which is how the refusal tests prove
  // that the settings were left alone. The pointer leads into `o`, so the Outcome must outlive it.
  static const fake::RecordedRequest* Put(const Outcome& o) {
    for (const auto& r : o.api)
      if (r.method == "PUT") return &r;
    return nullptr;
  }
  // The settings record of the body written back.
  static json Written(const Outcome& o) {
    const fake::RecordedRequest* put = Put(o);
    // The nullptr turns into a JSON null. Looking up a key in that temporary gives null again, so
    // a missing PUT shows up as a failed comparison and not as a crash.
    if (put == nullptr) return nullptr;
    // The body sent has "project" at its top, without the "entity" and "metadata" around it in the
    // answer to the read.
    return json::parse(put->body)["project"];
  }
};

// An update without a setting to change still reads and writes, and that alone removes the second
// e-1 from the list.
TEST_F(VelJobSettings, NoFlagButTheScopeWritesTheSettingsBackWithTheListDeduplicated) {
  Outcome o = Update({});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\n");
  std::vector<std::string> velder;
  // Only requests for data-integration paths are compared, so a request the command makes
  // elsewhere does not disturb the expected pair.
  for (const auto& r : o.api)
    if (r.path.starts_with("/data_intg/")) velder.push_back(r.method + " " + r.target);
  // The order is part of the check: the id set-1 in the PUT path is known only from the answer to
  // the GET.
  EXPECT_EQ(velder, (std::vector<std::string>{"GET /data_intg/v3/assets/velder_settings?project_id=p-1",
                                              "PUT /data_intg/v3/assets/velder_settings/set-1?project_id=p-1"}));
  const fake::RecordedRequest* put = Put(o);
  ASSERT_NE(put, nullptr);
  ExpectRequest(*put, "PUT", "/data_intg/v3/assets/velder_settings/set-1?project_id=p-1", kWrittenBack);
  EXPECT_EQ(put->header("Content-Type"), std::optional<std::string>("application/json"));
}

// Each accepted value sets its field ("default": the empty text); case counts.
TEST_F(VelJobSettings, EveryAcceptedAndRefusedValue) {
  // `written` is optional because an empty text is a real result: "default" must write "", while
  // no value at all means the update is refused and nothing is written.
  struct Case {
    std::string flag, value, key;
    std::optional<std::string> written;  // none: refused with this message
    std::string refused;
  };
  // These are only the fixed beginnings of the messages. The check below adds a blank and the
  // refused value, giving for instance "but received: low".
  const std::string priority = "Not valid value of priority, value must be: 'Low', 'Medium' or 'High', but received:";
  const std::string separator = "Not valid value of separator, value must be: ',' or '.' but received:";
  const std::string date = "Not valid value of date format, value is not valid:";
  const std::string time = "Not valid value of time format, value is not valid:";
  const std::string stamp = "Not valid value of datetime format, value is not valid:";
  // The three formats do not share their spelling. A date takes colons and refuses yyyy-mm-dd,
  // while a timestamp needs the dashes and refuses yyyy:mm:dd. Minutes are mm in a time, where
  // hh:nn:ss is refused, but nn in a timestamp.
  const Case cases[] = {
      {"--priority", "Low", "runPriorityQueue", "Low", ""},
      {"--priority", "Medium", "runPriorityQueue", "Medium", ""},
      {"--priority", "High", "runPriorityQueue", "High", ""},
      {"--priority", "low", "runPriorityQueue", std::nullopt, priority},
      {"--separator", ",", "formatDecimalSeparator", ",", ""},
      {"--separator", ".", "formatDecimalSeparator", ".", ""},
      {"--separator", ";", "formatDecimalSeparator", std::nullopt, separator},
      {"--date-format", "yyyy:mm:dd", "formatDateString", "yyyy:mm:dd", ""},
      {"--date-format", "mm:dd:yyyy", "formatDateString", "mm:dd:yyyy", ""},
      {"--date-format", "dd:mm:yyyy", "formatDateString", "dd:mm:yyyy", ""},
      {"--date-format", "default", "formatDateString", "", ""},
      {"--date-format", "yyyy-mm-dd", "formatDateString", std::nullopt, date},
      {"--time-format", "hh:mm:ss", "formatTimeString", "hh:mm:ss", ""},
      {"--time-format", "default", "formatTimeString", "", ""},
      {"--time-format", "hh:nn:ss", "formatTimeString", std::nullopt, time},
      {"--timestamp-format", "yyyy-mm-dd hh:nn:ss", "formatTimestampString", "yyyy-mm-dd hh:nn:ss", ""},
      {"--timestamp-format", "mm-dd-yyyy hh:nn:ss", "formatTimestampString", "mm-dd-yyyy hh:nn:ss", ""},
      {"--timestamp-format", "dd-mm-yyyy hh:nn:ss", "formatTimestampString", "dd-mm-yyyy hh:nn:ss", ""},
      {"--timestamp-format", "default", "formatTimestampString", "", ""},
      {"--timestamp-format", "yyyy:mm:dd hh:nn:ss", "formatTimestampString", std::nullopt, stamp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.value);
    Outcome o = Update({c.flag, c.value});
    if (c.written) {
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      // Where the value equals the stored one, as with Medium, "." or hh:mm:ss, this shows only
      // that it is accepted. The other rows, such as Low or dd:mm:yyyy, show that the field really
      // changes.
      EXPECT_EQ(Written(o)[c.key], *c.written);
    } else {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_EQ(Put(o), nullptr);
      // A refusal prints its message and then the body on standard output. Only the start of the
      // body is matched here; the test after this one compares it in full.
      EXPECT_TRUE(o.run.out.starts_with("...\n" + c.refused + " " + c.value + "\n{\n  \"project\"")) << o.run.out;
      EXPECT_TRUE(o.run.err.ends_with(
          Failure("Aborting due to errors found in the input", "Cannot update project settings")))
          << o.run.err;
    }
  }
}

// Two refused values: both lines, then the body as it would have been written, one failure.
TEST_F(VelJobSettings, TwoRefusedValuesShowTheBodyAndFailOnce) {
  // The third flag is valid, so the run shows that good values still enter the printed body beside
  // refused ones, although none of them is sent.
  Outcome o = Update({"--priority", "low", "--separator", ";", "--nls-format", "ISO-8859-1"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(Put(o), nullptr);
  std::string body = kWrittenBack;
  // UTF-8 stands once in the text and is five characters long, hence the 5. Priority and separator
  // keep Medium and "." in the expected body, since a refused value leaves the stored one in
  // place.
  body.replace(body.find("UTF-8"), 5, "ISO-8859-1");
  EXPECT_EQ(o.run.out,
            "...\nNot valid value of priority, value must be: 'Low', 'Medium' or 'High', but received: low\n"
            "Not valid value of separator, value must be: ',' or '.' but received: ;\n" +
                body + "\n");
  // The whole error text is compared, so a second failure block for the second refused value would
  // break the test.
  EXPECT_EQ(o.run.err, Failure("Aborting due to errors found in the input", "Cannot update project settings"));
}

TEST_F(VelJobSettings, EnvironmentsAndRetention) {
  // The only environment this test registers, so the name Big can resolve to nothing but e-7.
  listing_->AddEnvironment({.scope = "project_id=p-1", .id = "e-7", .name = "Big", .type = "velder"});
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    // The same braces build two kinds of JSON: nlohmann reads a list as an object when each
    // element is a pair that begins with a string, and otherwise as an array. So the ids become an
    // array and the retention an object.
    json ids;
    json retention;
  };
  // The retention as it was read, expected wherever a case gives neither --keep-days nor
  // --keep-runs.
  const json kept = {{"enabled", true}, {"retentionData", {{"amount", 10}}}};
  // The stored list is first reduced to e-1, e-2 and new ids go to its end. Giving e-3 and then
  // e-2 adds only e-3. Giving the name Big before the id e-4 still ends in e-4, e-7, because names
  // are added after ids whatever their order on the line.
  const Case cases[] = {
      {"an id held already stays in its place", {"--env-id", "e-3", "--env-id", "e-2"}, {"e-1", "e-2", "e-3"}, kept},
      {"names after ids", {"--env", "Big", "-E", "e-4"}, {"e-1", "e-2", "e-4", "e-7"}, kept},
      {"runs kept when days are 0",
       {"--keep-days", "0", "--keep-runs", "5"},
       {"e-1", "e-2"},
       {{"enabled", true}, {"retentionData", {{"amount", 5}}}}},
      {"days replace an amount", {"--keep-days", "3"}, {"e-1", "e-2"}, {{"enabled", true}, {"retentionData", {{"days", 3}}}}},
      {"days win over runs",
       {"--keep-days", "3", "--keep-runs", "5"},
       {"e-1", "e-2"},
       {{"enabled", true}, {"retentionData", {{"days", 3}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Update(c.flags);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    const json written = Written(o);
    EXPECT_EQ(written["runEnvironmentIds"], c.ids);
    // The whole object is compared, so with {"days": 3} the old "amount": 10 must be gone, not
    // merely joined by the days.
    EXPECT_EQ(written["runArtifactRetention"], c.retention);
  }
  // A name has to be found before anything is written, so an unknown one ends the run without a
  // PUT. The ids e-3 and e-4 above are accepted though this test registers neither.
  Outcome missing = Update({"--env", "Nobody"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_EQ(Put(missing), nullptr);
  EXPECT_NE(missing.run.err.find("Error finding environment: Nobody:\n"), std::string::npos) << missing.run.err;
}

// Settings without an environment list get one: [] is written, never null.
TEST_F(VelJobSettings, AnAbsentListIsWrittenAsAnEmptyList) {
  // This takes the place of the route from SetUp, with a record that has neither an environment
  // list nor a retention.
  Route("GET", kSettingsPath,
        Answer::Json(200, R"({"metadata":{"asset_id":"set-2"},"entity":{"project":{"runPriorityQueue":"Low"}}})"));
  Outcome o = Update({});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(Written(o)["runEnvironmentIds"], json::array());
  // Only the list is filled in when absent. A retention that was not there is not made up.
  EXPECT_FALSE(Written(o).contains("runArtifactRetention"));
}

TEST_F(VelJobSettings, MessageHandlerFoundAndNotFound) {
  flows_->AddAsset({.scope = "project_id=p-1", .id = "mh-9", .name = "Alerts", .type = "data_intg_message_handler"});
  Outcome found = Update({"--msg-handler", "Alerts"});
  ASSERT_EQ(found.run.status, 0) << found.run.err;
  // The flag takes a name, but the field must receive the id of the asset found.
  EXPECT_EQ(Written(found)["runMessageHandlerId"], "mh-9");

  // The short form of the same flag. A handler that is not found stops the update before the
  // write.
  Outcome missing = Update({"-m", "Nobody"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_EQ(Put(missing), nullptr);
  EXPECT_TRUE(missing.run.err.starts_with("FAILED\nError finding asset ID:\n")) << missing.run.err;
}

TEST_F(VelJobSettings, GetInEachOutputForm) {
  // The settings record alone, two blanks a level, its list as it came.
  const std::string record =
      "{\n  \"formatDateString\": \"yyyy:mm:dd\",\n  \"formatDecimalSeparator\": \".\",\n"
      "  \"formatTimeString\": \"hh:mm:ss\",\n  \"formatTimestampString\": \"\",\n  \"nlsMap\": \"UTF-8\",\n"
      "  \"runArtifactRetention\": {\n    \"enabled\": true,\n    \"retentionData\": {\n      \"amount\": 10\n    }\n  },\n"
      "  \"runEnvironmentIds\": [\n    \"e-1\",\n    \"e-2\",\n    \"e-1\"\n  ],\n  \"runMessageHandlerId\": \"\",\n"
      "  \"runPriorityQueue\": \"Medium\",\n  \"runRemoteEngineEnforcement\": true\n}";
  Outcome table = VelJob({"get-vel-settings", "-P", "p-1"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  // The "..." line comes first in the default form and is absent under json, so that the json
  // output can be parsed as it is.
  EXPECT_EQ(table.run.out, "...\n" + record + "\n");
  Outcome json_out = VelJob({"get-vel-settings", "-P", "p-1", "--output", "json"});
  ASSERT_EQ(json_out.run.status, 0) << json_out.run.err;
  EXPECT_EQ(json_out.run.out, record + "\n");

  const std::string file = Home() + "/settings.json";
  Outcome written = VelJob({"get-vel-settings", "-P", "p-1", "--output", "file", "--file-name", file});
  ASSERT_EQ(written.run.status, 0) << written.run.err;
  EXPECT_EQ(written.run.out, "...\n");  // "file" is no json or yaml: the "..." comes
  // The file holds the record without the newline that ends the printed form.
  EXPECT_EQ(ReadText(file), record);

  Outcome whole = VelJob({"get-vel-settings", "-P", "p-1", "--output", "json", "--with-metadata"});
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  const json parsed = json::parse(whole.run.out);
  EXPECT_EQ(parsed["metadata"]["asset_id"], "set-1");
  EXPECT_EQ(parsed["entity"]["project"]["runPriorityQueue"], "Medium");
  // The order of members is checked on the text because a parsed nlohmann object sorts its keys.
  // Sorted, "entity" would come before "metadata", so this shows that the asset is printed in the
  // order it arrived.
  EXPECT_TRUE(whole.run.out.starts_with("{\n  \"metadata\": {\n    \"asset_id\": \"set-1\"")) << whole.run.out;

  // A space scope asks by space_id.
  spaces_->Add("s-1", "Scoring");
  Outcome space = VelJob({"get-vel-settings", "-S", "s-1", "--output", "json"});
  ASSERT_EQ(space.run.status, 0) << space.run.err;
  // Only the last request is looked at, which is the read of the settings; what may come before it
  // does not matter here.
  EXPECT_EQ(space.api.back().target, "/data_intg/v3/assets/velder_settings?space_id=s-1");
}

TEST_F(VelJobSettings, FailedReads) {
  Route("GET", kSettingsPath, Answer::Json(403, R"({"errors":[{"message":"not allowed"}]})"));
  Outcome o = VelJob({"get-vel-settings", "-P", "p-1"});
  EXPECT_EQ(o.run.status, 1);
  // The message inside the service's "errors" array is carried to the user at the end of the
  // command's own text.
  EXPECT_TRUE(o.run.err.starts_with("FAILED\nError getting Velder project settings:\nFailed to get Project Settings not allowed"))
      << o.run.err;
  // --output file asks for --file-name, which the update has not.
  Outcome refused = Update({"--output", "file"});
  EXPECT_EQ(refused.run.status, 1);
  // The flags are checked before the platform is asked for anything, so not even the read that
  // would fail here is sent.
  EXPECT_TRUE(refused.api.empty());
}

}  // namespace
}  // namespace tessel::e2e
