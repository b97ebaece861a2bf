/*
 * Turns the environment, the shared files and the caller's options into a Session, and a Session
 * into the configuration of a service client. Creation runs in a fixed order: read the
 * environment, lay the caller's settings over the defaults, load the shared files, fill gaps such
 * as region and credentials, then put TLS material on a new HTTP client. A failing step ends
 * creation without a session, apart from some shared-file errors that are passed over.
 * ClientConfig works on a copy of the session and keeps a failed endpoint resolution as a
 * validation handler, so the error appears when a request is validated.
 */
#include "objstore/sorvane/session/session.h"

#include <cxxabi.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <typeinfo>

#include "core/http.h"
#include "core/io.h"
#include "lib/codec/pem.h"
#include "lib/files/files.h"
#include "objstore/sorvane/corehandlers/handlers.h"
#include "objstore/sorvane/credentials/processcreds/processcreds.h"
#include "objstore/sorvane/credentials/veloriniam/provider.h"
#include "objstore/sorvane/defaults/defaults.h"

namespace tessel::objstore::session {
namespace {

using credentials::Credentials;
using sorvane::BoolValue;
using sorvane::StringValue;

// A plain error that keeps what caused it.
class wrappedError : public sorvaneerr::ErrorValue {
 public:
  wrappedError(std::string text, ErrorRef cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string ErrorText() const override { return text_; }
  const ErrorRef& Unwrap() const { return cause_; }

 private:
  std::string text_;
  ErrorRef cause_;
};
ErrorRef Wrap(std::string prefix, ErrorRef cause) {
  // Built before the cause is moved into the wrapper, since the pointer is empty afterwards. A
  // null cause leaves just the prefix.
  std::string text = prefix + (cause ? cause->ErrorText() : std::string());
  return std::make_shared<wrappedError>(std::move(text), std::move(cause));
}

std::shared_ptr<Credentials> StaticFrom(const credentials::Value& v) {
  return std::make_shared<Credentials>(std::make_shared<credentials::StaticProvider>(v));
}

// ---- credentials ----

// Identity-service credentials: the first provider that carries no error status. They look at
// the environment and the default files only, not at the session's profile or mode.
std::shared_ptr<Credentials> getVelorinIAMCredentials(const sorvane::Config& cfg) {
  using namespace credentials::veloriniam;
  // A table of functions rather than of providers: a later provider is constructed only when those
  // before it were not valid.
  std::shared_ptr<Provider> (*const makers[])(const sorvane::Config&) = {
      [](const sorvane::Config& c) { return NewEnvProvider(c); },
      [](const sorvane::Config& c) { return NewSharedCredentialsProvider(c, "", ""); },
      [](const sorvane::Config& c) { return NewSharedConfigProvider(c, "", ""); },
  };
  for (auto make : makers) {
    auto p = make(cfg);
    if (p && p->IsValid()) return std::make_shared<Credentials>(std::move(p));
  }
  // None tells the caller to go on to the environment's keys and the profile.
  return nullptr;
}

std::pair<std::shared_ptr<Credentials>, ErrorRef> resolveCredsFromProfile(const sorvane::Config& cfg,
                                                                          const envConfig& env,
                                                                          const sharedConfig& profile) {
  // Follows the source profiles to the end of the chain before anything else, so a profile that
  // has a source uses the source's credentials even when it holds keys of its own.
  if (profile.SourceProfile) return resolveCredsFromProfile(cfg, env, *profile.SourceProfile);
  // From here the order is precedence: fixed keys, then the credential process, then the named
  // source.
  if (profile.Creds.HasKeys()) return {StaticFrom(profile.Creds), nullptr};
  if (!profile.CredentialProcess.empty()) return {credentials::processcreds::NewCredentials(profile.CredentialProcess), nullptr};
  if (!profile.CredentialSource.empty()) {
    // Taken as they are, even empty: the first use then reports the empty keys.
    if (profile.CredentialSource == "Environment") return {StaticFrom(env.Creds), nullptr};
    // Any source other than "Environment" is an error, and it ends session creation.
    return {nullptr, ErrSharedConfigInvalidCredSource()};
  }
  // Finding no credentials is not an error at this point: the result is a chain whose two
  // providers are made from fixed errors, so a session can still be created. The profile named in
  // the second text is already the one from the options, if they gave one.
  std::vector<std::shared_ptr<credentials::Provider>> chain{
      std::make_shared<credProviderError>(
          sorvaneerr::New("EnvAccessKeyNotFound", "failed to find credentials in the environment.", nullptr)),
      std::make_shared<credProviderError>(
          sorvaneerr::New("SharedCredsLoad", "failed to load profile, " + env.Profile + ".", nullptr)),
  };
  return {std::make_shared<Credentials>(std::make_shared<credentials::ChainProvider>(
              std::move(chain), BoolValue(cfg.CredentialsChainVerboseErrors))),
          nullptr};
}

std::pair<std::shared_ptr<Credentials>, ErrorRef> resolveCredentials(const sorvane::Config& cfg, const envConfig& env,
                                                                     const sharedConfig& shared, const Options& opts) {
  // Keys in the environment beat the profile unless the caller named a profile in the options. The
  // test is on opts.Profile because env.Profile may also come from the environment, and that does
  // not outrank the keys.
  if (opts.Profile.empty() && env.Creds.HasKeys()) return {StaticFrom(env.Creds), nullptr};
  return resolveCredsFromProfile(cfg, env, shared);
}

// ---- TLS ----

struct BioFree {
  // Lets a unique_ptr free the BIO on every return path.
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Why the certificate and key texts do not make a key pair; none when they do.
ErrorRef keyPairError(const std::string& cert_pem, const std::string& key_pem) {
  // The BIO reads straight from the string's memory without copying it, so the string has to
  // outlive it.
  Bio cert_in(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  // Reads the first certificate of the text only, so in a file with a chain the one that belongs
  // to the key must come first.
  X509* cert = cert_in ? PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr) : nullptr;
  if (cert == nullptr) return sorvaneerr::Plain("failed to find any certificate in the certificate input");
  Bio key_in(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  // No pass phrase callback: an encrypted key cannot be used and must not prompt.
  EVP_PKEY* key = key_in ? PEM_read_bio_PrivateKey(key_in.get(), nullptr, [](char*, int, int, void*) { return 0; },
                                                   nullptr)
                         : nullptr;
  // From here on there is a single exit, because the certificate and the key are plain pointers
  // that have to be freed below.
  ErrorRef err;
  if (key == nullptr)
    err = sorvaneerr::Plain("failed to find any private key in the key input");
  else if (X509_check_private_key(cert, key) != 1)
    err = sorvaneerr::Plain("private key does not match public key");
  // Also runs when no key was read; freeing a null key does nothing.
  EVP_PKEY_free(key);
  X509_free(cert);
  return err;
}

std::string typeName(const std::type_info& t) {
  int status = 0;
  // The returned buffer comes from malloc and is released with free below. When demangling fails,
  // the raw type name is used instead.
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && d != nullptr ? d : t.name();
  std::free(d);
  return out;
}

// The settings of the HTTP client's transport, for a transport of the session's own. The
// client's transport must be the standard one; a client without one gets the defaults.
std::pair<core::TransportSettings, ErrorRef> getHTTPTransport(const sorvane::Config& cfg) {
  const auto& client = cfg.HTTPClient;
  if (!client || !client->transport) return {core::TransportSettings{}, nullptr};
  // Hands out the settings and not the transport, so the caller can change them without touching a
  // client that is in use.
  if (auto* curl = client->curl_transport()) return {curl->settings(), nullptr};
  // Binding a reference first makes typeid report the transport's actual class, not the base
  // class.
  const core::Transport& t = *client->transport;
  return {{}, sorvaneerr::Plain("unsupported transport, " + typeName(typeid(t)))};
}

// A PEM item's bytes come from the stream the caller set, else from the file the environment or
// the profile names, opened here (closed when the step returns) and read through the one bounded
// reader; the caller's stream is held to the same bound.
struct PemSource {
  const char* name = "";
  std::shared_ptr<core::Reader> stream;
  // -1 means that no file is open; the destructor closes anything else.
  int fd = -1;
  std::string path, named_by;

  PemSource() = default;
  // Not copyable, since two copies would both close the same descriptor.
  PemSource(const PemSource&) = delete;
  PemSource& operator=(const PemSource&) = delete;
  ~PemSource() {
    if (fd >= 0) ::close(fd);
  }
  // True when there is something to read from, even if it turns out to be empty. Read relies on
  // this: with neither a descriptor nor a stream it would dereference a null stream.
  explicit operator bool() const { return stream != nullptr || fd >= 0; }

  std::string What() const { return std::string("the ") + name + " file"; }
  Result<std::string> Read() const {
    if (fd >= 0) {
      auto text = lib::files::ReadBounded(fd, path);
      if (!text) return std::unexpected(lib::files::NamedFileError(What(), named_by, text.error()));
      return text;
    }
    // The same limit that applies to files, so a stream cannot bring in more than a file could.
    const std::uint64_t bound = lib::files::GetSettings().max_file_bytes;
    auto text = core::ReadAll(*stream, static_cast<size_t>(bound));
    // Only the overrun is reworded, to name the stream or, if it has no name, the item. Other read
    // errors are passed on as they are.
    if (!text && text.error().message() == core::kBodyTooLarge)
      return std::unexpected(lib::files::TooLarge(stream->Name().empty() ? std::string(name) : stream->Name(), bound));
    return text;
  }
};

// One row per PEM item. The pointers to members let a single loop in setTLSOptions find each
// item's path and stream.
struct TLSItem {
  const char* name;
  const char* code;
  const char* variable;  // the environment's name of its file
  std::string envConfig::*path;
  std::shared_ptr<core::Reader> Options::*stream;
};
constexpr const char* kCABundleCode = "LoadCustomCABundleError";
constexpr const char* kClientCertCode = "LoadClientTLSCertError";
// The order matters: setTLSOptions picks the bundle, the certificate and the key by positions 0, 1
// and 2.
const TLSItem kTLSItems[] = {
    {"custom CA bundle PEM", kCABundleCode, "SORVANE_CA_BUNDLE", &envConfig::CustomCABundle, &Options::CustomCABundle},
    {"custom client TLS cert", kClientCertCode, "SORVANE_CLIENT_TLS_CERT", &envConfig::ClientTLSCert,
     &Options::ClientTLSCert},
    {"custom client TLS key", kClientCertCode, "SORVANE_CLIENT_TLS_KEY", &envConfig::ClientTLSKey,
     &Options::ClientTLSKey},
};

// Installs the CA bundle and the client certificate on a new transport made from the HTTP
// client's settings, and puts a new client over it on the configuration. The client that was
// there is never changed: others may be sending on it.
ErrorRef setTLSOptions(sorvane::Config& cfg, const envConfig& env, const sharedConfig& shared, const Options& opts) {
  // The destructors close every opened file on each of the returns below.
  PemSource sources[std::size(kTLSItems)];
  for (size_t i = 0; i < std::size(kTLSItems); ++i) {
    const TLSItem& item = kTLSItems[i];
    PemSource& source = sources[i];
    source.name = item.name;
    source.stream = opts.*item.stream;
    // A stream from the caller wins; the environment and the profile are not consulted for that
    // item.
    if (source.stream) continue;
    source.path = env.*item.path;
    source.named_by = item.variable;
    // Only the bundle may come from the profile too; the environment's path wins.
    if (source.path.empty() && item.path == &envConfig::CustomCABundle) {
      source.path = shared.CustomCABundle;
      source.named_by = shared.CustomCABundleNamedBy;
    }
    // No path means the item is simply not wanted, which is no error. A path that cannot be opened
    // is one.
    if (source.path.empty()) continue;
    // Close-on-exec keeps the descriptor from leaking into programs started by this process.
    source.fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0) {
      const Error opened = lib::files::NamedFileError(source.What(), source.named_by,
                                                      lib::files::OsError("open", source.path, errno));
      return sorvaneerr::New(item.code, std::string("failed to open ") + item.name + " file", sorvaneerr::FromError(opened));
    }
  }
  const PemSource& bundle = sources[0];
  const PemSource& cert_source = sources[1];
  const PemSource& key_source = sources[2];
  // With nothing to install, the configured HTTP client stays in place, whatever its transport is.
  if (!bundle && !cert_source && !key_source) return nullptr;

  // Shared by both halves below, so a bundle and a client certificate end up on the same
  // transport. It stays empty until one of them needs it.
  std::optional<core::TransportSettings> settings;
  if (bundle) {
    auto pem = bundle.Read();
    if (!pem)
      return sorvaneerr::New(kCABundleCode, "failed to read custom CA bundle PEM file", sorvaneerr::FromError(pem.error()));
    std::string roots = lib::codec::UsableCertificates(*pem).pem;
    // A bundle that yields no certificate is refused here instead of being installed as an empty
    // trust list.
    if (roots.empty()) return sorvaneerr::New(kCABundleCode, "failed to load custom CA bundle PEM file", nullptr);
    auto [s, err] = getHTTPTransport(cfg);
    if (err)
      return sorvaneerr::New(kCABundleCode, "unable to load custom CA bundle, HTTPClient's transport unsupported type",
                             err);
    settings = s;
    settings->ca_pem = std::move(roots);  // the only trust: system roots are no longer used
  }
  if (cert_source && key_source) {
    // Fetched only when the bundle has not done so already; fetching again would lose the roots
    // just set.
    if (!settings) {
      auto [s, err] = getHTTPTransport(cfg);
      if (err) return sorvaneerr::New(kClientCertCode, "unable to get usable HTTP transport from client", err);
      settings = s;
    }
    auto cert = cert_source.Read();
    if (!cert)
      return sorvaneerr::New(kClientCertCode, "unable to get read client TLS cert file", sorvaneerr::FromError(cert.error()));
    auto key = key_source.Read();
    if (!key)
      return sorvaneerr::New(kClientCertCode, "unable to get read client TLS key file", sorvaneerr::FromError(key.error()));
    // Checking the pair now makes a mismatch fail session creation, not a later TLS handshake.
    if (auto err = keyPairError(*cert, *key))
      return sorvaneerr::New(kClientCertCode, "unable to load x509 key pair from client cert", err);
    settings->client_cert_pem = std::move(*cert);
    settings->client_key_pem = std::move(*key);
  } else if (cert_source || key_source) {
    // A certificate alone gives "client TLS cert(true) and key(false) must both be provided".
    return sorvaneerr::New(kClientCertCode,
                           std::string("client TLS cert(") + (cert_source ? "true" : "false") + ") and key(" +
                               (key_source ? "true" : "false") + ") must both be provided",
                           nullptr);
  }
  if (settings) {
    // The timeout belongs to the client and not to the transport settings, so it is carried over
    // separately.
    const auto timeout = cfg.HTTPClient ? cfg.HTTPClient->timeout : std::chrono::milliseconds{0};
    cfg.HTTPClient = std::make_shared<core::HttpClient>(std::make_shared<core::CurlTransport>(*settings), timeout);
  }
  return nullptr;
}

bool IsProfileNotExists(const ErrorRef& err) {
  // A null error gives false, as the cast of a null pointer is null.
  return dynamic_cast<const SharedConfigProfileNotExistsError*>(err.get()) != nullptr;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so the replacement is not scanned again. The text
  // to find must not be empty, or the loop would not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

// ---- creation ----

std::pair<SessionRef, ErrorRef> NewSession(std::initializer_list<const sorvane::Config*> cfgs) {
  Options opts;
  opts.Config.MergeIn(cfgs);
  return NewSessionWithOptions(std::move(opts));
}

std::pair<SessionRef, ErrorRef> NewSessionWithOptions(Options opts) {
  envConfig env;
  // The loader is told up front when the options switch the shared config on; in the other cases
  // the environment is loaded by its own rules.
  if (opts.SharedConfigState == SharedConfigState::SharedConfigEnable) {
    auto [e, err] = envConfigLoad(true);
    if (err) return {nullptr, Wrap("failed to load shared config, ", err)};
    env = std::move(e);
  } else {
    auto [e, err] = loadEnvConfig();
    if (err) return {nullptr, Wrap("failed to load environment config, ", err)};
    env = std::move(e);
  }
  // Has to happen before newSession, which loads the shared files by env.Profile.
  if (!opts.Profile.empty()) env.Profile = opts.Profile;
  // An explicit state in the options overrides what the environment said; any other state leaves
  // the loaded value alone.
  if (opts.SharedConfigState == SharedConfigState::SharedConfigDisable) env.EnableSharedConfig = false;
  if (opts.SharedConfigState == SharedConfigState::SharedConfigEnable) env.EnableSharedConfig = true;
  return newSession(std::move(opts), std::move(env));
}

std::pair<SessionRef, ErrorRef> newSession(Options opts, envConfig env) {
  sorvane::Config cfg = defaults::Config();
  // Handlers given by the caller replace the default lists as a whole and are not merged with
  // them. They are copied, so later changes to the session's lists do not reach the caller's.
  request::Handlers handlers = opts.Handlers.IsEmpty() ? defaults::Handlers() : opts.Handlers.Copy();

  // Kept apart from the merged configuration so that later steps can tell what the caller set from
  // what is only a default.
  sorvane::Config user_cfg;
  user_cfg.MergeIn(opts.Config);
  cfg.MergeIn(user_cfg);

  std::vector<std::string> files;
  // A list from the caller replaces both of the environment's paths, even when it is empty.
  if (opts.SharedConfigFiles) {
    files = *opts.SharedConfigFiles;
  } else {
    // The config file is read only with shared config enabled, the credentials file in either
    // case; the config file goes first.
    if (env.EnableSharedConfig && !env.SharedConfigFile.empty()) files.push_back(env.SharedConfigFile);
    if (!env.SharedCredentialsFile.empty()) files.push_back(env.SharedCredentialsFile);
  }

  auto [shared, err] = loadSharedConfig(env.Profile, files, env.EnableSharedConfig);
  if (err) {
    // Trouble with the files is passed over when nobody asked for them, that is, with no profile
    // named and shared config off, and credentials are at hand anyway. Independently of that, a
    // profile that does not exist is passed over too, even one named explicitly.
    const bool tolerated = env.Profile.empty() && !env.EnableSharedConfig &&
                           (env.Creds.HasKeys() || user_cfg.Credentials != nullptr);
    if (!tolerated && !IsProfileNotExists(err)) return {nullptr, err};
    // Starts again from an empty profile, so nothing from a load that failed gets into the merge.
    shared = sharedConfig{};
  }

  if (auto e = mergeConfigSrcs(cfg, user_cfg, env, shared, opts)) return {nullptr, e};
  if (auto e = setTLSOptions(cfg, env, shared, opts)) return {nullptr, e};

  auto s = std::make_shared<Session>();
  // The configuration is moved from here, so every step that reads cfg has to come before this.
  s->Config = std::make_shared<sorvane::Config>(std::move(cfg));
  s->Handlers = std::move(handlers);
  s->options_ = std::move(opts);
  // Comes after Config and Handlers are set, because it reads the one and changes the other.
  s->initHandlers();
  return {s, nullptr};
}

ErrorRef mergeConfigSrcs(sorvane::Config& cfg, const sorvane::Config& user_cfg, const envConfig& env,
                         const sharedConfig& shared, const Options& opts) {
  // The caller's or default region stays if there is one; next comes the environment, and the
  // profile's region counts only with shared config enabled.
  if (StringValue(cfg.Region).empty()) {
    if (!env.Region.empty())
      cfg.Region = env.Region;
    else if (env.EnableSharedConfig && !shared.Region.empty())
      cfg.Region = shared.Region;
  }

  if (!cfg.EnableEndpointDiscovery) {
    if (env.EnableEndpointDiscovery)
      cfg.EnableEndpointDiscovery = env.EnableEndpointDiscovery;
    else if (env.EnableSharedConfig && shared.EnableEndpointDiscovery)
      cfg.EnableEndpointDiscovery = shared.EnableEndpointDiscovery;
  }

  using endpoints::S3UsEast1RegionalEndpoint;
  // The first value that is set wins, and kLegacy at the end guarantees that there is one. The
  // list starts from user_cfg, not cfg, so a default already merged into cfg cannot outrank the
  // environment.
  for (auto v : {user_cfg.S3UsEast1RegionalEndpoint, env.S3UsEast1RegionalEndpoint, shared.S3UsEast1RegionalEndpoint,
                 S3UsEast1RegionalEndpoint::kLegacy}) {
    if (v != S3UsEast1RegionalEndpoint::kUnset) {
      cfg.S3UsEast1RegionalEndpoint = v;
      break;
    }
  }

  // Looks for credentials only while the anonymous default is in place and the caller gave none. A
  // caller who passes the anonymous credentials on purpose keeps them, because user_cfg then holds
  // a pointer.
  if (cfg.Credentials == credentials::AnonymousCredentials() && user_cfg.Credentials == nullptr) {
    // Identity-service credentials come before the environment's keys and the profile.
    if (auto iam = getVelorinIAMCredentials(cfg)) {
      cfg.Credentials = std::move(iam);
    } else {
      auto [creds, err] = resolveCredentials(cfg, env, shared, opts);
      if (err) return err;
      cfg.Credentials = std::move(creds);
    }
  }

  // Tested on the caller's settings, so the environment's value replaces a default but not the
  // caller's choice.
  if (!user_cfg.S3UseARNRegion) cfg.S3UseARNRegion = env.S3UseARNRegion;
  cfg.UseDualStackEndpoint = user_cfg.UseDualStackEndpoint;
  return nullptr;
}

// ---- the session ----

void Session::initHandlers() {
  // Removed before it is added because Copy runs this again on lists that may already hold the
  // handler. It is thus present at most once, and a copy whose settings turn validation off loses
  // it.
  Handlers.Validate.RemoveByName(corehandlers::kValidateParametersHandler);
  if (!BoolValue(Config->DisableParamValidation)) Handlers.Validate.PushBackNamed(corehandlers::ValidateParametersHandler());
}

// The copy gets its own configuration with the overrides merged in and its own handler lists, so
// changing it leaves this session as it was. The handlers are set up again because an override may
// switch parameter validation on or off.
std::shared_ptr<Session> Session::Copy(std::initializer_list<const sorvane::Config*> cfgs) const {
  auto s = std::make_shared<Session>();
  s->Config = std::make_shared<sorvane::Config>(Config->Copy(cfgs));
  s->Handlers = Handlers.Copy();
  s->options_ = options_;
  s->initHandlers();
  return s;
}

// Strips the FIPS marker: "fips-us-gov-west-1" gives "us-gov-west-1" and "us-east-1-fips" gives
// "us-east-1". A region without a marker gives an empty string, not the region itself.
std::string normalizeRegion(const sorvane::Config& cfg) {
  std::string region = StringValue(cfg.Region);
  if (region.find("-fips-") == std::string::npos && region.find("-fips") == std::string::npos &&
      region.find("fips-") == std::string::npos)
    return {};
  ReplaceAll(region, "-fips-", "-");
  ReplaceAll(region, "-fips", "");
  ReplaceAll(region, "fips-", "");
  return region;
}

endpoints::Resolution Session::resolveEndpoint(std::string_view service, const std::string& region,
                                               const std::string& resolved_region, const sorvane::Config& cfg) const {
  // A configured endpoint bypasses the resolver. Only the URL and the signing region are filled
  // in, and the region is used as configured, FIPS marker included.
  if (const std::string endpoint = StringValue(cfg.Endpoint); !endpoint.empty()) {
    endpoints::Resolution r;
    r.endpoint.URL = endpoints::AddScheme(endpoint, BoolValue(cfg.DisableSSL));
    r.endpoint.SigningRegion = region;
    return r;
  }
  const auto resolver = cfg.EndpointResolver ? cfg.EndpointResolver : endpoints::DefaultResolver();
  const bool disable_ssl = BoolValue(cfg.DisableSSL), dual_stack = BoolValue(cfg.UseDualStack);
  const auto dual_stack_endpoint = cfg.UseDualStackEndpoint;
  const auto us_east_1 = cfg.S3UsEast1RegionalEndpoint;
  const auto logger = cfg.Logger;
  const bool log_deprecated = sorvane::Matches(cfg.LogLevel, sorvane::LogLevelDebugDeprecated);
  // The resolver gets the region as configured; the form without the FIPS marker travels
  // separately in the options and is empty for ordinary regions.
  return resolver->EndpointFor(service, region,
                               {[&](endpoints::Options& o) {
                                 o.DisableSSL = disable_ssl;
                                 o.UseDualStack = dual_stack;
                                 o.UseDualStackEndpoint = dual_stack_endpoint;
                                 o.ResolveUnknownService = true;
                                 o.S3UsEast1RegionalEndpoint = us_east_1;
                                 o.ResolvedRegion = resolved_region;
                                 o.Logger = logger;
                                 o.LogDeprecated = log_deprecated;
                               }});
}

client::Config Session::ClientConfig(std::string_view service, std::initializer_list<const sorvane::Config*> cfgs) {
  // All further work is on this copy, so the overrides and the handler added on failure do not end
  // up in the session itself.
  auto s = Copy(cfgs);
  const std::string resolved_region = normalizeRegion(*s->Config);
  const std::string region = StringValue(s->Config->Region);
  auto [endpoint, err] = s->resolveEndpoint(service, region, resolved_region, *s->Config);
  if (err) {
    // First in the list: the endpoint check would otherwise stop the run with a missing
    // endpoint and hide why resolution failed.
    s->Handlers.Validate.PushFront([err](request::Request& r) {
      // Holds the error back for a request that has been given an endpoint by the time it is
      // validated. The error is captured by value because the handler outlives this call.
      if (r.ClientInfo.Endpoint.empty()) r.Error = err;
    });
    // Leaves the endpoint empty, which is the condition the handler above tests.
    endpoint = {};
  }
  // The values are positional, so their order has to match the members of client::Config.
  return client::Config{s->Config,
                        s->Handlers,
                        endpoint.PartitionID,
                        endpoint.URL,
                        endpoint.SigningRegion,
                        endpoint.SigningName,
                        resolved_region,
                        endpoint.SigningNameDerived};
}

// Asks no resolver and so has no resolution error to report. Unless the configuration names an
// endpoint, both the endpoint and the signing region stay empty, and the caller has to supply
// them.
client::Config Session::ClientConfigNoResolveEndpoint(std::initializer_list<const sorvane::Config*> cfgs) const {
  auto s = Copy(cfgs);
  const std::string resolved_region = normalizeRegion(*s->Config);
  client::Config out{s->Config, s->Handlers, "", "", "", "", resolved_region, false};
  if (const std::string endpoint = StringValue(s->Config->Endpoint); !endpoint.empty()) {
    out.Endpoint = endpoints::AddScheme(endpoint, BoolValue(s->Config->DisableSSL));
    out.SigningRegion = StringValue(s->Config->Region);
  }
  return out;
}

}  // namespace tessel::objstore::session
