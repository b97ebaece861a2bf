// The bucket configuration shapes: bucket life, access control, logging, versioning and the
// public-access block. Each row fills one record and compares the request
// (path, query, headers, body) or the decoded answer with the expected text; request bodies are
// also read back and written again.
#include <gtest/gtest.h>

#include <functional>

#include "bucket_rows.h"
#include "objstore/service/s3/s3.h"

namespace s3 = tessel::objstore::service::s3;
using namespace tessel::bucketrows;

namespace {

// Builds the grantee that the access-control and logging rows share. It covers three cases: a kind
// with an id, a kind alone, and, through std::nullopt, no kind at all, which the validation rows
// need. The result is a shared_ptr, so a row can hand it straight to SetGrantee or first fill in
// more members.
std::shared_ptr<s3::Grantee> Who(std::optional<std::string> type, std::string id = "") {
  auto g = std::make_shared<s3::Grantee>();
  // Assigned to the member directly because the argument is itself optional: std::nullopt has to
  // arrive as an absent Type, which is a different case from a Type holding an empty string.
  g->Type = std::move(type);
  // An empty id means the ID stays unset, so no ID element is expected. Who("Group") on its own
  // gives a Grantee element with just its xsi:type attribute and no children.
  if (!id.empty()) g->SetID(id);
  return g;
}

// Checks what the shapes say about themselves, without building a request: their family entry, how
// an empty record prints, what a getter returns for an absent member, and which value set a member
// is tagged with.
TEST(BucketConfigurationShapes, Family) {
  // Both lists name the same 35 shapes in the same order, so a new shape belongs at the same place
  // in each. In the expected list "vb" goes with the Input shapes, and a lone "v" with the six
  // nested shapes that hold a required field or lead down to one, such as Grant, whose Grantee
  // needs a Type. The versioning and public-access configurations have no "v", and the Wire rows
  // expect no error from inside them either.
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
  // A record with nothing set prints as two braces around one blank line. Unset members are left
  // out instead of being listed as null or empty.
  EXPECT_EQ(s3::DeleteBucketOutput().String(), "{\n\n}");
  // The same text is expected from an input with many members, so printing depends on what is set
  // and not on what the shape declares.
  EXPECT_EQ(s3::CreateBucketInput().String(), "{\n\n}");
  // The getter turns an absent bucket into an empty string, so its result can't tell absent from
  // empty. The Wire rows keep the two apart: absent leaves "{Bucket}" in the path and reports a
  // missing field, while empty gives "/" and reports the minimum size.
  EXPECT_EQ(s3::GetBucketAclInput().getBucket(), "");
  // The two MFADelete members share an element but not their value sets.
  EXPECT_STREQ(TagsOf(s3::VersioningConfiguration::Info(), "MFADelete").enum_name, "MFADelete");
  EXPECT_STREQ(TagsOf(s3::GetBucketVersioningOutput::Info(), "MFADelete").enum_name, "MFADeleteStatus");
  // Permission has the same split: a logging grant and an access-control grant use one member name
  // with different value sets, so TargetGrant and Grant can't stand in for each other.
  EXPECT_STREQ(TagsOf(s3::TargetGrant::Info(), "Permission").enum_name, "BucketLogsPermission");
  EXPECT_STREQ(TagsOf(s3::Grant::Info(), "Permission").enum_name, "Permission");
  // ACL travels as the x-amz-acl header and not in the body, yet it carries a value-set tag like
  // the body members above.
  EXPECT_STREQ(TagsOf(s3::CreateBucketInput::Info(), "ACL").enum_name, "BucketCannedACL");
}

// Checks requests and answers as text. An In row gives a name, a function that fills the input,
// the path template, the expected request and, optionally, the expected validation messages. An
// Out row gives a name, response headers, a response body and the decoded record as JSON. A
// failing In row still states its full request text, so building the request doesn't depend on
// passing validation.
TEST(BucketConfigurationShapes, Wire) {
  // Path template shared by the In rows. "b" turns it into "/b", an empty bucket into "/", and an
  // absent bucket leaves the placeholder as it stands.
  const std::string b = "/{Bucket}";
  // In the expected request the path comes first, then one "name: value" line per header in
  // alphabetical order, then the body. The Out rows near the end fix what decoding ignores. Text
  // directly in a LocationConstraint root decodes to nothing, while a LocationConstraint child of
  // the root is read. Element names are matched by exact case, so MfaDelete fills the member and
  // MFADelete is skipped. BlockPublicPolicy does not show up in the decoded record.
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
            // Each member set here becomes a header except the bucket, which goes into the path,
            // and the configuration, which becomes the body. Object lock is set to false on
            // purpose: a set false is still sent as "false", whereas the next row, with just a
            // bucket, sends no headers at all.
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
          "<CreateBucketConfiguration xmlns=\"" S3NS "\"><LocationConstraint>eu-de</LocationConstraint></CreateBucketConfiguration>"),
      In<s3::CreateBucketInput>("create without configuration", [](auto& in) { in.SetBucket("b"); }, b, "/b\n"),
      In<s3::PutBucketAclInput>(
          "acl document: grantee kind as xsi:type, a wrapped list of Grant",
          [](auto& in) {
            // The policy is the payload, so its own name is the root element and carries the
            // namespace. Its children are expected in alphabetical order, AccessControlList before
            // Owner, and inside Owner DisplayName before ID, although the ID is set first.
            in.SetBucket("b").SetAccessControlPolicy(Make<s3::AccessControlPolicy>([](auto& p) {
              // The member is called Grants but is written as AccessControlList, with one Grant
              // element for each entry.
              p.SetGrants(ListOf<s3::Grant>({Make<s3::Grant>([](auto& g) {
                             g.SetGrantee(Who("CanonicalUser", "u1")).SetPermission("READ");
                           }),
                                             Make<s3::Grant>([](auto& g) {
                                               // Kept in a local because this grantee needs members
                                               // that Who doesn't take; the pointer is handed to
                                               // the grant once they are set.
                                               auto who = Who("Group");
                                               // Set in the order URI, DisplayName, EmailAddress
                                               // but expected as DisplayName, EmailAddress, URI, so
                                               // the order of the calls has no effect on the body.
                                               who->SetURI("http://g").SetDisplayName("d").SetEmailAddress("e@x");
                                               // An empty permission counts as set and is written
                                               // as an empty Permission element. A grant whose
                                               // permission was never set has no such element, as
                                               // the row with the three grants shows.
                                               g.SetGrantee(who).SetPermission("");
                                             })}))
                  .SetOwner(Make<s3::Owner>([](auto& o) { o.SetID("own").SetDisplayName("me"); }));
            }));
          },
          b,
          "/b\n<AccessControlPolicy xmlns=\"" S3NS "\"><AccessControlList><Grant><Grantee " XSI " xsi:type=\"CanonicalUser\"><ID>u1</ID></Grantee><Permission>READ</Permission></Grant><Grant><Grantee " XSI " xsi:type=\"Group\"><DisplayName>d</DisplayName><EmailAddress>e@x</EmailAddress><URI>http://g</URI>"
              "</Grantee><Permission></Permission></Grant></AccessControlList><Owner><DisplayName>me</DisplayName>"
              "<ID>own</ID></Owner></AccessControlPolicy>"),
      In<s3::PutBucketAclInput>(
          "canned acl only: no body",
          [](auto& in) { in.SetBucket("b").SetACL("public-read").SetGrantWriteACP("id=9"); }, b,
          "/b\nx-amz-acl: public-read\nx-amz-grant-write-acp: id=9\n"),
      In<s3::PutBucketAclInput>(
          "the grantee of the third grant lacks its kind; the second has none",
          [](auto& in) {
            // Exactly one message is expected from three grants. Its path runs from the input down
            // through each member, with the list position counted from zero, so the third grant is
            // Grants[2].
            in.SetBucket("b").SetAccessControlPolicy(Make<s3::AccessControlPolicy>([](auto& p) {
              // The second grant is wholly empty and passes: a missing Grantee is no error, and
              // Type is demanded only of a grantee that is present.
              p.SetGrants(ListOf<s3::Grant>({Make<s3::Grant>([](auto& g) { g.SetGrantee(Who("Group")); }),
                                             Make<s3::Grant>(), Make<s3::Grant>([](auto& g) {
                                               // Without a kind the xsi:type attribute is dropped,
                                               // but the XSI text still stands in the Grantee tag
                                               // and the ID is written as usual.
                                               g.SetGrantee(Who(std::nullopt, "x"));
                                             })}));
            }));
          },
          b,
          "/b\n<AccessControlPolicy xmlns=\"" S3NS "\"><AccessControlList><Grant><Grantee " XSI " xsi:type=\"Group\"></Grantee></Grant><Grant></Grant><Grant><Grantee " XSI "><ID>x</ID></Grantee></Grant></AccessControlList></AccessControlPolicy>",
          {"missing required field, PutBucketAclInput.AccessControlPolicy.Grants[2].Grantee.Type."}),
      In<s3::PutBucketLoggingInput>("logging: nothing set", [](auto&) {}, b, "/{Bucket}\n",
                                    {"missing required field, PutBucketLoggingInput.Bucket.",
                                     "missing required field, PutBucketLoggingInput.BucketLoggingStatus."}),
      In<s3::PutBucketLoggingInput>(
          "logging target with grants under \"TargetGrants\"/\"Grant\"",
          [](auto& in) {
            in.SetBucket("b").SetBucketLoggingStatus(Make<s3::BucketLoggingStatus>([](auto& s) {
              s.SetLoggingEnabled(Make<s3::LoggingEnabled>([](auto& l) {
                // The list element is TargetGrants and its entries are named Grant, not
                // TargetGrant after their type. Prefix and grants are set in the reverse of a
                // swapped pair only in name: the body order is TargetBucket, TargetGrants,
                // TargetPrefix.
                l.SetTargetBucket("logs")
                    .SetTargetGrants(ListOf<s3::TargetGrant>({Make<s3::TargetGrant>([](auto& g) {
                      g.SetGrantee(Who("CustomerByEmail")).SetPermission("WRITE");
                    })}))
                    .SetTargetPrefix("p/");
              }));
            }));
          },
          b,
          "/b\n<BucketLoggingStatus xmlns=\"" S3NS "\"><LoggingEnabled><TargetBucket>logs</TargetBucket><TargetGrants><Grant><Grantee " XSI " xsi:type=\"CustomerByEmail\"></Grantee><Permission>WRITE</Permission></Grant></TargetGrants>"
              "<TargetPrefix>p/</TargetPrefix></LoggingEnabled></BucketLoggingStatus>"),
      In<s3::PutBucketLoggingInput>(
          "logging target without bucket and prefix, grantee without kind",
          [](auto& in) {
            // The bucket and the status are both present here, so the messages come from deeper
            // levels. LoggingEnabled reports its own missing TargetBucket and TargetPrefix first,
            // and then the fault inside TargetGrants[0].
            in.SetBucket("b").SetBucketLoggingStatus(Make<s3::BucketLoggingStatus>([](auto& s) {
              s.SetLoggingEnabled(Make<s3::LoggingEnabled>([](auto& l) {
                l.SetTargetGrants(ListOf<s3::TargetGrant>(
                    {Make<s3::TargetGrant>([](auto& g) { g.SetGrantee(Who(std::nullopt)); })}));
              }));
            }));
          },
          b,
          "/b\n<BucketLoggingStatus xmlns=\"" S3NS "\"><LoggingEnabled><TargetGrants><Grant><Grantee " XSI "></Grantee></Grant></TargetGrants></LoggingEnabled></BucketLoggingStatus>",
          {"missing required field, PutBucketLoggingInput.BucketLoggingStatus.LoggingEnabled.TargetBucket.",
           "missing required field, PutBucketLoggingInput.BucketLoggingStatus.LoggingEnabled.TargetPrefix.",
           "missing required field, "
           "PutBucketLoggingInput.BucketLoggingStatus.LoggingEnabled.TargetGrants[0].Grantee.Type."}),
      In<s3::PutBucketVersioningInput>(
          "versioning as \"MfaDelete\", with the MFA header",
          [](auto& in) {
            // The two MFA values take different routes: the device text goes into the x-amz-mfa
            // header, while MFADelete goes into the body under the element name MfaDelete. The
            // next two rows mark the limit of the required check: a configuration with nothing set
            // passes and is sent as an empty element, whereas no configuration at all is reported
            // as missing and sends no body.
            in.SetBucket("b").SetMFA("dev 123").SetVersioningConfiguration(
                Make<s3::VersioningConfiguration>([](auto& v) { v.SetMFADelete("Disabled").SetStatus("Enabled"); }));
          },
          b,
          "/b\nx-amz-mfa: dev 123\n<VersioningConfiguration xmlns=\"" S3NS "\"><MfaDelete>Disabled</MfaDelete><Status>Enabled</Status></VersioningConfiguration>"),
      In<s3::PutBucketVersioningInput>(
          "an empty configuration is the empty payload element",
          [](auto& in) { in.SetBucket("b").SetVersioningConfiguration(Make<s3::VersioningConfiguration>()); }, b,
          "/b\n<VersioningConfiguration xmlns=\"" S3NS "\"></VersioningConfiguration>"),
      In<s3::PutBucketVersioningInput>("versioning without configuration", [](auto& in) { in.SetBucket("b"); }, b,
                                       "/b\n",
                                       {"missing required field, PutBucketVersioningInput.VersioningConfiguration."}),
      In<s3::PutPublicAccessBlockInput>(
          "public-access block: two switches",
          [](auto& in) {
            // Two switches are set, one of them to false, and both are written. A switch left
            // unset would have no element, so false and unset remain distinct on the wire.
            in.SetBucket("b").SetPublicAccessBlockConfiguration(Make<s3::PublicAccessBlockConfiguration>(
                [](auto& c) { c.SetBlockPublicAcls(true).SetIgnorePublicAcls(false); }));
          },
          b,
          "/b\n<PublicAccessBlockConfiguration xmlns=\"" S3NS "\"><BlockPublicAcls>true</BlockPublicAcls><IgnorePublicAcls>false</IgnorePublicAcls>"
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
          "location", {}, "<LocationConstraint xmlns=\"" S3NS "\">x</LocationConstraint>", "{}"),
      Out<s3::GetBucketLocationOutput>(
          "location as a child", {}, "<R><LocationConstraint>eu-de</LocationConstraint></R>",
          R"({"LocationConstraint":"eu-de"})"),
      Out<s3::GetBucketAclOutput>(
          "acl answer",
          {}, "<AccessControlPolicy xmlns=\"" S3NS "\"><Owner><ID>o</ID><DisplayName>me</DisplayName></Owner>"
              "<AccessControlList><Grant><Grantee " XSI " xsi:type=\"CanonicalUser\"><ID>u</ID></Grantee><Permission>FULL_CONTROL</Permission></Grant>"
              "<Grant><Grantee " XSI " xsi:type=\"Group\"><URI>http://g</URI></Grantee>"
              "<Permission>READ</Permission></Grant></AccessControlList></AccessControlPolicy>",
          R"({"Grants":[{"Grantee":{"ID":"u","Type":"CanonicalUser"},"Permission":"FULL_CONTROL"},)"
          R"({"Grantee":{"Type":"Group","URI":"http://g"},"Permission":"READ"}],"Owner":{"DisplayName":"me","ID":"o"}})"),
      Out<s3::GetBucketLoggingOutput>(
          "logging answer", {},
          "<BucketLoggingStatus><LoggingEnabled><TargetBucket>l</TargetBucket><TargetPrefix>p</TargetPrefix>"
          "<TargetGrants><Grant><Grantee " XSI " xsi:type=\"Group\"><URI>u</URI></Grantee><Permission>READ</Permission></Grant></TargetGrants>"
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

}  // namespace
