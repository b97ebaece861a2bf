#pragma once
// Errors of an input record that breaks its declared rules, collected into one error.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::request {

class ErrInvalidParam : public sorvaneerr::Error {
 public:
  virtual void AddNestedContext(std::string_view name) = 0;
  virtual std::string Field() const = 0;
  virtual void SetContext(std::string_view name) = 0;
};

class ErrInvalidParamBase : public ErrInvalidParam {
 public:
  ErrInvalidParamBase(std::string code, std::string field, std::string msg)
      : field_(std::move(field)), code_(std::move(code)), msg_(std::move(msg)) {}
  std::string Code() const override { return code_; }
  // "<context>.<nested>.<field>", each part only when not empty.
  std::string Field() const override;
  std::string Message() const override;
  std::string ErrorText() const override;
  sorvaneerr::ErrorRef OrigErr() const override { return nullptr; }
  void SetContext(std::string_view name) override { context_ = std::string(name); }
  // The new name goes in front: the path reads from the outside in.
  void AddNestedContext(std::string_view name) override;

 private:
  std::string context_;
  std::string nested_context_;
  std::string field_;
  std::string code_;
  std::string msg_;
};

class ErrParamRequired : public ErrInvalidParamBase {
 public:
  using ErrInvalidParamBase::ErrInvalidParamBase;
};

class ErrParamMinLen : public ErrInvalidParamBase {
 public:
  ErrParamMinLen(std::string field, int64_t min);
  int64_t MinLen() const { return min_; }

 private:
  int64_t min_;
};

class ErrParamMaxLen : public ErrInvalidParamBase {
 public:
  ErrParamMaxLen(std::string field, int64_t max, std::string_view value);
  int64_t MaxLen() const { return max_; }

 private:
  int64_t max_;
};

class ErrParamFormat : public ErrInvalidParamBase {
 public:
  ErrParamFormat(std::string field, std::string format, std::string_view value);
  const std::string& Format() const { return format_; }

 private:
  std::string format_;
};

std::shared_ptr<ErrParamRequired> NewErrParamRequired(std::string field);
std::shared_ptr<ErrParamMinLen> NewErrParamMinLen(std::string field, int64_t min);
std::shared_ptr<ErrParamMaxLen> NewErrParamMaxLen(std::string field, int64_t max, std::string_view value);
std::shared_ptr<ErrParamFormat> NewErrParamFormat(std::string field, std::string format, std::string_view value);

// The parameter errors of one record and the records nested in it, as one error.
class ErrInvalidParams : public sorvaneerr::BatchedErrors {
 public:
  explicit ErrInvalidParams(std::string context = {}) : Context(std::move(context)) {}

  std::string Context;

  void Add(std::shared_ptr<ErrInvalidParam> err);
  // The nested errors under this record's name, behind the member path `nested`.
  void AddNested(std::string_view nested, const ErrInvalidParams& inner);
  size_t Len() const { return errs_.size(); }
  std::string Code() const override { return "InvalidParameter"; }
  std::string Message() const override;
  std::string ErrorText() const override;
  sorvaneerr::ErrorRef OrigErr() const override;
  std::vector<sorvaneerr::ErrorRef> OrigErrs() const override;
  const std::vector<std::shared_ptr<ErrInvalidParam>>& Errors() const { return errs_; }

 private:
  std::vector<std::shared_ptr<ErrInvalidParam>> errs_;
};

// The collection as an error when it holds one, else none.
sorvaneerr::ErrorRef AsValidationError(ErrInvalidParams params);

}  // namespace tessel::objstore::request
