// The declared S3 shapes: which shapes validate and carry the accessors, member order and wire
// tags as declared, validation texts and order, setters and printing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/io.h"
#include "objstore/sorvane/request/validation.h"
#include "objstore/service/s3/s3.h"
#include "testapi/shapes/fixture.h"

namespace s3 = tessel::objstore::service::s3;
namespace fx = tessel::testapi::shapes;
using tessel::lib::model::RecordInfo;

namespace {

// The shapes that validate, and those with each accessor, as the conventions list them.
const std::set<std::string> kValidating = {
    "AbortMultipartUploadInput", "AddLegalHoldInput", "CompleteMultipartUploadInput", "CopyObjectInput",
    "CreateBucketInput", "CreateMultipartUploadInput", "DeleteBucketCorsInput", "DeleteBucketInput",
    "DeleteBucketLifecycleInput", "DeleteBucketReplicationInput", "DeleteBucketWebsiteInput", "DeleteLegalHoldInput",
    "DeleteObjectInput", "DeleteObjectTaggingInput", "DeleteObjectsInput", "DeletePublicAccessBlockInput",
    "ExtendObjectRetentionInput", "GetBucketAclInput", "GetBucketCorsInput", "GetBucketLifecycleConfigurationInput",
    "GetBucketLocationInput", "GetBucketLoggingInput", "GetBucketProtectionConfigurationInput",
    "GetBucketReplicationInput", "GetBucketVersioningInput", "GetBucketWebsiteInput", "GetObjectAclInput",
    "GetObjectInput", "GetObjectLegalHoldInput", "GetObjectLockConfigurationInput", "GetObjectRetentionInput",
    "GetObjectTaggingInput", "GetPublicAccessBlockInput", "HeadBucketInput", "HeadObjectInput", "ListLegalHoldsInput",
    "ListMultipartUploadsInput", "ListObjectVersionsInput", "ListObjectsInput", "ListObjectsV2Input", "ListPartsInput",
    "PutBucketAclInput", "PutBucketCorsInput", "PutBucketLifecycleConfigurationInput", "PutBucketLoggingInput",
    "PutBucketProtectionConfigurationInput", "PutBucketReplicationInput", "PutBucketVersioningInput",
    "PutBucketWebsiteInput", "PutObjectAclInput", "PutObjectInput", "PutObjectLegalHoldInput",
    "PutObjectLockConfigurationInput", "PutObjectRetentionInput", "PutObjectTaggingInput", "PutPublicAccessBlockInput",
    "RestoreObjectInput", "UploadPartCopyInput", "UploadPartInput", "AccessControlPolicy", "BucketLoggingStatus",
    "BucketProtectionDefaultRetention", "BucketProtectionMaximumRetention", "BucketProtectionMinimumRetention",
    "CORSConfiguration", "CORSRule", "Delete", "DeleteMarkerReplication", "Destination", "ErrorDocument",
    "GlacierJobParameters", "Grant", "Grantee", "IndexDocument", "LifecycleConfiguration", "LifecycleRule",
    "LoggingEnabled", "ObjectIdentifier", "ProtectionConfiguration", "RedirectAllRequestsTo",
    "ReplicationConfiguration", "ReplicationRule", "ReplicationRuleAndOperator", "ReplicationRuleFilter",
    "RestoreRequest", "RoutingRule", "Tag", "Tagging", "TargetGrant", "WebsiteConfiguration"};

// This set isn't limited to requests: four outputs, such as ListPartsOutput, and the nested
// Destination carry the accessor too. ListObjectsOutput is left out, and its declared members
// include Name but no Bucket. Names that Declared() doesn't build are not looked up by the test
// below, so an entry here has an effect only once its shape is added there.
const std::set<std::string> kWithBucket = {
    "AbortMultipartUploadInput", "AddLegalHoldInput", "CompleteMultipartUploadInput", "CompleteMultipartUploadOutput",
    "CopyObjectInput", "CreateBucketInput", "CreateMultipartUploadInput", "CreateMultipartUploadOutput",
    "DeleteBucketCorsInput", "DeleteBucketInput", "DeleteBucketLifecycleInput", "DeleteBucketReplicationInput",
    "DeleteBucketWebsiteInput", "DeleteLegalHoldInput", "DeleteObjectInput", "DeleteObjectTaggingInput",
    "DeleteObjectsInput", "DeletePublicAccessBlockInput", "Destination", "ExtendObjectRetentionInput",
    "GetBucketAclInput", "GetBucketCorsInput", "GetBucketLifecycleConfigurationInput", "GetBucketLocationInput",
    "GetBucketLoggingInput", "GetBucketProtectionConfigurationInput", "GetBucketReplicationInput",
    "GetBucketVersioningInput", "GetBucketWebsiteInput", "GetObjectAclInput", "GetObjectInput",
    "GetObjectLegalHoldInput", "GetObjectLockConfigurationInput", "GetObjectRetentionInput", "GetObjectTaggingInput",
    "GetPublicAccessBlockInput", "HeadBucketInput", "HeadObjectInput", "ListLegalHoldsInput",
    "ListMultipartUploadsInput", "ListMultipartUploadsOutput", "ListObjectVersionsInput", "ListObjectsInput",
    "ListObjectsV2Input", "ListPartsInput", "ListPartsOutput", "PutBucketAclInput", "PutBucketCorsInput",
    "PutBucketLifecycleConfigurationInput", "PutBucketLoggingInput", "PutBucketProtectionConfigurationInput",
    "PutBucketReplicationInput", "PutBucketVersioningInput", "PutBucketWebsiteInput", "PutObjectAclInput",
    "PutObjectInput", "PutObjectLegalHoldInput", "PutObjectLockConfigurationInput", "PutObjectRetentionInput",
    "PutObjectTaggingInput", "PutPublicAccessBlockInput", "RestoreObjectInput", "UploadPartCopyInput",
    "UploadPartInput"};

// Lookups use the exact shape name, so these entries must match the name in each shape's
// RecordInfo character for character.
const std::set<std::string> kWithSSECustomerKey = {"CopyObjectInput", "CreateMultipartUploadInput", "GetObjectInput",
                                                   "HeadObjectInput", "PutObjectInput", "UploadPartCopyInput",
                                                   "UploadPartInput"};
// Both names also stand in the customer key set above, since a copy can involve one key for the
// source and another for the target.
const std::set<std::string> kWithCopySourceKey = {"CopyObjectInput", "UploadPartCopyInput"};

// One row per shape, joining what the compiler can see of the type (the four flags) with what its
// runtime description says (name and info), so that a plain loop can check shapes of unrelated
// types.
struct Traits {
  std::string name;
  bool validate, bucket, sse, copy_sse;
  // A non-owning pointer that is read after TraitsOf has returned, so the object behind T::Info()
  // has to outlive that call.
  const RecordInfo* info;
};

template <class T>
Traits TraitsOf() {
  // Each flag is a requires expression that depends on T, so a shape without the method gives
  // false instead of failing to compile. The call is made on a const T, so a non-const method
  // counts as absent. The return type must match exactly: an accessor returning const std::string&
  // would give false, because same_as allows no conversion.
  return {T::Info().name,
          requires(const T& t) { { t.Validate() } -> std::same_as<tessel::objstore::sorvaneerr::ErrorRef>; },
          requires(const T& t) { { t.getBucket() } -> std::same_as<std::string>; },
          requires(const T& t) { { t.getSSECustomerKey() } -> std::same_as<std::string>; },
          requires(const T& t) { { t.getCopySourceSSECustomerKey() } -> std::same_as<std::string>; },
          &T::Info()};
}

// The rows the family test walks. A shape newly listed here must also have its name in each of the
// sets above whose method it offers, or the test fails for it. The fx shapes come from the test
// fixture and are judged by the same sets, under the names their own Info() reports.
std::vector<Traits> Declared() {
  return {TraitsOf<s3::ListBucketsInput>(),       TraitsOf<s3::ListBucketsOutput>(),
          TraitsOf<s3::ListBucketsExtendedInput>(), TraitsOf<s3::ListBucketsExtendedOutput>(),
          TraitsOf<s3::ListObjectsInput>(),        TraitsOf<s3::ListObjectsOutput>(),
          TraitsOf<s3::ListObjectsV2Input>(),      TraitsOf<s3::ListObjectsV2Output>(),
          TraitsOf<s3::ListObjectVersionsInput>(), TraitsOf<s3::ListObjectVersionsOutput>(),
          TraitsOf<s3::Bucket>(),                  TraitsOf<s3::BucketExtended>(),
          TraitsOf<s3::Object>(),                  TraitsOf<s3::ObjectVersion>(),
          TraitsOf<s3::DeleteMarkerEntry>(),       TraitsOf<s3::CommonPrefix>(),
          TraitsOf<s3::Owner>(),                   TraitsOf<fx::PutBucketCorsInput>(),
          TraitsOf<fx::CORSConfiguration>(),       TraitsOf<fx::CORSRule>(),
          TraitsOf<fx::PutObjectInput>(),          TraitsOf<fx::Grantee>()};
}

TEST(ShapeFamily, ValidateAndAccessorsFollowTheListsOfTheConventions) {
  for (const auto& t : Declared()) {
    SCOPED_TRACE(t.name);
    // Equality with contains() checks both directions: a listed shape that lacks the method fails,
    // and so does an unlisted shape that has it. PutObjectInput, for example, must give true for
    // validate, bucket and sse and false for copy_sse, while ListBucketsInput is in none of the
    // sets and must give false four times.
    EXPECT_EQ(t.validate, kValidating.contains(t.name));
    // The wire description carries its own validates flag, which must agree with whether the type
    // really has a Validate method, so code reading only the description gets the same answer.
    EXPECT_EQ(t.info->wire->validates, t.validate);
    EXPECT_EQ(t.bucket, kWithBucket.contains(t.name));
    EXPECT_EQ(t.sse, kWithSSECustomerKey.contains(t.name));
    EXPECT_EQ(t.copy_sse, kWithCopySourceKey.contains(t.name));
  }
}

// Having a rule on a member is not enough to get a Validate method. These cases pin the difference
// between shapes that are received and shapes that are sent.
TEST(ShapeFamily, RulesReachedOnlyFromAnswersMakeNoValidate) {
  EXPECT_FALSE(TraitsOf<fx::AnswerOutput>().validate);
  EXPECT_FALSE(TraitsOf<s3::Object>().validate);  // Key has a minimum, but objects only arrive
  // The counterpart to the two cases above: a request shape does get the method, and its rules are
  // exercised in the nested validation test further down.
  EXPECT_TRUE(TraitsOf<fx::NestedFirstInput>().validate);
}

// Keeps the order of info.fields, which is what the order test compares; sorting or removing
// duplicates here would make that test meaningless.
std::vector<std::string> Names(const RecordInfo& info) {
  std::vector<std::string> out;
  for (const auto& f : info.fields) out.push_back(f.name);
  return out;
}

TEST(ShapeMembers, KeepTheirDeclaredOrder) {
  struct Case {
    const RecordInfo* info;
    std::vector<std::string> members;
  };
  // The expected order is the declared one and not a strict alphabetical one: in ListObjectsOutput
  // the two Velorin members stand between EncodingType and IsTruncated.
  const Case cases[] = {
      {&s3::ListObjectsOutput::Info(),
       {"CommonPrefixes", "Contents", "Delimiter", "EncodingType", "VelorinSSEHollickCrkId", "VelorinSSEHollickEnabled",
        "IsTruncated", "Marker", "MaxKeys", "Name", "NextMarker", "Prefix"}},
      {&s3::ListObjectVersionsOutput::Info(),
       {"CommonPrefixes", "DeleteMarkers", "Delimiter", "EncodingType", "IsTruncated", "KeyMarker", "MaxKeys", "Name",
        "NextKeyMarker", "NextVersionIdMarker", "Prefix", "VersionIdMarker", "Versions"}},
      {&s3::ListObjectsV2Input::Info(),
       {"Bucket", "ContinuationToken", "Delimiter", "EncodingType", "ExpectedBucketOwner", "FetchOwner", "MaxKeys",
        "Prefix", "RequestPayer", "StartAfter"}},
      {&s3::ListBucketsExtendedOutput::Info(), {"Buckets", "IsTruncated", "Marker", "MaxKeys", "Owner", "Prefix"}},
      {&s3::ObjectVersion::Info(),
       {"ETag", "IsLatest", "Key", "LastModified", "Owner", "Size", "StorageClass", "VersionId"}},
      {&s3::ListBucketsInput::Info(), {"VelorinServiceInstanceId"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info->name);
    // Vector equality covers length, spelling and position together, so an added, dropped or moved
    // member each fails.
    EXPECT_EQ(Names(*c.info), c.members);
  }
}

// Linear search by member name. A miss records a non-fatal failure and falls back to the first
// field, because a reference must be returned; the caller's later checks then run against that
// other field and may fail as well. The fallback needs a record with at least one field.
const tessel::lib::model::FieldInfo& Field(const RecordInfo& info, const std::string& name) {
  for (const auto& f : info.fields)
    if (name == f.name) return f;
  ADD_FAILURE() << "no member " << name;
  return info.fields.front();
}

TEST(ShapeMembers, CarryTheirWireTags) {
  // Rows may stop early: strings left out become empty and flattened stays false. Those defaults
  // are compared too, so a short row also states that the remaining tags are empty. The "Bucket"
  // row thus requires no list item name, enum name or timestamp format.
  struct Case {
    const RecordInfo* info;
    std::string member, type, location, name, list_item, enum_name, format;
    bool flattened = false;
  };
  // The two list styles differ here. A flattened list such as Versions carries its element name in
  // location_name and has no list item name, while Buckets is not flattened and names both the
  // wrapper, Buckets, and the item, Bucket.
  const Case cases[] = {
      {&s3::ListObjectsV2Input::Info(), "Bucket", "string", "uri", "Bucket"},
      {&s3::ListObjectsV2Input::Info(), "ContinuationToken", "string", "querystring", "continuation-token"},
      {&s3::ListObjectsV2Input::Info(), "FetchOwner", "boolean", "querystring", "fetch-owner"},
      {&s3::ListObjectsV2Input::Info(), "RequestPayer", "string", "header", "x-amz-request-payer", "", "RequestPayer"},
      {&s3::ListObjectsInput::Info(), "MaxKeys", "integer", "querystring", "max-keys"},
      {&s3::ListBucketsInput::Info(), "VelorinServiceInstanceId", "string", "header", "velorin-service-instance-id"},
      {&s3::ListObjectsOutput::Info(), "VelorinSSEHollickEnabled", "boolean", "header", "velorin-sse-hollick-enabled"},
      {&s3::ListObjectsOutput::Info(), "VelorinSSEHollickCrkId", "string", "header",
       "velorin-sse-hollick-customer-root-key-crn"},
      {&s3::ListObjectsOutput::Info(), "Contents", "list", "", "", "", "", "", true},
      {&s3::ListObjectVersionsOutput::Info(), "DeleteMarkers", "list", "", "DeleteMarker", "", "", "", true},
      {&s3::ListObjectVersionsOutput::Info(), "Versions", "list", "", "Version", "", "", "", true},
      {&s3::ListBucketsOutput::Info(), "Buckets", "list", "", "Buckets", "Bucket"},
      {&s3::ListBucketsOutput::Info(), "Owner", "structure", "", ""},
      {&s3::BucketExtended::Info(), "LocationConstraint", "string", "", "", "", "BucketLocationConstraint"},
      {&s3::Object::Info(), "LastModified", "timestamp", "", "", "", "", "iso8601"},
      {&s3::ObjectVersion::Info(), "StorageClass", "string", "", "", "", "ObjectVersionStorageClass"},
      {&fx::Grantee::Info(), "Type", "string", "", "xsi:type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.info->name) + "." + c.member);
    // The wire pointer is dereferenced without a test, so a row may only name a member that has a
    // wire description.
    const auto& w = *Field(*c.info, c.member).wire;
    EXPECT_EQ(w.type, c.type);
    EXPECT_EQ(w.location, c.location);
    EXPECT_EQ(w.location_name, c.name);
    EXPECT_EQ(w.location_name_list, c.list_item);
    EXPECT_EQ(w.enum_name, c.enum_name);
    EXPECT_EQ(w.timestamp_format, c.format);
    EXPECT_EQ(w.flattened, c.flattened);
  }
  // Tags that few members carry are checked one by one here instead of widening the table with
  // mostly empty columns.
  EXPECT_EQ(Field(s3::Object::Info(), "Key").wire->min, 1);
  EXPECT_TRUE(Field(fx::Grantee::Info(), "Type").wire->xml_attribute);
  EXPECT_TRUE(Field(fx::PutObjectInput::Info(), "SSECustomerKey").wire->sensitive);
  // The conversion to std::string makes this a comparison of text. Between two plain C strings,
  // EXPECT_EQ would compare addresses.
  EXPECT_EQ(std::string(Field(fx::PutObjectInput::Info(), "SSECustomerKey").wire->marshal_as), "blob");
  // The name ends in a hyphen because it is a prefix: S3 sends each metadata entry as its own
  // header, with the entry's key after it.
  EXPECT_EQ(std::string(Field(fx::PutObjectInput::Info(), "Metadata").wire->location_name), "x-amz-meta-");
}

TEST(ShapeRecords, CarryTheirOwnTags) {
  // As in the member table, strings left out of a row are empty and are still compared, so a row
  // with one name also requires no payload, prefix or namespace.
  struct Case {
    const RecordInfo* info;
    std::string xml, payload, prefix, ns;
  };
  // The payload column holds a member's name, not an element name: PutBucketCorsInput points to
  // its CORSConfiguration member and PutObjectInput to Body.
  const Case cases[] = {
      {&s3::ListBucketsInput::Info(), "ListBucketsRequest"},
      {&s3::ListBucketsExtendedInput::Info(), "ListBucketsExtendedRequest"},
      {&s3::ListObjectsInput::Info(), "ListObjectsRequest"},
      {&s3::ListObjectsV2Input::Info(), "ListObjectsV2Request"},
      {&s3::ListObjectVersionsInput::Info(), "ListObjectVersionsRequest"},
      {&s3::ListObjectsV2Output::Info(), "ListBucketResult"},  // the answer's root element
      {&s3::Owner::Info(), ""},
      {&fx::PutBucketCorsInput::Info(), "PutBucketCorsRequest", "CORSConfiguration"},
      {&fx::PutObjectInput::Info(), "PutObjectRequest", "Body"},
      {&fx::Grantee::Info(), "", "", "xsi", "http://www.w3.org/2001/XMLSchema-instance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info->name);
    EXPECT_EQ(c.info->wire->location_name, c.xml);
    EXPECT_EQ(c.info->wire->payload, c.payload);
    EXPECT_EQ(c.info->wire->xml_prefix, c.prefix);
    EXPECT_EQ(c.info->wire->xml_uri, c.ns);
  }
}

// ---- validation ----

std::vector<std::string> Messages(const tessel::objstore::sorvaneerr::ErrorRef& err) {
  std::vector<std::string> out;
  // A null error means the input was valid, which the tests express as an empty list of messages.
  if (err == nullptr) return out;
  const auto* params = dynamic_cast<const tessel::objstore::request::ErrInvalidParams*>(err.get());
  // An error of another type would also end in an empty list and look like a valid input; this
  // expectation is what makes it fail. It is EXPECT and not ASSERT because fatal assertions can't
  // be used in a function that returns a value.
  EXPECT_NE(params, nullptr);
  if (params)
    for (const auto& e : params->Errors()) out.push_back(e->Message());
  return out;
}

// Builds a rule with one origin and, on request, one method. Origins are set in both cases, so
// Rule(false) breaks exactly one requirement and the expected lists need just one message for it.
std::shared_ptr<fx::CORSRule> Rule(bool methods) {
  auto r = std::make_shared<fx::CORSRule>();
  r->SetAllowedOrigins(std::make_shared<std::vector<std::optional<std::string>>>(1, "*"));
  if (methods) r->SetAllowedMethods(std::make_shared<std::vector<std::optional<std::string>>>(1, "GET"));
  return r;
}

// Passes the rules on as given, null pointers included. An empty argument still sets a list, one
// with no elements, which is a different case from a configuration whose list was not set.
std::shared_ptr<fx::CORSConfiguration> Config(std::vector<std::shared_ptr<fx::CORSRule>> rules) {
  auto c = std::make_shared<fx::CORSConfiguration>();
  c->SetCORSRules(std::make_shared<std::vector<std::shared_ptr<fx::CORSRule>>>(std::move(rules)));
  return c;
}

TEST(ShapeValidate, ListingInputsTestTheirBucket) {
  struct Case {
    std::optional<std::string> bucket;
    std::vector<std::string> want;
  };
  // Absent and empty are separate states with separate messages, and each gives one message, not
  // both: an empty bucket counts as present and then fails the minimum length of 1.
  const Case cases[] = {
      {std::nullopt, {"missing required field, ListObjectsV2Input.Bucket."}},
      {"", {"minimum field size of 1, ListObjectsV2Input.Bucket."}},
      {"b", {}},
  };
  for (const auto& c : cases) {
    s3::ListObjectsV2Input in;
    // Assigned to the member directly, so that the nullopt row leaves it absent.
    in.Bucket = c.bucket;
    in.SetMaxKeys(-5);  // limits and tokens are never tested
    EXPECT_EQ(Messages(in.Validate()), c.want);
  }
  s3::ListObjectsInput v1;
  EXPECT_EQ(Messages(v1.Validate()), std::vector<std::string>{"missing required field, ListObjectsInput.Bucket."});
  s3::ListObjectVersionsInput versions;
  versions.SetBucket("");
  EXPECT_EQ(Messages(versions.Validate()),
            std::vector<std::string>{"minimum field size of 1, ListObjectVersionsInput.Bucket."});
}

// Fixes the whole text: a header with the count, then each message on its own line after a dash,
// with a newline after the last one too. Bucket comes before Key although only Key was touched.
TEST(ShapeValidate, TextOfACollection) {
  fx::PutObjectInput in;
  in.SetKey("");
  auto s = in.Validate();
  // Fatal on purpose, since the next statement dereferences s.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ErrorText(),
            "InvalidParameter: 2 validation error(s) found.\n"
            "- missing required field, PutObjectInput.Bucket.\n"
            "- minimum field size of 1, PutObjectInput.Key.\n");
  s3::ListObjectsV2Input one;
  EXPECT_EQ(one.Validate()->ErrorText(),
            "InvalidParameter: 1 validation error(s) found.\n- missing required field, ListObjectsV2Input.Bucket.\n");
}

TEST(ShapeValidate, OwnMembersFirstThenNestedRecordsWithTheirPaths) {
  struct Case {
    std::string name;
    fx::PutBucketCorsInput in;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  {
    fx::PutBucketCorsInput in;
    // Two faults at different depths. The input's own Bucket is reported first, then the rule,
    // whose path is joined from the input's name, CORSConfiguration, the list with its index, and
    // the member.
    in.SetBucket("").SetCORSConfiguration(Config({Rule(false)}));
    cases.push_back({"empty bucket, rule without methods", in,
                     {"minimum field size of 1, PutBucketCorsInput.Bucket.",
                      "missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules[0].AllowedMethods."}});
  }
  {
    fx::PutBucketCorsInput in;
    in.SetBucket("b");
    cases.push_back({"no configuration", in, {"missing required field, PutBucketCorsInput.CORSConfiguration."}});
  }
  {
    fx::PutBucketCorsInput in;
    // Index 0 is valid, 1 is null and 2 lacks methods. The message must say [2]; numbering just
    // the elements that exist would give [1] and point the caller to the wrong rule.
    in.SetBucket("b").SetCORSConfiguration(Config({Rule(true), nullptr, Rule(false)}));
    cases.push_back({"absent element skipped, index still counted", in,
                     {"missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules[2].AllowedMethods."}});
  }
  {
    fx::PutBucketCorsInput in;
    // Required means that the list is set, not that it has elements, so zero rules pass.
    in.SetBucket("b").SetCORSConfiguration(Config({}));
    cases.push_back({"an empty list is present", in, {}});
  }
  {
    fx::PutBucketCorsInput in;
    // Here the configuration exists but its list doesn't, so the path goes one level deeper than
    // in the case without a configuration.
    in.SetBucket("b").SetCORSConfiguration(std::make_shared<fx::CORSConfiguration>());
    cases.push_back({"no list at all", in,
                     {"missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules."}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Messages(c.in.Validate()), c.want);
  }

  fx::NestedFirstInput first;
  // The nested Config is set before Name, yet Name is reported first: own members come before
  // nested ones whatever the order of the calls. "ab" has length 2, below the minimum of 3.
  first.SetConfig(Config({Rule(false)})).SetName("ab");
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // macro arguments.
  EXPECT_EQ(Messages(first.Validate()),
            (std::vector<std::string>{"minimum field size of 3, NestedFirstInput.Name.",
                                      "missing required field, NestedFirstInput.Config.CORSRules[0].AllowedMethods."}));
}

// One object is validated three times while its key changes. Each call must judge the present
// values alone, so no message from an earlier call may remain, and the last one gives null.
TEST(ShapeValidate, KeyEmptyOrAbsent) {
  fx::PutObjectInput in;
  in.SetBucket("b");
  EXPECT_EQ(Messages(in.Validate()), std::vector<std::string>{"missing required field, PutObjectInput.Key."});
  in.SetKey("");
  EXPECT_EQ(Messages(in.Validate()), std::vector<std::string>{"minimum field size of 1, PutObjectInput.Key."});
  in.SetKey("k");
  EXPECT_EQ(in.Validate(), nullptr);
}

// ---- setters, accessors, printing ----

TEST(ShapeSetters, CopyScalarsAndShareTheRest) {
  // The setter has to store its own copy, so changing the caller's string afterwards doesn't reach
  // the shape.
  std::string name = "bucket";
  s3::ListObjectsV2Input in;
  in.SetBucket(name).SetMaxKeys(10).SetFetchOwner(true);
  name = "changed";
  EXPECT_EQ(*in.Bucket, "bucket");

  auto contents = std::make_shared<std::vector<std::shared_ptr<s3::Object>>>();
  s3::ListObjectsV2Output out;
  // Lists and records are held through shared_ptr, so the element pushed after this call shows up
  // in out. A caller who goes on changing a list or record after setting it changes the shape as
  // well.
  out.SetContents(contents);
  contents->push_back(std::make_shared<s3::Object>());
  EXPECT_EQ(out.Contents->size(), 1u);  // the caller's list itself
  auto owner = std::make_shared<s3::Owner>();
  s3::Object obj;
  obj.SetOwner(owner);
  // The same sharing for a single nested record: the ID is set after SetOwner and is still seen
  // through obj.
  owner->SetID("id");
  EXPECT_EQ(*obj.Owner->ID, "id");
}

// The accessors turn an absent member into an empty string, so their result can't tell absent from
// empty. Code that needs the difference, as validation does, must look at the member itself.
TEST(ShapeAccessors, AbsentMembersGiveEmptyText) {
  s3::ListObjectsInput in;
  EXPECT_EQ(in.getBucket(), "");
  in.SetBucket("b");
  EXPECT_EQ(in.getBucket(), "b");
  fx::PutObjectInput put;
  EXPECT_EQ(put.getSSECustomerKey(), "");
  put.SetSSECustomerKey("secret");
  EXPECT_EQ(put.getSSECustomerKey(), "secret");
}

TEST(ShapePrinting, SensitiveMembersAndTheBodyStream) {
  fx::PutObjectInput put;
  put.SetBucket("b");
  // Unset members such as Key are left out of the text, but the body stream is printed as <nil>
  // even when it was not set. Strings are quoted, and there is no comma after the last member.
  EXPECT_EQ(put.String(), "{\n  Body: <nil>,\n  Bucket: \"b\"\n}");
  put.SetSSECustomerKey("secret");
  // A sensitive member that is set still shows its name, with a marker in place of the value, so a
  // log reveals that a key was given but not which one.
  EXPECT_EQ(put.String(), "{\n  Body: <nil>,\n  Bucket: \"b\",\n  SSECustomerKey: <sensitive>\n}");
  EXPECT_EQ(put.DebugString(), put.String());
  // Looks for the value anywhere in the text, so it would still catch a leak if the expected
  // layout above were changed.
  EXPECT_EQ(put.String().find("secret"), std::string::npos);
}

}  // namespace
