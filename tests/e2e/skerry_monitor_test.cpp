// The `skerry` monitor groups (definitions, instances, runs, measurements, metrics), explanation
// tasks and integrated systems end to end: each command's request on the wire and what it prints.
#include <string>
#include <vector>

#include "e2e/skerry_cases.h"

namespace tessel::e2e::gauge {
namespace {

// Each test but the last builds a table of command cases and hands it to RunTable, which registers
// a case's routes, runs the command once for each format run, and compares output, error text,
// status and received requests. The constants here come in pairs: an answer as the service sends
// it, and the JSON the program must print for it. Routes stay registered within a test, so a case
// that lists none but expects a request is served by an earlier case; reordering or removing cases
// can break later ones. The last test uses no table and searches the help text instead.
const std::string kMonitor = Resource("md-1", R"({"name":"Drift","description":"Data drift","metrics":[],"tags":[]})");
// The printed form of kMonitor: two-space indent, a final newline and keys sorted at every level,
// so "entity" comes before "metadata" although the answer has them the other way round. Empty
// lists stay on one line as []. The add, get, update and patch cases share this text because their
// routes answer with kMonitor; the patch case sends the name "X" and still expects "Drift", since
// the output shows the answer and not the request.
const std::string kMonitorJson = R"({
  "entity": {
    "description": "Data drift",
    "metrics": [],
    "name": "Drift",
    "tags": []
  },
  "metadata": {
    "created_at": "2026-12-01T10:00:00.000Z",
    "id": "md-1",
    "url": "/x/md-1"
  }
}
)";
// The entity has no name or description, so the table of `instance get` is expected to hold just
// ID, Created and State. State is taken from the nested status.state, here "active". This is a
// monitor instance; kInstance from the shared header is the service instance in the URL, a
// different thing.
const std::string kInstanceAnswer = Resource(
    "mi-1", R"({"data_mart_id":"dm-1","monitor_definition_id":"md-1","target":{"target_id":"sub-1","target_type":"subscription"},"status":{"state":"active"}})");
// Sorting applies inside nested objects as well: "status" moves ahead of "target", though the
// answer sends the target first. The add, get and update cases all compare with this text, so a
// change to kInstanceAnswer has to be repeated here, in the list case's JSON and in the get case's
// table and YAML.
const std::string kInstanceJson = R"({
  "entity": {
    "data_mart_id": "dm-1",
    "monitor_definition_id": "md-1",
    "status": {
      "state": "active"
    },
    "target": {
      "target_id": "sub-1",
      "target_type": "subscription"
    }
  },
  "metadata": {
    "created_at": "2026-12-01T10:00:00.000Z",
    "id": "mi-1",
    "url": "/x/mi-1"
  }
}
)";
// The state "finished" must reach the table of `run get`, while triggered_by appears in JSON and
// YAML but in no table row. The value "user" also differs from the "cron" that the run add case
// sends, so a program that echoed its own request instead of the answer would fail that case.
const std::string kRunAnswer = Resource("run-1", R"({"status":{"state":"finished"},"triggered_by":"user"})");
// Shared by run add, run get and run update. The update case patches the state to "error" and
// still expects "finished" here, because its route answers with the unchanged kRunAnswer.
const std::string kRunJson = R"({
  "entity": {
    "status": {
      "state": "finished"
    },
    "triggered_by": "user"
  },
  "metadata": {
    "created_at": "2026-12-01T10:00:00.000Z",
    "id": "run-1",
    "url": "/x/run-1"
  }
}
)";
// One schedule object for the --schedule flag of `monitor update`. Both keys are known, so no
// warning is expected, and they are already in sorted order, so the same text appears unchanged in
// the expected body. The plural --schedules flag takes a different shape, with schedules under
// names such as "online".
const std::string kSchedule = R"({"repeat_interval":1,"repeat_unit":"hour"})";

// Separates two kinds of bad JSON. An unknown key is dropped with a warning and the request still
// goes out: "0.thresholds.0.bogus" means element 0 of the metrics, element 0 of its thresholds,
// key "bogus", and the expected body lacks that key. A value of the wrong shape, such as an array
// for --applies-to, fails with no request. Free-form content passes without a warning, as "any"
// inside --parameters-schema does. With both --metrics and --tags broken, just the metrics are
// reported.
TEST_F(SkerryCommands, MonitorDefinitions) {
  // List and add use this path itself; get, update, patch and delete append "/md-1". kBase already
  // holds the service instance that Sk passes as a flag. Routes are registered by path alone, and
  // a query such as "?name=a%2Cb" is written just in the expected request, so one route can serve
  // requests with different queries.
  const std::string md = kBase + "/monitor_definitions";
  // The columns of a case are its name, arguments, routes, expected requests, error text, and the
  // expected table, JSON and YAML; std::nullopt marks a format with no expected text. An expected
  // request holds method, path, body, content type and Accept, the last two left off where the
  // default will do. Bodies are compact JSON with sorted keys and a closing newline: a threshold
  // given as type, default is expected as default, type. Where the expected requests are {}, a
  // single request fails the case. The expected status is 1 if the error text has a line starting
  // with "FAILED", otherwise 0, so warnings alone mean success.
  RunTable({
      {"monitor list: the monitor columns, and each format",
       Sk({"monitor", "list"}),
       {{"GET", md, {Answer::Json(200, R"({"monitor_definitions":[)" + kMonitor + "]}")}}},
       {{"GET", md, ""}},
       "",
       std::string("...\nID     Name    Created                    Description\nmd-1   Drift   2026-12-01T10:00:00.000Z   Data drift\n"),
       std::string("{\n  \"monitor_definitions\": [\n    {\n      \"entity\": {\n        \"description\": \"Data drift\",\n        \"metrics\": [],\n        \"name\": \"Drift\",\n        \"tags\": []\n      },\n      \"metadata\": {\n        \"created_at\": \"2026-12-01T10:00:00.000Z\",\n        \"id\": \"md-1\",\n        \"url\": \"/x/md-1\"\n      }\n    }\n  ]\n}\n"),
       std::string("monitor_definitions:\n- entity:\n    description: Data drift\n    metrics: []\n    name: Drift\n    tags: []\n  metadata:\n    created_at: \"2026-12-01T10:00:00.000Z\"\n    id: md-1\n    url: /x/md-1\n\n")},
      {"monitor list --name: a comma text unsplit; nothing to show",
       Sk({"monitor", "list", "--name", "a,b"}),
       {{"GET", md, {Answer::Json(200, R"({"monitor_definitions":[]})")}}},
       {{"GET", md + "?name=a%2Cb", ""}},
       "", std::string("...\nNothing to show.\n"), std::nullopt, std::nullopt},
      {"monitor add: a key inside the first threshold of the first metric warns with its path",
       Sk({"monitor", "add", "--name", "Drift", "--metrics",
           R"([{"name":"m","thresholds":[{"type":"lower_limit","default":0.8,"bogus":1}]}])", "--tags",
           R"([{"name":"region"}])", "--parameters-schema", R"({"type":"object","any":{"x":1}})"}),
       {{"POST", md, {Answer::Json(201, kMonitor)}}},
       {{"POST", md,
         R"({"metrics":[{"name":"m","thresholds":[{"default":0.8,"type":"lower_limit"}]}],"name":"Drift",)"
         R"("parameters_schema":{"any":{"x":1},"type":"object"},"tags":[{"name":"region"}]})" "\n",
         kJson}},
       Warning("metrics", "0.thresholds.0.bogus"), std::nullopt, kMonitorJson, std::nullopt},
      {"monitor add: a tag key outside the schema warns with the element's index",
       Sk({"monitor", "add", "--name", "Drift", "--metrics", R"([{"name":"m"}])", "--tags",
           R"([{"name":"region","note":"n"}])"}),
       {},
       {{"POST", md, R"({"metrics":[{"name":"m"}],"name":"Drift","tags":[{"name":"region"}]})" "\n", kJson}},
       Warning("tags", "0.note"), std::nullopt, kMonitorJson, std::nullopt},
      {"monitor add: schedule keys inside the schedules",
       Sk({"monitor", "add", "--name", "Drift", "--metrics", "[]", "--tags", "[]", "--schedules",
           R"({"online":{"repeat_interval":1,"repeat_unit":"hour","start_time":{"type":"relative","bogus":1}}})"}),
       {},
       {{"POST", md,
         R"({"metrics":[],"name":"Drift","schedules":{"online":{"repeat_interval":1,"repeat_unit":"hour",)"
         R"("start_time":{"type":"relative"}}},"tags":[]})" "\n",
         kJson}},
       Warning("schedules", "online.start_time.bogus"), std::nullopt, kMonitorJson, std::nullopt},
      {"monitor add: applies-to is one object",
       Sk({"monitor", "add", "--name", "Drift", "--metrics", "[]", "--tags", "[]", "--applies-to", "[]"}),
       {},
       {},
       Failure("Error parsing flag 'applies-to' as 'JSON'", "cannot decode array into a property map"), std::nullopt,
       std::string(""), std::nullopt},
      {"monitor add: faulty metrics and tags report the metrics",
       Sk({"monitor", "add", "--name", "Drift", "--metrics", "{", "--tags", "{"}),
       {},
       {},
       Failure("Error parsing flag 'metrics' as 'JSON'", "unexpected end of JSON input"), std::nullopt,
       std::string(""), std::nullopt},
      {"monitor add without its tags",
       Sk({"monitor", "add", "--name", "Drift", "--metrics", "[]"}),
       {},
       {},
       Failure("Error executing command", "required flag(s) \"tags\" not set"), std::nullopt, std::string(""),
       std::nullopt},
      {"monitor get in each format",
       Sk({"monitor", "get", "--monitor-definition-id", "md-1"}),
       {{"GET", md + "/md-1", {Answer::Json(200, kMonitor)}}},
       {{"GET", md + "/md-1", ""}},
       "",
       std::string("...\n               \nID:            md-1\nName:          Drift\nCreated:       2026-12-01T10:00:00.000Z\nDescription:   Data drift\n"),
       kMonitorJson,
       std::string("entity:\n  description: Data drift\n  metrics: []\n  name: Drift\n  tags: []\nmetadata:\n  created_at: \"2026-12-01T10:00:00.000Z\"\n  id: md-1\n  url: /x/md-1\n\n")},
      {"monitor update is a PUT of the whole definition, without what was not given",
       Sk({"monitor", "update", "--monitor-definition-id", "md-1", "--name", "Drift", "--metrics", "[]", "--tags", "[]",
           "--schedule", kSchedule}),
       {{"PUT", md + "/md-1", {Answer::Json(200, kMonitor)}}},
       {{"PUT", md + "/md-1",
         R"({"metrics":[],"name":"Drift","schedule":{"repeat_interval":1,"repeat_unit":"hour"},"tags":[]})" "\n", kJson}},
       "", std::nullopt, kMonitorJson, std::nullopt},
      {"monitor patch is a PATCH of the JSON patch type",
       Sk({"monitor", "patch", "--monitor-definition-id", "md-1", "--json-patch-operation",
           R"([{"op":"replace","path":"/name","value":"X"}])"}),
       {{"PATCH", md + "/md-1", {Answer::Json(200, kMonitor)}}},
       {{"PATCH", md + "/md-1", R"([{"op":"replace","path":"/name","value":"X"}])" "\n", kJsonPatch}},
       "", std::nullopt, kMonitorJson, std::nullopt},
      {"monitor patch: an object is no patch list",
       Sk({"monitor", "patch", "--monitor-definition-id", "md-1", "--json-patch-operation", R"({"op":"add"})"}),
       {},
       {},
       Failure("Error parsing flag 'json-patch-operation' as 'JSON'", "cannot decode object into a raw list"),
       std::nullopt, std::string(""), std::nullopt},
      {"monitor delete: no Accept, OK",
       Sk({"monitor", "delete", "--monitor-definition-id", "md-1"}),
       {{"DELETE", md + "/md-1", {Answer::Text(204, "")}}},
       {{"DELETE", md + "/md-1", "", "", ""}},
       "", expected::kOk, expected::kEmptyJson, expected::kEmptyYaml},
  });
}

// Pins when an optional flag reaches the query. --skip-scheduler has three states: absent sends
// nothing, alone sends true, and "=false" sends false, so "not given" and "false" must stay
// distinct. In the same way --limit 0 is sent as limit=0, whereas an empty --start is left out
// just like a missing one. Comma texts stay one value: "total_records,unprocessed_records" goes
// out with %2C between the names and is not split into two parameters.
TEST_F(SkerryCommands, MonitorInstancesAndRuns) {
  // The collection path for instance list and add; get, update and delete append "/mi-1". Dots in
  // a query key are kept as they are, so --target-target-type becomes "target.target_type" in the
  // expected query.
  const std::string mi = kBase + "/monitor_instances";
  // Runs are nested under their monitor instance, so --monitor-instance-id ends up in the path and
  // in neither query nor body. That is why `run add` with just this flag is expected to post an
  // empty object, "{}" and a newline, rather than no body.
  const std::string runs = mi + "/mi-1/runs";
  // The POST route of the first instance add case serves the two add cases after it, and the PATCH
  // route serves the update without its switch. The first run list case answers with one run; the
  // next registers the same path again with an empty list and expects that, so the newer answer
  // must take over. Both updates send a patch list, but with different content types: plain JSON
  // for the instance, the JSON patch type for the run. The expiration 12:30 at +02:00 must go out
  // as 10:30:00.000Z, while "tomorrow" stops the command before any request.
  RunTable({
      {"instance list: comma texts unsplit, dotted keys",
       Sk({"monitor", "instance", "list", "--data-mart-id", "a,b", "--target-target-type", "subscription"}),
       {{"GET", mi, {Answer::Json(200, R"({"monitor_instances":[)" + kInstanceAnswer + "]}")}}},
       {{"GET", mi + "?data_mart_id=a%2Cb&target.target_type=subscription", ""}},
       "", std::nullopt,
       "{\n  \"monitor_instances\": [\n" + std::string("    {\n      \"entity\": {\n        \"data_mart_id\": \"dm-1\",\n        \"monitor_definition_id\": \"md-1\",\n        \"status\": {\n          \"state\": \"active\"\n        },\n        \"target\": {\n          \"target_id\": \"sub-1\",\n          \"target_type\": \"subscription\"\n        }\n      },\n      \"metadata\": {\n        \"created_at\": \"2026-12-01T10:00:00.000Z\",\n        \"id\": \"mi-1\",\n        \"url\": \"/x/mi-1\"\n      }\n    }\n  ]\n}\n"),
       std::nullopt},
      {"instance add: a false switch in the query, a threshold key warns, the body holds what was given",
       Sk({"monitor", "instance", "add", "--data-mart-id", "dm-1", "--monitor-definition-id", "md-1", "--target",
           R"({"target_id":"sub-1","target_type":"subscription"})", "--thresholds",
           R"([{"metric_id":"m","type":"lower_limit","value":0.7,"note":1}])", "--parameters", R"({"min":{"a":[1]}})",
           "--skip-scheduler=false"}),
       {{"POST", mi, {Answer::Json(201, kInstanceAnswer)}}},
       {{"POST", mi + "?skip_scheduler=false",
         R"({"data_mart_id":"dm-1","monitor_definition_id":"md-1","parameters":{"min":{"a":[1]}},)"
         R"("target":{"target_id":"sub-1","target_type":"subscription"},)"
         R"("thresholds":[{"metric_id":"m","type":"lower_limit","value":0.7}]})" "\n",
         kJson}},
       Warning("thresholds", "0.note"), std::nullopt, kInstanceJson, std::nullopt},
      {"instance add: the switch alone is true; a schedule key warns",
       Sk({"monitor", "instance", "add", "--data-mart-id", "dm-1", "--monitor-definition-id", "md-1", "--target",
           R"({"target_id":"sub-1","target_type":"subscription"})", "--schedule",
           R"({"repeat_interval":1,"repeat_unit":"hour","note":1})", "--skip-scheduler"}),
       {},
       {{"POST", mi + "?skip_scheduler=true",
         R"({"data_mart_id":"dm-1","monitor_definition_id":"md-1","schedule":{"repeat_interval":1,"repeat_unit":"hour"},)"
         R"("target":{"target_id":"sub-1","target_type":"subscription"}})" "\n",
         kJson}},
       Warning("schedule", "note"), std::nullopt, kInstanceJson, std::nullopt},
      {"instance add: without the switch no query; a records-count failure key warns",
       Sk({"monitor", "instance", "add", "--data-mart-id", "dm-1", "--monitor-definition-id", "md-1", "--target",
           R"({"target_id":"sub-1","target_type":"subscription"})", "--total-records",
           R"({"count":3,"type":"payload","failure":{"trace":"t","errors":[],"bogus":1}})"}),
       {},
       {{"POST", mi,
         R"({"data_mart_id":"dm-1","monitor_definition_id":"md-1","target":{"target_id":"sub-1","target_type":"subscription"},)"
         R"("total_records":{"count":3,"failure":{"errors":[],"trace":"t"},"type":"payload"}})" "\n",
         kJson}},
       Warning("total-records", "failure.bogus"), std::nullopt, kInstanceJson, std::nullopt},
      {"instance add: thresholds are a list",
       Sk({"monitor", "instance", "add", "--data-mart-id", "dm-1", "--monitor-definition-id", "md-1", "--target",
           R"({"target_id":"sub-1","target_type":"subscription"})", "--thresholds", R"({"metric_id":"m"})"}),
       {},
       {},
       Failure("Error parsing flag 'thresholds' as 'JSON'", "cannot decode object into a raw list"), std::nullopt,
       std::string(""), std::nullopt},
      {"instance get in each format, the expansion unsplit",
       Sk({"monitor", "instance", "get", "--monitor-instance-id", "mi-1", "--expand", "total_records,unprocessed_records"}),
       {{"GET", mi + "/mi-1", {Answer::Json(200, kInstanceAnswer)}}},
       {{"GET", mi + "/mi-1?expand=total_records%2Cunprocessed_records", ""}},
       "",
       std::string("...\n           \nID:        mi-1\nCreated:   2026-12-01T10:00:00.000Z\nState:     active\n"),
       kInstanceJson,
       std::string("entity:\n  data_mart_id: dm-1\n  monitor_definition_id: md-1\n  status:\n    state: active\n  target:\n    target_id: sub-1\n    target_type: subscription\nmetadata:\n  created_at: \"2026-12-01T10:00:00.000Z\"\n  id: mi-1\n  url: /x/mi-1\n\n")},
      {"instance update: plain JSON, the switch only when given",
       Sk({"monitor", "instance", "update", "--monitor-instance-id", "mi-1", "--patch-document",
           R"([{"op":"replace","path":"/parameters","value":{}}])", "--update-metadata-only"}),
       {{"PATCH", mi + "/mi-1", {Answer::Json(200, kInstanceAnswer)}}},
       {{"PATCH", mi + "/mi-1?update_metadata_only=true", R"([{"op":"replace","path":"/parameters","value":{}}])" "\n",
         kJson}},
       "", std::nullopt, kInstanceJson, std::nullopt},
      {"instance update without the switch",
       Sk({"monitor", "instance", "update", "--monitor-instance-id", "mi-1", "--patch-document",
           R"([{"op":"remove","path":"/schedule"}])"}),
       {},
       {{"PATCH", mi + "/mi-1", R"([{"op":"remove","path":"/schedule"}])" "\n", kJson}},
       "", std::nullopt, kInstanceJson, std::nullopt},
      {"instance delete: no Accept, OK",
       Sk({"monitor", "instance", "delete", "--monitor-instance-id", "mi-1"}),
       {{"DELETE", mi + "/mi-1", {Answer::Text(204, "")}}},
       {{"DELETE", mi + "/mi-1", "", "", ""}},
       "", expected::kOk, expected::kEmptyJson, expected::kEmptyYaml},

      {"run list: a zero limit is sent; one page",
       Sk({"monitor", "run", "list", "--monitor-instance-id", "mi-1", "--limit", "0", "--start", "tok"}),
       {{"GET", runs, {Answer::Json(200, R"({"runs":[)" + kRunAnswer + R"(],"limit":0,"next":{"url":"/n"}})")}}},
       {{"GET", runs + "?limit=0&start=tok", ""}},
       "", std::nullopt,
       std::string("{\n  \"limit\": 0,\n  \"next\": {\n    \"url\": \"/n\"\n  },\n  \"runs\": [\n    {\n      \"entity\": {\n        \"status\": {\n          \"state\": \"finished\"\n        },\n        \"triggered_by\": \"user\"\n      },\n      \"metadata\": {\n        \"created_at\": \"2026-12-01T10:00:00.000Z\",\n        \"id\": \"run-1\",\n        \"url\": \"/x/run-1\"\n      }\n    }\n  ]\n}\n"),
       std::nullopt},
      {"run list with only the instance: no query, an empty start not sent either",
       Sk({"monitor", "run", "list", "--monitor-instance-id", "mi-1"}),
       {{"GET", runs, {Answer::Json(200, R"({"runs":[]})")}}},
       {{"GET", runs, ""}},
       "", std::nullopt, std::string("{\n  \"runs\": []\n}\n"), std::nullopt},
      {"run list --start '': no start sent",
       Sk({"monitor", "run", "list", "--monitor-instance-id", "mi-1", "--start", ""}),
       {{"GET", runs, {Answer::Json(200, R"({"runs":[]})")}}},
       {{"GET", runs, ""}},
       "", std::nullopt, std::string("{\n  \"runs\": []\n}\n"), std::nullopt},
      {"run add: the expiration from a +02:00 text goes as UTC",
       Sk({"monitor", "run", "add", "--monitor-instance-id", "mi-1", "--expiration-date", "2026-12-01T12:30:00+02:00",
           "--triggered-by", "cron", "--business-metric-context",
           R"({"business_application_id":"b","metric_id":"m","transaction_batch_id":"t","transaction_data_set_id":"d","note":1})"}),
       {{"POST", runs, {Answer::Json(201, kRunAnswer)}}},
       {{"POST", runs,
         R"({"business_metric_context":{"business_application_id":"b","metric_id":"m","transaction_batch_id":"t",)"
         R"("transaction_data_set_id":"d"},"expiration_date":"2026-12-01T10:30:00.000Z","triggered_by":"cron"})" "\n",
         kJson}},
       Warning("business-metric-context", "note"), std::nullopt, kRunJson, std::nullopt},
      {"run add with only the instance posts an empty object",
       Sk({"monitor", "run", "add", "--monitor-instance-id", "mi-1"}),
       {},
       {{"POST", runs, "{}\n", kJson}},
       "", std::nullopt, kRunJson, std::nullopt},
      {"run add: no date-time",
       Sk({"monitor", "run", "add", "--monitor-instance-id", "mi-1", "--expiration-date", "tomorrow"}),
       {},
       {},
       Failure("Error parsing flag 'expiration-date' as 'DateTime'",
               "error unmarshalling property 'expiration_date': cannot parse \"tomorrow\" as a date-time"),
       std::nullopt, std::string(""), std::nullopt},
      {"run get in each format",
       Sk({"monitor", "run", "get", "--monitor-instance-id", "mi-1", "--monitoring-run-id", "run-1"}),
       {{"GET", runs + "/run-1", {Answer::Json(200, kRunAnswer)}}},
       {{"GET", runs + "/run-1", ""}},
       "", std::string("...\n           \nID:        run-1\nCreated:   2026-12-01T10:00:00.000Z\nState:     finished\n"),
       kRunJson,
       std::string("entity:\n  status:\n    state: finished\n  triggered_by: user\nmetadata:\n  created_at: \"2026-12-01T10:00:00.000Z\"\n  id: run-1\n  url: /x/run-1\n\n")},
      {"run update: the JSON patch type, any value",
       Sk({"monitor", "run", "update", "--monitor-instance-id", "mi-1", "--monitoring-run-id", "run-1",
           "--json-patch-operation", R"([{"op":"replace","path":"/status/state","value":"error"}])"}),
       {{"PATCH", runs + "/run-1", {Answer::Json(200, kRunAnswer)}}},
       {{"PATCH", runs + "/run-1", R"([{"op":"replace","path":"/status/state","value":"error"}])" "\n", kJsonPatch}},
       "", std::nullopt, kRunJson, std::nullopt},
  });
}

// Here --start is a required date-time, unlike the free text "tok" that `run list` accepts. An
// empty --start therefore gives the same error as a missing one, while "yesterday" counts as given
// and fails later, in parsing. Each of these cases expects no request. A measurement record may
// hold free-form metrics, but an unknown key of the record itself, or of one of its sources, warns
// and is dropped.
TEST_F(SkerryCommands, MeasurementsAndMetrics) {
  // Serves measurement list, add and delete; get appends "/me-1", and delete addresses the whole
  // collection because the command is given no measurement id. `measurement query` belongs to no
  // single instance and uses "/measurements" directly under kBase, so its route has to be
  // registered separately.
  const std::string ms = kBase + "/monitor_instances/mi-1/measurements";
  // Written out by hand because Resource puts a created_at into the metadata, and this answer must
  // not have one. With neither created_at nor a state there, the table of `measurement get` is
  // expected to shrink to its ID row. The blank line above that row is as wide as the label
  // column: "ID:" plus three blanks, 6 in all, against 11 where "Created:" is the longest label.
  const std::string measurement =
      R"({"metadata":{"id":"me-1","url":"/x/me-1"},"entity":{"issue_count":0,"timestamp":"2026-12-01T10:00:00.000Z","values":[]}})";
  // The zero issue_count and the empty values list must both be printed: a field the service sent
  // is not dropped for being zero or empty. The timestamp keeps the text of the answer, while
  // date-times given in flags are rewritten before they are sent.
  const std::string measurementJson =
      "{\n  \"entity\": {\n    \"issue_count\": 0,\n    \"timestamp\": \"2026-12-01T10:00:00.000Z\",\n    \"values\": []\n  },\n"
      "  \"metadata\": {\n    \"id\": \"me-1\",\n    \"url\": \"/x/me-1\"\n  }\n}\n";
  // Date-times are converted to UTC with three decimals: 2026-12-02T02:00:00.5+02:00 becomes
  // 2026-12-02T00:00:00.500Z, and the text may come wrapped in double quotes. The same conversion
  // reaches timestamps inside the JSON of `measurement add`, where 12:00 at +02:00 is posted as
  // 10:00Z. Query keys are sorted, so "end" comes before "start" whatever the order of the flags.
  // The warning path "1.sources.0.note" names the second record, its first source and the key
  // "note". Aggregations such as "m:count,:last" pass through whole, with just the colons and the
  // comma percent-encoded.
  RunTable({
      {"measurement query with no flags",
       Sk({"monitor", "measurement", "query"}),
       {{"GET", kBase + "/measurements", {Answer::Json(200, R"({"measurements":[]})")}}},
       {{"GET", kBase + "/measurements", ""}},
       "", std::nullopt, std::string("{\n  \"measurements\": []\n}\n"), std::nullopt},
      {"measurement query: a zero count is sent, the ids unsplit",
       Sk({"monitor", "measurement", "query", "--recent-count", "0", "--target-id", "a,b", "--format", "full"}),
       {},
       {{"GET", kBase + "/measurements?format=full&recent_count=0&target_id=a%2Cb", ""}},
       "", std::nullopt, std::string("{\n  \"measurements\": []\n}\n"), std::nullopt},
      {"measurement list: the range from +02:00 texts as UTC, the query sorted",
       Sk({"monitor", "measurement", "list", "--monitor-instance-id", "mi-1", "--start", "2026-12-01T02:00:00+02:00",
           "--end", "\"2026-12-02T02:00:00.5+02:00\"", "--run-id", "r1,r2", "--limit", "5"}),
       {{"GET", ms, {Answer::Json(200, R"({"measurements":[],"start":"2026-12-01T00:00:00.000Z"})")}}},
       {{"GET", ms + "?end=2026-12-02T00%3A00%3A00.500Z&limit=5&run_id=r1%2Cr2&start=2026-12-01T00%3A00%3A00.000Z", ""}},
       "", std::nullopt, std::string("{\n  \"measurements\": [],\n  \"start\": \"2026-12-01T00:00:00.000Z\"\n}\n"),
       std::nullopt},
      {"measurement list asks for the run ids too",
       Sk({"monitor", "measurement", "list", "--monitor-instance-id", "mi-1", "--start", "2026-12-01T00:00:00Z", "--end",
           "2026-12-02T00:00:00Z"}),
       {},
       {},
       Failure("Error executing command", "required flag(s) \"run-id\" not set"), std::nullopt, std::string(""),
       std::nullopt},
      {"measurement list without a start misses it before any request",
       Sk({"monitor", "measurement", "list", "--monitor-instance-id", "mi-1", "--end", "2026-12-02T00:00:00Z",
           "--run-id", "r1"}),
       {},
       {},
       Failure("Error executing command", "required flag(s) \"start\" not set"), std::nullopt, std::string(""),
       std::nullopt},
      {"measurement list with an empty start misses it too",
       Sk({"monitor", "measurement", "list", "--monitor-instance-id", "mi-1", "--start", "", "--end",
           "2026-12-02T00:00:00Z", "--run-id", "r1"}),
       {},
       {},
       Failure("Error executing command", "required flag(s) \"start\" not set"), std::nullopt, std::string(""),
       std::nullopt},
      {"measurement list: a start that is no date-time",
       Sk({"monitor", "measurement", "list", "--monitor-instance-id", "mi-1", "--start", "yesterday", "--end",
           "2026-12-02T00:00:00Z", "--run-id", "r"}),
       {},
       {},
       Failure("Error parsing flag 'start' as 'DateTime'",
               "error unmarshalling property 'start': cannot parse \"yesterday\" as a date-time"),
       std::nullopt, std::string(""), std::nullopt},
      {"measurement add: an array body with no Accept, OK; the first record's key warns",
       Sk({"monitor", "measurement", "add", "--monitor-instance-id", "mi-1", "--monitor-measurement-request",
           R"([{"timestamp":"2026-12-01T12:00:00+02:00","metrics":[{"accuracy":0.9,"any":{"k":1}}],"note":1}])"}),
       {{"POST", ms, {Answer::Text(202, "")}}},
       {{"POST", ms, R"([{"metrics":[{"accuracy":0.9,"any":{"k":1}}],"timestamp":"2026-12-01T10:00:00.000Z"}])" "\n",
         kJson, ""}},
       Warning("monitor-measurement-request", "0.note"), expected::kOk, expected::kEmptyJson, expected::kEmptyYaml},
      {"measurement add: a source's key in the second record",
       Sk({"monitor", "measurement", "add", "--monitor-instance-id", "mi-1", "--monitor-measurement-request",
           R"([{"timestamp":"2026-12-01T10:00:00Z","metrics":[]},)"
           R"({"timestamp":"2026-12-01T10:00:00Z","metrics":[],"run_id":"r","sources":[{"id":"s","type":"t","data":[1],"note":1}]}])"}),
       {},
       {{"POST", ms,
         R"([{"metrics":[],"timestamp":"2026-12-01T10:00:00.000Z"},)"
         R"({"metrics":[],"run_id":"r","sources":[{"data":[1],"id":"s","type":"t"}],"timestamp":"2026-12-01T10:00:00.000Z"}])" "\n",
         kJson, ""}},
       Warning("monitor-measurement-request", "1.sources.0.note"), expected::kOk, std::nullopt, std::nullopt},
      {"measurement add: one object is no list",
       Sk({"monitor", "measurement", "add", "--monitor-instance-id", "mi-1", "--monitor-measurement-request",
           R"({"timestamp":"2026-12-01T10:00:00Z","metrics":[]})"}),
       {},
       {},
       Failure("Error parsing flag 'monitor-measurement-request' as 'JSON'", "cannot decode object into a raw list"),
       std::nullopt, std::string(""), std::nullopt},
      {"measurement get in each format",
       Sk({"monitor", "measurement", "get", "--monitor-instance-id", "mi-1", "--measurement-id", "me-1"}),
       {{"GET", ms + "/me-1", {Answer::Json(200, measurement)}}},
       {{"GET", ms + "/me-1", ""}},
       "", std::string("...\n      \nID:   me-1\n"), measurementJson,
       std::string("entity:\n  issue_count: 0\n  timestamp: \"2026-12-01T10:00:00.000Z\"\n  values: []\nmetadata:\n  id: me-1\n  url: /x/me-1\n\n")},
      {"measurement delete: no Accept, OK",
       Sk({"monitor", "measurement", "delete", "--monitor-instance-id", "mi-1"}),
       {{"DELETE", ms, {Answer::Text(204, "")}}},
       {{"DELETE", ms, "", "", ""}},
       "", expected::kOk, std::nullopt, std::nullopt},

      {"metric list: aggregations and groups unchanged, commas and colons included",
       Sk({"monitor", "metric", "list", "--monitor-instance-id", "mi-1", "--start", "2026-12-01T02:00:00+02:00", "--end",
           "2026-12-02T00:00:00Z", "--agg", "m:count,:last", "--group", "region,segment", "--interval", "day"}),
       {{"GET", kBase + "/monitor_instances/mi-1/metrics",
         {Answer::Json(200, R"({"interval":"day","groups":[{"tags":[{"id":"region","value":"eu"}]}]})")}}},
       {{"GET", kBase + "/monitor_instances/mi-1/metrics?agg=m%3Acount%2C%3Alast&end=2026-12-02T00%3A00%3A00.000Z&group=region%2Csegment&interval=day&start=2026-12-01T00%3A00%3A00.000Z", ""}},
       "", std::nullopt,
       std::string("{\n  \"groups\": [\n    {\n      \"tags\": [\n        {\n          \"id\": \"region\",\n          \"value\": \"eu\"\n        }\n      ]\n    }\n  ],\n  \"interval\": \"day\"\n}\n"),
       std::string("groups:\n- tags:\n  - id: region\n    value: eu\ninterval: day\n\n")},
      {"metric list asks for the aggregations",
       Sk({"monitor", "metric", "list", "--monitor-instance-id", "mi-1", "--start", "2026-12-01T00:00:00Z", "--end",
           "2026-12-02T00:00:00Z"}),
       {},
       {},
       Failure("Error executing command", "required flag(s) \"agg\" not set"), std::nullopt, std::string(""),
       std::nullopt},
  });
}

// Shows that an empty object, null and a wrong type are three different inputs. For the required
// --credentials, {} is sent as it is, [] fails in parsing, and null parses but is then refused by
// the validation of required fields, still before any request. For the optional --connection, null
// simply leaves the key out of the body. Only --credentials content is free-form here: its nested
// list and object arrive unchanged and without a warning.
TEST_F(SkerryCommands, ExplanationTasksAndIntegratedSystems) {
  // Task list and add use this path, and get appends "/et-1". In the get case the task id goes
  // into the path and the subscription id into the query, so the route is registered without
  // "?subscription_id=sub-1" and the expected request has it.
  const std::string et = kBase + "/explanation_tasks";
  // List and add of integrated systems use this path; get, update and delete append "/is-1".
  const std::string is = kBase + "/integrated_systems";
  // A task names its id explanation_task_id instead of id, so Resource cannot build it and the
  // table of `explanation-task get` is expected to have no ID row, just Created and State. Its
  // created_at has no decimals and must be printed exactly so, without the ".000" that date-time
  // flags receive when they are sent.
  const std::string task =
      R"({"metadata":{"explanation_task_id":"et-1","created_at":"2026-12-01T10:00:00Z","created_by":"u"},"entity":{"status":{"state":"finished"}}})";
  // The metadata keys are sorted here too: created_at, created_by, then explanation_task_id, which
  // the answer sends first.
  const std::string taskJson =
      "{\n  \"entity\": {\n    \"status\": {\n      \"state\": \"finished\"\n    }\n  },\n  \"metadata\": {\n"
      "    \"created_at\": \"2026-12-01T10:00:00Z\",\n    \"created_by\": \"u\",\n    \"explanation_task_id\": \"et-1\"\n  }\n}\n";
  // The answer to `explanation-task add` has a list of ids and no entity, unlike the answer to
  // get. Both successful add cases are served by the one route that returns it, so they print the
  // same text although they post different scoring ids; what they sent is checked by the expected
  // requests alone.
  const std::string posted =
      R"({"metadata":{"explanation_task_ids":["et-1"],"created_at":"2026-12-01T10:00:00Z","created_by":"u"}})";
  // A list with content is printed one element to a line, indented one step further than its key,
  // in contrast to the one-line [] of an empty list.
  const std::string postedJson =
      "{\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00Z\",\n    \"created_by\": \"u\",\n"
      "    \"explanation_task_ids\": [\n      \"et-1\"\n    ]\n  }\n}\n";
  // The type is part of the entity, which gives the list table a Type column and the get table a
  // Type row. The credentials are expected in JSON and YAML just as the service sent them, but
  // they have no column or row in the tables.
  const std::string system = Resource(
      "is-1", R"({"name":"OS","description":"D","type":"open_pages","credentials":{"password":"p","username":"u"}})");
  // Add, get and update compare with this text. The update sends the name "X" and the adds send
  // other credentials, yet "OS" and the password "p" are expected, because every one of these
  // routes answers with the same system.
  const std::string systemJson =
      "{\n  \"entity\": {\n    \"credentials\": {\n      \"password\": \"p\",\n      \"username\": \"u\"\n    },\n"
      "    \"description\": \"D\",\n    \"name\": \"OS\",\n    \"type\": \"open_pages\"\n  },\n  \"metadata\": {\n"
      "    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"is-1\",\n    \"url\": \"/x/is-1\"\n  }\n}\n";
  // The file has to exist before the table is built, because its path becomes part of an argument
  // there. "@" plus the path makes --input-rows read the file, and its one row must arrive in the
  // body as "input_rows":[{"age":3}].
  const std::string rows = WriteFile("rows.json", R"([{"age":3}])");
  // A list of texts can be given in two ways. A plain text is split at commas with its blanks
  // kept, so "a, b" becomes "a" and " b"; a JSON array is taken as written, so ["a,b"] stays one
  // id, and [1] fails because a number is no text. The leading @ means a file for --input-rows but
  // is ordinary text for --explanation-types, where "@lime" is sent as it stands. The null
  // credentials case reports through kResponseError although no request was made, so the wording
  // of the error does not show that the service answered.
  RunTable({
      {"explanation-task list: a zero offset is sent",
       Sk({"explanation-task", "list", "--offset", "0"}),
       {{"GET", et,
         {Answer::Json(200, R"({"explanation_fields":["f"],"explanation_values":["v"],"limit":10,"offset":0,"total_count":1})")}}},
       {{"GET", et + "?offset=0", ""}},
       "", std::nullopt,
       std::string("{\n  \"explanation_fields\": [\n    \"f\"\n  ],\n  \"explanation_values\": [\n    \"v\"\n  ],\n  \"limit\": 10,\n  \"offset\": 0,\n  \"total_count\": 1\n}\n"),
       std::string("explanation_fields:\n- f\nexplanation_values:\n- v\nlimit: 10\noffset: 0\ntotal_count: 1\n\n")},
      {"explanation-task add: a comma text keeps its blanks; the rows from a file",
       Sk({"explanation-task", "add", "--scoring-ids", "a, b", "--input-rows", "@" + rows}),
       {{"POST", et, {Answer::Json(202, posted)}}},
       {{"POST", et, R"({"input_rows":[{"age":3}],"scoring_ids":["a"," b"]})" "\n", kJson}},
       "", std::nullopt, postedJson, std::nullopt},
      {"explanation-task add: a JSON array of texts, an at sign is a text",
       Sk({"explanation-task", "add", "--scoring-ids", R"(["a,b"])", "--explanation-types", "@lime"}),
       {},
       {{"POST", et, R"({"explanation_types":["@lime"],"scoring_ids":["a,b"]})" "\n", kJson}},
       "", std::nullopt, postedJson, std::nullopt},
      {"explanation-task add: numbers are no ids",
       Sk({"explanation-task", "add", "--scoring-ids", "[1]"}),
       {},
       {},
       Failure("Error parsing flag 'scoring-ids' as 'JSON'",
               "error unmarshalling property 'scoring_ids': cannot decode number 1 into a value of type string"), std::nullopt,
       std::string(""), std::nullopt},
      {"explanation-task add: one row object is no list",
       Sk({"explanation-task", "add", "--scoring-ids", "a", "--input-rows", R"({"age":3})"}),
       {},
       {},
       Failure("Error parsing flag 'input-rows' as 'JSON'",
               "error unmarshalling property 'input_rows': cannot decode object into a value of type []any"),
       std::nullopt, std::string(""), std::nullopt},
      {"explanation-task get in each format",
       Sk({"explanation-task", "get", "--explanation-task-id", "et-1", "--subscription-id", "sub-1"}),
       {{"GET", et + "/et-1", {Answer::Json(200, task)}}},
       {{"GET", et + "/et-1?subscription_id=sub-1", ""}},
       "", std::string("...\n           \nCreated:   2026-12-01T10:00:00Z\nState:     finished\n"), taskJson,
       std::string("entity:\n  status:\n    state: finished\nmetadata:\n  created_at: \"2026-12-01T10:00:00Z\"\n"
                   "  created_by: u\n  explanation_task_id: et-1\n\n")},

      {"integrated-system list in each format, the credentials as sent",
       Sk({"integrated-system", "list"}),
       {{"GET", is, {Answer::Json(200, R"({"integrated_systems":[)" + system + "]}")}}},
       {{"GET", is, ""}},
       "",
       std::string("...\nID     Name   Created                    Description   Type\n"
                   "is-1   OS     2026-12-01T10:00:00.000Z   D             open_pages\n"),
       std::string("{\n  \"integrated_systems\": [\n    {\n      \"entity\": {\n        \"credentials\": {\n"
                   "          \"password\": \"p\",\n          \"username\": \"u\"\n        },\n"
                   "        \"description\": \"D\",\n        \"name\": \"OS\",\n        \"type\": \"open_pages\"\n"
                   "      },\n      \"metadata\": {\n        \"created_at\": \"2026-12-01T10:00:00.000Z\",\n"
                   "        \"id\": \"is-1\",\n        \"url\": \"/x/is-1\"\n      }\n    }\n  ]\n}\n"),
       std::string("integrated_systems:\n- entity:\n    credentials:\n      password: p\n      username: u\n"
                   "    description: D\n    name: OS\n    type: open_pages\n  metadata:\n"
                   "    created_at: \"2026-12-01T10:00:00.000Z\"\n    id: is-1\n    url: /x/is-1\n\n")},
      {"integrated-system add: any credentials, a null connection left out",
       Sk({"integrated-system", "add", "--name", "OS", "--description", "D", "--type", "open_pages", "--credentials",
           R"({"k":{"nested":[1,{}]}})", "--connection", "null"}),
       {{"POST", is, {Answer::Json(201, system)}}},
       {{"POST", is,
         R"({"credentials":{"k":{"nested":[1,{}]}},"description":"D","name":"OS","type":"open_pages"})" "\n", kJson}},
       "", std::nullopt, systemJson, std::nullopt},
      {"integrated-system add: empty credentials are sent",
       Sk({"integrated-system", "add", "--name", "OS", "--description", "D", "--type", "t", "--credentials", "{}",
           "--connection", R"({"url":"u"})"}),
       {},
       {{"POST", is, R"({"connection":{"url":"u"},"credentials":{},"description":"D","name":"OS","type":"t"})" "\n",
         kJson}},
       "", std::nullopt, systemJson, std::nullopt},
      {"integrated-system add: credentials that are a list",
       Sk({"integrated-system", "add", "--name", "OS", "--description", "D", "--type", "t", "--credentials", "[]"}),
       {},
       {},
       Failure("Error parsing flag 'credentials' as 'JSON'",
               "error unmarshalling property 'credentials': cannot decode array into a value of type map[string]any"), std::nullopt,
       std::string(""), std::nullopt},
      {"integrated-system add: null credentials are refused before any request",
       Sk({"integrated-system", "add", "--name", "OS", "--description", "D", "--type", "t", "--credentials", "null"}),
       {},
       {},
       Failure(kResponseError, "integratedSystemsAddOptions failed validation:\nKey: "
                               "'IntegratedSystemsAddOptions.Credentials' Error:Field validation for 'Credentials' "
                               "failed on the 'required' tag"),
       std::nullopt, std::string(""), std::nullopt},
      {"integrated-system get in each format",
       Sk({"integrated-system", "get", "--integrated-system-id", "is-1"}),
       {{"GET", is + "/is-1", {Answer::Json(200, system)}}},
       {{"GET", is + "/is-1", ""}},
       "",
       std::string("...\n               \nID:            is-1\nName:          OS\nCreated:       2026-12-01T10:00:00.000Z\n"
                   "Description:   D\nType:          open_pages\n"),
       systemJson,
       std::string("entity:\n  credentials:\n    password: p\n    username: u\n  description: D\n  name: OS\n"
                   "  type: open_pages\nmetadata:\n  created_at: \"2026-12-01T10:00:00.000Z\"\n  id: is-1\n  url: /x/is-1\n\n")},
      {"integrated-system update: the JSON patch type; an unknown key warns",
       Sk({"integrated-system", "update", "--integrated-system-id", "is-1", "--json-patch-operation",
           R"([{"op":"replace","path":"/name","value":"X","note":1}])"}),
       {{"PATCH", is + "/is-1", {Answer::Json(200, system)}}},
       {{"PATCH", is + "/is-1", R"([{"op":"replace","path":"/name","value":"X"}])" "\n", kJsonPatch}},
       Warning("json-patch-operation", "0.note"), std::nullopt, systemJson, std::nullopt},
      {"integrated-system delete: no Accept, OK",
       Sk({"integrated-system", "delete", "--integrated-system-id", "is-1"}),
       {{"DELETE", is + "/is-1", {Answer::Text(204, "")}}},
       {{"DELETE", is + "/is-1", "", "", ""}},
       "", expected::kOk, std::nullopt, std::nullopt},
  });
}

// The operational spaces of a list keep what the service sends, so a table shows their ids.
TEST_F(SkerryCommands, OperationalSpaceListShowsTheIds) {
  // Both cases read this one path. The second registers it again with another answer, so their
  // order decides which answer each of them sees.
  const std::string os = kBase + "/operational_spaces";
  // The table's columns follow what the elements hold: with metadata they are ID, Name, Created
  // and Description, and for bare spaces just Name and Description, with no empty columns left
  // over. In the YAML the name "N" is quoted and D is not, because YAML 1.1 reads a bare N as a
  // boolean. The created_at is quoted for a similar reason: without quotes it would be read as a
  // timestamp instead of a text.
  RunTable({
      {"operational-space list as a table and as YAML",
       Sk({"operational-space", "list"}),
       {{"GET", os, {Answer::Json(200, R"({"operational_spaces":[)" + Resource("os-1", R"({"name":"N","description":"D"})") + "]}")}}},
       {{"GET", os, ""}},
       "", std::string("...\nID     Name   Created                    Description\nos-1   N      2026-12-01T10:00:00.000Z   D\n"),
       std::nullopt,
       std::string("operational_spaces:\n- entity:\n    description: D\n    name: \"N\"\n  metadata:\n"
                   "    created_at: \"2026-12-01T10:00:00.000Z\"\n    id: os-1\n    url: /x/os-1\n\n")},
      {"operational-space list of bare spaces, as the service may send them",
       Sk({"operational-space", "list"}),
       {{"GET", os, {Answer::Json(200, R"({"operational_spaces":[{"name":"N","description":"D"}]})")}}},
       {{"GET", os, ""}},
       "", std::string("...\nName   Description\nN      D\n"), std::nullopt, std::nullopt},
  });
}

// The argument lists are written out without Sk, since help is asked for with no service instance
// flag, and no route is registered. The texts are compared in pieces, so wording outside these
// pieces can change without breaking the test.
TEST_F(SkerryCommands, MonitorHelp) {
  // Asks for the help of a group, which lists its commands and subgroups; the two calls further
  // down ask for the help of single commands.
  Outcome monitor = Run({"skerry", "monitor", "--help"}, kEnabled);
  // The order is part of the check: each word is searched from the place where the one before it
  // was found. It must have two blanks before it and one after it, so "run" does not match inside
  // a longer word. A missing word is reported without moving the search position, so the words
  // after it are still checked.
  ExpectListedInOrder(monitor.run.out,
                      {"list", "add", "delete", "get", "patch", "update", "instance", "run", "measurement", "metric"});
  // `metric list` is chosen for its mix of required and optional flags, and for a description that
  // contains markup.
  Outcome metric = Run({"skerry", "monitor", "metric", "list", "--help"}, kEnabled);
  // Help asked for with --help counts as success, so the status is 0 even though the required
  // flags are missing.
  EXPECT_EQ(metric.run.status, 0) << metric.run.err;
  // The match is anchored at the start, so nothing may be printed ahead of "NAME:", not even the
  // "..." line that opens the tables. The anchor tag in the description must come out unchanged,
  // neither stripped nor turned into plain text.
  EXPECT_TRUE(metric.run.out.starts_with(
      "NAME:\n  list - Query monitor instance metrics from Gaugewell DataMart. See <a "
      "href=\"https://docs.tessel.invalid/gaugewell/metrics-query-language\" target=\"_blank\">Metrics Query Language "
      "documentation</a>.\n"))
      << metric.run.out;
  // Required flags come first and without brackets, then the optional ones in brackets. The four
  // bare flags include --agg, in line with the metric list case that fails when it is not given.
  // The two literals join into one, so the usage has to be on a single line with exactly one blank
  // between the parts.
  EXPECT_NE(metric.run.out.find("list --monitor-instance-id MONITOR-INSTANCE-ID --start START --end END --agg AGG "
                                "[--interval INTERVAL] [--filter FILTER] [--group GROUP]"),
            std::string::npos)
      << metric.run.out;
  // The other command whose help is checked: it has a boolean switch and a usage example, which
  // the next two checks look for.
  Outcome add = Run({"skerry", "monitor", "instance", "add", "--help"}, kEnabled);
  // Even the switch is shown with a value name. Both spellings are accepted, as the instance add
  // cases show: --skip-scheduler alone gives true, and --skip-scheduler=false gives false.
  EXPECT_NE(add.run.out.find("[--skip-scheduler SKIP-SCHEDULER]"), std::string::npos) << add.run.out;
  // Pins the layout of the example: three blanks before the command, a backslash at the end of the
  // line, and four blanks before the first flag on the next. The text stops right after
  // "--data-mart-id=", so the sample value and the flags that follow are left unchecked.
  EXPECT_NE(add.run.out.find("   tessel skerry monitor instance add \\\n    --data-mart-id="), std::string::npos)
      << add.run.out;
}

}  // namespace
}  // namespace tessel::e2e::gauge
