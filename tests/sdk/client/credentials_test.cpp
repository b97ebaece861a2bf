// The object-storage credentials reader: one table of cases, each read
// under both policies (the `files` one of the facade, the `quarnel` one of the transfer client,
// here as the transfer client will give it); the region and the cache key.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "sdk/client/files/credentials.h"
#include "sdk/config/settings.h"

namespace tessel::sdk::client::files {
namespace {

// Connection and storage JSON goes through ParseQuarnelCredentials twice, once with its default
// policy and once with kQuarnel, and Outcome flattens each reading to one line of text for
// comparison with the table. The default reading is the baseline, and a second text is given only
// where the policies part. The other two tests build Credentials records directly and check
// getRegion, IsIAM and getCacheKey without parsing. The fixture puts two token URLs into the
// global settings before each test, and the iam= values expected for storage come from there.
Error WrapQuarnel(Error e) { return Error(fmt::format("invalid Quarnel Credentials ({})", e.message())); }
// With role_needs_api_key off, a storage role holding only an HMAC pair can be chosen: the admin
// with AA and AS is taken here, while the default policy passes over it to the editor with EK. The
// wrap function rewrites the reader's own refusals, but not the JSON error from a nested
// credentials text.
const ReaderPolicy kQuarnel{.role_needs_api_key = false, .wrap = &WrapQuarnel};

// The two URLs differ so that the iam= field shows which setting the reader took. A CRN with
// "staging" as its third field, such as crn:v1:staging:x, must give kStaging; the other storage
// cases, even one with no CRN at all, must give kProd.
constexpr const char* kProd = "https://iam.prod.test/identity/token";
constexpr const char* kStaging = "https://iam.staging.test/identity/token";

class CredentialsReader : public ::testing::Test {
 protected:
  // Only storage readings draw on these URLs. A connection without its own iam_url is expected to
  // leave iam= empty even though both settings are filled.
  void SetUp() override {
    config::ConfigSettings s;
    s.iam_token_url = kProd;
    s.iam_test_token_url = kStaging;
    config::SetConfigSettings(s);
  }
  // The settings are global, so without the reset these test URLs would still be in force for
  // later tests in the same process.
  void TearDown() override { config::ResetConfigSettings(); }
};

// What a reading gives: the error, or the record's fields.
std::string Outcome(const Result<std::shared_ptr<Credentials>>& r) {
  // The prefix keeps a failure from being mistaken for a record, and the prefix alone serves in
  // the table as the mark for "some JSON error".
  if (!r) return "error: " + r.error().message();
  // The first star opens the Result and the second the shared pointer, so a successful reading
  // must hold a record.
  const Credentials& c = **r;
  // All eight fields are printed even when empty, so a field filled by mistake breaks the
  // comparison as surely as a missing one. The region shown is the raw BucketRegion, without the
  // fallbacks of getRegion.
  return fmt::format("url={} bucket={} region={} iam={} api={} crn={} key={} secret={}", c.EndpointUrl, c.BucketName,
                     c.BucketRegion, c.IAMUrl, c.ApiKey, c.ResourceInstanceCRN, c.AccessKey, c.SecretKey);
}

TEST_F(CredentialsReader, TheCasesOfThePartUnderBothPolicies) {
  // This CRN has eight colon-separated fields, ending in the instance. It is what must remain once
  // a resource key's CRN has been cut back to its instance.
  const std::string crn = "crn:v1:bluemix:public:quarnel:global:a/acc:inst";
  // Ten fields: the eight above plus "resource-key" and "k1". The reader is expected to empty the
  // last two but keep their colons, which is why the table wants crn + "::". A CRN like
  // crn:v1:short, with three fields, is too short for this and yields no instance.
  const std::string key_crn = "crn:v1:bluemix:public:quarnel:global:a/acc:inst:resource-key:k1";
  // Differs from key_crn only in its third field, so one case can check both the derived CRN and
  // the switch to the staging token URL.
  const std::string staging_key_crn = "crn:v1:staging:public:quarnel:global:a/acc:inst:resource-key:k1";
  struct Case {
    const char* name;
    std::string json;
    std::string files;    // outcome with the files policy
    std::string quarnel;  // with the quarnel policy; empty: the same as files
  } cases[] = {
      {"HMAC connection, no scheme", R"({"bucket":"b","url":"s3.example","access_key":"A","secret_key":"S"})",
       "url=https://s3.example bucket=b region= iam= api= crn= key=A secret=S", ""},
      {"http kept", R"({"bucket":"b","url":"http://s3.example","api_key":"K","resource_instance_id":"I"})",
       "url=http://s3.example bucket=b region= iam= api=K crn=I key= secret=", ""},
      {"upper-case scheme not recognised", R"({"url":"HTTPS://s3.example","access_key":"A","secret_key":"S"})",
       "url=https://HTTPS://s3.example bucket= region= iam= api= crn= key=A secret=S", ""},
      {"iam_url taken", R"({"url":"u","iam_url":"https://t/identity/token","api_key":"K","resource_instance_id":"I"})",
       "url=https://u bucket= region= iam=https://t/identity/token api=K crn=I key= secret=", ""},
      {"nested credentials win over the top level",
       R"({"url":"u","api_key":"K","resource_instance_id":"I","credentials":"{\"apikey\":\"NK\",\"resource_instance_id\":\"NI\",\"quarnel_hmac_keys\":{\"access_key_id\":\"NA\",\"secret_access_key\":\"NS\"}}"})",
       "url=https://u bucket= region= iam= api=NK crn=NI key=NA secret=NS", ""},
      {"nested credentials incomplete: refused although the top level is complete",
       R"({"url":"u","api_key":"K","resource_instance_id":"I","credentials":"{\"apikey\":\"NK\"}"})",
       "error: neither IAM nor HMAC credentials provided in connection",
       "error: invalid Quarnel Credentials (neither IAM nor HMAC credentials provided in connection)"},
      {"nested text that is no JSON", R"({"url":"u","credentials":"{broken"})", "error: ", "error: "},
      {"api_key without instance and no HMAC pair", R"({"url":"u","api_key":"K"})",
       "error: neither IAM nor HMAC credentials provided in connection",
       "error: invalid Quarnel Credentials (neither IAM nor HMAC credentials provided in connection)"},
      {"an empty url is refused, naming url", R"({"bucket":"b","access_key":"A","secret_key":"S"})",
       "error: the connection's \"url\", the endpoint of the object storage, is empty",
       "error: invalid Quarnel Credentials (the connection's \"url\", the endpoint of the object storage, is empty)"},
      {"keys folded, an exact match first", R"({"URL":"x","Url":"u","url":"exact","ACCESS_KEY":"A","Secret_Key":"S"})",
       "url=https://exact bucket= region= iam= api= crn= key=A secret=S", ""},
      {"storage without credentials decodes as a connection",
       R"({"bucket_name":"b","endpoint_url":"https://e"})",
       "error: neither IAM nor HMAC credentials provided in connection",
       "error: invalid Quarnel Credentials (neither IAM nor HMAC credentials provided in connection)"},
      {"storage with empty credentials", R"({"bucket_name":"b","endpoint_url":"https://e","credentials":{}})",
       "error: neither admin, editor nor viewer credentials provided in storage",
       "error: invalid Quarnel Credentials (neither admin, editor nor viewer credentials provided in storage)"},
      {"admin HMAC-only: files takes the editor, quarnel the admin",
       R"({"bucket_name":"b","endpoint_url":"https://e","resource_crn":")" + crn +
           R"(","credentials":{"admin":{"access_key_id":"AA","secret_access_key":"AS"},"editor":{"api_key":"EK","access_key_id":"EA","secret_access_key":"ES"}}})",
       "url=https://e bucket=b region= iam=" + std::string(kProd) + " api=EK crn=" + crn + " key=EA secret=ES",
       "url=https://e bucket=b region= iam=" + std::string(kProd) + " api= crn=" + crn + " key=AA secret=AS"},
      {"project storage: the CRN from the editor's resource key (second pass)",
       R"({"bucket_name":"b","bucket_region":"eu-x","endpoint_url":"https://e","credentials":{"admin":{"api_key":"AK"},"editor":{"api_key":"EK","resource_key_crn":")" +
           key_crn + R"("},"viewer":{"api_key":"VK"}}})",
       "url=https://e bucket=b region=eu-x iam=" + std::string(kProd) + " api=AK crn=" + crn + ":: key= secret=", ""},
      {"the chosen role's own resource key",
       R"({"bucket_name":"b","endpoint_url":"https://e","credentials":{"viewer":{"api_key":"VK","resource_key_crn":")" +
           staging_key_crn + R"("}}})",
       "url=https://e bucket=b region= iam=" + std::string(kStaging) +
           " api=VK crn=crn:v1:staging:public:quarnel:global:a/acc:inst:: key= secret=",
       ""},
      {"without an editor the viewer's resource key",
       R"({"bucket_name":"b","endpoint_url":"https://e","credentials":{"admin":{"api_key":"AK"},"viewer":{"api_key":"VK","resource_key_crn":")" +
           key_crn + R"("}}})",
       "url=https://e bucket=b region= iam=" + std::string(kProd) + " api=AK crn=" + crn + ":: key= secret=", ""},
      {"a resource key of fewer than eight fields leaves the CRN unset",
       R"({"bucket_name":"b","endpoint_url":"https://e","credentials":{"editor":{"api_key":"EK","resource_key_crn":"crn:v1:short"}}})",
       "url=https://e bucket=b region= iam=" + std::string(kProd) + " api=EK crn= key= secret=", ""},
      {"a staging instance CRN", R"({"endpoint_url":"e","resource_crn":"crn:v1:staging:x","credentials":{"admin":{"api_key":"AK"}}})",
       "url=e bucket= region= iam=" + std::string(kStaging) + " api=AK crn=crn:v1:staging:x key= secret=", ""},
      {"a role without api_key qualifies for quarnel only",
       R"({"endpoint_url":"e","credentials":{"admin":{"access_key_id":"AA","secret_access_key":"AS"}}})",
       "error: neither admin, editor nor viewer credentials provided in storage",
       "url=e bucket= region= iam=" + std::string(kProd) + " api= crn= key=AA secret=AS"},
      {"a list", R"([1,2])", "error: unable to parse credentials neither as connection no storage properties",
       "error: invalid Quarnel Credentials (unable to parse credentials neither as connection no storage properties)"},
      {"a number", "7", "error: unable to parse credentials neither as connection no storage properties",
       "error: invalid Quarnel Credentials (unable to parse credentials neither as connection no storage properties)"},
      {"broken JSON", "{\"url\":", "error: unable to parse credentials neither as connection no storage properties",
       "error: invalid Quarnel Credentials (unable to parse credentials neither as connection no storage properties)"},
      {"a wrong type in both shapes", R"({"bucket":7,"bucket_name":7})",
       "error: unable to parse credentials neither as connection no storage properties",
       "error: invalid Quarnel Credentials (unable to parse credentials neither as connection no storage properties)"},
      {"null: an empty connection", "null", "error: neither IAM nor HMAC credentials provided in connection",
       "error: invalid Quarnel Credentials (neither IAM nor HMAC credentials provided in connection)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called without a policy, the parser uses its default, which is the one the files column
    // describes.
    const std::string files = Outcome(ParseQuarnelCredentials(c.json));
    const std::string quarnel = Outcome(ParseQuarnelCredentials(c.json, kQuarnel));
    // Outcome never returns an empty text, so an empty quarnel column cannot be mistaken for a
    // real expectation and can safely mean "same as files".
    const std::string& want_quarnel = c.quarnel.empty() ? c.files : c.quarnel;
    // A bare prefix stands for a message whose wording belongs to the JSON reader. The case must
    // be handled before the exact comparisons, which would fail on the real message. The prefix is
    // 7 characters long, so a size above 7 proves that some message follows it.
    if (c.files == "error: ") {
      // The JSON reader's own error, unwrapped in both.
      EXPECT_TRUE(files.starts_with("error: ") && files.size() > 7) << files;
      // Equality shows that the wrap was not applied; a wrapped error would begin with "invalid
      // Quarnel Credentials (".
      EXPECT_EQ(quarnel, files);
      continue;
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(quarnel, want_quarnel);
  }
}

// The region is settled in steps: BucketRegion wins if set, so "us-x" beats the eu-de in the host.
// Otherwise the label before "quarnel" is used, giving "eu-de" for s3.eu-de.quarnel.example. A
// host of another domain, a host with no region label and an empty URL all fall back to
// "us-standard".
TEST_F(CredentialsReader, RegionAndMode) {
  struct Case {
    Credentials c;
    std::string region;
  } cases[] = {
      {{.EndpointUrl = "https://s3.eu-de.quarnel.example", .BucketRegion = "us-x"}, "us-x"},
      {{.EndpointUrl = "https://s3.eu-de.quarnel.example"}, "eu-de"},
      {{.EndpointUrl = "https://s3.eu-de.other.example"}, "us-standard"},
      {{.EndpointUrl = "https://quarnel.example"}, "us-standard"},
      {{.EndpointUrl = ""}, "us-standard"},
  };
  for (const auto& c : cases) EXPECT_EQ(getRegion(c.c), c.region) << c.c.EndpointUrl;
  // IAM mode needs the API key together with the instance CRN. The extra parentheses are required,
  // because the preprocessor would otherwise split the macro argument at the commas inside the
  // braces.
  EXPECT_TRUE((Credentials{.ApiKey = "k", .ResourceInstanceCRN = "i"}.IsIAM()));
  // An API key alone does not make the record IAM: here the CRN is missing and an HMAC pair is
  // present.
  EXPECT_FALSE((Credentials{.ApiKey = "k", .AccessKey = "a", .SecretKey = "s"}.IsIAM()));
}

// Parts are kept apart: texts that would join to the same "%s-%s-%s" give different keys.
TEST_F(CredentialsReader, CacheKeysDoNotCollide) {
  // Joined with dashes as CRN, API key and bucket, both records would read crn-k-x-b: "k-x" with
  // "b" here, "k" with "x-b" in the next one.
  Credentials a{.BucketName = "b", .ApiKey = "k-x", .ResourceInstanceCRN = "crn"};
  Credentials b{.BucketName = "x-b", .ApiKey = "k", .ResourceInstanceCRN = "crn"};
  EXPECT_NE(getCacheKey(a), getCacheKey(b));
  // A separate record with equal fields must give the same key, so the key may depend only on
  // content and not on the object's identity.
  Credentials c = a;
  EXPECT_EQ(getCacheKey(a), getCacheKey(c));
  c.BucketName = "other";
  EXPECT_NE(getCacheKey(a), getCacheKey(c));
  // The same three texts as in the first record, moved to the HMAC fields. The key must therefore
  // also tell which kind of credentials the texts belong to, not just what they say.
  Credentials hmac{.BucketName = "b", .AccessKey = "crn", .SecretKey = "k-x"};
  EXPECT_NE(getCacheKey(a), getCacheKey(hmac));
}

}  // namespace
}  // namespace tessel::sdk::client::files
