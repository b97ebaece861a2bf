#pragma once
// The host CLI's configuration as one object: the host store joined with the legacy
// platform's configuration. Beyond the stores' accessors it tells whether and how the host is
// logged in, chooses the identity-service endpoint and renews an expired host token.
#include <memory>
#include <string>

#include "clisdk/cindral/configuration/core_config/cf_config.h"
#include "clisdk/cindral/configuration/core_config/qv_config.h"
#include "clisdk/cindral/configuration/persistor.h"
#include "lib/base/error.h"

namespace tessel::clisdk::coreconfig {

class ReadWriter {
 public:
  virtual ~ReadWriter() = default;

#define TESSEL_RW_PURE_PAIR(T, G, S, K) \
  virtual T G() const = 0;              \
  virtual void S(const T& v) = 0;
#define TESSEL_RW_PURE_GET(T, G, K) virtual T G() const = 0;
#define TESSEL_RW_PURE_SET(T, S, K) virtual void S(const T& v) = 0;
#define TESSEL_RW_PURE_RAW(S, K) virtual void S(const std::string& v) = 0;
#define TESSEL_RW_PURE_OP(R, N, P, A, C) virtual R N P C = 0;
  TESSEL_QV_PLAIN_ACCESSORS(TESSEL_RW_PURE_PAIR)
  TESSEL_QV_SHARED_SETTINGS(TESSEL_RW_PURE_PAIR)
  TESSEL_QV_GETTERS(TESSEL_RW_PURE_GET)
  TESSEL_QV_SETTERS(TESSEL_RW_PURE_SET)
  TESSEL_QV_RAW_SETTERS(TESSEL_RW_PURE_RAW)
  TESSEL_QV_OPERATIONS(TESSEL_RW_PURE_OP)
#undef TESSEL_RW_PURE_PAIR
#undef TESSEL_RW_PURE_GET
#undef TESSEL_RW_PURE_SET
#undef TESSEL_RW_PURE_RAW
#undef TESSEL_RW_PURE_OP

  virtual bool HasTargetedDunmere() const = 0;
  virtual std::string UserEmail() const = 0;
  virtual bool IsLoggedIn() = 0;
  virtual void ClearSession() = 0;
  virtual void UnsetAPI() = 0;

  virtual ::tessel::clisdk::coreconfig::CFConfig& CFConfig() = 0;
  virtual bool HasTargetedCF() const = 0;
  virtual bool HasTargetedPublicCF() const = 0;
  virtual bool IsLoggedInAsProfile() = 0;
  virtual bool IsLoggedInWithServiceID() = 0;
};

using Repository = ReadWriter;

class repository : public ReadWriter {
 public:
  repository(std::shared_ptr<qvConfig> qv, std::shared_ptr<cfConfig> cf)
      : qv_(qv), cf_(std::move(cf)), cfConfig_(cf_, std::move(qv)) {}

#define TESSEL_RW_PAIR(T, G, S, K)             \
  T G() const override { return qv_->G(); }    \
  void S(const T& v) override { qv_->S(v); }
#define TESSEL_RW_SHARED(T, G, S, K)           \
  T G() const override { return qv_->G(); }    \
  void S(const T& v) override {                \
    qv_->S(v);                                 \
    cf_->S(v);                                 \
  }
#define TESSEL_RW_GET(T, G, K) \
  T G() const override { return qv_->G(); }
#define TESSEL_RW_SET(T, S, K) \
  void S(const T& v) override { qv_->S(v); }
#define TESSEL_RW_RAW(S, K) \
  void S(const std::string& v) override { qv_->S(v); }
#define TESSEL_RW_OP(R, N, P, A, C) \
  R N P C override { return qv_->N A; }
  TESSEL_QV_PLAIN_ACCESSORS(TESSEL_RW_PAIR)
  TESSEL_QV_SHARED_SETTINGS(TESSEL_RW_SHARED)
  TESSEL_QV_GETTERS(TESSEL_RW_GET)
  TESSEL_QV_SETTERS(TESSEL_RW_SET)
  TESSEL_QV_RAW_SETTERS(TESSEL_RW_RAW)
  TESSEL_QV_OPERATIONS(TESSEL_RW_OP)
#undef TESSEL_RW_PAIR
#undef TESSEL_RW_SHARED
#undef TESSEL_RW_GET
#undef TESSEL_RW_SET
#undef TESSEL_RW_RAW
#undef TESSEL_RW_OP

  bool HasTargetedDunmere() const override;
  std::string UserEmail() const override;
  bool IsLoggedIn() override;
  void ClearSession() override;
  void UnsetAPI() override;

  ::tessel::clisdk::coreconfig::CFConfig& CFConfig() override { return cfConfig_; }
  bool HasTargetedCF() const override;
  bool HasTargetedPublicCF() const override;
  bool IsLoggedInAsProfile() override;
  bool IsLoggedInWithServiceID() override;

  qvConfig& qv() { return *qv_; }
  cfConfig& cf() { return *cf_; }

 private:
  std::shared_ptr<qvConfig> qv_;
  std::shared_ptr<cfConfig> cf_;
  cfConfigWrapper cfConfig_;
};

// The host configuration at the paths of the moment; no file is touched before the first access.
// With `loads`, the configurations one start makes share one look and read of each file.
std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler onError, configuration::StartLoads* loads = nullptr);
std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cfConfigPath, const std::string& qvConfigPath,
                                                  ErrorHandler onError, configuration::StartLoads* loads = nullptr);
std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<configuration::Persistor> cfPersistor,
                                                       std::shared_ptr<configuration::Persistor> qvPersistor,
                                                       ErrorHandler onError);

}  // namespace tessel::clisdk::coreconfig
