#include "clisdk/cindral/configuration/store.h"

#include <fmt/format.h>

namespace tessel::clisdk::configuration {

bool SameFields(const lib::model::RecordInfo& info, const void* a, const void* b) {
  if (info.additional != nullptr) return false;  // not compared: never taken as the same
  for (const auto& f : info.fields) {
    const void* ma = f.Member(a);
    const void* mb = f.Member(b);
    const bool present = f.present(ma);
    if (present != f.present(mb)) return false;
    if (present && f.encode(ma) != f.encode(mb)) return false;
  }
  return true;
}

Result<std::string> DocumentData::Marshal() {
  json::WriteOptions o;
  o.indent = 2;
  o.sort_keys = sorted_;
  o.sort_nested = true;
  return json::Write(doc_, o);
}

void StoreBase::report(const Error& e) const {
  if (onError_) onError_(e);
}

void StoreBase::save(DataInterface& data) const {
  if (refusal_) {
    const std::string name = persistor_->Describe();
    report(Error(fmt::format("{} was not written: {}", name.empty() ? "the configuration" : name, *refusal_)));
    return;
  }
  if (auto s = persistor_->Save(data); !s) report(s.error());
}

void StoreBase::load(DataInterface& data, const std::function<json::Value()>& document,
                     const std::function<std::optional<std::string>()>& not_understood,
                     const std::function<void(json::Value)>& set_raw) const {
  const auto [existed, held_data] = persistor_->Look();
  if (auto s = persistor_->Load(data); !s) {
    report(s.error());
    if (held_data) refusal_ = fmt::format("it could not be read ({})", s.error().message());
    return;
  }
  if (auto why = not_understood()) {
    refusal_ = *why;
    return;
  }
  // A file made just now holds the typed record; later token writes keep all of it.
  if (!existed) set_raw(document());
}

}  // namespace tessel::clisdk::configuration
