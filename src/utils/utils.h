#pragma once
// The shared utilities every command reaches: printing results (typed tables, JSON, YAML,
// JMESPath, generic tables), processing service answers, failure reports that end the
// command, the informational lines of table mode, and the holders the group options bind to.
//
// Ending the process: HandleError, NonZeroExit and the failure paths of the answer
// processing throw ProcessExit{1}. Only main catches it (and returns its code), so a command
// can be run in-process by tests and every destructor runs on the way out.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "lib/base/error.h"
#include "lib/base/process_exit.h"
#include "lib/json/json.h"
#include "utils/result.h"

namespace tessel::core {
class DetailedResponse;
struct RequestResult;
}  // namespace tessel::core

namespace tessel::json {
class TextCopy;
}  // namespace tessel::json

namespace tessel::utils {

// Defined below the layers that throw it too (configuration, plug-in frame).
using ::tessel::ProcessExit;

// Prints `result` to the writer and answers true, or answers false to let the caller print.
using CustomPrinterFunc = std::function<bool(const ResultValue& result, std::ostream& writer)>;
using JsonPrinterFunc = std::function<bool(const json::Value& value, std::ostream& writer)>;
using ErrorResponseHandler = std::function<void(const ResultValue& body)>;

using Response = std::shared_ptr<core::DetailedResponse>;
using OptError = std::optional<Error>;

class Utils {
 public:
  explicit Utils(std::shared_ptr<clisdk::terminal::UI> ui);
  virtual ~Utils();
  Utils(const Utils&) = delete;
  Utils& operator=(const Utils&) = delete;

  // ---- terminal ----
  clisdk::terminal::UI& ui();
  std::shared_ptr<clisdk::terminal::UI> ReplaceUI(std::shared_ptr<clisdk::terminal::UI> ui);
  // The output stream of the current terminal (standard output or the --output-file file).
  std::ostream& Writer();
  // The error stream of the current terminal (standard error, also under --output-file).
  std::ostream& ErrWriter();

  // ---- holders bound by the group and root options ----
  std::string* ExposeOutputFormatVar() { return &output_format_; }  // --output, default "table"
  std::string* ExposeJMESQueryVar() { return &jmes_query_; }        // --jmes-query / -j
  bool* ExposeQuietVar() { return &quiet_; }                         // --quiet / -q
  bool* ExposeShouldOutputRawJsonVar() { return &raw_json_; }        // --raw-output
  void SetOutputFormat(std::string format) { output_format_ = std::move(format); }
  const std::string& GetOutputFormat() const { return output_format_; }
  void SetJMESQuery(std::string query) { jmes_query_ = std::move(query); }
  const std::string& GetJMESQuery() const { return jmes_query_; }
  // What the printing reads of an answer (the query's reads), null when it prints it all or
  // the query does not compile (the printing then words that).
  std::shared_ptr<const json::Needs> PrintedReads() const;
  // Quiet leaves out the verbose lines, warnings, "OK" and the framing of failure reports.
  void SetQuiet(bool quiet);
  bool GetQuiet() const { return quiet_; }
  void SetShouldOutputRawJson(bool raw) { raw_json_ = raw; }
  bool GetShouldOutputRawJson() const { return raw_json_; }
  // False for "json" and "yaml" in any case; true for table mode (anything else).
  bool OutputIsNotMachineReadable() const;

  // Messages of the active group's service; "badURL" holds the hint on setting its URL.
  void SetServiceErrorMessages(std::map<std::string, std::string> messages);
  const std::map<std::string, std::string>& ServiceErrorMessages() const { return service_messages_; }
  // Preferred leading columns of generic tables (process-wide).
  void SetTableHeaderOrder(std::vector<std::string> names);

  // ---- hooks ----
  void SetCustomOutputPrinter(CustomPrinterFunc f) { custom_output_printer_ = std::move(f); }
  void SetCustomJsonPrinter(JsonPrinterFunc f) {
    custom_json_printer_ = std::move(f);
    default_json_printer_ = false;
  }
  void SetCustomErrorResponseHandler(ErrorResponseHandler f) { custom_error_handler_ = std::move(f); }
  // Shown every result PrintOutput prints, before it is printed.
  void WatchPrinted(std::function<void(const ResultValue&)> watch) { printed_watch_ = std::move(watch); }
  // Installs the typed-table printer as the output hook and MarshalJson as the JSON hook, as
  // the shared utilities object does.
  void InstallDefaultPrinters();

  // ---- informational lines ----
  void ConfirmRunningCommand();  // "..." in table mode
  void Ok();                     // "OK" in table mode
  void Say(std::string_view text);
  void Warn(std::string_view text);

  // ---- failure reports ----
  // Nothing for an absent error; otherwise "FAILED", context, ":", line break, error text,
  // empty line on standard error, then ProcessExit{1}.
  void HandleError(const OptError& error, std::string_view context);
  void HandleError(const Status& status, std::string_view context);
  [[noreturn]] void Fail(const Error& error, std::string_view context);
  [[noreturn]] void NonZeroExit();

  // ---- answers ----
  // (result, error body, error); see CheckResponseForError.
  std::tuple<ResultValue, std::optional<ResultValue>, OptError> GetResult(const Response& response,
                                                                          const OptError& error);
  // The result of a good answer; a failure ends the command (error body as a table on
  // standard error, or the failure report with the service's URL hint).
  ResultValue CheckResponseForError(const Response& response, const OptError& error);
  void ProcessResponse(const Response& response, const OptError& error);
  void ProcessResponse(const core::RequestResult& r);
  void ProcessEmptyResponse(const Response& response, const OptError& error);
  void ProcessEmptyResponse(const core::RequestResult& r);
  // Writes a file answer to `path`, then "OK" and "Output written to <path>".
  virtual void ProcessBinaryResponse(const Response& response, const OptError& error, const std::string& path);
  void HandleErrorResponse(const ResultValue& body);
  [[noreturn]] void HandleErrorResponseImpl(const ResultValue& body);

  // Writes a stream answer to a file: into a temporary file in the same folder, renamed into
  // place when the whole stream was copied (Holds::kBytes).
  Status WriteFile(const ResultValue& result, const std::string& path);

  // ---- printing ----
  void PrintOutput(const ResultValue& result, std::ostream& writer);
  void PrintOutput(const ResultValue& result) { PrintOutput(result, Writer()); }
  // A result given up to the printer: a held record it alone holds is read once, so its long
  // texts may move into what is printed (ResultValue::OwnSource).
  void PrintOutput(ResultValue&& result, std::ostream& writer);
  void PrintOutput(ResultValue&& result) { PrintOutput(std::move(result), Writer()); }
  // `owned`: the result's source where the printer may take from it, else null.
  void PrintOutputImpl(const ResultValue& result, std::ostream& writer, RecordSource* owned = nullptr);
  void PrintJSON(const json::Value& value, std::ostream& writer);
  void PrintJSONImpl(const json::Value& value);
  // The JSON hook of the shared object: a text prints bare under --raw-output.
  bool MarshalJson(const json::Value& value, std::ostream& writer);
  // The generic JSON form: records lose their declaration and keep their JSON keys.
  json::Value MakeResultGeneric(const ResultValue& result);

  // ---- typed tables ----
  bool PrintCustomizedOutput(const ResultValue& result, std::ostream& writer);
  bool PrintCustomizedOutputCustomFormat(const ResultValue& result, std::string_view format, std::ostream& writer);

 private:
  std::shared_ptr<clisdk::terminal::UI> ui_;
  std::string output_format_ = "table";
  std::string jmes_query_;
  bool quiet_ = false;
  bool raw_json_ = false;
  std::map<std::string, std::string> service_messages_;
  CustomPrinterFunc custom_output_printer_;
  JsonPrinterFunc custom_json_printer_;
  bool default_json_printer_ = false;  // custom_json_printer_ is MarshalJson
  ErrorResponseHandler custom_error_handler_;
  std::function<void(const ResultValue&)> printed_watch_;
  size_t error_body_cut_ = 0;  // bytes of an undecoded error body dropped before printing
};

// Bytes of an error answer's body printed on standard error; the rest is counted, not shown.
inline constexpr size_t kErrorBodyPrintLimit = 64 * 1024;

// "no such host" in the error text: the text, two line breaks and the hint.
Error CheckForBadURL(const Error& error, std::string_view hint);

// What a file holds, which decides its mode.
enum class Holds {
  kBytes,    // a file's bytes as stored (a download, an unpacked entry): the mode asked, unless
             // the bytes are an archive (ZIP, gzip, tar, bzip2, xz)
  kText,     // a record or text the program makes: the owner's alone when it holds a value the
             // secret test masks (core::HoldsSecret), or is too large to be judged
  kArchive,  // an export or archive the program makes
};

// A file written for the user, whole or not at all: a regular file (or none) gets a temporary
// file beside it that Commit renames into place, a pipe or a device is written straight into
// (lib/files UserFile). Dropped without Commit, no temporary file is left behind. Its mode is
// decided at Commit by what it holds: an archive, or a secret, makes it its owner's alone (0600;
// an existing file keeps its mode only if it is already no wider), anything else gets the mode
// asked less the file-creation mask (an existing file keeps its own).
class AtomicFile {
 public:
  static Result<std::unique_ptr<AtomicFile>> Create(const std::string& path, Holds holds, unsigned mode = 0666);
  ~AtomicFile();
  std::ostream& stream();
  Status Write(std::string_view data);
  // Copies the stream to its end, closes it, then commits; on any failure the stream is
  // closed and nothing takes the target's place.
  Status CopyFromAndCommit(core::Reader& stream);
  Status Commit();
  void Discard();
  // What was written holds a secret the bytes may not show (a record printed as a table).
  void HoldsSecret();
  const std::string& path() const { return path_; }
  // Written straight into (a pipe, a device): what was written stays.
  bool straight() const;

 private:
  AtomicFile() = default;
  Status DecideMode();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
};

// Texts larger than this are not read back to be judged: they are their owner's alone.
inline constexpr uint64_t kJudgedTextBytes = 64ull << 20;

// Whether a printed result holds a value the secret test masks, its held lists judged element
// by element.
bool HoldsSecret(const ResultValue& result);

// Makes every missing folder of the file's directory (mode 0755), so that a download can be
// written there; a path without a folder needs none.
Status CreateOutputDirectory(const std::string& file);
// The one copy of a body to the command's output (a download to "-", a log's answer as sent):
// to its end, then closes it. Each piece is flushed as it is read, so a failed write ends the
// copy at once and the body is read no further. With `text`, each piece goes through that JSON
// text copy (json::TextCopy) on its way.
Status CopyToOutput(core::Reader& stream, std::ostream& out, json::TextCopy* text = nullptr);

}  // namespace tessel::utils
