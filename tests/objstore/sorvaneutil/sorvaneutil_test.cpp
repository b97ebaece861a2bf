// The generic record operations over the S3 shapes: the text form, deep comparison, deep copy,
// reading and writing at paths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/io.h"
#include "lib/jmespath/jmespath.h"
#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"
#include "testapi/shapes/fixture.h"

namespace s3 = tessel::objstore::service::s3;
namespace fx = tessel::testapi::shapes;
namespace su = tessel::objstore::sorvaneutil;
using tessel::objstore::shape::Time;

namespace {

struct NullReader : tessel::core::Reader {
  tessel::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
};

std::shared_ptr<s3::Object> Obj(const std::string& key) {
  auto o = std::make_shared<s3::Object>();
  o->SetKey(key);
  return o;
}

template <class T>
std::shared_ptr<std::vector<std::shared_ptr<T>>> ListOf(std::vector<std::shared_ptr<T>> v) {
  return std::make_shared<std::vector<std::shared_ptr<T>>>(std::move(v));
}

tessel::objstore::shape::TextList Texts(std::vector<std::optional<std::string>> v) {
  return std::make_shared<std::vector<std::optional<std::string>>>(std::move(v));
}

// ---- Prettify ----

TEST(Prettify, Layouts) {
  struct Case {
    std::string name, got, want;
  };
  s3::ListObjectsV2Output two;
  two.SetMaxKeys(1000).SetName("abc");

  s3::ListBucketsOutput nested;
  auto owner = std::make_shared<s3::Owner>();
  owner->SetID("o1");
  nested.SetOwner(owner);

  s3::ListObjectsV2Output list2;
  list2.SetContents(ListOf<s3::Object>({Obj("a"), Obj("b")}));

  s3::ListObjectsV2Output list4;
  list4.SetContents(ListOf<s3::Object>({Obj("a"), Obj("b"), Obj("c"), nullptr}));

  fx::CORSRule texts3, texts4, empty_list;
  texts3.SetAllowedMethods(Texts({"GET", "PUT", "HEAD"}));
  texts4.SetAllowedMethods(Texts({"GET", "PUT", "HEAD", std::nullopt}));
  empty_list.SetAllowedMethods(Texts({}));

  fx::PutObjectInput maps, empty_map, sensitive;
  maps.SetMetadata(std::make_shared<std::map<std::string, std::optional<std::string>>>(
      std::map<std::string, std::optional<std::string>>{{"a", "1"}, {"b", std::nullopt}}));
  empty_map.SetMetadata(std::make_shared<std::map<std::string, std::optional<std::string>>>());

  s3::Object timed;
  timed.SetLastModified(Time{1136214245, 500000000});
  s3::Object whole;
  whole.SetLastModified(Time{0, 0});

  s3::Owner escapes;
  escapes.SetID(std::string("q\"b\\\n\t\x01\x7f") + "\xff" + "é\xc2\xa0");

  const Case cases[] = {
      {"two members", su::Prettify(two), "{\n  MaxKeys: 1000,\n  Name: \"abc\"\n}"},
      {"no printable member", su::Prettify(s3::Owner{}), "{\n\n}"},
      {"nested record", su::Prettify(nested), "{\n  Owner: {\n    ID: \"o1\"\n  }\n}"},
      {"two records in a list", su::Prettify(list2),
       "{\n  Contents: [{\n      Key: \"a\"\n    },{\n      Key: \"b\"\n    }]\n}"},
      {"four records, one absent", su::Prettify(list4),
       "{\n  Contents: [\n    {\n      Key: \"a\"\n    },\n    {\n      Key: \"b\"\n    },\n    {\n      Key: \"c\"\n"
       "    },\n    <invalid value>\n  ]\n}"},
      {"three texts", su::Prettify(texts3), "{\n  AllowedMethods: [\"GET\",\"PUT\",\"HEAD\"]\n}"},
      {"four texts", su::Prettify(texts4),
       "{\n  AllowedMethods: [\n    \"GET\",\n    \"PUT\",\n    \"HEAD\",\n    <invalid value>\n  ]\n}"},
      {"empty list", su::Prettify(empty_list), "{\n  AllowedMethods: []\n}"},
      {"map", su::Prettify(maps), "{\n  Body: <nil>,\n  Metadata: {\n    a: \"1\",\n    b: <invalid value>\n  }\n}"},
      {"empty map", su::Prettify(empty_map), "{\n  Body: <nil>,\n  Metadata: {\n\n  }\n}"},
      {"time with a fraction", su::Prettify(timed), "{\n  LastModified: 2006-01-02 15:04:05.5 +0000 UTC\n}"},
      {"whole seconds", su::Prettify(whole), "{\n  LastModified: 1970-01-01 00:00:00 +0000 UTC\n}"},
      {"escapes", su::Prettify(escapes), "{\n  ID: \"q\\\"b\\\\\\n\\t\\x01\\x7f\\xffé\\u00a0\"\n}"},
      {"bytes", su::Prettify(std::vector<uint8_t>{1, 2, 3, 4, 5}), "<binary> len 5"},
      {"absent record", su::Prettify(std::shared_ptr<s3::Owner>()), "<invalid value>"},
      {"absent text", su::Prettify(std::optional<std::string>()), "<invalid value>"},
      // the text form of a value holds all of it: two values differing past a report's cut differ here
      {"a long text whole", su::Prettify(std::string(300, 'k') + "z"), "\"" + std::string(300, 'k') + "z\""},
      {"plain values", su::Prettify(int64_t{7}) + su::Prettify(true) + su::Prettify(std::string("x")), "7true\"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Prettify, SetStreamPrintsItsAddress) {
  fx::PutObjectInput in;
  auto body = std::make_shared<NullReader>();
  in.SetBody(body);
  char addr[64];
  std::snprintf(addr, sizeof addr, "%p", static_cast<void*>(body.get()));
  EXPECT_EQ(su::Prettify(in), std::string("{\n  Body: buffer(") + addr + ")\n}");
}

// ---- DeepEqual ----

TEST(DeepEqual, Table) {
  s3::Object a, b, c;
  a.SetKey("k").SetOwner(std::make_shared<s3::Owner>());
  b.SetKey("k").SetOwner(std::make_shared<s3::Owner>());
  c.SetKey("k");
  s3::ListObjectsV2Output absent, empty;
  empty.SetContents(ListOf<s3::Object>({}));
  fx::PutObjectInput s1, s2, s3in;
  auto body = std::make_shared<NullReader>();
  s1.SetBody(body);
  s2.SetBody(body);
  s3in.SetBody(std::make_shared<NullReader>());

  struct Case {
    std::string name;
    bool got, want;
  };
  const Case cases[] = {
      {"two absent text references", su::DeepEqual(std::optional<std::string>(), std::optional<std::string>()), true},
      {"absent reference and a pointer of another type",
       su::DeepEqual(std::optional<std::string>(), std::shared_ptr<s3::Owner>()), false},
      {"absent reference and a value", su::DeepEqual(std::optional<std::string>(), std::string("abc")), false},
      {"reference to abc and abc", su::DeepEqual(std::optional<std::string>("abc"), std::string("abc")), true},
      {"different texts", su::DeepEqual(std::string("abc"), std::string("abd")), false},
      {"200 as int and as int64", su::DeepEqual(200, int64_t{200}), false},
      {"200 and 200", su::DeepEqual(int64_t{200}, int64_t{200}), true},
      {"records with equal nested records", su::DeepEqual(a, b), true},
      {"nested record absent on one side", su::DeepEqual(a, c), false},
      {"references to equal records", su::DeepEqual(std::make_shared<s3::Object>(a), &b), true},
      {"absent list and empty list", su::DeepEqual(absent, empty), false},
      {"absent list and empty list, as lists", su::DeepEqual(absent.Contents, empty.Contents), false},
      {"the same stream", su::DeepEqual(s1, s2), true},
      {"another stream", su::DeepEqual(s1, s3in), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// ---- CopyOf ----

TEST(CopyOf, DeepCopyButSharedStreams) {
  fx::PutObjectInput in;
  auto body = std::make_shared<NullReader>();
  auto target = std::make_shared<fx::Grantee>();
  target->SetType("CanonicalUser");
  in.SetBody(body).SetBucket("b").SetTags(Texts({"x", std::nullopt})).SetTarget(target);
  in.SetMetadata(std::make_shared<std::map<std::string, std::optional<std::string>>>(
      std::map<std::string, std::optional<std::string>>{{"k", "v"}}));
  auto copy = su::CopyOf(&in);
  EXPECT_TRUE(su::DeepEqual(*copy, in));
  EXPECT_EQ(copy->Body, body);
  EXPECT_NE(copy->Tags, in.Tags);
  EXPECT_NE(copy->Metadata, in.Metadata);
  EXPECT_NE(copy->Target, in.Target);
  (*copy->Tags)[0] = "changed";
  copy->Target->SetType("Group");
  (*copy->Metadata)["k"] = "w";
  copy->SetBucket("other");
  EXPECT_EQ(*(*in.Tags)[0], "x");
  EXPECT_EQ(*in.Target->Type, "CanonicalUser");
  EXPECT_EQ(*(*in.Metadata)["k"], "v");
  EXPECT_EQ(*in.Bucket, "b");

  s3::ListObjectsV2Output out;
  out.SetContents(ListOf<s3::Object>({Obj("a"), nullptr}));
  auto c2 = su::CopyOf(&out);
  ASSERT_EQ(c2->Contents->size(), 2u);
  EXPECT_NE((*c2->Contents)[0], (*out.Contents)[0]);
  EXPECT_EQ((*c2->Contents)[1], nullptr);
  EXPECT_TRUE(su::DeepEqual(c2, &out));

  EXPECT_TRUE(su::DeepEqual(*su::CopyOf(std::shared_ptr<s3::Owner>()), s3::Owner{}));
}

// ---- ValuesAtPath ----

TEST(ValuesAtPath, Table) {
  s3::ListObjectsOutput out;
  out.SetIsTruncated(true).SetContents(ListOf<s3::Object>({Obj("a"), Obj("b"), Obj("c")}));
  struct Case {
    std::string path;
    std::vector<tessel::json::Value> want;
  };
  const Case cases[] = {
      {"NextMarker", {}},
      {"IsTruncated", {tessel::json::Value(true)}},
      {"Contents[].Key", {tessel::json::Value("a"), tessel::json::Value("b"), tessel::json::Value("c")}},
      {"NextMarker || Contents[-1].Key", {tessel::json::Value("c")}},
      {"Owner", {}},
      {"Contents[*].Key", {tessel::json::Value("a"), tessel::json::Value("b"), tessel::json::Value("c")}},
      {"Contents[?Key=='b'].Key", {tessel::json::Value("b")}},
      {"length(Contents)", {tessel::json::Value(int64_t{3})}},
      {"*.Key", {}},
      {"IsTruncated && NextMarker", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = su::ValuesAtPath(&out, c.path);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  auto contents = su::ValuesAtPath(&out, "Contents");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->size(), 3u);
  EXPECT_FALSE(su::ValuesAtPath(&out, "Contents[").has_value());
}

// Member chains are read from the tables directly; they must agree with the query evaluator
// over the whole record.
TEST(ValuesAtPath, ChainsAgreeWithTheEvaluator) {
  s3::ListObjectsOutput empty, full;
  full.SetIsTruncated(false).SetMarker("").SetName("n");
  full.SetContents(ListOf<s3::Object>({Obj("a"), nullptr, Obj("")}));
  full.SetCommonPrefixes(ListOf<s3::CommonPrefix>({}));
  const char* paths[] = {"NextMarker || Contents[-1].Key", "Marker || Name", "IsTruncated || Name",
                         "CommonPrefixes || Name", "Contents[0]", "Contents[1].Key", "Contents[-3].Key",
                         "Contents[3].Key", "Contents[-4].Key", "Name.Key", "Name[0]", "Contents.Key",
                         "Contents[-1].Key || Contents[0].Key", "Missing", "Contents", "IsTruncated", "Owner.ID"};
  for (const auto* rec : {&empty, &full}) {
    const auto doc = tessel::objstore::shape::Project(s3::ListObjectsOutput::Info(), rec);
    for (const char* p : paths) {
      SCOPED_TRACE(p);
      auto want = tessel::lib::jmespath::Search(p, doc);
      ASSERT_TRUE(want);
      std::vector<tessel::json::Value> norm;
      if (want->is_array())
        norm = want->as_array();
      else if (!want->is_null())
        norm.push_back(*want);
      auto got = su::ValuesAtPath(rec, p);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, norm);
    }
  }
}

// A map's entries are members to a path, read from the tables as the evaluator reads them.
TEST(ValuesAtPath, MapEntries) {
  s3::HeadObjectOutput out;
  out.SetMetadata(std::make_shared<std::map<std::string, std::optional<std::string>>>(
      std::map<std::string, std::optional<std::string>>{{"Color", "blue"}, {"Size", ""}}));
  const auto doc = tessel::objstore::shape::Project(s3::HeadObjectOutput::Info(), &out);
  struct Case {
    const char* path;
    std::vector<tessel::json::Value> want;
  };
  const Case cases[] = {
      {"Metadata.Color", {tessel::json::Value("blue")}},
      {"Metadata.Missing", {}},
      {"Metadata.Size || Metadata.Color", {tessel::json::Value("blue")}},
      {"Metadata.Color.Deeper", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = su::ValuesAtPath(&out, c.path);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
    auto want = tessel::lib::jmespath::Search(c.path, doc);
    ASSERT_TRUE(want);
    EXPECT_EQ(want->is_null() ? std::vector<tessel::json::Value>{} : std::vector<tessel::json::Value>{*want}, c.want);
  }
}

// ---- SetValueAtPath ----

TEST(SetValueAtPath, Table) {
  struct Case {
    std::string name, path;
    su::PathValue value;
    std::function<void(s3::ListObjectsV2Output&)> before;
    std::string want;  // the record's text form afterwards
  };
  auto with_token = [](s3::ListObjectsV2Output& o) { o.SetNextContinuationToken("old"); };
  auto none = [](s3::ListObjectsV2Output&) {};
  const Case cases[] = {
      {"reference sets an absent member", "NextContinuationToken", std::optional<std::string>("abc"), none,
       "{\n  NextContinuationToken: \"abc\"\n}"},
      {"case does not matter", "nextcontinuationtoken", std::string("abc"), none,
       "{\n  NextContinuationToken: \"abc\"\n}"},
      {"present member written in place", "NextContinuationToken", std::string("new"), with_token,
       "{\n  NextContinuationToken: \"new\"\n}"},
      {"no value clears", "NextContinuationToken", su::PathValue(), with_token, "{\n\n}"},
      {"absent reference writes the empty value", "KeyCount", std::optional<int64_t>(), none, "{\n  KeyCount: 0\n}"},
      {"two points in a row", "Contents..Key", std::string("x"), none, "{\n\n}"},
      {"trailing point", "Name.", std::string("x"), none, "{\n\n}"},
      {"unknown member", "Nope", std::string("x"), none, "{\n\n}"},
      {"first alternative that reaches a member", "Nope || Name || Prefix", std::string("x"), none,
       "{\n  Name: \"x\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s3::ListObjectsV2Output o;
    c.before(o);
    su::SetValueAtPath(&o, c.path, c.value);
    EXPECT_EQ(su::Prettify(o), c.want);
  }
}

TEST(SetValueAtPath, CreatesRecordsOnTheWayAndStepsIntoLists) {
  s3::ListBucketsOutput out;
  su::SetValueAtPath(&out, "Owner.ID", std::string("me"));
  ASSERT_TRUE(out.Owner);
  EXPECT_EQ(*out.Owner->ID, "me");

  s3::ListObjectsV2Output list;
  list.SetContents(ListOf<s3::Object>({Obj("a"), nullptr, Obj("c")}));
  su::SetValueAtPath(&list, "Contents[].Size", int64_t{5});
  EXPECT_EQ(*(*list.Contents)[0]->Size, 5);
  EXPECT_EQ((*list.Contents)[1], nullptr);
  EXPECT_EQ(*(*list.Contents)[2]->Size, 5);
  su::SetValueAtPath(&list, "Contents[-1].Key", std::string("z"));
  EXPECT_EQ(*(*list.Contents)[2]->Key, "z");
  su::SetValueAtPath(&list, "Contents[7].Key", std::string("y"));  // outside the list: no target
  su::SetValueAtPath(&list, "Contents[-4].Key", std::string("y"));
  EXPECT_EQ(*(*list.Contents)[0]->Key, "a");
  EXPECT_EQ(*(*list.Contents)[2]->Key, "z");
}

}  // namespace
