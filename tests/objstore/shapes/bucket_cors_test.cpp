// The bucket CORS and website shapes. Each row fills one record and compares the request
// (path, query, headers, body) or the decoded answer with the expected text; request bodies are
// also read back and written again.
#include <gtest/gtest.h>

#include <functional>

#include "bucket_rows.h"
#include "objstore/service/s3/s3.h"

namespace s3 = tessel::objstore::service::s3;
using namespace tessel::bucketrows;

namespace {

#define CORS "/b\n<CORSConfiguration xmlns=\"" S3NS "\">"
#define SITE "/b\n<WebsiteConfiguration xmlns=\"" S3NS "\">"

std::shared_ptr<s3::CORSRule> Cors(tessel::objstore::shape::TextList methods, tessel::objstore::shape::TextList origins) {
  auto r = std::make_shared<s3::CORSRule>();
  r->AllowedMethods = std::move(methods);
  r->AllowedOrigins = std::move(origins);
  return r;
}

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
  EXPECT_EQ(s3::PutBucketCorsOutput().String(), "{\n\n}");
}

TEST(CorsWebsiteShapes, Wire) {
  const std::string b = "/{Bucket}";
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
                  auto full = Cors(Texts({"GET", "PUT"}), Texts({"*"}));
                  full->SetAllowedHeaders(Texts({"x-a"})).SetExposeHeaders(Texts({"ETag", "x-b"})).SetMaxAgeSeconds(0);
                  c.SetCORSRules(ListOf<s3::CORSRule>({full, Cors(Texts({"HEAD"}), Texts({"https://a", "https://b"}))}));
                }));
          },
          b,
          "/b\nx-amz-expected-bucket-owner: o\n<CORSConfiguration xmlns=\"" S3NS "\"><CORSRule><AllowedHeader>x-a</AllowedHeader><AllowedMethod>GET</AllowedMethod><AllowedMethod>PUT"
              "</AllowedMethod><AllowedOrigin>*</AllowedOrigin><ExposeHeader>ETag</ExposeHeader><ExposeHeader>x-b"
              "</ExposeHeader><MaxAgeSeconds>0</MaxAgeSeconds></CORSRule><CORSRule><AllowedMethod>HEAD</AllowedMethod>"
              "<AllowedOrigin>https://a</AllowedOrigin><AllowedOrigin>https://b</AllowedOrigin></CORSRule>"
              "</CORSConfiguration>"),
      In<s3::PutBucketCorsInput>(
          "cors without rules",
          [](auto& in) { in.SetBucket("b").SetCORSConfiguration(Make<s3::CORSConfiguration>()); }, b,
          CORS "</CORSConfiguration>", {"missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules."}),
      In<s3::PutBucketCorsInput>(
          "cors with an empty rule list",
          [](auto& in) {
            in.SetBucket("b").SetCORSConfiguration(
                Make<s3::CORSConfiguration>([](auto& c) { c.SetCORSRules(ListOf<s3::CORSRule>({})); }));
          },
          b, CORS "</CORSConfiguration>"),
      In<s3::PutBucketCorsInput>(
          "a rule with neither methods nor origins",
          [](auto& in) {
            in.SetBucket("b").SetCORSConfiguration(Make<s3::CORSConfiguration>([](auto& c) {
              c.SetCORSRules(ListOf<s3::CORSRule>({Cors(nullptr, nullptr)}));
            }));
          },
          b, CORS "<CORSRule></CORSRule></CORSConfiguration>",
          {"missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules[0].AllowedMethods.",
           "missing required field, PutBucketCorsInput.CORSConfiguration.CORSRules[0].AllowedOrigins."}),
      In<s3::PutBucketWebsiteInput>(
          "website: documents, a redirect of all requests, wrapped routing rules",
          [](auto& in) {
            in.SetBucket("b").SetWebsiteConfiguration(Make<s3::WebsiteConfiguration>([](auto& w) {
              w.SetErrorDocument(Make<s3::ErrorDocument>([](auto& e) { e.SetKey("err.html"); }))
                  .SetIndexDocument(Make<s3::IndexDocument>([](auto& i) { i.SetSuffix("index.html"); }))
                  .SetRedirectAllRequestsTo(Make<s3::RedirectAllRequestsTo>([](auto& r) {
                    r.SetHostName("h").SetProtocol("https");
                  }))
                  .SetRoutingRules(ListOf<s3::RoutingRule>({Make<s3::RoutingRule>([](auto& r) {
                    r.SetCondition(Make<s3::Condition>([](auto& c) {
                       c.SetHttpErrorCodeReturnedEquals("404").SetKeyPrefixEquals("docs/");
                     }))
                        .SetRedirect(Make<s3::Redirect>([](auto& d) {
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
          SITE "<ErrorDocument><Key>err.html</Key></ErrorDocument><IndexDocument><Suffix>index.html</Suffix>"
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
              w.SetIndexDocument(Make<s3::IndexDocument>())
                  .SetRoutingRules(ListOf<s3::RoutingRule>(
                      {Make<s3::RoutingRule>([](auto& r) { r.SetRedirect(Make<s3::Redirect>()); }),
                       Make<s3::RoutingRule>()}));
            }));
          },
          b,
          SITE "<IndexDocument></IndexDocument><RoutingRules><RoutingRule><Redirect></Redirect></RoutingRule>"
                 "<RoutingRule></RoutingRule></RoutingRules></WebsiteConfiguration>",
          {"missing required field, PutBucketWebsiteInput.WebsiteConfiguration.IndexDocument.Suffix.",
           "missing required field, PutBucketWebsiteInput.WebsiteConfiguration.RoutingRules[1].Redirect."}),
      In<s3::PutBucketWebsiteInput>(
          "an empty error document key, a redirect without host",
          [](auto& in) {
            in.SetBucket("b").SetWebsiteConfiguration(Make<s3::WebsiteConfiguration>([](auto& w) {
              w.SetErrorDocument(Make<s3::ErrorDocument>([](auto& e) { e.SetKey(""); }))
                  .SetRedirectAllRequestsTo(Make<s3::RedirectAllRequestsTo>());
            }));
          },
          b,
          SITE "<ErrorDocument><Key></Key></ErrorDocument><RedirectAllRequestsTo></RedirectAllRequestsTo>"
                 "</WebsiteConfiguration>",
          {"minimum field size of 1, PutBucketWebsiteInput.WebsiteConfiguration.ErrorDocument.Key.",
           "missing required field, PutBucketWebsiteInput.WebsiteConfiguration.RedirectAllRequestsTo.HostName."}),
      In<s3::PutBucketWebsiteInput>(
          "an empty website configuration",
          [](auto& in) { in.SetBucket("b").SetWebsiteConfiguration(Make<s3::WebsiteConfiguration>()); }, b,
          SITE "</WebsiteConfiguration>"),

      Out<s3::GetBucketCorsOutput>(
          "cors answer", {},
          "<CORSConfiguration><CORSRule><AllowedMethod>GET</AllowedMethod><AllowedMethod>PUT</AllowedMethod>"
          "<AllowedOrigin>*</AllowedOrigin><MaxAgeSeconds>3000</MaxAgeSeconds></CORSRule><CORSRule><ExposeHeader>"
          "ETag</ExposeHeader></CORSRule></CORSConfiguration>",
          R"({"CORSRules":[{"AllowedMethods":["GET","PUT"],"AllowedOrigins":["*"],"MaxAgeSeconds":3000},)"
          R"({"ExposeHeaders":["ETag"]}]})"),
      Out<s3::GetBucketWebsiteOutput>(
          "website answer", {},
          "<WebsiteConfiguration xmlns=\"" S3NS "\"><IndexDocument><Suffix>i.html</Suffix></IndexDocument><RoutingRules><RoutingRule><Redirect>"
              "<HttpRedirectCode>302</HttpRedirectCode></Redirect></RoutingRule><RoutingRule><Condition>"
              "<KeyPrefixEquals>a</KeyPrefixEquals></Condition></RoutingRule></RoutingRules></WebsiteConfiguration>",
          R"({"IndexDocument":{"Suffix":"i.html"},"RoutingRules":[{"Redirect":{"HttpRedirectCode":"302"}},)"
          R"({"Condition":{"KeyPrefixEquals":"a"}}]})"),
  });
}

}  // namespace
