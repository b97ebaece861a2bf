// Editing: get, set, unset, lookups, list rows and the legacy exports.
#include <gtest/gtest.h>

#include "helpers.h"
#include "lib/json/json.h"
#include "utils/utils.h"

namespace tessel::sdk::config::testing {
namespace {

using EditTest = ConfigTest;

Profile NewProfile(std::string name, std::string url, std::string user = "") {
  Profile p;
  p.Name = std::move(name);
  p.Properties.URL = std::move(url);
  p.Properties.User = std::move(user);
  return p;
}

User NewUser(std::string name, std::string apikey) {
  return User{std::move(name), {.Apikey = {"", std::move(apikey), "", ""}}};
}

TEST_F(EditTest, IncompleteEntriesAreRefused) {
  Configuration c;
  struct Case {
    std::string kind;
    Status status;
  };
  const std::vector<Case> cases = {
      {"profile", c.Set(NewProfile("p", ""))},
      {"user", c.Set(User{"u", {.Username = "only-a-name"}})},
      {"service", c.Set(Service{"s", "halden_studio", {}})},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.status) << k.kind;
    const auto* detail = k.status.error().As<ConfigurationParameterError>();
    ASSERT_NE(detail, nullptr) << k.kind;
    EXPECT_EQ(detail->Name, k.kind);
    EXPECT_EQ(k.status.error().message(),
              "Provided " + k.kind + " configuration is incomplete. Set additional parameters and retry.");
  }
  EXPECT_TRUE(c.IsEmpty());

  // An existing profile merges without a URL.
  ASSERT_TRUE(c.Set(NewProfile("p", "https://p.example")));
  Profile update = NewProfile("p", "");
  update.Properties.CommonServicesURL = "https://cs.example";
  ASSERT_TRUE(c.Set(update));
  EXPECT_EQ(c.Profiles[0].Properties.URL, "https://p.example");
  EXPECT_EQ(c.Profiles[0].Properties.CommonServicesURL, "https://cs.example");
  EXPECT_EQ(c.Profiles[0].Properties.Type, "private");

  EXPECT_EQ(c.Set(NewProfile("q", "https://q.example", "ghost")).error().message(),
            "Unable to set user for profile, user 'ghost' not configured.");
}

TEST_F(EditTest, FirstProfileBecomesCurrentAndDefault) {
  Configuration c;
  ASSERT_TRUE(c.Set(NewProfile("first", "https://a.example")));
  ASSERT_TRUE(c.Set(NewProfile("second", "https://b.example")));
  EXPECT_EQ(c.CurrentProfile, "first");
  EXPECT_EQ(c.DefaultProfile, "first");
  EXPECT_EQ(c.FindCurrentProfile()->Name, "first");
}

TEST_F(EditTest, InlineCredentialsBecomeAStoredUser) {
  Configuration c;
  Profile p = NewProfile("p", "https://p.example");
  // The password holds characters no sealed (base64) value can contain, so finding it in the
  // file means it was written in the clear.
  p.Properties.UserProperties = {.Password = {"", "pw-plain!", "", ""}, .Username = "me"};
  p.Properties.HaldenStudioUrl = "https://studio.example";
  ASSERT_TRUE(c.Set(p));
  ASSERT_NE(c.FindUser("p_user"), nullptr);
  EXPECT_EQ(c.FindUser("p_user")->User.Username, "me");
  EXPECT_EQ(c.FindUser("p_user")->User.Password.String(), "pw-plain!");
  EXPECT_EQ(c.Profiles[0].Properties.User, "p_user");
  EXPECT_EQ(c.Profiles[0].Properties.ServiceURLs.at("halden_studio"), "https://studio.example");
  EXPECT_EQ(c.Profiles[0].Properties.HaldenStudioUrl, "");
  const std::string path = home_.File("config");
  ASSERT_TRUE(c.WriteConfiguration(path));
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.find("pw-plain!"), std::string::npos);
  EXPECT_EQ(MaskCiphers(text),
            "users:\n  - name: p_user\n    user:\n      password: {aes256: <sealed>}\n      username: me\nprofiles:\n"
            "  - name: p\n    profile:\n      type: private\n      url: https://p.example\n      service_urls:\n"
            "        halden_studio: https://studio.example\n      user: p_user\napiVersion: v4\nkind: Config\n"
            "default-profile: p\n");

  // A user made from inline credentials stays even when the profile is then refused.
  Profile bad = NewProfile("bad", "");
  bad.Properties.UserProperties.Token.File = "/tok";
  EXPECT_FALSE(c.Set(bad));
  EXPECT_NE(c.FindUser("bad_user"), nullptr);
}

TEST_F(EditTest, SettingAnExistingProfileMergesAndForgetsItsPlatformInformation) {
  Configuration c;
  Profile p = NewProfile("p", "https://p.example");
  p.Properties.IamIntegration = true;
  p.Properties.ServiceURLs = {{"halden_studio", "https://s1"}, {"bn", "https://bn"}};
  ASSERT_TRUE(c.Set(p));
  c.Profiles[0].Properties.Version = "4.0.0.0";
  c.Profiles[0].Properties.AutoUpdatedAt = kNow;
  Profile change = NewProfile("p", "");
  change.Properties.IamIntegration = false;  // a flag is switched on, never off
  change.Properties.ServiceURLs = {{"halden_studio", "https://s2"}};
  ASSERT_TRUE(c.Set(change));
  const ProfileProperties& s = c.Profiles[0].Properties;
  EXPECT_TRUE(s.IamIntegration);
  EXPECT_EQ(s.Version, "");
  EXPECT_EQ(s.AutoUpdatedAt, 0);
  EXPECT_EQ(s.ServiceURLs, (std::map<std::string, std::string>{{"bn", "https://bn"}, {"halden_studio", "https://s2"}}));
}

TEST_F(EditTest, MergingSecretsAndUsers) {
  Configuration c;
  ASSERT_TRUE(c.Set(User{"u", {.Password = {"old", "", "", ""}, .Username = "me"}}));
  ASSERT_TRUE(c.Set(User{"u", {.Password = {"", "new", "", ""}}}));
  const UserProperties& u = c.FindUser("u")->User;
  EXPECT_EQ(u.Password, (UserSecret{"old", "new", "", ""}));  // added beside the stored form
  EXPECT_EQ(u.Password.String(), "new");
  EXPECT_EQ(u.Username, "me");
  // What is written is the secret that is in use.
  const std::string path = home_.File("config");
  ASSERT_TRUE(c.WriteConfiguration(path));
  EXPECT_EQ(ReadConfiguration(path)->FindUser("u")->User.Password.String(), "new");

  ASSERT_TRUE(c.Set(Service{"s", "bn", {.URL = "https://a", .Credentials = {{"k1", json::Value("v1")}}}}));
  ASSERT_TRUE(c.Set(Service{"s", "", {.Instance = "i", .Credentials = {{"k2", json::Value("v2")}}}}));
  const Service& s = *c.FindService("s");
  EXPECT_EQ(s.Type, "bn");
  EXPECT_EQ(s.Service.URL, "https://a");
  EXPECT_EQ(s.Service.Instance, "i");
  EXPECT_EQ(s.Service.Credentials.size(), 2u);
}

TEST_F(EditTest, HostLoginLinks) {
  auto host = InstallHostLogin({.APIEndpoint = "https://host.example",
                                .RegionName = "eu-de",
                                .PluginDirectory = home_.File(".dovarodozezi/plugins/tessel"),
                                .IsLoggedIn = true,
                                .IAMToken = "Bearer tok-plain!"});
  Configuration c;
  // The option without a value links to the host's default home.
  Profile linked = NewProfile("h", "");
  linked.Properties.DovarodozeziHome = std::string(kNoOptDefVal);
  ASSERT_TRUE(c.Set(linked));
  EXPECT_EQ(host->homes_seen, std::vector<std::string>{"<unset>"});
  const ProfileProperties& h = c.Profiles[0].Properties;
  EXPECT_EQ(h.DovarodozeziHome, home_.path());
  EXPECT_EQ(h.DovarodozeziRegion, "eu-de");
  EXPECT_EQ(h.URL, "https://host.example");
  EXPECT_TRUE(c.Profiles[0].IsLinkedToDovarodozezi());

  // An explicit URL unlinks it.
  ASSERT_TRUE(c.Set(NewProfile("h", "https://own.example")));
  EXPECT_FALSE(c.Profiles[0].IsLinkedToDovarodozezi());
  EXPECT_EQ(c.Profiles[0].Properties.URL, "https://own.example");

  // Linking a profile that has its own URL, region and user clears them first; the home given
  // is the one the host login is read under, and the store is restored afterwards.
  ASSERT_TRUE(c.Set(NewUser("u", "k")));
  ASSERT_TRUE(c.Set(NewProfile("own", "https://mine.example", "u")));
  lib::props::Set("DOVARODOZEZI_HOME", "/before");
  Profile relink = NewProfile("own", "");
  relink.Properties.DovarodozeziHome = "/elsewhere";
  ASSERT_TRUE(c.Set(relink));
  EXPECT_EQ(host->homes_seen.back(), "/elsewhere");
  EXPECT_EQ(lib::props::Get("DOVARODOZEZI_HOME").value_or(""), "/before");
  const ProfileProperties& o = c.FindProfile("own")->Properties;
  EXPECT_EQ(o.URL, "https://host.example");
  EXPECT_EQ(o.User, "");
  EXPECT_EQ(o.DovarodozeziHome, home_.path());
  // The host token stays inline and never reaches the file.
  EXPECT_EQ(o.UserProperties.Token.Value, "tok-plain!");
  const std::string path = home_.File("config");
  ASSERT_TRUE(c.WriteConfiguration(path));
  EXPECT_EQ(ReadFile(path).find("tok-plain!"), std::string::npos);
}

TEST_F(EditTest, ContextsFoldIntoProfiles) {
  Configuration c;
  ASSERT_TRUE(c.Set(Service{"studio", "halden_studio", {.URL = "https://studio.example"}}));
  ASSERT_TRUE(c.Set(Service{"ml", "", {.URL = "https://ml.example"}}));
  ASSERT_TRUE(c.Set(Service{"wrong", "halden_studio", {.URL = "https://x"}}));

  // With a URL: a profile named after the context.
  Context withUrl{"ctx", {.Url = "https://ctx.example", .Services = {.HaldenMachineLearning = "ml", .HaldenStudio = "studio"}}};
  withUrl.Properties.UserProperties.Username = "me";
  withUrl.Properties.UserProperties.Password.EncryptedValue = "pw";
  ASSERT_TRUE(c.Set(withUrl));
  const Profile* made = c.FindProfile("ctx_profile");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Properties.URL, "https://ctx.example");
  EXPECT_EQ(made->Properties.User, "ctx_user");
  EXPECT_EQ(made->Properties.UsedInContexts, std::vector<std::string>{"ctx"});
  EXPECT_EQ(made->Properties.ServiceURLs,
            (std::map<std::string, std::string>{{"halden_machine_learning", "https://ml.example"},
                                                {"halden_studio", "https://studio.example"}}));
  EXPECT_EQ(c.CurrentProfile, "ctx_profile");
  EXPECT_TRUE(c.Contexts.empty());

  // Without a URL, on an existing profile: listed once however often it is set.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(c.Set(Context{"other", {.Profile = "ctx_profile"}}));
  EXPECT_EQ(c.FindProfile("ctx_profile")->Properties.UsedInContexts, (std::vector<std::string>{"ctx", "other"}));
  EXPECT_EQ(c.FindProfile("ctx_profile")->Properties.User, "");  // the context's (empty) user

  struct Case {
    Context context;
    std::string error;
  };
  for (const Case& k : std::vector<Case>{
           {{"x", {.User = "ghost"}}, "Unable to set user for context, user 'ghost' not configured."},
           {{"x", {.Profile = "ghost"}}, "Unable to set profile for context, profile 'ghost' not configured."},
           {{"x", {.Services = {.HaldenStudio = "ghost"}}},
            "Unable to set service for context, service 'ghost' not configured or is wrong type."},
           {{"x", {.Services = {.HaldenMachineLearning = "wrong"}}},
            "Unable to set service for context, service 'wrong' not configured or is wrong type."},
       }) {
    auto st = c.Set(k.context);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), k.error);
  }
}

TEST_F(EditTest, ZeroConfigurationIsDroppedByTheFirstEdit) {
  Configuration c;
  c.Profiles.push_back(NewProfile("zeroConfigProfile", "https://gw.example", "zeroConfigUser"));
  c.Users.push_back(User{"zeroConfigUser", {.Token = {"t", "", "", ""}}});
  c.CurrentProfile = "zeroConfigProfile";
  c.IsZeroConfiguration = true;
  ASSERT_TRUE(c.Set(NewUser("u", "k")));
  EXPECT_FALSE(c.IsZeroConfiguration);
  EXPECT_TRUE(c.Profiles.empty());
  ASSERT_EQ(c.Users.size(), 1u);
  EXPECT_EQ(c.Users[0].Name, "u");
  EXPECT_EQ(c.CurrentProfile, "");
}

TEST_F(EditTest, GetUnsetAndLookups) {
  Configuration c;
  ASSERT_TRUE(c.Set(NewUser("u", "k")));
  ASSERT_TRUE(c.Set(NewProfile("p", "https://p.example", "u")));
  ASSERT_TRUE(c.Set(Service{"s", "bn", {.URL = "https://s"}}));
  c.Contexts = {Context{"a", {.Profile = "p", .User = "u"}}, Context{"b", {.Profile = "ghost"}},
                Context{"c", {.Profile = "ghost", .User = "ghost"}}};
  c.CurrentContext = "a";

  EXPECT_EQ(c.Get(Service{}, "s")->Service.URL, "https://s");
  EXPECT_EQ(c.Get(Service{}, "t").error().message(), "service t not found");
  EXPECT_EQ(c.Get(User{}, "x").error().message(), "user x not found");
  EXPECT_EQ(c.Get(Profile{}, "").error().message(), "profile  not found");
  auto current = c.Get(Context{}, "");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Context.Name, "a");
  EXPECT_TRUE(current->IsCurrent);
  EXPECT_EQ(current->Profile, c.FindProfile("p"));
  EXPECT_EQ(current->User, c.FindUser("u"));
  EXPECT_EQ(c.Get(Context{}, "b").error().message(), "profile: ghost not found");
  EXPECT_EQ(c.Get(Context{}, "c").error().message(), "user: ghost not found");
  EXPECT_EQ(c.Get(Context{}, "z").error().message(), "context z not found");
  EXPECT_EQ(NewProfile("n", "u", "ghost").Resolve(c).error().message(), "user: ghost not found");

  // A current name that is a folded context finds the profile listing it; no row is marked.
  c.Profiles[0].Properties.UsedInContexts = {"legacy"};
  c.CurrentProfile = "legacy";
  EXPECT_EQ(c.FindCurrentProfile(), &c.Profiles[0]);
  for (const auto& row : c.GetProfilesWithCurrent()) EXPECT_EQ(row.CurrentMarker, "");
  c.CurrentProfile = "p";
  EXPECT_EQ(c.GetProfilesWithCurrent()[0].CurrentMarker, "*");
  auto contexts = c.GetContextsWithCurrent();
  ASSERT_EQ(contexts.size(), 3u);
  EXPECT_EQ(contexts[0].CurrentMarker, "*");
  EXPECT_EQ(contexts[1].CurrentMarker, "");

  // Unset of a missing name changes nothing; of an existing one keeps the order of the rest.
  const Configuration before = c;
  ASSERT_TRUE(c.Unset(Profile{"nobody", {}}));
  EXPECT_EQ(c.Profiles, before.Profiles);
  ASSERT_TRUE(c.Unset(Context{"a", {}}));
  ASSERT_EQ(c.Contexts.size(), 2u);
  EXPECT_EQ(c.Contexts[0].Name, "b");
  ASSERT_TRUE(c.Unset(User{"u", {}}));
  EXPECT_EQ(c.FindUser("u"), nullptr);
  EXPECT_EQ(c.Profiles[0].Properties.User, "u");  // references are left as they are
}

TEST_F(EditTest, ServiceFindsItsUserAndURL) {
  Configuration c;
  c.Users = {NewUser("current-user", "a"), NewUser("own-user", "b")};
  c.Profiles = {NewProfile("current", "https://current.example", "current-user"),
                NewProfile("own", "https://own.example", "own-user")};
  c.CurrentProfile = "current";
  Service s{"s", "bn", {.Profile = "own"}};
  EXPECT_EQ(s.FindUser(c)->Name, "current-user");  // the current profile's user comes first
  EXPECT_EQ(s.FindURL(c), "https://own.example");
  s.Service.User = "own-user";
  EXPECT_EQ(s.FindUser(c)->Name, "own-user");
  Service floating{"f", "bn", {}};
  EXPECT_EQ(floating.FindProfile(c)->Name, "current");
  Service missing{"m", "bn", {.Profile = "ghost"}};
  EXPECT_EQ(missing.FindURL(c), "");
}

TEST_F(EditTest, LegacyExportsHideSecrets) {
  Configuration c;
  c.Users = {User{"u", {.Password = {"", "hunter2", "", ""}, .Username = "me", .Apikey = {"", "", "", "KEY_VAR"}}}};
  c.Services = {Service{"ml", "halden_machine_learning",
                        {.URL = "https://ml.example", .Instance = "i-1", .User = "u",
                         .Credentials = {{"apikey", json::Value("raw-key")},
                                         {"nested", json::Value(json::Object{{"n", json::Value(5)}})}}}},
                Service{"bn", "bn", {.URL = "https://bn.example"}}};
  c.Contexts = {Context{"ctx", {.Services = {.HaldenMachineLearning = "ml", .HaldenGaugewell = "ghost", .Brennar = "bn"}}}};
  const std::string ctx = c.ExportContextsAsJSON("ctx");
  EXPECT_EQ(ctx.find("hunter2"), std::string::npos);
  EXPECT_EQ(ctx.find("raw-key"), std::string::npos);
  EXPECT_EQ(ctx, R"({
    "halden_machine_learning": {
        "type": "halden_machine_learning",
        "url": "https://ml.example",
        "instance_id": "i-1",
        "user": {
            "name": "u",
            "user": {
                "password": {
                    "Value": "",
                    "EncryptedValue": "********",
                    "File": "",
                    "Env": ""
                },
                "username": "me",
                "apikey": {
                    "Value": "",
                    "EncryptedValue": "",
                    "File": "",
                    "Env": "KEY_VAR"
                },
                "token": {
                    "Value": "",
                    "EncryptedValue": "",
                    "File": "",
                    "Env": ""
                }
            }
        },
        "credentials": {
            "apikey": "********",
            "nested": {
                "n": "********"
            }
        }
    },
    "brennar": {
        "type": "bn",
        "url": "https://bn.example"
    }
})");
  EXPECT_EQ(c.ExportServicesAsJSON("bn"), "{\n    \"type\": \"bn\",\n    \"url\": \"https://bn.example\"\n}");

  // The last entry of a name is exported; an undefined one ends the process with a log line.
  c.Services.push_back(Service{"bn", "bn", {.URL = "https://second.example"}});
  EXPECT_NE(c.ExportServicesAsJSON("bn").find("second"), std::string::npos);
  struct Case {
    std::function<void()> run;
    std::string text;
  };
  for (const Case& k : std::vector<Case>{{[&] { (void)c.ExportContextsAsJSON("ghost"); }, " Context ghost is not defined\n"},
                                         {[&] { (void)c.ExportServicesAsJSON("ghost"); }, " Service ghost is not defined\n"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(k.run(), utils::ProcessExit);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(err.size(), 19 + k.text.size()) << err;  // "YYYY/MM/DD hh:mm:ss" and the text
    EXPECT_EQ(err.substr(19), k.text);
    EXPECT_EQ(err[4], '/');
  }
}

}  // namespace
}  // namespace tessel::sdk::config::testing
