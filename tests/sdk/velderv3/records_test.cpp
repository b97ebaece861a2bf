// Data-integration records decoded from answers and written back: the attachment (a 32-bit
// version, every member left out when absent), the two shapes of a flow's "attachments", the
// patch step (a source, any JSON value written whenever given), required members written as
// null, wrong types naming their property, and the next page's start token.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/velderv3/record_io.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;
using namespace velder_records;

// Feeds JSON text through the records' unmarshal functions and compares what the encoder writes
// back as exact text, so member order, dropped members and nulls are all checked by one string
// comparison. Most tests are tables that go through Decode and Encode, or RoundTrip where one step
// is enough; a few records are built by hand to reach states that decoding does not show. The last
// test asks decoded pages for their next token, which is what ends or continues a pager's walk.
// The tests share no state and can run in any order.
TEST(VelderRecords, AttachmentRoundTrip) {
  struct Case {
    const char* in;
    // The exact text expected, in the record's own member order and not the input's: create_time
    // comes first though it was given last. An unknown member such as "extra" is dropped, a null
    // counts as absent, and an empty description is kept because it was given. The version is held
    // as a float, yet 1.1 must be written as 1.1 and not with the digits a widened float would
    // show.
    const char* out;
  } cases[] = {
      {R"({"id":"i","name":"n","extra":true})", R"({"id":"i","name":"n"})"},
      {R"({"version":2,"size":5,"create_time":1700000000000})",
       R"({"create_time":1700000000000,"size":5,"version":2})"},
      {R"({"version":1.1,"mime":"text/csv","object_key":"k","asset_type":"t","description":""})",
       R"({"asset_type":"t","description":"","mime":"text/csv","object_key":"k","version":1.1})"},
      {R"({"version":null,"id":null})", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto a = Decode<VelAttachment>(c.in, &UnmarshalVelAttachment);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(Encode(**a), c.out);
  }
  auto two = Decode<VelAttachment>(R"({"version":2})", &UnmarshalVelAttachment);
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)->Version, std::optional<float>(2.0f));
}

// A flow as listed holds open objects under "attachments"; read by its id, the same key holds
// the pipeline-flow document. Each refuses the other's shape.
TEST(VelderRecords, TwoShapesOfAttachments) {
  // The zero under "rov" is there to show that a present zero is written back, not taken for an
  // absent member.
  const char* list = R"({"attachments":[{"a":1},{}],"entity":{"name":"f","rov":{"mode":0}}})";
  const char* doc = R"({"attachments":{"doc_type":"pipeline","pipelines":[{"id":"p","nodes":[{"n":1}]}]}})";
  auto flow = Decode<DataIntgFlow>(list, &UnmarshalDataIntgFlow);
  ASSERT_TRUE(flow) << flow.error().message();
  // Fatal, since the next line dereferences the optional.
  ASSERT_TRUE((*flow)->Attachments);
  EXPECT_EQ((*flow)->Attachments->size(), 2u);
  EXPECT_EQ(Encode(**flow), R"({"attachments":[{"a":1},{}],"entity":{"name":"f","rov":{"mode":0}}})");
  auto with_doc = Decode<DataIntgFlowJSON>(doc, &UnmarshalDataIntgFlowJSON);
  ASSERT_TRUE(with_doc) << with_doc.error().message();
  ASSERT_TRUE((*with_doc)->Attachments);
  EXPECT_EQ((*with_doc)->Attachments->DocType, std::optional<std::string>("pipeline"));
  // The node's {"n":1} comes back unchanged, so what lies inside the nodes is carried along as it
  // was given.
  EXPECT_EQ(Encode(**with_doc),
            R"({"attachments":{"doc_type":"pipeline","pipelines":[{"id":"p","nodes":[{"n":1}]}]}})");
  // The texts are swapped: an object where a list is due, then a list where an object is due. Both
  // must fail and not decode to a record with no attachments.
  EXPECT_FALSE(Decode<DataIntgFlow>(doc, &UnmarshalDataIntgFlow));
  EXPECT_FALSE(Decode<DataIntgFlowJSON>(list, &UnmarshalDataIntgFlowJSON));
}

// A value of the wrong JSON type fails the whole record, and the error names the property.
TEST(VelderRecords, WrongTypeNamesTheProperty) {
  struct Case {
    const char* name;
    // Each entry wraps its own record type, so that different types can share one table with a
    // plain string result.
    std::function<Result<std::string>()> decode;
    const char* property;
  } cases[] = {
      {"page limit as text",
       [] { return RoundTrip<DataFlowPagedCollection>(R"({"limit":"x"})", &UnmarshalDataFlowPagedCollection); },
       "limit"},
      {"attachment size as text", [] { return RoundTrip<VelAttachment>(R"({"size":"5"})", &UnmarshalVelAttachment); },
       "size"},
      {"attachment version as text",
       [] { return RoundTrip<VelAttachment>(R"({"version":"2"})", &UnmarshalVelAttachment); }, "version"},
      {"asset entity as list", [] { return RoundTrip<VelAsset>(R"({"entity":[]})", &UnmarshalVelAsset); }, "entity"},
      {"patch op as number",
       [] { return RoundTrip<PatchDocument>(R"({"op":1,"path":"/a"})", &UnmarshalPatchDocument); }, "op"},
      {"column type as text",
       [] { return RoundTrip<TableDefinitionColumn>(R"({"type":"string"})", &UnmarshalTableDefinitionColumn); },
       "type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = c.decode();
    ASSERT_FALSE(s);
    // The quotes are part of the search: a bare op would also be found inside other words of a
    // message, while 'op' must be the property's name.
    EXPECT_NE(s.error().message().find(std::string("'") + c.property + "'"), std::string::npos) << s.error().message();
  }
}

// A step of a patch keeps its source and any JSON value it was given, {} and null included;
// without a value it is written without one.
TEST(VelderRecords, PatchSteps) {
  struct Case {
    const char* in;
    // Steps are written as op, path, from, value, whatever order they came in; the "copy" case
    // gives them in another order. A value of null is written back as null, so the record must
    // tell a null that was given from no value at all. A missing path is written as null, while a
    // missing from is left out.
    const char* out;
  } cases[] = {
      {R"({"op":"add","path":"/x","value":{}})", R"({"op":"add","path":"/x","value":{}})"},
      {R"({"op":"replace","path":"/n","value":"text"})", R"({"op":"replace","path":"/n","value":"text"})"},
      {R"({"op":"replace","path":"/n","value":[1,2.5,true]})", R"({"op":"replace","path":"/n","value":[1,2.5,true]})"},
      {R"({"op":"replace","path":"/z","value":null})", R"({"op":"replace","path":"/z","value":null})"},
      {R"({"value":7,"from":"/a","path":"/b","op":"copy"})", R"({"op":"copy","path":"/b","from":"/a","value":7})"},
      {R"({"op":"move","from":"/a","path":"/b"})", R"({"op":"move","path":"/b","from":"/a"})"},
      {R"({"op":"remove"})", R"({"op":"remove","path":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto p = Decode<PatchDocument>(c.in, &UnmarshalPatchDocument);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(Encode(**p), c.out);
  }
  // Built in code and not decoded, so the value is in its default state; that too must write no
  // "value" member.
  PatchDocument none;
  none.Op = "remove";
  none.Path = "/a";
  EXPECT_EQ(Encode(none), R"({"op":"remove","path":"/a"})");
}

// Required members are written as null when absent; other absent members, and empty lists and
// maps, are left out.
TEST(VelderRecords, WrittenBack) {
  struct Case {
    const char* name;
    // Returns a Result although encoding itself cannot fail here, so decoded records and records
    // built by hand fit the same table.
    std::function<Result<std::string>()> encode;
    const char* out;
  } cases[] = {
      {"asset without metadata",
       [] { return RoundTrip<VelAsset>(R"({"entity":{"k":1},"attachments":[]})", &UnmarshalVelAsset); },
       R"({"entity":{"k":1},"metadata":null})"},
      {"metadata variants drop each other's members",
       [] {
         // Table metadata has an owner but no size, so the 3 is dropped and owner_id stays. Inside
         // usage the four members not given are written as null, and so is the missing entity.
         return RoundTrip<TableDefinition>(R"({"metadata":{"size":3,"owner_id":"o","usage":{"access_count":2}}})",
                                           &UnmarshalTableDefinition);
       },
       R"({"entity":null,"metadata":{"owner_id":"o","usage":{"access_count":2,"last_access_time":null,"last_accessor_id":null,"last_modification_time":null,"last_modifier_id":null}}})"},
      {"flow metadata keeps its size",
       [] {
         // The reverse of the case above with the same two members: here size stays and owner_id
         // is dropped.
         return RoundTrip<DataIntgFlow>(R"({"metadata":{"size":3,"owner_id":"o","tags":[]}})", &UnmarshalDataIntgFlow);
       },
       R"({"metadata":{"size":3}})"},
      {"a link without its href", [] { return Result<std::string>(Encode(HrefModel1{})); }, R"({"href":null})"},
      {"a document with its type alone",
       [] {
         PipelineJSON p;
         p.DocType = "pipeline";
         // Makes the list present but empty. It is still left out of the text, so a reader of the
         // output cannot tell it from a list that was not set.
         p.Pipelines.emplace();
         return Result<std::string>(Encode(p));
       },
       R"({"doc_type":"pipeline"})"},
      {"additional properties keep their kind",
       [] {
         // Unlike the asset's empty attachments in the first case, the empty columns list must
         // come back as [], and a false must come back as false. The mixed list shows that
         // additionalProperties is not tied to one JSON type.
         return RoundTrip<TableDefinitionDataAsset>(R"({"additionalProperties":[1,"a"],"columns":[],"dataset":false})",
                                                    &UnmarshalTableDefinitionDataAsset);
       },
       R"({"additionalProperties":[1,"a"],"columns":[],"dataset":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = c.encode();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, c.out);
  }
}

TEST(VelderRecords, NextStart) {
  struct Case {
    const char* page;
    // No token means the last page. An empty start counts as none, and of two start parameters the
    // first wins, so start=a1&start=a2 gives a1.
    std::optional<std::string> token;
  } cases[] = {
      {R"({"next":{"href":"https://h/data_intg/v3/data_intg_flows?limit=5&start=abc"}})", "abc"},
      {R"({"next":{"href":"/v3/data_intg_flows?start=a1&start=a2"}})", "a1"},
      {R"({"next":{"href":"/v3/data_intg_flows?limit=5"}})", std::nullopt},
      {R"({"next":{"href":"/v3/data_intg_flows?start="}})", std::nullopt},
      {R"({"next":{}})", std::nullopt},
      {R"({"total_count":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // The same text is decoded as three kinds of page. None of the cases has an items list, so
    // each type must also accept a page without one.
    auto flows = Decode<DataFlowPagedCollection>(c.page, &UnmarshalDataFlowPagedCollection);
    auto tables = Decode<TableDefinitionPagedCollection>(c.page, &UnmarshalTableDefinitionPagedCollection);
    auto assets = Decode<VelAssetPagedCollection>(c.page, &UnmarshalVelAssetPagedCollection);
    ASSERT_TRUE(flows && tables && assets);
    for (auto token : {(*flows)->GetNextStart(), (*tables)->GetNextStart(), (*assets)->GetNextStart()}) {
      ASSERT_TRUE(token) << token.error().message();
      // Two layers are checked: the call succeeded, and the optional inside it holds the token or
      // nothing. A page without a link is a success with nothing in it, not an error.
      EXPECT_EQ(*token, c.token);
    }
  }
  auto bad =
      Decode<VelAssetPagedCollection>(R"({"next":{"href":"/v3/assets?start=%zz"}})", &UnmarshalVelAssetPagedCollection);
  // The page itself decodes, because the href is only text at that point. The broken escape %zz is
  // found when the token is taken out of the link, and is reported there as an error instead of as
  // a last page.
  ASSERT_TRUE(bad);
  EXPECT_FALSE((*bad)->GetNextStart());
}

}  // namespace
}  // namespace tessel
