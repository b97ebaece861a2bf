/*
 * Builds the errors of an input record that breaks its rules and renders them as text. Each error
 * keeps its record name, nested path and field apart and joins them only when read, so collections
 * can lengthen the path as inner records are merged into outer ones. AsValidationError turns a
 * filled collection into an error and an empty one into none.
 */
#include "objstore/sorvane/request/validation.h"

#include <fmt/format.h>

namespace tessel::objstore::request {

// Context "PutInput", nested path "Tags[0]" and field "Key" give "PutInput.Tags[0].Key"; without
// the nested path the result is "PutInput.Key".
std::string ErrInvalidParamBase::Field() const {
  std::string out;
  if (!context_.empty()) out += context_ + ".";
  if (!nested_context_.empty()) out += nested_context_ + ".";
  return out + field_;
}

std::string ErrInvalidParamBase::Message() const { return fmt::format("{}, {}.", msg_, Field()); }
std::string ErrInvalidParamBase::ErrorText() const { return sorvaneerr::SprintError(code_, Message(), "", nullptr); }

void ErrInvalidParamBase::AddNestedContext(std::string_view name) {
  // Merging runs from the innermost record outwards, so adding "B" and then "A" gives "A.B".
  nested_context_ = nested_context_.empty() ? std::string(name) : fmt::format("{}.{}", name, nested_context_);
}

ErrParamMinLen::ErrParamMinLen(std::string field, int64_t min)
    : ErrInvalidParamBase("ParamMinLenError", std::move(field), fmt::format("minimum field size of {}", min)), min_(min) {}

// The value's text goes into the message as given; only the limit can be read back on its own.
ErrParamMaxLen::ErrParamMaxLen(std::string field, int64_t max, std::string_view value)
    : ErrInvalidParamBase("ParamMaxLenError", std::move(field), fmt::format("maximum size of {}, {}", max, value)),
      max_(max) {}

ErrParamFormat::ErrParamFormat(std::string field, std::string format, std::string_view value)
    : ErrInvalidParamBase("ParamFormatInvalidError", std::move(field), fmt::format("format {}, {}", format, value)),
      format_(std::move(format)) {}

std::shared_ptr<ErrParamRequired> NewErrParamRequired(std::string field) {
  return std::make_shared<ErrParamRequired>("ParamRequiredError", std::move(field), "missing required field");
}
std::shared_ptr<ErrParamMinLen> NewErrParamMinLen(std::string field, int64_t min) {
  return std::make_shared<ErrParamMinLen>(std::move(field), min);
}
std::shared_ptr<ErrParamMaxLen> NewErrParamMaxLen(std::string field, int64_t max, std::string_view value) {
  return std::make_shared<ErrParamMaxLen>(std::move(field), max, value);
}
std::shared_ptr<ErrParamFormat> NewErrParamFormat(std::string field, std::string format, std::string_view value) {
  return std::make_shared<ErrParamFormat>(std::move(field), std::move(format), value);
}

void ErrInvalidParams::Add(std::shared_ptr<ErrInvalidParam> err) {
  // Copies the name as it stands now, so Context has to be set before errors are added. The error
  // must not be null.
  err->SetContext(Context);
  errs_.push_back(std::move(err));
}

void ErrInvalidParams::AddNested(std::string_view nested, const ErrInvalidParams& inner) {
  for (const auto& err : inner.errs_) {
    // The errors are shared, not copied: the inner collection's own entries get the outer name and
    // the longer path as well, so merge an inner collection once, after it is complete.
    err->SetContext(Context);
    err->AddNestedContext(nested);
    errs_.push_back(err);
  }
}

std::string ErrInvalidParams::Message() const { return fmt::format("{} validation error(s) found.", errs_.size()); }

std::string ErrInvalidParams::ErrorText() const {
  std::string out = sorvaneerr::SprintError(Code(), Message(), "", nullptr) + "\n";
  for (const auto& err : errs_) out += fmt::format("- {}\n", err->Message());
  return out;
}

std::vector<sorvaneerr::ErrorRef> ErrInvalidParams::OrigErrs() const { return {errs_.begin(), errs_.end()}; }

sorvaneerr::ErrorRef ErrInvalidParams::OrigErr() const { return sorvaneerr::NewBatchError(Code(), Message(), OrigErrs()); }

sorvaneerr::ErrorRef AsValidationError(ErrInvalidParams params) {
  // A non-null pointer to an empty collection would read as a failure to callers that only test
  // for null.
  if (params.Len() == 0) return nullptr;
  return std::make_shared<ErrInvalidParams>(std::move(params));
}

}  // namespace tessel::objstore::request
