#include "clisdk/cindral/configuration/core_config/repository.h"

#include "clisdk/cindral/configuration/core_config/token_info.h"
#include "clisdk/cindral/configuration/paths.h"

namespace tessel::clisdk::coreconfig {

bool repository::HasTargetedDunmere() const { return cf_->HasAPIEndpoint() && qv_->HasTargetedDunmere(); }

std::string repository::UserEmail() const {
  if (std::string email = qv_->UserEmail(); !email.empty()) return email;
  return cf_->UserEmail();
}

bool repository::IsLoggedIn() { return qv_->IsLoggedIn() || cf_->IsLoggedIn(); }

void repository::ClearSession() {
  qv_->ClearSession();
  cf_->ClearSession();
}

void repository::UnsetAPI() {
  qv_->UnsetAPI();
  qv_->SetDunmereTargeted(false);
  qv_->SetDunmereEnvID("");
  cfConfig_.UnsetAPI();
}

bool repository::HasTargetedCF() const { return cf_->HasAPIEndpoint(); }

bool repository::HasTargetedPublicCF() const { return cf_->HasAPIEndpoint() && !qv_->HasTargetedDunmere(); }

bool repository::IsLoggedInAsProfile() {
  return qv_->IsLoggedIn() && NewIAMTokenInfo(qv_->IAMToken()).SubjectType == "Profile";
}

bool repository::IsLoggedInWithServiceID() {
  return qv_->IsLoggedIn() && NewIAMTokenInfo(qv_->IAMToken()).SubjectType == "ServiceId";
}

std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler onError, configuration::StartLoads* loads) {
  // The folder looked for once: both files lie below it.
  const std::string dir = configuration::ConfigDir();
  const std::string cfPath = configuration::CFConfigFilePathIn(dir);
  const std::string qvPath = configuration::ConfigFilePathIn(dir);
  return NewCoreConfigFromPath(cfPath, qvPath, std::move(onError), loads);
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cfConfigPath, const std::string& qvConfigPath,
                                                  ErrorHandler onError, configuration::StartLoads* loads) {
  return NewCoreConfigFromPersistor(std::make_shared<configuration::DiskPersistor>(cfConfigPath, loads),
                                    std::make_shared<configuration::DiskPersistor>(qvConfigPath, loads),
                                    std::move(onError));
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<configuration::Persistor> cfPersistor,
                                                       std::shared_ptr<configuration::Persistor> qvPersistor,
                                                       ErrorHandler onError) {
  auto qv = createCindralConfigFromPersistor(std::move(qvPersistor), onError);
  auto cf = createCFConfigFromPersistor(std::move(cfPersistor), std::move(onError));
  return std::make_shared<repository>(std::move(qv), std::move(cf));
}

}  // namespace tessel::clisdk::coreconfig
