// Reading every file version, migrating, and writing the file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "helpers.h"
#include "sdk/config/internal.h"
#include "utils/utils.h"

namespace tessel::sdk::config::testing {
namespace {

using FileTest = ConfigTest;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") out.push_back(n);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Written(const Configuration& c, const std::string& path) {
  EXPECT_TRUE(c.WriteConfiguration(path));
  return MaskCiphers(ReadFile(path));
}

TEST_F(FileTest, VersionsAndShapesOfTheFile) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: reads
    std::string version = "v4";
    size_t profiles = 0;
  };
  const std::string incompatible =
      "incompatibility with tessel version being run. Download most recent tessel release and try again.";
  const std::vector<Case> cases = {
      {"no apiVersion", "profiles:\n- name: a\n  profile: {url: https://a.example}\nusers: []\n", "", "v4", 1},
      {"v4", "apiVersion: v4\nprofiles: []\nusers: []\n", ""},
      {"null apiVersion", "apiVersion:\nprofiles: []\n", ""},
      {"empty apiVersion", "apiVersion: \"\"\n", ""},
      {"v1", "apiVersion: v1\nclusters:\n- name: c\n  cluster: {url: https://c.example}\n", "", "v4", 1},
      {"v2", "apiVersion: v2\nprofiles:\n- name: p\n  profile: {url: https://p.example}\n", "", "v4", 1},
      {"v3", "apiVersion: v3\n", ""},
      {"v5", "apiVersion: v5\n", incompatible},
      {"V4", "apiVersion: V4\n", incompatible},
      {"4", "apiVersion: 4\n", incompatible},
      {"empty", "", "EOF"},
      {"comments only", "# nothing here\n", "EOF"},
      {"null document", "~\n", ""},
      {"bare document marker", "---\n", ""},
      {"a second document", "apiVersion: v4\n---\nprofiles: []\n", ""},
      // The parser would yield empty documents here without end.
      {"leading comma", ",", "yaml: line 1, column 1: did not find expected node content"},
      {"leading commas before content", ",,,profiles: []\n", "yaml: line 1, column 1: did not find expected node content"},
      {"not a mapping", "- a\n- b\n", "yaml: line 1: cannot read a sequence as a mapping"},
      {"wrong type", "users: 5\n", "yaml: line 1: cannot read \"5\" as a list"},
      {"wrong flag", "profiles:\n- name: p\n  profile: {iam_integration: maybe}\n",
       "yaml: line 3: cannot read \"maybe\" as a boolean"},
      {"bad secret", "users:\n- name: u\n  user: {password: {base64: \"!!\"}}\n", "illegal base64 data at input byte 0"},
      {"sealed under another key",
       "users:\n- name: u\n  user: {password: {aes256: " + *Encrypt("x", "another key") + "}}\n",
       "cipher: message authentication failed"},
      {"broken yaml", "users: [a\n", "yaml: line 2, column 1: end of sequence flow not found"},
      {"scalar document", "hello\n", "yaml: line 1: cannot read \"hello\" as a mapping"},
      {"credentials that contain themselves", "services:\n- name: s\n  service:\n    credentials: &c {again: *c}\n",
       "yaml: line 4: mapping nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadText(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->APIVersion, c.version);
    EXPECT_EQ(r->Kind, "Config");
    EXPECT_EQ(r->Profiles.size(), c.profiles);
    EXPECT_FALSE(r->IsZeroConfiguration);
  }
}

// The quick reader of the plain form must build the full parser's document or decline: a text
// it takes wrongly would be read differently from before, silently.
TEST(QuickReadTest, TakesThePlainFormAndBuildsTheParsersDocument) {
  struct Case {
    std::string name;
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"written file",
       "users:\n  - name: u\n    user:\n      token: {file: /tmp/t}\nprofiles:\n  - name: p\n    profile:\n"
       "      type: private\n      version: 4.0.0.0\n      url: http://127.0.0.1:42067\n      auto_updated_at: 1797424562\n"
       "      user: u\napiVersion: v4\nkind: Config\ndefault-profile: p\n",
       true},
      {"sequence at the key's indentation", "profiles:\n- name: a\n  profile: {url: https://a.example}\nusers: []\n", true},
      {"empty flow collections", "a: []\nb: {}\n", true},
      {"flow collections of several", "a: [x, y ,z]\nb: {k: v, l:  w}\n", true},
      {"nulls", "a:\nb: ~\nc: null\nd: NULL\ne: Null\nf: \"null\"\n", true},
      {"quoted and plain look-alikes", "a: \"true\"\nb: true\nc: \"12\"\nd: 12\ne: \"\"\nf: \" x  y \"\n", true},
      {"inner spaces and colons", "a: x  y\nb: http://h:1/p?q=1\nc: a:b\nd:   spaced\n", true},
      {"signs and dots", "a: -1\nb: +2\nc: .5\nd: 1e3\ne: -x\n", true},
      {"trailing spaces and blank lines", "a: 1   \n\n   \nb:\n  c: 2  \n", true},
      {"nested items", "a:\n  - - x\n    - y\n  -\n  - z\n  - k: v\n    l:\n      - m\n", true},
      {"item then a null key", "x:\n- a:\n- b\n", true},
      {"duplicate keys", "a: 1\na: 2\n", true},
      {"no final line break", "a: 1", true},
      {"indented document", "  a: 1\n  b: 2\n", true},
      {"key and null value in a flow entry", "a: {k: }\n", false},
      {"comment", "a: 1 # one\n", false},
      {"comment line", "# c\na: 1\n", false},
      {"anchor and alias", "a: &x 1\nb: *x\n", false},
      {"tag", "a: !!str 1\n", false},
      {"block scalar", "a: |\n  text\n", false},
      {"single quotes", "a: 'x'\n", false},
      {"escape", "a: \"x\\ty\"\n", false},
      {"tab", "a:\t1\n", false},
      {"carriage return", "a: 1\r\n", false},
      {"non-ASCII", "a: \xc3\xa9\n", false},
      {"multi-line plain scalar", "a: x\n  y\n", false},
      {"multi-line item", "- x\n  y\n", false},
      {"deeper line after a mapping", "a:\n    b: 1\n  c: 2\n", false},
      {"document marker", "---\na: 1\n", false},
      {"document end", "a: 1\n...\n", false},
      {"top-level sequence", "- a\n", false},
      {"top-level scalar", "a\n", false},
      {"empty", "", false},
      {"quoted key", "\"a\": 1\n", false},
      {"null key", "~: 1\n", false},
      {"value ending in a colon", "a: b:\n", false},
      {"value with a colon and space", "a: b: c\n", false},
      {"flow indicators in a plain value", "a: x,y\nb: [x]y\n", false},
      {"nested flow", "a: [[x]]\n", false},
      {"question mark in flow", "a: {k: v?}\n", false},
      {"trailing comma in flow", "a: [x, ]\n", false},
      {"unclosed flow", "a: [x\n", false},
      {"leading comma", ",", false},
      {"line without a colon", "a: 1\nb\n", false},
      {"key with a space before its colon", "a : 1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const internal::QuickReadCheck check = internal::CheckQuickRead(c.text);
    EXPECT_EQ(check.taken, c.taken);
    if (check.taken) {
      EXPECT_TRUE(check.same);
      EXPECT_TRUE(check.decoded_same);
    }
  }
}

// The plain form reads the numbers and flags this program writes by itself; every other
// spelling must come out as yaml-cpp reads it (or fail as there).
TEST(QuickReadTest, NumbersAndFlagsDecodeAsTheParserDecodesThem) {
  const std::vector<std::string> numbers = {
      "0", "7", "-7", "1797424562", "-0", "007", "012", "0x1f", "0X1F", "+5", "1e3", "1.0", "9223372036854775807",
      "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "99999999999999999999", "1-",
      "12a", "0x", "08", "1 2"};
  const std::vector<std::string> flags = {"true", "false", "True", "FALSE", "yes", "No", "on", "OFF", "y", "n",
                                          "tRue", "1", "0", "truth"};
  auto check = [](const std::string& key, const std::string& value) {
    SCOPED_TRACE(key + ": " + value);
    const internal::QuickReadCheck c =
        internal::CheckQuickRead("profiles:\n- name: p\n  profile:\n    " + key + ": " + value + "\n");
    ASSERT_TRUE(c.taken);
    EXPECT_TRUE(c.decoded_same);
  };
  for (const auto& n : numbers) check("auto_updated_at", n);
  for (const auto& f : flags) check("iam_integration", f);
}

// A text the quick reader takes whose document does not decode reports what the full parser
// reports, with its line.
TEST_F(FileTest, QuickReadFailuresReportTheirLine) {
  Configuration config;
  auto st = UnmarshalConfiguration("apiVersion: v4\nprofiles:\n  - name: [a]\n", config);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "yaml: line 3: cannot read a sequence as a text");
  Configuration fine;
  ASSERT_TRUE(UnmarshalConfiguration("profiles:\n- name: p\n  profile: {url: https://p.example, user: u}\n", fine));
  ASSERT_EQ(fine.Profiles.size(), 1u);
  EXPECT_EQ(fine.Profiles[0].Name, "p");
}

TEST_F(FileTest, MissingFileIsRecognisable) {
  auto r = ReadConfiguration(home_.File("absent/config"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().As<MissingFileError>(), nullptr);
  EXPECT_EQ(r.error().message(), "open " + home_.File("absent/config") + ": no such file or directory");
  auto dir = ReadConfiguration(home_.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().As<MissingFileError>(), nullptr);
}

TEST_F(FileTest, CurrentProfileAndContextAfterReading) {
  auto r = ReadText("apiVersion: v4\ndefault-profile: p\ncurrent-context: legacy\nprofiles: []\nusers: []\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->CurrentProfile, "p");
  EXPECT_EQ(r->CurrentContext, "legacy");
  const std::string out = Written(*r, home_.File("out"));
  EXPECT_EQ(out, "users: []\nprofiles: []\napiVersion: v4\nkind: Config\ndefault-profile: p\n");
  EXPECT_EQ(r->CurrentContext, "legacy");  // unchanged in memory
}

TEST_F(FileTest, MigrationFromV1ByteForByte) {
  const std::string v1 = R"(apiVersion: v1
clusters:
- name: c1
  cluster:
    url: https://one.example
    user: u1
- name: c2
  cluster:
    url: https://two.example
contexts:
- name: ctx1
  context:
    cluster: c1
    user: u1
    services:
      halden_machine_learning: ml1
- name: ctx2
  context:
    profile: c2
    cluster: keep
services:
- name: ml1
  type: halden_machine_learning
  service:
    url: https://ml.example
    cluster: c1
users:
- name: u1
  user:
    username: admin
    password: secret
    token: tok
current-context: ctx1
)";
  auto r = ReadText(v1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->CurrentProfile, "c1");
  EXPECT_EQ(r->Users[0].User.Password, (UserSecret{"", "secret", "", ""}));
  EXPECT_EQ(r->Users[0].User.Token, (UserSecret{"tok", "", "", ""}));
  const std::string want = R"(users:
  - name: u1
    user:
      password: {aes256: <sealed>}
      username: admin
      token: {aes256: <sealed>}
profiles:
  - name: c1
    profile:
      type: ""
      url: https://one.example
      service_urls:
        halden_machine_learning: https://ml.example
      used_in_contexts:
        - ctx1
      user: u1
  - name: c2
    profile:
      type: ""
      url: https://two.example
      used_in_contexts:
        - ctx2
      user: ""
apiVersion: v4
kind: Config
default-profile: c1
)";
  const std::string path = home_.File("config");
  EXPECT_EQ(Written(*r, path), want);
  auto back = ReadConfiguration(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Users[0].User.Password.String(), "secret");
  EXPECT_EQ(back->Users[0].User.Token.String(), "tok");
  EXPECT_EQ(back->Profiles, r->Profiles);
}

TEST_F(FileTest, MigrationStepsOnTheirOwn) {
  // v1 with both clusters and profiles: the profiles stay, the clusters go unconverted.
  auto both = ReadText("apiVersion: v1\nclusters:\n- name: c\n  cluster: {url: https://c.example}\n"
                       "profiles:\n- name: p\n  profile: {url: https://p.example}\n");
  ASSERT_TRUE(both);
  ASSERT_EQ(both->Profiles.size(), 1u);
  EXPECT_EQ(both->Profiles[0].Name, "p");
  EXPECT_TRUE(both->Clusters.empty());

  // A context that names both a profile and a cluster keeps both.
  Configuration c;
  c.Contexts = {Context{"a", {.Profile = "p", .Cluster = "k"}}, Context{"b", {.Cluster = "k"}}};
  c.Services = {Service{"s", "", {.Cluster = "k"}}};
  migrateClustersToProfiles(c);
  EXPECT_EQ(c.Contexts[0].Properties.Profile, "p");
  EXPECT_EQ(c.Contexts[0].Properties.Cluster, "k");
  EXPECT_EQ(c.Contexts[1].Properties.Profile, "k");
  EXPECT_EQ(c.Contexts[1].Properties.Cluster, "");
  EXPECT_EQ(c.Services[0].Service.Profile, "k");

  Configuration cc;
  cc.CurrentContext = "x";
  cc.DefaultContext = "y";
  migrateCurrentContextToDefaultContext(cc);
  EXPECT_EQ(cc.DefaultContext, "y");

  // An empty step list accepts no version.
  Configuration old;
  old.APIVersion = "v2";
  EXPECT_FALSE(doMigration(old, {}));
}

TEST_F(FileTest, FoldingContextsIntoProfiles) {
  const std::string v2 = R"(apiVersion: v2
profiles:
- name: p
  profile:
    url: https://p.example
    used_in_contexts: [stale]
- name: q
  profile:
    url: https://q.example
contexts:
- name: a
  context:
    profile: p
    services: {halden_machine_learning: ml1, halden_studio: studio, brennar: bn1}
- name: b
  context:
    profile: p
    user: u
    url: https://ignored.example
    services: {halden_machine_learning: ml2}
- name: orphan
  context:
    profile: nobody
services:
- {name: ml1, type: halden_machine_learning, service: {url: https://ml1.example, instance: i1}}
- {name: ml2, type: halden_machine_learning, service: {url: https://ml2.example}}
- {name: studio, type: halden_gaugewell, service: {url: https://studio.example}}
- {name: bn1, type: bn, service: {url: https://bn.example}}
users:
- {name: u, user: {apikey: key}}
default-context: b
)";
  auto r = ReadText(v2);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Contexts.empty());
  EXPECT_TRUE(r->Services.empty());
  EXPECT_EQ(r->DefaultContext, "");
  EXPECT_EQ(r->DefaultProfile, "p");
  const ProfileProperties& p = r->Profiles[0].Properties;
  EXPECT_EQ(p.UsedInContexts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.User, "u");
  // The second context's machine-learning service wins; the service's own type is not compared.
  EXPECT_EQ(p.ServiceURLs, (std::map<std::string, std::string>{{"halden_machine_learning", "https://ml2.example"},
                                                                {"halden_studio", "https://studio.example"}}));
  EXPECT_TRUE(r->Profiles[1].Properties.UsedInContexts.empty());
  EXPECT_TRUE(r->Profiles[1].Properties.ServiceURLs.empty());

  // Without a default context, or with a default profile already set, nothing is folded.
  for (const std::string& text :
       {std::string("apiVersion: v2\ncontexts:\n- {name: a, context: {profile: p}}\nprofiles:\n- {name: p, profile: {url: u}}\n"),
        std::string("apiVersion: v2\ndefault-context: a\ndefault-profile: p\ncontexts:\n- {name: a, context: {profile: "
                    "p}}\nprofiles:\n- {name: p, profile: {url: u}}\n")}) {
    auto kept = ReadText(text);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->APIVersion, "v4");
    EXPECT_EQ(kept->Contexts.size(), 1u);
    EXPECT_TRUE(kept->Profiles[0].Properties.UsedInContexts.empty());
  }

  // The default context names a profile that does not exist: no default profile.
  auto orphan = ReadText("apiVersion: v2\ndefault-context: a\ncontexts:\n- {name: a, context: {profile: nobody}}\n");
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->DefaultProfile, "");
  EXPECT_TRUE(orphan->Contexts.empty());
}

TEST_F(FileTest, V2FileKeepsItsLegacyEntriesWhenWritten) {
  const std::string v2 = R"(apiVersion: v2
contexts:
- name: a
  context:
    profile: p
    services:
      halden_studio: s
- name: empty
  context: {}
services:
- name: s
  type: halden_studio
  service:
    url: https://s.example
    credentials:
      apikey: k
      nested: {deep: [1, "2", true, null]}
- name: bare
  type: bn
profiles:
- name: p
  profile:
    url: https://p.example
    iam_integration: false
    auto_updated_at: 0
users: []
)";
  auto r = ReadText(v2);
  ASSERT_TRUE(r) << r.error().message();
  const std::string want = R"(contexts:
  - name: a
    context:
      profile: p
      services:
        halden_studio: s
  - name: empty
    context:
      services: {}
services:
  - name: s
    type: halden_studio
    service:
      url: https://s.example
      credentials:
        apikey: k
        nested:
          deep:
            - 1
            - "2"
            - true
            - ~
  - name: bare
    type: bn
users: []
profiles:
  - name: p
    profile:
      type: ""
      url: https://p.example
      user: ""
apiVersion: v4
kind: Config
default-profile: ""
)";
  const std::string path = home_.File("out");
  EXPECT_EQ(Written(*r, path), want);
  auto back = ReadConfiguration(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Services, r->Services);
  EXPECT_EQ(back->Contexts, r->Contexts);
}

TEST_F(FileTest, V3SecretsMoveToTheEncryptedForm) {
  auto r = ReadText(R"(apiVersion: v3
users:
- name: u
  user:
    password: pw
    apikey: {base64: a2V5}
    token: tok
    basic: "me:pw"
- name: refs
  user:
    password: {file: /run/secret}
    apikey: {env: MY_KEY}
    token: {}
)");
  ASSERT_TRUE(r) << r.error().message();
  const UserProperties& u = r->Users[0].User;
  EXPECT_EQ(u.Password, (UserSecret{"", "pw", "", ""}));
  EXPECT_EQ(u.Apikey, (UserSecret{"", "key", "", ""}));
  EXPECT_EQ(u.Token, (UserSecret{"tok", "", "", ""}));
  EXPECT_EQ(u.Basic, (UserSecret{"me:pw", "", "", ""}));
  const std::string want = R"(users:
  - name: u
    user:
      password: {aes256: <sealed>}
      apikey: {aes256: <sealed>}
      token: {aes256: <sealed>}
      basic: {aes256: <sealed>}
  - name: refs
    user:
      password: {file: /run/secret}
      apikey: {env: MY_KEY}
profiles: []
apiVersion: v4
kind: Config
default-profile: ""
)";
  const std::string path = home_.File("out");
  EXPECT_EQ(Written(*r, path), want);
  EXPECT_EQ(ReadFile(path).find("base64"), std::string::npos);
  auto back = ReadConfiguration(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Users[0].User.Token.String(), "tok");
  EXPECT_EQ(back->Users[0].User.Basic.String(), "me:pw");
}

TEST_F(FileTest, ProfileFieldsAndTextsSurviveWriting) {
  Configuration c;
  Profile p;
  p.Name = "true";
  p.Properties = {.Type = "private",
                  .Version = "3.5.0.0",
                  .URL = "https://p.example:8443/base",
                  .CommonServicesURL = "https://cs.example",
                  .ServiceURLs = {{"halden_studio", "https://s.example"}, {"odd key: x", "123"}},
                  .HaldenStudioUrl = "https://never.example",
                  .IamIntegration = true,
                  .AutoUpdatedAt = kNow,
                  .UsedInContexts = {"a", "null"},
                  .User = "",
                  .UserProperties = {.Password = {"", "inline", "", ""}, .Username = "inline-user"},
                  .DovarodozeziHome = "/home/me",
                  .DovarodozeziRegion = "eu-de"};
  c.Profiles.push_back(p);
  c.Users.push_back(User{"u", {.Username = "a: b", .Token = {"", "", "/tok # file", ""}}});
  c.DefaultProfile = "true";
  const std::string path = home_.File("out");
  const std::string text = Written(c, path);
  EXPECT_EQ(text.find("inline"), std::string::npos);
  EXPECT_EQ(text.find("never.example"), std::string::npos);
  auto back = ReadConfiguration(path);
  ASSERT_TRUE(back) << back.error().message() << "\n" << text;
  Profile stored = p;
  stored.Properties.HaldenStudioUrl.clear();
  stored.Properties.UserProperties = {};
  ASSERT_EQ(back->Profiles.size(), 1u);
  EXPECT_EQ(back->Profiles[0], stored) << text;
  EXPECT_EQ(back->Users, c.Users) << text;
  EXPECT_EQ(back->DefaultProfile, "true");

  // False and zero are left out.
  Configuration plain;
  plain.Profiles.push_back(Profile{"p", {.Type = "private", .URL = "https://p.example"}});
  EXPECT_EQ(Written(plain, path),
            "users: []\nprofiles:\n  - name: p\n    profile:\n      type: private\n      url: https://p.example\n"
            "      user: \"\"\napiVersion: v4\nkind: Config\ndefault-profile: \"\"\n");
}

TEST_F(FileTest, WritingPlacesTheFileSafely) {
  Configuration c;
  c.Profiles.push_back(Profile{"p", {.Type = "private", .URL = "https://p.example"}});

  // A zero configuration never reaches the disk.
  Configuration zero = c;
  zero.IsZeroConfiguration = true;
  EXPECT_TRUE(zero.WriteConfiguration(home_.File("zero/config")));
  EXPECT_TRUE(Entries(home_.path()) == (std::vector<std::string>{"key"}));

  // Missing directories are made for the owner alone; the file is 0600 even over a 0644 one.
  const std::string nested = home_.File("a/b/config");
  ASSERT_TRUE(c.WriteConfiguration(nested));
  EXPECT_EQ(ModeOf(home_.File("a")), 0700u);
  EXPECT_EQ(ModeOf(home_.File("a/b")), 0700u);
  EXPECT_EQ(ModeOf(nested), 0600u);
  WriteFile(home_.File("open"), "old");
  ::chmod(home_.File("open").c_str(), 0644);
  ASSERT_TRUE(c.WriteConfiguration(home_.File("open")));
  EXPECT_EQ(ModeOf(home_.File("open")), 0600u);

  // A folder in the way is an error, not a crash.
  WriteFile(home_.File("plainfile"), "x");
  auto blocked = c.WriteConfiguration(home_.File("plainfile/config"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "mkdir " + home_.File("plainfile") + ": not a directory");
}

TEST_F(FileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string path = home_.File("config");
  const std::string old = "apiVersion: v4\nprofiles: []\nusers: []\n";
  WriteFile(path, old);
  Configuration big;
  for (int i = 0; i < 200; ++i)
    big.Profiles.push_back(Profile{"profile-" + std::to_string(i), {.Type = "private", .URL = "https://x.example"}});

  // The file system refuses the bytes half way.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto st = big.WriteConfiguration(path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write " + path + ": file too large");
  EXPECT_EQ(ReadFile(path), old);
  // No temporary file is left; the writers' lock file stays beside the configuration.
  EXPECT_EQ(Entries(home_.path()), (std::vector<std::string>{"config", "config.lock", "key"}));

  // A secret that cannot be sealed ends the process before anything is written.
  Configuration secret;
  secret.Users.push_back(User{"u", {.Password = {"", "pw", "", ""}}});
  home_.Set("TESSEL_ENCRYPTION_KEY_PATH", home_.File("no-key"));
  EncryptionKey::ResetForTesting();
  ::testing::internal::CaptureStderr();
  EXPECT_THROW((void)secret.WriteConfiguration(path), utils::ProcessExit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error: missing key file \"" + home_.File("no-key") +
                "\" defined in variable \"TESSEL_ENCRYPTION_KEY_PATH\".\n");
  EXPECT_EQ(ReadFile(path), old);
}

TEST_F(FileTest, SecretsInTheFile) {
  // A plain scalar reads as the value; both base64 and aes256: base64 wins; an empty mapping is
  // an empty secret, left out when written.
  const std::string sealed = *Encrypt("dropped", kTestPassphrase);
  auto r = ReadText("users:\n- name: u\n  user:\n    password: plain\n    apikey: {base64: a2V5, aes256: " + sealed +
                    "}\n    token: {}\n    basic: {other: x}\n");
  ASSERT_TRUE(r) << r.error().message();
  const UserProperties& u = r->Users[0].User;
  EXPECT_EQ(u.Password, (UserSecret{"plain", "", "", ""}));
  EXPECT_EQ(u.Apikey, (UserSecret{"key", "", "", ""}));
  EXPECT_TRUE(u.Token.IsEmpty());
  EXPECT_TRUE(u.Basic.IsEmpty());
  const std::string text = Written(*r, home_.File("out"));
  EXPECT_EQ(text,
            "users:\n  - name: u\n    user:\n      password: {aes256: <sealed>}\n      apikey: {aes256: <sealed>}\n"
            "profiles: []\napiVersion: v4\nkind: Config\ndefault-profile: \"\"\n");
  EXPECT_FALSE(r->Users[0].IsValid() == false);
  EXPECT_FALSE((User{"n", {.Username = "only"}}).IsValid());
  EXPECT_TRUE((User{"n", {.Token = {"", "", "", "VAR"}}}).IsValid());
}

}  // namespace
}  // namespace tessel::sdk::config::testing
