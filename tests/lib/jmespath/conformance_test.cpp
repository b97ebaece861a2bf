// Runs every case of the shared JMESPath conformance files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/jmespath/jmespath.h"
#include "lib/jmespath/pruned.h"
#include "lib/json/json.h"

namespace tessel::lib::jmespath {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;  // file_suite_case, for the test name
  std::string file;
  std::string expression;
  std::shared_ptr<const json::Value> given;
  std::optional<json::Value> result;
  std::string error;  // expected error kind when there is no result
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ": " << c.expression; }

// The shared cases lie beside the source folder (its parent's shared/testdata); CTest names
// the source folder in TESSEL_SOURCE_DIR. Empty when it is not named.
fs::path CaseDir() {
  const char* src = std::getenv("TESSEL_SOURCE_DIR");
  if (src == nullptr || *src == '\0') return {};
  return fs::path(src) / ".." / "shared" / "testdata" / "jmespath";
}

// Why no case can be read, or empty.
std::string MissingReason() {
  const fs::path dir = CaseDir();
  if (dir.empty()) return "TESSEL_SOURCE_DIR is not set; run the tests through CTest";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return "the shared JMESPath cases are missing: no folder " + dir.string();
  return {};
}

std::vector<Case> LoadCases() {
  std::vector<Case> out;
  std::vector<fs::path> files;
  std::error_code ec;
  if (!MissingReason().empty()) return out;
  for (const auto& e : fs::directory_iterator(CaseDir(), ec))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream text;
    text << in.rdbuf();
    auto doc = json::Parse(text.str());
    if (!doc || !doc->is_array()) {
      ADD_FAILURE() << "cannot read " << f << ": " << (doc ? "not a list" : doc.error().message());
      continue;
    }
    std::string stem = f.stem().string();
    size_t suite_no = 0;
    for (const auto& suite : doc->as_array()) {
      auto given = std::make_shared<const json::Value>(suite.Find("given") ? *suite.Find("given") : json::Value());
      size_t case_no = 0;
      for (const auto& c : suite.Find("cases")->as_array()) {
        Case k;
        k.name = stem + "_" + std::to_string(suite_no) + "_" + std::to_string(case_no++);
        k.file = f.filename().string();
        k.expression = c.Find("expression")->as_string();
        k.given = given;
        if (const auto* r = c.Find("result")) k.result = *r;
        if (const auto* e = c.Find("error")) k.error = e->as_string();
        out.push_back(std::move(k));
      }
      ++suite_no;
    }
  }
  return out;
}

const std::vector<Case>& AllCases() {
  static const std::vector<Case> cases = LoadCases();
  return cases;
}

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, Case) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.file + ": " + c.expression);
  Result<json::Value> got = [&]() -> Result<json::Value> {
    auto compiled = Compile(c.expression);
    if (!compiled) return std::unexpected(compiled.error());
    return compiled->Search(*c.given);
  }();
  if (c.result) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_TRUE(*got == *c.result) << "got " << json::ToCompact(*got) << ", want " << json::ToCompact(*c.result);
  } else {
    ASSERT_FALSE(got.has_value()) << "got " << json::ToCompact(*got) << ", want error " << c.error;
    auto kind = KindOf(got.error());
    ASSERT_TRUE(kind.has_value()) << got.error().message();
    EXPECT_EQ(ErrorKindName(*kind), c.error) << got.error().message();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Conformance, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every case gives what it gives on the whole document on the document made as far as the
// search reads it: what Reads leaves out is never looked at.
TEST(ConformanceFiles, ReadsNameAllASearchLooksAt) {
  size_t checked = 0;
  for (const Case& c : AllCases()) {
    auto compiled = Compile(c.expression);
    if (!compiled) continue;
    auto whole = compiled->Search(*c.given);
    const json::Value pruned = Pruned(*c.given, compiled->Reads());
    auto part = compiled->Search(pruned);
    ASSERT_EQ(whole.has_value(), part.has_value()) << c.file << ": " << c.expression;
    if (whole)
      EXPECT_TRUE(*whole == *part) << c.file << ": " << c.expression << " read from " << json::ToCompact(pruned)
                                   << ": got " << json::ToCompact(*part) << ", want " << json::ToCompact(*whole);
    else
      EXPECT_EQ(KindOf(whole.error()), KindOf(part.error())) << c.file << ": " << c.expression;
    ++checked;
  }
  EXPECT_GT(checked, 500u);
}

TEST(ConformanceFiles, AreFound) {
  // Guards against the suite silently running no case at all.
  const std::string missing = MissingReason();
  ASSERT_EQ(missing, "");
  EXPECT_GT(AllCases().size(), 500u) << "looked in " << CaseDir();
}

}  // namespace
}  // namespace tessel::lib::jmespath
