// Every pipelines operation on the wire, one row at least per operation (wire_table.json beside
// this file): the options a row sets and the request that must arrive at the local platform —
// method, raw target (ids holding "/" as one segment, the query sorted, page_size 0 sent,
// booleans as words), the headers in their order (the caller's, ML-Instance-ID, Accept,
// Content-Type, then the scope headers), the JSON body or the multipart part — and what the
// call hands back.
#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/pipelinev1/pipelinev1.h"
#include "sdk/wire_rows.h"

namespace tessel {
namespace {

using namespace sdk::pipelinev1;
using fake::Answer;
namespace runtime = sdk::runtime;

// Runs the rows of a JSON table through one client and checks, for each, the request that the
// local platform recorded and the outcome of the call. The table of operations ties a name to a
// typed call, and wire::RunRows gets it together with the rows and a checking lambda. That lambda
// compares the request with the row's fields and works out the expected header order from the
// caller's headers and the row. The fixed answers are shared: the platform's handler serves them
// and the lambda compares the log with the same constant.
constexpr std::string_view kJsonAnswer = R"({"x":1})";
// Has braces that are not JSON and a final newline, so a log that was decoded or trimmed on its
// way would no longer match.
constexpr std::string_view kLogText = "line 1\nline 2 {not json}\n";

using Call = wire::Call<Client>;

// Makes the key and the member pointer from one word, so a name in the table cannot end up calling
// another method.
#define TESSEL_OP(name) {#name, &wire::Run<&Client::name>}
const std::map<std::string, Call>& Operations() {
  static const std::map<std::string, Call> ops = {
      TESSEL_OP(ComponentServiceListComponentsVersions), TESSEL_OP(ComponentServiceListTemplatesVersions),
      TESSEL_OP(ComponentServiceGetComponentVersion), TESSEL_OP(ComponentServiceGetComponentVersionTemplates),
      TESSEL_OP(ComponentServiceListComponents), TESSEL_OP(ComponentServiceCreateComponent),
      TESSEL_OP(ComponentServiceDeleteComponent), TESSEL_OP(ComponentServiceGetComponent),
      TESSEL_OP(ComponentServicePatchComponent), TESSEL_OP(ComponentServiceGetLatestComponentTemplates),
      TESSEL_OP(ComponentServiceListTemplates), TESSEL_OP(TypeServiceListTypes), TESSEL_OP(GetPipelineVersions),
      TESSEL_OP(DeletePipelineVersion), TESSEL_OP(GetPipelineVersion), TESSEL_OP(GetPipelineVersionTemplate),
      TESSEL_OP(GetPipelines), TESSEL_OP(DeletePipeline), TESSEL_OP(GetPipeline), TESSEL_OP(GetTemplate),
      TESSEL_OP(CommitPipelineVersion), TESSEL_OP(CopyPipeline), TESSEL_OP(UploadPipeline),
      TESSEL_OP(UploadPipelineVersion), TESSEL_OP(ValidatePipelineVersion), TESSEL_OP(HeadTaskResult),
      TESSEL_OP(GetRun), TESSEL_OP(ReadArtifactOnPath), TESSEL_OP(ReadRunLogs), TESSEL_OP(ReadLogByID),
      TESSEL_OP(ReadLog), TESSEL_OP(GetTaskResults), TESSEL_OP(CreateTaskResults), TESSEL_OP(GetTaskResult),
  };
  return ops;
}
#undef TESSEL_OP

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative value, which a
  // plain char above 127 can be.
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  // Equal sizes are checked first, so strncasecmp stays within both views, which need not end in a
  // zero byte, and a mere prefix does not count as the same name.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The order the headers of interest must arrive in: a later header replaces an earlier one of
// the same name in its place.
std::vector<std::string> ExpectedOrder(const runtime::HeaderMap& caller, const json::Value& row, bool multipart) {
  std::vector<std::string> order;
  // Keeps the first place and the first spelling of a name. With the caller's Accept ahead of
  // X-Caller, the result is Accept, X-Caller, ML-Instance-ID: the later Accept adds nothing.
  auto add = [&](const std::string& name) {
    for (const auto& n : order)
      if (SameName(n, name)) return;
    order.push_back(name);
  };
  for (const auto& [name, _] : caller) add(name);
  add("ML-Instance-ID");
  if (wire::TextOrNull(row, "accept")) add("Accept");
  // Left out for uploads, whose Content-Type the checker looks at separately because its boundary
  // is not known beforehand.
  if (wire::TextOrNull(row, "type") && !multipart) add("Content-Type");
  if (const json::Value* scope = row.Find("scope"))
    for (const auto& pair : scope->as_array()) add(pair.as_array()[0].as_string());
  return order;
}

TEST(PipelineWireTable, EveryOperation) {
  fake::TempHome home;
  home.Set("HALDEN_MACHINE_LEARNING_INSTANCE_ID", "inst-1");
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  platform.AddHandler("*", "/apis/v1beta1/*", [](const fake::RecordedRequest& r) {
    // HEAD is tested ahead of the path, so it gets an empty body whatever its target is.
    if (r.method == "HEAD") return Answer::Text(200, "");
    if (r.path.find("/logs/") != std::string::npos) return Answer::Text(200, std::string(kLogText));
    return Answer::Json(200, std::string(kJsonAnswer));
  });
  PipelineV1Options o;
  o.URL = platform.http_url();
  o.Authenticator = core::NewNoAuthAuthenticator();
  auto made = NewPipelineV1(o);
  ASSERT_TRUE(made) << made.error().message();
  Client& client = **made;

  auto rows = wire::LoadRows("tests/sdk/pipelinev1/wire_table.json");
  ASSERT_TRUE(rows) << rows.error().message();
  const auto& ops = Operations();
  // A new operation needs its entry in the table and a new count here. A name entered twice fails
  // as well, since the map keeps only one of the two.
  ASSERT_EQ(ops.size(), 34u);
  const runtime::HeaderMap common = {{"X-Caller", "c"}};

  wire::RunRows(*rows, ops, client, platform, common, [](const json::Value& row, const runtime::HeaderMap& headers,
                                                         const wire::Outcome& out, const fake::RecordedRequest& r) {
    EXPECT_EQ(out.response->StatusCode, 200);
    EXPECT_EQ(out.result, wire::Text(row, "result"));
    EXPECT_TRUE(out.result_in_response) << "the response's result is the one handed back";
    if (out.result == "text") { EXPECT_EQ(out.stream, kLogText) << "the log, unchanged"; }
    EXPECT_EQ(r.method, wire::Text(row, "method"));
    EXPECT_EQ(r.target, wire::Text(row, "target"));
    EXPECT_EQ(r.header("Accept"), wire::TextOrNull(row, "accept"));
    // The count is needed next to the value, as comparing one value does not show that the header
    // was sent twice.
    EXPECT_EQ(wire::CountHeader(r, "Accept"), wire::TextOrNull(row, "accept") ? 1u : 0u);
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>("inst-1"));

    const json::Value* part = row.Find("part");
    if (part != nullptr) {
      EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
      EXPECT_EQ(r.header("Transfer-Encoding"), std::optional<std::string>("chunked")) << "the file is streamed";
      // A fatal failure in here returns from the lambda only, so it ends the checks of this row
      // and not the test function itself.
      ASSERT_EQ(r.parts.size(), 1u) << r.decode_error;
      const auto& p = r.parts.front();
      EXPECT_EQ(p.name, "uploadfile");
      EXPECT_EQ(p.filename, "filename");
      EXPECT_EQ(fake::FindHeader(p.headers, "Content-Type"), wire::TextOrNull(*part, "content_type"));
      EXPECT_EQ(p.data, wire::Text(*part, "data"));
    } else {
      EXPECT_EQ(r.header("Content-Type"), wire::TextOrNull(row, "type"));
      const json::Value* j = row.Find("json");
      // A JSON body is sent compact and followed by a newline. A row without "json" must send no
      // body at all.
      EXPECT_EQ(r.body, j != nullptr ? json::ToCompact(*j) + "\n" : "");
    }
    EXPECT_LE(wire::CountHeader(r, "Content-Type"), 1u);

    // Headers of interest in their order, each once; the scope's values replace a caller's.
    const auto order = ExpectedOrder(headers, row, part != nullptr);
    // Collects the arriving headers of interest in the spelling that `order` uses, so letter case
    // does not matter. A header sent twice is collected twice and breaks the equality, while those
    // outside `order` are ignored.
    std::vector<std::string> seen;
    for (const auto& h : r.headers)
      for (const auto& name : order)
        if (SameName(h.name, name) && !(part != nullptr && SameName(name, "Content-Type"))) seen.push_back(name);
    EXPECT_EQ(seen, order);
    // Names, in lower case, whose caller value may be overridden. The row's scope names join them
    // below, and other caller headers must arrive with their value unchanged.
    std::set<std::string> replaced = {"accept", "content-type", "ml-instance-id"};
    if (const json::Value* scope = row.Find("scope"))
      for (const auto& pair : scope->as_array()) {
        const auto& name = pair.as_array()[0].as_string();
        EXPECT_EQ(r.header(name), std::optional<std::string>(pair.as_array()[1].as_string())) << name;
        replaced.insert(Lower(name));
      }
    for (const auto& [name, value] : headers)
      if (!replaced.contains(Lower(name))) { EXPECT_EQ(r.header(name), std::optional<std::string>(value)) << name; }
    // Checks the absent case too: a scope header that neither the caller nor the row names must
    // not be sent.
    for (const char* scope_header : {"Space-ID", "Project-ID"}) {
      bool expected = false;
      for (const auto& name : order) expected = expected || SameName(name, scope_header);
      EXPECT_EQ(wire::CountHeader(r, scope_header), expected ? 1u : 0u) << scope_header;
    }

    // Values that are checked but never sent.
    if (const json::Value* nowhere = row.Find("nowhere"))
      for (const auto& v : nowhere->as_array()) {
        // These texts are searched for as substrings, so a row needs distinctive ones: a value
        // that also occurs in the path would fail without having been sent.
        const std::string& text = v.as_string();
        EXPECT_EQ(r.target.find(text), std::string::npos);
        EXPECT_EQ(r.body.find(text), std::string::npos);
        for (const auto& h : r.headers) EXPECT_EQ(h.value.find(text), std::string::npos) << h.name;
      }
  });
}

}  // namespace
}  // namespace tessel
