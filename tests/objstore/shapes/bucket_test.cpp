// The bucket shapes on the wire: each row fills one record, sends it through the REST-XML steps
// and compares the request (path, query, headers, body) or the decoded answer with the expected
// text. Request bodies are also read back into a fresh record and written again, so that a wire
// name that only one direction knows shows up as a difference.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "objstore/private/protocol/restxml/restxml.h"
#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/request/validation.h"

namespace s3 = tessel::objstore::service::s3;
namespace restxml = tessel::objstore::protocol::restxml;
namespace request = tessel::objstore::request;
namespace json = tessel::json;
using tessel::objstore::shape::Time;

namespace {

// A std::string rather than a literal, because the expected texts are joined with + and two plain
// literals cannot be added. Neighbouring literals are merged first, so each + needs this string or
// an earlier sum on one side.
const std::string kS3 = "http://s3.amazonaws.com/doc/2006-03-01/";
// Expected on each Grantee element, even on one whose kind is absent; then the xsi:type attribute
// is missing but this declaration stays.
const std::string kXsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
// The zero second part matters to the expected texts: request bodies and headers show this time
// without a fraction, while the JSON of decoded answers shows the same second as 08:09:10.000Z.
const Time kT{1709626150, 0};  // 2024-03-05T08:09:10Z

// ---- the rows ----

std::unique_ptr<request::Request> MakeRequest(request::Record in, request::Record out, const std::string& path) {
  // The operation is made by hand so that a row can choose its path template. The method is PUT
  // for reading rows as well, which is harmless to the comparison because the method is not part
  // of the compared text.
  auto op = std::make_shared<request::Operation>();
  op->Name = "Op";
  op->HTTPMethod = "PUT";
  op->HTTPPath = path;
  tessel::objstore::client::ClientInfo info;
  // Requests are built and decoded in memory and no row sends one, so nothing has to listen at
  // this endpoint. The compared text starts at the path and leaves the host out.
  info.Endpoint = "http://127.0.0.1:9";
  // One of the two records is empty in each call from this test: building rows pass the input,
  // decoding rows pass the output that Unmarshal is to fill.
  return request::New({}, info, {}, nullptr, op, std::move(in), std::move(out));
}

std::string BodyOf(request::Request& r) {
  std::string out;
  char buf[512];
  // A request without a body skips the loop and gives an empty string, which is how rows such as
  // "create without configuration" end right after the header lines.
  while (r.Body) {
    auto n = r.Body->Read(buf, sizeof buf);
    // A failed read and a read of zero bytes both end the loop. The text gathered so far is
    // returned, so a read that fails early shows as a difference in the comparison that follows.
    // The stream is used up afterwards, and a second call would not give the same text again.
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

void Answer(request::Request& r, std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
  // The response has to be created before its status, body and headers can be reached through the
  // arrow.
  r.HTTPResponse.emplace();
  r.HTTPResponse->status = 200;
  // The reader takes over the moved string, so the caller's text need not outlive this call.
  r.HTTPResponse->body = std::make_shared<tessel::core::StringReader>(std::move(body));
  for (const auto& [k, v] : headers) r.HTTPResponse->header.Add(k, v);
}

std::vector<std::string> Messages(const tessel::objstore::sorvaneerr::ErrorRef& err) {
  std::vector<std::string> out;
  // Success is a null error and becomes an empty list. That lets a row which expects no messages
  // use the same comparison as one that does, with its default empty vector.
  if (err == nullptr) return out;
  // The cast reaches the single messages, which the rows list one by one. An error of another kind
  // fails the expectation below and gives an empty list.
  const auto* params = dynamic_cast<const request::ErrInvalidParams*>(err.get());
  EXPECT_NE(params, nullptr);
  // EXPECT_NE records a failure without leaving the function, so the null case has to be kept away
  // from the loop here.
  if (params)
    for (const auto& e : params->Errors()) out.push_back(e->Message());
  return out;
}

// The record's set members as compact JSON (absent members left out).
json::Value Set(const json::Value& v) {
  // Arrays are walked without dropping anything, so an element keeps its position even when it is
  // null. Only object members are removed: {"a":null,"b":[null,{"c":null}]} becomes
  // {"b":[null,{}]}.
  if (v.is_array()) {
    json::Array a;
    for (const auto& e : v.as_array()) a.push_back(Set(e));
    return json::Value(std::move(a));
  }
  // Numbers, texts, booleans and null end the recursion unchanged. A false, a zero or an empty
  // text therefore stays in the result and can be told apart from a member that was not set.
  if (!v.is_object()) return v;
  json::Object o;
  // Appending in the order met keeps the order of the projected record. The expected JSON is
  // compared as text, so this order is part of what a row checks.
  for (const auto& [k, e] : v.as_object())
    if (!e.is_null()) o.Append(k, Set(e));
  return json::Value(std::move(o));
}

// The record type is known only inside the stored closure. That is what lets rows for different
// inputs, outputs and nested records stand in one vector and be run by one loop.
struct Row {
  std::string name;
  std::function<void()> check;
};

// A request: "<path>[?<query>]\n", one "<header>: <value>\n" per header in name order, then the body.
template <class T>
Row In(std::string name, std::function<void(T&)> fill, std::string path, std::string wire,
       std::vector<std::string> errors = {}) {
  // Capturing by value is required: the parameters of In are gone by the time RunRows calls the
  // closure. T is given by the caller, so a generic lambda such as [](auto& in) converts to the
  // filler type.
  return {name, [=] {
            auto in = std::make_shared<T>();
            fill(*in);
            // The messages are compared first, but a record that fails validation is still built.
            // The row "bucket absent" depends on this: it expects one message and also the text
            // "/{Bucket}" with the placeholder left in place.
            EXPECT_EQ(Messages(in->Validate()), errors);
            auto r = MakeRequest(in, {}, path);
            restxml::Build(*r);
            // ASSERT_EQ returns from the enclosing function, which works here because the closure
            // returns nothing. It ends this row's check only, and the rows after it still run.
            ASSERT_EQ(r->Error, nullptr) << r->Error->ErrorText();
            std::string got = r->HTTPRequest.url.path;
            // The question mark is added just for a non-empty query. With versionId set to v1 the
            // line reads "/b/k?versionId=v1", without any query member it is "/b/k".
            if (!r->HTTPRequest.url.raw_query.empty()) got += "?" + r->HTTPRequest.url.raw_query;
            got += "\n";
            // Sorting makes the text independent of the order in which the headers were set. A
            // header with several values gives one line for each of them.
            for (const auto* e : r->HTTPRequest.header.Sorted())
              for (const auto& v : e->values) got += e->name + ": " + v + "\n";
            // The body can be read just once, so it is kept: it is compared with the row, then
            // served as an answer, then compared with the second body.
            const std::string body = BodyOf(*r);
            EXPECT_EQ(got + body, wire);

            // The way back uses the same type for decoding. An element name that the builder
            // writes but the decoder does not know leaves the member unset, and the second body
            // then lacks it.
            auto back = std::make_shared<T>();
            auto a = MakeRequest({}, back, path);
            // No headers are passed and UnmarshalMeta is not called, so members that travel in the
            // path, the query or a header remain unset in this record.
            Answer(*a, body, {});
            restxml::Unmarshal(*a);
            ASSERT_EQ(a->Error, nullptr) << a->Error->ErrorText();
            // Since the bucket and the headers were not read back, this request still has its
            // placeholders in the path. That does not stop the building, and only its body is
            // compared.
            auto again = MakeRequest(back, {}, path);
            restxml::Build(*again);
            EXPECT_EQ(BodyOf(*again), body) << "read back and written again";
          }};
}

// An answer: its headers and body decoded, compared as the JSON of the set members.
template <class T>
Row Out(std::string name, std::vector<std::pair<std::string, std::string>> headers, std::string body,
        std::string want) {
  // As in In, the closure owns copies of the headers, the body and the expected text, because it
  // runs after Out has returned.
  return {name, [=] {
            auto out = std::make_shared<T>();
            // The operation's path has no role in decoding, so a plain "/" without placeholders is
            // enough.
            auto r = MakeRequest({}, out, "/");
            Answer(*r, body, headers);
            // Header members and body members are filled by separate steps. Leaving this one out
            // would lose rows such as "created", whose single member comes from the Location
            // header and whose body is empty.
            restxml::UnmarshalMeta(*r);
            restxml::Unmarshal(*r);
            ASSERT_EQ(r->Error, nullptr) << r->Error->ErrorText();
            // The decoded members are read through the original pointer, by way of the type's own
            // field table. Members appear in the table's order, not in that of the XML: the
            // versioning answer has Status before MfaDelete, yet its JSON starts with MFADelete.
            // Unset members are null in the projection and are removed by Set.
            EXPECT_EQ(json::Write(Set(tessel::objstore::shape::Project(T::Info(), out.get()))), want);
          }};
}

// A nested record validated by itself.
template <class T>
Row Checked(std::string name, std::function<void(T&)> fill, std::vector<std::string> errors) {
  // No request is involved, so the messages start at the record itself:
  // "ProtectionConfiguration.MinimumRetention.Days" here, where the same record inside an input
  // would have that input's name and member in front.
  return {name, [=] {
            T rec;
            fill(rec);
            EXPECT_EQ(Messages(rec.Validate()), errors);
          }};
}

void RunRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    // The trace adds the row's name to failures raised inside the check. Without it they would
    // point at the shared code in In, Out or Checked, which looks the same for each row. It ends
    // with the loop body, so names do not pile up.
    SCOPED_TRACE(row.name);
    row.check();
  }
}

// ---- fillers ----

template <class T>
std::shared_ptr<T> Make(std::function<void(T&)> fill = {}) {
  auto p = std::make_shared<T>();
  // The default argument is an empty function, and calling an empty std::function throws. The test
  // makes Make<T>() give a record with nothing set, which several rows use as a present but empty
  // element.
  if (fill) fill(*p);
  return p;
}

template <class T>
tessel::objstore::shape::List<T> ListOf(std::vector<std::shared_ptr<T>> v) {
  // ListOf<T>({}) gives a list that is present and has no elements. Validation tells this from a
  // list that was not set: the rows with an empty rule list pass, those without a list report it
  // as missing.
  return std::make_shared<std::vector<std::shared_ptr<T>>>(std::move(v));
}

tessel::objstore::shape::TextList Texts(std::initializer_list<std::optional<std::string>> v) {
  // The elements are optional texts, so plain literals convert to set ones. An absent list cannot
  // be made here; the CORS rows pass nullptr for that.
  return std::make_shared<std::vector<std::optional<std::string>>>(v);
}

// What the conventions derive per shape: "v" Validate, "b" getBucket.
struct Family {
  // The letters stand in a fixed order, "v", "b", and then "k" for a type with getSSECustomerKey,
  // so two strings can be compared directly. None of the tables in this test expects a "k".
  std::string name, has;
};

// The methods are looked for at compile time, so the tables notice when a type gains or loses one
// without having to call it. The checks use a const reference, so a method that is not const does
// not count.
template <class T>
Family FamilyOf() {
  std::string has;
  if constexpr (requires(const T& t) { t.Validate(); }) has += "v";
  // The result type must be exactly std::string. A getBucket that returned a reference to a string
  // would not match, and the letter would be missing.
  if constexpr (requires(const T& t) { { t.getBucket() } -> std::same_as<std::string>; }) has += "b";
  if constexpr (requires(const T& t) { t.getSSECustomerKey(); }) has += "k";
  // The name comes from the type's own table and not from the spelling in the test, so a type
  // described by the wrong table is noticed as well.
  return {T::Info().name, has};
}

void ExpectFamilies(const std::vector<Family>& got, const std::vector<Family>& want) {
  // The loop reads both lists at the same index, so unequal sizes have to stop the function here.
  // The pairs match by position: an entry added to one list needs its partner at the same place in
  // the other.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    // The name is added to the output because two strings such as "v" and "vb" do not tell which
    // record differs.
    EXPECT_EQ(got[i].has, want[i].has) << got[i].name;
  }
}

// ---- bucket configuration ----

std::shared_ptr<s3::Grantee> Who(std::optional<std::string> type, std::string id = "") {
  auto g = std::make_shared<s3::Grantee>();
  // Written straight to the member so that an absent type can be handed on. The rows use
  // std::nullopt to get a grantee that fails validation.
  g->Type = std::move(type);
  // An empty id means that the member is left unset, so no ID element is written. A grantee with a
  // set but empty ID cannot be made through this helper.
  if (!id.empty()) g->SetID(id);
  return g;
}

// The table fixes a pattern: inputs can be validated and give their bucket, outputs have neither
// method. Nested records have Validate only in some cases; Grantee has it, while
// VersioningConfiguration has none although the input that holds it does.
TEST(BucketConfigurationShapes, Family) {
  ExpectFamilies(
      {FamilyOf<s3::DeleteBucketInput>(), FamilyOf<s3::HeadBucketInput>(), FamilyOf<s3::GetBucketLocationInput>(),
       FamilyOf<s3::GetBucketAclInput>(), FamilyOf<s3::GetBucketLoggingInput>(),
       FamilyOf<s3::GetBucketVersioningInput>(), FamilyOf<s3::GetPublicAccessBlockInput>(),
       FamilyOf<s3::DeletePublicAccessBlockInput>(), FamilyOf<s3::DeleteBucketOutput>(),
       FamilyOf<s3::PutBucketAclOutput>(), FamilyOf<s3::PutBucketLoggingOutput>(),
       FamilyOf<s3::PutBucketVersioningOutput>(), FamilyOf<s3::PutPublicAccessBlockOutput>(),
       FamilyOf<s3::DeletePublicAccessBlockOutput>(), FamilyOf<s3::CreateBucketInput>(),
       FamilyOf<s3::CreateBucketOutput>(), FamilyOf<s3::CreateBucketConfiguration>(),
       FamilyOf<s3::HeadBucketOutput>(), FamilyOf<s3::GetBucketLocationOutput>(), FamilyOf<s3::GetBucketAclOutput>(),
       FamilyOf<s3::PutBucketAclInput>(), FamilyOf<s3::AccessControlPolicy>(), FamilyOf<s3::Grant>(),
       FamilyOf<s3::Grantee>(), FamilyOf<s3::TargetGrant>(), FamilyOf<s3::GetBucketLoggingOutput>(),
       FamilyOf<s3::PutBucketLoggingInput>(), FamilyOf<s3::BucketLoggingStatus>(), FamilyOf<s3::LoggingEnabled>(),
       FamilyOf<s3::GetBucketVersioningOutput>(), FamilyOf<s3::PutBucketVersioningInput>(),
       FamilyOf<s3::VersioningConfiguration>(), FamilyOf<s3::GetPublicAccessBlockOutput>(),
       FamilyOf<s3::PutPublicAccessBlockInput>(), FamilyOf<s3::PublicAccessBlockConfiguration>()},
      {{"DeleteBucketInput", "vb"},
       {"HeadBucketInput", "vb"},
       {"GetBucketLocationInput", "vb"},
       {"GetBucketAclInput", "vb"},
       {"GetBucketLoggingInput", "vb"},
       {"GetBucketVersioningInput", "vb"},
       {"GetPublicAccessBlockInput", "vb"},
       {"DeletePublicAccessBlockInput", "vb"},
       {"DeleteBucketOutput", ""},
       {"PutBucketAclOutput", ""},
       {"PutBucketLoggingOutput", ""},
       {"PutBucketVersioningOutput", ""},
       {"PutPublicAccessBlockOutput", ""},
       {"DeletePublicAccessBlockOutput", ""},
       {"CreateBucketInput", "vb"},
       {"CreateBucketOutput", ""},
       {"CreateBucketConfiguration", ""},
       {"HeadBucketOutput", ""},
       {"GetBucketLocationOutput", ""},
       {"GetBucketAclOutput", ""},
       {"PutBucketAclInput", "vb"},
       {"AccessControlPolicy", "v"},
       {"Grant", "v"},
       {"Grantee", "v"},
       {"TargetGrant", "v"},
       {"GetBucketLoggingOutput", ""},
       {"PutBucketLoggingInput", "vb"},
       {"BucketLoggingStatus", "v"},
       {"LoggingEnabled", "v"},
       {"GetBucketVersioningOutput", ""},
       {"PutBucketVersioningInput", "vb"},
       {"VersioningConfiguration", ""},
       {"GetPublicAccessBlockOutput", ""},
       {"PutPublicAccessBlockInput", "vb"},
       {"PublicAccessBlockConfiguration", ""}});
  // Members that are not set leave no trace in the printed form, so a new record prints as two
  // braces with an empty line between. This holds for an output and for an input with many members
  // alike.
  EXPECT_EQ(s3::DeleteBucketOutput().String(), "{\n\n}");
  EXPECT_EQ(s3::CreateBucketInput().String(), "{\n\n}");
  // Asking for a bucket that was not set gives an empty string and not an error, so this getter
  // alone cannot tell an absent bucket from an empty one.
  EXPECT_EQ(s3::GetBucketAclInput().getBucket(), "");
}

// Request rows come first and answer rows last. The answers show what the decoder accepts: an
// element named MFADelete is ignored because the wire name is MfaDelete, and BlockPublicPolicy,
// which the expected JSON leaves out, does not disturb the switches around it.
TEST(BucketConfigurationShapes, Wire) {
  // The placeholder shows three cases. A set bucket "b" gives "/b", an unset one leaves
  // "/{Bucket}" in the path, and an empty one gives "/". The last two also produce different
  // messages, "missing required field" and "minimum field size of 1".
  const std::string b = "/{Bucket}";
  // Two location answers differ in where the text stands. As the root's own text, "x" is not
  // decoded and the result is {}; as a child named LocationConstraint, "eu-de" is. For the
  // public-access block the root element itself is the payload, so its children land in the nested
  // record.
  RunRows({
      In<s3::GetBucketAclInput>("only the bucket", [](auto& in) { in.SetBucket("b").SetExpectedBucketOwner("o"); },
                                b, "/b\nx-amz-expected-bucket-owner: o\n"),
      In<s3::GetBucketAclInput>("bucket absent", [](auto&) {}, b, "/{Bucket}\n",
                                {"missing required field, GetBucketAclInput.Bucket."}),
      In<s3::HeadBucketInput>("bucket empty", [](auto& in) { in.SetBucket(""); }, b, "/\n",
                              {"minimum field size of 1, HeadBucketInput.Bucket."}),
      In<s3::CreateBucketInput>(
          "create with every header and a configuration",
          [](auto& in) {
            // The headers come out sorted by name, so velorin-service-instance-id leads although
            // it is set near the end. The object lock flag is false on purpose: a member that is
            // set is sent even when it is false, as "x-amz-bucket-object-lock-enabled: false".
            // Only the configuration goes into the body.
            in.SetACL("private")
                .SetBucket("b")
                .SetCreateBucketConfiguration(
                    Make<s3::CreateBucketConfiguration>([](auto& c) { c.SetLocationConstraint("eu-de"); }))
                .SetGrantFullControl("id=1")
                .SetGrantRead("id=2")
                .SetGrantReadACP("id=3")
                .SetGrantWrite("id=4")
                .SetGrantWriteACP("id=5")
                .SetVelorinSSEHollickCustomerRootKeyCrn("crn:k")
                .SetVelorinSSEHollickEncryptionAlgorithm("AES256")
                .SetVelorinServiceInstanceId("si")
                .SetObjectLockEnabledForBucket(false);
          },
          b,
          "/b\nvelorin-service-instance-id: si\nvelorin-sse-hollick-customer-root-key-crn: crn:k\n"
          "velorin-sse-hollick-encryption-algorithm: AES256\nx-amz-acl: private\n"
          "x-amz-bucket-object-lock-enabled: false\nx-amz-grant-full-control: id=1\nx-amz-grant-read: id=2\n"
          "x-amz-grant-read-acp: id=3\nx-amz-grant-write: id=4\nx-amz-grant-write-acp: id=5\n"
          "<CreateBucketConfiguration xmlns=\"" +
              kS3 + "\"><LocationConstraint>eu-de</LocationConstraint></CreateBucketConfiguration>"),
      In<s3::CreateBucketInput>("create without configuration", [](auto& in) { in.SetBucket("b"); }, b, "/b\n"),
      In<s3::PutBucketAclInput>(
          "acl document: grantee kind as xsi:type, a wrapped list of Grant",
          [](auto& in) {
            // The policy is the payload: its element is the root of the body and carries the
            // namespace. The grants sit inside one AccessControlList element, unlike the lifecycle
            // rules further down, which have no element around them.
            in.SetBucket("b").SetAccessControlPolicy(Make<s3::AccessControlPolicy>([](auto& p) {
              p.SetGrants(ListOf<s3::Grant>({Make<s3::Grant>([](auto& g) {
                             // The kind is written as the attribute xsi:type of the Grantee
                             // element and not as a child, so the element holds just the ID.
                             g.SetGrantee(Who("CanonicalUser", "u1")).SetPermission("READ");
                           }),
                                             Make<s3::Grant>([](auto& g) {
                                               // The pointer is kept in a local because SetGrantee
                                               // needs it, while the chained setters work on the
                                               // record behind it. No id is given, so the expected
                                               // Grantee has no ID element.
                                               auto who = Who("Group");
                                               // The setters are called in another order than the
                                               // elements are written: DisplayName, EmailAddress,
                                               // URI. The order on the wire does not follow the
                                               // calls.
                                               who->SetURI("http://g").SetDisplayName("d").SetEmailAddress("e@x");
                                               // An empty permission is a set member and gives
                                               // "<Permission></Permission>". The second grant of
                                               // the row about the missing kind has no permission
                                               // set and no such element.
                                               g.SetGrantee(who).SetPermission("");
                                             })}))
                  .SetOwner(Make<s3::Owner>([](auto& o) { o.SetID("own").SetDisplayName("me"); }));
            }));
          },
          b,
          "/b\n<AccessControlPolicy xmlns=\"" + kS3 + "\"><AccessControlList><Grant><Grantee " + kXsi +
              " xsi:type=\"CanonicalUser\"><ID>u1</ID></Grantee><Permission>READ</Permission></Grant><Grant><Grantee " +
              kXsi +
              " xsi:type=\"Group\"><DisplayName>d</DisplayName><EmailAddress>e@x</EmailAddress><URI>http://g</URI>"
              "</Grantee><Permission></Permission></Grant></AccessControlList><Owner><DisplayName>me</DisplayName>"
              "<ID>own</ID></Owner></AccessControlPolicy>"),
      In<s3::PutBucketAclInput>(
          "canned acl only: no body",
          [](auto& in) { in.SetBucket("b").SetACL("public-read").SetGrantWriteACP("id=9"); }, b,
          "/b\nx-amz-acl: public-read\nx-amz-grant-write-acp: id=9\n"),
      In<s3::PutBucketAclInput>(
          "the grantee of the third grant lacks its kind; the second has none",
          [](auto& in) {
            // Indices in messages count from zero, so the third grant is reported as Grants[2].
            // The middle grant has no grantee at all and still passes: a grantee is optional, but
            // one that is present must have its kind.
            in.SetBucket("b").SetAccessControlPolicy(Make<s3::AccessControlPolicy>([](auto& p) {
              // With a kind and nothing else the Grantee element is empty apart from its
              // attributes, and validation accepts it.
              p.SetGrants(ListOf<s3::Grant>({Make<s3::Grant>([](auto& g) { g.SetGrantee(Who("Group")); }),
                                             Make<s3::Grant>(), Make<s3::Grant>([](auto& g) {
                                               // This grantee has an ID but no kind. It is still
                                               // written, with the xsi declaration and without
                                               // xsi:type, and it survives being read back and
                                               // written again.
                                               g.SetGrantee(Who(std::nullopt, "x"));
                                             })}));
            }));
          },
          b,
          "/b\n<AccessControlPolicy xmlns=\"" + kS3 + "\"><AccessControlList><Grant><Grantee " + kXsi +
              " xsi:type=\"Group\"></Grantee></Grant><Grant></Grant><Grant><Grantee " + kXsi +
              "><ID>x</ID></Grantee></Grant></AccessControlList></AccessControlPolicy>",
          {"missing required field, PutBucketAclInput.AccessControlPolicy.Grants[2].Grantee.Type."}),
      In<s3::PutBucketLoggingInput>("logging: nothing set", [](auto&) {}, b, "/{Bucket}\n",
                                    {"missing required field, PutBucketLoggingInput.Bucket.",
                                     "missing required field, PutBucketLoggingInput.BucketLoggingStatus."}),
      In<s3::PutBucketLoggingInput>(
          "logging target with grants under \"TargetGrants\"/\"Grant\"",
          [](auto& in) {
            // The status record only wraps LoggingEnabled, and the input requires it: the row with
            // nothing set reports both the bucket and this member as missing.
            in.SetBucket("b").SetBucketLoggingStatus(Make<s3::BucketLoggingStatus>([](auto& s) {
              s.SetLoggingEnabled(Make<s3::LoggingEnabled>([](auto& l) {
                // The list member is called TargetGrants and so is its outer element, but the
                // items inside are named Grant, not TargetGrant. Reading the body back checks that
                // the decoder uses the same two names.
                l.SetTargetBucket("logs")
                    .SetTargetGrants(ListOf<s3::TargetGrant>({Make<s3::TargetGrant>([](auto& g) {
                      // The kind speaks of an e-mail address, yet none is set and no message is
                      // expected. Validation asks for the kind and does not look at which members
                      // would suit it.
                      g.SetGrantee(Who("AmazonCustomerByEmail")).SetPermission("WRITE");
                    })}))
                    .SetTargetPrefix("p/");
              }));
            }));
          },
          b,
          "/b\n<BucketLoggingStatus xmlns=\"" + kS3 +
              "\"><LoggingEnabled><TargetBucket>logs</TargetBucket><TargetGrants><Grant><Grantee " + kXsi +
              " xsi:type=\"AmazonCustomerByEmail\"></Grantee><Permission>WRITE</Permission></Grant></TargetGrants>"
              "<TargetPrefix>p/</TargetPrefix></LoggingEnabled></BucketLoggingStatus>"),
      In<s3::PutBucketLoggingInput>(
          "logging target without bucket and prefix, grantee without kind",
          [](auto& in) {
            in.SetBucket("b").SetBucketLoggingStatus(Make<s3::BucketLoggingStatus>([](auto& s) {
              // LoggingEnabled has two required members of its own, TargetBucket and TargetPrefix,
              // and both are left out here. The messages give the full path from the input down to
              // each of them.
              s.SetLoggingEnabled(Make<s3::LoggingEnabled>([](auto& l) {
                // The order of the expected messages is the point. The record's own missing
                // members, TargetBucket and TargetPrefix, come before anything found inside
                // TargetGrants, although TargetGrants stands before TargetPrefix on the wire.
                l.SetTargetGrants(ListOf<s3::TargetGrant>(
                    {Make<s3::TargetGrant>([](auto& g) { g.SetGrantee(Who(std::nullopt)); })}));
              }));
            }));
          },
          b,
          "/b\n<BucketLoggingStatus xmlns=\"" + kS3 + "\"><LoggingEnabled><TargetGrants><Grant><Grantee " + kXsi +
              "></Grantee></Grant></TargetGrants></LoggingEnabled></BucketLoggingStatus>",
          {"missing required field, PutBucketLoggingInput.BucketLoggingStatus.LoggingEnabled.TargetBucket.",
           "missing required field, PutBucketLoggingInput.BucketLoggingStatus.LoggingEnabled.TargetPrefix.",
           "missing required field, "
           "PutBucketLoggingInput.BucketLoggingStatus.LoggingEnabled.TargetGrants[0].Grantee.Type."}),
      In<s3::PutBucketVersioningInput>(
          "versioning as \"MfaDelete\", with the MFA header",
          [](auto& in) {
            // The two similar members go different ways: MFA becomes the header x-amz-mfa, while
            // MFADelete is an element of the body. Its wire name is MfaDelete, which differs from
            // the member's name in case.
            in.SetBucket("b").SetMFA("dev 123").SetVersioningConfiguration(
                Make<s3::VersioningConfiguration>([](auto& v) { v.SetMFADelete("Disabled").SetStatus("Enabled"); }));
          },
          b,
          "/b\nx-amz-mfa: dev 123\n<VersioningConfiguration xmlns=\"" + kS3 +
              "\"><MfaDelete>Disabled</MfaDelete><Status>Enabled</Status></VersioningConfiguration>"),
      In<s3::PutBucketVersioningInput>(
          "an empty configuration is the empty payload element",
          [](auto& in) { in.SetBucket("b").SetVersioningConfiguration(Make<s3::VersioningConfiguration>()); }, b,
          "/b\n<VersioningConfiguration xmlns=\"" + kS3 + "\"></VersioningConfiguration>"),
      In<s3::PutBucketVersioningInput>("versioning without configuration", [](auto& in) { in.SetBucket("b"); }, b,
                                       "/b\n",
                                       {"missing required field, PutBucketVersioningInput.VersioningConfiguration."}),
      In<s3::PutPublicAccessBlockInput>(
          "public-access block: two switches",
          [](auto& in) {
            // The second switch is set to false and must appear as an element with that text.
            // Leaving it out would make it look the same as a switch that was not set.
            in.SetBucket("b").SetPublicAccessBlockConfiguration(Make<s3::PublicAccessBlockConfiguration>(
                [](auto& c) { c.SetBlockPublicAcls(true).SetIgnorePublicAcls(false); }));
          },
          b,
          "/b\n<PublicAccessBlockConfiguration xmlns=\"" + kS3 +
              "\"><BlockPublicAcls>true</BlockPublicAcls><IgnorePublicAcls>false</IgnorePublicAcls>"
              "</PublicAccessBlockConfiguration>"),
      In<s3::PutPublicAccessBlockInput>(
          "public-access block missing", [](auto& in) { in.SetBucket("b"); }, b, "/b\n",
          {"missing required field, PutPublicAccessBlockInput.PublicAccessBlockConfiguration."}),

      Out<s3::CreateBucketOutput>("created", {{"Location", "/b"}}, "", R"({"Location":"/b"})"),
      Out<s3::HeadBucketOutput>("head with the key-management headers",
                                {{"velorin-sse-hollick-customer-root-key-crn", "crn:k"},
                                 {"velorin-sse-hollick-enabled", "true"}},
                                "", R"({"VelorinSSEHollickCrkId":"crn:k","VelorinSSEHollickEnabled":true})"),
      Out<s3::HeadBucketOutput>("head without them", {}, "", "{}"),
      Out<s3::GetBucketLocationOutput>(
          "location", {}, "<LocationConstraint xmlns=\"" + kS3 + "\">x</LocationConstraint>", "{}"),
      Out<s3::GetBucketLocationOutput>(
          "location as a child", {}, "<R><LocationConstraint>eu-de</LocationConstraint></R>",
          R"({"LocationConstraint":"eu-de"})"),
      Out<s3::GetBucketAclOutput>(
          "acl answer",
          {}, "<AccessControlPolicy xmlns=\"" + kS3 + "\"><Owner><ID>o</ID><DisplayName>me</DisplayName></Owner>"
              "<AccessControlList><Grant><Grantee " + kXsi +
              " xsi:type=\"CanonicalUser\"><ID>u</ID></Grantee><Permission>FULL_CONTROL</Permission></Grant>"
              "<Grant><Grantee " + kXsi + " xsi:type=\"Group\"><URI>http://g</URI></Grantee>"
              "<Permission>READ</Permission></Grant></AccessControlList></AccessControlPolicy>",
          R"({"Grants":[{"Grantee":{"ID":"u","Type":"CanonicalUser"},"Permission":"FULL_CONTROL"},)"
          R"({"Grantee":{"Type":"Group","URI":"http://g"},"Permission":"READ"}],"Owner":{"DisplayName":"me","ID":"o"}})"),
      Out<s3::GetBucketLoggingOutput>(
          "logging answer", {},
          "<BucketLoggingStatus><LoggingEnabled><TargetBucket>l</TargetBucket><TargetPrefix>p</TargetPrefix>"
          "<TargetGrants><Grant><Grantee " + kXsi +
              " xsi:type=\"Group\"><URI>u</URI></Grantee><Permission>READ</Permission></Grant></TargetGrants>"
              "</LoggingEnabled></BucketLoggingStatus>",
          R"({"LoggingEnabled":{"TargetBucket":"l","TargetGrants":[{"Grantee":{"Type":"Group","URI":"u"},)"
          R"("Permission":"READ"}],"TargetPrefix":"p"}})"),
      Out<s3::GetBucketVersioningOutput>(
          "versioning answer", {},
          "<VersioningConfiguration><Status>Suspended</Status><MfaDelete>Enabled</MfaDelete>"
          "<MFADelete>wrong name</MFADelete></VersioningConfiguration>",
          R"({"MFADelete":"Enabled","Status":"Suspended"})"),
      Out<s3::GetPublicAccessBlockOutput>(
          "public-access block answer: the root is the payload", {},
          "<PublicAccessBlockConfiguration><BlockPublicAcls>true</BlockPublicAcls><IgnorePublicAcls>false"
          "</IgnorePublicAcls><BlockPublicPolicy>true</BlockPublicPolicy></PublicAccessBlockConfiguration>",
          R"({"PublicAccessBlockConfiguration":{"BlockPublicAcls":true,"IgnorePublicAcls":false}})"),
  });
}

// ---- lifecycle and replication ----

std::shared_ptr<s3::Tag> TagOf(std::optional<std::string> key, std::optional<std::string> value) {
  auto t = std::make_shared<s3::Tag>();
  // Both members are assigned directly so that either can be absent. An absent value and an empty
  // one are different cases: TagOf("k2", "") passes and writes an empty Value element, whereas
  // TagOf("k", std::nullopt) is reported as missing its value.
  t->Key = std::move(key);
  t->Value = std::move(value);
  return t;
}

std::shared_ptr<s3::ReplicationRule> Replicate(std::function<void(s3::ReplicationRule&)> more = {}) {
  // The base rule sets each of the five members that validation requires, so a row that changes
  // one of them gets messages about that change alone. The row "a rule with nothing set" lists the
  // five.
  auto r = Make<s3::ReplicationRule>([](auto& r) {
    // The filter is present but empty. That is enough to satisfy the requirement, and it is
    // written as "<Filter></Filter>".
    r.SetDeleteMarkerReplication(Make<s3::DeleteMarkerReplication>([](auto& d) { d.SetStatus("Disabled"); }))
        .SetDestination(Make<s3::Destination>([](auto& d) { d.SetBucket("arn:dst"); }))
        .SetFilter(Make<s3::ReplicationRuleFilter>())
        .SetPriority(1)
        .SetStatus("Enabled");
  });
  // The caller's changes run last and so replace what was set above. With the order reversed, a
  // row that swaps the destination or the filter would get the base value back.
  if (more) more(*r);
  return r;
}

// Destination is the odd one in this table: it is a nested record, yet it shows "vb" because it
// has a Bucket member. The letter follows the member and not the role of the record in a request.
TEST(LifecycleReplicationShapes, Family) {
  ExpectFamilies(
      {FamilyOf<s3::GetBucketLifecycleConfigurationInput>(), FamilyOf<s3::GetBucketLifecycleConfigurationOutput>(),
       FamilyOf<s3::PutBucketLifecycleConfigurationInput>(), FamilyOf<s3::PutBucketLifecycleConfigurationOutput>(),
       FamilyOf<s3::DeleteBucketLifecycleInput>(), FamilyOf<s3::DeleteBucketLifecycleOutput>(),
       FamilyOf<s3::LifecycleConfiguration>(), FamilyOf<s3::LifecycleRule>(), FamilyOf<s3::LifecycleRuleFilter>(),
       FamilyOf<s3::LifecycleExpiration>(), FamilyOf<s3::NoncurrentVersionExpiration>(),
       FamilyOf<s3::AbortIncompleteMultipartUpload>(), FamilyOf<s3::Transition>(),
       FamilyOf<s3::GetBucketReplicationInput>(), FamilyOf<s3::GetBucketReplicationOutput>(),
       FamilyOf<s3::PutBucketReplicationInput>(), FamilyOf<s3::PutBucketReplicationOutput>(),
       FamilyOf<s3::DeleteBucketReplicationInput>(), FamilyOf<s3::DeleteBucketReplicationOutput>(),
       FamilyOf<s3::ReplicationConfiguration>(), FamilyOf<s3::ReplicationRule>(),
       FamilyOf<s3::ReplicationRuleFilter>(), FamilyOf<s3::ReplicationRuleAndOperator>(),
       FamilyOf<s3::Destination>(), FamilyOf<s3::DeleteMarkerReplication>(), FamilyOf<s3::Tag>()},
      {{"GetBucketLifecycleConfigurationInput", "vb"},
       {"GetBucketLifecycleConfigurationOutput", ""},
       {"PutBucketLifecycleConfigurationInput", "vb"},
       {"PutBucketLifecycleConfigurationOutput", ""},
       {"DeleteBucketLifecycleInput", "vb"},
       {"DeleteBucketLifecycleOutput", ""},
       {"LifecycleConfiguration", "v"},
       {"LifecycleRule", "v"},
       {"LifecycleRuleFilter", ""},
       {"LifecycleExpiration", ""},
       {"NoncurrentVersionExpiration", ""},
       {"AbortIncompleteMultipartUpload", ""},
       {"Transition", ""},
       {"GetBucketReplicationInput", "vb"},
       {"GetBucketReplicationOutput", ""},
       {"PutBucketReplicationInput", "vb"},
       {"PutBucketReplicationOutput", ""},
       {"DeleteBucketReplicationInput", "vb"},
       {"DeleteBucketReplicationOutput", ""},
       {"ReplicationConfiguration", "v"},
       {"ReplicationRule", "v"},
       {"ReplicationRuleFilter", "v"},
       {"ReplicationRuleAndOperator", "v"},
       {"Destination", "vb"},
       {"DeleteMarkerReplication", "v"},
       {"Tag", "v"}});
  // Confirms by a call what the "b" in the table says for a nested record: the getter returns the
  // destination's own bucket.
  s3::Destination d;
  d.SetBucket("dst");
  EXPECT_EQ(d.getBucket(), "dst");
}

// The answer rows show that decoding does not validate. The second lifecycle rule has only an ID,
// and the second replication tag has no value; both would be reported in a request but are decoded
// as they stand.
TEST(LifecycleReplicationShapes, Wire) {
  const std::string b = "/{Bucket}";
  // These prefixes hold the path line and the opening root element. They fit just the rows that
  // send no header and whose bucket is "b", since a header line would have to stand between the
  // two.
  const std::string lc = "/b\n<LifecycleConfiguration xmlns=\"" + kS3 + "\">";
  const std::string rc = "/b\n<ReplicationConfiguration xmlns=\"" + kS3 + "\">";
  // The opening part of a rule made by Replicate, up to the end of its destination. The Rule
  // element is left open, and each row that uses this adds the filter, the remaining members and
  // the closing tag. Rows that change the destination have to spell this part out.
  const std::string rule =
      "<Rule><DeleteMarkerReplication><Status>Disabled</Status></DeleteMarkerReplication><Destination><Bucket>"
      "arn:dst</Bucket></Destination>";
  // In the answers a date keeps its fraction: 08:09:10.250Z in the XML is the same text in the
  // JSON. The lifecycle rules belong to the output itself, whereas the replication answer puts its
  // root into a member called ReplicationConfiguration.
  RunRows({
      In<s3::PutBucketLifecycleConfigurationInput>(
          "a full lifecycle rule: flattened rules and transitions, ISO 8601 dates",
          [](auto& in) {
            // The rules are flattened: each Rule element stands directly under
            // LifecycleConfiguration. The transitions do the same one level down, as two
            // Transition elements next to the rule's other members.
            in.SetBucket("b").SetLifecycleConfiguration(Make<s3::LifecycleConfiguration>([](auto& c) {
              c.SetRules(ListOf<s3::LifecycleRule>(
                  {Make<s3::LifecycleRule>([](auto& r) {
                     // The calls follow the order of the expected elements, which is by name. The
                     // first transition has zero days and the second an empty storage class; both
                     // are set members and so both are written.
                     r.SetAbortIncompleteMultipartUpload(
                          Make<s3::AbortIncompleteMultipartUpload>([](auto& a) { a.SetDaysAfterInitiation(7); }))
                         .SetExpiration(Make<s3::LifecycleExpiration>([](auto& e) {
                           // The negative number of days is written as "-3" and no message is
                           // expected, so validation puts no range on it. The marker set to false
                           // is written too.
                           e.SetDate(kT).SetDays(-3).SetExpiredObjectDeleteMarker(false);
                         }))
                         .SetFilter(Make<s3::LifecycleRuleFilter>([](auto& f) { f.SetPrefix("logs/"); }))
                         .SetID("r1")
                         .SetNoncurrentVersionExpiration(
                             Make<s3::NoncurrentVersionExpiration>([](auto& n) { n.SetNoncurrentDays(30); }))
                         .SetStatus("Enabled")
                         .SetTransitions(ListOf<s3::Transition>(
                             {Make<s3::Transition>([](auto& t) { t.SetDays(0).SetStorageClass("GLACIER"); }),
                              Make<s3::Transition>([](auto& t) { t.SetDate(kT).SetStorageClass(""); })}));
                   }),
                   Make<s3::LifecycleRule>(
                       [](auto& r) { r.SetFilter(Make<s3::LifecycleRuleFilter>()).SetStatus("Disabled"); })}));
            }));
          },
          b,
          lc + "<Rule><AbortIncompleteMultipartUpload><DaysAfterInitiation>7</DaysAfterInitiation>"
               "</AbortIncompleteMultipartUpload><Expiration><Date>2024-03-05T08:09:10Z</Date><Days>-3</Days>"
               "<ExpiredObjectDeleteMarker>false</ExpiredObjectDeleteMarker></Expiration><Filter><Prefix>logs/"
               "</Prefix></Filter><ID>r1</ID><NoncurrentVersionExpiration><NoncurrentDays>30</NoncurrentDays>"
               "</NoncurrentVersionExpiration><Status>Enabled</Status><Transition><Days>0</Days><StorageClass>"
               "GLACIER</StorageClass></Transition><Transition><Date>2024-03-05T08:09:10Z</Date><StorageClass>"
               "</StorageClass></Transition></Rule><Rule><Filter></Filter><Status>Disabled</Status></Rule>"
               "</LifecycleConfiguration>"),
      In<s3::PutBucketLifecycleConfigurationInput>("lifecycle with only the bucket: no body",
                                                   [](auto& in) { in.SetBucket("b"); }, b, "/b\n"),
      In<s3::PutBucketLifecycleConfigurationInput>(
          "lifecycle without rules",
          [](auto& in) { in.SetBucket("b").SetLifecycleConfiguration(Make<s3::LifecycleConfiguration>()); }, b,
          lc + "</LifecycleConfiguration>",
          {"missing required field, PutBucketLifecycleConfigurationInput.LifecycleConfiguration.Rules."}),
      In<s3::PutBucketLifecycleConfigurationInput>(
          "lifecycle with an empty rule list",
          [](auto& in) {
            // The list is set but has no elements, which counts as present, so no message is
            // expected. The body is the same as in the row without rules; only validation tells
            // the two apart.
            in.SetBucket("b").SetLifecycleConfiguration(
                Make<s3::LifecycleConfiguration>([](auto& c) { c.SetRules(ListOf<s3::LifecycleRule>({})); }));
          },
          b, lc + "</LifecycleConfiguration>"),
      In<s3::PutBucketLifecycleConfigurationInput>(
          "a rule without filter and status",
          [](auto& in) {
            in.SetBucket("b").SetLifecycleConfiguration(Make<s3::LifecycleConfiguration>([](auto& c) {
              // A single ID is enough for a body, but a rule needs a filter and a status. The
              // messages name the rule by its place, Rules[0], even when the list has just one.
              c.SetRules(ListOf<s3::LifecycleRule>({Make<s3::LifecycleRule>([](auto& r) { r.SetID("x"); })}));
            }));
          },
          b, lc + "<Rule><ID>x</ID></Rule></LifecycleConfiguration>",
          {"missing required field, PutBucketLifecycleConfigurationInput.LifecycleConfiguration.Rules[0].Filter.",
           "missing required field, PutBucketLifecycleConfigurationInput.LifecycleConfiguration.Rules[0].Status."}),
      In<s3::DeleteBucketLifecycleInput>("delete lifecycle", [](auto& in) { in.SetBucket(""); }, b, "/\n",
                                         {"minimum field size of 1, DeleteBucketLifecycleInput.Bucket."}),
      In<s3::PutBucketReplicationInput>(
          "replication: filter with And of a prefix and flattened tags",
          [](auto& in) {
            // A role is written here, while the next row with rules sets none and still passes its
            // check for that member. It is therefore optional in validation.
            in.SetBucket("b").SetReplicationConfiguration(Make<s3::ReplicationConfiguration>([](auto& c) {
              c.SetRole("role").SetRules(ListOf<s3::ReplicationRule>({Replicate([](auto& r) {
                // This replaces the empty filter that Replicate had set. All three kinds of
                // condition are given at once, And, Prefix and Tag, and no message is expected, so
                // validation does not demand a choice between them.
                r.SetFilter(Make<s3::ReplicationRuleFilter>([](auto& f) {
                   f.SetAnd(Make<s3::ReplicationRuleAndOperator>([](auto& a) {
                      // The tags inside And are flattened: two Tag elements follow the Prefix with
                      // nothing around them. The filter's own single tag uses the same element
                      // name one level up, so the decoder has to keep the two levels apart. The
                      // empty value of k2 is accepted.
                      a.SetPrefix("a/").SetTags(ListOf<s3::Tag>({TagOf("k1", "v1"), TagOf("k2", "")}));
                    }))
                       .SetPrefix("p/")
                       .SetTag(TagOf("k", "v"));
                 }))
                    .SetID("id")
                    .SetPrefix("old/");
              })}));
            }));
          },
          b,
          rc + "<Role>role</Role>" + rule +
              "<Filter><And><Prefix>a/</Prefix><Tag><Key>k1</Key><Value>v1</Value></Tag><Tag><Key>k2</Key><Value>"
              "</Value></Tag></And><Prefix>p/</Prefix><Tag><Key>k</Key><Value>v</Value></Tag></Filter><ID>id</ID>"
              "<Prefix>old/</Prefix><Priority>1</Priority><Status>Enabled</Status></Rule></ReplicationConfiguration>"),
      In<s3::PutBucketReplicationInput>("replication without configuration", [](auto& in) { in.SetBucket("b"); },
                                        b, "/b\n",
                                        {"missing required field, PutBucketReplicationInput.ReplicationConfiguration."}),
      In<s3::PutBucketReplicationInput>(
          "an empty third tag key; a destination without bucket",
          [](auto& in) {
            // Two rules with one problem each. The messages come in the order of the rules, and
            // the second names Rules[1], so an index belongs to its list and does not run on
            // across nested lists.
            in.SetBucket("b").SetReplicationConfiguration(Make<s3::ReplicationConfiguration>([](auto& c) {
              c.SetRules(ListOf<s3::ReplicationRule>(
                  {Replicate([](auto& r) {
                     r.SetFilter(Make<s3::ReplicationRuleFilter>([](auto& f) {
                       f.SetAnd(Make<s3::ReplicationRuleAndOperator>([](auto& a) {
                         // The null tag in the middle has two effects. Validation passes over it
                         // but still counts it, so the empty key behind it is reported as Tags[2].
                         // The builder writes it as "<Tag></Tag>", which is read back as a tag
                         // with nothing set and written the same way again.
                         a.SetTags(ListOf<s3::Tag>({TagOf("a", "1"), nullptr, TagOf("", "3")}));
                       }));
                     }));
                   }),
                   Replicate([](auto& r) { r.SetDestination(Make<s3::Destination>()); })}));
            }));
          },
          b,
          rc + rule +
              "<Filter><And><Tag><Key>a</Key><Value>1</Value></Tag><Tag></Tag><Tag><Key></Key><Value>3</Value></Tag>"
              "</And></Filter><Priority>1</Priority><Status>Enabled</Status></Rule><Rule><DeleteMarkerReplication>"
              "<Status>Disabled</Status></DeleteMarkerReplication><Destination></Destination><Filter></Filter>"
              "<Priority>1</Priority><Status>Enabled</Status></Rule></ReplicationConfiguration>",
          {"minimum field size of 1, PutBucketReplicationInput.ReplicationConfiguration.Rules[0].Filter.And.Tags[2]."
           "Key.",
           "missing required field, PutBucketReplicationInput.ReplicationConfiguration.Rules[1].Destination.Bucket."}),
      In<s3::PutBucketReplicationInput>(
          "an empty destination bucket passes",
          [](auto& in) {
            // The three buckets of this test follow different rules. An empty bucket of the
            // request itself is too short, a destination without a bucket is a missing field, and
            // a destination whose bucket is empty passes.
            in.SetBucket("b").SetReplicationConfiguration(Make<s3::ReplicationConfiguration>([](auto& c) {
              c.SetRules(ListOf<s3::ReplicationRule>({Replicate([](auto& r) {
                // The destination is replaced as a whole, so the bucket that Replicate had set is
                // gone and the body shows an empty Bucket element.
                r.SetDestination(Make<s3::Destination>([](auto& d) { d.SetBucket(""); }));
              })}));
            }));
          },
          b,
          rc + "<Rule><DeleteMarkerReplication><Status>Disabled</Status></DeleteMarkerReplication><Destination>"
               "<Bucket></Bucket></Destination><Filter></Filter><Priority>1</Priority><Status>Enabled</Status>"
               "</Rule></ReplicationConfiguration>"),
      Checked<s3::ReplicationRule>("a rule with nothing set", [](auto&) {},
                                   {"missing required field, ReplicationRule.DeleteMarkerReplication.",
                                    "missing required field, ReplicationRule.Destination.",
                                    "missing required field, ReplicationRule.Filter.",
                                    "missing required field, ReplicationRule.Priority.",
                                    "missing required field, ReplicationRule.Status."}),
      Checked<s3::ReplicationRuleFilter>(
          "a filter: And before Tag",
          [](auto& f) {
            // Tag is set before And, but the message about And is expected first. The order of the
            // messages follows the record and not the order of the setter calls.
            f.SetTag(TagOf("k", std::nullopt)).SetAnd(Make<s3::ReplicationRuleAndOperator>([](auto& a) {
              // The key is present and the value is not, so each of the two tags gives one
              // message. The one inside the list carries an index, the single one does not.
              a.SetTags(ListOf<s3::Tag>({TagOf("k", std::nullopt)}));
            }));
          },
          {"missing required field, ReplicationRuleFilter.And.Tags[0].Value.",
           "missing required field, ReplicationRuleFilter.Tag.Value."}),

      Out<s3::GetBucketLifecycleConfigurationOutput>(
          "lifecycle answer: the rules are children of any root", {},
          "<LifecycleConfiguration xmlns=\"" + kS3 +
              "\"><Rule><ID>a</ID><Filter><Prefix>x/</Prefix></Filter><Status>Enabled</Status><Expiration><Date>"
              "2024-03-05T08:09:10.250Z</Date></Expiration><Transition><Days>1</Days></Transition><Transition>"
              "<StorageClass>GLACIER</StorageClass></Transition></Rule><Rule><ID>b</ID></Rule>"
              "</LifecycleConfiguration>",
          R"({"Rules":[{"Expiration":{"Date":"2024-03-05T08:09:10.250Z"},"Filter":{"Prefix":"x/"},"ID":"a",)"
          R"("Status":"Enabled","Transitions":[{"Days":1},{"StorageClass":"GLACIER"}]},{"ID":"b"}]})"),
      Out<s3::GetBucketReplicationOutput>(
          "replication answer: the root is the payload", {},
          "<ReplicationConfiguration><Role>r</Role><Rule><Priority>2</Priority><Filter><And><Tag><Key>k</Key>"
          "<Value>v</Value></Tag><Tag><Key>l</Key></Tag></And></Filter><Destination><Bucket>d</Bucket>"
          "</Destination></Rule></ReplicationConfiguration>",
          R"({"ReplicationConfiguration":{"Role":"r","Rules":[{"Destination":{"Bucket":"d"},)"
          R"("Filter":{"And":{"Tags":[{"Key":"k","Value":"v"},{"Key":"l"}]}},"Priority":2}]}})"),
  });
}

// ---- retention, legal holds, protection, object lock ----

template <class T>
std::shared_ptr<T> DaysOf(int64_t days) {
  // One filler for the default, maximum and minimum retention records, which are separate types
  // with a SetDays each. The call fails to compile for a record without it.
  return Make<T>([=](T& r) { r.SetDays(days); });
}

// The retention records of the protection configuration have Validate because their days are
// required. Those of the object lock have none, so an object lock configuration is accepted with
// whatever its nested records hold.
TEST(ProtectionShapes, Family) {
  ExpectFamilies(
      {FamilyOf<s3::AddLegalHoldInput>(), FamilyOf<s3::AddLegalHoldOutput>(), FamilyOf<s3::DeleteLegalHoldInput>(),
       FamilyOf<s3::DeleteLegalHoldOutput>(), FamilyOf<s3::ListLegalHoldsInput>(),
       FamilyOf<s3::ListLegalHoldsOutput>(), FamilyOf<s3::LegalHold>(), FamilyOf<s3::ExtendObjectRetentionInput>(),
       FamilyOf<s3::ExtendObjectRetentionOutput>(), FamilyOf<s3::GetBucketProtectionConfigurationInput>(),
       FamilyOf<s3::GetBucketProtectionConfigurationOutput>(), FamilyOf<s3::PutBucketProtectionConfigurationInput>(),
       FamilyOf<s3::PutBucketProtectionConfigurationOutput>(), FamilyOf<s3::ProtectionConfiguration>(),
       FamilyOf<s3::BucketProtectionDefaultRetention>(), FamilyOf<s3::BucketProtectionMaximumRetention>(),
       FamilyOf<s3::BucketProtectionMinimumRetention>(), FamilyOf<s3::GetObjectLockConfigurationInput>(),
       FamilyOf<s3::GetObjectLockConfigurationOutput>(), FamilyOf<s3::PutObjectLockConfigurationInput>(),
       FamilyOf<s3::PutObjectLockConfigurationOutput>(), FamilyOf<s3::ObjectLockConfiguration>(),
       FamilyOf<s3::ObjectLockRule>(), FamilyOf<s3::DefaultRetention>(), FamilyOf<s3::GetObjectLegalHoldInput>(),
       FamilyOf<s3::GetObjectLegalHoldOutput>(), FamilyOf<s3::PutObjectLegalHoldInput>(),
       FamilyOf<s3::PutObjectLegalHoldOutput>(), FamilyOf<s3::ObjectLockLegalHold>(),
       FamilyOf<s3::GetObjectRetentionInput>(), FamilyOf<s3::GetObjectRetentionOutput>(),
       FamilyOf<s3::PutObjectRetentionInput>(), FamilyOf<s3::PutObjectRetentionOutput>(),
       FamilyOf<s3::ObjectLockRetention>()},
      {{"AddLegalHoldInput", "vb"},
       {"AddLegalHoldOutput", ""},
       {"DeleteLegalHoldInput", "vb"},
       {"DeleteLegalHoldOutput", ""},
       {"ListLegalHoldsInput", "vb"},
       {"ListLegalHoldsOutput", ""},
       {"LegalHold", ""},
       {"ExtendObjectRetentionInput", "vb"},
       {"ExtendObjectRetentionOutput", ""},
       {"GetBucketProtectionConfigurationInput", "vb"},
       {"GetBucketProtectionConfigurationOutput", ""},
       {"PutBucketProtectionConfigurationInput", "vb"},
       {"PutBucketProtectionConfigurationOutput", ""},
       {"ProtectionConfiguration", "v"},
       {"BucketProtectionDefaultRetention", "v"},
       {"BucketProtectionMaximumRetention", "v"},
       {"BucketProtectionMinimumRetention", "v"},
       {"GetObjectLockConfigurationInput", "vb"},
       {"GetObjectLockConfigurationOutput", ""},
       {"PutObjectLockConfigurationInput", "vb"},
       {"PutObjectLockConfigurationOutput", ""},
       {"ObjectLockConfiguration", ""},
       {"ObjectLockRule", ""},
       {"DefaultRetention", ""},
       {"GetObjectLegalHoldInput", "vb"},
       {"GetObjectLegalHoldOutput", ""},
       {"PutObjectLegalHoldInput", "vb"},
       {"PutObjectLegalHoldOutput", ""},
       {"ObjectLockLegalHold", ""},
       {"GetObjectRetentionInput", "vb"},
       {"GetObjectRetentionOutput", ""},
       {"PutObjectRetentionInput", "vb"},
       {"PutObjectRetentionOutput", ""},
       {"ObjectLockRetention", ""}});
  s3::AddLegalHoldInput none;
  // Here the whole error text is compared and not the single messages: a first line with the
  // count, then one line for each message, with a line break after the last. The arrow relies on
  // an error being returned, which the three unset required members ensure.
  EXPECT_EQ(none.Validate()->ErrorText(),
            "InvalidParameter: 3 validation error(s) found.\n"
            "- missing required field, AddLegalHoldInput.Bucket.\n"
            "- missing required field, AddLegalHoldInput.Key.\n"
            "- missing required field, AddLegalHoldInput.RetentionLegalHoldId.\n");
}

TEST(ProtectionShapes, Wire) {
  // The plus in {Key+} lets the key keep its slashes. The key "a b/c" becomes "/b/a%20b/c": the
  // space is escaped, the slash is not. In the query a space is written as a plus instead, so the
  // hold "h 1" reads "add=h+1".
  const std::string b = "/{Bucket}", k = "/{Bucket}/{Key+}";
  // A filler for a protection configuration that passes validation. The rows that need one fault
  // call it and then take a single part away, so their lists of messages hold one entry.
  auto complete = [](s3::ProtectionConfiguration& c) {
    // The default of 400 days lies outside the span from the minimum of 20 to the maximum of 10,
    // and that span is itself reversed. The row still expects no messages: validation asks whether
    // the days are there and does not compare the three.
    c.SetDefaultRetention(DaysOf<s3::BucketProtectionDefaultRetention>(400))
        .SetEnablePermanentRetention(false)
        .SetMaximumRetention(DaysOf<s3::BucketProtectionMaximumRetention>(10))
        .SetMinimumRetention(DaysOf<s3::BucketProtectionMinimumRetention>(20))
        .SetStatus("Retention");
  };
  // The answers hold dates with and without a fraction, and the JSON gives both three digits:
  // 08:09:10Z becomes 08:09:10.000Z and 08:09:10.500Z stays. The items of the list of legal holds
  // are elements named "member".
  RunRows({
      In<s3::AddLegalHoldInput>("add a legal hold",
                                [](auto& in) { in.SetBucket("b").SetKey("a b/c").SetRetentionLegalHoldId("h 1"); }, k,
                                "/b/a%20b/c?add=h+1\n"),
      In<s3::AddLegalHoldInput>("empty bucket and key", [](auto& in) {
        // With both path members empty the path shrinks to "/", without a second slash. Bucket and
        // key have a minimum size and are reported. The hold's identifier has none, so its empty
        // text passes and is sent as "add=".
        in.SetBucket("").SetKey("").SetRetentionLegalHoldId("");
      }, k, "/?add=\n",
                                {"minimum field size of 1, AddLegalHoldInput.Bucket.",
                                 "minimum field size of 1, AddLegalHoldInput.Key."}),
      In<s3::DeleteLegalHoldInput>("remove a legal hold", [](auto& in) {
        // The same member, RetentionLegalHoldId, has another query name in each operation: "add"
        // when a hold is added and "remove" here.
        in.SetBucket("b").SetKey("k").SetRetentionLegalHoldId("h");
      }, k, "/b/k?remove=h\n"),
      In<s3::DeleteLegalHoldInput>("remove without identifier", [](auto& in) { in.SetBucket("b").SetKey("k"); }, k,
                                   "/b/k\n", {"missing required field, DeleteLegalHoldInput.RetentionLegalHoldId."}),
      In<s3::ExtendObjectRetentionInput>(
          "extend retention: the store's headers, the date in ISO 8601",
          [](auto& in) {
            // These members are sent as headers, so the request has no body. The zero and the -1
            // are written like any other number, since only an unset member is left out, and the
            // date uses the ISO form.
            in.SetAdditionalRetentionPeriod(5)
                .SetBucket("b")
                .SetExtendRetentionFromCurrentTime(0)
                .SetKey("k")
                .SetNewRetentionExpirationDate(kT)
                .SetNewRetentionPeriod(-1);
          },
          k,
          "/b/k\nAdditional-Retention-Period: 5\nExtend-Retention-From-Current-Time: 0\n"
          "New-Retention-Expiration-Date: 2024-03-05T08:09:10Z\nNew-Retention-Period: -1\n"),
      In<s3::ExtendObjectRetentionInput>("extend with only bucket and key", [](auto& in) {
        // None of the four members that describe the extension is required, so this request passes
        // validation and carries no header.
        in.SetBucket("b").SetKey("k");
      }, k, "/b/k\n"),
      In<s3::PutBucketProtectionConfigurationInput>(
          "protection: no namespace on its payload",
          [=](auto& in) { in.SetBucket("b").SetProtectionConfiguration(Make<s3::ProtectionConfiguration>(complete)); },
          b,
          "/b\n<ProtectionConfiguration><DefaultRetention><Days>400</Days></DefaultRetention>"
          "<EnablePermanentRetention>false</EnablePermanentRetention><MaximumRetention><Days>10</Days>"
          "</MaximumRetention><MinimumRetention><Days>20</Days></MinimumRetention><Status>Retention</Status>"
          "</ProtectionConfiguration>"),
      In<s3::PutBucketProtectionConfigurationInput>(
          "protection with nothing set",
          [](auto& in) { in.SetBucket("b").SetProtectionConfiguration(Make<s3::ProtectionConfiguration>()); }, b,
          "/b\n<ProtectionConfiguration></ProtectionConfiguration>",
          {"missing required field, PutBucketProtectionConfigurationInput.ProtectionConfiguration.DefaultRetention.",
           "missing required field, PutBucketProtectionConfigurationInput.ProtectionConfiguration.MaximumRetention.",
           "missing required field, PutBucketProtectionConfigurationInput.ProtectionConfiguration.MinimumRetention.",
           "missing required field, PutBucketProtectionConfigurationInput.ProtectionConfiguration.Status."}),
      In<s3::PutBucketProtectionConfigurationInput>(
          "default retention without days",
          [=](auto& in) {
            in.SetBucket("b").SetProtectionConfiguration(Make<s3::ProtectionConfiguration>([=](auto& c) {
              // The order matters: the complete record is filled first and one part is replaced
              // afterwards. Called last, the filler would put the 400 days back and the expected
              // message would not appear.
              complete(c);
              // The retention record is present but has no days, so the message goes one level
              // deeper than in the row with nothing set: "DefaultRetention.Days" and not
              // "DefaultRetention". The body has the empty element.
              c.SetDefaultRetention(Make<s3::BucketProtectionDefaultRetention>());
            }));
          },
          b,
          "/b\n<ProtectionConfiguration><DefaultRetention></DefaultRetention><EnablePermanentRetention>false"
          "</EnablePermanentRetention><MaximumRetention><Days>10</Days></MaximumRetention><MinimumRetention><Days>20"
          "</Days></MinimumRetention><Status>Retention</Status></ProtectionConfiguration>",
          {"missing required field, "
           "PutBucketProtectionConfigurationInput.ProtectionConfiguration.DefaultRetention.Days."}),
      Checked<s3::ProtectionConfiguration>(
          "minimum retention without days",
          [=](auto& c) {
            complete(c);
            // The same kind of fault as in the row above, checked on the nested record alone. The
            // path in the message therefore begins with ProtectionConfiguration.
            c.SetMinimumRetention(Make<s3::BucketProtectionMinimumRetention>());
          },
          {"missing required field, ProtectionConfiguration.MinimumRetention.Days."}),
      In<s3::PutObjectLockConfigurationInput>(
          "object lock with token and payer",
          [](auto& in) {
            // Token, owner and payer become headers, and their order in the expected text is by
            // header name: the token's header, x-amz-bucket-object-lock-token, comes first
            // although it is set last.
            in.SetBucket("b")
                .SetExpectedBucketOwner("o")
                .SetObjectLockConfiguration(Make<s3::ObjectLockConfiguration>([](auto& c) {
                  c.SetObjectLockEnabled("Enabled").SetRule(Make<s3::ObjectLockRule>([](auto& r) {
                    r.SetDefaultRetention(Make<s3::DefaultRetention>([](auto& d) {
                      // Days and years are both given and both are written. DefaultRetention has
                      // no Validate, so nothing objects to the pair.
                      d.SetDays(1).SetMode("COMPLIANCE").SetYears(2);
                    }));
                  }));
                }))
                .SetRequestPayer("requester")
                .SetToken("t");
          },
          b,
          "/b\nx-amz-bucket-object-lock-token: t\nx-amz-expected-bucket-owner: o\nx-amz-request-payer: requester\n"
          "<ObjectLockConfiguration xmlns=\"" + kS3 +
              "\"><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention><Days>1</Days><Mode>"
              "COMPLIANCE</Mode><Years>2</Years></DefaultRetention></Rule></ObjectLockConfiguration>"),
      In<s3::PutObjectLockConfigurationInput>("object lock without payload", [](auto& in) { in.SetBucket("b"); }, b,
                                              "/b\n"),
      In<s3::PutObjectLegalHoldInput>(
          "object legal hold of a version",
          [](auto& in) {
            // The root element is LegalHold, after the member, and not ObjectLockLegalHold, after
            // the type. The version goes into the query, so the body holds the status alone.
            in.SetBucket("b").SetKey("k").SetVersionId("v1").SetLegalHold(
                Make<s3::ObjectLockLegalHold>([](auto& h) { h.SetStatus("ON"); }));
          },
          k, "/b/k?versionId=v1\n<LegalHold xmlns=\"" + kS3 + "\"><Status>ON</Status></LegalHold>"),
      In<s3::PutObjectRetentionInput>(
          "object retention",
          [](auto& in) {
            // The flag is sent as a header with the text "true". As with the legal hold, the root
            // is named Retention after the member, and the date inside uses the ISO form without a
            // fraction.
            in.SetBucket("b").SetKey("k").SetBypassGovernanceRetention(true).SetRetention(
                Make<s3::ObjectLockRetention>([](auto& r) { r.SetMode("GOVERNANCE").SetRetainUntilDate(kT); }));
          },
          k,
          "/b/k\nx-amz-bypass-governance-retention: true\n<Retention xmlns=\"" + kS3 +
              "\"><Mode>GOVERNANCE</Mode><RetainUntilDate>2024-03-05T08:09:10Z</RetainUntilDate></Retention>"),
      In<s3::GetObjectRetentionInput>("retention of an absent key", [](auto& in) { in.SetBucket("b"); }, k,
                                      "/b/{Key+}\n", {"missing required field, GetObjectRetentionInput.Key."}),

      Out<s3::ListLegalHoldsOutput>(
          "legal holds as \"member\" items", {},
          "<ListLegalHoldsResult><CreateTime>2024-03-05T08:09:10Z</CreateTime><LegalHolds><member><ID>h1</ID>"
          "<Date>2024-03-05T08:09:10.500Z</Date></member><member><ID>h2</ID></member></LegalHolds>"
          "<RetentionPeriod>30</RetentionPeriod><RetentionPeriodExpirationDate>2024-03-05T08:09:10Z"
          "</RetentionPeriodExpirationDate></ListLegalHoldsResult>",
          R"({"CreateTime":"2024-03-05T08:09:10.000Z","LegalHolds":[{"Date":"2024-03-05T08:09:10.500Z","ID":"h1"},)"
          R"({"ID":"h2"}],"RetentionPeriod":30,"RetentionPeriodExpirationDate":"2024-03-05T08:09:10.000Z"})"),
      Out<s3::GetBucketProtectionConfigurationOutput>(
          "protection answer", {},
          "<ProtectionConfiguration><Status>Retention</Status><MinimumRetention><Days>1</Days></MinimumRetention>"
          "<EnablePermanentRetention>true</EnablePermanentRetention></ProtectionConfiguration>",
          R"({"ProtectionConfiguration":{"EnablePermanentRetention":true,"MinimumRetention":{"Days":1},)"
          R"("Status":"Retention"}})"),
      Out<s3::GetObjectLockConfigurationOutput>(
          "object lock answer", {},
          "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention><Years>1"
          "</Years></DefaultRetention></Rule></ObjectLockConfiguration>",
          R"({"ObjectLockConfiguration":{"ObjectLockEnabled":"Enabled","Rule":{"DefaultRetention":{"Years":1}}}})"),
      Out<s3::GetObjectLegalHoldOutput>("legal hold answer", {}, "<LegalHold><Status>OFF</Status></LegalHold>",
                                        R"({"LegalHold":{"Status":"OFF"}})"),
      Out<s3::GetObjectRetentionOutput>(
          "retention answer", {},
          "<Retention><Mode>GOVERNANCE</Mode><RetainUntilDate>2024-03-05T08:09:10Z</RetainUntilDate></Retention>",
          R"({"Retention":{"Mode":"GOVERNANCE","RetainUntilDate":"2024-03-05T08:09:10.000Z"}})"),
      Out<s3::PutObjectRetentionOutput>("request charged", {{"x-amz-request-charged", "requester"}}, "",
                                        R"({"RequestCharged":"requester"})"),
  });
}

// ---- CORS and website ----

std::shared_ptr<s3::CORSRule> Cors(tessel::objstore::shape::TextList methods, tessel::objstore::shape::TextList origins) {
  auto r = std::make_shared<s3::CORSRule>();
  // The lists are assigned as they come, so nullptr leaves a list absent. One row uses this to get
  // a rule in which both required lists are missing.
  r->AllowedMethods = std::move(methods);
  r->AllowedOrigins = std::move(origins);
  return r;
}

// The website's nested records have Validate where a member of theirs is required or has a minimum
// size. Condition and Redirect have none, which fits the rows below that fill a redirect with
// unusual texts or leave it empty.
TEST(CorsWebsiteShapes, Family) {
  ExpectFamilies(
      {FamilyOf<s3::GetBucketCorsInput>(), FamilyOf<s3::DeleteBucketCorsInput>(), FamilyOf<s3::GetBucketWebsiteInput>(),
       FamilyOf<s3::DeleteBucketWebsiteInput>(), FamilyOf<s3::PutBucketCorsOutput>(),
       FamilyOf<s3::DeleteBucketCorsOutput>(), FamilyOf<s3::PutBucketWebsiteOutput>(),
       FamilyOf<s3::DeleteBucketWebsiteOutput>(), FamilyOf<s3::GetBucketCorsOutput>(),
       FamilyOf<s3::PutBucketCorsInput>(), FamilyOf<s3::CORSConfiguration>(), FamilyOf<s3::CORSRule>(),
       FamilyOf<s3::GetBucketWebsiteOutput>(), FamilyOf<s3::PutBucketWebsiteInput>(),
       FamilyOf<s3::WebsiteConfiguration>(), FamilyOf<s3::IndexDocument>(), FamilyOf<s3::ErrorDocument>(),
       FamilyOf<s3::RedirectAllRequestsTo>(), FamilyOf<s3::RoutingRule>(), FamilyOf<s3::Condition>(),
       FamilyOf<s3::Redirect>()},
      {{"GetBucketCorsInput", "vb"},
       {"DeleteBucketCorsInput", "vb"},
       {"GetBucketWebsiteInput", "vb"},
       {"DeleteBucketWebsiteInput", "vb"},
       {"PutBucketCorsOutput", ""},
       {"DeleteBucketCorsOutput", ""},
       {"PutBucketWebsiteOutput", ""},
       {"DeleteBucketWebsiteOutput", ""},
       {"GetBucketCorsOutput", ""},
       {"PutBucketCorsInput", "vb"},
       {"CORSConfiguration", "v"},
       {"CORSRule", "v"},
       {"GetBucketWebsiteOutput", ""},
       {"PutBucketWebsiteInput", "vb"},
       {"WebsiteConfiguration", "v"},
       {"IndexDocument", "v"},
       {"ErrorDocument", "v"},
       {"RedirectAllRequestsTo", "v"},
       {"RoutingRule", "v"},
       {"Condition", ""},
       {"Redirect", ""}});
  // An output without set members prints the same way as in the bucket configuration test.
  EXPECT_EQ(s3::PutBucketCorsOutput().String(), "{\n\n}");
}

// Rows for the two configurations share this test. Each group covers a full document, a document
// with required parts missing, and one or two that are empty yet accepted, before the answers at
// the end.
TEST(CorsWebsiteShapes, Wire) {
  const std::string b = "/{Bucket}";
  // Usable only where no header is expected, because the body starts right after the path line.
  // The first full CORS row sends the owner as a header and therefore writes its text out.
  const std::string cors = "/b\n<CORSConfiguration xmlns=\"" + kS3 + "\">";
  const std::string site = "/b\n<WebsiteConfiguration xmlns=\"" + kS3 + "\">";
  // The last answer has a routing rule with a condition and no redirect. A request with such a
  // rule is reported, but an answer is decoded without validation and shows the rule as it came.
  RunRows({
      In<s3::GetBucketCorsInput>("only the bucket", [](auto& in) { in.SetBucket("b"); }, b, "/b\n"),
      In<s3::PutBucketCorsInput>("cors: nothing set", [](auto&) {}, b, "/{Bucket}\n",
                                 {"missing required field, PutBucketCorsInput.Bucket.",
                                  "missing required field, PutBucketCorsInput.CORSConfiguration."}),
      In<s3::PutBucketCorsInput>(
          "cors rules and their lists flattened",
          [](auto& in) {
            in.SetBucket("b").SetExpectedBucketOwner("o").SetCORSConfiguration(
                Make<s3::CORSConfiguration>([](auto& c) {
                  // The rule is held in a local so that the optional members can be added to it
                  // before it goes into the list. The second rule has just the two required lists.
                  auto full = Cors(Texts({"GET", "PUT"}), Texts({"*"}));
                  // The members have plural names and their elements singular ones: ExposeHeaders
                  // gives one ExposeHeader element for each text, with nothing around them. A
                  // maximum age of zero is set and so it is written.
                  full->SetAllowedHeaders(Texts({"x-a"})).SetExposeHeaders(Texts({"ETag", "x-b"})).SetMaxAgeSeconds(0);
                  c.SetCORSRules(ListOf<s3::CORSRule>({full, Cors(Texts({"HEAD"}), Texts({"https://a", "https://b"}))}));
                }));
          },
          b,
          "/b\nx-amz-expected-bucket-owner: o\n<CORSConfiguration xmlns=\"" + kS3 +
              "\"><CORSRule><AllowedHeader>x-a</AllowedHeader><AllowedMethod>GET</AllowedMethod><AllowedMethod>PUT"
              "</AllowedMethod><AllowedOrigin>*</AllowedOrigin><ExposeHeader>ETag</ExposeHeader><ExposeHeader>x-b"
              "</ExposeHeader><MaxAgeSeconds>0</MaxAgeSeconds></CORSRule><CORSRule><AllowedMethod>HEAD</AllowedMethod>"
              "<AllowedOrigin>https://a</AllowedOrigin><AllowedOrigin>https://b</AllowedOrigin></CORSRule>"
              "</CORSConfiguration>"),
      In<s3::PutBucketCorsInput>(
          "cors without rules",
          [](auto& in) { in.SetBucket("b").SetCORSConfiguration(Make<s3::CORSConfiguration>()); }, b,
          cors + "</CORSConfiguration>", {"missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules."}),
      In<s3::PutBucketCorsInput>(
          "cors with an empty rule list",
          [](auto& in) {
            // As with the lifecycle rules, a list that is present but empty satisfies the
            // requirement, while the row before this one, without a list, gets a message. Both
            // send the same body.
            in.SetBucket("b").SetCORSConfiguration(
                Make<s3::CORSConfiguration>([](auto& c) { c.SetCORSRules(ListOf<s3::CORSRule>({})); }));
          },
          b, cors + "</CORSConfiguration>"),
      In<s3::PutBucketCorsInput>(
          "a rule with neither methods nor origins",
          [](auto& in) {
            in.SetBucket("b").SetCORSConfiguration(Make<s3::CORSConfiguration>([](auto& c) {
              // The rule exists, so the list is not empty, but neither of its required lists is
              // set. Two messages result, and the body has an empty CORSRule element for it.
              c.SetCORSRules(ListOf<s3::CORSRule>({Cors(nullptr, nullptr)}));
            }));
          },
          b, cors + "<CORSRule></CORSRule></CORSConfiguration>",
          {"missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules[0].AllowedMethods.",
           "missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules[0].AllowedOrigins."}),
      In<s3::PutBucketWebsiteInput>(
          "website: documents, a redirect of all requests, wrapped routing rules",
          [](auto& in) {
            // Validation accepts a redirect of all requests together with an index document and
            // routing rules. It checks each part by itself and does not ask whether the parts go
            // together.
            in.SetBucket("b").SetWebsiteConfiguration(Make<s3::WebsiteConfiguration>([](auto& w) {
              w.SetErrorDocument(Make<s3::ErrorDocument>([](auto& e) { e.SetKey("err.html"); }))
                  .SetIndexDocument(Make<s3::IndexDocument>([](auto& i) { i.SetSuffix("index.html"); }))
                  .SetRedirectAllRequestsTo(Make<s3::RedirectAllRequestsTo>([](auto& r) {
                    r.SetHostName("h").SetProtocol("https");
                  }))
                  .SetRoutingRules(ListOf<s3::RoutingRule>({Make<s3::RoutingRule>([](auto& r) {
                    // Unlike the CORS rules, the routing rules are wrapped: a RoutingRules element
                    // holds one RoutingRule element for each item.
                    r.SetCondition(Make<s3::Condition>([](auto& c) {
                       // The error code is a text and not a number, which is why it is given in
                       // quotes here.
                       c.SetHttpErrorCodeReturnedEquals("404").SetKeyPrefixEquals("docs/");
                     }))
                        .SetRedirect(Make<s3::Redirect>([](auto& d) {
                          // The redirect code is a text as well, and "three-oh-one" passes through
                          // unchanged, which shows that neither validation nor the builder reads
                          // it as a number. The empty protocol is kept as an empty element, and
                          // both ways of replacing a key may be set at once.
                          d.SetHostName("h2")
                              .SetHttpRedirectCode("three-oh-one")
                              .SetProtocol("")
                              .SetReplaceKeyPrefixWith("d/")
                              .SetReplaceKeyWith("x");
                        }));
                  })}));
            }));
          },
          b,
          site + "<ErrorDocument><Key>err.html</Key></ErrorDocument><IndexDocument><Suffix>index.html</Suffix>"
                 "</IndexDocument><RedirectAllRequestsTo><HostName>h</HostName><Protocol>https</Protocol>"
                 "</RedirectAllRequestsTo><RoutingRules><RoutingRule><Condition><HttpErrorCodeReturnedEquals>404"
                 "</HttpErrorCodeReturnedEquals><KeyPrefixEquals>docs/</KeyPrefixEquals></Condition><Redirect>"
                 "<HostName>h2</HostName><HttpRedirectCode>three-oh-one</HttpRedirectCode><Protocol></Protocol>"
                 "<ReplaceKeyPrefixWith>d/</ReplaceKeyPrefixWith><ReplaceKeyWith>x</ReplaceKeyWith></Redirect>"
                 "</RoutingRule></RoutingRules></WebsiteConfiguration>"),
      In<s3::PutBucketWebsiteInput>(
          "index without suffix, second routing rule without redirect",
          [](auto& in) {
            in.SetBucket("b").SetWebsiteConfiguration(Make<s3::WebsiteConfiguration>([](auto& w) {
              // The first routing rule has an empty redirect, and that is enough; the second has
              // none and is reported as RoutingRules[1].Redirect. In the same way the index
              // document is present, so the message is about its suffix and not about the
              // document.
              w.SetIndexDocument(Make<s3::IndexDocument>())
                  .SetRoutingRules(ListOf<s3::RoutingRule>(
                      {Make<s3::RoutingRule>([](auto& r) { r.SetRedirect(Make<s3::Redirect>()); }),
                       Make<s3::RoutingRule>()}));
            }));
          },
          b,
          site + "<IndexDocument></IndexDocument><RoutingRules><RoutingRule><Redirect></Redirect></RoutingRule>"
                 "<RoutingRule></RoutingRule></RoutingRules></WebsiteConfiguration>",
          {"missing required field, PutBucketWebsiteInput.WebsiteConfiguration.IndexDocument.Suffix.",
           "missing required field, PutBucketWebsiteInput.WebsiteConfiguration.RoutingRules[1].Redirect."}),
      In<s3::PutBucketWebsiteInput>(
          "an empty error document key, a redirect without host",
          [](auto& in) {
            in.SetBucket("b").SetWebsiteConfiguration(Make<s3::WebsiteConfiguration>([](auto& w) {
              // Two kinds of message meet here. The error document's key is set but empty and
              // falls below the minimum size of 1, while the redirect's host name is not set at
              // all and counts as missing. A key that was not set would give the other message.
              w.SetErrorDocument(Make<s3::ErrorDocument>([](auto& e) { e.SetKey(""); }))
                  .SetRedirectAllRequestsTo(Make<s3::RedirectAllRequestsTo>());
            }));
          },
          b,
          site + "<ErrorDocument><Key></Key></ErrorDocument><RedirectAllRequestsTo></RedirectAllRequestsTo>"
                 "</WebsiteConfiguration>",
          {"minimum field size of 1, PutBucketWebsiteInput.WebsiteConfiguration.ErrorDocument.Key.",
           "missing required field, PutBucketWebsiteInput.WebsiteConfiguration.RedirectAllRequestsTo.HostName."}),
      In<s3::PutBucketWebsiteInput>(
          "an empty website configuration",
          [](auto& in) { in.SetBucket("b").SetWebsiteConfiguration(Make<s3::WebsiteConfiguration>()); }, b,
          site + "</WebsiteConfiguration>"),

      Out<s3::GetBucketCorsOutput>(
          "cors answer", {},
          "<CORSConfiguration><CORSRule><AllowedMethod>GET</AllowedMethod><AllowedMethod>PUT</AllowedMethod>"
          "<AllowedOrigin>*</AllowedOrigin><MaxAgeSeconds>3000</MaxAgeSeconds></CORSRule><CORSRule><ExposeHeader>"
          "ETag</ExposeHeader></CORSRule></CORSConfiguration>",
          R"({"CORSRules":[{"AllowedMethods":["GET","PUT"],"AllowedOrigins":["*"],"MaxAgeSeconds":3000},)"
          R"({"ExposeHeaders":["ETag"]}]})"),
      Out<s3::GetBucketWebsiteOutput>(
          "website answer", {},
          "<WebsiteConfiguration xmlns=\"" + kS3 +
              "\"><IndexDocument><Suffix>i.html</Suffix></IndexDocument><RoutingRules><RoutingRule><Redirect>"
              "<HttpRedirectCode>302</HttpRedirectCode></Redirect></RoutingRule><RoutingRule><Condition>"
              "<KeyPrefixEquals>a</KeyPrefixEquals></Condition></RoutingRule></RoutingRules></WebsiteConfiguration>",
          R"({"IndexDocument":{"Suffix":"i.html"},"RoutingRules":[{"Redirect":{"HttpRedirectCode":"302"}},)"
          R"({"Condition":{"KeyPrefixEquals":"a"}}]})"),
  });
}

}  // namespace
