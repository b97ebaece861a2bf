// The retention, legal hold, protection and object-lock shapes. Each row fills one record and compares the request
// (path, query, headers, body) or the decoded answer with the expected text; request bodies are
// also read back and written again.
#include <gtest/gtest.h>

#include <functional>

#include "bucket_rows.h"
#include "objstore/service/s3/s3.h"

namespace s3 = tessel::objstore::service::s3;
using namespace tessel::bucketrows;

namespace {

template <class T>
std::shared_ptr<T> DaysOf(int64_t days) {
  return Make<T>([=](T& r) { r.SetDays(days); });
}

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
  EXPECT_EQ(none.Validate()->ErrorText(),
            "InvalidParameter: 3 validation error(s) found.\n"
            "- missing required field, AddLegalHoldInput.Bucket.\n"
            "- missing required field, AddLegalHoldInput.Key.\n"
            "- missing required field, AddLegalHoldInput.RetentionLegalHoldId.\n");
}

TEST(ProtectionShapes, Wire) {
  const std::string b = "/{Bucket}", k = "/{Bucket}/{Key+}";
  auto complete = [](s3::ProtectionConfiguration& c) {
    c.SetDefaultRetention(DaysOf<s3::BucketProtectionDefaultRetention>(400))
        .SetEnablePermanentRetention(false)
        .SetMaximumRetention(DaysOf<s3::BucketProtectionMaximumRetention>(10))
        .SetMinimumRetention(DaysOf<s3::BucketProtectionMinimumRetention>(20))
        .SetStatus("Retention");
  };
  RunRows({
      In<s3::AddLegalHoldInput>("add a legal hold",
                                [](auto& in) { in.SetBucket("b").SetKey("a b/c").SetRetentionLegalHoldId("h 1"); }, k,
                                "/b/a%20b/c?add=h+1\n"),
      In<s3::AddLegalHoldInput>("empty bucket and key", [](auto& in) {
        in.SetBucket("").SetKey("").SetRetentionLegalHoldId("");
      }, k, "/?add=\n",
                                {"minimum field size of 1, AddLegalHoldInput.Bucket.",
                                 "minimum field size of 1, AddLegalHoldInput.Key."}),
      In<s3::DeleteLegalHoldInput>("remove a legal hold", [](auto& in) {
        in.SetBucket("b").SetKey("k").SetRetentionLegalHoldId("h");
      }, k, "/b/k?remove=h\n"),
      In<s3::DeleteLegalHoldInput>("remove without identifier", [](auto& in) { in.SetBucket("b").SetKey("k"); }, k,
                                   "/b/k\n", {"missing required field, DeleteLegalHoldInput.RetentionLegalHoldId."}),
      In<s3::ExtendObjectRetentionInput>(
          "extend retention: the store's headers, the date in ISO 8601",
          [](auto& in) {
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
              complete(c);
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
            c.SetMinimumRetention(Make<s3::BucketProtectionMinimumRetention>());
          },
          {"missing required field, ProtectionConfiguration.MinimumRetention.Days."}),
      In<s3::PutObjectLockConfigurationInput>(
          "object lock with token and payer",
          [](auto& in) {
            in.SetBucket("b")
                .SetExpectedBucketOwner("o")
                .SetObjectLockConfiguration(Make<s3::ObjectLockConfiguration>([](auto& c) {
                  c.SetObjectLockEnabled("Enabled").SetRule(Make<s3::ObjectLockRule>([](auto& r) {
                    r.SetDefaultRetention(Make<s3::DefaultRetention>([](auto& d) {
                      d.SetDays(1).SetMode("COMPLIANCE").SetYears(2);
                    }));
                  }));
                }))
                .SetRequestPayer("requester")
                .SetToken("t");
          },
          b,
          "/b\nx-amz-bucket-object-lock-token: t\nx-amz-expected-bucket-owner: o\nx-amz-request-payer: requester\n"
          "<ObjectLockConfiguration xmlns=\"" S3NS "\"><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention><Days>1</Days><Mode>"
              "COMPLIANCE</Mode><Years>2</Years></DefaultRetention></Rule></ObjectLockConfiguration>"),
      In<s3::PutObjectLockConfigurationInput>("object lock without payload", [](auto& in) { in.SetBucket("b"); }, b,
                                              "/b\n"),
      In<s3::PutObjectLegalHoldInput>(
          "object legal hold of a version",
          [](auto& in) {
            in.SetBucket("b").SetKey("k").SetVersionId("v1").SetLegalHold(
                Make<s3::ObjectLockLegalHold>([](auto& h) { h.SetStatus("ON"); }));
          },
          k, "/b/k?versionId=v1\n<LegalHold xmlns=\"" S3NS "\"><Status>ON</Status></LegalHold>"),
      In<s3::PutObjectRetentionInput>(
          "object retention",
          [](auto& in) {
            in.SetBucket("b").SetKey("k").SetBypassGovernanceRetention(true).SetRetention(
                Make<s3::ObjectLockRetention>([](auto& r) { r.SetMode("GOVERNANCE").SetRetainUntilDate(kT); }));
          },
          k,
          "/b/k\nx-amz-bypass-governance-retention: true\n<Retention xmlns=\"" S3NS "\"><Mode>GOVERNANCE</Mode><RetainUntilDate>2024-03-05T08:09:10Z</RetainUntilDate></Retention>"),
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

}  // namespace
