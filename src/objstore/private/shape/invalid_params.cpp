#include "objstore/private/shape/invalid_params.h"

namespace tessel::objstore::shape {

std::string ErrInvalidParam::Field() const {
  std::string out;
  if (!context_.empty()) out += context_ + ".";
  if (!nested_context_.empty()) out += nested_context_ + ".";
  return out + field_;
}

std::shared_ptr<ErrInvalidParam> NewErrParamRequired(std::string field) {
  return std::make_shared<ErrParamRequired>(std::move(field));
}

std::shared_ptr<ErrInvalidParam> NewErrParamMinLen(std::string field, int64_t min) {
  return std::make_shared<ErrParamMinLen>(std::move(field), min);
}

void ErrInvalidParams::Add(std::shared_ptr<ErrInvalidParam> e) {
  e->SetContext(Context);
  errs.push_back(std::move(e));
}

void ErrInvalidParams::AddNested(const std::string& nested, const ErrInvalidParams& inner) {
  for (const auto& e : inner.errs) {
    e->SetContext(Context);
    e->AddNestedContext(nested);
    errs.push_back(e);
  }
}

std::string ErrInvalidParams::Message() const { return std::to_string(errs.size()) + " validation error(s) found."; }

std::string ErrInvalidParams::Error() const {
  std::string out = Code() + ": " + Message() + "\n";
  for (const auto& e : errs) out += "- " + e->Message() + "\n";
  return out;
}

}  // namespace tessel::objstore::shape
