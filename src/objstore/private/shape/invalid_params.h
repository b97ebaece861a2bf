#pragma once
// Parameter errors of shape validation and their collection. The texts are those the request
// core reports when an input is refused before it is sent.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace tessel::objstore::shape {

class ErrInvalidParam {
 public:
  ErrInvalidParam(std::string code, std::string field, std::string msg)
      : code_(std::move(code)), field_(std::move(field)), msg_(std::move(msg)) {}
  virtual ~ErrInvalidParam() = default;

  void AddNestedContext(const std::string& name) {
    nested_context_ = nested_context_.empty() ? name : name + "." + nested_context_;
  }
  const std::string& Code() const { return code_; }
  std::string Error() const { return code_ + ": " + Message(); }
  std::string Field() const;
  std::string Message() const { return msg_ + ", " + Field() + "."; }
  void SetContext(const std::string& ctx) { context_ = ctx; }

 private:
  std::string code_, field_, msg_, context_, nested_context_;
};

class ErrParamRequired : public ErrInvalidParam {
 public:
  explicit ErrParamRequired(std::string field)
      : ErrInvalidParam("ParamRequiredError", std::move(field), "missing required field") {}
};

class ErrParamMinLen : public ErrInvalidParam {
 public:
  ErrParamMinLen(std::string field, int64_t min)
      : ErrInvalidParam("ParamMinLenError", std::move(field), "minimum field size of " + std::to_string(min)),
        min_(min) {}
  int64_t MinLen() const { return min_; }

 private:
  int64_t min_;
};

std::shared_ptr<ErrInvalidParam> NewErrParamRequired(std::string field);
std::shared_ptr<ErrInvalidParam> NewErrParamMinLen(std::string field, int64_t min);

// Built by one validation run; returned only when it holds at least one error.
struct ErrInvalidParams : ErrorDetail {
  std::string Context;
  std::vector<std::shared_ptr<ErrInvalidParam>> errs;

  void Add(std::shared_ptr<ErrInvalidParam> e);
  void AddNested(const std::string& nested, const ErrInvalidParams& inner);
  size_t Len() const { return errs.size(); }
  std::string Code() const { return "InvalidParameter"; }
  std::string Message() const;
  std::string Error() const;
  const std::vector<std::shared_ptr<ErrInvalidParam>>& OrigErrs() const { return errs; }
};

}  // namespace tessel::objstore::shape
