#include "objstore/sorvane/credentials/credentials.h"

namespace tessel::objstore::credentials {

Retrieved StaticProvider::Retrieve() {
  if (value_.AccessKeyID.empty() || value_.SecretAccessKey.empty())
    return {Value{.ProviderName = "StaticProvider"}, sorvaneerr::New("EmptyStaticCreds", "static credentials are empty", nullptr)};
  Value v = value_;
  if (v.ProviderName.empty()) v.ProviderName = "StaticProvider";
  return {v, nullptr};
}

Retrieved Credentials::Get() { return GetWithContext(*core::Context::Background()); }

Retrieved Credentials::GetWithContext(const core::Context& ctx) {
  if (auto err = ctx.Err()) return {{}, sorvaneerr::New("RequestCanceled", "request context canceled", sorvaneerr::FromError(*err))};
  std::lock_guard lock(mu_);
  if (have_ && !force_refresh_ && !provider_->IsExpired()) return {value_, nullptr};
  Retrieved r = provider_->Retrieve();
  if (r.error) return r;
  value_ = r.value;
  have_ = true;
  force_refresh_ = false;
  return r;
}

void Credentials::Expire() {
  std::lock_guard lock(mu_);
  force_refresh_ = true;
}

bool Credentials::IsExpired() {
  std::lock_guard lock(mu_);
  return force_refresh_ || provider_->IsExpired();
}

std::shared_ptr<Credentials> NewStaticCredentials(std::string id, std::string secret, std::string token) {
  return std::make_shared<Credentials>(std::make_shared<StaticProvider>(
      Value{.AccessKeyID = std::move(id), .SecretAccessKey = std::move(secret), .SessionToken = std::move(token)}));
}

const std::shared_ptr<Credentials>& AnonymousCredentials() {
  static const auto anon = std::make_shared<Credentials>(std::make_shared<StaticProvider>(Value{}));
  return anon;
}

}  // namespace tessel::objstore::credentials
