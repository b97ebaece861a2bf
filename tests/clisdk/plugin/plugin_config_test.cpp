// The plug-in's own store: typed reads and their errors, the file it writes (created at the
// first read, keys sorted, atomic, 0600), failed saves and failed loads, one load only.
#include <sys/stat.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clisdk/cindral/configuration/persistor.h"
#include "clisdk/plugin/plugin_config.h"
#include "fakeplatform/test_env.h"
#include "utils/utils.h"
#include "clisdk/plugin/helpers.h"

namespace tessel::clisdk::plugin {
namespace {

using plugin_test::Slurp;
using plugin_test::WriteFile;
using plugin_test::EndsProcess;

unsigned Mode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class PluginConfigTest : public ::testing::Test {
 protected:
  std::string dir() const { return home_.File("plugins/tessel"); }
  std::string file() const { return dir() + "/config.json"; }
  std::unique_ptr<PluginConfig> Store() const { return NewPluginConfig(dir()); }

  fake::TempHome home_;
};

// Renders any typed read as text, with its error text.
template <class T>
std::string Render(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return fmt::format("{}", v);
  } else if constexpr (std::is_same_v<T, json::Object>) {
    return json::ToCompact(json::Value(v));
  } else if constexpr (std::is_same_v<T, json::Array>) {
    return json::ToCompact(json::Value(v));
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    std::string out;
    for (const auto& [k, e] : v) out += (out.empty() ? "" : ",") + k + "=" + e;
    return out;
  } else {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + Render(v[i]);
    return out;
  }
}

template <class T>
std::pair<std::string, std::string> Show(const Typed<T>& r) {
  return {Render(r.first), r.second ? "" : r.second.error().message()};
}

std::pair<std::string, std::string> Read(const pluginConfig& c, const std::string& op) {
  const std::string k = "k";
  if (op == "GetString") return Show(c.GetString(k));
  if (op == "GetStringWithDefault") return Show(c.GetStringWithDefault(k, "dflt"));
  if (op == "GetBool") return Show(c.GetBool(k));
  if (op == "GetBoolWithDefault") return Show(c.GetBoolWithDefault(k, true));
  if (op == "GetInt") return Show(c.GetInt(k));
  if (op == "GetIntWithDefault") return Show(c.GetIntWithDefault(k, 7));
  if (op == "GetFloat") return Show(c.GetFloat(k));
  if (op == "GetFloatWithDefault") return Show(c.GetFloatWithDefault(k, 0.25));
  if (op == "GetSlice") return Show(c.GetSlice(k));
  if (op == "GetStringSlice") return Show(c.GetStringSlice(k));
  if (op == "GetIntSlice") return Show(c.GetIntSlice(k));
  if (op == "GetFloatSlice") return Show(c.GetFloatSlice(k));
  if (op == "GetStringMap") return Show(c.GetStringMap(k));
  if (op == "GetStringMapString") return Show(c.GetStringMapString(k));
  if (op == "Get") return {json::ToCompact(c.Get(k)), ""};
  if (op == "GetWithDefault") return {json::ToCompact(c.GetWithDefault(k, json::Value("dflt"))), ""};
  if (op == "Exists") return {c.Exists(k) ? "true" : "false", ""};
  ADD_FAILURE() << "unknown operation " << op;
  return {};
}

std::string TypeError(const std::string& expected, const std::string& got) {
  return "plugin config: invalid type of value for key 'k', expected type " + expected + ", but got " + got;
}

TEST_F(PluginConfigTest, TypedReads) {
  struct Case {
    std::string stored;  // JSON text of the value of "k"; empty: no key
    std::string op;
    std::string want;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Absent and null keys: the default, no error.
      {"", "Exists", "false", ""},
      {"null", "Exists", "false", ""},
      {"null", "Get", "null", ""},
      {"null", "GetWithDefault", "\"dflt\"", ""},
      {"", "GetString", "", ""},
      {"null", "GetStringWithDefault", "dflt", ""},
      {"", "GetIntWithDefault", "7", ""},
      {"", "GetBoolWithDefault", "true", ""},
      {"", "GetFloatWithDefault", "0.25", ""},
      {"null", "GetStringSlice", "", ""},
      {"", "GetStringMap", "{}", ""},
      {"0", "Exists", "true", ""},
      {"false", "GetWithDefault", "false", ""},
      // Texts.
      {"\"v\"", "GetString", "v", ""},
      {"2", "GetString", "2", ""},
      {"0.5", "GetString", "0.5", ""},
      {"1e21", "GetString", "1000000000000000000000", ""},
      {"-1.25e-7", "GetString", "-0.000000125", ""},
      {"true", "GetString", "true", ""},
      {"[1]", "GetString", "", TypeError("string", "[]interface {}")},
      {"{\"a\":1}", "GetStringWithDefault", "dflt", TypeError("string", "map[string]interface {}")},
      // Switches.
      {"true", "GetBool", "true", ""},
      {"\"T\"", "GetBool", "true", ""},
      {"\"True\"", "GetBool", "true", ""},
      {"\"1\"", "GetBool", "true", ""},
      {"\"FALSE\"", "GetBool", "false", ""},
      {"\"f\"", "GetBoolWithDefault", "false", ""},
      {"\"yes\"", "GetBool", "false", TypeError("bool", "string")},
      {"\"tRUE\"", "GetBoolWithDefault", "true", TypeError("bool", "string")},
      {"1", "GetBool", "false", TypeError("bool", "float64")},
      // Integers.
      {"\"0x1F\"", "GetInt", "31", ""},
      {"\"-0b101\"", "GetInt", "-5", ""},
      {"\"010\"", "GetInt", "8", ""},
      {"\"0o17\"", "GetInt", "15", ""},
      {"\"1_000\"", "GetInt", "1000", ""},
      {"\"0x_1F\"", "GetInt", "31", ""},
      {"\"+42\"", "GetInt", "42", ""},
      {"\"0\"", "GetInt", "0", ""},
      {"\"-9223372036854775808\"", "GetInt", "-9223372036854775808", ""},
      {"3.9", "GetInt", "3", ""},
      {"-3.9", "GetInt", "-3", ""},
      {"12", "GetInt", "12", ""},
      {"true", "GetInt", "0", TypeError("int", "bool")},
      {"\"1__0\"", "GetInt", "0", TypeError("int", "string")},
      {"\"_1\"", "GetInt", "0", TypeError("int", "string")},
      {"\"1_\"", "GetInt", "0", TypeError("int", "string")},
      {"\"09\"", "GetInt", "0", TypeError("int", "string")},
      {"\"0x\"", "GetInt", "0", TypeError("int", "string")},
      {"\" 1\"", "GetInt", "0", TypeError("int", "string")},
      {"\"1.0\"", "GetInt", "0", TypeError("int", "string")},
      {"\"9223372036854775808\"", "GetIntWithDefault", "7", TypeError("int", "string")},
      {"1e19", "GetInt", "0", TypeError("int", "float64")},
      {"18446744073709551615", "GetInt", "0", TypeError("int", "float64")},
      // Floating-point numbers.
      {"2", "GetFloat", "2", ""},
      {"2.5", "GetFloat", "2.5", ""},
      {"\"1.5\"", "GetFloat", "1.5", ""},
      {"\"-1e3\"", "GetFloat", "-1000", ""},
      {"\"0x1p-2\"", "GetFloat", "0.25", ""},
      {"\"1_000.5\"", "GetFloat", "1000.5", ""},
      {"\"1e-400\"", "GetFloat", "0", ""},
      {"\"1e400\"", "GetFloat", "0", TypeError("float", "string")},
      {"\"abc\"", "GetFloatWithDefault", "0.25", TypeError("float", "string")},
      {"\" 1\"", "GetFloat", "0", TypeError("float", "string")},
      {"false", "GetFloat", "0", TypeError("float", "bool")},
      // Lists.
      {"[1,\"a\",null]", "GetSlice", "[1,\"a\",null]", ""},
      {"\"a\"", "GetSlice", "[]", TypeError("[]interface{}", "string")},
      {"[\"a\",1,true,null]", "GetStringSlice", "a|1|true|", ""},
      {"\"a b\"", "GetStringSlice", "", TypeError("[]string", "string")},
      {"[{}]", "GetStringSlice", "", TypeError("[]string", "[]interface {}")},
      {"[\"1\",2.5,\"0x10\"]", "GetIntSlice", "1|2|16", ""},
      {"[1,null]", "GetIntSlice", "", TypeError("[]int", "[]interface {}")},
      {"[\"1.5\",2]", "GetFloatSlice", "1.5|2", ""},
      {"[null]", "GetFloatSlice", "", TypeError("[]float64", "[]interface {}")},
      {"{}", "GetFloatSlice", "", TypeError("[]float64", "map[string]interface {}")},
      // Objects.
      {"{\"b\":1,\"a\":[true]}", "GetStringMap", "{\"b\":1,\"a\":[true]}", ""},
      {"[1]", "GetStringMap", "{}", TypeError("map[string]interface{}", "[]interface {}")},
      {"{\"a\":1,\"b\":null,\"c\":true,\"d\":\"x\"}", "GetStringMapString", "a=1,b=,c=true,d=x", ""},
      {"{\"a\":[1]}", "GetStringMapString", "", TypeError("map[string]string", "map[string]interface {}")},
      {"\"a=b\"", "GetStringMapString", "", TypeError("map[string]string", "string")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " of " + (c.stored.empty() ? "<absent>" : c.stored));
    WriteFile(file(), c.stored.empty() ? "{\"other\":1}" : "{\"k\":" + c.stored + "}");
    pluginConfig store(std::make_shared<configuration::DiskPersistor>(file()));
    auto [got, error] = Read(store, c.op);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(PluginConfigTest, TypeErrorCarriesItsParts) {
  WriteFile(file(), R"({"k":[1,"x"]})");
  auto [value, status] = Store()->GetInt("k");
  EXPECT_EQ(value, 0);
  ASSERT_FALSE(status);
  const auto* detail = status.error().As<PluginConfigInvalidTypeError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Key, "k");
  EXPECT_EQ(detail->ExpectedType, "int");
  EXPECT_EQ(json::ToCompact(detail->Value), R"([1,"x"])");
}

TEST_F(PluginConfigTest, MissingFileIsCreatedAtTheFirstRead) {
  auto store = Store();
  EXPECT_FALSE(std::filesystem::exists(dir()));  // nothing is read before the first operation
  EXPECT_FALSE(store->Exists("x"));
  EXPECT_EQ(Slurp(file()), "{}");
  EXPECT_EQ(Mode(file()), 0600u);
  EXPECT_EQ(Mode(dir()), 0700u);
}

TEST_F(PluginConfigTest, WritesSortedIndentedObjectAtomically) {
  WriteFile(file(), R"({"zeta":"kept","alpha":{"y":2,"x":1}})");
  ::chmod(file().c_str(), 0600);
  auto store = Store();
  json::Object nested;
  nested.Set("z", json::Value(1));
  nested.Set("a", json::Value("<&>"));
  ASSERT_TRUE(store->Set("mid", json::Value(nested)));
  ASSERT_TRUE(store->Set("num", json::Value(1.5)));
  EXPECT_EQ(Slurp(file()),
            "{\n"
            "  \"alpha\": {\n"
            "    \"x\": 1,\n"
            "    \"y\": 2\n"
            "  },\n"
            "  \"mid\": {\n"
            "    \"a\": \"\\u003c\\u0026\\u003e\",\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"num\": 1.5,\n"
            "  \"zeta\": \"kept\"\n"
            "}");
  EXPECT_EQ(Mode(file()), 0600u);
  // The temporary file of the write is gone; the writers' lock file stays beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.lock"}));

  // Erase saves even when the key is absent; a null value counts as absent but is stored.
  WriteFile(file(), R"({"b":1,   "a":2})");
  auto again = Store();
  ASSERT_TRUE(again->Erase("missing"));
  EXPECT_EQ(Slurp(file()), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  ASSERT_TRUE(again->Set("n", json::Value()));
  EXPECT_FALSE(again->Exists("n"));
  ASSERT_TRUE(again->Erase("a"));
  EXPECT_EQ(Slurp(file()), "{\n  \"b\": 1,\n  \"n\": null\n}");
}

TEST_F(PluginConfigTest, FailedSaveKeepsTheChangeInMemory) {
  auto store = Store();
  ASSERT_FALSE(store->Exists("k"));  // loaded
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());  // the file can no longer be replaced
  Status s = store->Set("k", json::Value("v"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("Unable to save plugin config: ")) << s.error().message();
  EXPECT_NE(s.error().message().find(file()), std::string::npos) << s.error().message();
  EXPECT_EQ(store->GetString("k").first, "v");

  // A later successful save writes it.
  std::filesystem::remove(file());
  ASSERT_TRUE(store->Set("j", json::Value(true)));
  EXPECT_EQ(Slurp(file()), "{\n  \"j\": true,\n  \"k\": \"v\"\n}");
}

// Two stores over one file stand for two processes: each change is made to the file as the
// other left it, so neither loses the other's keys; an erase is not undone by a stale copy.
TEST_F(PluginConfigTest, ChangesOfAnotherWriterAreKept) {
  auto a = Store();
  auto b = Store();
  ASSERT_TRUE(a->Set("x", json::Value(1)));
  ASSERT_TRUE(b->Set("y", json::Value(2)));  // b loads here, after a's write
  ASSERT_TRUE(a->Set("z", json::Value(3)));
  EXPECT_EQ(Slurp(file()), "{\n  \"x\": 1,\n  \"y\": 2,\n  \"z\": 3\n}");
  EXPECT_EQ(a->GetInt("y").first, 2) << "a change rereads the other's writes";
  ASSERT_TRUE(b->Erase("x"));
  ASSERT_TRUE(a->Set("w", json::Value(4)));
  EXPECT_EQ(Slurp(file()), "{\n  \"w\": 4,\n  \"y\": 2,\n  \"z\": 3\n}");
}

TEST_F(PluginConfigTest, FailedLoadEndsTheProcess) {
  struct Case {
    std::string content;
    std::string error_part;
  };
  for (const Case& c : std::vector<Case>{{"{broken", "offset"},
                                         {"[1]", "expected a JSON object"},
                                         {"", "unexpected end"}}) {
    SCOPED_TRACE(c.content);
    WriteFile(file(), c.content);
    auto store = Store();
    const std::string err = EndsProcess([&] { (void)store->Exists("k"); });
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    // Unusable afterwards, and the file is left as it was.
    EndsProcess([&] { (void)store->Set("k", json::Value(1)); });
    EXPECT_EQ(Slurp(file()), c.content);
  }
  // The directory cannot be made.
  WriteFile(home_.File("plugins/blocker"), "a file");
  auto blocked = NewPluginConfig(home_.File("plugins/blocker/tessel"));
  const std::string err = EndsProcess([&] { (void)blocked->Get("k"); });
  EXPECT_NE(err.find("blocker"), std::string::npos) << err;
}

// Counts loads and saves; holds the file in memory.
class CountingPersistor : public configuration::Persistor {
 public:
  bool Exists() const override { return true; }
  Status Load(configuration::DataInterface& d) override {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the others queue up
    return d.Unmarshal(R"({"a":1})");
  }
  Status Save(configuration::DataInterface& d) override {
    ++saves;
    auto b = d.Marshal();
    return b ? Ok() : Status(std::unexpected(b.error()));
  }
  std::atomic<int> loads{0};
  std::atomic<int> saves{0};
};

TEST_F(PluginConfigTest, LoadsOnceWhateverComesFirst) {
  auto persistor = std::make_shared<CountingPersistor>();
  pluginConfig store(persistor);
  std::vector<std::thread> threads;
  std::atomic<int> seen{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        ASSERT_TRUE(store.Set(fmt::format("k{}", i), json::Value(i)));
      } else if (store.Exists("a")) {
        ++seen;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(persistor->loads, 1);
  EXPECT_EQ(persistor->saves, 4);
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(store.GetIntSlice("a").second.error().message(), "plugin config: invalid type of value for key 'a', expected type []int, but got float64");
}

}  // namespace
}  // namespace tessel::clisdk::plugin
