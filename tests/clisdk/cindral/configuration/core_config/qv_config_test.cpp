/*
 * Drives the host configuration store from the outside, over a real file below a temporary home or
 * over an in-memory persistor whose text and load and save counts the test can read. A store loads
 * on its first access and then answers from memory, so a test that wants to prove what was written
 * parses the raw text or opens a second store over it. Load and save failures do not surface in
 * return values; they arrive through the error callback. Tests on readable files therefore often
 * end by checking that no error was collected.
 */
#include "clisdk/cindral/configuration/core_config/qv_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <thread>

#include "clisdk/common/records/records.h"
#include "fakeplatform/test_env.h"
#include "tests_fixture.h"

namespace tessel::clisdk::coreconfig {
namespace {

using testing::IamJwt;
using testing::Keys;
using testing::MemoryPersistor;
using testing::ParseOrNull;
using testing::Slurp;
using testing::WriteFile;

// Googletest builds a new fixture for each test, so the temporary home and the error list start
// out fresh; a loop inside one test shares them and must clear the errors itself.
class HostStore : public ::testing::Test {
 protected:
  // The callback captures this fixture, so a store must not outlive the test that opened it.
  // Opening alone touches no file.
  std::shared_ptr<qvConfig> Open(const std::string& path) {
    return createCindralConfigFromPersistor(std::make_shared<configuration::DiskPersistor>(path),
                                            [this](const Error& e) { errors_.push_back(e.message()); });
  }
  // The test keeps its own pointer to the same persistor, which lets it read the text and the
  // counters, or change the text behind the store, while the store is in use.
  std::shared_ptr<qvConfig> Open(std::shared_ptr<MemoryPersistor> p) {
    return createCindralConfigFromPersistor(p, [this](const Error& e) { errors_.push_back(e.message()); });
  }
  std::string Path() const { return home_.File(".cindral/config.json"); }

  fake::TempHome home_;
  std::vector<std::string> errors_;
};

TEST_F(HostStore, FirstReadCreatesTheFileWithEveryFieldEmpty) {
  auto qv = Open(Path());
  EXPECT_FALSE(std::filesystem::exists(Path())) << "nothing is touched before the first access";
  EXPECT_EQ(qv->Locale(), "");
  struct stat st{};
  // The mask 0777 drops the file-type bits of st_mode and leaves the permissions. File and
  // directory must be closed to group and others, because tokens are stored here.
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home_.File(".cindral").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string text = Slurp(Path());
  EXPECT_FALSE(text.ends_with("\n"));
  const json::Value doc = ParseOrNull(text);
  const auto keys = Keys(doc);
  // The record models 40 keys. A new field changes this number and also the 42 and the indexes 40
  // and 41 in UnknownKeysAreKept.
  ASSERT_EQ(keys.size(), 40u);
  EXPECT_EQ(keys.front(), "APIEndpoint");
  EXPECT_EQ(keys.back(), "UpdateNotificationInterval");
  // Comparing compact text pins the order of the nested keys as well as their values, and shows
  // that unset strings are written as "" and not as null or left out.
  EXPECT_EQ(json::ToCompact(*doc.Find("Account")), R"({"GUID":"","Name":"","Owner":""})");
  EXPECT_EQ(json::ToCompact(*doc.Find("Profile")), R"({"ID":"","Name":"","ComputeResource":{"Name":"","ID":""},"User":{"Name":"","ID":""}})");
  EXPECT_EQ(*doc.Find("LoginAt"), json::Value("0001-01-01T00:00:00Z"));
  // An unset list is written as null, not as an empty array.
  EXPECT_TRUE(doc.Find("PluginRepos")->is_null());
  // Creating the file leaves the version empty; a setter that writes the whole record fills it in,
  // as later tests check.
  EXPECT_EQ(*doc.Find("SDKVersion"), json::Value(""));
  EXPECT_EQ(*doc.Find("HTTPTimeout"), json::Value(0));
  EXPECT_NE(text.find("\n  \"IsPrivate\": false,\n"), std::string::npos) << "two-space indentation";
  EXPECT_TRUE(errors_.empty());
}

TEST_F(HostStore, ReadsKeysWithoutRegardToCaseAndMissingKeysAsEmpty) {
  std::filesystem::create_directories(home_.File(".cindral"));
  // Lower-case and upper-case spellings are mixed at the top level, in Account and in a list
  // element, and most modelled keys are left out.
  WriteFile(Path(), R"({"apiendpoint":"https://api.test","REGION":"eu","regionid":"r-1","Account":{"guid":"g"},
    "LoginAt":"2024-02-03T04:05:06.5+01:00","PluginRepos":[{"name":"A","url":"u"}]})");
  auto qv = Open(Path());
  EXPECT_EQ(qv->APIEndpoint(), "https://api.test");
  // Region takes its id first and its name second, so "regionid" gives r-1 and "REGION" gives eu.
  EXPECT_EQ(qv->CurrentRegion(), (Region{"r-1", "eu"}));
  EXPECT_EQ(*qv->CurrentAccount().GUID, "g");
  // Name is not in the file. The dereference relies on the load filling a missing nested field
  // with an empty string.
  EXPECT_EQ(*qv->CurrentAccount().Name, "");
  EXPECT_EQ(qv->HTTPTimeout(), 0);
  // The offset is taken off to reach UTC: 04:05:06.5 at +01:00 is 03:05:06.5Z, with the fraction
  // kept.
  EXPECT_EQ(records::FormatTime(qv->LoginAt()), "2024-02-03T03:05:06.5Z");
  ASSERT_EQ(qv->PluginRepos().size(), 1u);
  EXPECT_EQ(*qv->PluginRepos()[0].URL, "u");
  EXPECT_TRUE(errors_.empty());
}

// A file of exact keys is decoded as it stands; one key of another case anywhere below still
// folds (top level, a nested record, one element of a list), and a key written twice keeps its
// last value.
TEST_F(HostStore, OneKeyOfAnotherCaseAtAnyLevelAmongExactOnes) {
  // A null repo_url marks a file without PluginRepos, for which the list checks are skipped.
  struct Case {
    const char* file;
    const char* endpoint;
    const char* guid;
    const char* repo_url;
  };
  // The first row is all exact keys, and the next three each change the case of one key at a
  // different depth. The last two repeat keys: "a" then "b" reads as b, and GUID "g" followed by
  // Guid "h" reads as h, so spellings that differ only in case count as the same key.
  const Case cases[] = {
      {R"({"APIEndpoint":"a","Account":{"GUID":"g"},"PluginRepos":[{"Name":"A","URL":"u"}]})", "a", "g", "u"},
      {R"({"apiEndpoint":"a","Account":{"GUID":"g"},"PluginRepos":[{"Name":"A","URL":"u"}]})", "a", "g", "u"},
      {R"({"APIEndpoint":"a","Account":{"guid":"g"},"PluginRepos":[{"Name":"A","URL":"u"}]})", "a", "g", "u"},
      {R"({"APIEndpoint":"a","Account":{"GUID":"g"},"PluginRepos":[{"Name":"A","URL":"u"},{"url":"v"}]})", "a", "g",
       "u"},
      {R"({"APIEndpoint":"a","APIEndpoint":"b","Account":{"GUID":"g"}})", "b", "g", nullptr},
      {R"({"APIEndpoint":"a","apiendpoint":"b","Account":{"GUID":"g","Guid":"h"}})", "b", "h", nullptr},
  };
  std::filesystem::create_directories(home_.File(".cindral"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(Path(), c.file);
    // Each row needs a new store, because one that has loaded would keep answering with the
    // previous file.
    auto qv = Open(Path());
    EXPECT_EQ(qv->APIEndpoint(), c.endpoint);
    EXPECT_EQ(*qv->CurrentAccount().GUID, c.guid);
    if (c.repo_url != nullptr) {
      ASSERT_FALSE(qv->PluginRepos().empty());
      EXPECT_EQ(*qv->PluginRepos()[0].URL, c.repo_url);
      // Only the row with two elements gets here; its second element spells the key "url".
      if (qv->PluginRepos().size() > 1) { EXPECT_EQ(*qv->PluginRepos()[1].URL, "v"); }
    }
    EXPECT_TRUE(errors_.empty());
  }
}

// Keys the record does not model survive every kind of write, nested ones included; the
// token writes sort the keys, the others keep the record's order.
TEST_F(HostStore, UnknownKeysAreKept) {
  std::filesystem::create_directories(home_.File(".cindral"));
  WriteFile(Path(), R"({"HostOnly":{"x":1},"APIEndpoint":"a","Account":{"GUID":"g","Extra":"e"},"zeta":true})");
  auto qv = Open(Path());
  // A token write adds its one key to what the file holds and does not spell out the rest of the
  // record, so four keys become five.
  qv->SetIAMToken("Bearer t");
  json::Value doc = ParseOrNull(Slurp(Path()));
  // The order is by byte, which puts capitals before small letters: "APIEndpoint" comes before
  // "Account" because P sorts before c, and "zeta" comes last.
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"APIEndpoint", "Account", "HostOnly", "IAMToken", "zeta"}));

  // This setter writes the whole record: 40 modelled keys in record order, then the two unknown
  // ones, which makes 42.
  qv->SetLocale("de_DE");
  doc = ParseOrNull(Slurp(Path()));
  const auto keys = Keys(doc);
  ASSERT_EQ(keys.size(), 42u);
  EXPECT_EQ(keys[0], "APIEndpoint");
  EXPECT_EQ(keys[40], "HostOnly");
  EXPECT_EQ(keys[41], "zeta");
  EXPECT_EQ(*doc.Find("IAMToken"), json::Value("Bearer t"));
  EXPECT_EQ(*doc.Find("Locale"), json::Value("de_DE"));
  EXPECT_EQ(*doc.Find("SDKVersion"), json::Value("1.0.0"));
  // Inside Account the same rule holds: modelled fields first, filled in where missing, and the
  // unknown one after them.
  EXPECT_EQ(json::ToCompact(*doc.Find("Account")), R"({"GUID":"g","Name":"","Owner":"","Extra":"e"})");

  // A second token write, now over a full file, must sort all 42 keys again without dropping what
  // the whole-record write put there.
  qv->SetIAMRefreshToken("r");
  doc = ParseOrNull(Slurp(Path()));
  EXPECT_EQ(*doc.Find("SDKVersion"), json::Value("1.0.0"));
  EXPECT_EQ(*doc.Find("zeta"), json::Value(true));
  auto sorted = Keys(doc);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(HostStore, ATokenWriteReplacesAKeyOfOtherCase) {
  auto p = std::make_shared<MemoryPersistor>(R"({"iamtoken":"stale"})");
  auto qv = Open(p);
  EXPECT_EQ(qv->IAMToken(), "stale");
  qv->SetIAMToken("fresh");
  // The old spelling has to go. If both stayed, sorting would put "iamtoken" after "IAMToken", and
  // since the last of two equal keys wins, the next load would return "stale".
  EXPECT_EQ(*p->content, "{\n  \"IAMToken\": \"fresh\"\n}");
  EXPECT_EQ(Open(std::make_shared<MemoryPersistor>(*p->content))->IAMToken(), "fresh");
}

TEST_F(HostStore, NullFileReadsEmptyAndATokenWriteHoldsOnlyTheToken) {
  // A JSON null counts as an empty record and not as a broken file, so no error is reported and
  // writing stays allowed.
  auto p = std::make_shared<MemoryPersistor>("null");
  auto qv = Open(p);
  EXPECT_EQ(qv->APIEndpoint(), "");
  qv->SetIAMToken("Bearer x");
  EXPECT_EQ(*p->content, "{\n  \"IAMToken\": \"Bearer x\"\n}");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(HostStore, AFileThatCannotBeReadIsNeverWrittenBack) {
  // Three ways to be unreadable: broken syntax, a string where a boolean belongs, and valid JSON
  // that is not an object.
  const char* contents[] = {"{not json", R"({"IsPrivate":"yes"})", "[1,2]"};
  for (const char* text : contents) {
    SCOPED_TRACE(text);
    // The count of three below is for one text only, so the errors of the previous round must go.
    errors_.clear();
    auto p = std::make_shared<MemoryPersistor>(text);
    auto qv = Open(p);
    EXPECT_EQ(qv->APIEndpoint(), "");
    qv->SetAPIEndpoint("https://x");
    EXPECT_EQ(qv->APIEndpoint(), "https://x") << "the change stays in memory";
    qv->SetIAMToken("t");
    EXPECT_EQ(*p->content, text);
    EXPECT_EQ(p->saves, 0);
    // One error comes from the failed load and one from each of the two refused writes. Entry 1
    // therefore belongs to SetAPIEndpoint.
    ASSERT_EQ(errors_.size(), 3u);
    // Calling rfind with position 0 tests for a prefix; what follows the bracket depends on the
    // cause and is left open.
    EXPECT_EQ(errors_[1].rfind("memory was not written: it could not be read (", 0), 0u) << errors_[1];
  }
  // An empty file holds nothing to protect.
  errors_.clear();
  // Empty text fails to parse like the broken ones above, but here the write goes through, so the
  // load error remains the only one.
  auto p = std::make_shared<MemoryPersistor>("");
  auto qv = Open(p);
  qv->SetLocale("fr_FR");
  EXPECT_EQ(errors_.size(), 1u) << "the failed load is still reported";
  EXPECT_EQ(ParseOrNull(*p->content).Find("Locale")->as_string(), "fr_FR");
}

TEST_F(HostStore, LoadsOnceAndWritesOnEverySetter) {
  auto p = std::make_shared<MemoryPersistor>("{}");
  auto qv = Open(p);
  qv->SetTrace("true");
  // Setting an unchanged value is still a write; the store does not compare it with the old one.
  qv->SetTrace("true");
  EXPECT_EQ(qv->Trace(), "true");
  // Each write reads the file afresh under its lock, so another process's changes are kept.
  EXPECT_EQ(p->loads, 3);
  EXPECT_EQ(p->saves, 2);
  p->content = R"({"Trace":"false"})";
  EXPECT_EQ(qv->Trace(), "true") << "the file is not read again";
}

TEST_F(HostStore, PlainAccessorsRoundTrip) {
  auto p = std::make_shared<MemoryPersistor>("{}");
  auto qv = Open(p);
  Profile prof;
  prof.ID = "p1";
  // The nested record is held by pointer and has to be created before its ID can be set. User is
  // left unset on purpose and reads back as empty further down.
  prof.ComputeResource = std::make_shared<Authn>();
  prof.ComputeResource->ID = "cr";
  ResourceGroup group;
  group.GUID = "g";
  group.Default = true;
  qv->SetAPIEndpoint("api");
  qv->SetPrivateEndpointEnabled(true);
  qv->SetAccessFromVPC(true);
  qv->SetCloudType("public");
  qv->SetCloudName("cloud");
  qv->SetCRIType("VPC");
  qv->SetIsLoggedInAsCRI(true);
  qv->SetProfile(prof);
  qv->SetResourceGroup(group);
  qv->SetDunmereTargeted(true);
  qv->SetDunmereEnvID("env");
  qv->SetHTTPTimeout(30);
  qv->SetCLIInfoEndpoint("info");
  qv->SetCheckCLIVersionDisabled(true);
  qv->SetUsageStatsDisabled(true);
  // This value is above the 32-bit range, so it comes back whole only if the number is kept in 64
  // bits all the way through the JSON.
  qv->SetUpdateCheckInterval(3600000000000);
  qv->SetUpdateRetryCheckInterval(2);
  qv->SetUpdateNotificationInterval(3);
  qv->SetSSLDisabled(true);
  qv->SetColorEnabled("false");
  qv->SetConsoleEndpoints({"c1", "c2", "c3"});
  qv->SetIAMEndpoints({"i1", "i2", "i3"});
  prof.ComputeResource->ID = "changed later";  // the store keeps its own copy

  // Read back through a second store over the written file.
  auto again = Open(std::make_shared<MemoryPersistor>(*p->content));
  EXPECT_EQ(again->APIEndpoint(), "api");
  EXPECT_TRUE(again->HasAPIEndpoint());
  EXPECT_TRUE(again->IsPrivateEndpointEnabled());
  EXPECT_TRUE(again->IsAccessFromVPC());
  EXPECT_EQ(again->CloudType(), "public");
  EXPECT_EQ(again->CloudName(), "cloud");
  EXPECT_EQ(again->CRIType(), "VPC");
  EXPECT_TRUE(again->IsLoggedInAsCRI());
  EXPECT_TRUE(again->HasTargetedProfile());
  EXPECT_EQ(*again->CurrentProfile().ComputeResource->ID, "cr");
  EXPECT_TRUE(again->HasTargetedComputeResource());
  EXPECT_EQ(*again->CurrentProfile().User->Name, "");
  // The group was stored with a GUID but no Name. It does not count as targeted, yet its other
  // fields can still be read.
  EXPECT_FALSE(again->HasTargetedResourceGroup()) << "a group needs a name too";
  EXPECT_TRUE(*again->CurrentResourceGroup().Default);
  EXPECT_TRUE(again->HasTargetedDunmere());
  EXPECT_EQ(again->DunmereEnvID(), "env");
  EXPECT_EQ(again->HTTPTimeout(), 30);
  EXPECT_EQ(again->CLIInfoEndpoint(), "info");
  EXPECT_TRUE(again->CheckCLIVersionDisabled());
  EXPECT_TRUE(again->UsageStatsDisabled());
  EXPECT_EQ(again->UpdateCheckInterval(), 3600000000000);
  EXPECT_EQ(again->UpdateRetryCheckInterval(), 2);
  EXPECT_EQ(again->UpdateNotificationInterval(), 3);
  EXPECT_TRUE(again->IsSSLDisabled());
  EXPECT_EQ(again->ColorEnabled(), "false");
  EXPECT_EQ(again->ConsoleEndpoints(), (Endpoints{"c1", "c2", "c3"}));
  EXPECT_EQ(again->IAMEndpoints(), (Endpoints{"i1", "i2", "i3"}));
  // No setter above touches the version; it is filled in as part of a whole-record write.
  EXPECT_EQ(again->SDKVersion(), "1.0.0");
  EXPECT_FALSE(again->HasTargetedAccount());
  EXPECT_FALSE(again->HasTargetedRegion());
}

TEST_F(HostStore, RegionIsNotSwapped) {
  auto qv = Open(std::make_shared<MemoryPersistor>("{}"));
  // The id goes first and the name second, and they must come back in the same places.
  qv->SetRegion({"mccp-1", "us-south"});
  EXPECT_EQ(qv->CurrentRegion(), (Region{"mccp-1", "us-south"}));
  EXPECT_TRUE(qv->HasTargetedRegion());
}

TEST_F(HostStore, IdentityEndpointChoice) {
  struct Case {
    bool priv, vpc;
    std::string want;
  };
  // The four rows cover the full truth table. The VPC flag counts only when private endpoints are
  // on: alone it still gives "pub", with both set it gives "vpc".
  for (const Case& c : {Case{false, false, "pub"}, Case{false, true, "pub"}, Case{true, false, "priv"}, Case{true, true, "vpc"}}) {
    auto qv = Open(std::make_shared<MemoryPersistor>("{}"));
    qv->SetIAMEndpoints({"pub", "priv", "vpc"});
    qv->SetPrivateEndpointEnabled(c.priv);
    qv->SetAccessFromVPC(c.vpc);
    EXPECT_EQ(qv->IAMEndpoint(), c.want);
  }
}

TEST_F(HostStore, PluginRepos) {
  auto p = std::make_shared<MemoryPersistor>("{}");
  auto qv = Open(p);
  auto repo = [](const char* name, const char* url) {
    PluginRepo r;
    r.Name = name;
    r.URL = url;
    return r;
  };
  // Adding never replaces: "straße" becomes a fourth entry although its name equals the first one
  // when case is ignored.
  qv->SetPluginRepo(repo("Straße", "u1"));
  qv->SetPluginRepo(repo("Other", "u2"));
  qv->SetPluginRepo(repo("STRASSE-no", "u3"));
  qv->SetPluginRepo(repo("straße", "u4"));
  // Names compare without regard to case, beyond plain ASCII words too, and the first match in
  // list order wins, hence u1 and not u4.
  auto [found, ok] = qv->PluginRepo("STRAßE");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*found.URL, "u1");
  auto [missing, none] = qv->PluginRepo("nothing");
  EXPECT_FALSE(none);
  // A failed lookup still returns a repository with fields that can be dereferenced; the flag
  // alone tells that nothing was found.
  EXPECT_EQ(*missing.Name, "");

  qv->UnsetPluginRepo("STRAßE");
  auto list = qv->PluginRepos();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(*list[0].URL, "u2");
  EXPECT_EQ(*list[2].URL, "u4") << "only the first of one name goes";

  const int saves = p->saves;
  // A name that matches nothing leaves the list alone but does not skip the save.
  qv->UnsetPluginRepo("no such repository");
  EXPECT_EQ(qv->PluginRepos().size(), 3u);
  EXPECT_EQ(p->saves, saves + 1) << "the file is written all the same";
}

TEST_F(HostStore, MessageOfTheDayAndTimeStamps) {
  auto qv = Open(std::make_shared<MemoryPersistor>("{}"));
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // The clock is fixed so that the day limit below can be tested to the second. The lambda refers
  // to the local now, which lives as long as the stores using it.
  qv->SetClock([&] { return now; });
  EXPECT_TRUE(qv->CheckMessageOfTheDay()) << "never handled";
  struct Case {
    int64_t ago;
    bool want;
  };
  // The limit is strict: a stamp exactly 86400 seconds old is not due and one of 86401 is. The row
  // of -60 puts the stamp a minute ahead of the clock, which also counts as not due.
  for (const Case& c : {Case{86400, false}, Case{86401, true}, Case{60, false}, Case{-60, false}}) {
    // Doubled braces are literal ones for fmt. With ago = 86401 the stored stamp is 1699913599.
    auto doc = fmt::format(R"({{"MessageOfTheDayTime":{}}})", 1'700'000'000 - c.ago);
    auto s = Open(std::make_shared<MemoryPersistor>(doc));
    s->SetClock([&] { return now; });
    EXPECT_EQ(s->CheckMessageOfTheDay(), c.want) << c.ago;
  }
  qv->SetMessageOfTheDayTime();
  EXPECT_FALSE(qv->CheckMessageOfTheDay());
  qv->SetLastSessionUpdateTime();
  EXPECT_EQ(qv->LastSessionUpdateTime(), 1'700'000'000);
}

TEST_F(HostStore, UsageStatsNeedTheirTimeStamp) {
  // The flag alone is not enough: without a time stamp, or with the zero time as stamp, the getter
  // answers false.
  EXPECT_FALSE(Open(std::make_shared<MemoryPersistor>(R"({"UsageStatsEnabled":true})"))->UsageStatsEnabled());
  EXPECT_FALSE(Open(std::make_shared<MemoryPersistor>(
                        R"({"UsageStatsEnabled":true,"UsageStatsEnabledLastUpdate":"0001-01-01T00:00:00Z"})"))
                   ->UsageStatsEnabled());
  auto p = std::make_shared<MemoryPersistor>("{}");
  auto qv = Open(p);
  // The 250 milliseconds check that the stamp keeps fractions of a second and drops trailing
  // zeros, giving 20.25Z.
  qv->SetClock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'250)); });
  qv->SetUsageStatsEnabled(true);
  EXPECT_TRUE(qv->UsageStatsEnabled());
  EXPECT_EQ(ParseOrNull(*p->content).Find("UsageStatsEnabledLastUpdate")->as_string(), "2023-11-14T22:13:20.25Z");
}

TEST_F(HostStore, TokenClaims) {
  auto qv = Open(std::make_shared<MemoryPersistor>("{}"));
  const std::string with_email = IamJwt(3600, {{"email", std::string("u@example.test")}, {"sub", std::string("s1")}});
  // The stored value carries the "Bearer " prefix here and none in the next token, and claims are
  // read from both.
  qv->SetIAMToken("Bearer " + with_email);
  EXPECT_EQ(qv->UserEmail(), "u@example.test");
  // The display text prefers the email and falls back to the subject, as the next token, which has
  // no email, shows.
  EXPECT_EQ(qv->UserDisplayText(), "u@example.test");
  EXPECT_EQ(qv->IAMID(), "IBMid-1");
  qv->SetIAMToken(fake::MintJwt(R"({"sub":"only-sub","account":{"brask":"b-1"}})"));
  EXPECT_EQ(qv->UserDisplayText(), "only-sub");
  EXPECT_EQ(qv->BraskAccountID(), "b-1");
  // A value that cannot be decoded gives empty claims rather than an error.
  qv->SetIAMToken("not a token");
  EXPECT_EQ(qv->UserDisplayText(), "");
  EXPECT_EQ(qv->UserEmail(), "");
}

TEST_F(HostStore, ClearSessionAndUnsetAPIWriteOnce) {
  auto p = std::make_shared<MemoryPersistor>(R"({"APIEndpoint":"api","Region":"eu","RegionID":"r","IAMToken":"t",
    "IAMRefreshToken":"rt","CRIType":"VPC","IsLoggedInAsCRI":true,"Account":{"GUID":"g"},"Profile":{"ID":"p"},
    "ResourceGroup":{"GUID":"g","Name":"n","Default":true},"LoginAt":"2024-01-01T00:00:00Z","Locale":"de_DE",
    "IAMEndpoint":"iam","CloudName":"c","CloudType":"public","SSLDisabled":true,"IsPrivate":true,"IsAccessFromVPC":true,
    "ConsoleEndpoint":"con"})");
  auto qv = Open(p);
  qv->ClearSession();
  // Many fields change in one call, yet they go out in a single save, so no half-cleared session
  // is ever stored.
  EXPECT_EQ(p->saves, 1);
  EXPECT_EQ(qv->IAMToken(), "");
  EXPECT_EQ(qv->IAMRefreshToken(), "");
  EXPECT_EQ(qv->CRIType(), "");
  EXPECT_FALSE(qv->IsLoggedInAsCRI());
  EXPECT_FALSE(qv->HasTargetedAccount());
  EXPECT_FALSE(qv->HasTargetedProfile());
  EXPECT_FALSE(*qv->CurrentResourceGroup().Default);
  EXPECT_EQ(qv->LoginAt(), records::ZeroTime());
  // Endpoint, region and locale are not part of the session and stay.
  EXPECT_EQ(qv->APIEndpoint(), "api");
  EXPECT_EQ(qv->CurrentRegion().Name, "eu");
  EXPECT_EQ(qv->Locale(), "de_DE");

  // A new persistor over a copy of the text starts its own counters, and the new store proves that
  // the cleared state was really written.
  auto p2 = std::make_shared<MemoryPersistor>(*p->content);
  auto again = Open(p2);
  again->SetIAMToken("t2");
  const int saves = p2->saves;
  again->UnsetAPI();
  EXPECT_EQ(p2->saves, saves + 1);
  // Removing the API target is the reverse of ClearSession: the token stays, while endpoints,
  // cloud, region and connection flags are reset.
  EXPECT_EQ(again->IAMToken(), "t2");
  EXPECT_EQ(again->APIEndpoint(), "");
  EXPECT_EQ(again->CurrentRegion(), Region{});
  EXPECT_EQ(again->IAMEndpoints(), Endpoints{});
  EXPECT_EQ(again->ConsoleEndpoints(), Endpoints{});
  EXPECT_EQ(again->CloudName(), "");
  EXPECT_EQ(again->CloudType(), "");
  EXPECT_FALSE(again->IsSSLDisabled());
  EXPECT_FALSE(again->IsPrivateEndpointEnabled());
  EXPECT_FALSE(again->IsAccessFromVPC());
  EXPECT_EQ(again->Locale(), "de_DE");
}

}  // namespace
}  // namespace tessel::clisdk::coreconfig

namespace tessel::clisdk::coreconfig {
namespace {

// Eight stores over one file, as eight processes would hold them, each changing its own field
// twenty times: every last value is in the file, none overwritten by another store's stale copy.
TEST_F(HostStore, ConcurrentStoresLoseNoUpdate) {
  using Setter = void (qvConfig::*)(const std::string&);
  using Getter = std::string (qvConfig::*)() const;
  // Each writer has a field of its own, so the final value of each field is known no matter how
  // the writers interleave.
  const std::pair<Setter, Getter> fields[] = {
      {&qvConfig::SetAPIEndpoint, &qvConfig::APIEndpoint}, {&qvConfig::SetCloudType, &qvConfig::CloudType},
      {&qvConfig::SetCloudName, &qvConfig::CloudName},     {&qvConfig::SetCRIType, &qvConfig::CRIType},
      {&qvConfig::SetDunmereEnvID, &qvConfig::DunmereEnvID}, {&qvConfig::SetCLIInfoEndpoint, &qvConfig::CLIInfoEndpoint},
      {&qvConfig::SetLocale, &qvConfig::Locale},           {&qvConfig::SetTrace, &qvConfig::Trace},
  };
  Open(Path())->SetTrace("");  // the file exists before the writers start
  std::vector<std::thread> writers;
  for (size_t w = 0; w < std::size(fields); ++w) {
    // The index w is copied because the loop variable moves on; the rest is captured by reference
    // and stays valid because all threads are joined before the function ends.
    writers.emplace_back([&, w] {
      // Each thread opens its own store, so the writers meet only at the file and not in a shared
      // record.
      auto store = Open(Path());
      for (int k = 0; k < 20; ++k) ((*store).*fields[w].first)(fmt::format("w{}-{}", w, k));
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(errors_, std::vector<std::string>{});
  auto reader = Open(Path());
  // The counter runs from 0 to 19, so writer 3, for example, must have left "w3-19".
  for (size_t w = 0; w < std::size(fields); ++w) EXPECT_EQ(((*reader).*fields[w].second)(), fmt::format("w{}-19", w));
}

}  // namespace
}  // namespace tessel::clisdk::coreconfig
