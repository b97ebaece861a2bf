// Secrets through whole commands on the real program against the local platform with the trace
// on: connection properties and parameter-set values (encrypted defaults, value sets given
// through "@file") never reach standard output or standard error, nor does a job's
// configuration printed by jobinfo; the files that hold them are the owner's alone, and so are
// the entries of the export archives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/design_assets.h"
#include "fakeplatform/environments.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using nlohmann::json;

// Every secret below holds this mark.
constexpr const char* kMark = "S3KR1T";
const Env kTrace = {{"TESSEL_TRACE", "1"}};

uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}
// The Unix mode each entry of a ZIP's central directory gives, by name.
std::vector<std::pair<std::string, uint32_t>> EntryModes(const std::string& zip) {
  std::vector<std::pair<std::string, uint32_t>> out;
  const size_t end = zip.rfind(std::string("PK\5\6", 4));
  if (end == std::string::npos) return out;
  size_t at = Le(zip, end + 16, 4);
  for (uint32_t n = Le(zip, end + 10, 2); n > 0; --n) {
    const size_t name_len = Le(zip, at + 28, 2), extra_len = Le(zip, at + 30, 2), comment_len = Le(zip, at + 32, 2);
    out.emplace_back(zip.substr(at + 46, name_len), (Le(zip, at + 38, 4) >> 16) & 07777);
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class VelJobSecrets : public VelJobWorkspace {
 public:
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    store_ = new fake::DesignAssetsStore();
    envs_ = new fake::EnvironmentsStore();
  }
  static void TearDownTestSuite() {
    VelJobWorkspace::TearDownTestSuite();
    delete store_;
    delete envs_;
    store_ = nullptr;
    envs_ = nullptr;
  }

 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    store_->Clear();
    store_->Install(Platform());
    envs_->Clear();
    envs_->Install(Platform());
    AddProject("p-1", "Churn");
    // The names a connection's properties give secrets, and ordinary names their fragments hit.
    store_->AddConnection({.scope = "project_id=p-1",
                           .id = "c-1",
                           .name = "warehouse",
                           .body = json::parse(R"({"host":"db.local","username":"u","password":"P0-S3KR1T",
                               "pwd":"P1-S3KR1T","passwd":"P2-S3KR1T","pass":"P3-S3KR1T","passphrase":"P4-S3KR1T",
                               "keytab":"P5-S3KR1T","ssl_certificate_key":"P6-S3KR1T","compass":"north",
                               "keytab_path":"/etc/krb.keytab","bypass":"yes"})")});
    store_->AddParamset({.scope = "project_id=p-1",
                         .id = "ps-1",
                         .name = "trps",
                         .body = json::parse(R"([{"name":"pw","type":"encrypted","value":"D0-S3KR1T"},
                                                 {"name":"region","type":"string","value":"eu"}])"),
                         .value_sets = json::parse(R"([{"name":"vs1","values":[{"name":"pw","value":"V0-S3KR1T"},
                                                                               {"name":"region","value":"us"}]}])")});
  }
  static Outcome In(std::vector<std::string> args, Env env = kTrace) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, env);
  }
  // Standard output and standard error hold no secret; the trace was on and showed bodies.
  static void ExpectHidden(const Outcome& o, const std::vector<std::string>& shown) {
    EXPECT_EQ(o.run.out.find(kMark), std::string::npos) << o.run.out;
    EXPECT_EQ(o.run.err.find(kMark), std::string::npos) << o.run.err;
    for (const std::string& s : shown)
      EXPECT_NE((o.run.out + o.run.err).find(s), std::string::npos) << s << " in\n" << o.run.out << o.run.err;
  }
  inline static fake::DesignAssetsStore* store_ = nullptr;
  inline static fake::EnvironmentsStore* envs_ = nullptr;
};

TEST_F(VelJobSecrets, ConnectionsInTheTraceAndInFiles) {
  const std::string file = Home() + "/conn.json";
  const mode_t mask = ::umask(022);
  Outcome got = In({"get-connection", "--name", "warehouse", "--output", "file", "--file-name", file});
  ::umask(mask);
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ExpectHidden(got, {R"("compass":"north")", R"("keytab_path":"/etc/krb.keytab")", R"("pwd":"[redacted]")"});
  // The file is the record itself: the owner's alone, whatever the mask.
  EXPECT_NE(ReadText(file).find("P1-S3KR1T"), std::string::npos);
  EXPECT_EQ(ModeOf(file), 0600u);

  Outcome listed = In({"list-connections"});
  ASSERT_EQ(listed.run.status, 0) << listed.run.err;
  ExpectHidden(listed, {"warehouse"});

  const std::string zip = Home() + "/conn.zip";
  Outcome exported = In({"export-connection", "--name", "warehouse", "--file-name", zip});
  ASSERT_EQ(exported.run.status, 0) << exported.run.err;
  ExpectHidden(exported, {});
  EXPECT_EQ(ModeOf(zip), 0600u);
  const auto modes = EntryModes(ReadText(zip));
  ASSERT_FALSE(modes.empty());
  for (const auto& [name, mode] : modes) EXPECT_EQ(mode, 0600u) << name;
}

TEST_F(VelJobSecrets, ValueSetsOfEncryptedParameters) {
  WriteFile("vsecret.txt", "VsSecret55-S3KR1T");
  Outcome created = In({"create-paramset-valueset", "--paramset", "trps", "--name", "vsx", "-v", "pw=@vsecret.txt"});
  ASSERT_EQ(created.run.status, 0) << created.run.err;
  ExpectHidden(created, {R"({"name":"region","value":"eu"})"});
  // The platform got the secret itself.
  ASSERT_FALSE(created.api.empty());
  EXPECT_NE(created.api.back().body.find("VsSecret55-S3KR1T"), std::string::npos) << created.api.back().body;

  const std::string file = Home() + "/trps.json";
  Outcome got = In({"get-paramset", "--name", "trps", "--output", "file", "--file-name", file});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ExpectHidden(got, {R"("value":"us")"});
  EXPECT_NE(ReadText(file).find("D0-S3KR1T"), std::string::npos);
  EXPECT_EQ(ModeOf(file), 0600u);

  const std::string vs_file = Home() + "/vs1.json";
  Outcome vs = In({"get-paramset-valueset", "--paramset", "trps", "--name", "vs1", "--output", "file", "--file-name",
                   vs_file});
  ASSERT_EQ(vs.run.status, 0) << vs.run.err;
  ExpectHidden(vs, {});
  EXPECT_NE(ReadText(vs_file).find("V0-S3KR1T"), std::string::npos);
  EXPECT_EQ(ModeOf(vs_file), 0600u);

  const std::string zip = Home() + "/trps.zip";
  Outcome exported = In({"export-paramset", "--name", "trps", "--file-name", zip});
  ASSERT_EQ(exported.run.status, 0) << exported.run.err;
  ExpectHidden(exported, {});
  for (const auto& [name, mode] : EntryModes(ReadText(zip))) EXPECT_EQ(mode, 0600u) << name;
}

TEST_F(VelJobSecrets, JobInformationInTheTraceAndOnOutput) {
  const json configuration = json::parse(R"({
      "env_variables":["A=1","MY_SECRET=E0-S3KR1T","S3_KEY=E1-S3KR1T","DB_PASSWORD=E2-S3KR1T words w0rd3"],
      "job_parameters":["p1=a","X_KEY=J0-S3KR1T","DB_PASSWORD=J1-S3KR1T w0rd2 w0rd3","trps.pw=J2-S3KR1T"],
      "settings":{"S3_KEY":"N0-S3KR1T","client_secret":"N1-S3KR1T","inner":{"password":"N2-S3KR1T"},"region":"eu"},
      "params_list":[{"name":"AWS_SECRET","value":"N3-S3KR1T"},{"name":"region","value":"eu"}]})");
  const json job = {{"metadata", {{"asset_id", "j-1"}, {"name", "Load"}, {"asset_type", "job"}}},
                    {"entity", {{"job", {{"asset_ref_type", "data_intg_flow"}, {"configuration", configuration}}}}}};
  Route("GET", "/v2/jobs/j-1", Answer::Json(200, job.dump()));
  Route("GET", "/v2/assets/j-1", Answer::Json(200, job.dump()));
  Route("GET", "/v2/jobs/j-1/runs", Answer::Json(200, R"({"total_rows":0,"results":[]})"));
  Outcome o = In({"jobinfo", "--id", "j-1", "--full", "--list-params"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  ExpectHidden(o, {"\t DB_PASSWORD=[redacted]\n", "\t MY_SECRET=[redacted]\n", "\t trps.pw=[redacted]\n",
                   "params_list  =  [map[name:AWS_SECRET value:[redacted]] map[name:region value:eu]]",
                   "S3_KEY:[redacted]", "map[password:[redacted]]"});
  EXPECT_EQ(o.run.out.find("w0rd"), std::string::npos) << o.run.out;
  EXPECT_EQ(o.run.err.find("w0rd"), std::string::npos) << o.run.err;
}

TEST_F(VelJobSecrets, EnvironmentVariablesSent) {
  envs_->AddEnvironment("project_id=p-1", "velder",
                        fake::EnvironmentsStore::EnvResource("e-1", "Alpha", R"({"environment_variables":{"A":"1"}})"));
  Outcome o = In({"update-env-vars", "--id", "e-1", "-e", "SSH_KEY=K3-S3KR1T", "-e", "ENCRYPTION_KEY=K4-S3KR1T"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  // The request carried the values; its dump did not.
  ExpectHidden(o, {R"("SSH_KEY":"[redacted]")", R"("A":"1")"});
  bool sent = false;
  for (const auto& r : o.api) sent = sent || r.body.find("K3-S3KR1T") != std::string::npos;
  EXPECT_TRUE(sent);
}

// A job's record holds its variables and parameters: its file is the owner's alone, under any
// mask, as is every file the job tool writes.
TEST_F(VelJobSecrets, JobFilesForTheOwnerUnderAnyMask) {
  Route("GET", "/v2/jobs/j-1",
        Answer::Json(200, R"({"metadata":{"asset_id":"j-1","name":"Load","asset_type":"job"},)"
                          R"("entity":{"job":{"configuration":{"env_variables":["dbPwd=F0-S3KR1T"]}}}})"));
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    const std::string file = Home() + "/job-" + std::to_string(mask) + ".json";
    const mode_t old = ::umask(mask);
    Outcome got = In({"get-job", "--id", "j-1", "--output", "file", "--file-name", file});
    ::umask(old);
    ASSERT_EQ(got.run.status, 0) << got.run.err;
    ExpectHidden(got, {R"("dbPwd=[redacted]")"});
    EXPECT_NE(ReadText(file).find("F0-S3KR1T"), std::string::npos);
    EXPECT_EQ(ModeOf(file), 0600u) << std::oct << mask;
  }
}

// A run names a set's parameters "<set>.<parameter>": the values of its encrypted ones stay out
// of the trace, whether they come from a value set, the set's defaults or --param.
TEST_F(VelJobSecrets, RunsOfParameterSets) {
  Route("GET", "/v2/jobs/j-1",
        Answer::Json(200, R"({"metadata":{"asset_id":"j-1","name":"Load","asset_type":"job"},)"
                          R"("entity":{"job":{"asset_ref_type":"data_intg_flow","asset_ref":"f-1"}}})"));
  Route("POST", "/v2/jobs/j-1/runs",
        Answer::Json(201, R"({"metadata":{"asset_id":"a-1"},"entity":{"job_run":{"runtime_job_id":"rt-1","state":"Starting"}}})"));
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  } cases[] = {
      {{"--paramset", "trps.vs1"}, "V0-S3KR1T"},
      {{"--paramset", "trps"}, "D0-S3KR1T"},
      {{"--paramset", "trps", "--param", "trps.pw=G0-S3KR1T"}, "G0-S3KR1T"},
      // No set read: each of its parameters may be encrypted.
      {{"--param", "trps.pw=G1-S3KR1T"}, "G1-S3KR1T"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", "--id", "j-1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = In(args);
    SCOPED_TRACE(c.sent);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    ExpectHidden(o, {R"("trps.pw")"});
    bool sent = false;
    for (const auto& r : o.api) sent = sent || r.body.find(c.sent) != std::string::npos;
    EXPECT_TRUE(sent);
  }
}

// A failed status read of a migration, with the job tool's trace on: each debug line that quotes
// the answer masks it as a dump does, whatever kind of value the secret has or whatever stands
// before it on the line, and keeps the rest of its text.
TEST_F(VelJobSecrets, DebugLinesOfFailedReads) {
  struct Case {
    const char* kind;
    Answer answer;
    std::vector<std::string> secrets, lines;
  } cases[] = {
      {"JSON",
       Answer::Json(500, R"({"password": 123456789, "secret": true, "apiKey": ["S3KR1T"], "trace": "t-1"})"),
       {"123456789", kMark},
       {R"("password":"[redacted]")", R"("trace":"t-1")"}},
      {"text", Answer::Text(500, "password: E2E00005Q"), {"E2E00005Q"},
       {"Received Response Code: 500, Response: password: [redacted]\n",
        "HTTP Error  500: Error from http request password: [redacted]  resp  password: [redacted]\n"}},
      {"a JSON member in a text", Answer::Text(500, R"(refused {"token": "E2E00006Q", "id": "n4"})"), {"E2E00006Q"},
       {R"("id":"n4")", "Received Response Code: 500, Response: refused "}},
      {"an XML setting", Answer::Text(500, R"(<setting name="password" serializeAs="String"><value>E2E00007Q</value></setting>)"),
       {"E2E00007Q"},
       {R"(Received Response Code: 500, Response: <setting name="password" serializeAs="String">[redacted]</setting>)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Route("GET", "/data_intg/v3/migration/ovb_imports/n4", c.answer);
    Outcome o = In({"migrate", "--status", "n4"}, {{"VelJobTrace", "1"}});
    EXPECT_NE(o.run.status, 0);
    for (const std::string& secret : c.secrets) EXPECT_EQ(o.run.out.find(secret), std::string::npos) << o.run.out;
    for (const std::string& line : c.lines) EXPECT_NE(o.run.out.find(line), std::string::npos) << line << " in\n" << o.run.out;
  }
}

// A migration's status as CSV, written by the job tool to a file: a form inside a quoted cell,
// whose quotes CSV doubles, makes the file its owner's alone under any mask, and the trace of
// the answer shows it masked; a CSV without one keeps the mask's mode.
TEST_F(VelJobSecrets, MigrationStatusCSVFiles) {
  struct Case {
    const char* what;
    std::string csv;
    mode_t want;
  } cases[] = {
      {"a JSON form in a cell", "name,status,detail\nflow1,done,\"{\"\"password\"\":\"\"C0-S3KR1T\"\"}\"\n", 0600},
      {"a property in a cell", "name,detail\nflow1,\"<property name=\"\"db.password\"\" value=\"\"C1-S3KR1T\"\"/>\"\n", 0600},
      {"cells holding no secret", "name,status,detail\nflow1,done,\"{\"\"a\"\":\"\"\"\"}\"\n", 0644},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Route("GET", "/data_intg/v3/migration/ovb_imports/n4", Answer::Text(200, c.csv));
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
      const std::string file = Home() + "/status-" + std::to_string(n++) + ".csv";
      const mode_t old = ::umask(mask);
      Outcome o = In({"migrate", "--status", "n4", "--format", "csv", "--output", "file", "--file-name", file});
      ::umask(old);
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      ExpectHidden(o, {});
      EXPECT_EQ(ReadText(file), c.csv);
      EXPECT_EQ(ModeOf(file), c.want == 0600 ? 0600u : static_cast<unsigned>(0666 & ~mask)) << std::oct << mask;
    }
  }
}

// Every printer of a service's text, without any trace: a refusal or an answer that does not
// decode holds a secret in a JSON body or a text body; standard output and standard error show
// its neighbours and never the secret.
TEST_F(VelJobSecrets, EveryPrinterOfServiceText) {
  struct Printer {
    const char* name;
    std::vector<std::string> args;  // a whole command line
    std::string method, path;
    int status;
  } printers[] = {
      {"the job tool's failure line", {"veljob", "migrate", "-P", "p-1", "--status", "imp-1"}, "GET",
       "/data_intg/v3/migration/ovb_imports/imp-1", 500},
      {"create-job's refusal", {"veljob", "create-job", "-P", "p-1", "--flow-id", "f-7"}, "POST", "/v2/jobs", 400},
      {"the failure report and its table", {"connection", "get", "--connection-id", "c-wt", "--space-id", "s-1"}, "GET",
       "/v2/connections/c-wt", 500},
      {"a good answer that does not decode", {"connection", "get", "--connection-id", "c-wt", "--space-id", "s-1"}, "GET",
       "/v2/connections/c-wt", 200},
  };
  struct Body {
    const char* kind;
    bool json;
    std::string text;
    std::string kept;  // what a printer of the body's text shows of it
  } bodies[] = {
      {"JSON", true, R"({"d1":{"password":"B0-S3KR1T","user":"u1"},"message":"bad token=B1-S3KR1T","trace":"t-1"})",
       "bad token=[redacted]"},
      // A connection whose id is a list: no good answer decodes as one.
      {"JSON of an undecodable record", true,
       R"({"metadata":{"asset_id":["c-wt"]},"entity":{"name":"W","properties":{"password":"B2-S3KR1T","host":"h1"}}})", ""},
      {"text", false, "upstream said password=B3-S3KR1T&user=u2", "user=u2"},
      {"XML settings", false,
       R"(<settings><setting name="password" serializeAs="String"><value>B4-S3KR1T</value></setting><setting name="u3"/></settings>)",
       R"(<setting name="u3"/>)"},
  };
  const Env env = {{"TESSEL_ENABLE_VELJOB", "1"}};
  for (const Printer& p : printers)
    for (const Body& b : bodies) {
      if (p.status == 200 && std::string_view(b.kind) != "JSON of an undecodable record") continue;
      SCOPED_TRACE(std::string(p.name) + ", " + b.kind + " body");
      Platform().Clear();
      Route(p.method, p.path, b.json ? Answer::Json(p.status, b.text) : Answer::Text(p.status, b.text));
      const Outcome o = Run(p.args, env);
      ASSERT_FALSE(o.api.empty()) << o.run.err;
      EXPECT_NE(o.run.status, 0) << o.run.out << o.run.err;
      ExpectHidden(o, {});
      const std::string all = o.run.out + o.run.err;
      // A response's form gives its raw body in base64.
      if (all.find("\"RawResult\": \"") != std::string::npos) continue;
      EXPECT_NE(all.find(b.kept), std::string::npos) << all;
    }
}

}  // namespace
}  // namespace tessel::e2e
