/*
 * Turns a table-described operation and its options record into one HTTP exchange. Invoke does the
 * shared work: it validates the options, fills path, headers, query and body by walking the
 * record's fields beside the operation's params, builds the request and sends it through the
 * service. The typed wrappers call it and then shape the answer, handing out a result when the
 * answer's kind is the one they expect. Beside that, the code builds base services, keeps
 * replaceable default URLs, instance hosts and the authenticator source as process-wide settings,
 * and helps page walking and patch building. The two URL maps share one mutex, while the
 * authenticator source is an atomic.
 */
#include "sdk/runtime/operation.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>

#include "core/auth/authenticator_factory.h"
#include "core/logger.h"
#include "core/request_builder.h"
#include "core/utils.h"
#include "lib/props/props.h"

namespace tessel::sdk::runtime {

using lib::model::Base;
using lib::model::FieldInfo;
using lib::model::Shape;

// Without a precision argument to_chars writes the shortest digits that read back to the same
// double. The result does not depend on the locale. Zero is answered apart because it would fall
// below the 1e-4 bound and come out in exponent form.
std::string FormatQueryDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  double a = std::fabs(d);
  // Both forms depend on the magnitude alone: 250000 gives "250000", 1500000 gives "1.5e+06" and
  // 0.00005 gives "5e-05". The lower bound is inclusive and the upper one is not, so 1e6 itself
  // takes the exponent form.
  if (a >= 1e-4 && a < 1e6) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // to_chars writes "1e+06" already for small exponents; keep at least two exponent digits.
  auto e = s.find('e');
  // Splits the text around the exponent: "1.5e+06" becomes mantissa "1.5", sign "+" and digits
  // "06". The size test makes sure that a sign and at least one digit follow the "e" before they
  // are read.
  if (e != std::string::npos && e + 2 < s.size()) {
    std::string mant = s.substr(0, e), sign(1, s[e + 1]), digits = s.substr(e + 2);
    while (digits.size() < 2) digits = "0" + digits;
    s = mant + "e" + sign + digits;
  }
  return s;
}

namespace {

// Strings go out bare, without JSON quotes, and null becomes empty text. An array or object that
// reaches this point, such as a list inside a list, is written as compact JSON.
std::string ScalarText(const json::Value& v) {
  switch (v.type()) {
    case json::Type::String: return v.as_string();
    case json::Type::Bool: return v.as_bool() ? "true" : "false";
    case json::Type::Int: return std::to_string(v.as_int());
    case json::Type::UInt: return std::to_string(v.as_uint());
    case json::Type::Double: return FormatQueryDouble(v.as_double());
    case json::Type::Null: return "";
    default: return json::ToCompact(v);
  }
}

// An option's value as one query or header value; lists are joined with ",".
std::string WireText(const FieldInfo& f, const void* member) {
  // Works on the encoded JSON value, so the wire text follows the field's own encoding. A list of
  // 1, 2 and "a" gives "1,2,a"; an empty list gives empty text.
  json::Value v = f.encode(member);
  if (v.is_array()) {
    std::string out;
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ',';
      first = false;
      out += ScalarText(e);
    }
    return out;
  }
  return ScalarText(v);
}

// Nothing means the option is absent and the caller skips it. A present option whose text is empty
// still yields a value, so it is sent; the two cases must stay distinct.
std::optional<std::string> TextOf(const FieldInfo& f, const void* options) {
  const void* m = f.Member(options);
  if (!f.present(m)) return std::nullopt;
  return WireText(f, m);
}

// For failures before the exchange: the response is null because no request has gone out.
RawOutcome Failure(Error e) { return {nullptr, std::move(e)}; }

bool HasTextOption(const OperationInfo& op) {
  for (const auto& p : op.params)
    if (p.in == In::Text) return true;
  return false;
}

// Free JSON goes out with the members of its objects sorted at every depth, as maps are;
// records keep their declaration order, also inside lists and maps of records, where the free
// values of their members and their additional properties are sorted the same way.
void SortFree(const FieldInfo& f, json::Value& v);

// Walks the members in place and changes no order at this level. The key lookup decides how each
// value is treated: a declared field recurses through SortFree with its own type, an unknown key
// has its whole value sorted.
void SortFreeInRecord(const lib::model::RecordInfo& info, json::Value& v) {
  if (!v.is_object()) return;
  for (auto& [key, value] : v.as_object()) {
    if (const FieldInfo* f = info.FindKey(key))
      SortFree(*f, value);
    else
      json::SortKeys(value);  // an additional property
  }
}

void SortFree(const FieldInfo& f, json::Value& v) {
  if (f.base != Base::Model) {
    json::SortKeys(v);
    return;
  }
  // A model field without an element record offers no declaration to follow, so its value is left
  // as encoded.
  if (f.elem == nullptr) return;
  const lib::model::RecordInfo& info = *f.elem();
  // Applies a step to the elements of a list and passes over a value that is not an array, so a
  // null in place of a list is left alone. Nesting it, as for ListList, reaches records two levels
  // down.
  auto each = [&](json::Value& list, auto&& inner) {
    if (list.is_array())
      for (auto& e : list.as_array()) inner(e);
  };
  auto record = [&](json::Value& r) { SortFreeInRecord(info, r); };
  switch (f.shape) {
    case Shape::One: record(v); break;
    case Shape::List: each(v, record); break;
    case Shape::ListList: each(v, [&](json::Value& l) { each(l, record); }); break;
    // The entries of the map are visited but not reordered here; the records under them are what
    // gets sorted inside.
    case Shape::Map:
      if (v.is_object())
        for (auto& [_, r] : v.as_object()) record(r);
      break;
    case Shape::MapList:
      if (v.is_object())
        for (auto& [_, l] : v.as_object()) each(l, record);
      break;
  }
}

json::Value FreeJsonSorted(const FieldInfo& f, json::Value v) {
  SortFree(f, v);
  return v;
}

}  // namespace

// The property is looked up on each call instead of being kept here; when it is not set, the value
// is empty text.
std::string MachineLearningInstanceID() {
  return lib::props::Lookup("HALDEN_MACHINE_LEARNING_INSTANCE_ID").value_or("");
}

// These overloads turn a client-wide option into the text of a ClientParam. Absence is passed
// through as nothing, which Invoke reads as "do not send"; false and 0 are values and become
// "false" and "0".
std::optional<std::string> ClientQueryText(const std::optional<bool>& v) {
  if (!v) return std::nullopt;
  return std::string(*v ? "true" : "false");
}
std::optional<std::string> ClientQueryText(const std::optional<std::string>& v) { return v; }
std::optional<std::string> ClientQueryText(const std::optional<int64_t>& v) {
  if (!v) return std::nullopt;
  return std::to_string(*v);
}
std::optional<std::string> ClientQueryText(const std::optional<lib::model::Date>& v) {
  if (!v) return std::nullopt;
  return lib::datetime::FormatDate(*v);
}

// The steps depend on their order: checks come first so that bad options cost no exchange, the URL
// needs the path values, and the body fields must be known before the Content-Type is chosen. Any
// failure up to the build returns with a null response; after sending, response and error are both
// passed on as the service gave them.
RawOutcome Invoke(const core::BaseService& service, const OperationInfo& op, std::shared_ptr<core::Context> ctx,
                  const void* options, std::span<const ClientParam> client, const lib::model::RecordInfo* records,
                  std::any (*wrap)(std::shared_ptr<void>)) {
  // Before anything else, even before the options are checked.
  if (op.deprecated) core::LogWarn("A deprecated operation has been invoked: {}", op.name);
  // Fields and op.params are matched by index throughout this function. The params table therefore
  // needs an entry for each field, in the same order; a shorter or shifted table would send
  // options to the wrong place or read past its end.
  const auto& info = op.options();
  if (auto s = lib::model::ValidateStruct(info, options, op.options_name); !s) return Failure(s.error());
  // Options the operation cannot do without although their record does not require them.
  for (size_t i = 0; i < info.fields.size(); ++i)
    if (op.params[i].absent_error != nullptr && !info.fields[i].present(info.fields[i].Member(options)))
      return Failure(Error(op.params[i].absent_error));

  std::map<std::string, std::string> path_params;
  for (size_t i = 0; i < info.fields.size(); ++i)
    if (op.params[i].in == In::Path)
      if (auto t = TextOf(info.fields[i], options)) path_params[info.fields[i].key] = *t;

  core::RequestBuilder b(op.method);
  // A null context is replaced by the background one, so callers may leave it out.
  b.WithContext(ctx ? std::move(ctx) : core::Context::Background());
  b.EnableGzipCompression = service.GetEnableGzipCompression();
  if (auto s = b.ResolveRequestURL(service.GetServiceURL(), op.path, path_params); !s) return Failure(s.error());

  // Headers in a fixed order, a later one replacing an earlier one of the same name.
  if (op.headers != nullptr)
    if (const auto& h = *op.headers(const_cast<void*>(options)); h.has_value())
      for (const auto& [name, value] : *h) b.AddHeader(name, value);
  // Added after the caller's free headers, so these two win over entries of the same name there.
  // Header options of the record are added further down and win over both.
  b.AddHeader("ML-Instance-ID", MachineLearningInstanceID());
  if (op.accept != nullptr) b.AddHeader("Accept", op.accept);

  // First pass over the fields: it adds nothing to the request and just finds out what the body
  // will be. For the JSON, stream and text bodies the first present field counts. A Body field
  // counts even when absent, so an operation with such fields sends at least an empty object.
  bool has_body_props = false;
  const FieldInfo* json_body = nullptr;
  const FieldInfo* stream_body = nullptr;
  const FieldInfo* text_body = nullptr;
  const FieldInfo* type_option = nullptr;  // a header option named Content-Type
  int stream_index = -1;
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const auto& f = info.fields[i];
    const bool present = f.present(f.Member(options));
    switch (op.params[i].in) {
      case In::Body: has_body_props = true; break;
      case In::Json:
        if (present && json_body == nullptr) json_body = &f;
        break;
      case In::Stream:
        if (present && stream_body == nullptr) {
          stream_body = &f;
          stream_index = static_cast<int>(i);
        }
        break;
      case In::Text:
        if (present && text_body == nullptr) text_body = &f;
        break;
      case In::Header:
        if (present && core::CanonicalHeaderKey(f.key) == "Content-Type") type_option = &f;
        break;
      default: break;
    }
  }
  // Applies to operations that offer a choice of body; without a body_choice text an absent body
  // is no error here.
  if (op.body_choice != nullptr && json_body == nullptr && stream_body == nullptr && text_body == nullptr)
    return Failure(Error(op.body_choice));
  // The caller's type labels the text; a JSON document must not go out labelled as something else.
  if (op.body_choice != nullptr && json_body != nullptr && type_option != nullptr && HasTextOption(op)) {
    // The dereference relies on type_option having been set for a present field, for which TextOf
    // yields a value. With a text option in the operation, "text/plain" beside a JSON document is
    // refused, while "application/json" passes.
    std::string type = *TextOf(*type_option, options);
    if (!core::IsJSONMimeType(type))
      return Failure(Error(fmt::format("{}.{} must be a JSON media type when {}.{} is given, not \"{}\"",
                                       op.options_name, type_option->name, op.options_name, json_body->name, type)));
  }
  // The default type goes in before the header options, so a Content-Type option given by the
  // caller replaces it. The last case labels a request without a body, and a present stream rules
  // it out because a stream gets its type elsewhere.
  const bool sends_json = has_body_props || json_body != nullptr || (op.content_type_without_body && stream_body == nullptr);
  if (sends_json) b.AddHeader("Content-Type", op.content_type ? op.content_type : "application/json");

  for (size_t i = 0; i < info.fields.size(); ++i) {
    const auto& f = info.fields[i];
    if (op.params[i].in == In::Header)
      if (auto t = TextOf(f, options)) b.AddHeader(f.key, *t);
  }
  // Bit i of the mask stands for client[i]: a mask of 5 sends entries 0 and 2 and skips entry 1.
  // The limit of 32 keeps the shift within the width of the 32-bit mask; a wider shift would be
  // undefined behaviour. An entry without a value is skipped even when its bit is set.
  for (size_t i = 0; i < client.size() && i < 32; ++i)
    if ((op.client_query & (1u << i)) != 0 && client[i].value) b.AddQuery(client[i].key, *client[i].value);
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const auto& f = info.fields[i];
    if (op.params[i].in == In::Query)
      if (auto t = TextOf(f, options)) b.AddQuery(f.key, *t);
  }

  // One branch of this chain sets the body, in the order properties, JSON document, text, stream.
  // When several are present the earlier branch wins.
  if (has_body_props) {
    json::Object body;
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const auto& f = info.fields[i];
      const void* m = f.Member(options);
      if (op.params[i].in != In::Body || !f.present(m)) continue;
      if (const char* under = op.params[i].body_object) {
        // The sub-object is created by its first present member and found again by later ones.
        // With "name", then "size" and "kind" both under "spec", the body reads name, then spec
        // holding size and kind. The pointer is used at once and not kept, since a later change to
        // the body could move the value.
        json::Value* sub = body.Find(under);
        if (sub == nullptr) sub = &body.Set(under, json::Value::MakeObject());
        sub->as_object().Append(f.key, FreeJsonSorted(f, f.encode(m)));
      } else {
        body.Append(f.key, FreeJsonSorted(f, f.encode(m)));
      }
    }
    if (auto s = b.SetBodyContentJSON(json::Value(std::move(body))); !s) return Failure(s.error());
  } else if (json_body != nullptr) {
    if (auto s = b.SetBodyContentJSON(FreeJsonSorted(*json_body, json_body->encode(json_body->Member(options)))); !s)
      return Failure(s.error());
    // The caller handed the stream over with the call; nothing else will read or close it.
    if (op.body_choice != nullptr && stream_body != nullptr)
      if (const auto& unread = *static_cast<const std::shared_ptr<core::Reader>*>(stream_body->Member(options)))
        unread->Close();
  } else if (text_body != nullptr) {
    // The member is read as the optional string itself, not through WireText, so the text goes out
    // unchanged.
    b.SetBodyContentString(static_cast<const std::optional<std::string>*>(text_body->Member(options))->value_or(""));
  } else if (stream_body != nullptr && op.body_choice != nullptr) {
    // Where the body is a choice, no type is added for the stream; its label is whatever the
    // header options supplied.
    b.SetBodyContentStream(*static_cast<const std::shared_ptr<core::Reader>*>(stream_body->Member(options)));
  } else if (stream_body != nullptr) {
    auto reader = *static_cast<const std::shared_ptr<core::Reader>*>(stream_body->Member(options));
    // The type is settled in steps, later ones winning: the generic binary type, the operation's
    // own, then the text of the field that the stream's param points to, if present. It is added
    // after the header options and so replaces a Content-Type from them.
    std::string type = op.content_type ? op.content_type : "application/octet-stream";
    if (int ct = op.params[stream_index].content_type; ct >= 0)
      if (auto t = TextOf(info.fields[ct], options)) type = *t;
    b.AddHeader("Content-Type", type);
    b.SetBodyContentStream(std::move(reader));
  }

  for (size_t i = 0; i < info.fields.size(); ++i) {
    const auto& f = info.fields[i];
    const auto& p = op.params[i];
    if (p.in != In::Form) continue;
    const void* m = f.Member(options);
    if (!f.present(m)) continue;
    // An opaque form field holds a reader and becomes a file part; other fields become plain parts
    // with neither file name nor type. A file part whose type field is missing or absent passes an
    // empty type.
    if (f.base == Base::Opaque) {
      std::string type;
      if (p.content_type >= 0)
        if (auto t = TextOf(info.fields[p.content_type], options)) type = *t;
      b.AddFormData(f.key, p.file_name ? p.file_name : "", std::move(type),
                    *static_cast<const std::shared_ptr<core::Reader>*>(m));
    } else {
      b.AddFormData(f.key, "", "", WireText(f, m));
    }
  }

  b.Followed = op.followed;
  auto request = b.Build();
  if (!request) return Failure(request.error());

  core::ResultTarget target;
  switch (op.answer) {
    case Answer::None: target = core::ResultTarget::None(); break;
    // Model and Json ask for the same thing; what differs is whether the caller supplied records
    // and wrap, which InvokeModel does and InvokeJson leaves null. Raw asks for a stream so that
    // InvokeRaw can read the body itself, whatever its content type.
    case Answer::Model:
    case Answer::Json:
      target = core::ResultTarget::Json();
      target.records = records;
      target.wrap = wrap;
      break;
    case Answer::Text: target = core::ResultTarget::Text(); break;
    case Answer::Stream:
    case Answer::Raw: target = core::ResultTarget::Stream(); break;
  }
  auto result = service.Request(std::move(*request), target);
  return {std::move(result.response), std::move(result.error)};
}

// The result is a copy of the JSON held by the response, so changing one does not alter the other.
// An answer of another kind gives a null result without an error.
Response<json::Value> InvokeJson(const core::BaseService& service, const OperationInfo& op,
                                 std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client) {
  RawOutcome raw = Invoke(service, op, std::move(ctx), options, client);
  std::shared_ptr<json::Value> value;
  if (!raw.error && raw.response && raw.response->Result.kind == core::ResultKind::Json)
    value = std::make_shared<json::Value>(raw.response->Result.json);
  return {std::move(value), std::move(raw.response), std::move(raw.error)};
}

Response<std::string> InvokeText(const core::BaseService& service, const OperationInfo& op,
                                 std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client) {
  RawOutcome raw = Invoke(service, op, std::move(ctx), options, client);
  std::shared_ptr<std::string> text;
  // The text stays where the answer holds it (sharing the answer's life): a large log is never
  // held twice.
  if (!raw.error && raw.response && raw.response->Result.kind == core::ResultKind::Text)
    text = std::shared_ptr<std::string>(raw.response, &raw.response->Result.data);
  return {std::move(text), std::move(raw.response), std::move(raw.error)};
}

// The result and the response refer to the same reader, so reading or closing through one is seen
// by the other.
Response<core::Reader> InvokeStream(const core::BaseService& service, const OperationInfo& op,
                                    std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client) {
  RawOutcome raw = Invoke(service, op, std::move(ctx), options, client);
  std::shared_ptr<core::Reader> stream;
  if (!raw.error && raw.response && raw.response->Result.kind == core::ResultKind::Stream)
    stream = raw.response->Result.stream;
  return {std::move(stream), std::move(raw.response), std::move(raw.error)};
}

Response<std::string> InvokeRaw(const core::BaseService& service, const OperationInfo& op,
                                std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client) {
  RawOutcome raw = Invoke(service, op, std::move(ctx), options, client);
  if (raw.error || !raw.response || raw.response->Result.kind != core::ResultKind::Stream)
    return {nullptr, std::move(raw.response), std::move(raw.error)};
  // The stream is taken out of the response first, since a drained reader must not stay behind as
  // its result. It is closed whether or not the read succeeded, and the result is emptied before
  // either outcome is filled in.
  std::shared_ptr<core::Reader> body = std::move(raw.response->Result.stream);
  // Bounded as every answer is, and held once: the text handed back is the response's own.
  auto all = core::ReadBoundedAnswer(*body, std::nullopt);
  body->Close();
  raw.response->Result = {};
  if (!all) {
    // The size-limit error goes to the caller as it is; any other read error is wrapped as a
    // failure to read the body. The response is still returned, with an empty result, so its other
    // data stays available.
    auto error = core::IsAnswerTooLarge(all.error()) ? all.error() : core::ResponseBodyReadError(all.error());
    return {nullptr, std::move(raw.response), std::move(error)};
  }
  raw.response->Result.kind = core::ResultKind::Text;
  raw.response->Result.data = std::move(*all);
  std::shared_ptr<std::string> text(raw.response, &raw.response->Result.data);
  return {std::move(text), std::move(raw.response), std::nullopt};
}

NoContent InvokeNoContent(const core::BaseService& service, const OperationInfo& op,
                          std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client) {
  RawOutcome raw = Invoke(service, op, std::move(ctx), options, client);
  return {std::move(raw.response), std::move(raw.error)};
}

namespace {
// Guards both the default URLs and the instance hosts. The maps are function-local statics, built
// on first use, so a setting made during static initialization finds its map ready.
std::mutex g_defaults_mu;
std::map<std::string, std::string, std::less<>>& Defaults() {
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}
// The core's factory unless a caller installed another source.
std::atomic<AuthenticatorSource> g_auth_source{&core::GetAuthenticatorFromEnvironment};
}  // namespace

void SetDefaultServiceURL(std::string_view service_name, std::string url) {
  std::lock_guard<std::mutex> lock(g_defaults_mu);
  Defaults()[std::string(service_name)] = std::move(url);
}

// Returns a copy made under the lock; a reference into the map could change once the lock is
// released. A replacement set later does not reach a URL already returned.
std::string DefaultServiceURL(std::string_view service_name, std::string_view builtin) {
  std::lock_guard<std::mutex> lock(g_defaults_mu);
  auto it = Defaults().find(service_name);
  return it != Defaults().end() ? it->second : std::string(builtin);
}

namespace {
std::map<std::string, std::string, std::less<>>& InstanceHosts() {
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}
}  // namespace

void SetInstanceURLHost(std::string_view service_name, std::string host) {
  std::lock_guard<std::mutex> lock(g_defaults_mu);
  InstanceHosts()[std::string(service_name)] = std::move(host);
}

std::string InstanceURLTemplate(std::string_view service_name, std::string_view builtin_host, std::string_view path) {
  std::lock_guard<std::mutex> lock(g_defaults_mu);
  auto it = InstanceHosts().find(service_name);
  // The host is viewed inside the map rather than copied, so the formatting must finish while the
  // lock is held. Nothing is put between host and path; the path brings its own leading slash.
  return fmt::format("https://{}{}", it != InstanceHosts().end() ? std::string_view(it->second) : builtin_host, path);
}

// The stored pointer is never null, which lets NewServiceUsingExternalConfig call it without a
// test.
void SetAuthenticatorSource(AuthenticatorSource source) {
  g_auth_source.store(source != nullptr ? source : &core::GetAuthenticatorFromEnvironment);
}

// Collects all missing options into one error instead of stopping at the first. With "a" set and
// "b" and "c" not, the message has its heading and two lines, in the order given.
std::optional<Error> CheckRequiredOptions(std::string_view type,
                                          std::initializer_list<std::pair<const char*, bool>> present) {
  std::vector<std::string> lines;
  for (const auto& [name, set] : present)
    if (!set)
      lines.push_back(
          fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the 'required' tag", type, name, name));
  if (lines.empty()) return std::nullopt;
  return Error(fmt::format("options failed validation:\n{}", fmt::join(lines, "\n")));
}

Result<std::shared_ptr<core::BaseService>> NewService(const ClientOptions& options, std::string_view default_url) {
  auto so = std::make_shared<core::ServiceOptions>();
  so->URL = std::string(default_url);
  so->Authenticator = options.Authenticator;
  if (options.invalid) return Fail(*options.invalid);
  auto service = core::NewBaseService(so);
  if (!service) return service;
  // An empty URL leaves the default in place; a given one is set on the finished service, and its
  // rejection fails the construction.
  if (!options.URL.empty())
    if (auto s = (*service)->SetServiceURL(options.URL); !s) return Fail(s.error());
  return service;
}

Result<std::shared_ptr<core::BaseService>> NewServiceUsingExternalConfig(ClientOptions options,
                                                                         std::string_view default_name,
                                                                         std::string_view default_url) {
  // The options are a by-value copy, so filling in the name and authenticator does not touch the
  // caller's record. The name must be settled first: both the authenticator lookup and
  // ConfigureService use it.
  if (options.ServiceName.empty()) options.ServiceName = std::string(default_name);
  if (!options.Authenticator) {
    auto auth = g_auth_source.load()(options.ServiceName);
    if (!auth) return Fail(auth.error());
    options.Authenticator = std::move(*auth);
  }
  auto service = NewService(options, default_url);
  if (!service) return service;
  if (auto s = (*service)->ConfigureService(options.ServiceName); !s) return Fail(s.error());
  // NewService has already set this URL, but ConfigureService has run since and may have replaced
  // it, so it is set once more.
  if (!options.URL.empty())
    if (auto s = (*service)->SetServiceURL(options.URL); !s) return Fail(s.error());
  return service;
}

}  // namespace tessel::sdk::runtime

#include "sdk/runtime/pager.h"

namespace tessel::sdk::runtime {

std::shared_ptr<lib::model::LazyRecord> TakeLazyAnswer(core::DetailedResponse* response,
                                                      const lib::model::RecordInfo* info) {
  if (response == nullptr || response->Result.kind != core::ResultKind::Model) return nullptr;
  // The pointer form of any_cast gives null for another stored type instead of throwing. The
  // record type is compared by address, so info must be the very object the record was read with.
  auto* held = std::any_cast<std::shared_ptr<const lib::model::LazyRecord>>(&response->Result.model);
  if (held == nullptr || *held == nullptr || (info != nullptr && (*held)->info != info)) return nullptr;
  // The answer's reading made the record and the answer alone held it; dropped now, the
  // record and its text are the caller's.
  auto lazy = std::const_pointer_cast<lib::model::LazyRecord>(std::move(*held));
  // Held points into this result, so the record has to be moved out before the reset.
  response->Result = {};
  return lazy;
}

Result<std::optional<std::string>> NextToken(const std::optional<std::string>& href, std::string_view param) {
  return core::GetQueryParam(href ? &*href : nullptr, param);
}

std::shared_ptr<lib::model::LazyRecord> TakeLazyPage(core::DetailedResponse* response) {
  auto page = TakeLazyAnswer(response);
  // Room above one eighth of the size is given back: for 800 bytes of text the limit is 900, so a
  // capacity of 1000 is trimmed and one of 850 is kept, sparing a reallocation for little gain.
  if (page == nullptr) return nullptr;
  // A text read without a known length may hold room to spare, kept for the whole walk.
  if (page->text.capacity() > page->text.size() + page->text.size() / 8) page->text.shrink_to_fit();
  return page;
}

// Gives a page that exists as a typed record the lazy form, by writing it to JSON and reading that
// text with the same record description. A null from the reader becomes an error naming the
// record.
Result<std::shared_ptr<lib::model::LazyRecord>> ReadPageAgain(const lib::model::RecordInfo& info, const void* page) {
  std::string text = json::Write(lib::model::EncodeRecord(info, page));
  auto lazy = lib::model::ReadLazyRecord(info, text, json::ParseOptions{});
  if (lazy == nullptr) return Fail(fmt::format("the page of {} does not read again from its own encoding", info.name));
  return lazy;
}

// Builds one "add" entry for each present field, in declaration order: a field "name" holding "x"
// gives the path "/name" with the value "x". A null record and a record without present fields
// both give nothing, so a returned list has at least one entry.
std::optional<std::vector<PatchOp>> PatchEntries(const lib::model::RecordInfo& info, const void* record) {
  if (record == nullptr) return std::nullopt;
  std::vector<PatchOp> out;
  for (const auto& f : info.fields) {
    const void* m = f.Member(record);
    if (!f.present(m)) continue;
    out.push_back({"add", std::string("/") + f.key, f.encode(m)});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tessel::sdk::runtime
