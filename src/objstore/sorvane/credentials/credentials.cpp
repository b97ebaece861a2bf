/*
 * Caches one credential set per Credentials object and fetches a new one when the set is empty or
 * its provider reports expiry. GetWithContext first tries the cache under a shared lock, then
 * joins a single flight whose worker, singleRetrieve, checks again and calls the provider under
 * the exclusive lock. All of this works on one State held by shared pointer, so a running
 * retrieval may outlive both its caller and the Credentials object. StaticProvider and
 * ChainProvider have no lock of their own and rely on that exclusive lock when they change their
 * fields.
 */
#include "objstore/sorvane/credentials/credentials.h"

namespace tessel::objstore::credentials {
namespace {

using sorvaneerr::ErrorRef;

std::shared_ptr<const sorvaneerr::Error> Make(const char* code, std::string message) {
  return sorvaneerr::New(code, std::move(message), nullptr);
}

ErrorRef Canceled(const core::Context& ctx) {
  auto reason = ctx.Err();
  return sorvaneerr::New("RequestCanceled", "request context canceled",
                         sorvaneerr::FromError(reason ? *reason : Error(core::kContextCanceled)));
}

}  // namespace

const std::shared_ptr<const sorvaneerr::Error>& ErrNoValidProvidersFoundInChain() {
  static const auto e = Make("NoCredentialProviders",
                             "no valid providers in chain. Deprecated.\n\tFor verbose messaging see "
                             "sorvane.Config.CredentialsChainVerboseErrors");
  return e;
}
const std::shared_ptr<const sorvaneerr::Error>& ErrAccessKeyIDNotFound() {
  static const auto e = Make("EnvAccessKeyNotFound", "SORVANE_ACCESS_KEY_ID or SORVANE_ACCESS_KEY not found in environment");
  return e;
}
const std::shared_ptr<const sorvaneerr::Error>& ErrSecretAccessKeyNotFound() {
  static const auto e =
      Make("EnvSecretNotFound", "SORVANE_SECRET_ACCESS_KEY or SORVANE_SECRET_KEY not found in environment");
  return e;
}
const std::shared_ptr<const sorvaneerr::Error>& ErrSharedCredentialsHomeNotFound() {
  static const auto e = Make("UserHomeNotFound", "user home directory not found.");
  return e;
}
const std::shared_ptr<const sorvaneerr::Error>& ErrStaticCredentialsEmpty() {
  static const auto e = Make("EmptyStaticCreds", "static credentials are empty");
  return e;
}

void Expiry::SetExpiration(TimePoint expiration, std::chrono::nanoseconds window) {
  expiration_ = expiration;
  // With an expiration of 12:00:00 and a window of 10 s the stored time is 11:59:50, so renewal
  // starts before the real end; a zero or negative window keeps 12:00:00.
  if (window > std::chrono::nanoseconds::zero())
    expiration_ = expiration - std::chrono::duration_cast<TimePoint::duration>(window);
}

bool Expiry::IsExpired() const {
  const TimePoint now = CurrentTime ? CurrentTime() : std::chrono::system_clock::now();
  return expiration_ < now;
}

Retrieved StaticProvider::Retrieve() {
  if (value_.AccessKeyID.empty() || value_.SecretAccessKey.empty())
    return {Value{.ProviderName = "StaticProvider"}, ErrStaticCredentialsEmpty()};
  if (value_.ProviderName.empty()) value_.ProviderName = "StaticProvider";
  return {value_, nullptr};
}

Retrieved ChainProvider::Retrieve() {
  std::vector<ErrorRef> errs;
  for (const auto& p : Providers) {
    Retrieved r = p->Retrieve();
    if (!r.error) {
      // Remembered because expiry is asked of the provider that delivered, not of the whole list.
      // The next retrieval starts again at the front.
      curr_ = p;
      return {r.value, nullptr};
    }
    errs.push_back(r.error);
  }
  curr_ = nullptr;
  if (VerboseErrors) return {Value{}, sorvaneerr::NewBatchError("NoCredentialProviders", "no valid providers in chain", errs)};
  return {Value{}, ErrNoValidProvidersFoundInChain()};
}

// No current provider, as before the first retrieval or after one in which all failed, counts as
// expired.
bool ChainProvider::IsExpired() { return curr_ == nullptr || curr_->IsExpired(); }

Credentials::Credentials(std::shared_ptr<Provider> provider) : s_(std::make_shared<State>()) {
  s_->provider = std::move(provider);
}

Retrieved Credentials::Get() {
  // Held once: copying the shared handle on every call would make all callers write one word.
  static const core::Context& background = *core::Context::Background();
  return GetWithContext(background);
}

std::pair<Value, ErrorRef> Credentials::singleRetrieve(State& s, const core::Context& ctx) {
  std::unique_lock lk(s.m);
  // Checked again under the exclusive lock: another retrieval may have filled the cache between
  // the caller's look and this point.
  if (!s.isExpiredLocked()) return {s.creds, nullptr};
  auto* with_ctx = dynamic_cast<ProviderWithContext*>(s.provider.get());
  Retrieved r = with_ctx ? with_ctx->RetrieveWithContext(ctx) : s.provider->Retrieve();
  // Only a success replaces the cached set; the value of a failed retrieval goes to the waiting
  // callers alone.
  if (!r.error) s.creds = r.value;
  return {std::move(r.value), std::move(r.error)};
}

Retrieved Credentials::GetWithContext(const core::Context& ctx) {
  {
    // The cache check never blocks the caller: a retrieval holding the lock is joined below,
    // where the wait can end on the caller's context.
    std::shared_lock lk(s_->m, std::try_to_lock);
    if (lk.owns_lock() && !s_->isExpiredLocked()) return {s_->creds, nullptr};
  }
  // Comes after the cache check, so a caller whose context has ended still gets a valid cached set
  // but starts no retrieval.
  if (ctx.Done()) return {Value{}, Canceled(ctx)};
  // The retrieval runs with a context that never ends, so one caller giving up does not stop
  // what the others wait for.
  auto ch = s_->sf.DoChan("", [s = s_] { return singleRetrieve(*s, *core::Context::Background()); });
  auto got = ch->Recv(ctx);
  if (!got) return {Value{}, Canceled(ctx)};
  return {std::move(got->Val), std::move(got->Err)};
}

void Credentials::Expire() {
  std::unique_lock lk(s_->m);
  // An empty set counts as expired whatever the provider says, so this also works for
  // StaticProvider, which never reports expiry.
  s_->creds = Value{};
}

bool Credentials::IsExpired() {
  std::shared_lock lk(s_->m);
  return s_->isExpiredLocked();
}

std::pair<TimePoint, ErrorRef> Credentials::ExpiresAt() {
  std::shared_lock lk(s_->m);
  auto* expirer = dynamic_cast<Expirer*>(s_->provider.get());
  if (expirer == nullptr)
    return {TimePoint{}, sorvaneerr::New("ProviderNotExpirer",
                                         "provider " + s_->creds.ProviderName + " does not support ExpiresAt()", nullptr)};
  // Tested after the provider's type, so a provider without expiry gives its error even while the
  // cache is empty.
  if (s_->creds == Value{}) return {TimePoint{}, nullptr};
  return {expirer->ExpiresAt(), nullptr};
}

std::shared_ptr<Credentials> NewStaticCredentials(std::string id, std::string secret, std::string token) {
  return std::make_shared<Credentials>(std::make_shared<StaticProvider>(
      Value{.AccessKeyID = std::move(id), .SecretAccessKey = std::move(secret), .SessionToken = std::move(token)}));
}

const std::shared_ptr<Credentials>& AnonymousCredentials() {
  // Retrieving from this value fails with EmptyStaticCreds, so callers have to recognise the
  // pointer before they ask for keys.
  static const auto anon = std::make_shared<Credentials>(std::make_shared<StaticProvider>(Value{}));
  return anon;
}

}  // namespace tessel::objstore::credentials
