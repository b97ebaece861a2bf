#include "utils/utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <streambuf>
#include <utility>

#include "clisdk/cindral/terminal/colors.h"
#include "core/base_service.h"
#include "core/http.h"
#include "core/utils.h"
#include "lib/io/stdio.h"
#include "lib/jmespath/jmespath.h"
#include "lib/text/fold.h"
#include "lib/yaml/yaml.h"
#include "lib/json/stream.h"
#include "utils/answer.h"
#include "utils/generic_table.h"
#include "utils/messages.h"

namespace tessel::utils {

namespace terminal = clisdk::terminal;

namespace {

// Length of the longest prefix of `text` within `limit` bytes that does not split a UTF-8
// sequence.
size_t Utf8Cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut;
}

// Passes the first `limit` bytes to the stream and counts the ones after them.
class CappedBuf : public std::streambuf {
 public:
  CappedBuf(std::ostream& out, size_t limit) : out_(out), limit_(limit) {}
  size_t dropped() const { return dropped_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::string_view chunk(s, static_cast<size_t>(n));
    if (dropped_ == 0 && written_ < limit_) {
      size_t keep = chunk.size() <= limit_ - written_ ? chunk.size() : Utf8Cut(chunk, limit_ - written_);
      out_.write(chunk.data(), static_cast<std::streamsize>(keep));
      written_ += keep;
      chunk.remove_prefix(keep);
    }
    dropped_ += chunk.size();
    return n;
  }

 private:
  std::ostream& out_;
  size_t limit_;
  size_t written_ = 0;
  size_t dropped_ = 0;
};

}  // namespace

Utils::Utils(std::shared_ptr<terminal::UI> ui) : ui_(std::move(ui)) {}
Utils::~Utils() = default;

terminal::UI& Utils::ui() {
  // A bound --quiet takes effect on first use.
  if (quiet_ && !ui_->Quiet()) ui_->SetQuiet(true);
  return *ui_;
}

std::shared_ptr<terminal::UI> Utils::ReplaceUI(std::shared_ptr<terminal::UI> ui) {
  auto previous = std::move(ui_);
  ui_ = std::move(ui);
  if (previous && previous->Quiet()) ui_->SetQuiet(true);
  return previous;
}

std::ostream& Utils::Writer() { return ui().Writer(); }

std::ostream& Utils::ErrWriter() {
  if (auto* t = dynamic_cast<terminal::TerminalUI*>(ui_.get())) return t->ErrOut();
  return terminal::ErrOutput();
}

void Utils::SetQuiet(bool quiet) {
  quiet_ = quiet;
  ui_->SetQuiet(quiet);
}

bool Utils::OutputIsNotMachineReadable() const {
  const std::string f = lib::text::LowerAscii(output_format_);
  return f != "json" && f != "yaml";
}

void Utils::SetServiceErrorMessages(std::map<std::string, std::string> messages) {
  service_messages_ = std::move(messages);
}

void Utils::SetTableHeaderOrder(std::vector<std::string> names) { utils::SetTableHeaderOrder(std::move(names)); }

void Utils::InstallDefaultPrinters() {
  custom_output_printer_ = [this](const ResultValue& r, std::ostream& w) { return PrintCustomizedOutput(r, w); };
  custom_json_printer_ = [this](const json::Value& v, std::ostream& w) { return MarshalJson(v, w); };
  default_json_printer_ = true;
}

// ---- informational lines ----

void Utils::ConfirmRunningCommand() {
  // A result printed only once every page is read would find no reader: a standard output that
  // refuses already is noted as lost now, in every form, so no walk asks for a page (the "..."
  // of the table form would find it too, but not under --quiet, nor in JSON or YAML).
  if (&Writer() == &lib::io::Cout()) (void)lib::io::ProbeOut();
  if (OutputIsNotMachineReadable()) ui().Verbose("...");
}

void Utils::Ok() {
  if (OutputIsNotMachineReadable()) ui().Ok();
}

void Utils::Say(std::string_view text) { ui().Verbose(text); }
void Utils::Warn(std::string_view text) { ui().Warn(text); }

// ---- failure reports ----

void Utils::HandleError(const OptError& error, std::string_view context) {
  if (error) Fail(*error, context);
}

void Utils::HandleError(const Status& status, std::string_view context) {
  if (!status) Fail(status.error(), context);
}

void Utils::Fail(const Error& error, std::string_view context) {
  // A step stopped by lost output is reported as main reports lost output, whichever it was.
  if (lib::io::IsLostOutput(error)) {
    lib::io::NoteReport(error.message());
    ErrWriter() << error.message() << '\n' << std::flush;
  } else {
    ui().Failed(fmt::format("{}:\n{}", context, error.message()));
  }
  throw ProcessExit{1};
}

void Utils::NonZeroExit() { throw ProcessExit{1}; }

Error CheckForBadURL(const Error& error, std::string_view hint) {
  if (error.message().find("no such host") == std::string::npos) return error;
  return Error(fmt::format("{}\n\n{}", error.message(), hint), error.detail());
}

// ---- answers ----

// The core reads of an error body what a report prints.
static_assert(kErrorBodyPrintLimit == core::kErrorBodyReadLimit);

namespace {

// A failed answer's result as its report prints it, whoever made the answer.
ResultValue ShownResult(const core::DetailedResponse& r) {
  switch (r.Result.kind) {
    case core::ResultKind::Json: {
      json::Value v = r.Result.json;
      core::RedactValue(v);
      return ResultValue::Json(std::move(v));
    }
    case core::ResultKind::Text:
    case core::ResultKind::Bytes: return ResultValue::Text(core::RedactHead(r.Result.data, kErrorBodyPrintLimit, core::ShownIn::kReport));
    default: return ResultValue::FromResponse(r);
  }
}

}  // namespace

std::tuple<ResultValue, std::optional<ResultValue>, OptError> Utils::GetResult(const Response& response,
                                                                               const OptError& error) {
  if (!response && !error) return {ResultValue(), std::nullopt, Error(T("no-service-response-error"))};
  if (!error) return {ResultValue::FromResponse(*response), std::nullopt, std::nullopt};
  // A good answer the client could not decode is no error answer: its text is the detail of the
  // decoding failure, not a report of the service's.
  // The service's text is printed as the core shows it: an error answer's tree was masked when
  // read, a raw body is masked here, before any printer sees it.
  if (response && response->StatusCode >= 200 && response->StatusCode < 300 && response->RawResult.has_value()) {
    const std::string_view raw = *response->RawResult;
    const size_t keep = Utf8Cut(raw, kErrorBodyPrintLimit);
    std::string detail = fmt::format("{}\n{}", error->message(), *response->ShownRawResult(keep));
    if (keep < raw.size()) detail += fmt::format("\n[{} more bytes of the answer not shown]", raw.size() - keep);
    return {ResultValue(), std::nullopt, Error(std::move(detail))};
  }
  if (response && response->Result.has_value()) {
    ui().Failed(error->message());
    return {ResultValue(), ShownResult(*response), std::nullopt};
  }
  if (response && response->RawResult.has_value()) {
    ui().Failed(error->message());
    // Only the head of a large body is printed; the table need not be made of all of it.
    const std::string& raw = *response->RawResult;
    const size_t keep = Utf8Cut(raw, kErrorBodyPrintLimit);
    error_body_cut_ = raw.size() - keep + static_cast<size_t>(std::max<int64_t>(response->RawResultLeftOut, 0));
    return {ResultValue(), ResultValue::Text(*response->ShownRawResult(keep)), std::nullopt};
  }
  return {ResultValue(), std::nullopt, error};
}

ResultValue Utils::CheckResponseForError(const Response& response, const OptError& error) {
  auto [result, body, err] = GetResult(response, error);
  if (err) {
    auto it = service_messages_.find("badURL");
    Fail(CheckForBadURL(*err, it == service_messages_.end() ? std::string() : it->second),
         T("response-processing-error"));
  }
  if (!body) return std::move(result);
  ui().Verbose(T("error-response-body-title"));
  HandleErrorResponse(*body);
  // A replaced handler that returns still ends the command: the request failed.
  NonZeroExit();
}

void Utils::HandleErrorResponse(const ResultValue& body) {
  if (custom_error_handler_) {
    custom_error_handler_(body);
    return;
  }
  HandleErrorResponseImpl(body);
}

void Utils::HandleErrorResponseImpl(const ResultValue& body) {
  output_format_ = "table";
  jmes_query_.clear();
  std::ostream& err = ErrWriter();
  CappedBuf capped(err, kErrorBodyPrintLimit);
  std::ostream limited(&capped);
  PrintOutput(body, limited);
  limited.flush();
  if (const size_t left_out = capped.dropped() + std::exchange(error_body_cut_, 0); left_out > 0)
    err << fmt::format("\n[{} more bytes of the error answer not shown]\n", left_out);
  err.flush();
  NonZeroExit();
}

void Utils::ProcessResponse(const Response& response, const OptError& error) {
  // A good answer that is printed is not read again: its tree and records may go once used.
  if (response && !error) {
    // Every format and query reads the records' lists one element at a time.
    PrintOutput(TakeAnswer(*response), Writer());
    return;
  }
  PrintOutput(CheckResponseForError(response, error), Writer());
}

void Utils::ProcessResponse(const core::RequestResult& r) { ProcessResponse(r.response, r.error); }

void Utils::ProcessEmptyResponse(const Response& response, const OptError& error) {
  CheckResponseForError(response, error);
  Ok();
  if (OutputIsNotMachineReadable()) return;
  PrintOutput(ResultValue::Text(""), Writer());
}

void Utils::ProcessEmptyResponse(const core::RequestResult& r) { ProcessEmptyResponse(r.response, r.error); }

void Utils::ProcessBinaryResponse(const Response& response, const OptError& error, const std::string& path) {
  ResultValue result = CheckResponseForError(response, error);
  HandleError(WriteFile(result, path), T("file-writing-error", {{"FILENAME", path}}));
  Ok();
  if (OutputIsNotMachineReadable())
    Say(T("output-written-message", {{"FILENAME", path}}));
  else
    PrintOutput(ResultValue::Text(""), Writer());
}

// ---- printing ----

void Utils::PrintOutput(const ResultValue& result, std::ostream& writer) {
  if (printed_watch_) printed_watch_(result);
  if (custom_output_printer_ && custom_output_printer_(result, writer)) return;
  PrintOutputImpl(result, writer);
}

void Utils::PrintOutput(ResultValue&& result, std::ostream& writer) {
  if (printed_watch_) printed_watch_(result);
  if (custom_output_printer_ && custom_output_printer_(result, writer)) return;
  // Asked after the watchers: one that kept a copy shares the record, which is then left whole.
  PrintOutputImpl(result, writer, result.OwnSource());
}

json::Value Utils::MakeResultGeneric(const ResultValue& result) {
  if (result.is_stream()) Fail(Error("json: unsupported type: stream"), T("json-conversion-error"));
  return result.json();
}

namespace {
// The lists of a held record, encoded as the writer reaches each element; taken from it where
// the printer owns it (`owned`, the same source, else null).
class HeldLists : public json::LazyArrays {
 public:
  HeldLists(const RecordSource& source, RecordSource* owned) : source_(source), owned_(owned) {}
  size_t Size(const json::Value& array) const override {
    const auto* f = source_.ListAt(array);
    return f ? source_.Size(*f) : 0;
  }
  json::Value At(const json::Value& array, size_t i) const override {
    const auto& f = *source_.ListAt(array);
    return owned_ != nullptr ? owned_->Take(f, i) : source_.At(f, i);
  }
  json::Value Part(const json::Value& array, size_t i, const json::Needs& need) const override {
    return owned_ != nullptr ? owned_->TakePart(Field(array), i, need) : source_.Part(Field(array), i, need);
  }
  const json::Value* Lend(const json::Value& array, size_t i, const json::Needs& need) const override {
    return source_.Lend(Field(array), i, need);
  }
  // Each element is a record, encoded as an object (a null element as an empty record).
  bool MakesObjects(const json::Value& array) const override { return source_.ListAt(array) != nullptr; }

 private:
  // Asked element by element of one list: its field is found once.
  const lib::model::FieldInfo& Field(const json::Value& array) const {
    if (&array != array_) {
      array_ = &array;
      field_ = source_.ListAt(array);
    }
    return *field_;
  }
  const RecordSource& source_;
  RecordSource* owned_;
  mutable const json::Value* array_ = nullptr;
  mutable const lib::model::FieldInfo* field_ = nullptr;
};

// How JSON is printed: two-space indentation, keys in byte order, one trailing line break.
json::WriteOptions PrintedJsonOptions() {
  json::WriteOptions o;
  o.indent = 2;
  o.sort_keys = true;
  o.trailing_newline = true;
  return o;
}
}  // namespace

std::shared_ptr<const json::Needs> Utils::PrintedReads() const {
  if (jmes_query_.empty()) return nullptr;
  auto expr = lib::jmespath::Compile(jmes_query_);
  if (!expr) return nullptr;
  return std::make_shared<const json::Needs>(expr->Reads());
}

void Utils::PrintOutputImpl(const ResultValue& result, std::ostream& writer, RecordSource* owned) {
  if (result.is_stream()) MakeResultGeneric(result);
  if (result.source() != nullptr && jmes_query_.empty() && lib::text::LowerAscii(output_format_) == "json" &&
      (!custom_json_printer_ || default_json_printer_)) {
    // Straight from the record: its lists are never held encoded as a whole.
    const json::WriteOptions o = PrintedJsonOptions();
    std::ostream& out = ui().Writer();
    std::string block;
    block.reserve((size_t{1} << 20) + 4096);
    lib::model::TextOut text{block, o, 0, &out};
    lib::model::WriteRecordText(*result.source()->info, result.source()->record.get(), text, *result.source());
    block.push_back('\n');
    text.Flush(true);
    out.flush();
    return;
  }
  if (result.source() != nullptr && jmes_query_.empty() && lib::text::LowerAscii(output_format_) == "yaml") {
    std::ostream& out = ui().Writer();
    const HeldLists lists(*result.source(), owned);
    lib::yaml::WriteTo(out, result.source()->Shallow(), &lists);
    out.put('\n');
    out.flush();
    return;
  }
  const std::string format = lib::text::LowerAscii(output_format_);
  auto print = [&](const json::Value& value) {
    if (format == "json") {
      PrintJSON(value, writer);
    } else if (format == "yaml") {
      // What Print would write, streamed.
      std::ostream& out = ui().Writer();
      lib::yaml::WriteTo(out, value);
      out.put('\n');
      out.flush();
    } else {
      auto table = CreateTable(FormatTableData(value, jmes_query_), writer);
      if (table)
        table->Print();
      else
        ui().Print(T("no-data-for-table"));
    }
  };
  json::Value answer;
  const json::Value* value = &answer;
  if (!jmes_query_.empty()) {
    auto expr = lib::jmespath::Compile(jmes_query_);
    if (!expr) Fail(expr.error(), T("jmespath-compile-error"));
    // A held record's lists are never encoded as a whole for a query that goes over them.
    std::optional<HeldLists> lists;
    if (result.source() != nullptr) lists.emplace(*result.source(), owned);
    auto found = lists ? expr->Apply(result.source()->Shallow(), *lists) : expr->Apply(result.json());
    if (!found) Fail(found.error(), T("jmespath-application-error"));
    const json::Value& got = found->get();
    // A part of the answer is printed where it lies; a held list in it is made as it is written.
    const json::LazyArrays* held = found->lazy();
    if (held != nullptr && (got.is_array() || got.is_object())) {
      std::ostream& out = ui().Writer();
      if (format == "json" && (!custom_json_printer_ || default_json_printer_)) {
        json::WriteTo(out, got, PrintedJsonOptions(), *held);
        out.flush();
        return;
      }
      if (format == "yaml") {
        lib::yaml::WriteTo(out, got, held);
        out.put('\n');
        out.flush();
        return;
      }
    }
    if (held == nullptr) {
      print(got);
      return;
    }
    answer = std::move(*found).Take();
  } else {
    // Records are already in their JSON form, so the generic value is the result's own.
    value = &result.json();
  }
  print(*value);
}

void Utils::PrintJSON(const json::Value& value, std::ostream& writer) {
  if (custom_json_printer_ && custom_json_printer_(value, writer)) return;
  PrintJSONImpl(value);
}

void Utils::PrintJSONImpl(const json::Value& value) {
  // What Print would write, streamed: a large answer is never held twice as text.
  std::ostream& out = ui().Writer();
  json::WriteTo(out, value, PrintedJsonOptions());
  out.flush();
}

bool Utils::MarshalJson(const json::Value& value, std::ostream&) {
  if (raw_json_ && value.is_string()) {
    ui().Print(value.as_string());
    return true;
  }
  PrintJSONImpl(value);
  return true;
}

}  // namespace tessel::utils
