/*
 * Builds the client's error values and renders them as text. The factory functions return private
 * classes behind the interfaces: BaseError holds a code, a message and a list of causes, while
 * RequestError and UnmarshalErr wrap another error and forward its code, message and cause. The
 * texts of these three go through SprintError, which asks the cause for its own text, so a chain
 * prints from the outermost error down to the innermost.
 */
#include "objstore/sorvane/sorvaneerr/errors.h"

#include <fmt/format.h>

#include "core/reasons.h"
#include "core/utils.h"
#include "lib/codec/codec.h"

namespace tessel::objstore::sorvaneerr {
namespace {

// Derives from ErrorValue directly and has no code, so AsError gives null for it.
class PlainText : public ErrorValue {
 public:
  explicit PlainText(std::string t) : text_(std::move(t)) {}
  std::string ErrorText() const override { return text_; }

 private:
  std::string text_;
};

// Several errors printed one per line; only a text of its own.
class ErrorList : public ErrorValue {
 public:
  explicit ErrorList(std::vector<ErrorRef> errs) : errs_(std::move(errs)) {}
  std::string ErrorText() const override { return JoinErrorTexts(errs_); }

 private:
  std::vector<ErrorRef> errs_;
};

// Serves both New and NewBatchError; the two differ only in how many causes errs_ may hold.
class BaseError : public BatchedErrors {
 public:
  BaseError(std::string code, std::string message, std::vector<ErrorRef> errs)
      : code_(std::move(code)), message_(std::move(message)), errs_(std::move(errs)) {}
  std::string Code() const override { return code_; }
  std::string Message() const override { return message_; }
  std::string ErrorText() const override {
    ErrorRef cause;
    // The causes are wrapped in one ErrorList so that several of them print under a single "caused
    // by: ".
    if (!errs_.empty()) cause = std::make_shared<ErrorList>(errs_);
    return SprintError(code_, message_, "", cause);
  }
  // Folds the list into one cause. None gives null and one gives itself. For three causes E1, E2,
  // E3 where E1 is an Error, the result is a batch with E1's code and message whose causes are E2
  // and E3. If the first is null or has no code, a generic batch carries all of them.
  ErrorRef OrigErr() const override {
    if (errs_.empty()) return nullptr;
    if (errs_.size() == 1) return errs_[0];
    std::vector<ErrorRef> rest(errs_.begin() + 1, errs_.end());
    if (const Error* first = AsError(errs_[0])) return NewBatchError(first->Code(), first->Message(), std::move(rest));
    return NewBatchError("BatchedErrors", "multiple errors occurred", errs_);
  }
  std::vector<ErrorRef> OrigErrs() const override { return errs_; }

 private:
  std::string code_;
  std::string message_;
  std::vector<ErrorRef> errs_;
};

// Both bases inherit Error virtually, so there is one Error part and each override below serves
// both interfaces. err_ must not be null, as the accessors dereference it.
class RequestError : public RequestFailure, public BatchedErrors {
 public:
  RequestError(std::shared_ptr<const Error> err, int status, std::string id)
      : err_(std::move(err)), status_(status), request_id_(std::move(id)) {}
  std::string Code() const override { return err_->Code(); }
  std::string Message() const override { return err_->Message(); }
  ErrorRef OrigErr() const override { return err_->OrigErr(); }
  std::string ErrorText() const override {
    // The status goes on a tabbed line of its own between message and cause, such as "status code:
    // 404, request id: abc".
    return SprintError(Code(), Message(), fmt::format("status code: {}, request id: {}", status_, request_id_),
                       OrigErr());
  }
  std::string RequestID() const override { return request_id_; }
  int StatusCode() const override { return status_; }
  // The result has at least one element, but that element may be null: wrapping an error made by
  // New without a cause gives a list holding one null.
  std::vector<ErrorRef> OrigErrs() const override {
    // Every base error can list its causes; one without any still gives its one (absent) cause.
    if (auto* b = dynamic_cast<const BatchedErrors*>(err_.get()))
      if (auto errs = b->OrigErrs(); !errs.empty()) return errs;
    return {err_->OrigErr()};
  }

 private:
  std::shared_ptr<const Error> err_;
  int status_;
  std::string request_id_;
};

// Bytes returns the body as it was passed in, while ErrorText shows a redacted and bounded dump of
// it.
class UnmarshalErr : public UnmarshalError {
 public:
  UnmarshalErr(std::shared_ptr<const Error> err, std::string bytes, uint64_t left_out)
      : err_(std::move(err)), bytes_(std::move(bytes)), left_out_(left_out) {}
  std::string Code() const override { return err_->Code(); }
  std::string Message() const override { return err_->Message(); }
  ErrorRef OrigErr() const override { return err_->OrigErr(); }
  std::string ErrorText() const override {
    // One dump line of 16 bytes takes 79 characters. The rules read the whole body first (one
    // cut at its read as cut): in the dump's lines of 16 bytes no secret stands whole, in either
    // column. The rows are the program's, made of redacted bytes: not read again.
    constexpr size_t kDumpBytes = kErrorTextLimit / 79 * 16;
    const std::string shown =
        core::RedactBody(bytes_, core::ShownIn::kReport, left_out_ > 0 ? core::BodyEnd::kCut : core::BodyEnd::kWhole);
    std::string dump = HexDump(std::string_view(shown).substr(0, kDumpBytes));
    // Adds what the caller never kept to what the dump drops: left_out_ 100 and 14000 shown bytes
    // give 100 + 736 = 836. The size test keeps the unsigned subtraction from wrapping.
    const uint64_t cut = left_out_ + (shown.size() > kDumpBytes ? shown.size() - kDumpBytes : 0);
    if (cut > 0) dump += fmt::format("({} more bytes left out)\n", cut);
    return SprintError(Code(), Message(), core::DumpRows(std::move(dump)), OrigErr());
  }
  const std::string& Bytes() const override { return bytes_; }

 private:
  std::shared_ptr<const Error> err_;
  std::string bytes_;
  uint64_t left_out_;
};

}  // namespace

ErrorRef FromError(tessel::Error e) { return std::make_shared<ForeignError>(std::move(e)); }
ErrorRef Plain(std::string text) { return std::make_shared<PlainText>(std::move(text)); }

// The pointer is borrowed from e and is valid only while something still owns that error. A null
// reference gives null.
const Error* AsError(const ErrorRef& e) { return dynamic_cast<const Error*>(e.get()); }

std::shared_ptr<const Error> New(std::string code, std::string message, ErrorRef cause) {
  std::vector<ErrorRef> errs;
  // A null cause is not stored, so OrigErr stays null and the text has no "caused by" line.
  if (cause) errs.push_back(std::move(cause));
  return std::make_shared<BaseError>(std::move(code), std::move(message), std::move(errs));
}

// Unlike New, this keeps the causes as given, so a null among them stays and prints as "<nil>".
std::shared_ptr<const BatchedErrors> NewBatchError(std::string code, std::string message, std::vector<ErrorRef> causes) {
  return std::make_shared<BaseError>(std::move(code), std::move(message), std::move(causes));
}

std::shared_ptr<const RequestFailure> NewRequestFailure(std::shared_ptr<const Error> err, int status_code,
                                                        std::string request_id) {
  return std::make_shared<RequestError>(std::move(err), status_code, std::move(request_id));
}

std::shared_ptr<const UnmarshalError> NewUnmarshalError(ErrorRef cause, std::string message, std::string bytes,
                                                        uint64_t left_out) {
  return std::make_shared<UnmarshalErr>(New("UnmarshalError", std::move(message), std::move(cause)), std::move(bytes),
                                        left_out);
}

std::string SprintError(std::string_view code, std::string_view message, std::string_view extra, const ErrorRef& cause) {
  std::string out = core::ReasonLine(code, message);
  if (!extra.empty()) out = fmt::format("{}\n\t{}", out, extra);
  // The cause's text is appended as it is; only code and message pass through ReasonLine here.
  if (cause) out = fmt::format("{}\ncaused by: {}", out, cause->ErrorText());
  return out;
}

std::string JoinErrorTexts(const std::vector<ErrorRef>& errs) {
  std::string out;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) out += '\n';
    out += errs[i] ? errs[i]->ErrorText() : "<nil>";
  }
  return out;
}

// Each line holds the offset in hex, 16 byte columns with a wider gap after the eighth, and the
// text between bars. Empty input gives an empty string.
std::string HexDump(std::string_view bytes) {
  std::string out;
  for (size_t off = 0; off < bytes.size(); off += 16) {
    std::string_view line = bytes.substr(off, 16);
    out += fmt::format("{:08x}  ", off);
    for (size_t i = 0; i < 16; ++i) {
      if (i < line.size()) {
        lib::codec::AppendHexLower(out, line.substr(i, 1));
        out += ' ';
      } else {
        // Three spaces stand for two digits and a space, so the text column of a short last line
        // stays aligned.
        out += "   ";
      }
      if (i == 7 || i == 15) out += ' ';
    }
    out += '|';
    for (char ch : line) {
      auto c = static_cast<unsigned char>(ch);
      // Bytes outside printable ASCII, newlines among them, show as a dot and cannot break the
      // row.
      out += (c >= 32 && c <= 126) ? ch : '.';
    }
    out += "|\n";
  }
  return out;
}

const std::shared_ptr<const Error>& ErrMissingRegion() {
  // Built on the first call, so it does not depend on the initialization order of statics in other
  // source files.
  static const auto e = New("MissingRegion", "could not find region configuration", nullptr);
  return e;
}

const std::shared_ptr<const Error>& ErrMissingEndpoint() {
  static const auto e = New("MissingEndpoint", "'Endpoint' configuration is required for this service", nullptr);
  return e;
}

}  // namespace tessel::objstore::sorvaneerr
