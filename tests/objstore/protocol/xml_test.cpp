// XML bodies: records to text with this protocol's escapes, answers to records, error bodies.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <string>

#include "objstore/private/protocol/xml/xmlutil/xmlutil.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"
#include "testapi/protocol/shapes_test.h"

namespace xu = tessel::objstore::protocol::xmlutil;
namespace tp = tessel::testapi::protocol;
namespace su = tessel::objstore::sorvaneutil;
using tessel::objstore::shape::Time;

namespace {

// Builds the shared list of shared records that the list setters take. The pointers are copied, so
// the list and the caller refer to the same records.
template <class T>
std::shared_ptr<std::vector<std::shared_ptr<T>>> ListOf(std::initializer_list<std::shared_ptr<T>> v) {
  return std::make_shared<std::vector<std::shared_ptr<T>>>(v);
}
std::shared_ptr<tp::Tag> MakeTag(std::string k, std::string v) {
  auto t = std::make_shared<tp::Tag>();
  t->SetKey(std::move(k)).SetValue(std::move(v));
  return t;
}

// The namespace behind the xsi prefix. The write table expects it to be declared on Owner, and the
// listing test reads the type attribute back through it.
const char kNs[] = "http://www.w3.org/2001/XMLSchema-instance";

// Each case fills a Config, which is then written as the payload of a PutConfigInput. Members come
// out in the record's own order, not the order in which they were set: the scalars case sets Size,
// On and Created, yet Created is written first.
TEST(XMLWriteTest, Table) {
  struct Case {
    const char* name;
    std::function<void(tp::Config&)> fill;
    std::string want;  // inside <Configuration xmlns="urn:test:config">...</Configuration>
  };
  // Quotes, tabs and line ends are written as numeric references. In the second case every byte
  // that is not valid UTF-8 becomes one replacement character of its own: ff gives one, the
  // control character 01 gives one, and the three bytes ed a0 80, an encoded surrogate, give
  // three, while the valid pair c3 a9 is kept.
  const Case cases[] = {
      {"escapes", [](tp::Config& c) { c.SetNote("a&b<c>\"d'\te\nf\rg"); },
       "<Note>a&amp;b&lt;c&gt;&#34;d&#39;&#x9;e&#xA;f&#xD;g</Note>"},
      {"invalid UTF-8 and non-XML characters", [](tp::Config& c) { c.SetNote(std::string("a\xff\x01\xc3\xa9\xed\xa0\x80z")); },
       "<Note>a\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz</Note>"},
      {"empty text is an empty element", [](tp::Config& c) { c.SetNote(""); }, "<Note></Note>"},
      {"map keys ascending",
       [](tp::Config& c) {
         // The map sorts its keys itself, so a is written before b although b is inserted first.
         auto m = std::make_shared<std::map<std::string, std::optional<std::string>>>();
         (*m)["b"] = "2";
         (*m)["a"] = "1";
         c.SetLabels(m);
       },
       "<Labels><entry><key>a</key><value>1</value></entry><entry><key>b</key><value>2</value></entry></Labels>"},
      {"empty wrapped list keeps its wrapper",
       [](tp::Config& c) { c.SetTags(std::make_shared<std::vector<std::shared_ptr<tp::Tag>>>()); }, "<TagSet></TagSet>"},
      {"wrapped list items", [](tp::Config& c) { c.SetTags(ListOf({MakeTag("k", "v")})); },
       "<TagSet><Tag><Key>k</Key><Value>v</Value></Tag></TagSet>"},
      {"flattened list of records and texts",
       [](tp::Config& c) {
         // A flattened list has no wrapper: each rule is a Rule element directly under the
         // configuration, and each method a Method element directly under its rule. The second
         // rule leaves Methods unset, so nothing is written for it, unlike the empty wrapped list
         // above, which still writes its TagSet.
         auto r1 = std::make_shared<tp::Rule>(), r2 = std::make_shared<tp::Rule>();
         r1->SetID("1").SetMethods(std::make_shared<std::vector<std::optional<std::string>>>(
             std::vector<std::optional<std::string>>{"GET", "PUT"}));
         r2->SetID("2");
         c.SetRules(ListOf({r1, r2}));
       },
       "<Rule><ID>1</ID><Method>GET</Method><Method>PUT</Method></Rule><Rule><ID>2</ID></Rule>"},
      {"namespace declaration before the attribute",
       [](tp::Config& c) {
         // Type is written as the xsi:type attribute, not as a child element, so the element must
         // also declare the prefix; ID stays an ordinary child.
         auto g = std::make_shared<tp::Grantee>();
         g->SetType("CanonicalUser").SetID("id");
         c.SetOwner(g);
       },
       std::string("<Owner xmlns:xsi=\"") + kNs + "\" xsi:type=\"CanonicalUser\"><ID>id</ID></Owner>"},
      {"scalars", [](tp::Config& c) { c.SetSize(-5).SetOn(true).SetCreated(Time{1709626150, 500000000}); },
       "<Created>2024-03-05T08:09:10.5Z</Created><Size>-5</Size><On>true</On>"},
  };
  for (const auto& c : cases) {
    auto cfg = std::make_shared<tp::Config>();
    c.fill(*cfg);
    tp::PutConfigInput in;
    // Bucket and Md5 belong to the path and headers. Setting them here checks that the writer
    // leaves them out of the body.
    in.SetBucket("b").SetMd5("x").SetConfig(cfg);
    std::string out;
    ASSERT_EQ(xu::BuildXML(tp::PutConfigInput::Info(), &in, out), nullptr) << c.name;
    EXPECT_EQ(out, "<Configuration xmlns=\"urn:test:config\">" + c.want + "</Configuration>") << c.name;
  }
}

// With nothing to send, the text must stay fully empty. An empty root element would be a different
// request body, so neither a record without a payload member nor one whose payload is unset may
// produce one.
TEST(XMLWriteTest, BodylessRecords) {
  tp::HeadersOnlyInput h;
  h.SetBucket("b").SetPayer("requester");
  std::string out;
  ASSERT_EQ(xu::BuildXML(tp::HeadersOnlyInput::Info(), &h, out), nullptr);
  EXPECT_EQ(out, "");
  tp::PutConfigInput unset;  // the payload member absent
  ASSERT_EQ(xu::BuildXML(tp::PutConfigInput::Info(), &unset, out), nullptr);
  EXPECT_EQ(out, "");
}

// Children and attributes are added in descending order, so the two modes must differ: sorted
// gives a before b and A before Z, unsorted keeps the order of adding.
TEST(XMLWriteTest, SortedModeOrdersGroupsAndAttributes) {
  auto root = xu::NewXMLElement({"", "R"});
  root->Attr.push_back({{"", "b"}, "2"});
  root->Attr.push_back({{"", "a"}, "1"});
  // AddChild gives back the added child, so its text can be set in the same statement.
  root->AddChild(xu::NewXMLElement({"", "Z"}))->Text = "z";
  root->AddChild(xu::NewXMLElement({"", "A"}))->Text = "a";
  std::string sorted, unsorted;
  xu::StructToXML(sorted, *root, true);
  xu::StructToXML(unsorted, *root, false);
  EXPECT_EQ(sorted, "<R a=\"1\" b=\"2\"><A>a</A><Z>z</Z></R>");
  EXPECT_EQ(unsorted, "<R b=\"2\" a=\"1\"><Z>z</Z><A>a</A></R>");
}

// Decodes into a fresh record and returns its printed form. On failure it returns the word
// "error", which no printed record can equal since those start with a brace, and puts the message
// in err_text when the caller passed one.
std::string Listing(std::string_view doc, std::string* err_text = nullptr) {
  tp::ListingOutput out;
  auto err = xu::UnmarshalXML(tp::ListingOutput::Info(), &out, doc);
  if (err) {
    if (err_text) *err_text = err->ErrorText();
    return "error";
  }
  return su::Prettify(out);
}

TEST(XMLReadTest, Listing) {
  // One page holding most shapes at once: flattened and wrapped lists, a map, an attribute with a
  // prefix, two time formats and a comment between elements. The raw string is split only to
  // insert the namespace.
  const std::string doc = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.example/doc/2006-03-01/">
  <Name>bucket</Name><!-- a comment -->
  <Contents><Key>a&amp;b</Key><Size>3</Size><LastModified>2024-03-05T08:09:10.000Z</LastModified>
    <Owner xmlns:xsi=")") + kNs + R"(" xsi:type="CanonicalUser"><ID>o1</ID></Owner></Contents>
  <Contents><Key> </Key><Size>4</Size><LastModified>Tue, 05 Mar 2024 08:09:10 GMT</LastModified></Contents>
  <Contents><Key></Key></Contents>
  <Prefix>p/</Prefix><Prefix>q/</Prefix>
  <TagSet><Tag><Key>k</Key><Value>v</Value></Tag></TagSet>
  <Labels><entry><key>x</key><value>1</value></entry><entry><key>y</key><key>z</key><value>2</value></entry></Labels>
  <IsTruncated>true</IsTruncated><MaxKeys>1000</MaxKeys>
  <Stamp>2.5</Stamp>
  <x-amz-request-charged>from-body</x-amz-request-charged>
</ListBucketResult>)";
  tp::ListingOutput out;
  ASSERT_EQ(xu::UnmarshalXML(tp::ListingOutput::Info(), &out, doc), nullptr);
  ASSERT_TRUE(out.Contents);
  ASSERT_EQ(out.Contents->size(), 3u);
  EXPECT_EQ((*out.Contents)[0]->Key.value_or("-"), "a&b");
  EXPECT_EQ((*out.Contents)[0]->Owner->Type.value_or("-"), "CanonicalUser");
  EXPECT_EQ((*out.Contents)[0]->Owner->ID.value_or("-"), "o1");
  EXPECT_EQ((*out.Contents)[1]->Key.value_or("-"), " ");  // text taken as it is
  // The first entry has an ISO 8601 time and the second an HTTP date for the same second. Both
  // forms must decode to the same value.
  EXPECT_EQ((*out.Contents)[0]->LastModified, (*out.Contents)[1]->LastModified);
  // An element that is present but empty sets the member to an empty string, while a missing
  // element leaves it unset. Callers can tell the two apart.
  EXPECT_EQ((*out.Contents)[2]->Key, std::optional<std::string>(""));
  EXPECT_FALSE((*out.Contents)[2]->Size);
  EXPECT_EQ(out.Prefixes->size(), 2u);
  EXPECT_EQ(out.Tags->size(), 1u);
  // The second entry has two key elements, y and z; the first one counts.
  EXPECT_EQ((*out.Labels), (std::map<std::string, std::optional<std::string>>{{"x", "1"}, {"y", "2"}}));
  EXPECT_EQ(out.IsTruncated, true);
  EXPECT_EQ(out.MaxKeys, 1000);
  // A numeric time is read as seconds with a fraction: 2.5 becomes 2 seconds and 500000000
  // nanoseconds.
  EXPECT_EQ(out.Stamp, (Time{2, 500000000}));
  EXPECT_EQ(out.Name.value_or(""), "bucket");
  // This member is normally filled from the response header of the same name, but the body reader
  // also accepts an element with that name.
  EXPECT_EQ(out.Charged.value_or(""), "from-body");
}

TEST(XMLReadTest, EdgeTable) {
  struct Case {
    const char* name;
    std::string doc;
    std::string want;  // a fragment of the printed record, or of the error text
  };
  // An empty TagSet reads back as an unset list, so an empty list written by the code above does
  // not survive a round trip. An ampersand that starts no reference is plain text, as in AT&T, but
  // a complete reference with an unknown name or the number zero is an error. Inside CDATA neither
  // rule applies and the characters are taken literally.
  const Case cases[] = {
      {"empty body", "", "{\n\n}"},
      {"plain text without element", "just text", "{\n\n}"},
      {"any root name", "<Whatever><Name>n</Name></Whatever>", "Name: \"n\""},
      {"wrapped list without items stays unset", "<R><TagSet></TagSet></R>", "{\n\n}"},
      {"repeated wrapper stays within the first size",
       "<R><TagSet><Tag><Key>a</Key></Tag></TagSet><TagSet><Tag><Key>b</Key></Tag><Tag><Key>c</Key></Tag></TagSet></R>",
       "Key: \"b\""},
      {"unclosed start tag", "<R><Name>n</R>", "XML syntax error"},
      {"unknown entity", "<R><Name>a&unknown;b</Name></R>", "invalid character entity &unknown;"},
      {"character zero", "<R><Name>a&#0;b</Name></R>", "invalid character entity &#0;"},
      {"character zero in hexadecimal, in an attribute", "<R a=\"&#x0;\"><Name>n</Name></R>", "invalid character entity &#x0;"},
      {"a control character by number", "<R><Name>&#1;</Name></R>", "invalid character entity &#1;"},
      {"a lone ampersand is text", "<R><Name>AT&T & co</Name></R>", R"(Name: "AT&T & co")"},
      {"the five named entities and numbers", "<R><Name>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;</Name></R>", R"(Name: "<>&'\"AB")"},
      {"references in character data are text", "<R><Name><![CDATA[&unknown;&#0;]]></Name></R>", "Name: \"&unknown;&#0;\""},
      {"bad boolean", "<R><IsTruncated>yes</IsTruncated></R>", "parsing boolean"},
      {"bad integer", "<R><MaxKeys>x</MaxKeys></R>", "parsing integer"},
      {"bad time", "<R><Created>2024</Created></R>", "unable to parse time string"},
      {"too deep", [] {
         // The tags are balanced, so the document is well formed and only the depth limit can
         // reject it.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "<a>";
         for (int i = 0; i < 300; ++i) s += "</a>";
         return s;
       }(), "nested deeper than"},
  };
  for (const auto& c : cases) {
    std::string err;
    std::string got = Listing(c.doc, &err);
    // A case may expect either a record or an error, so the fragment is looked for in whichever of
    // the two came out.
    const std::string& hay = got == "error" ? err : got;
    EXPECT_NE(hay.find(c.want), std::string::npos) << c.name << ": " << hay;
  }
  // The repeated wrapper leaves one item only.
  tp::ListingOutput out;
  // The table only checks that b is there; the count is checked here. The first wrapper makes a
  // list of one, the second starts again from the first place, so b replaces a and the extra Tag
  // is dropped.
  ASSERT_EQ(xu::UnmarshalXML(tp::ListingOutput::Info(), &out,
                             "<R><TagSet><Tag><Key>a</Key></Tag></TagSet><TagSet><Tag><Key>b</Key></Tag><Tag/></TagSet></R>"),
            nullptr);
  EXPECT_EQ(out.Tags->size(), 1u);
}

// The listing read a batch of top-level elements at a time, its entries handed on one by one:
// the same record (entries put back in order) or the same error as the whole reading, and for a
// plain document no tree of the whole (a member after the entries is not read yet when the
// first entry arrives).
TEST(XMLReadTest, EachEntryAsReadMatchesTheWholeReading) {
  // Writes n entries with numbered keys. When bad is given, it replaces the Size of the middle
  // entry: with 2000 entries and "x", entry 1000 fails to decode, well after the first batch.
  auto items = [](size_t n, std::string_view bad = {}) {
    std::string s;
    // The choice between bad and the number gives a string_view, which may point into a temporary
    // string. That temporary lives until the end of the whole statement, so it is still valid
    // while format reads it.
    for (size_t i = 0; i < n; ++i)
      s += fmt::format("<Contents><Key>k/{:06}</Key><Size>{}</Size><LastModified>2024-03-05T08:09:10.000Z</LastModified>"
                       "</Contents>\n",
                       i, i == n / 2 && !bad.empty() ? bad : std::to_string(i));
    return s;
  };
  // Leaves the root element open. The cases add the content and the closing tag themselves, or
  // leave it off to get a page cut short.
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="urn:s3"><Name>b</Name>)";
  const std::string many = items(2000);  // several batches
  // MaxKeys stands after the entries on purpose: whether it is already set when the first entry
  // arrives tells a reading in batches from a reading of the whole.
  const std::string whole_doc = head + many + "<MaxKeys>7</MaxKeys></ListBucketResult>";
  struct Case {
    const char* name;
    std::string doc;
    bool streamed;  // checked to be read a batch at a time
  };
  const Case cases[] = {
      {"many entries over several batches", whole_doc, true},
      {"one small page", head + items(3) + "<IsTruncated>true</IsTruncated></ListBucketResult>", false},
      {"comments, instructions and space between", head + "<!-- c --><?pi x?>\n " + items(2) + "<!--e--></ListBucketResult>\n<!--after-->", false},
      {"a prefixed root and an attribute holding '>'",
       R"(<s3:ListBucketResult xmlns:s3="urn:s3" note="a>b"><s3:Contents><s3:Key>x</s3:Key></s3:Contents><s3:Name>n</s3:Name></s3:ListBucketResult>)",
       false},
      {"character data and references in entries",
       head + "<Contents><Key><![CDATA[a</Key>&unknown;]]></Key></Contents><Contents><Key>a&amp;b&#65;</Key></Contents></ListBucketResult>",
       false},
      {"empty and self-closed entries", head + "<Contents/><Contents></Contents><Contents><Owner/></Contents></ListBucketResult>", false},
      {"a scalar repeated across batches: the last wins", head + "<Name>first</Name>" + many + "<Name>last</Name></ListBucketResult>", false},
      {"an entry failing to decode", head + items(2000, "x") + "</ListBucketResult>", false},
      {"a failing member after the entries", head + many + "<MaxKeys>y</MaxKeys></ListBucketResult>", false},
      {"a page cut short", whole_doc.substr(0, whole_doc.size() / 2), false},
      {"a page cut inside a tag", head + "<Contents><Key>a</Key></Cont", false},
      {"an unknown entity", head + many + "<Contents><Key>&nbsp;</Key></Contents></ListBucketResult>", false},
      {"another document (an HTML page)", "<html><body><Contents><Key>x</Key></Contents></body></html>", false},
      {"a declaration", "<!DOCTYPE x>" + head + items(1) + "</ListBucketResult>", false},
      {"text at the top", head + "stray" + items(1) + "</ListBucketResult>", false},
      {"a second document element", head + items(1) + "</ListBucketResult><ListBucketResult/>", false},
      {"an empty body", "", false},
      {"no element at all", "just text", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected result is not written out but taken from the ordinary reader, given the same
    // root name. A change to that reader therefore moves both sides, and this test only shows that
    // the two agree.
    const std::string want = [&] {
      tp::ListingOutput whole;
      auto err = xu::UnmarshalXML(tp::ListingOutput::Info(), &whole, c.doc, {}, "ListBucketResult");
      return err ? "error: " + err->ErrorText() : su::Prettify(whole);
    }();
    tp::ListingOutput out;
    std::vector<std::shared_ptr<tp::Item>> handed;
    // Empty until the first entry arrives, so the streamed check below, which wants exactly false,
    // also fails if no entry was handed on.
    std::optional<bool> read_ahead;  // whether the member after the entries was read before the first
    // The callback returns nothing, as the fatal assertion inside it requires. Each pointer is
    // kept in handed, which shares ownership, so the entries remain valid after the reading ends.
    auto err = xu::UnmarshalXMLEach(tp::ListingOutput::Info(), &out, c.doc, "ListBucketResult", "Contents",
                                    [&](std::shared_ptr<void> e) {
                                      ASSERT_TRUE(e);
                                      if (!read_ahead) read_ahead = out.MaxKeys.has_value() || out.IsTruncated.has_value();
                                      handed.push_back(std::static_pointer_cast<tp::Item>(e));
                                    });
    EXPECT_FALSE(out.Contents);
    // With no entries the list stays unset, as the whole reading leaves it; an empty list here
    // would no longer be the same record.
    if (!handed.empty()) out.Contents = std::make_shared<std::vector<std::shared_ptr<tp::Item>>>(handed);
    // On an error only the messages are compared. Entries handed on before the failure do not
    // count, so a consumer must not take them as a complete listing.
    std::string got = err ? "error: " + err->ErrorText() : su::Prettify(out);
    EXPECT_EQ(got, want);
    if (c.streamed) { EXPECT_EQ(read_ahead, std::optional<bool>(false)); }
  }
}

// Attributes are looked up by prefix and name, from the node upwards: b finds x and y on its
// parent a. A declared prefix is the one to ask with, not its namespace URL. An attribute without
// a prefix is asked for with a leading colon, and an undeclared prefix such as q is kept as
// written.
TEST(XMLReadTest, AttributeLookupUsesDeclaredPrefix) {
  std::unique_ptr<xu::XMLNode> root;
  ASSERT_EQ(xu::XMLToStruct(R"(<a xmlns:p="urn:p" p:x="1" y="2"><b q:z="3"/></a>)", root), nullptr);
  // The parsed root sits above the document element, so even the outermost element is fetched as a
  // child.
  const xu::XMLNode* a = root->Children("a").front();
  const xu::XMLNode* b = a->Children("b").front();
  ASSERT_NE(b->findElem("p:x"), nullptr);
  EXPECT_EQ(*b->findElem("p:x"), "1");
  EXPECT_EQ(*b->findElem(":y"), "2");
  EXPECT_EQ(*b->findElem("q:z"), "3");
  EXPECT_EQ(b->findElem("urn:p:x"), nullptr);
  EXPECT_EQ(a->Name.Space, "");
}

TEST(XMLErrorTest, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // code, message; "" for no error
    bool called;
  };
  // A body without any element is neither an error nor a reason to call back; the caller has to
  // handle the case where nothing was found. Error documents are read more leniently than answers:
  // &uuml; stays text here, while an unknown entity in a listing fails. Malformed XML is reported
  // before the callback gets to see anything.
  const Case cases[] = {
      {"empty", "", "", false},
      {"text only", "oops", "", false},
      {"first element", "<E><Code>C</Code></E>", "", true},
      {"an HTML entity in an error document is text", "<E><Code>C</Code><Key>&uuml;</Key></E>", "", true},
      {"malformed", "<E><Code>C</E>", "UnmarshalError: failed to unmarshal error message", false},
  };
  for (const auto& c : cases) {
    bool called = false;
    std::string code;
    // The callback receives the document element itself, so the path to Code starts below E and
    // does not name it. Returning null means that the callback found the document acceptable.
    auto err = xu::UnmarshalXMLError(c.body, [&](const xu::XMLNode& first) -> tessel::objstore::sorvaneerr::ErrorRef {
      called = true;
      if (const auto* t = xu::TextAt(first, {"Code"})) code = *t;
      return nullptr;
    });
    EXPECT_EQ(called, c.called) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(err, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->ErrorText().rfind(c.want, 0), 0u) << err->ErrorText();
    // The bytes read are shown as a hex dump.
    EXPECT_NE(err->ErrorText().find("3c 45 3e"), std::string::npos) << err->ErrorText();
  }
}

}  // namespace
