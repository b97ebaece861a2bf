// `run logs`: the log answer read as it arrives, never held whole.
#include <ostream>
#include <vector>

#include "core/base_service.h"
#include "core/context.h"
#include "core/io.h"
#include "i18n/i18n.h"
#include "lib/json/json.h"
#include "lib/json/reindent.h"
#include "lib/json/tree.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "utils/service_record.h"

namespace tessel::plugin::commands::jobv2 {
namespace {

using lib::cli::Command;

constexpr const char* kOutputFailed = "writing the answer to the output failed";

// Prints each element of the top-level "results" list, wherever the member stands, and stops
// at the list's end. Texts print decoded; other values as compact JSON. A log is a result, the
// job's own output: its lines are written decoded, control bytes and colours included (hidden
// under --quiet), gathered until the reader asks for more input, so a large log costs one write
// per block, not per line.
class LogLines : public json::StreamEvents {
 public:
  explicit LogLines(utils::Utils& u) : u_(u), quiet_(u.GetQuiet()) {}

  // False once a write failed: nothing more reaches the reader, so the log is read no further.
  bool Flush() {
    std::ostream& out = u_.Writer();
    if (!pending_.empty()) {
      out.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
      out.flush();
      pending_.clear();
    }
    return static_cast<bool>(out);
  }

  bool Null() override { return Element([](json::TreeBuilder& e) { e.Null(); }); }
  bool Bool(bool b) override { return Element([b](json::TreeBuilder& e) { e.Bool(b); }); }
  bool Int(int64_t i) override { return Element([i](json::TreeBuilder& e) { e.Int(i); }); }
  bool UInt(uint64_t v) override { return Element([v](json::TreeBuilder& e) { e.UInt(v); }); }
  bool Double(double d) override { return Element([d](json::TreeBuilder& e) { e.Double(d); }); }
  bool RawNumber(std::string&& text) override {
    return Element([&text](json::TreeBuilder& e) { e.RawNumber(std::move(text)); });
  }
  bool String(std::string&& s) override {
    if (InList() && element_.depth() == 0) {
      Emit(s);
      return true;
    }
    return Element([&s](json::TreeBuilder& e) { e.String(std::move(s)); });
  }
  bool Key(std::string&& key) override {
    if (depth_ == 1) {
      next_is_results_ = key == "results";
    } else if (element_.depth() > 0) {
      element_.Key(std::move(key));
    }
    return true;
  }
  bool StartObject() override { return Open([](json::TreeBuilder& e) { e.StartObject(); }); }
  bool StartArray() override {
    if (depth_ == 1 && next_is_results_) {
      ++depth_;
      in_results_ = true;
      return true;
    }
    return Open([](json::TreeBuilder& e) { e.StartArray(); });
  }
  bool EndObject() override { return Close([](json::TreeBuilder& e) { e.EndObject(); }); }
  bool EndArray() override {
    if (InList() && element_.depth() == 0) return false;  // the rest of the answer is not needed
    return Close([](json::TreeBuilder& e) { e.EndArray(); });
  }

 private:
  bool InList() const { return in_results_ && depth_ == 2; }
  // A token of an element of the list goes to its tree; a whole element prints.
  template <class F>
  bool Element(F&& token) {
    if (depth_ == 1) next_is_results_ = false;
    return Token(std::forward<F>(token));
  }
  template <class F>
  bool Token(F&& token) {
    if (!in_results_) return true;
    token(element_);
    if (element_.done()) Emit(json::ToCompact(element_.Take()));
    return true;
  }
  template <class F>
  bool Open(F&& token) {
    if (depth_ == 1) next_is_results_ = false;
    ++depth_;
    if (in_results_) token(element_);
    return true;
  }
  template <class F>
  bool Close(F&& token) {
    --depth_;
    return Token(std::forward<F>(token));
  }
  // A line of the job's output, as the job wrote it.
  void Emit(std::string_view line) {
    if (quiet_) return;
    pending_ += line;
    pending_ += '\n';
  }

  utils::Utils& u_;
  const bool quiet_;
  std::string pending_;
  int depth_ = 0;
  bool next_is_results_ = false;
  bool in_results_ = false;
  json::TreeBuilder element_;  // an element of the list that is an object or array
};

void RunLogs(pattern::Runner& r, Command& cmd) {
  utils::Utils& u = r.utils();
  r.InitializeServiceInstance(cmd);
  if (auto st = utils::ValidateRequiredFlags(u, r.RequiredFlags, cmd, serviceName); !st) {
    u.HandleError(st, i18n::T("root-command-error"));
  }
  u.ConfirmRunningCommand();
  std::shared_ptr<void> held = r.CollectOptions(cmd);
  const auto* options = static_cast<const sdk::jobv2::JobRunsLogsOptions*>(held.get());
  auto answer = ServiceInstance()->JobRunsLogsStreamWithContext(core::Context::Background(), options);
  if (answer.error || !answer.result) {
    u.ProcessResponse(answer.response, answer.error ? answer.error : utils::OptError(Error("the answer has no body")));
    return;
  }
  std::shared_ptr<core::Reader> body = answer.result;
  Status st = u.OutputIsNotMachineReadable() ? StreamLogLines(body, u) : CopyLogBody(*body, u.Writer());
  body->Close();
  if (!st) u.ProcessResponse(nullptr, st.error());
  u.Say("");
}

}  // namespace

Status StreamLogLines(const std::shared_ptr<core::Reader>& body, utils::Utils& u) {
  LogLines lines(u);
  bool written = true;
  auto read = json::ReadStream(
      [&](char* buf, size_t n) -> Result<size_t> {
        // What arrived is shown before waiting for more; once the output takes no more, the
        // log is read no further.
        if (written && !lines.Flush()) written = false;
        if (!written) return 0;
        return body->Read(buf, n);
      },
      lines);
  if (written && !lines.Flush()) written = false;
  if (!written) return Fail(kOutputFailed);
  if (!read) return std::unexpected(read.error());
  return Ok();
}

// The answer copied as it arrives to the command's output (the --output-file target included),
// its layout, members and numbers as sent; only the bytes of its texts that the JSON writer
// never writes raw are written as it writes them (\u009b, \ufffd), as in every JSON output.
// The program's one copy of a body to the output does it, piece by piece.
Status CopyLogBody(core::Reader& body, std::ostream& out) {
  json::TextCopy copy;
  return utils::CopyToOutput(body, out, &copy);
}

void TakeOverRunLogs(pattern::Runner& runner) { runner.run = &RunLogs; }

}  // namespace tessel::plugin::commands::jobv2
