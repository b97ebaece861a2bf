// The `skerry` groups end to end: one table over the commands with each request on the wire and
// what the command prints, then the instance flag against the activated service, the plug-in
// configuration, the alias and the help.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/skerry_cases.h"

namespace tessel::e2e::gauge {
namespace {

const std::string kStatus = R"({"state":"active"})";

// Rows run against shared routes, so their order matters. A row with an empty route list that
// still expects a request is answered by a route from an earlier row: both later add rows print
// dm-1, which the first add row set up for POST. Moving or deleting that first row breaks them.
// Where the route list and the request list are both empty, the command has to fail before
// anything goes out on the wire.
TEST_F(SkerryCommands, DataMartsAndServiceProviders) {
  // Serves both as the route and as the start of the expected target. Routes are given without a
  // query: the one for POST on this path also answers the request that arrives with ?force=true.
  // The expected requests do spell out the query, so a switch that is missing or misplaced shows
  // up there.
  const std::string dm = kBase + "/data_marts";
  // The credentials are checked at two levels. At the top, the free key note is sent as given, but
  // inside workspaces the same key is dropped with the warning path workspaces.0.note, where 0 is
  // the index in the list. A workspace given without a token is sent with "token":null.
  const std::string sp = kBase + "/service_providers";
  // Passed below as "@" plus the path, which makes a JSON flag read its value from the file. The
  // request must then carry the file's content, with its keys re-sorted so that credentials comes
  // before database_type.
  const std::string conf = WriteFile("dbconf.json", R"({"database_type":"postgresql","credentials":{"db":"d"}})");
  // Expected bodies are compared as text, so they are written the way the client encodes them:
  // object keys in alphabetical order whatever the order of the flags, and a newline at the end. A
  // switch given as false is sent, while one left out is absent: internal_database appears just in
  // the row that sets it. The JSON patch flag goes out as application/json-patch+json, but the
  // patch document of a service provider goes out as plain JSON. The deletes expect an empty body,
  // content type and Accept.
  RunTable({
      {"data-mart list",
       Sk({"data-mart", "list"}),
       {{"GET", dm, {Answer::Json(200, R"({"data_marts":[)" + Resource("dm-1") + "]}")}}},
       {{"GET", dm, ""}},
       "", std::nullopt, std::string("{\n  \"data_marts\": [\n    {\n      \"entity\": {\n        \"name\": \"N\"\n      },\n      \"metadata\": {\n        \"created_at\": \"2026-12-01T10:00:00.000Z\",\n        \"id\": \"dm-1\",\n        \"url\": \"/x/dm-1\"\n      }\n    }\n  ]\n}\n"), std::nullopt},
      {"data-mart add: an unknown top-level key warns and is not sent; a false switch is sent",
       Sk({"data-mart", "add", "--name", "M", "--internal-database=false", "--force", "--database-configuration",
           R"({"database_type":"db2","foo":1,"credentials":{"hostname":"h","additional_properties":{"x":1}}})"}),
       {{"POST", dm, {Answer::Json(201, Resource("dm-1"))}}},
       {{"POST", dm + "?force=true",
         R"({"database_configuration":{"credentials":{"additional_properties":{"x":1},"hostname":"h"},"database_type":"db2"},)"
         R"("internal_database":false,"name":"M"})" "\n",
         kJson}},
       Warning("database-configuration", "foo"), std::nullopt, std::string("{\n  \"entity\": {\n    \"name\": \"N\"\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"dm-1\",\n    \"url\": \"/x/dm-1\"\n  }\n}\n"), std::nullopt},
      {"data-mart add: a key inside the credentials warns with its path; the file is read",
       Sk({"data-mart", "add", "--database-configuration",
           R"({"database_type":"db2","credentials":{"bar":1,"additional_properties":{"y":2}}})"}),
       {},
       {{"POST", dm,
         R"({"database_configuration":{"credentials":{"additional_properties":{"y":2}},"database_type":"db2"}})" "\n",
         kJson}},
       Warning("database-configuration", "credentials.bar"), std::nullopt, std::string("{\n  \"entity\": {\n    \"name\": \"N\"\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"dm-1\",\n    \"url\": \"/x/dm-1\"\n  }\n}\n"), std::nullopt},
      {"data-mart add from a file",
       Sk({"data-mart", "add", "--database-configuration", "@" + conf}),
       {},
       {{"POST", dm, R"({"database_configuration":{"credentials":{"db":"d"},"database_type":"postgresql"}})" "\n", kJson}},
       "", std::nullopt, std::string("{\n  \"entity\": {\n    \"name\": \"N\"\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"dm-1\",\n    \"url\": \"/x/dm-1\"\n  }\n}\n"), std::nullopt},
      {"data-mart delete: no Accept, OK",
       Sk({"data-mart", "delete", "--data-mart-id", "dm-1"}),
       {{"DELETE", dm + "/dm-1", {Answer::Text(204, "")}}},
       {{"DELETE", dm + "/dm-1", "", "", ""}},
       "", expected::kOk, expected::kEmptyJson, expected::kEmptyYaml},
      {"data-mart get without its id fails after the client's set-up",
       Sk({"data-mart", "get"}),
       {},
       {},
       Failure("Error executing command", "required flag(s) \"data-mart-id\" not set"), std::nullopt, std::nullopt,
       std::nullopt},
      {"data-mart patch: an object is no patch list",
       Sk({"data-mart", "patch", "--data-mart-id", "dm-1", "--json-patch-operation", R"({"op":"add"})"}),
       {},
       {},
       Failure("Error parsing flag 'json-patch-operation' as 'JSON'", "cannot decode object into a raw list"),
       std::nullopt, std::string(""), std::nullopt},
      {"data-mart patch sends the JSON patch type",
       Sk({"data-mart", "patch", "--data-mart-id", "dm-1", "--json-patch-operation",
           R"([{"op":"replace","path":"/name","value":"X"}])"}),
       {{"PATCH", dm + "/dm-1", {Answer::Json(200, Resource("dm-1"))}}},
       {{"PATCH", dm + "/dm-1", R"([{"op":"replace","path":"/name","value":"X"}])" "\n", "application/json-patch+json"}},
       "", std::nullopt, std::string("{\n  \"entity\": {\n    \"name\": \"N\"\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"dm-1\",\n    \"url\": \"/x/dm-1\"\n  }\n}\n"), std::nullopt},

      {"service-provider list: a false switch and a comma text go unchanged",
       Sk({"service-provider", "list", "--show-deleted=false", "--instance-id", "a,b"}),
       {{"GET", sp, {Answer::Json(200, R"({"service_providers":[]})")}}},
       {{"GET", sp + "?instance_id=a%2Cb&show_deleted=false", ""}},
       "", std::nullopt, "{\n  \"service_providers\": []\n}\n", std::nullopt},
      {"service-provider add: any key at the top of the credentials, the workspaces held to their schema",
       Sk({"service-provider", "add", "--name", "P", "--service-type", "wml", "--credentials",
           R"({"apikey":"k","note":"n","workspaces":[{"workspace_id":"w","note":1}]})", "--request-headers",
           R"({"X-A":"1"})"}),
       {{"POST", sp, {Answer::Json(201, Resource("sp-1"))}}},
       {{"POST", sp,
         R"({"credentials":{"apikey":"k","note":"n","workspaces":[{"token":null,"workspace_id":"w"}]},"name":"P",)"
         R"("request_headers":{"X-A":"1"},"service_type":"wml"})" "\n",
         kJson}},
       Warning("credentials", "workspaces.0.note"), std::nullopt, std::string("{\n  \"entity\": {\n    \"name\": \"N\",\n    \"service_type\": null\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"sp-1\",\n    \"url\": \"/x/sp-1\"\n  }\n}\n"), std::nullopt},
      {"service-provider add: credentials that are a list fail before any request",
       Sk({"service-provider", "add", "--name", "P", "--service-type", "wml", "--credentials", "[]"}),
       {},
       {},
       Failure("Error parsing flag 'credentials' as 'JSON'", "cannot decode array into a property map"), std::nullopt,
       std::nullopt, std::nullopt},
      {"service-provider update: a plain JSON array body",
       Sk({"service-provider", "update", "--service-provider-id", "sp-1", "--patch-document",
           R"([{"op":"add","path":"/a","value":{},"note":1}])"}),
       {{"PATCH", sp + "/sp-1", {Answer::Json(200, Resource("sp-1"))}}},
       {{"PATCH", sp + "/sp-1", R"([{"op":"add","path":"/a","value":{}}])" "\n", kJson}},
       Warning("patch-document", "0.note"), std::nullopt, std::string("{\n  \"entity\": {\n    \"name\": \"N\",\n    \"service_type\": null\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"sp-1\",\n    \"url\": \"/x/sp-1\"\n  }\n}\n"), std::nullopt},
      {"service-provider delete --force",
       Sk({"service-provider", "delete", "--service-provider-id", "sp-1", "--force"}),
       {{"DELETE", sp + "/sp-1", {Answer::Text(204, "")}}},
       {{"DELETE", sp + "/sp-1?force=true", "", "", ""}},
       "", expected::kOk, std::nullopt, std::nullopt},
  });
}

// Comma texts are treated by the type of the flag. The deployment type of the list command is one
// string, so "a,b" stays whole and reaches the query as a%2Cb. The values of the score command are
// a list, so the same text becomes ["a","b"] in the body. A flag that wants a raw list, such as
// the data sources, refuses a JSON object before any request is made.
TEST_F(SkerryCommands, SubscriptionsAndDataSets) {
  // The score and schemas commands post below a single subscription. With nothing but the id
  // given, schemas still sends a JSON body, the empty object and its newline, and not an empty
  // one. The delete row shows that --force=false is sent as force=false and is not treated as if
  // the switch were absent.
  const std::string sub = kBase + "/subscriptions";
  // An empty description is sent as "description":"", since the flag was given, even though its
  // value is empty. Unknown keys are dropped by place: note inside the target is removed with a
  // warning, while the entries of the schema's fields list keep their metadata key.
  const std::string ds = kBase + "/data_sets";
  // One answer serves both the list and the add row. The table takes its Deployment Name from
  // deployment.name and its State from status.state, so both have to be here. The entity has no
  // asset, data_mart_id or service_provider_id, and the JSON output prints these as null, not
  // leaving them out.
  const std::string subscription = Resource(
      "sub-1", R"({"deployment":{"name":"Churn scorer","deployment_id":"d"},"status":{"state":"active"}})");
  // Two kinds of failure stop a command before its request. A value of the wrong JSON shape fails
  // while its flag is parsed, and the message names the flag. A value of the right shape that
  // lacks a required member, such as a target without target_type, gets past parsing and is
  // refused by the client's validation, so it is reported under kResponseError although no request
  // was sent.
  RunTable({
      {"subscription list: a comma text unsplit; the subscription columns",
       Sk({"subscription", "list", "--deployment-deployment-type", "a,b"}),
       {{"GET", sub, {Answer::Json(200, R"({"subscriptions":[)" + subscription + "]}")}}},
       {{"GET", sub + "?deployment.deployment_type=a%2Cb", ""}},
       "", std::string("...\nID      Deployment Name   Created                    State\nsub-1   Churn scorer      2026-12-01T10:00:00.000Z   active\n"), std::string("{\n  \"subscriptions\": [\n    {\n      \"entity\": {\n        \"asset\": null,\n        \"data_mart_id\": null,\n        \"deployment\": {\n          \"deployment_id\": \"d\",\n          \"name\": \"Churn scorer\"\n        },\n        \"service_provider_id\": null,\n        \"status\": {\n          \"state\": \"active\"\n        }\n      },\n      \"metadata\": {\n        \"created_at\": \"2026-12-01T10:00:00.000Z\",\n        \"id\": \"sub-1\",\n        \"url\": \"/x/sub-1\"\n      }\n    }\n  ]\n}\n"), std::nullopt},
      {"subscription add: exactly the four required keys",
       Sk({"subscription", "add", "--data-mart-id", "dm-1", "--service-provider-id", "sp-1", "--asset",
           R"({"asset_id":"a","asset_type":"model","url":"u","extra":1})", "--deployment",
           R"({"deployment_id":"d","deployment_type":"online","name":"n","scoring_endpoint":{"credentials":{"k":"v"}}})"}),
       {{"POST", sub, {Answer::Json(201, subscription)}}},
       {{"POST", sub,
         R"({"asset":{"asset_id":"a","asset_type":"model","url":"u"},"data_mart_id":"dm-1",)"
         R"("deployment":{"deployment_id":"d","deployment_type":"online","name":"n","scoring_endpoint":{"credentials":{"k":"v"}}},)"
         R"("service_provider_id":"sp-1"})" "\n",
         kJson}},
       Warning("asset", "extra"), std::nullopt, std::string("{\n  \"entity\": {\n    \"asset\": null,\n    \"data_mart_id\": null,\n    \"deployment\": {\n      \"deployment_id\": \"d\",\n      \"name\": \"Churn scorer\"\n    },\n    \"service_provider_id\": null,\n    \"status\": {\n      \"state\": \"active\"\n    }\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"sub-1\",\n    \"url\": \"/x/sub-1\"\n  }\n}\n"), std::nullopt},
      {"subscription add: data sources are a list",
       Sk({"subscription", "add", "--data-mart-id", "dm-1", "--service-provider-id", "sp-1", "--asset", "{}",
           "--deployment", "{}", "--data-sources", R"({"type":"t"})"}),
       {},
       {},
       Failure("Error parsing flag 'data-sources' as 'JSON'", "cannot decode object into a raw list"), std::nullopt,
       std::nullopt, std::nullopt},
      {"subscription score: a comma text becomes the list, no fields",
       Sk({"subscription", "score", "--subscription-id", "sub-1", "--values", "a,b"}),
       {{"POST", sub + "/sub-1/predictions", {Answer::Json(200, R"({"fields":["f"],"values":[{"x":1}]})")}}},
       {{"POST", sub + "/sub-1/predictions", R"({"values":["a","b"]})" "\n", kJson}},
       "", std::nullopt, std::string("{\n  \"fields\": [\n    \"f\"\n  ],\n  \"values\": [\n    {\n      \"x\": 1\n    }\n  ]\n}\n"), std::nullopt},
      {"subscription schemas with only the id posts an empty object",
       Sk({"subscription", "schemas", "--subscription-id", "sub-1"}),
       {{"POST", sub + "/sub-1/schemas", {Answer::Json(200, R"({"file_asset_metadata":{},"subscription":{}})")}}},
       {{"POST", sub + "/sub-1/schemas", "{}\n", kJson}},
       "", std::nullopt, std::string("{\n  \"file_asset_metadata\": {\n    \"asset_href\": null\n  },\n  \"subscription\": {\n    \"entity\": null,\n    \"metadata\": null\n  }\n}\n"), std::nullopt},
      {"subscription delete --force=false",
       Sk({"subscription", "delete", "--subscription-id", "sub-1", "--force=false"}),
       {{"DELETE", sub + "/sub-1", {Answer::Text(204, "")}}},
       {{"DELETE", sub + "/sub-1?force=false", "", "", ""}},
       "", expected::kOk, std::nullopt, std::nullopt},

      {"data-set list with one query parameter",
       Sk({"data-set", "list", "--target-target-type", "subscription"}),
       {{"GET", ds, {Answer::Json(200, R"({"data_sets":[]})")}}},
       {{"GET", ds + "?target.target_type=subscription", ""}},
       "", std::nullopt, std::string("{\n  \"data_sets\": []\n}\n"), std::nullopt},
      {"data-set add: an unknown target key warns and is not sent; the schema's fields keep every key",
       Sk({"data-set", "add", "--data-mart-id", "dm-1", "--name", "D", "--type", "payload_logging", "--description", "",
           "--target", R"({"target_id":"sub-1","target_type":"subscription","note":1})", "--data-schema",
           R"({"type":"struct","fields":[{"name":"a","nullable":true,"metadata":{}}]})"}),
       {{"POST", ds, {Answer::Json(201, Resource("ds-1"))}}},
       {{"POST", ds,
         R"({"data_mart_id":"dm-1","data_schema":{"fields":[{"metadata":{},"name":"a","nullable":true}],"type":"struct"},)"
         R"("description":"","name":"D","target":{"target_id":"sub-1","target_type":"subscription"},"type":"payload_logging"})" "\n",
         kJson}},
       Warning("target", "note"), std::nullopt, std::string("{\n  \"entity\": {\n    \"data_mart_id\": null,\n    \"data_schema\": null,\n    \"name\": \"N\",\n    \"status\": null,\n    \"target\": null,\n    \"type\": null\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"ds-1\",\n    \"url\": \"/x/ds-1\"\n  }\n}\n"), std::nullopt},
      {"data-set add: a target without its type fails in the client",
       Sk({"data-set", "add", "--data-mart-id", "dm-1", "--name", "D", "--type", "t", "--target",
           R"({"target_id":"sub-1"})", "--data-schema", R"({"type":"struct","fields":[]})"}),
       {},
       {},
       Failure(kResponseError, "dataSetsAddOptions failed validation:\nKey: 'DataSetsAddOptions.Target.TargetType' "
                               "Error:Field validation for 'TargetType' failed on the 'required' tag"),
       std::nullopt, std::string(""), std::nullopt},
      {"data-set update: a patch key outside the schema",
       Sk({"data-set", "update", "--data-set-id", "ds-1", "--patch-document",
           R"([{"op":"replace","path":"/name","value":"N","note":1}])"}),
       {{"PATCH", ds + "/ds-1", {Answer::Json(200, Resource("ds-1"))}}},
       {{"PATCH", ds + "/ds-1", R"([{"op":"replace","path":"/name","value":"N"}])" "\n", kJson}},
       Warning("patch-document", "0.note"), std::nullopt, std::string("{\n  \"entity\": {\n    \"data_mart_id\": null,\n    \"data_schema\": null,\n    \"name\": \"N\",\n    \"status\": null,\n    \"target\": null,\n    \"type\": null\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"ds-1\",\n    \"url\": \"/x/ds-1\"\n  }\n}\n"), std::nullopt},
      {"data-set delete",
       Sk({"data-set", "delete", "--data-set-id", "ds-1"}),
       {{"DELETE", ds + "/ds-1", {Answer::Text(204, "")}}},
       {{"DELETE", ds + "/ds-1", "", "", ""}},
       "", expected::kOk, std::nullopt, std::nullopt},
  });
}

// Covers the ways a record body can be given and how numbers, dates and lists are written into a
// query. Query keys come out in alphabetical order and zero values are kept, as in skip=0 and
// offset=0. The first record add row sets the POST answer that the next three rows rely on, so it
// has to stay ahead of them.
TEST_F(SkerryCommands, RecordsRequestsAndDistributions) {
  // A record add takes either the payload list or a text body. The list is sent as JSON and wins
  // when both are given; with neither, the client refuses. In the first row the nested request has
  // no values key, so it goes out with "values":null, while the unknown key note is dropped with a
  // warning.
  const std::string rec = kBase + "/data_sets/ds-1/records";
  // Start and end of a distribution are sent as typed, 2026-12-01T00:00:00Z without milliseconds.
  // The record query instead parses its start and rewrites it in UTC: 12:00 at +02:00 becomes
  // 10:00:00.000Z, with the colons escaped as %3A. Here group and agg are lists split at commas,
  // so "Age,Gender" gives two entries, and a JSON list of numbers is refused because the entries
  // must be strings.
  const std::string dist = kBase + "/data_sets/ds-1/distributions";
  // The answer for the record add and patch rows and for request get, which is why they all print
  // the same small object.
  const std::string status = R"({"state":"active"})";
  // The text must arrive unchanged, so the expected body of the CSV row is this same string with
  // no newline added, unlike the JSON bodies. Without a content type flag the request carries no
  // type at all. An at sign does not read a file for this flag: "@rows.csv" is sent as those nine
  // characters.
  const std::string csv = "a,b\n1,2\n";
  // The line length is a floating-point number in the query. 10485760 is written as 1.048576e+07,
  // and its plus sign must be escaped as %2B, because a bare plus in a query can be read as a
  // space; 72.5 stays as it is. A field's value is printed as text: the answer 42 becomes the JSON
  // string "42". Bytes that cannot be shown are spelled out in the table, so the byte 0xff becomes
  // the four characters \xff.
  RunTable({
      {"record add: the payload list, its type and the query",
       Sk({"data-set", "record", "add", "--data-set-id", "ds-1", "--dataset-records-payload-item",
           R"([{"fields":["a"],"values":[[1]],"note":1,"request":{"meta":{"fields":["m"],"values":[[2]]}}}])",
           "--header", "--skip", "0", "--csv-max-line-length", "10485760"}),
       {{"POST", rec, {Answer::Json(202, status)}}},
       {{"POST", rec + "?csv_max_line_length=1.048576e%2B07&header=true&skip=0",
         R"([{"fields":["a"],"values":[[1]],"request":{"meta":{"fields":["m"],"values":[[2]]},"values":null}}])" "\n", kJson}},
       Warning("dataset-records-payload-item", "0.note"), std::nullopt, std::string("{\n  \"state\": \"active\"\n}\n"), std::nullopt},
      {"record add: CSV text under its type, byte for byte",
       Sk({"data-set", "record", "add", "--data-set-id", "ds-1", "--body", csv, "--content-type", "text/csv",
           "--csv-max-line-length", "72.5"}),
       {},
       {{"POST", rec + "?csv_max_line_length=72.5", csv, "text/csv"}},
       "", std::nullopt, std::string("{\n  \"state\": \"active\"\n}\n"), std::nullopt},
      {"record add: the text alone has no type; an at sign is text",
       Sk({"data-set", "record", "add", "--data-set-id", "ds-1", "--body", "@rows.csv"}),
       {},
       {{"POST", rec, "@rows.csv", ""}},
       "", std::nullopt, std::string("{\n  \"state\": \"active\"\n}\n"), std::nullopt},
      {"record add: both, the list wins",
       Sk({"data-set", "record", "add", "--data-set-id", "ds-1", "--body", csv, "--dataset-records-payload-item",
           R"([{"values":[[1]]}])"}),
       {},
       {{"POST", rec, R"([{"values":[[1]]}])" "\n", kJson}},
       "", std::nullopt, std::string("{\n  \"state\": \"active\"\n}\n"), std::nullopt},
      {"record add with neither sends nothing",
       Sk({"data-set", "record", "add", "--data-set-id", "ds-1"}),
       {},
       {},
       Failure(kResponseError,
               "one of [recordsAddOptions.DatasetRecordsPayloadItem, recordsAddOptions.Body] must be specified"),
       std::nullopt, std::string(""), std::nullopt},
      {"record query: the comma and the array forms alike; date-times in UTC",
       Sk({"data-set", "record", "query", "--data-set-type", "payload_logging", "--record-id", R"(["a","b"])",
           "--transaction-id", "t1,t2", "--start", "2026-12-01T12:00:00+02:00", "--offset", "0", "--limit", "5"}),
       {{"GET", kBase + "/data_set_records", {Answer::Json(200, R"({"data_set_records":[]})")}}},
       {{"GET", kBase + "/data_set_records?data_set_type=payload_logging&limit=5&offset=0&record_id=a%2Cb&"
                "start=2026-12-01T10%3A00%3A00.000Z&transaction_id=t1%2Ct2",
         ""}},
       "", std::nullopt, "{\n  \"data_set_records\": []\n}\n", std::nullopt},
      {"record query: a start that is no date-time",
       Sk({"data-set", "record", "query", "--data-set-type", "p", "--start", "yesterday"}),
       {},
       {},
       Failure("Error parsing flag 'start' as 'DateTime'",
               "error unmarshalling property 'start': cannot parse \"yesterday\" as a date-time"),
       std::nullopt, std::string(""), std::nullopt},
      {"record list: a false switch is sent; other keys of the answer are dropped",
       Sk({"data-set", "record", "list", "--data-set-id", "ds-1", "--include-total-count=false", "--annotations", "x,y",
           "--format", "list"}),
       {{"GET", rec,
         {Answer::Json(200, R"({"records":[{"metadata":{"id":"r-1"},"entity":{"values":{"a":1}}}],"total_count":1,"fields":["a"]})")}}},
       {{"GET", rec + "?annotations=x%2Cy&format=list&include_total_count=false", ""}},
       "", std::nullopt, std::string("{\n  \"fields\": [\n    \"a\"\n  ],\n  \"records\": [\n    {\n      \"entity\": {\n        \"values\": {\n          \"a\": 1\n        }\n      },\n      \"metadata\": {\n        \"id\": \"r-1\",\n        \"url\": null\n      }\n    }\n  ],\n  \"total_count\": 1\n}\n"), std::nullopt},
      {"record patch",
       Sk({"data-set", "record", "patch", "--data-set-id", "ds-1", "--patch-document",
           R"([{"op":"replace","path":"/r-1/a","value":{}}])"}),
       {{"PATCH", rec, {Answer::Json(200, status)}}},
       {{"PATCH", rec, R"([{"op":"replace","path":"/r-1/a","value":{}}])" "\n", kJson}},
       "", std::nullopt, std::string("{\n  \"state\": \"active\"\n}\n"), std::nullopt},
      {"record get",
       Sk({"data-set", "record", "get", "--data-set-id", "ds-1", "--record-id", "r-1", "--binary-format", "reference"}),
       {{"GET", rec + "/r-1", {Answer::Json(200, R"({"metadata":{"id":"r-1"},"entity":{"values":{"a":1}}})")}}},
       {{"GET", rec + "/r-1?binary_format=reference", ""}},
       "", std::nullopt, std::string("{\n  \"entity\": {\n    \"values\": {\n      \"a\": 1\n    }\n  },\n  \"metadata\": {\n    \"id\": \"r-1\",\n    \"url\": null\n  }\n}\n"), std::nullopt},
      {"record field prints the field's value, with no Accept",
       Sk({"data-set", "record", "field", "--data-set-id", "ds-1", "--record-id", "r-1", "--field-name", "age"}),
       {{"GET", rec + "/r-1/age", {Answer::Json(200, "42")}}},
       {{"GET", rec + "/r-1/age", "", "", ""}},
       "", std::string("...\nvalues\n42\n"), std::string("\"42\"\n"), std::nullopt},
      {"record field: a binary value's bytes that are no UTF-8 are written out in the table",
       Sk({"data-set", "record", "field", "--data-set-id", "ds-1", "--record-id", "r-2", "--field-name", "blob"}),
       {{"GET", rec + "/r-2/blob", {Answer::Text(200, "a\xff\xfe\x01")}}},
       {{"GET", rec + "/r-2/blob", "", "", ""}},
       "", std::string("...\nvalues\na\\xff\\xfe\\x01\n"), std::nullopt, std::nullopt},
      {"request get",
       Sk({"data-set", "request", "get", "--data-set-id", "ds-1", "--request-id", "q-1"}),
       {{"GET", kBase + "/data_sets/ds-1/requests/q-1", {Answer::Json(200, status)}}},
       {{"GET", kBase + "/data_sets/ds-1/requests/q-1", ""}},
       "", std::nullopt, std::string("{\n  \"state\": \"active\"\n}\n"), std::nullopt},

      {"distribution add: lists split at commas, a zero limit sent, a false switch in the query",
       Sk({"data-set", "distribution", "add", "--data-set-id", "ds-1", "--dataset", "payload_logging", "--start",
           "2026-12-01T00:00:00Z", "--end", "2026-12-02T00:00:00Z", "--group", "Age,Gender", "--agg", "count,Age:min",
           "--limit", "0", "--max-bins", "2.5", "--nocache=false"}),
       {{"POST", dist, {Answer::Json(201, Resource("dd-1", R"({"status":{"state":"running"}})"))}}},
       {{"POST", dist + "?nocache=false",
         R"({"agg":["count","Age:min"],"dataset":"payload_logging","end":"2026-12-02T00:00:00Z","group":["Age","Gender"],)"
         R"("limit":0,"max_bins":2.5,"start":"2026-12-01T00:00:00Z"})" "\n",
         kJson}},
       "", std::nullopt, std::string("{\n  \"entity\": {\n    \"dataset\": null,\n    \"end\": null,\n    \"group\": null,\n    \"start\": null,\n    \"status\": {\n      \"state\": \"running\"\n    }\n  },\n  \"metadata\": {\n    \"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"dd-1\",\n    \"url\": \"/x/dd-1\"\n  }\n}\n"), std::nullopt},
      {"distribution add: a group of numbers",
       Sk({"data-set", "distribution", "add", "--data-set-id", "ds-1", "--dataset", "d", "--start", "s", "--end", "e",
           "--group", "[1,2]"}),
       {},
       {},
       Failure("Error parsing flag 'group' as 'JSON'", "cannot decode number into string"), std::nullopt, std::nullopt,
       std::nullopt},
      {"distribution delete",
       Sk({"data-set", "distribution", "delete", "--data-set-id", "ds-1"}),
       {{"DELETE", dist, {Answer::Text(204, "")}}},
       {{"DELETE", dist, "", "", ""}},
       "", expected::kOk, expected::kEmptyJson, std::nullopt},
  });
}

// The configured URL wins over the template; a given instance that is not the activated one is
// told, with the URL used. The plug-in configuration stands in for the flag.
TEST_F(SkerryCommands, OperationalSpaces) {
  // Updates here use the JSON patch content type, as the data-mart patch does. The patch is still
  // held to its schema: the key note in the first operation is left out of the body and reported
  // as 0.note.
  const std::string os = kBase + "/operational_spaces";
  // Carries a description as well as a name, because the table of the get row prints both. In the
  // YAML form the name must appear in quotes: a bare N can be read as a boolean under YAML 1.1,
  // and the creation time is quoted so that it stays a string and not a timestamp.
  const std::string space = Resource("os-1", R"({"name":"N","description":"D"})");
  // The add, get and update rows all answer with the same resource, so they share this text. Its
  // keys are sorted, so description comes before name although the answer has them the other way
  // round.
  const std::string spaceJson =
      "{\n  \"entity\": {\n    \"description\": \"D\",\n    \"name\": \"N\"\n  },\n  \"metadata\": {\n    "
      "\"created_at\": \"2026-12-01T10:00:00.000Z\",\n    \"id\": \"os-1\",\n    \"url\": \"/x/os-1\"\n  }\n}\n";
  // The get row pins the table, JSON and YAML forms of one answer together, in that order, so a
  // change to one printer that alters the resource shows up beside the other two. The other rows
  // leave the forms they do not pin as nullopt.
  RunTable({
      {"operational-space list prints each element as sent, its id too",
       Sk({"operational-space", "list"}),
       {{"GET", os, {Answer::Json(200, R"({"operational_spaces":[)" + space + "]}")}}},
       {{"GET", os, ""}},
       "", std::nullopt, std::string("{\n  \"operational_spaces\": [\n    {\n      \"entity\": {\n        \"description\": \"D\",\n        \"name\": \"N\"\n      },\n      \"metadata\": {\n        \"created_at\": \"2026-12-01T10:00:00.000Z\",\n        \"id\": \"os-1\",\n        \"url\": \"/x/os-1\"\n      }\n    }\n  ]\n}\n"), std::nullopt},
      {"operational-space add sends the name and the description",
       Sk({"operational-space", "add", "--name", "N", "--description", "D"}),
       {{"POST", os, {Answer::Json(201, space)}}},
       {{"POST", os, R"({"description":"D","name":"N"})" "\n", kJson}},
       "", std::nullopt, spaceJson, std::nullopt},
      {"operational-space add without its name fails before any request",
       Sk({"operational-space", "add", "--description", "D"}),
       {},
       {},
       Failure("Error executing command", "required flag(s) \"name\" not set"), std::nullopt, std::nullopt,
       std::nullopt},
      {"operational-space get",
       Sk({"operational-space", "get", "--operational-space-id", "os-1"}),
       {{"GET", os + "/os-1", {Answer::Json(200, space)}}},
       {{"GET", os + "/os-1", ""}},
       "", std::string("...\n               \nID:            os-1\nName:          N\nCreated:       2026-12-01T10:00:00.000Z\nDescription:   D\n"), spaceJson,
       std::string("entity:\n  description: D\n  name: \"N\"\nmetadata:\n  created_at: \"2026-12-01T10:00:00.000Z\"\n  id: os-1\n  url: /x/os-1\n\n")},
      {"operational-space update sends the JSON patch type; an unknown key warns",
       Sk({"operational-space", "update", "--operational-space-id", "os-1", "--json-patch-operation",
           R"([{"op":"replace","path":"/name","value":"X","note":1}])"}),
       {{"PATCH", os + "/os-1", {Answer::Json(200, space)}}},
       {{"PATCH", os + "/os-1", R"([{"op":"replace","path":"/name","value":"X"}])" "\n", "application/json-patch+json"}},
       Warning("json-patch-operation", "0.note"), std::nullopt, spaceJson, std::nullopt},
      {"operational-space delete: no Accept, OK",
       Sk({"operational-space", "delete", "--operational-space-id", "os-1"}),
       {{"DELETE", os + "/os-1", {Answer::Text(204, "")}}},
       {{"DELETE", os + "/os-1", "", "", ""}},
       "", expected::kOk, std::nullopt, std::nullopt},
  });
}

// The traces of three groups against the one redaction table: each secret name of it with a
// value of each kind at each depth, in the request and in the answer, beside the records that
// are masked whole or by header names and the connection strings. No secret value reaches
// standard error; the members beside them and the rest of a connection string still show.
TEST_F(SkerryCommands, TraceDumpsHideEverySecret) {
  // With four kinds and three depths, these 13 names give 156 entries. The spellings vary on
  // purpose: with and without underscores, with a digit at the end, as part of a longer name and
  // with a capital. A name added here is covered in all its forms without further changes.
  const char* names[] = {"password",    "password2", "apikey", "api_key",     "access_token",      "client_secret",
                         "private_key", "passcode",  "secret", "token_value", "secret_access_key", "account_key",
                         "Authorization"};
  // The kind of value under a secret name. Masking has to depend on the name and not on the value
  // being a string, so numbers, lists and objects are tried as well.
  enum Kind { kText, kNumber, kList, kObject };
  // Filled in step with the list below, one entry in each for a table member, so both have the
  // same length.
  std::vector<std::string> secrets;  // every value that must stay hidden
  std::vector<std::string> beside;   // a member beside each, that must show
  // Built as JSON text by hand, as it is used in two ways: pasted into the answers' entities and
  // passed as a flag value or as part of one.
  std::string table = "{";
  for (const char* name : names)
    for (Kind kind : {kText, kNumber, kList, kObject})
      for (int depth : {0, 1, 2}) {
        // The running index, taken from the list's size before this entry is added. It goes 0, 1,
        // 2 for a text at the three depths, then 3, 4, 5 for a number, and so on up to 155.
        const std::string n = std::to_string(beside.size());
        // Each secret is unique and cannot be found inside another one. The -x at the end keeps
        // SEC-1-x from matching within SEC-12-x, and the numbers 7310000 to 7310155 all have seven
        // digits. Without this, one leaked value could be reported as several.
        const std::string secret = kind == kNumber ? std::to_string(7310000 + beside.size()) : "SEC-" + n + "-x";
        // For entries 0, 3, 6 and 9 the values are "SEC-0-x", 7310003, ["SEC-6-x",1] and
        // {"v":"SEC-9-x"}. In the last one the inner key v is not in the list of names, so the
        // secret is hidden just because the name above it covers the whole value.
        const std::string value = kind == kText     ? "\"" + secret + "\""
                                  : kind == kNumber ? secret
                                  : kind == kList   ? "[\"" + secret + "\",1]"
                                                    : R"({"v":")" + secret + R"("})";
        // A harmless neighbour in the same object, such as "shown_4":"V-4". It must survive, so
        // masking a whole object because one member is secret makes the test fail. The closing
        // quotes keep entry 1 from matching entry 12.
        const std::string shown = "\"shown_" + n + "\":\"V-" + n + "\"";
        // At depth 0 the secret and its neighbour sit directly in the entry:
        // {"password":"SEC-0-x","shown_0":"V-0"}.
        std::string holder = "{\"" + std::string(name) + "\":" + value + "," + shown + "}";
        if (depth == 1) holder = R"({"a":)" + holder + "}";
        // The deepest form goes through a list, an object and another list, so a walk that follows
        // objects but not arrays would miss the secret.
        if (depth == 2) holder = R"([1,{"a":[)" + holder + "]}]";
        // The comma is left out for the first entry just because nothing has been pushed yet, so
        // the two pushes must stay after this line. Otherwise the index and the commas no longer
        // fit and the JSON breaks.
        table += (beside.empty() ? "\"r" : ",\"r") + n + "\":" + holder;
        secrets.push_back(secret);
        beside.push_back(shown);
      }
  table += "}";
  // One command with its answer. Besides the table, the cases cover values that are hidden because
  // of where they are: pin and region are not in the list of names but sit inside a credentials
  // record, which is masked whole. In the header records, Cookie, X-Api-Key and X-Auth-Token are
  // hidden while Accept and X-Shown stay readable.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    std::string entity;                 // of the answer
    std::vector<std::string> secrets;   // besides the table's
    std::vector<std::string> shown;     // besides the table's members
    // Decides how often each neighbour must appear. The service provider case has the table just
    // in its answer, while the other two also send it, as the connection or as the parameters.
    bool table_sent;                    // the request carries the table too
  } cases[] = {
      {"service-provider add: a credentials record and request headers",
       Sk({"service-provider", "add", "--name", "P", "--service-type", "wml", "--credentials",
           R"({"apikey":"SEC-K","password2":["SEC-S1"],"pin":98765432,"private":{"pw":"SEC-S2"}})", "--request-headers",
           R"({"Cookie":"sid=SEC-S3","X-Api-Key":"SEC-S4","Accept":"V-accept"})"}),
       kBase + "/service_providers",
       R"({"name":"N","credentials":{"apikey":"SEC-A1","region":"SEC-A2"},"request_headers":{"Cookie":"SEC-A3","X-Accept":"V-x"},"table":)" +
           table + "}",
       {"SEC-K", "SEC-S1", "98765432", "SEC-S2", "SEC-S3", "SEC-S4", "SEC-A1", "SEC-A2", "SEC-A3"},
       {R"("Accept":"V-accept")", R"("X-Accept":"V-x")"},
       false},
      {"integrated-system add: secrets of any type and a connection string in the credentials; the table as the connection",
       Sk({"integrated-system", "add", "--name", "OS", "--description", "D", "--type", "t", "--credentials",
           R"({"apikey":12345987,"client_secret":{"v":"SEC-S5"},"connection_string":"DSN=x;PWD=SEC-S6"})",
           "--connection", table}),
       kBase + "/integrated_systems",
       R"({"name":"OS","credentials":{"password":"SEC-A4"},"connection":{"connection_string":"DSN=y;PWD=SEC-A5;UID=V-uid"},)"
       R"("nested":{"deep":{"client_secret":{"v":"SEC-A6"}}},"table":)" + table + "}",
       {"12345987", "SEC-S5", "SEC-S6", "SEC-A4", "SEC-A5", "SEC-A6"},
       // A connection string is a secret whole.
       {R"("connection":{"connection_string":"[redacted]"})"},
       true},
      {"subscription add: scoring credentials and headers, a data connection, the table as engine parameters",
       Sk({"subscription", "add", "--data-mart-id", "dm-1", "--service-provider-id", "sp-1", "--asset",
           R"({"asset_id":"a","asset_type":"model","url":"u"})", "--deployment",
           R"({"deployment_id":"d","deployment_type":"online","name":"n","scoring_endpoint":{"credentials":{"token":"SEC-S7","bearer":"SEC-S8"},)"
           R"("request_headers":{"Authorization":"Bearer SEC-S9","X-Shown":"V-hdr"},"url":"u"}})",
           "--asset-properties",
           R"({"training_data_reference":{"type":"db2","location":{"table_name":"t"},"connection":{"connection_string":"DATABASE=d;PWD=SEC-S10;HOSTNAME=V-host",)"
           R"("api_key":"SEC-S11","password":"SEC-S12","hostname":"h"}}})",
           "--brennar", R"({"type":"spark","credentials":{"key":"SEC-S13"},"parameters":)" + table + "}"}),
       kBase + "/subscriptions",
       R"({"deployment":{"name":"n","scoring_endpoint":{"credentials":{"apikey":"SEC-A7","url":"SEC-A8"},)"
       R"("request_headers":{"X-Auth-Token":"SEC-A9","X-Shown":"V-ans"}}},)"
       R"("data_sources":[{"connection":{"parameters":{"connection_string":"Server=h;Password=SEC-A10;Database=V-db"}}}],"table":)" +
           table + "}",
       {"SEC-S7", "SEC-S8", "SEC-S9", "SEC-S10", "SEC-S11", "SEC-S12", "SEC-S13", "SEC-A7", "SEC-A8", "SEC-A9", "SEC-A10"},
       {R"("X-Shown":"V-hdr")", R"("connection_string":"[redacted]")", R"("X-Shown":"V-ans")",
        R"("parameters":{"connection_string":"[redacted]"})"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three paths differ, so each case is answered by its own route with the entity, including
    // the table, wrapped in a resource.
    Route("POST", c.path, Answer::Json(201, Resource("r-1", c.entity)));
    // A copy, so that switching the trace on does not change the shared environment of the other
    // tests.
    Env env = kEnabled;
    env["TESSEL_TRACE"] = "1";
    Outcome o = Run(c.args, env);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // The searches below mean something just when the request really went out and was answered.
    // Being an ASSERT, this ends the test at once, so the cases after a failing one do not run.
    ASSERT_EQ(o.api.size(), 1u) << o.run.err;
    const std::string& err = o.run.err;
    // Both headings have to be there first. The checks that a secret is absent would also pass on
    // a trace that was never written.
    EXPECT_NE(err.find("Request:\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Response:\n"), std::string::npos) << err;
    // Counts the hits so that the full output is printed once at the end of the case, and not
    // again for each leaked value.
    size_t leaked = 0;
    // The cast gives both pointers the same type. The case is const and the local list is not, so
    // without it the braced list would mix two pointer types and the loop would not compile.
    for (const std::vector<std::string>* list : {static_cast<const std::vector<std::string>*>(&secrets), &c.secrets})
      for (const std::string& secret : *list)
        if (err.find(secret) != std::string::npos) {
          ADD_FAILURE() << "shown: " << secret;
          ++leaked;
        }
    for (const std::string& shown : c.shown) EXPECT_NE(err.find(shown), std::string::npos) << shown;
    // Counting, and not just finding, proves that both dumps show the neighbour. A plain search
    // would be satisfied by the response alone even if the request had lost it.
    for (const std::string& shown : beside) {
      size_t count = 0;
      for (size_t at = err.find(shown); at != std::string::npos; at = err.find(shown, at + 1)) ++count;
      // Two when the table is in the request and in the answer, one when it is just in the answer.
      // The match needs the compact form without spaces, so the dump must keep the JSON as it was
      // sent.
      EXPECT_EQ(count, c.table_sent ? 2u : 1u) << shown;
    }
    if (leaked > 0) ADD_FAILURE() << err;
  }
}

// A hostile answer's header and body reach the trace with their control characters written
// visibly, as the failure report after them does.
TEST_F(SkerryCommands, TraceDumpsShowControlCharactersVisibly) {
  const std::string dm = kBase + "/data_marts";
  // The body holds the two control characters the test looks for, ESC and BEL, and a newline that
  // must stay a real line break. The status 500 makes the command fail, so the body passes through
  // the failure report as well as the trace.
  Answer answer = Answer::Text(500, "\x1b]0;pwned\x07\nsecond\x1b[2J");
  // A header value takes another way into the trace than the body does, so it gets an escape
  // sequence of its own.
  answer.headers.push_back({"X-Evil", "a\x1b[2Jb"});
  Route("GET", dm, answer);
  Env env = kEnabled;
  env["TESSEL_TRACE"] = "1";
  Outcome o = Run(Sk({"data-mart", "list"}), env);
  EXPECT_EQ(o.run.status, 1);
  // Looks for either raw character in both streams, since printing one to a terminal could change
  // its title or clear the screen.
  for (const std::string* stream : {&o.run.out, &o.run.err})
    EXPECT_EQ(stream->find_first_of("\x1b\x07"), std::string::npos) << *stream;
  // The escape is now the four visible characters \x1b, while the CRLF that ends the header line
  // is kept as it is.
  EXPECT_NE(o.run.err.find("X-Evil: a\\x1b[2Jb\r\n"), std::string::npos) << o.run.err;
  // The newline inside the body is still a line break and one more follows the body, while ESC and
  // BEL are spelled out.
  EXPECT_NE(o.run.err.find("\\x1b]0;pwned\\x07\nsecond\\x1b[2J\n"), std::string::npos) << o.run.err;
}

// Checks that the configured URL decides where requests go. An instance id that differs from the
// activated one, from the flag or from the plug-in configuration, leads to a warning and not to
// another target or a failure. With no id from either source the command stops before its request.
TEST_F(SkerryCommands, InstanceFlagAgainstTheActivatedService) {
  const std::string dm = kBase + "/data_marts";
  Route("GET", dm, Answer::Json(200, R"({"data_marts":[]})"));
  // The whole of standard error for both runs that name the instance 'other'. It ends with the URL
  // in use, which contains the activated instance and not the one given.
  const std::string warning = "The configured service URL is used, not the instance 'other' of --service-instance-id: " +
                              Url() + "/gaugewell/" + kInstance + "\n";
  // Uses the alias gxr and a query for the data_marts member, so the output shrinks from the whole
  // object to its empty list, "[]" and a newline.
  Outcome o = Run({"gxr", "data-mart", "list", "--service-instance-id", "other", "-j", "data_marts", "--output", "json"},
                  kEnabled);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.err, warning);
  EXPECT_EQ(o.run.out, "[]\n");
  ASSERT_EQ(o.api.size(), 1u);
  // The same path as without the flag, which proves that 'other' did not reach the URL.
  EXPECT_EQ(o.api[0].target, dm);

  namespace fs = std::filesystem;
  // The configuration directory under the test's home. The second name is used just when it exists
  // and the first does not; if neither is there, the first is created below.
  fs::path dir = fs::path(Home()) / ".dovarodozezi";
  if (!fs::exists(dir) && fs::exists(fs::path(Home()) / ".cindral")) dir = fs::path(Home()) / ".cindral";
  dir /= "plugins/tessel";
  fs::create_directories(dir);
  const fs::path config = dir / "config.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the command reads it. The key is the flag's name with a prefix in front.
  std::ofstream(config) << R"({"ai_gaugewell-service-instance-id":"other"})";
  o = Run({"skerry", "data-mart", "list", "--output", "json"}, kEnabled);
  // Removed before the checks, so that it is gone even when the ASSERT below ends the test, and so
  // that the next run finds no id there.
  fs::remove(config);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.err, warning);
  ASSERT_EQ(o.api.size(), 1u);

  // The same command as before apart from the output flag, now without the configuration file. Its
  // failure shows that the id in the run above came from that file.
  o = Run({"skerry", "data-mart", "list"}, kEnabled);
  EXPECT_EQ(o.run.err, Failure("Error executing command", "required flag(s) \"service-instance-id\" not set"));
  // An outcome holds the requests of its own run, so the one sent by the earlier command is not
  // counted here.
  EXPECT_TRUE(o.api.empty());

  // Off without the switch.
  o = Run({"skerry", "data-mart", "list"});
  EXPECT_EQ(o.run.status, 1);
}

TEST_F(SkerryCommands, Help) {
  // Help has to work without an instance id, although the commands themselves require one.
  Outcome o = Run({"skerry", "--help"}, kEnabled);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // The order is checked as well as the presence, so a new group has to be placed with care among
  // these.
  ExpectListedInOrder(o.run.out, {"data-mart", "service-provider", "subscription", "data-set", "monitor",
                                  "integrated-system", "operational-space", "explanation-task"});
  for (const char* flag : {"--service-instance-id", "--jmes-query", "--quiet", "--output"})
    EXPECT_NE(o.run.out.find(flag), std::string::npos) << flag;
  // The example in a leaf command's help starts with the full command path and puts each flag on a
  // line of its own, joined by a backslash. The match includes the indentation, so a change of
  // layout fails here too.
  Outcome leaf = Run({"skerry", "data-mart", "delete", "--help"}, kEnabled);
  EXPECT_NE(leaf.run.out.find("   tessel skerry data-mart delete \\\n    --data-mart-id="), std::string::npos)
      << leaf.run.out;
  Outcome add = Run({"skerry", "data-set", "record", "add", "--help"}, kEnabled);
  // The text body is left out of the example. The four spaces and the equals sign tie the search
  // to the example's form, so the flag may still be described elsewhere in the help.
  EXPECT_EQ(add.run.out.find("    --body="), std::string::npos) << add.run.out;
  // In the usage line the required id stands bare and the payload list opens a bracket as
  // optional. That fits the command, which accepts the text body in its place and leaves it to the
  // client to refuse a call with neither.
  EXPECT_NE(add.run.out.find("add --data-set-id DATA-SET-ID [--dataset-records-payload-item"), std::string::npos)
      << add.run.out;
}

}  // namespace
}  // namespace tessel::e2e::gauge
