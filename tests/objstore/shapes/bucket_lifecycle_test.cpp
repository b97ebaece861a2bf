// The lifecycle and replication shapes. Each row fills one record and compares the request
// (path, query, headers, body) or the decoded answer with the expected text; request bodies are
// also read back and written again.
#include <gtest/gtest.h>

#include <functional>

#include "bucket_rows.h"
#include "objstore/service/s3/s3.h"

namespace s3 = tessel::objstore::service::s3;
using namespace tessel::bucketrows;

namespace {

#define LC "/b\n<LifecycleConfiguration xmlns=\"" S3NS "\">"
#define RC "/b\n<ReplicationConfiguration xmlns=\"" S3NS "\">"
#define RULE \
  "<Rule><DeleteMarkerReplication><Status>Disabled</Status></DeleteMarkerReplication><Destination><Bucket>arn:dst" \
  "</Bucket></Destination>"

std::shared_ptr<s3::Tag> TagOf(std::optional<std::string> key, std::optional<std::string> value) {
  auto t = std::make_shared<s3::Tag>();
  t->Key = std::move(key);
  t->Value = std::move(value);
  return t;
}

std::shared_ptr<s3::ReplicationRule> Replicate(const std::function<void(s3::ReplicationRule&)>& more = {}) {
  auto r = Make<s3::ReplicationRule>([](auto& r) {
    r.SetDeleteMarkerReplication(Make<s3::DeleteMarkerReplication>([](auto& d) { d.SetStatus("Disabled"); }))
        .SetDestination(Make<s3::Destination>([](auto& d) { d.SetBucket("arn:dst"); }))
        .SetFilter(Make<s3::ReplicationRuleFilter>())
        .SetPriority(1)
        .SetStatus("Enabled");
  });
  if (more) more(*r);
  return r;
}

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
  s3::Destination d;
  d.SetBucket("dst");
  EXPECT_EQ(d.getBucket(), "dst");
  EXPECT_TRUE(TagsOf(s3::ReplicationRule::Info(), "Prefix").deprecated);
  EXPECT_FALSE(TagsOf(s3::ReplicationRuleFilter::Info(), "Prefix").deprecated);
  EXPECT_STREQ(TagsOf(s3::Transition::Info(), "StorageClass").enum_name, "TransitionStorageClass");
}

TEST(LifecycleReplicationShapes, Wire) {
  const std::string b = "/{Bucket}";
  RunRows({
      In<s3::PutBucketLifecycleConfigurationInput>(
          "a full lifecycle rule: flattened rules and transitions, ISO 8601 dates",
          [](auto& in) {
            in.SetBucket("b").SetLifecycleConfiguration(Make<s3::LifecycleConfiguration>([](auto& c) {
              c.SetRules(ListOf<s3::LifecycleRule>(
                  {Make<s3::LifecycleRule>([](auto& r) {
                     r.SetAbortIncompleteMultipartUpload(
                          Make<s3::AbortIncompleteMultipartUpload>([](auto& a) { a.SetDaysAfterInitiation(7); }))
                         .SetExpiration(Make<s3::LifecycleExpiration>([](auto& e) {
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
          LC "<Rule><AbortIncompleteMultipartUpload><DaysAfterInitiation>7</DaysAfterInitiation>"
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
          LC "</LifecycleConfiguration>",
          {"missing required field, PutBucketLifecycleConfigurationInput.LifecycleConfiguration.Rules."}),
      In<s3::PutBucketLifecycleConfigurationInput>(
          "lifecycle with an empty rule list",
          [](auto& in) {
            in.SetBucket("b").SetLifecycleConfiguration(
                Make<s3::LifecycleConfiguration>([](auto& c) { c.SetRules(ListOf<s3::LifecycleRule>({})); }));
          },
          b, LC "</LifecycleConfiguration>"),
      In<s3::PutBucketLifecycleConfigurationInput>(
          "a rule without filter and status",
          [](auto& in) {
            in.SetBucket("b").SetLifecycleConfiguration(Make<s3::LifecycleConfiguration>([](auto& c) {
              c.SetRules(ListOf<s3::LifecycleRule>({Make<s3::LifecycleRule>([](auto& r) { r.SetID("x"); })}));
            }));
          },
          b, LC "<Rule><ID>x</ID></Rule></LifecycleConfiguration>",
          {"missing required field, PutBucketLifecycleConfigurationInput.LifecycleConfiguration.Rules[0].Filter.",
           "missing required field, PutBucketLifecycleConfigurationInput.LifecycleConfiguration.Rules[0].Status."}),
      In<s3::DeleteBucketLifecycleInput>("delete lifecycle", [](auto& in) { in.SetBucket(""); }, b, "/\n",
                                         {"minimum field size of 1, DeleteBucketLifecycleInput.Bucket."}),
      In<s3::PutBucketReplicationInput>(
          "replication: filter with And of a prefix and flattened tags",
          [](auto& in) {
            in.SetBucket("b").SetReplicationConfiguration(Make<s3::ReplicationConfiguration>([](auto& c) {
              c.SetRole("role").SetRules(ListOf<s3::ReplicationRule>({Replicate([](auto& r) {
                r.SetFilter(Make<s3::ReplicationRuleFilter>([](auto& f) {
                   f.SetAnd(Make<s3::ReplicationRuleAndOperator>([](auto& a) {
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
          RC "<Role>role</Role>" RULE
              "<Filter><And><Prefix>a/</Prefix><Tag><Key>k1</Key><Value>v1</Value></Tag><Tag><Key>k2</Key><Value>"
              "</Value></Tag></And><Prefix>p/</Prefix><Tag><Key>k</Key><Value>v</Value></Tag></Filter><ID>id</ID>"
              "<Prefix>old/</Prefix><Priority>1</Priority><Status>Enabled</Status></Rule></ReplicationConfiguration>"),
      In<s3::PutBucketReplicationInput>("replication without configuration", [](auto& in) { in.SetBucket("b"); },
                                        b, "/b\n",
                                        {"missing required field, PutBucketReplicationInput.ReplicationConfiguration."}),
      In<s3::PutBucketReplicationInput>(
          "an empty third tag key; a destination without bucket",
          [](auto& in) {
            in.SetBucket("b").SetReplicationConfiguration(Make<s3::ReplicationConfiguration>([](auto& c) {
              c.SetRules(ListOf<s3::ReplicationRule>(
                  {Replicate([](auto& r) {
                     r.SetFilter(Make<s3::ReplicationRuleFilter>([](auto& f) {
                       f.SetAnd(Make<s3::ReplicationRuleAndOperator>([](auto& a) {
                         a.SetTags(ListOf<s3::Tag>({TagOf("a", "1"), nullptr, TagOf("", "3")}));
                       }));
                     }));
                   }),
                   Replicate([](auto& r) { r.SetDestination(Make<s3::Destination>()); })}));
            }));
          },
          b,
          RC RULE "<Filter><And><Tag><Key>a</Key><Value>1</Value></Tag><Tag></Tag><Tag><Key></Key><Value>3</Value></Tag>"
              "</And></Filter><Priority>1</Priority><Status>Enabled</Status></Rule><Rule><DeleteMarkerReplication>"
              "<Status>Disabled</Status></DeleteMarkerReplication><Destination></Destination><Filter></Filter>"
              "<Priority>1</Priority><Status>Enabled</Status></Rule></ReplicationConfiguration>",
          {"minimum field size of 1, PutBucketReplicationInput.ReplicationConfiguration.Rules[0].Filter.And.Tags[2]."
           "Key.",
           "missing required field, PutBucketReplicationInput.ReplicationConfiguration.Rules[1].Destination.Bucket."}),
      In<s3::PutBucketReplicationInput>(
          "an empty destination bucket passes",
          [](auto& in) {
            in.SetBucket("b").SetReplicationConfiguration(Make<s3::ReplicationConfiguration>([](auto& c) {
              c.SetRules(ListOf<s3::ReplicationRule>({Replicate([](auto& r) {
                r.SetDestination(Make<s3::Destination>([](auto& d) { d.SetBucket(""); }));
              })}));
            }));
          },
          b,
          RC "<Rule><DeleteMarkerReplication><Status>Disabled</Status></DeleteMarkerReplication><Destination>"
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
            f.SetTag(TagOf("k", std::nullopt)).SetAnd(Make<s3::ReplicationRuleAndOperator>([](auto& a) {
              a.SetTags(ListOf<s3::Tag>({TagOf("k", std::nullopt)}));
            }));
          },
          {"missing required field, ReplicationRuleFilter.And.Tags[0].Value.",
           "missing required field, ReplicationRuleFilter.Tag.Value."}),

      Out<s3::GetBucketLifecycleConfigurationOutput>(
          "lifecycle answer: the rules are children of any root", {},
          "<LifecycleConfiguration xmlns=\"" S3NS "\"><Rule><ID>a</ID><Filter><Prefix>x/</Prefix></Filter><Status>Enabled</Status><Expiration><Date>"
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

}  // namespace
