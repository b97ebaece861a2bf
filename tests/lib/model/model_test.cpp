#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "core/unmarshal.h"
#include "core/validate.h"
#include "lib/codec/codec.h"
#include "lib/json/part.h"
#include "lib/model/codec.h"
#include "lib/model/lazy.h"
#include "testapi/records/records.h"

namespace tessel {
namespace {

using namespace testapi::records;

json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

std::string Decode(std::string_view text, std::shared_ptr<Thing>* out) {
  auto raw = J(text);
  auto s = core::UnmarshalModel(&raw, "", out, &UnmarshalThing);
  return s ? "" : s.error().message();
}

TEST(Unmarshal, DecodesEveryShape) {
  std::shared_ptr<Thing> t;
  ASSERT_EQ(Decode(R"({"id":"t1","count":9007199254740993,"ratio":0.5,"active":false,
      "created_at":"2020-01-02T03:04:05.123+01","day":"2021-02-03","labels":["a","b"],
      "extra":{"x":[1,2]},"settings":{"k":true},"owner":{"id":"o","tag":{"name":"n"}},
      "tags":[{"name":"a"},{"name":"b","weight":2}],"grid":[[{"name":"g"}],[]],
      "by_name":{"x":{"name":"x"}},"groups":{"g":[{"name":"y"}],"skip":null},
      "parent":{"id":"p"},"unknown":{"kept":1}})", &t), "");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->ID, "t1");
  EXPECT_EQ(*t->Count, 9007199254740993LL);
  EXPECT_EQ(*t->Ratio, 0.5);
  EXPECT_EQ(*t->Active, false);
  EXPECT_EQ(lib::datetime::FormatDateTime(*t->CreatedAt), "2020-01-02T02:04:05.123Z");
  EXPECT_EQ(lib::datetime::FormatDate(*t->Day), "2021-02-03");
  EXPECT_EQ(*t->Labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*t->Extra, J(R"({"x":[1,2]})"));
  EXPECT_EQ(t->Settings->at("k"), json::Value(true));
  EXPECT_EQ(*t->Owner->Tag->Name, "n");
  ASSERT_EQ(t->Tags->size(), 2u);
  EXPECT_EQ(*(*t->Tags)[1].Weight, 2.0);
  ASSERT_EQ(t->Grid->size(), 2u);
  EXPECT_TRUE((*t->Grid)[1].empty());
  EXPECT_EQ(*t->ByName->at("x").Name, "x");
  EXPECT_EQ(t->Groups->size(), 1u) << "a null list value is dropped";
  EXPECT_EQ(*t->Parent->ID, "p");
  ASSERT_TRUE(t->GetProperty("unknown"));
  EXPECT_EQ(*t->GetProperty("unknown"), J(R"({"kept":1})"));
  EXPECT_EQ(t->GetProperty("id"), nullptr) << "declared keys are not additional";
}

TEST(Unmarshal, AbsentAndNullProperties) {
  std::shared_ptr<Thing> t;
  ASSERT_EQ(Decode(R"({"owner":null,"tags":null,"labels":null,"by_name":{},"grid":[]})", &t), "");
  EXPECT_FALSE(t->Owner);
  EXPECT_FALSE(t->Tags.has_value());
  EXPECT_FALSE(t->Labels.has_value());
  ASSERT_TRUE(t->ByName.has_value());
  EXPECT_TRUE(t->ByName->empty()) << "an empty object is a present, empty map";
  ASSERT_TRUE(t->Grid.has_value());
  EXPECT_TRUE(t->Grid->empty());

  // A list destination is left as it was for an absent or null property; one model is reset.
  json::Value raw = J(R"({"tags":null,"owner":null})");
  std::optional<std::vector<Tag>> tags = std::vector<Tag>(3);
  ASSERT_TRUE(core::UnmarshalModel(&raw, "tags", &tags));
  EXPECT_EQ(tags->size(), 3u);
  auto owner = std::make_shared<Owner>();
  ASSERT_TRUE(core::UnmarshalModel(&raw, "owner", &owner));
  EXPECT_FALSE(owner);
}

TEST(Unmarshal, NullElements) {
  std::shared_ptr<Thing> t;
  ASSERT_EQ(Decode(R"({"tags":[null,{"name":"b"}]})", &t), "");
  EXPECT_FALSE((*t->Tags)[0].Name.has_value()) << "a null element decodes with nothing set";
  // An element whose model has nested models cannot decode from an absent map.
  json::Value raw = J(R"({"owners":[null]})");
  std::optional<std::vector<Owner>> owners;
  auto s = core::UnmarshalModel(&raw, "owners", &owners);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "error unmarshalling property 'owners' as []Owner: input to unmarshall is nil");
}

TEST(Unmarshal, ErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"count":"x"})", "error unmarshalling Thing: error unmarshalling property 'count': cannot decode string into a value of type int64"},
      {R"({"count":1.5})", "error unmarshalling Thing: error unmarshalling property 'count': cannot decode number 1.5 into a value of type int64"},
      {R"({"labels":"a"})", "error unmarshalling Thing: error unmarshalling property 'labels': cannot decode string into a value of type []string"},
      {R"({"owner":"o"})", "error unmarshalling Thing: error unmarshalling property 'owner' as Owner: cannot decode string into a value of type property map"},
      {R"({"owner":{"tag":{"name":5}}})", "error unmarshalling Thing: error unmarshalling property 'owner' as Owner: error unmarshalling property 'tag' as Tag: error unmarshalling property 'name': cannot decode number 5 into a value of type string"},
      {R"({"tags":{"name":"a"}})", "error unmarshalling Thing: error unmarshalling property 'tags' as []Tag: expected 'rawInput' to be a map of raw lists but was property map"},
      {R"({"tags":[{"name":"a"},"b",{"name":1}]})", "error unmarshalling Thing: error unmarshalling property 'tags' as []Tag: cannot decode string into a value of type property map"},
      {R"({"by_name":{"a":7}})", "error unmarshalling Thing: error unmarshalling property 'by_name' as map[string]Tag: cannot decode number 7 into a value of type property map"},
      {R"({"created_at":"yesterday"})", "error unmarshalling Thing: error unmarshalling property 'created_at': cannot parse \"yesterday\" as a date-time"},
      {R"([])", "error unmarshalling Thing: expected 'rawInput' to be a property map but was raw list"},
  };
  for (const auto& c : cases) {
    std::shared_ptr<Thing> t;
    EXPECT_EQ(Decode(c.json, &t), c.error) << c.json;
  }
  // Whole-list decoding at the top level: the raw list form.
  json::Value obj = J(R"({"a":1})");
  std::optional<std::vector<Tag>> tags;
  auto s = core::UnmarshalModel(&obj, "", &tags);
  EXPECT_EQ(s.error().message(), "error unmarshalling []Tag: expected 'rawInput' to be a raw list but was property map");
  EXPECT_EQ(core::UnmarshalModel(nullptr, "", &tags).error().message(), "input to unmarshall is nil");
  json::Value null_value;
  EXPECT_EQ(core::UnmarshalModel(&null_value, "x", &tags).error().message(), "input to unmarshall is nil");
}

// A number no 64-bit integer or double holds as sent: free values and kept members give its
// text back; a float field takes its nearest double where there is one (1e-400 is 0), an integer
// field too where that is a whole number; an integer beyond 64 bits, or a number beyond the
// double range, fails naming the text.
TEST(Unmarshal, NumbersKeptAsText) {
  struct Case {
    const char* json;
    const char* written;  // encoded and written as text; empty: the decoding fails with `error`
    const char* error;
  } cases[] = {
      {R"({"id":"t","extra":18446744073709551616,"other":[1e400,-9223372036854775809]})",
       R"({"extra":18446744073709551616,"id":"t","other":[1e400,-9223372036854775809]})", ""},
      {R"({"id":"t","settings":{"k":123.4500000000000000001}})", R"({"id":"t","settings":{"k":123.4500000000000000001}})", ""},
      {R"({"id":"t","ratio":123.4500000000000000001})", R"({"id":"t","ratio":123.45})", ""},
      {R"({"id":"t","ratio":1e400})", "",
       "error unmarshalling Thing: error unmarshalling property 'ratio': cannot decode number 1e400 into a value of type float64"},
      {R"({"id":"t","ratio":1e-400})", R"({"id":"t","ratio":0})", ""},
      {R"({"id":"t","ratio":-1e-400})", R"({"id":"t","ratio":-0})", ""},
      {R"({"id":"t","count":1e-400})", R"({"count":0,"id":"t"})", ""},
      {R"({"id":"t","count":-2.5e-999})", R"({"count":0,"id":"t"})", ""},
      {R"({"id":"t","count":1e400})", "",
       "error unmarshalling Thing: error unmarshalling property 'count': cannot decode number 1e400 into a value of type int64"},
      {R"({"id":"t","count":18446744073709551616})", "",
       "error unmarshalling Thing: error unmarshalling property 'count': cannot decode number 18446744073709551616 into a value of type int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::shared_ptr<Thing> t;
    const std::string error = Decode(c.json, &t);
    if (*c.written == 0) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_EQ(error, "");
    json::Value encoded = lib::model::EncodeRecord(Thing::Info(), t.get());
    json::SortKeys(encoded);
    EXPECT_EQ(json::ToCompact(encoded), c.written);
    std::string text;
    const json::WriteOptions options;
    lib::model::TextOut out{text, options};
    lib::model::WriteRecordText(Thing::Info(), t.get(), out);
    out.Flush(true);
    json::Value again = J(text);
    json::SortKeys(again);
    EXPECT_EQ(json::ToCompact(again), c.written) << "the text writer agrees";
  }
}

TEST(Unmarshal, FailingListElementKeepsEarlierOnes) {
  json::Value raw = J(R"([{"name":"a"},{"name":2},{"name":"c"}])");
  std::optional<std::vector<Tag>> tags;
  EXPECT_FALSE(core::UnmarshalModel(&raw, "", &tags));
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->size(), 1u);
}

TEST(UnmarshalPrimitive, Cases) {
  json::Value raw = J(R"({"s":"x","n":null,"i":3})");
  std::optional<std::string> s = "keep";
  EXPECT_EQ(core::UnmarshalPrimitive(&raw, "", &s).error().message(), "the 'propertyName' parameter is required");
  EXPECT_TRUE(core::UnmarshalPrimitive(&raw, "missing", &s));
  EXPECT_EQ(*s, "keep");
  EXPECT_TRUE(core::UnmarshalPrimitive(&raw, "n", &s));
  EXPECT_FALSE(s.has_value());
  EXPECT_TRUE(core::UnmarshalPrimitive(&raw, "s", &s));
  EXPECT_EQ(*s, "x");
  EXPECT_EQ(core::UnmarshalPrimitive(&raw, "i", &s).error().message(),
            "error unmarshalling property 'i': cannot decode number 3 into a value of type string");
}

TEST(Encode, DeclarationOrderAndPresence) {
  Thing t;
  t.Labels = std::vector<std::string>{};  // optional and empty: left out
  t.Tags = std::vector<Tag>{Tag{}};       // required member of the element written as null
  t.Count = 7;
  t.SetProperty("zeta", json::Value("z"));
  t.SetProperty("id", json::Value("replaced"));
  t.ID = "t";
  auto v = lib::model::EncodeRecord(Thing::Info(), &t);
  EXPECT_EQ(json::ToCompact(v), R"({"id":"t","zeta":"z","count":7,"tags":[{"name":null}]})");
}

// Plain fields: an absent key or a null is the zero value; all written, `omit_empty` ones only
// when not zero; a mismatched value still fails as for optional fields.
TEST(Encode, PlainFields) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"{}", R"({"name":"","count":0,"ratio":0,"on":false})"},
      {R"({"name":null,"count":null,"note":null})", R"({"name":"","count":0,"ratio":0,"on":false})"},
      {R"({"name":"n","count":5,"ratio":1.5,"on":true,"note":"x","hits":3})",
       R"({"name":"n","count":5,"ratio":1.5,"on":true,"note":"x","hits":3})"},
      {R"({"note":"","hits":0})", R"({"name":"","count":0,"ratio":0,"on":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::shared_ptr<Bare> b;
    auto raw = J(c.text);
    ASSERT_TRUE(core::UnmarshalModel(&raw, "", &b, &UnmarshalBare));
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Bare::Info(), b.get())), c.written);
  }
  Bare kept;
  kept.Name = "before";
  auto raw = J(R"({"count":2})");
  ASSERT_TRUE(lib::model::DecodeFields(Bare::Info(), &raw, &kept));
  EXPECT_EQ(kept.Name, "before") << "an absent key leaves the member";
  EXPECT_EQ(kept.Count, 2);
  std::shared_ptr<Bare> bad;
  auto wrong = J(R"({"count":"x"})");
  auto st = core::UnmarshalModel(&wrong, "", &bad, &UnmarshalBare);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("count"), std::string::npos) << st.error().message();
}

// Held fields: absent and null read as the zero value (a record as a new one), always written;
// a list keeps null apart from []; an optional neighbour stays out while absent.
TEST(Encode, HeldFields) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"{}", R"({"name":"","count":0,"tags":null,"owner":{"name":null}})"},
      {R"({"name":null,"count":null,"tags":null,"owner":null,"note":null})",
       R"({"name":"","count":0,"tags":null,"owner":{"name":null}})"},
      {R"({"name":"","tags":[],"owner":{},"note":""})", R"({"name":"","count":0,"tags":[],"owner":{"name":null},"note":""})"},
      {R"({"name":"n","count":3,"tags":["a"],"owner":{"name":"o"}})",
       R"({"name":"n","count":3,"tags":["a"],"owner":{"name":"o"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Held h;
    auto raw = J(c.text);
    ASSERT_TRUE(lib::model::DecodeFields(Held::Info(), &raw, &h));
    EXPECT_NE(h.Owner, nullptr) << "a held record is there to read";
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Held::Info(), &h)), c.written);
    std::string text;
    const json::WriteOptions options;
    lib::model::TextOut out{text, options};
    lib::model::WriteRecordText(Held::Info(), &h, out);
    out.Flush(true);
    EXPECT_EQ(json::ToCompact(J(text.c_str())), c.written) << "the text writer agrees";
  }
  // Made, never decoded: the held record is written as an empty one, and validation looks into
  // that one (its required name).
  Held made;
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Held::Info(), &made)),
            R"({"name":"","count":0,"tags":null,"owner":{"name":null}})");
  const std::vector<std::string> lines = lib::model::ValidateRecord(Held::Info(), &made);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Owner.Name"), std::string::npos) << lines[0];
}

// A folding record takes a key in any case when its own is missing, the exact key winning, and
// folds in the records within it; the same records decoded alone stay exact.
TEST(Unmarshal, FoldedKeys) {
  struct Case {
    const char* name;
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"exact", R"({"display_name":"d","clusterId":"c","count":2})",
       R"({"display_name":"d","clusterId":"c","count":2,"tag":null})"},
      {"folded", R"({"Display_Name":"d","clusterID":"c","COUNT":3})",
       R"({"display_name":"d","clusterId":"c","count":3,"tag":null})"},
      {"exact beside folded, either order", R"({"DISPLAY_NAME":"x","display_name":"d","clusterid":"y","clusterId":"c"})",
       R"({"display_name":"d","clusterId":"c","count":0,"tag":null})"},
      {"the last of two folded keys", R"({"Count":1,"COUNT":4})", R"({"display_name":"","clusterId":"","count":4,"tag":null})"},
      {"within", R"({"OWNER":{"Id":"o","TAG":{"NAME":"n"}},"Tag":{"Weight":1.5,"name":"t"}})",
       R"({"display_name":"","clusterId":"","count":0,"owner":{"id":"o","tag":{"name":"n"}},"tag":{"name":"t","weight":1.5}})"},
      {"a key of another length", R"({"display_names":"x","clusterI":"y"})",
       R"({"display_name":"","clusterId":"","count":0,"tag":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Folded> f;
    auto raw = J(c.text);
    auto st = core::UnmarshalModel(&raw, "", &f, &UnmarshalFolded);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Folded::Info(), f.get())), c.written);
  }
  // A folded key of the wrong type fails as the exact one would.
  std::shared_ptr<Folded> bad;
  auto wrong = J(R"({"Count":"x"})");
  EXPECT_FALSE(core::UnmarshalModel(&wrong, "", &bad, &UnmarshalFolded));
  // The same nested record decoded on its own, and after a folding decode, matches exactly.
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<Owner> o;
    auto raw = J(R"({"ID":"o","Tag":{"name":"n"},"id":"exact"})");
    ASSERT_TRUE(core::UnmarshalModel(&raw, "", &o, &UnmarshalOwner));
    EXPECT_EQ(*o->ID, "exact");
    EXPECT_FALSE(o->Tag) << "no folding outside a folding record";
  }
  // The folding reaches the records in lists, lists of lists, maps, maps of lists and unions.
  std::shared_ptr<FoldedHolder> holder;
  auto nested = J(R"({"TAGS":[{"NAME":"a"},null],"Grid":[[{"Name":"g"}]],"By_Name":{"k":{"NAME":"m"}},)"
                  R"("GROUPS":{"k":[{"name":"x","WEIGHT":2}]},"PICK":{"KEY":"p","SIZE":1}})");
  ASSERT_TRUE(core::UnmarshalModel(&nested, "", &holder));
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(FoldedHolder::Info(), holder.get())),
            R"({"tags":[{"name":"a"},{"name":null}],"grid":[[{"name":"g"}]],"by_name":{"k":{"name":"m"}},)"
            R"("groups":{"k":[{"name":"x","weight":2}]},"pick":{"key":"p","size":1}})");
  EXPECT_FALSE(lib::model::FitsRecord(Folded::Info(), J(R"({"Count":"x"})"))) << "the exact-key check cannot vouch for it";
  Folded read;
  EXPECT_FALSE(lib::model::DecodeFieldsFromText(Folded::Info(), R"({"Count":1})", {}, &read))
      << "left to the usual decoding, which folds";
}

TEST(Encode, EmbeddedFieldsComeFirst) {
  Derived d;
  d.Size = 3;
  d.Name = "n";
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Derived::Info(), &d)), R"({"name":"n","size":3})");
  EXPECT_STREQ(Derived::Info().fields[0].name, "Name");
}

TEST(Encode, BytesAndAlwaysWritten) {
  Blob b;
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Blob::Info(), &b)), R"({"seen":null,"items":null,"owner":null})");
  EXPECT_TRUE(lib::model::ValidateRecord(Blob::Info(), &b).empty()) << "written always, required never";
  b.Data = std::string("\0\xffok", 4);
  b.Items.emplace();
  b.Name = "n";
  EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Blob::Info(), &b)),
            R"({"data":"AP9vaw==","seen":null,"items":[],"owner":null,"name":"n"})")
      << "an empty list too; embedded fields last";
  std::shared_ptr<Blob> back;
  auto raw = J(R"({"data":"AP9v\naw==","items":null})");
  ASSERT_TRUE(core::UnmarshalModel(&raw, "", &back, &UnmarshalBlob));
  EXPECT_EQ(back->Data, std::optional<std::string>(std::string("\0\xffok", 4))) << "a line break is skipped";
  EXPECT_FALSE(back->Items);
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"data":"Zm9v!"})", "error unmarshalling property 'data': illegal base64 data at input byte 4"},
      {R"({"data":"Zm9"})", "error unmarshalling property 'data': illegal base64 data at input byte 3"},
      {R"({"data":"Zm=v"})", "error unmarshalling property 'data': illegal base64 data at input byte 3"},
      {R"({"data":"Zg==Zg=="})", "error unmarshalling property 'data': illegal base64 data at input byte 4"},
      {R"({"data":"Z==="})", "error unmarshalling property 'data': illegal base64 data at input byte 1"},
      {R"({"data":7})", "error unmarshalling property 'data': cannot decode number 7 into a value of type []byte"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto props = J(c.text);
    Blob into;
    auto s = lib::model::DecodeFields(Blob::Info(), &props, &into);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_FALSE(lib::model::FitsRecord(Blob::Info(), props));
  }
}

TEST(Base64, RoundTrips) {
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\x00"}) {
    const std::string text = lib::codec::Base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    std::string back;
    EXPECT_FALSE(lib::codec::Base64Decode(text, back)) << text;
    EXPECT_EQ(back, bytes);
  }
  EXPECT_EQ(lib::codec::Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(lib::codec::Base64Encode("fo"), "Zm8=");
}

TEST(Validate, Texts) {
  Owner o;
  EXPECT_EQ(core::ValidateStruct(&o, "ownerOptions").error().message(),
            "ownerOptions failed validation:\nKey: 'Owner.ID' Error:Field validation for 'ID' failed on the 'required' tag");
  o.ID = "";
  EXPECT_EQ(core::ValidateStruct(&o, "x").error().message(),
            "x failed validation:\nKey: 'Owner.ID' Error:Field validation for 'ID' failed on the 'ne' tag");
  o.ID = "o";
  o.Tag = std::make_shared<Tag>();
  EXPECT_EQ(core::ValidateStruct(&o, "x").error().message(),
            "x failed validation:\nKey: 'Owner.Tag.Name' Error:Field validation for 'Name' failed on the 'required' tag");
  o.Tag->Name = "";  // required passes for an empty text
  EXPECT_TRUE(core::ValidateStruct(&o, "x"));
  const Owner* none = nullptr;
  EXPECT_EQ(core::ValidateStruct(none, "projectGetOptions").error().message(), "projectGetOptions cannot be nil");

  auto [tag, err] = NewTag("n");
  EXPECT_TRUE(err);
  EXPECT_EQ(*tag->Name, "n");
  auto [thing, err2] = NewThing("");
  ASSERT_FALSE(err2);
  EXPECT_TRUE(thing) << "the model is returned also when validation fails";
  EXPECT_EQ(err2.error().message(),
            "required parameters failed validation:\nKey: 'Thing.ID' Error:Field validation for 'ID' failed on the 'ne' tag");
}

TEST(Validate, IsNil) {
  std::optional<std::vector<int>> absent, empty = std::vector<int>{};
  EXPECT_TRUE(core::IsNil(absent));
  EXPECT_FALSE(core::IsNil(empty));
  std::shared_ptr<Tag> none;
  EXPECT_TRUE(core::IsNil(none));
  EXPECT_EQ(core::ValidateNotNil(none, "tagOptions cannot be nil").error().message(), "tagOptions cannot be nil");
}

// Decoding from the text as it is read gives the record the usual decoding gives, or declines
// (the caller then decodes as usual, which words any error).
TEST(Unmarshal, FromTextAsItIsRead) {
  struct Case {
    const char* name;
    std::string text;
    bool read;  // decoded while reading; else declined
  };
  const Case cases[] = {
      {"list of records", R"({"id":"t","tags":[{"name":"a"},null,{"name":"b","weight":2}],"count":3})", true},
      {"list before and after other members, additional properties",
       R"({"x":1,"tags":[{"name":"a"}],"labels":["l"],"grid":[[{"name":"g"}]],"y":{"z":[1]}})", true},
      {"empty list", R"({"tags":[]})", true},
      {"null list", R"({"tags":null})", true},
      {"no list", R"({"id":"t"})", true},
      {"a list in a nested record stays in its tree", R"({"parent":{"tags":[{"name":"p"}]},"tags":[{"name":"a"}]})", true},
      {"repeated list key: the last one wins", R"({"tags":[{"name":"a"}],"tags":[{"name":"b"}]})", false},
      {"repeated list key, then empty", R"({"tags":[{"name":"a"}],"tags":[]})", false},
      {"repeated list key, then null", R"({"tags":[{"name":"a"}],"tags":null})", false},
      {"element of the wrong kind", R"({"tags":[{"name":"a"},3]})", false},
      {"element with a bad member", R"({"tags":[{"name":5}]})", false},
      {"bad member after the list", R"({"tags":[{"name":"a"}],"count":"x"})", false},
      {"root is a list", R"([{"name":"a"}])", false},
      {"root is null", "null", false},
      {"malformed", R"({"tags":[{"name":"a"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = Thing::Info().make();
    json::ParseOptions opts;
    opts.allow_trailing = true;
    const bool read = lib::model::DecodeFieldsFromText(Thing::Info(), c.text, opts, record.get());
    EXPECT_EQ(read, c.read);
    if (!read) continue;
    auto tree = json::Parse(c.text);
    ASSERT_TRUE(tree.has_value());
    std::shared_ptr<Thing> usual;
    ASSERT_TRUE(core::UnmarshalModel(&*tree, "", &usual).has_value());
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Thing::Info(), record.get())),
              json::ToCompact(lib::model::EncodeRecord(Thing::Info(), usual.get())));
  }
}


// A map's members taken as the text is read: the taker sees each member in the text's order
// with its value's place, and the record with the map filled from what it took is the usual
// decoding's; where the usual decoding would not read the map from the one object taken, or
// it would fail, the reading declines.
TEST(DecodeFromText, TakesTheMembersOfAMap) {
  using Map = std::optional<lib::model::AnyMap>;
  auto settings = [](Thing& t) { return &t.Settings; };
  auto parents = [](Thing& t) { return t.Parent ? &t.Parent->Settings : nullptr; };
  struct Case {
    const char* name;
    std::vector<std::string_view> path;
    std::string text;
    bool read;
    std::string seen;  // key=value per member, ' ' between
    Map* (*map)(Thing&) = nullptr;
  };
  const Case cases[] = {
      {"members of every kind, a repeated key", {"settings"},
       R"({"id":"t","settings":{"b":1,"a":{"x":[1]},"b":"two","c":null},"count":2})", true,
       R"(b=1 a={"x":[1]} b="two" c=null)", settings},
      {"a map in a nested record", {"parent", "settings"}, R"({"parent":{"id":"p","settings":{"k":true}},"settings":{"o":1}})",
       true, "k=true", parents},
      {"an empty map", {"settings"}, R"({"settings":{}})", true, "", settings},
      {"no map", {"settings"}, R"({"id":"t"})", true, "", settings},
      {"a null map", {"settings"}, R"({"settings":null})", true, "", settings},
      {"a later record on the way holds the map", {"parent", "settings"},
       R"({"parent":{"id":"p"},"parent":{"settings":{"k":1}}})", true, "k=1", parents},
      {"a text for the map", {"settings"}, R"({"settings":"x"})", false},
      {"a repeated map", {"settings"}, R"({"settings":{"a":1},"settings":{"b":2}})", false},
      {"a repeated map, then null", {"settings"}, R"({"settings":{"a":1},"settings":null})", false},
      {"a later record on the way without the map", {"parent", "settings"},
       R"({"parent":{"settings":{"k":1}},"parent":{"id":"p"}})", false},
      {"a bad member elsewhere", {"settings"}, R"({"settings":{"a":1},"count":"x"})", false},
      {"malformed", {"settings"}, R"({"settings":{"a":1})", false},
      {"the taker declines", {"settings"}, R"({"settings":{"no":1}})", false},
      {"a map of records", {"by_name"}, R"({"by_name":{"x":{"name":"x"}}})", false},
      {"a list", {"tags"}, R"({"tags":[]})", false},
      {"through a field of no record", {"id", "x"}, R"({"id":"t"})", false},
      {"no such field", {"nothing"}, R"({"nothing":{}})", false},
      {"no path", {}, R"({"settings":{}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    lib::model::AnyMap taken;
    lib::model::MapMembers members{c.path, [&](std::string_view key, json::Value& value, size_t at, size_t size) {
                                     EXPECT_EQ(J(std::string_view(c.text).substr(at, size)), value);
                                     if (!seen.empty()) seen += ' ';
                                     seen += std::string(key) + "=" + json::ToCompact(value);
                                     taken.insert_or_assign(std::string(key), std::move(value));
                                     return key != "no";
                                   }};
    auto record = lib::model::MakeRecord<Thing>();
    json::ParseOptions opts;
    opts.allow_trailing = true;
    EXPECT_EQ(lib::model::DecodeFieldsFromText(Thing::Info(), c.text, opts, record.get(), members), c.read);
    if (!c.read) continue;
    EXPECT_EQ(seen, c.seen);
    std::shared_ptr<Thing> usual;
    ASSERT_EQ(Decode(c.text, &usual), "");
    if (Map* map = c.map(*record); map != nullptr && map->has_value()) {
      EXPECT_TRUE((*map)->empty()) << "the record holds none of the members";
      *map = std::move(taken);
    }
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Thing::Info(), record.get())),
              json::ToCompact(lib::model::EncodeRecord(Thing::Info(), usual.get())));
  }
}

// Long texts read from text, moved out of the tree where each of its values is read once and
// copied where not (a union trying its forms, a record keeping the rest, keys shared): the
// record encodes as the usual decoding's.
TEST(DecodeFromText, LongTexts) {
  const std::string big(200000, 'x'), other = std::string(70000, 'y') + "\\n";
  struct Case {
    const lib::model::RecordInfo* info;
    std::string text;
  };
  const Case cases[] = {
      {&Base::Info(), R"({"name":")" + big + R"(","description":")" + other + R"("})"},
      {&Owner::Info(), R"({"id":")" + big + R"(","tag":{"name":")" + other + R"("}})"},
      {&Mixed::Info(), R"({"zeta":")" + big + R"(","pick":{"key":")" + big + R"("},"names":[],"opened":"2024-01-02T03:04:05Z"})"},
      {&Mixed::Info(), R"({"zeta":"z","pick":{"key":")" + big + R"(","size":3},"names":[],"opened":"2024-01-02T03:04:05Z"})"},
      {&Thing::Info(), R"({"id":")" + big + R"(","zz":")" + other + R"(","owner":{"id":")" + big + R"("}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info->name);
    auto record = c.info->make();
    json::ParseOptions opts;
    ASSERT_TRUE(lib::model::DecodeFieldsFromText(*c.info, c.text, opts, record.get()));
    auto usual = c.info->make();
    auto tree = J(c.text);
    ASSERT_TRUE(lib::model::DecodeFields(*c.info, &tree, usual.get()));
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(*c.info, record.get())),
              json::ToCompact(lib::model::EncodeRecord(*c.info, usual.get())));
    EXPECT_NE(json::ToCompact(lib::model::EncodeRecord(*c.info, record.get())).find(big), std::string::npos);
  }
}

// Generated answers whose lists of records hold long texts (moved out of each element where its
// records read each key once, copied where not): decoding while reading gives the record that
// parsing whole and decoding the tree gives, or declines where that fails or could differ.
TEST(DecodeFromText, GeneratedListsOfLongTextsGiveTheUsualRecord) {
  std::mt19937_64 rng(0x145d);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // A text as written in JSON: short or past the moved length, some with escapes.
  auto text = [&] {
    const size_t n = pick(3) == 0 ? 65536 + pick(4000) : pick(12);
    std::string t(n, static_cast<char>('a' + pick(26)));
    const char* escapes[] = {"\\n", "\\\"", "\\u00e9", "\xc3\xa9", "\\\\"};
    for (size_t i = 0, k = pick(4); i < k && n > 0; ++i) t.insert(pick(n), escapes[pick(std::size(escapes))]);
    return "\"" + t + "\"";
  };
  auto tag = [&]() -> std::string {
    switch (pick(12)) {
      case 0: return "null";
      case 1: return R"({"name":5})";  // a bad member: declined
      case 2: return R"({"name":)" + text() + R"(,"name":)" + text() + "}";
      case 3: return R"({"weight":2,"other":)" + text() + "}";
      default: return R"({"name":)" + text() + (pick(2) ? R"(,"weight":1.5})" : "}");
    }
  };
  auto list = [&](auto&& element) {
    std::string l = "[";
    for (size_t i = 0, n = pick(4); i < n; ++i) l += (i ? "," : "") + element();
    return l + "]";
  };
  auto thing = [&] {
    std::string t = R"({"id":)" + text() + R"(,"tags":)" + list(tag);
    if (pick(3) == 0) t += R"(,"zz":)" + text();  // kept as an additional property
    if (pick(10) == 0) t += R"(,"tags":)" + list(tag);  // a repeated list: declined
    if (pick(15) == 0) t += R"(,"count":"x")";
    return t + "}";
  };
  struct Table {
    const lib::model::RecordInfo* info;
    std::function<std::string()> make;
  };
  // A record whose union tries its forms on one text: copied from each element, never moved.
  auto mixed = [&] {
    return R"({"zeta":)" + text() + R"(,"pick":{"key":)" + text() + (pick(2) ? R"(,"size":3})" : "}") +
           R"(,"names":[],"opened":"2024-01-02T03:04:05Z","things":)" + list(thing) + "}";
  };
  const Table tables[] = {
      {&Thing::Info(), thing},
      {&Mixed::Info(),
       [&] { return R"({"zeta":"z","names":[],"opened":"2024-01-02T03:04:05Z","mixes":)" + list(mixed) + "}"; }},
      {&Blob::Info(), [&] { return R"({"name":)" + text() + R"(,"items":)" + list(tag) + "}"; }},
  };
  size_t read = 0, total = 0;
  for (const Table& t : tables) {
    for (int i = 0; i < 40; ++i, ++total) {
      const std::string answer = t.make();
      SCOPED_TRACE(std::string(t.info->name) + " " + answer.substr(0, 300));
      json::ParseOptions opts;
      auto fast = t.info->make();
      const bool taken = lib::model::DecodeFieldsFromText(*t.info, answer, opts, fast.get());
      auto tree = json::Parse(answer, opts);
      auto plain = t.info->make();
      const bool plain_ok = tree && tree->is_object() && lib::model::DecodeFields(*t.info, &*tree, plain.get());
      if (!taken) continue;
      ++read;
      ASSERT_TRUE(plain_ok) << "read while reading what the usual decoding fails on";
      ASSERT_EQ(json::ToCompact(lib::model::EncodeRecord(*t.info, fast.get())),
                json::ToCompact(lib::model::EncodeRecord(*t.info, plain.get())));
    }
  }
  EXPECT_GE(read, total / 3) << "too few answers read while reading";
}

// Read lazily, a list stays in the text: the whole record and each element encode as the usual
// decoding's, and the read declines exactly where decoding while reading does (the text is
// then left to the caller as it was).
TEST(Unmarshal, ReadLazilyFromText) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"list of records", R"({"id":"t","tags":[{"name":"a"},null,{"name":"b","weight":2}],"count":3})", true},
      {"space around and inside elements", "{ \"tags\" : [ {\"name\" : \"a\"} ,\n\tnull , { } ,{\"name\":\"b\"}\n] }", true},
      {"list before and after other members, additional properties",
       R"({"x":1,"tags":[{"name":"a"}],"labels":["l"],"grid":[[{"name":"g"}]],"y":{"z":[1]}})", true},
      {"one element", R"({"tags":[{"name":"only"}]})", true},
      {"empty list", R"({"tags":[]})", true},
      {"null list", R"({"tags":null})", true},
      {"no list", R"({"id":"t"})", true},
      {"a list in a nested record stays in its tree", R"({"parent":{"tags":[{"name":"p"}]},"tags":[{"name":"a"}]})", true},
      {"escapes and numbers in elements", R"({"tags":[{"name":"\u00e9\n\"q\""},{"name":"x","weight":-12}]})", true},
      {"repeated list key", R"({"tags":[{"name":"a"}],"tags":[{"name":"b"}]})", false},
      {"repeated list key, then null", R"({"tags":[{"name":"a"}],"tags":null})", false},
      {"first element of the wrong kind", R"({"tags":[3,{"name":"a"}]})", false},
      {"a later element of the wrong kind", R"({"tags":[{"name":"a"},{"name":"b"},3]})", false},
      {"a later element with a bad member", R"({"tags":[{"name":"a"},{"name":"b"},{"name":5}]})", false},
      {"bad member after the list", R"({"tags":[{"name":"a"}],"count":"x"})", false},
      {"root is a list", R"([{"name":"a"}])", false},
      {"malformed", R"({"tags":[{"name":"a"},{"name":"b"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::ParseOptions opts;
    opts.allow_trailing = true;
    std::string text = c.text;
    auto lazy = lib::model::ReadLazyRecord(Thing::Info(), text, opts);
    EXPECT_EQ(lazy != nullptr, c.read);
    if (!lazy) {
      EXPECT_EQ(text, c.text) << "a declined read leaves the text";
      continue;
    }
    EXPECT_EQ(lazy->text, c.text);
    auto tree = json::Parse(c.text);
    ASSERT_TRUE(tree.has_value());
    std::shared_ptr<Thing> usual;
    ASSERT_TRUE(core::UnmarshalModel(&*tree, "", &usual).has_value());
    EXPECT_EQ(json::ToCompact(lazy->EncodeWhole()), json::ToCompact(lib::model::EncodeRecord(Thing::Info(), usual.get())));
    const auto* f = Thing::Info().FindKey("tags");
    ASSERT_NE(f, nullptr);
    const auto* list = lazy->Find(*f);
    const size_t n = usual->Tags ? usual->Tags->size() : 0;
    ASSERT_EQ(list != nullptr, n > 0) << "only lists with elements stay in the text";
    if (!list) continue;
    ASSERT_EQ(list->spans.size(), n);
    // Twice: decoding an element leaves nothing behind for the next.
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(json::ToCompact(lazy->Encode(*list, i)),
                  json::ToCompact(lib::model::EncodeRecord(Tag::Info(), &(*usual->Tags)[i])))
            << "element " << i;
  }
}

// Only the record's one reader, holding it as its own, may empty the held first element: a
// reader through a const record has no way to.
template <class R>
concept GivesAway = requires(R& r, lib::model::LazyRecord::List& l, const json::Needs& need) {
  r.EncodeGiven(l, 0);
  r.EncodePartGiven(l, 0, need);
};
static_assert(GivesAway<lib::model::LazyRecord>);
static_assert(!GivesAway<const lib::model::LazyRecord>);
static_assert(requires(const lib::model::LazyRecord& r, const lib::model::FieldInfo& f) {
  { r.Find(f) } -> std::same_as<const lib::model::LazyRecord::List*>;
});

// A lazy list's first element is held in the record and lent while it is read. Through a const
// record it is encoded, whole or in part, as often as asked and stays whole; given away
// (EncodeGiven, EncodePartGiven) it gives its long texts to the encoding and says so
// (List::First), and every read of element 0 after that decodes it from the text: the same
// element each time, before and after.
TEST(Unmarshal, ReadLazilyFirstElementGivenAway) {
  const std::string big(100000, 'x');
  const std::string first = R"({"name":")" + big + R"(","weight":1.5})";
  const std::string text = R"({"id":"t","tags":[)" + first + R"(,{"name":"b"}]})";
  auto tree = J(text);
  std::shared_ptr<Thing> usual;
  ASSERT_TRUE(core::UnmarshalModel(&tree, "", &usual).has_value());
  const std::string want = json::ToCompact(lib::model::EncodeRecord(Tag::Info(), &usual->Tags->front()));
  const auto* f = Thing::Info().FindKey("tags");
  json::Needs name;
  name.members.emplace_back("name", std::make_unique<json::Needs>());
  name.members.back().second->whole = true;
  using First = lib::model::LazyRecord::List::First;
  const bool parts[] = {false, true};
  for (bool part : parts) {
    SCOPED_TRACE(part ? "in part" : "whole");
    std::string owned = text;
    auto lazy = lib::model::ReadLazyRecord(Thing::Info(), owned, {});
    ASSERT_NE(lazy, nullptr);
    const lib::model::LazyRecord& reader = *lazy;
    auto* list = lazy->Find(*f);
    ASSERT_NE(list, nullptr);
    const auto& held = static_cast<const Thing*>(lazy->record.get())->Tags->front();
    ASSERT_EQ(list->first, First::Held);
    EXPECT_EQ(reader.Decoded(*list, 0), &held) << "lent while held";
    // In part: what `name` reads of it (EncodePart may make more).
    auto seen = [&](json::Value v) { return json::ToCompact(part ? json::TakePart(v, name) : std::move(v)); };
    const std::string want_part = seen(J(want));
    auto read = [&] { return seen(part ? reader.EncodePart(*list, 0, name) : reader.Encode(*list, 0)); };
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(read(), want_part);
      EXPECT_EQ(list->first, First::Held);
      EXPECT_EQ(held.Name, big) << "a const reader leaves the record's element whole";
    }
    EXPECT_EQ(seen(part ? lazy->EncodePartGiven(*list, 0, name) : lazy->EncodeGiven(*list, 0)), want_part);
    EXPECT_EQ(list->first, First::Given);
    EXPECT_NE(held.Name, big) << "the record's own element gave its text away";
    auto encoded = [&](const void* e) { return e ? json::ToCompact(lib::model::EncodeRecord(Tag::Info(), e)) : ""; };
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_NE(reader.Decoded(*list, 0), &held);
      EXPECT_EQ(encoded(reader.Decoded(*list, 0)), want);
      EXPECT_EQ(encoded(reader.ListElement(*f, 0)), want);
      EXPECT_EQ(encoded(reader.Element(*list, 0).get()), want);
      EXPECT_EQ(read(), want_part);
      EXPECT_EQ(json::ToCompact(lazy->EncodeGiven(*list, 0)), want);
    }
    EXPECT_EQ(json::ToCompact(reader.EncodeWhole()),
              json::ToCompact(lib::model::EncodeRecord(Thing::Info(), usual.get())));
  }
}

// A tree given to the decoder (its owner drops it) gives its long texts and free values to the
// record where each of its values is read once; a lent one, or one a union reads, keeps them.
TEST(Unmarshal, GivenTreeMovesOnlyWhereReadOnce) {
  const std::string big(100000, 'x');
  struct Case {
    const lib::model::RecordInfo* info;
    std::string text;
    const char* key;  // a member holding the long text in the tree
    bool moves;
  };
  const Case cases[] = {
      {&Base::Info(), R"({"name":")" + big + R"("})", "name", true},
      {&Owner::Info(), R"({"id":"o","tag":{"name":")" + big + R"("}})", "tag", true},
      {&Mixed::Info(), R"({"zeta":")" + big + R"(","names":[],"opened":"2024-01-02T03:04:05Z"})", "zeta", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info->name);
    const json::Value original = J(c.text);
    auto lent = c.info->make();
    ASSERT_TRUE(lib::model::DecodeFields(*c.info, &original, lent.get()));
    json::Value given = original;
    auto taken = c.info->make();
    ASSERT_TRUE(lib::model::DecodeFields(*c.info, std::move(given), taken.get()));
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(*c.info, taken.get())),
              json::ToCompact(lib::model::EncodeRecord(*c.info, lent.get())));
    EXPECT_EQ(json::ToCompact(given).find(big) == std::string::npos, c.moves);
  }
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

using namespace testapi::records;

std::string Written(const lib::model::RecordInfo& info, const void* record, const json::WriteOptions& o,
                    const lib::model::ElementSource* lists = nullptr) {
  std::string out;
  lib::model::TextOut text{out, o};
  if (lists)
    lib::model::WriteRecordText(info, record, text, *lists);
  else
    lib::model::WriteRecordText(info, record, text);
  return out;
}

json::WriteOptions Options(int indent, bool sort, bool nested, bool html = true) {
  json::WriteOptions o;
  o.indent = indent;
  o.sort_keys = sort;
  o.sort_nested = nested;
  o.escape_html = html;
  return o;
}

// A record written straight from its fields gives the bytes of its encoded value written by
// the JSON writer, for every member shape and every writer option.
TEST(WriteText, AsTheEncodedValue) {
  const json::WriteOptions options[] = {
      Options(2, true, true),     // printed output
      Options(0, false, false),   // compact
      Options(0, true, false),    // request bodies: only the outermost object sorted
      Options(4, false, false, false),
  };
  struct Case {
    const char* name;
    std::shared_ptr<void> record;
    const lib::model::RecordInfo* info;
  };
  std::vector<Case> cases;
  auto decoded = [&](const char* name, const lib::model::RecordInfo& info, std::string_view text) {
    auto rec = info.make();
    auto tree = J(text);
    ASSERT_TRUE(lib::model::DecodeFields(info, &tree, rec.get())) << name;
    cases.push_back({name, rec, &info});
  };
  decoded("every shape", Thing::Info(), R"({"id":"t1","count":9007199254740993,"ratio":0.5,"active":false,
      "created_at":"2020-01-02T03:04:05.123+01","day":"2021-02-03","labels":["a","b"],
      "extra":{"x":[1,2],"b":{"z":1,"a":2}},"settings":{"k":true,"a":[]},"owner":{"id":"o","tag":{"name":"n"}},
      "tags":[{"name":"a"},{"name":"b","weight":2}],"grid":[[{"name":"g"}],[]],
      "by_name":{"x":{"name":"x"},"a":{"name":"<&>"}},"groups":{"g":[{"name":"y"}],"e":[]},
      "parent":{"id":"p","zz":{"y":1,"b":2},"aa":null},"unknown":{"kept":1,"a":[{"z":0,"b":1}]},"b":"\u2028"})");
  decoded("empty values", Thing::Info(),
          R"({"id":"","labels":[],"tags":[],"grid":[],"by_name":{},"groups":{},"settings":{},"extra":null})");
  decoded("nothing set", Thing::Info(), "{}");
  decoded("additional properties around the named ones", Thing::Info(),
          R"({"zz":1,"id":"x","a":2,"count":3,"id_":4,"c":5,"tags":[{"name":"t"}]})");
  decoded("numbers and texts", Thing::Info(),
          R"({"id":"\u00e9\n\t\"<q>\"\\ \u0001","ratio":1e21,"count":-9223372036854775808,"tags":[{"weight":1e-7},{"weight":-0.0},{"weight":123456.789}]})");
  decoded("a union, free rows and objects, a duration", Mixed::Info(),
          R"({"zeta":"z","alpha":0.1,"spent":"12","pick":{"size":3,"z":[1],"key":"k","a":{"d":1,"c":2}},
              "cells":[[1,"a",null,{"y":1,"x":2}],[]],"objects":[{"b":1,"a":{"d":2,"c":3}},{}],"names":[],
              "opened":"2024-01-02T03:04:05Z","things":[{"id":"n","tags":[{"name":"q"}]}]})");
  decoded("required members absent", Mixed::Info(), R"({"alpha":3.4028234e38,"pick":{}})");
  decoded("bytes and always-written members", Blob::Info(), R"({"data":"aGk=","items":[]})");
  decoded("always-written members absent", Blob::Info(), "{}");
  decoded("plain fields, none given", Bare::Info(), "{}");
  decoded("plain fields given", Bare::Info(), R"({"name":"<n>","count":-3,"ratio":0.25,"on":true,"note":"x","hits":2})");
  {
    Thing t;
    t.SetProperty("id", json::Value("additional"));
    t.SetProperty("count", json::Value(1));
    t.ID = "named";  // the named member wins; an absent optional one leaves the additional one
    cases.push_back({"a named member over an additional one", std::make_shared<Thing>(t), &Thing::Info()});
    Mixed m;
    auto keyed = std::make_shared<Keyed>();
    keyed->SetProperty("key", json::Value("additional"));
    keyed->SetProperty("b", json::Value(true));
    m.Pick = keyed;  // required key absent: left out of a sorted record
    m.Names = std::vector<std::string>{"x", ""};
    cases.push_back({"the form a union holds", std::make_shared<Mixed>(m), &Mixed::Info()});
    Plain p;
    p.Key = "k";
    p.SetProperty("size", json::Value("additional"));
    p.SetProperty("a", json::Value(1));
    cases.push_back({"sorted keys, a required member absent", std::make_shared<Plain>(p), &Plain::Info()});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < std::size(options); ++i) {
      const auto& o = options[i];
      EXPECT_EQ(Written(*c.info, c.record.get(), o), json::Write(lib::model::EncodeRecord(*c.info, c.record.get()), o))
          << "options " << i;
    }
  }
}

// A record read lazily is written with its lists taken from the text, in blocks to a stream.
TEST(WriteText, LazyListsAndBlocks) {
  std::string text = R"({"id":"t","count":2,"tags":[)";
  for (int i = 0; i < 30000; ++i) text += (i ? "," : "") + fmt::format(R"({{"name":"tag number {}","weight":{}}})", i, i);
  text += R"(],"labels":["a"],"grid":[[{"name":"g"}]],"extra":{"b":1,"a":2}})";
  json::ParseOptions opts;
  auto lazy = lib::model::ReadLazyRecord(Thing::Info(), text, opts);
  ASSERT_NE(lazy, nullptr);
  const json::Value whole = lazy->EncodeWhole();
  EXPECT_EQ(Written(Thing::Info(), lazy->record.get(), Options(0, false, false), lazy.get()),
            json::Write(whole, Options(0, false, false)));
  // Printed (about 2 MB): more than one block.
  const json::WriteOptions o = Options(2, true, true);
  std::ostringstream sink;
  std::string block;
  lib::model::TextOut out{block, o, 0, &sink};
  lib::model::WriteRecordText(Thing::Info(), lazy->record.get(), out, *lazy);
  EXPECT_GT(sink.str().size(), 0u) << "a large text leaves in blocks as it is written";
  out.Flush(true);
  EXPECT_EQ(sink.str(), json::Write(whole, o));
}

// Records read from several texts (the pages of a walk) joined into one: the elements of every
// part in order, each read again from its own text, pages without elements in between.
TEST(Unmarshal, JoinedFromSeveralTexts) {
  const std::vector<std::string> texts = {
      R"({"id":"p1","tags":[{"name":"a"},{"name":"b","weight":2}]})",
      R"({"tags":[]})",
      R"({"id":"p3"})",
      R"({"tags":[{"name":"c"}]})",
      R"({"tags":[{"name":"d"},null,{"name":"f","weight":6}],"count":3})",
  };
  std::vector<std::shared_ptr<lib::model::LazyRecord>> parts;
  for (std::string text : texts) {
    parts.push_back(lib::model::ReadLazyRecord(Thing::Info(), text, json::ParseOptions{}));
    ASSERT_NE(parts.back(), nullptr) << text;
  }
  auto joined = lib::model::JoinLazyRecords(parts, Thing::Info(), Thing::Info().make());
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->more_texts.size(), texts.size() - 1);
  // The joined record's other members are the caller's (here none: the required id is null).
  const std::string tags =
      R"([{"name":"a"},{"name":"b","weight":2},{"name":"c"},{"name":"d"},{"name":null},{"name":"f","weight":6}])";
  EXPECT_EQ(json::ToCompact(joined->EncodeWhole()), R"({"id":null,"tags":)" + tags + "}");
  const auto* list = joined->Find(*Thing::Info().FindKey("tags"));
  ASSERT_NE(list, nullptr);
  auto expected = json::Parse(tags);
  ASSERT_TRUE(expected);
  ASSERT_EQ(list->spans.size(), expected->as_array().size());
  for (size_t i = 0; i < list->spans.size(); ++i) {
    EXPECT_EQ(json::ToCompact(joined->Encode(*list, i)), json::ToCompact(expected->as_array()[i])) << i;
    auto held = joined->Element(*list, i);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(Tag::Info(), held.get())),
              json::ToCompact(expected->as_array()[i]));
  }
  // No part with elements: the caller's record as it was.
  std::vector<std::shared_ptr<lib::model::LazyRecord>> none;
  std::string empty = R"({"tags":[]})";
  none.push_back(lib::model::ReadLazyRecord(Thing::Info(), empty, json::ParseOptions{}));
  auto nothing = lib::model::JoinLazyRecords(none, Thing::Info(), Thing::Info().make());
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(json::ToCompact(nothing->EncodeWhole()), R"({"id":null})");
}

// One large text (a member, a text inside an open value) leaves a block at a time, never escaped
// whole into the block: the block stays about its size, and the bytes are the writer's.
TEST(WriteText, LargeTextsLeaveInBlocks) {
  std::string big;
  while (big.size() < (size_t{3} << 20)) big += "a line with \u00e9, \"quotes\", <tags>\tand a break\n\u2028";
  auto thing = std::make_shared<Thing>();
  json::Value tree(json::Object{{"id", json::Value(big)},
                                {"settings", json::Value(json::Object{{"note", json::Value(big)}})},
                                {"extra", json::Value(json::Array{json::Value(big)})}});
  ASSERT_TRUE(lib::model::DecodeFields(Thing::Info(), &tree, thing.get()));
  const json::WriteOptions o = Options(2, true, true);
  std::ostringstream sink;
  std::string block;
  lib::model::TextOut out{block, o, 0, &sink};
  lib::model::WriteRecordText(Thing::Info(), thing.get(), out);
  out.Flush(true);
  EXPECT_EQ(sink.str(), json::Write(lib::model::EncodeRecord(Thing::Info(), thing.get()), o));
  EXPECT_LT(block.capacity(), size_t{5} << 19);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

using namespace testapi::records;

// A property map said to fit surely decodes; one that does not fit is left to the decoding,
// which may take it or word its error.
TEST(Fits, OnlyWhatSurelyDecodes) {
  struct Case {
    const lib::model::RecordInfo* info;
    const char* text;
    bool fits;
    bool decodes;
  };
  const Case cases[] = {
      {&Thing::Info(), R"({"id":"t","count":3,"ratio":1,"active":true,"labels":[null,"a"],"extra":[{}],"settings":{"a":null}})", true, true},
      {&Thing::Info(), R"({"owner":{"id":"o","tag":{"name":"n"}},"tags":[{"name":"a"}],"parent":{"parent":{"id":"p"}}})", true, true},
      {&Thing::Info(), R"({"created_at":"2020-01-02T03:04:05Z","day":"2021-02-03","owner":null,"tags":null})", true, true},
      {&Thing::Info(), R"({"count":1.0})", false, true},
      {&Thing::Info(), R"({"count":1e30})", false, false},
      {&Thing::Info(), R"({"count":18446744073709551615})", false, false},
      {&Thing::Info(), R"({"created_at":"yesterday"})", false, false},
      {&Thing::Info(), R"({"day":"2021-02-30x"})", false, false},
      {&Thing::Info(), R"({"owner":{"tag":{"name":5}}})", false, false},
      {&Thing::Info(), R"({"tags":[{"name":"a"},null]})", false, true},
      {&Thing::Info(), R"({"labels":["a",1]})", false, false},
      {&Thing::Info(), R"({"grid":[[{"name":"g"}]]})", false, true},
      {&Thing::Info(), R"({"settings":[]})", false, false},
      {&Mixed::Info(), R"({"spent":12,"alpha":0.5,"pick":{"size":1,"x":2},"objects":[{"a":1},null],"cells":[[1,null]]})", true, true},
      {&Mixed::Info(), R"({"spent":"12"})", false, true},
      {&Mixed::Info(), R"({"spent":1.5})", false, false},
      {&Mixed::Info(), R"({"alpha":1e39})", false, false},
      {&Mixed::Info(), R"({"objects":[1]})", false, false},
      {&Mixed::Info(), R"({"pick":{"size":"x"}})", false, false},
      {&Blob::Info(), R"({"data":"aGk=","seen":null,"owner":{"name":"o"}})", true, true},
      {&Blob::Info(), R"({"data":"aGk"})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const json::Value props = J(c.text);
    EXPECT_EQ(lib::model::FitsRecord(*c.info, props), c.fits);
    auto record = c.info->make();
    EXPECT_EQ(lib::model::DecodeFields(*c.info, &props, record.get()).has_value(), c.decodes);
  }
}

// Records made by the records runtime: counts its lives, with more than a pointer's alignment
// and a member at its very end (ASan sees a write past the storage).
struct Counted {
  static inline int alive = 0;
  alignas(std::max_align_t) std::optional<std::string> Name;
  char last[5] = {};
  Counted() { ++alive; }
  Counted(const Counted&) = delete;
  ~Counted() { --alive; }
  static const lib::model::RecordInfo& Info();
};
const lib::model::RecordInfo& Counted::Info() {
  static constexpr lib::model::FieldInfo fields[] = {lib::model::F<&Counted::Name>("Name", "name")};
  static constexpr auto order = lib::model::OrderOf(fields);
  static constexpr auto info = lib::model::RecordTable<Counted>("Counted", fields, order.order, order.unique);
  return info;
}

TEST(NewRecord, OneBlockAlignedAndDestroyedOnce) {
  std::weak_ptr<Counted> weak;
  {
    auto a = lib::model::MakeRecord<Counted>();
    ASSERT_TRUE(a);
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % alignof(Counted), 0u);
    a->last[4] = 'x';
    weak = a;
    auto b = a;
    a.reset();
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_FALSE(weak.expired());
    std::shared_ptr<Counted> decoded;
    auto raw = J(R"({"name":"n"})");
    ASSERT_TRUE(lib::model::DecodeModel(&raw, &decoded).has_value());
    EXPECT_EQ(decoded->Name, "n");
    EXPECT_EQ(Counted::alive, 2);
  }
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_TRUE(weak.expired());
}

struct Keyed {
  std::optional<std::string> A, B, C, D, E;
};

TEST(OrderOf, AsOrderKeys) {
  using lib::model::F;
  static constexpr lib::model::FieldInfo repeated[] = {F<&Keyed::A>("A", "b"), F<&Keyed::B>("B", "a"),
                                                       F<&Keyed::C>("C", "B"), F<&Keyed::D>("D", "ab"),
                                                       F<&Keyed::E>("E", "a")};
  static constexpr lib::model::FieldInfo unique[] = {F<&Keyed::A>("A", "z"), F<&Keyed::B>("B", "\xc3\xa9"),
                                                     F<&Keyed::C>("C", "Z"), F<&Keyed::D>("D", "")};
  constexpr auto r = lib::model::OrderOf(repeated);
  constexpr auto u = lib::model::OrderOf(unique);
  struct Case {
    std::span<const lib::model::FieldInfo> fields;
    std::span<const uint16_t> order;
    bool unique;
  };
  for (const Case& c : {Case{repeated, r.order, r.unique}, Case{unique, u.order, u.unique}}) {
    std::vector<uint16_t> want(c.fields.size());
    const bool want_unique = lib::model::OrderKeys(c.fields, want.data());
    EXPECT_EQ(std::vector<uint16_t>(c.order.begin(), c.order.end()), want) << c.fields[0].key;
    EXPECT_EQ(c.unique, want_unique) << c.fields[0].key;
  }
  EXPECT_FALSE(r.unique);
  EXPECT_TRUE(u.unique);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

using namespace testapi::records;

// A plain record's `held` record member is an object when absent or null, written the same by both writers; an
// `omit_empty` list stays out while empty. Validation walks the absent member as its zero form.
TEST(Encode, PlainHeldMembers) {
  const std::string zero = R"({"name":"","count":0,"ratio":0,"on":false})";
  struct Case {
    const char* text;
    std::string written;
  };
  const Case cases[] = {
      {"{}", R"({"inner":)" + zero + "}"},
      {R"({"inner":null,"tags":[],"owner":null})", R"({"inner":)" + zero + "}"},
      {R"({"inner":{"name":"n","x":1},"tags":["a"],"owner":{"id":"o"}})",
       R"({"inner":{"name":"n","count":0,"ratio":0,"on":false},"tags":["a"],"owner":{"id":"o"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PlainHeld h;
    auto raw = json::Parse(c.text);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(lib::model::DecodeFields(PlainHeld::Info(), &*raw, &h));
    EXPECT_EQ(json::ToCompact(lib::model::EncodeRecord(PlainHeld::Info(), &h)), c.written);
    EXPECT_EQ(Written(PlainHeld::Info(), &h, json::WriteOptions{}), c.written);
    EXPECT_TRUE(lib::model::ValidateRecord(PlainHeld::Info(), &h).empty());
  }
}

}  // namespace
}  // namespace tessel
