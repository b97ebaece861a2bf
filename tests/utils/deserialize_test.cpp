// Flag values to option values.
#include "utils/deserialize/deserialize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testapi/utilrecords/records.h"
#include "utils/extended_utils.h"

namespace tessel::utils::deserialize {
namespace {

using namespace testapi::utilrecords;
using lib::datetime::Date;
using lib::datetime::DateTime;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tessel-deser-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Deserialize, TextLists) {
  struct C {
    const char* value;
    std::vector<std::string> want;
  };
  const C cases[] = {
      {R"([ "a", "b" ])", {"a", "b"}},
      {R"( [ "a", "b" ])", {R"( [ "a")", R"( "b" ])"}},  // a leading blank: split like plain text
      {"a, b", {"a", " b"}},
      {"a,,b", {"a", "", "b"}},
      {"", {""}},
      {R"(say "hi")", {R"(say "hi")"}},
      {R"(C:\dir\new,x\ty)", {R"(C:\dir\new)", R"(x\ty)"}},  // backslashes kept as they are
      {"tab\there", {"tab\there"}},
      {"[not json", {"[not json"}},
  };
  for (const auto& c : cases) {
    std::optional<std::vector<std::string>> target;
    auto r = List(c.value, "tags", "JSON", &target);
    ASSERT_TRUE(r.ok()) << c.value << ": " << r.error->message();
    EXPECT_EQ(*target, c.want) << c.value;
  }
}

TEST(Deserialize, ListItemWithCommaIsRefused) {
  std::optional<std::vector<std::string>> target;
  auto r = List(R"(["a,b","c"])", "names", "JSON", &target);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message, "Error parsing flag 'names' as 'JSON'");
  EXPECT_EQ(r.error->message(), "the list value \"a,b\" holds a comma, which the service would read as a separator");
  EXPECT_FALSE(target.has_value());
}

TEST(Deserialize, NumberAndBoolLists) {
  std::optional<std::vector<int64_t>> ints;
  ASSERT_TRUE(List("1,2,9007199254740993", "ids", "JSON", &ints).ok());
  EXPECT_EQ(*ints, (std::vector<int64_t>{1, 2, 9007199254740993}));
  auto bad = List("1,x", "ids", "JSON", &ints);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message, "Error parsing flag 'ids' as 'JSON'");

  std::vector<bool> flags;
  ASSERT_TRUE(List("true,false", "f", "JSON", &flags).ok());
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
  std::optional<std::vector<double>> ds;
  ASSERT_TRUE(List("[1.5, 2]", "d", "JSON", &ds).ok());
  EXPECT_EQ(*ds, (std::vector<double>{1.5, 2}));
}

TEST(Deserialize, SingleValues) {
  std::optional<DateTime> t;
  ASSERT_TRUE(SingleValue("2024-01-31T10:00:00Z", "since", "DateTime", &t).ok());
  EXPECT_EQ(lib::datetime::FormatDateTime(*t), "2024-01-31T10:00:00.000Z");
  std::optional<Date> d;
  ASSERT_TRUE(SingleValue("2024-01-31", "day", "Date", &d).ok());
  EXPECT_EQ(lib::datetime::FormatDate(*d), "2024-01-31");
  auto bad = SingleValue(R"(2024-01-"31)", "day", "Date", &d);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message, "Error parsing flag 'day' as 'Date'");

  std::optional<bool> b;
  ASSERT_TRUE(SingleValue("true", "force", "JSON", &b).ok());
  EXPECT_TRUE(*b);
  std::optional<int64_t> n;
  ASSERT_TRUE(SingleValue("42", "limit", "JSON", &n).ok());
  EXPECT_EQ(*n, 42);
  EXPECT_FALSE(SingleValue("true", "limit", "JSON", &n).ok());
  // Text that is not JSON stays the text, backslashes included.
  std::optional<std::string> s;
  ASSERT_TRUE(SingleValue(R"(a\b "c")", "name", "JSON", &s).ok());
  EXPECT_EQ(*s, R"(a\b "c")");
}

// "@file" values are bounded by a setting; a device without end fails at the bound.
TEST(Deserialize, FileValuesAreBounded) {
  TempDir dir;
  auto& settings = GetExtendedSettings();
  const size_t saved = settings.max_file_value_bytes;
  settings.max_file_value_bytes = 1024;
  struct Case {
    const char* name;
    std::string path;
    bool fits;
  } cases[] = {
      {"a file at the bound", dir.File("at.json", "\"" + std::string(1022, 'a') + "\""), true},
      {"a file one byte over", dir.File("over.json", "\"" + std::string(1023, 'a') + "\""), false},
      {"a device that never ends", "/dev/zero", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    auto bytes = GetJsonStringAsBytes("@" + c.path, &message);
    if (c.fits) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
      EXPECT_EQ(bytes->size(), 1024u);
      continue;
    }
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(message, "Error reading file '" + c.path + "'");
    EXPECT_EQ(bytes.error().message(), "read " + c.path + ": file too large (more than 1024 bytes; at most 1024 bytes are read)");
  }
  settings.max_file_value_bytes = saved;
}

TEST(Deserialize, JsonAndFiles) {
  TempDir dir;
  const std::string f = dir.File("roles.json", R"({"admin":true,"n":9007199254740993})");
  std::optional<lib::model::AnyMap> m;
  ASSERT_TRUE(JSON("@" + f, "roles", "JSON", &m).ok());
  EXPECT_EQ(m->at("n"), json::Value(int64_t{9007199254740993}));
  ASSERT_TRUE(JSON(R"({"x":[1]})", "roles", "JSON", &m).ok());
  EXPECT_EQ(m->size(), 1u);

  auto missing = JSON("@" + dir.path() + "/none.json", "roles", "JSON", &m);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message, "Error reading file '" + dir.path() + "/none.json'");
  EXPECT_EQ(missing.error->message(), "open " + dir.path() + "/none.json: no such file or directory");

  // A folder opens but cannot be read: a file-reading error, not a JSON one.
  auto folder = JSON("@" + dir.path(), "roles", "JSON", &m);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.message, "Error reading file '" + dir.path() + "'");
  EXPECT_EQ(folder.error->message(), "read " + dir.path() + ": is a directory");

  auto broken = JSON("{", "roles", "JSON", &m);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.message, "Error parsing flag 'roles' as 'JSON'");

  std::shared_ptr<core::Reader> body;
  ASSERT_TRUE(File(f, &body).ok());
  ASSERT_TRUE(body);
  EXPECT_EQ(core::ReadAll(*body).value(), R"({"admin":true,"n":9007199254740993})");
  auto nofile = File(dir.path() + "/absent.bin", &body);
  ASSERT_FALSE(nofile.ok());
  EXPECT_EQ(nofile.message, "Error opening file '" + dir.path() + "/absent.bin'");
}

TEST(Deserialize, Models) {
  TempDir dir;
  std::shared_ptr<Item> one;
  ASSERT_TRUE(DeserializeModel(R"({"id":"a","size":3})", "item", "Item", &UnmarshalItem, &one).ok());
  EXPECT_EQ(*one->ID, "a");

  std::optional<std::vector<Item>> many;
  const std::string f = dir.File("items.json", R"([{"id":"a"},{"id":"b"}])");
  ASSERT_TRUE(DeserializeModel("@" + f, "items", "Item", &UnmarshalItem, &many).ok());
  EXPECT_EQ(many->size(), 2u);

  struct C {
    const char* value;
    bool list;
    const char* message;
  };
  const C cases[] = {
      {R"({"id":"a"})", true, "Error parsing flag 'items' as 'JSON'"},  // one object where a list is wanted
      {R"([{"id":1}])", true, "Error parsing flag 'items' as 'model Item'"},
      {R"({"size":"big"})", false, "Error parsing flag 'items' as 'model Item'"},
      {"not json", false, "Error parsing flag 'items' as 'JSON'"},
      {"@/nonexistent/x.json", false, "Error reading file '/nonexistent/x.json'"},
  };
  for (const auto& c : cases) {
    ParseResult r = c.list ? DeserializeModel(c.value, "items", "Item", &UnmarshalItem, &many)
                           : DeserializeModel(c.value, "items", "Item", &UnmarshalItem, &one);
    ASSERT_FALSE(r.ok()) << c.value;
    EXPECT_EQ(r.message, c.message) << c.value;
  }
}

}  // namespace
}  // namespace tessel::utils::deserialize
