// The YAML of a large value goes out in blocks, and arrays made element by element are written
// as each element is made: the bytes are Marshal's.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "lib/yaml/yaml.h"

namespace tessel::lib::yaml {
namespace {

// Keeps what is written and the size of each write.
class Recorder : public std::streambuf {
 public:
  std::string text;
  std::vector<size_t> writes;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<size_t>(n));
    writes.push_back(static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) xsputn(reinterpret_cast<const char*>(&c), 1);
    return c;
  }
};

TEST(YamlWriteTo, LargeValuesGoOutInBlocks) {
  json::Array items;
  for (int i = 0; i < 3000; ++i)
    items.push_back(json::Value(json::Object{{"id", json::Value(int64_t{i})}, {"text", json::Value(std::string(1000, 'x'))}}));
  const json::Value doc(json::Object{{"items", json::Value(std::move(items))}, {"n", json::Value(int64_t{1})}});
  Recorder rec;
  std::ostream os(&rec);
  yaml::WriteTo(os, doc);
  os.flush();
  EXPECT_EQ(rec.text, Marshal(doc));
  ASSERT_GE(rec.writes.size(), 2u);
  for (size_t w : rec.writes) EXPECT_LT(w, (size_t{1} << 20) + 2048);
}

// One long scalar of each style goes out a block at a time too, under a key and as an item.
TEST(YamlWriteTo, LongScalarsGoOutInBlocks) {
  const size_t size = (size_t{5} << 20) / 4;
  auto repeat = [&](std::string_view piece) {
    std::string s;
    while (s.size() < size) s += piece;
    return s;
  };
  const struct {
    const char* style;
    std::string text;
  } cases[] = {
      {"literal", repeat("a line of the text\n")},
      {"literal of long lines", repeat(std::string(1 << 20, 'l') + "\n")},
      {"plain", std::string(size, 'p')},
      {"single-quoted", "- " + repeat("it's")},
      {"double-quoted", repeat("a \"quote\"\x01\t")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    const json::Value doc(json::Object{{"text", json::Value(c.text)},
                                       {"items", json::Value(json::Array{json::Value(c.text)})}});
    Recorder rec;
    std::ostream os(&rec);
    yaml::WriteTo(os, doc);
    os.flush();
    EXPECT_TRUE(rec.text == Marshal(doc));
    ASSERT_GE(rec.writes.size(), 3u);
    for (size_t w : rec.writes) EXPECT_LT(w, (size_t{1} << 20) + 2048);
  }
}

// The arrays of a shallow form, made by their owner when reached.
class Made : public json::LazyArrays {
 public:
  Made(const json::Value& shallow, size_t n) : list_(shallow.Find("items")), n_(n) {}
  size_t Size(const json::Value& array) const override { return &array == list_ ? n_ : 0; }
  json::Value At(const json::Value&, size_t i) const override {
    ++made;
    return json::Value(json::Object{{"id", json::Value(static_cast<int64_t>(i))}, {"tags", json::Value(json::Array{})}});
  }
  mutable size_t made = 0;

 private:
  const json::Value* list_;
  size_t n_;
};

TEST(YamlWriteTo, ArraysMadeElementByElement) {
  struct Case {
    const char* name;
    size_t count;
    const char* yaml;
  } cases[] = {
      {"three elements", 3,
       "e: []\nitems:\n- id: 0\n  tags: []\n- id: 1\n  tags: []\n- id: 2\n  tags: []\nnext: t\n"},
      {"none: an empty list", 0, "e: []\nitems: []\nnext: t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value shallow(json::Object{
        {"next", json::Value("t")}, {"items", json::Value(json::Array{})}, {"e", json::Value(json::Array{})}});
    Made lazy(shallow, c.count);
    std::ostringstream os;
    yaml::WriteTo(os, shallow, &lazy);
    EXPECT_EQ(os.str(), c.yaml);
    EXPECT_EQ(lazy.made, c.count);
  }
}

}  // namespace
}  // namespace tessel::lib::yaml
