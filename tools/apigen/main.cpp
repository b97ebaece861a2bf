// apigen: turns one API description (YAML) into a C++ header and source: record structs with
// their field tables, decoders and builders. The work stays in the runtime (lib/model); what is
// emitted here is declarations only.
//
//   apigen <description.yaml> <out-dir>
//
// Description:
//   package: sdk/projectv2          # output folder and namespace tessel::sdk::projectv2
//   imports: {environmentv2: sdk/environmentv2/environmentv2.h}  # fields may name "environmentv2.Location"
//   models:
//     Project:                      # a list of fields, or a map with `fields`, `additional`, `embed`,
//                                   # `null_elements: empty`, `keys: fold` (keys matched without
//                                   # regard to case, here and in the records within), `plain: true`
//                                   # (fields held as values, always written; a field's last word
//                                   # `omit_empty` leaves it out while it holds its zero value;
//                                   # a record member ending in `held` is always made and
//                                   # written, a new record's form when absent)
//                                   # A field of any other record may end in `held`: held as
//                                   # a value (a record as a record always made), absent or
//                                   # null read as the zero value, always written.
//       - Metadata metadata ProjectMetadata
//       - Entity entity ProjectEntity required
// A field is "Member key type [required|required-ne] [tolerant] [nullable] [always]", or
// "embed Record" (that record's fields in its place); a type is
// string, int64, double, bool, date, datetime, bytes, any, a model name, or [T], [[T]], map[T],
// map[[T]] of those. An operation may carry `options: <Name>` and `deprecated: true`.
// An operation marked `json_record: true` has options that are a JSON record as well;
// `body_objects: {key: [Member...]}` puts body members into a sub-object of the body.
// A service adds `client`, `operations`, `pagers`, `patches` (New<Record>Patch) and `builders`
// (models whose New<Model> is also a method of the Client interface); see docs/architecture.md.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "description.h"
#include "runleaves.h"
#include "shapes.h"

namespace {

using apigen::Api;
using apigen::ClientDecl;
using apigen::Field;
using apigen::Model;
using apigen::Operation;
using apigen::PagerDecl;
using apigen::Param;
using apigen::Type;

// `imports: {environmentv2: sdk/environmentv2/environmentv2.h}`: records of other packages a
// field may name as "environmentv2.Record"; the package's header is included.
struct Import {
  std::string header, ns;
};
std::map<std::string, Import> g_imports;

using apigen::Die;

// float32: a 32-bit number; duration: an int64 read by the duration rule (an integer or a text
// of one), through its own field codec.
// object: a JSON object of free values (the element type of a list of open objects).
// bytes: a byte string, standard padded base64 in JSON, through its own field codec.
const std::set<std::string> kPlain = {"string", "int64", "double", "bool", "date", "datetime", "any", "stream",
                                      "float32", "duration", "object", "bytes"};

Type ParseType(std::string t) {
  Type r;
  auto strip = [&](const std::string& pre, const std::string& post) {
    if (t.size() > pre.size() + post.size() && t.starts_with(pre) && t.ends_with(post)) {
      t = t.substr(pre.size(), t.size() - pre.size() - post.size());
      return true;
    }
    return false;
  };
  if (strip("map[[", "]]"))
    r.shape = "MapList";
  else if (strip("map[", "]"))
    r.shape = "Map";
  else if (strip("[[", "]]"))
    r.shape = "ListList";
  else if (strip("[", "]"))
    r.shape = "List";
  else
    r.shape = "One";
  r.base = t;
  r.model = !kPlain.contains(t);
  if (const size_t dot = t.find('.'); r.model && dot != std::string::npos) {
    auto it = g_imports.find(t.substr(0, dot));
    if (it == g_imports.end()) Die("type of a package not imported: " + t);
    r.external = "::" + it->second.ns + "::" + t.substr(dot + 1);
  }
  if (!r.model && r.shape == "MapList") Die("maps of lists of plain values are not supported: " + t);
  if (!r.model && r.shape == "ListList" && t != "any" && t != "object")
    Die("nested lists of plain values are of any or object: " + t);
  return r;
}

std::string PlainCpp(const std::string& b) {
  if (b == "string") return "std::string";
  if (b == "int64") return "int64_t";
  if (b == "double") return "double";
  if (b == "float32") return "float";
  if (b == "duration") return "int64_t";
  if (b == "bytes") return "std::string";
  if (b == "bool") return "bool";
  if (b == "date") return "::tessel::lib::model::Date";
  if (b == "datetime") return "::tessel::lib::model::DateTime";
  if (b == "object") return "::tessel::lib::model::AnyMap";
  return "::tessel::json::Value";
}

std::string g_ns;  // qualifies model names: a member may share its type's name

std::string MemberType(const Type& t) {
  if (t.base == "stream") return "std::shared_ptr<::tessel::core::Reader>";
  std::string e = !t.external.empty() ? t.external : t.model ? "::" + g_ns + "::" + t.base : PlainCpp(t.base);
  if (t.shape == "One") return t.model ? "std::shared_ptr<" + e + ">" : "std::optional<" + e + ">";
  if (t.shape == "List") return "std::optional<std::vector<" + e + ">>";
  if (t.shape == "ListList") return "std::optional<std::vector<std::vector<" + e + ">>>";
  if (t.shape == "Map") return "std::optional<std::map<std::string, " + e + ">>";
  return "std::optional<std::map<std::string, std::vector<" + e + ">>>";
}

// The type a builder takes for a required member.
std::string ValueType(const Type& t) {
  std::string m = MemberType(t);
  if ((t.model || t.base == "stream") && t.shape == "One") return m;
  return m.substr(std::string("std::optional<").size(), m.size() - std::string("std::optional<").size() - 1);
}

Field ParseField(const YAML::Node& n) {
  Field f;
  std::vector<std::string> w;
  if (n.IsScalar()) {
    std::istringstream in(n.as<std::string>());
    for (std::string s; in >> s;) w.push_back(s);
    if (w.size() == 2 && w[0] == "embed") {
      f.embed = w[1];
      return f;
    }
  } else if (n.IsMap()) {
    w = {n["name"].as<std::string>(), n["key"].as<std::string>(), n["type"].as<std::string>()};
    if (n["required"]) w.push_back(n["required"].as<std::string>() == "ne" ? "required-ne" : "required");
  } else {
    Die("a field is a text or a map");
  }
  while (!w.empty() && (w.back() == "tolerant" || w.back() == "nullable" || w.back() == "always" ||
                        w.back() == "omit_empty" || w.back() == "held")) {
    (w.back() == "tolerant"   ? f.tolerant
     : w.back() == "nullable" ? f.nullable
     : w.back() == "always"   ? f.always
     : w.back() == "held"     ? f.held
                              : f.omit_empty) = true;
    w.pop_back();
  }
  if (n.IsMap() && n["nullable"]) f.nullable = n["nullable"].as<bool>();
  if (w.size() < 3 || w.size() > 4) Die("bad field: " + (n.IsScalar() ? n.as<std::string>() : "?"));
  f.member = w[0];
  f.key = w[1];
  f.type = ParseType(w[2]);
  if (w.size() == 4) {
    if (w[3] == "required")
      f.req = "Required";
    else if (w[3] == "required-ne")
      f.req = "RequiredNotEmpty";
    else
      Die("bad requirement: " + w[3]);
  }
  if (f.tolerant && f.req != "Optional") Die(f.member + ": a tolerant field is optional");
  if (f.nullable && (f.type.base != "any" || f.type.shape != "One")) Die(f.member + ": a nullable field is one any value");
  // A required member is written as null when absent already.
  if (f.always && f.req != "Optional") Die(f.member + ": a required field is always written; `always` is for optional ones");
  if (f.always && (f.tolerant || f.nullable)) Die(f.member + ": `always` goes with neither `tolerant` nor `nullable`");
  if (f.type.base == "bytes" && f.type.shape != "One") Die(f.member + ": a byte string is one value");
  return f;
}

// `plain: true` on a record: its fields are held as values (text, integer, real, boolean), an
// absent key reading as the zero value, and always written unless `omit_empty`.
void MarkPlainFields(Model& m, bool plain) {
  static const std::set<std::string> kPlainBases = {"string", "int64", "double", "bool"};
  for (Field& f : m.fields) {
    if (!f.embed.empty()) continue;
    if (f.held && plain) {
      // A plain record's record member: made when absent and always written.
      if (f.req != "Optional" || f.always || f.tolerant || f.nullable || f.omit_empty || f.type.shape != "One" ||
          !f.type.model)
        Die(m.name + "." + f.member + ": a plain record's fields are held already; `held` there is for one record");
      f.held_record = f.always = true;
      continue;
    }
    if (f.held) {
      if (f.req != "Optional" || f.always || f.tolerant || f.nullable || f.omit_empty)
        Die(m.name + "." + f.member + ": a held field takes no other mark");
      if (f.type.base == "stream" || f.type.base == "bytes" || f.type.base == "duration" ||
          (f.type.shape == "One" && !f.type.model && !kPlainBases.contains(f.type.base)))
        Die(m.name + "." + f.member + ": a held field is a text, number, boolean, record, list or map");
      if (f.type.shape == "One" && !f.type.model) {
        f.plain = true;
      } else {
        // Lists and maps keep absent apart from empty (null against []); a record is made.
        f.always = true;
        f.held_record = f.type.model && f.type.shape == "One";
      }
      continue;
    }
    if (!plain) {
      if (f.omit_empty) Die(m.name + "." + f.member + ": `omit_empty` is for fields of `plain: true` records");
      continue;
    }
    if (f.req != "Optional" || f.always || f.tolerant || f.nullable)
      Die(m.name + "." + f.member + ": a plain field takes only `omit_empty`");
    // A record, list or map is held as in any record: written (null when absent) unless
    // `omit_empty`, which then leaves it out while absent.
    if (f.type.shape != "One" || !kPlainBases.contains(f.type.base)) {
      if (f.type.base == "stream" || f.type.base == "bytes" || f.type.base == "duration")
        Die(m.name + "." + f.member + ": a plain record holds texts, numbers, booleans, records, lists and maps");
      f.always = !f.omit_empty;
      f.omit_empty = false;
      continue;
    }
    f.plain = true;
  }
}

std::string Lower(const std::string& s) {
  std::string r = s;
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
  return r;
}

// A parameter name from a member name; C++ keywords ("public", "delete", ...) get a trailing "_".
std::string ParamName(const std::string& member) {
  static const std::set<std::string> kKeywords = {
      "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class", "concept", "const",
      "consteval", "constexpr", "constinit", "continue", "default", "delete", "do", "double", "else", "enum",
      "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
      "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private", "protected", "public",
      "register", "requires", "return", "short", "signed", "sizeof", "static", "struct", "switch", "template", "this",
      "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
      "volatile", "while", "xor"};
  std::string n = Lower(member);
  return kKeywords.contains(n) ? n + "_" : n;
}

// `absent_arguments: true`: record builders take a required list, map or free value as an
// optional one, so that a caller can pass none and the builder's validation reports it.
bool g_absent_arguments = false;

// The type a record builder takes for a required member.
std::string BuilderArgType(const Type& t) {
  if (g_absent_arguments && t.base != "stream" && (t.shape != "One" || t.base == "any")) return MemberType(t);
  return ValueType(t);
}

// The required properties of a model, as a builder takes them.
std::string BuilderParams(const Model& m, bool with_types) {
  std::vector<std::string> v;
  for (const auto& f : m.fields)
    if (f.req != "Optional") v.push_back(with_types ? BuilderArgType(f.type) + " " + ParamName(f.member) : ParamName(f.member));
  return fmt::format("{}", fmt::join(v, ", "));
}

// `options:` and `deprecated:` of an operation.
void LoadOperationMarks(const YAML::Node& b, Operation& op) {
  if (b["options"]) op.options_name = b["options"].as<std::string>();
  op.deprecated = b["deprecated"] && b["deprecated"].as<bool>();
}

std::string CppString(const std::string& s);

// `body_objects: {<key>: [Member, ...]}`: body members that go into a sub-object of the body
// under <key>, written only when one of them is present.
void LoadBodyObjects(const YAML::Node& b, Operation& op) {
  for (auto entry : b["body_objects"]) {
    const std::string key = entry.first.as<std::string>();
    for (auto m : entry.second) {
      Param* found = nullptr;
      for (auto& p : op.params)
        if (p.field.member == m.as<std::string>()) found = &p;
      if (found == nullptr || found->in != "Body") Die(op.name + ": body_objects names no body option " + m.as<std::string>());
      if (!found->body_object.empty()) Die(op.name + ": " + found->field.member + " is in two body objects");
      for (const auto& p : op.params)
        if (p.in == "Body" && p.body_object.empty() && p.field.key == key) Die(op.name + ": the body already has " + key);
      found->body_object = key;
    }
  }
}

// The trailing members of an option's ParamInfo row: its absent error and its body object.
std::string ParamRowTail(const Param& p) {
  if (p.body_object.empty()) return p.absent_error.empty() ? "" : ", " + CppString(p.absent_error);
  return ", " + (p.absent_error.empty() ? std::string("nullptr") : CppString(p.absent_error)) + ", " + CppString(p.body_object);
}

// Whether the first form of a union declares every key of the other forms, so that decoding
// as it loses nothing.
bool FirstFormCovers(const Api& api, const std::vector<std::string>& forms) {
  std::set<std::string> keys;
  for (const auto& f : api.models[api.index.at(forms.front())].fields) keys.insert(f.key);
  for (const auto& form : forms)
    for (const auto& f : api.models[api.index.at(form)].fields)
      if (!keys.contains(f.key)) return false;
  return true;
}

// The package's names: its namespace, the description's stem, the imported packages and how
// decoding errors name types.
// Nodes are taken by value where a key may be missing: yaml-cpp words the fault of a missing
// key of a const node differently.
void LoadNames(YAML::Node root, const std::string& path, Api& api) {
  api.package = root["package"].as<std::string>();
  api.ns = "tessel::" + api.package;
  for (auto& c : api.ns)
    if (c == '/') c = ':';
  std::string ns2;
  for (size_t i = 0; i < api.ns.size(); ++i) {
    ns2 += api.ns[i];
    if (api.ns[i] == ':' && (i + 1 >= api.ns.size() || api.ns[i + 1] != ':') && (i == 0 || api.ns[i - 1] != ':')) ns2 += ':';
  }
  api.ns = ns2;
  for (auto& c : api.ns)
    if (c == '-') c = '_';
  api.stem = std::filesystem::path(path).stem().string();
  g_absent_arguments = root["absent_arguments"] && root["absent_arguments"].as<bool>();
  g_imports.clear();
  for (auto i : root["imports"]) {
    std::string header = i.second.as<std::string>();
    std::string ns = "tessel::" + std::filesystem::path(header).parent_path().string();
    for (size_t at = 0; (at = ns.find('/', at)) != std::string::npos;) ns.replace(at, 1, "::");
    g_imports[i.first.as<std::string>()] = {header, ns};
  }
  if (const YAML::Node t = root["type_names"]) {
    if (t.as<std::string>() != "qualified") Die("type_names is \"qualified\" or left out");
    api.type_prefix = std::filesystem::path(api.package).filename().string() + ".";
  }
}

Model LoadModel(const std::string& name, YAML::Node body) {
  Model m;
  m.name = name;
  // yaml-cpp's Node assignment writes through to the node, so pick the field list without it.
  const YAML::Node fields = body.IsMap() ? body["fields"] : body;
  if (body.IsMap()) {
    if (const YAML::Node a = body["additional"]) {
      m.sorted = a.as<std::string>() == "sorted";
      m.additional = m.sorted || a.as<bool>();
    }
    if (body["embed"])
      for (auto e : body["embed"]) m.embed.push_back(e.as<std::string>());
    if (body["embed_last"])
      for (auto e : body["embed_last"]) m.embed_last.push_back(e.as<std::string>());
    if (const YAML::Node n = body["null_elements"]) {
      if (n.as<std::string>() != "empty") Die(m.name + ": null_elements is \"empty\" or left out");
      m.null_empty = true;
    }
    if (const YAML::Node k = body["keys"]) {
      if (k.as<std::string>() != "fold") Die(m.name + ": keys is \"fold\" or left out");
      m.fold_keys = true;
    }
  }
  if (fields)
    for (auto f : fields) m.fields.push_back(ParseField(f));
  MarkPlainFields(m, body.IsMap() && body["plain"] && body["plain"].as<bool>());
  return m;
}

ClientDecl LoadClient(YAML::Node c) {
  ClientDecl d;
  d.name = c["name"].as<std::string>();
  d.service = c["service"].as<std::string>();
  d.default_url = c["default_url"] ? c["default_url"].as<std::string>() : "";
  d.json_charset = c["json_charset"] && c["json_charset"].as<bool>();
  if (const YAML::Node iu = c["instance_url"]) {
    d.instance_host = iu["host"].as<std::string>();
    d.instance_path = iu["path"].as<std::string>();
    for (auto v : iu["defaults"]) d.instance_defaults[v.first.as<std::string>()] = v.second.as<std::string>();
    for (const auto& [name, _] : d.instance_defaults)
      if (d.instance_path.find("{" + name + "}") == std::string::npos)
        Die(d.name + ": instance_url has no {" + name + "} in its path");
  }
  for (auto q : c["query_options"]) {
    d.query_options.push_back(ParseField(q));
    // A required one is checked by the constructors; the handle itself always holds it.
    if (d.query_options.back().req == "RequiredNotEmpty") Die(d.name + ": a client query option cannot be ne");
  }
  if (d.query_options.size() > 32) Die(d.name + ": more than 32 client query options");
  for (auto q : c["client_query_default"]) d.client_query_default.push_back(q.as<std::string>());
  return d;
}

// One option of an operation: "Member key in type [required]", or a map with `in`, `name`,
// `key`, `type` and optionally `required`, `file_name`, `content_type`, `absent_error`.
Param LoadParam(YAML::Node pn, const std::string& op_name) {
  Param p;
  if (pn.IsScalar()) {
    std::istringstream in(pn.as<std::string>());
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    if (w.size() < 4 || w.size() > 5) Die(op_name + ": bad parameter: " + pn.as<std::string>());
    p.in = w[2];
    std::string f = w[0] + " " + w[1] + " " + w[3] + (w.size() == 5 ? " " + w[4] : "");
    p.field = ParseField(YAML::Node(f));
  } else {
    p.in = pn["in"].as<std::string>();
    YAML::Node f;
    f["name"] = pn["name"];
    f["key"] = pn["key"];
    f["type"] = pn["type"];
    if (pn["required"]) f["required"] = pn["required"];
    p.field = ParseField(f);
    if (pn["file_name"]) p.file_name = pn["file_name"].as<std::string>();
    if (pn["content_type"]) p.content_type_member = pn["content_type"].as<std::string>();
    if (pn["absent_error"]) p.absent_error = pn["absent_error"].as<std::string>();
  }
  static const std::set<std::string> kIn = {"path", "query", "header", "body", "json", "stream", "text", "form", "none"};
  if (!kIn.contains(p.in)) Die(op_name + ": unknown parameter location " + p.in);
  if (p.in == "path") p.field.req = "RequiredNotEmpty";
  if (p.field.always || p.field.type.base == "bytes") Die(op_name + ": `always` and bytes are for records, not options");
  if (p.field.type.base == "stream" && p.field.type.shape != "One") Die(op_name + ": stream lists are not supported");
  if (p.in == "text" && (p.field.type.base != "string" || p.field.type.shape != "One"))
    Die(op_name + ": a text body is one string");
  p.in[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p.in[0])));
  return p;
}

Operation LoadOperation(const std::string& name, const YAML::Node& b, const Api& api) {
  Operation op;
  op.name = name;
  op.method = b["method"].as<std::string>();
  op.path = b["path"].as<std::string>();
  op.result = b["result"] ? b["result"].as<std::string>() : "none";
  if (b["accept"]) op.accept = b["accept"].as<std::string>();
  if (b["content_type"]) op.content_type = b["content_type"].as<std::string>();
  op.content_type_without_body = b["content_type_without_body"] && b["content_type_without_body"].as<bool>();
  op.stream_twin = b["stream_twin"] && b["stream_twin"].as<bool>();
  op.body_choice = b["body_choice"] && b["body_choice"].as<bool>();
  op.json_record = b["json_record"] && b["json_record"].as<bool>();
  LoadOperationMarks(b, op);
  if (b["client_query"]) {
    for (auto q : b["client_query"]) op.client_query.push_back(q.as<std::string>());
  } else if (api.client) {
    op.client_query = api.client->client_query_default;
  }
  if (!op.client_query.empty() && !api.client) Die(op.name + ": client_query without a client");
  for (const auto& q : op.client_query) {
    bool known = false;
    for (const auto& f : api.client->query_options) known = known || f.member == q;
    if (!known) Die(op.name + ": no client query option " + q);
  }
  // Required options first, then optional ones; each group in description order.
  std::vector<Param> req, opt;
  if (b["params"])
    for (auto pn : b["params"]) {
      Param p = LoadParam(pn, op.name);
      (p.field.req == "Optional" ? opt : req).push_back(std::move(p));
    }
  op.params = req;
  op.params.insert(op.params.end(), opt.begin(), opt.end());
  LoadBodyObjects(b, op);
  if (op.json_record && op.params.empty()) Die(op.name + ": json_record without options");
  return op;
}

PagerDecl LoadPager(const std::string& name, YAML::Node n) {
  PagerDecl d;
  d.name = name;
  d.operation = n["operation"].as<std::string>();
  d.token = n["token"].as<std::string>();
  d.param = n["param"].as<std::string>();
  d.items = n["items"] ? n["items"].as<std::string>() : "Resources";
  d.next = n["next"] ? n["next"].as<std::string>() : "Next";
  return d;
}

void LoadUnions(YAML::Node unions, Api& api) {
  for (auto u : unions) {
    const std::string name = u.first.as<std::string>();
    for (auto f : u.second) {
      api.unions[name].push_back(f.as<std::string>());
      api.union_of[f.as<std::string>()] = name;
    }
    if (api.unions[name].empty()) Die("union without forms: " + name);
    if (api.index.contains(name)) Die("union and model of one name: " + name);
  }
}

// Embedded records contribute their fields first, as if declared here, `embed_last` ones after
// the own fields.
void FlattenEmbeds(Api& api) {
  std::function<std::vector<Field>(const Model&, int)> flat = [&](const Model& m, int depth) {
    if (depth > 16) Die("embedding cycle at " + m.name);
    std::vector<Field> out;
    auto embed = [&](const std::vector<std::string>& names) {
      for (const auto& e : names) {
        if (!api.index.contains(e)) Die("unknown embedded model " + e);
        auto sub = flat(api.models[api.index[e]], depth + 1);
        out.insert(out.end(), sub.begin(), sub.end());
      }
    };
    embed(m.embed);
    for (const Field& f : m.fields) {
      if (f.embed.empty())
        out.push_back(f);
      else
        embed({f.embed});
    }
    embed(m.embed_last);
    return out;
  };
  std::vector<std::vector<Field>> all;
  for (auto& m : api.models) all.push_back(flat(m, 0));
  for (size_t i = 0; i < api.models.size(); ++i) api.models[i].fields = all[i];
}

// Every name the records, builders and unions use is declared.
void CheckNames(const Api& api) {
  for (const auto& m : api.models)
    for (const auto& f : m.fields)
      if (f.type.model && f.type.external.empty() && !api.index.contains(f.type.base) && !api.unions.contains(f.type.base))
        Die(fmt::format("{}.{}: unknown type {}", m.name, f.member, f.type.base));
  for (const auto& b : api.builders)
    if (!api.index.contains(b)) Die("builder of unknown model " + b);
  for (const auto& [u, forms] : api.unions)
    for (const auto& f : forms) {
      if (!api.index.contains(f)) Die(u + ": unknown form " + f);
      // A union of several forms is told apart by the properties its forms keep; a union of
      // one form needs nothing of it, nor one whose first form declares every key of the others.
      if (forms.size() > 1 && !api.models[api.index.at(f)].additional && !FirstFormCovers(api, forms))
        Die(u + ": the form " + f + " keeps no additional properties");
    }
}

}  // namespace

namespace apigen {

Api Load(const std::string& path) {
  YAML::Node root = YAML::LoadFile(path);
  Api api;
  LoadNames(root, path, api);
  for (auto it : root["models"]) {
    Model m = LoadModel(it.first.as<std::string>(), it.second);
    if (api.index.contains(m.name)) Die("model declared twice: " + m.name);
    api.index[m.name] = api.models.size();
    api.models.push_back(std::move(m));
  }
  if (YAML::Node c = root["client"]) api.client = LoadClient(c);
  for (auto it : root["operations"]) api.operations.push_back(LoadOperation(it.first.as<std::string>(), it.second, api));
  for (auto it : root["pagers"]) api.pagers.push_back(LoadPager(it.first.as<std::string>(), it.second));
  LoadUnions(root["unions"], api);
  for (auto p : root["patches"]) api.patches.push_back(p.as<std::string>());
  for (auto b : root["builders"]) api.builders.push_back(b.as<std::string>());
  FlattenEmbeds(api);
  CheckNames(api);
  return api;
}

const Operation& FindOp(const Api& api, const std::string& name) {
  for (const auto& op : api.operations)
    if (op.name == name) return op;
  Die("unknown operation " + name);
}

std::string OptName(const Operation& op) { return op.options_name.empty() ? op.name + "Options" : op.options_name; }

}  // namespace apigen

namespace {

// Records held by value in containers must be complete first; one-model members are pointers.
std::vector<size_t> Order(const Api& api) {
  std::vector<int> state(api.models.size(), 0);
  std::vector<size_t> out;
  std::function<void(size_t)> visit = [&](size_t i) {
    if (state[i] == 2) return;
    if (state[i] == 1) return;  // a cycle through containers: std::vector tolerates incomplete types
    state[i] = 1;
    for (const auto& f : api.models[i].fields)
      if (f.type.model && f.type.external.empty() && f.type.shape != "One") visit(api.index.at(f.type.base));
    state[i] = 2;
    out.push_back(i);
  };
  for (size_t i = 0; i < api.models.size(); ++i) visit(i);
  return out;
}


// The template arguments of one field-table row: the member, and a codec of its own when the
// type reads by another rule than its C++ type's.
std::string RowArgs(const std::string& record, const Field& f) {
  std::string a = "&" + record + "::" + f.member;
  if (f.type.base == "bytes") a += ", ::tessel::lib::model::BytesCodec";
  if (f.type.base == "duration") {
    if (f.type.shape != "One") Die(record + "." + f.member + ": a duration is one value");
    a += ", ::tessel::lib::model::DurationCodec";
  }
  if (f.nullable) a += ", ::tessel::lib::model::NullKeptCodec";
  if (f.omit_empty) a += ", ::tessel::lib::model::OmitEmptyCodec<" + PlainCpp(f.type.base) + ">";
  if (f.held_record) a += ", ::tessel::lib::model::HeldRecordCodec<" + MemberType(f.type) + ">";
  return a;
}

std::string ResultType(const Api& api, const Operation& op) {
  const std::string rt = "::tessel::sdk::runtime::";
  if (op.result == "none") return rt + "NoContent";
  if (op.result == "json") return rt + "Response<::tessel::json::Value>";
  if (op.result == "text" || op.result == "raw") return rt + "Response<std::string>";
  if (op.result == "stream") return rt + "Response<::tessel::core::Reader>";
  if (!api.index.contains(op.result)) Die(op.name + ": unknown result " + op.result);
  return rt + "Response<::" + api.ns + "::" + op.result + ">";
}

std::string CppString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void EmitOptionsStruct(const Operation& op, std::ostream& h) {
  const std::string n = OptName(op);
  h << "struct " << n << " {\n";
  for (const auto& p : op.params) h << "  " << MemberType(p.field.type) << " " << p.field.member << ";\n";
  h << "  std::optional<::tessel::sdk::runtime::HeaderMap> Headers;\n";
  for (const auto& p : op.params)
    h << "  " << n << "* Set" << p.field.member << "(" << ValueType(p.field.type) << " v) {\n    "
      << p.field.member << " = std::move(v);\n    return this;\n  }\n";
  h << "  " << n << "* SetHeaders(::tessel::sdk::runtime::HeaderMap h) {\n    Headers = std::move(h);\n    return this;\n  }\n";
  h << "  static const ::tessel::lib::model::RecordInfo& Info();\n};\n\n";
}

std::string RequiredParams(const Operation& op, bool with_types) {
  std::vector<std::string> v;
  for (const auto& p : op.params)
    if (p.field.req != "Optional") v.push_back(with_types ? ValueType(p.field.type) + " " + ParamName(p.field.member) : ParamName(p.field.member));
  return fmt::format("{}", fmt::join(v, ", "));
}

const PagerDecl* PagerFor(const Api& api, const std::string& model) {
  for (const auto& pg : api.pagers)
    for (const auto& op : api.operations)
      if (op.name == pg.operation && op.result == model) return &pg;
  return nullptr;
}

const Param* FindParam(const Operation& op, const std::string& member) {
  for (const auto& p : op.params)
    if (p.field.member == member) return &p;
  return nullptr;
}

// The C++ type of a pager's token: a text, or an integer (an offset).
std::string TokenCpp(const Api& api, const PagerDecl& pg) {
  const Param* tok = FindParam(FindOp(api, pg.operation), pg.token);
  if (!tok) Die(pg.name + ": no option " + pg.token);
  if (tok->field.type.shape != "One" || (tok->field.type.base != "string" && tok->field.type.base != "int64"))
    Die(pg.name + ": a page token is a text or an int64");
  return tok->field.type.base == "int64" ? "int64_t" : "std::string";
}

void EmitClientHeader(const Api& api, std::ostream& h) {
  const ClientDecl& c = *api.client;
  for (const auto& op : api.operations) {
    EmitOptionsStruct(op, h);
    if (op.json_record)
      h << "::tessel::Status Unmarshal" << OptName(op) << "(const json::Value* m, std::shared_ptr<" << OptName(op)
        << ">* result);\n\n";
  }
  h << "struct " << c.name << "Options {\n  std::string ServiceName;\n  std::string URL;\n"
       "  std::shared_ptr<::tessel::core::Authenticator> Authenticator;\n";
  for (const auto& q : c.query_options) h << "  " << MemberType(q.type) << " " << q.member << ";\n";
  h << "};\n\n";
  for (const auto& pg : api.pagers) h << "class " << pg.name << ";\n";
  h << "\n// Every operation of the service, with its builders.\nclass Client {\n public:\n  virtual ~Client() = default;\n";
  for (const auto& op : api.operations) {
    const std::string rt = ResultType(api, op), on = OptName(op);
    h << "  virtual " << rt << " " << op.name << "(const " << on << "* options) = 0;\n";
    h << "  virtual " << rt << " " << op.name << "WithContext(std::shared_ptr<::tessel::core::Context> ctx, const " << on
      << "* options) = 0;\n";
  }
  for (const auto& op : api.operations)
    h << "  std::shared_ptr<" << OptName(op) << "> New" << OptName(op) << "(" << RequiredParams(op, true) << ") const;\n";
  for (const auto& pg : api.pagers)
    h << "  ::tessel::Result<std::shared_ptr<" << pg.name << ">> New" << pg.name << "(const " << OptName(FindOp(api, pg.operation))
      << "* options);\n";
  for (const auto& pt : api.patches)
    h << "  std::optional<std::vector<JSONPatchOperation>> New" << pt << "Patch(const " << pt << "* request) const;\n";
  for (const auto& b : api.builders)
    h << "  std::pair<std::shared_ptr<" << b << ">, ::tessel::Status> New" << b << "("
      << BuilderParams(api.models[api.index.at(b)], true) << ") const;\n";
  h << "};\n\n";

  h << "class " << c.name << " : public Client {\n public:\n";
  h << "  std::shared_ptr<::tessel::core::BaseService> Service;\n";
  for (const auto& q : c.query_options) h << "  " << MemberType(q.type) << " " << q.member << ";\n";
  h << "\n";
  h << "  static constexpr const char* DefaultServiceName = " << CppString(c.service) << ";\n";
  h << "  static constexpr const char* DefaultServiceURL = " << CppString(c.default_url) << ";\n";
  if (!c.instance_path.empty())
    h << "  // The built-in host of the instance template (a setting: runtime::SetInstanceURLHost) and its path.\n"
      << "  static constexpr const char* InstanceURLHost = " << CppString(c.instance_host) << ";\n"
      << "  static constexpr const char* InstanceURLPath = " << CppString(c.instance_path) << ";\n";
  h << "\n";
  h << "  ::tessel::Result<std::string> GetServiceURLForRegion(std::string_view region) const;\n";
  h << "  std::shared_ptr<" << c.name << "> Clone() const;\n";
  h << "  ::tessel::Status SetServiceURL(std::string_view url);\n  std::string GetServiceURL() const;\n";
  h << "  void SetDefaultHeaders(::tessel::core::Headers headers);\n  void SetEnableGzipCompression(bool enable);\n";
  h << "  bool GetEnableGzipCompression() const;\n";
  h << "  void EnableRetries(int max_retries, ::tessel::core::Duration max_retry_interval);\n  void DisableRetries();\n\n";
  for (const auto& op : api.operations) {
    const std::string rt = ResultType(api, op), on = OptName(op);
    h << "  " << rt << " " << op.name << "(const " << on << "* options) override;\n";
    h << "  " << rt << " " << op.name << "WithContext(std::shared_ptr<::tessel::core::Context> ctx, const " << on
      << "* options) override;\n";
  }
  for (const auto& op : api.operations)
    if (op.stream_twin)
      h << "  // " << op.name << " with its answer body as an open stream, for callers that read it as it arrives.\n"
        << "  ::tessel::sdk::runtime::Response<::tessel::core::Reader> " << op.name
        << "StreamWithContext(std::shared_ptr<::tessel::core::Context> ctx, const " << OptName(op) << "* options);\n";
  if (!c.query_options.empty())
    h << "\n private:\n  std::array<::tessel::sdk::runtime::ClientParam, " << c.query_options.size()
      << "> ClientQuery() const;\n";
  h << "};\n\n";
  h << "::tessel::Result<std::shared_ptr<" << c.name << ">> New" << c.name << "UsingExternalConfig(const " << c.name
    << "Options& options);\n";
  h << "::tessel::Result<std::shared_ptr<" << c.name << ">> New" << c.name << "(const " << c.name << "Options& options);\n\n";
  if (!c.instance_path.empty()) {
    h << "// The variables of the instance template and their defaults.\n"
      << "inline constexpr std::pair<const char*, const char*> defaultUrlVariables[] = {";
    for (const auto& [name, value] : c.instance_defaults) h << "{" << CppString(name) << ", " << CppString(value) << "}, ";
    h << "};\n// https://, the host setting and the path, its variables unfilled.\nstd::string InstanceURLTemplate();\n"
      << "// The template with the given variables, the others at their defaults; an unknown name fails.\n"
      << "::tessel::Result<std::string> ConstructInstanceURL(const std::map<std::string, std::string>& variables);\n\n";
  }

  // A client that hands every operation to another one; wrappers override what they change.
  h << "class ClientForwarder : public Client {\n public:\n  explicit ClientForwarder(std::shared_ptr<Client> inner) : Inner(std::move(inner)) {}\n";
  for (const auto& op : api.operations) {
    const std::string rt = ResultType(api, op), on = OptName(op);
    h << "  " << rt << " " << op.name << "(const " << on << "* options) override { return Inner->" << op.name << "(options); }\n";
    h << "  " << rt << " " << op.name << "WithContext(std::shared_ptr<::tessel::core::Context> ctx, const " << on
      << "* options) override {\n    return Inner->" << op.name << "WithContext(std::move(ctx), options);\n  }\n";
  }
  h << "  std::shared_ptr<Client> Inner;\n};\n\n";

  for (const auto& pg : api.pagers) {
    const Operation& op = FindOp(api, pg.operation);
    const Param* tok = FindParam(op, pg.token);
    if (!tok) Die(pg.name + ": no option " + pg.token);
    const Model& page = api.models[api.index.at(op.result)];
    const Field* items = nullptr;
    for (const auto& f : page.fields)
      if (f.member == pg.items) items = &f;
    if (!items || !items->type.model || items->type.shape != "List") Die(pg.name + ": page has no model list " + pg.items);
    h << "inline constexpr char k" << pg.name << "Token[] = " << CppString(pg.token) << ";\n";
    h << "inline constexpr char k" << pg.name << "Param[] = " << CppString(pg.param) << ";\n";
    h << "class " << pg.name << " : public ::tessel::sdk::runtime::Pager<Client, " << OptName(op) << ", " << op.result << ", "
      << items->type.base << ", &Client::" << op.name << "WithContext, &" << OptName(op) << "::" << pg.token << ", &" << op.result
      << "::" << pg.items << ", &" << op.result << "::" << pg.next << ", k" << pg.name << "Token, k" << pg.name
      << "Param> {};\n\n";
  }
}

// The record-table arguments after the fields: the qualified type name, when the package names
// its types so in decoding errors.
std::string TypeNameArg(const Api& api, const std::string& record) {
  return api.type_prefix.empty() ? "" : ", " + CppString(api.type_prefix + record);
}

// A record's table as constant data (no start-up code per record): over `fields`, or empty.
std::string TableOf(const std::string& record, const std::string& type_arg) {
  // Qualified: a member may share its record's name (DataSetRecords::DataSetRecords).
  return "  static constexpr auto order = ::tessel::lib::model::OrderOf(fields);\n"
         "  static constexpr auto info = ::tessel::lib::model::RecordTable<::" + g_ns + "::" + record + ">(\"" + record +
         "\", fields, order.order, order.unique" + type_arg + ");\n";
}
std::string EmptyTable(const std::string& record, const std::string& type_arg) {
  return "  static constexpr auto info = ::tessel::lib::model::RecordTable<::" + g_ns + "::" + record + ">(\"" + record +
         "\", {}, nullptr, true" + type_arg + ");\n";
}

using apigen::kPiece;
int g_units = 1;  // the number of units the source is cut into

// The options record's field table of an operation.
void EmitOptionsTable(const Api& api, const Operation& op, std::ostream& c) {
  const std::string rt = "::tessel::sdk::runtime::";
  const std::string on = OptName(op);
  c << "const ::tessel::lib::model::RecordInfo& " << on << "::Info() {\n";
  if (op.params.empty()) {
    c << EmptyTable(on, TypeNameArg(api, on));
  } else {
    c << "  static constexpr ::tessel::lib::model::FieldInfo fields[] = {\n";
    for (const auto& p : op.params)
      c << "      F<" << RowArgs(on, p.field) << ">(\"" << p.field.member << "\", \"" << p.field.key << "\", Req::"
        << p.field.req << "),\n";
    if (op.json_record)
      c << "      F<&" << on << "::Headers, ::tessel::lib::model::NullWhenAbsentCodec<std::optional<" << rt
        << "HeaderMap>>>(\"Headers\", \"Headers\"),\n";
    c << "  };\n" << TableOf(on, TypeNameArg(api, on));
  }
  c << "  return info;\n}\n\n";
}

// The operation's row for the runtime: its options' places, the answer, the media types, the
// client query options it sends and its marks.
void EmitOperationInfo(const Api& api, const Operation& op, std::ostream& c) {
  const ClientDecl& cl = *api.client;
  const std::string rt = "::tessel::sdk::runtime::";
  const std::string json_type = cl.json_charset ? "application/json;charset=utf-8" : "application/json";
  const std::string patch_type = cl.json_charset ? "application/json-patch+json;charset=utf-8" : "application/json-patch+json";
  const std::string on = OptName(op);
  c << "namespace {\n";
  if (!op.params.empty()) {
    c << "const " << rt << "ParamInfo k" << op.name << "Params[] = {\n";
    for (const auto& p : op.params) {
      int ct = -1;
      if (!p.content_type_member.empty()) {
        for (size_t i = 0; i < op.params.size(); ++i)
          if (op.params[i].field.member == p.content_type_member) ct = static_cast<int>(i);
        if (ct < 0) Die(op.name + ": no option " + p.content_type_member);
      }
      c << "    {In::" << p.in << ", " << (p.file_name.empty() ? "nullptr" : CppString(p.file_name)) << ", " << ct
        << ParamRowTail(p) << "},\n";
    }
    if (op.json_record) c << "    {In::None, nullptr, -1},  // Headers: sent as headers, not as an option\n";
    c << "};\n";
  }
  std::string answer = "Model", accept = json_type;
  if (op.result == "none") answer = "None", accept = "";
  else if (op.result == "json") answer = "Json";
  else if (op.result == "text") answer = "Text", accept = "text/plain";
  else if (op.result == "raw") answer = "Raw", accept = "";
  else if (op.result == "stream") answer = "Stream", accept = "application/octet-stream";
  if (!op.accept.empty()) accept = op.accept == "none" ? "" : op.accept;
  std::string ctype;
  bool patch = false;
  for (const auto& p : op.params)
    if (p.in == "Json" && p.field.type.base == "JSONPatchOperation") patch = true;
  for (const auto& p : op.params)
    if (p.in == "Body" || p.in == "Json") ctype = patch ? patch_type : json_type;
  for (const auto& p : op.params)
    if (p.in == "Stream" && ctype.empty()) ctype = "application/octet-stream";
  if (!op.content_type.empty()) ctype = op.content_type;
  std::string lower = OptName(op);
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  c << "const " << rt << "OperationInfo k" << op.name << " = {" << CppString(op.name) << ", " << CppString(lower) << ", "
    << CppString(op.method) << ", " << CppString(op.path) << ", &" << on << "::Info, "
    << (op.params.empty() ? std::string("{}") : "k" + op.name + "Params") << ",\n    [](void* o) { return &static_cast<" << on
    << "*>(o)->Headers; }, Answer::" << answer << ", " << (accept.empty() ? "nullptr" : CppString(accept)) << ", "
    << (ctype.empty() ? "nullptr" : CppString(ctype));
  uint32_t mask = 0;
  for (size_t i = 0; i < cl.query_options.size(); ++i)
    for (const auto& q : op.client_query)
      if (q == cl.query_options[i].member) mask |= 1u << i;
  if (mask != 0 || op.content_type_without_body || op.body_choice || op.deprecated) c << ", " << mask << "u";
  if (op.content_type_without_body && ctype.empty()) Die(op.name + ": content_type_without_body without a content type");
  if (op.content_type_without_body || op.body_choice || op.deprecated) c << (op.content_type_without_body ? ", true" : ", false");
  if (op.body_choice) {
    std::vector<std::string> bodies;
    for (const auto& p : op.params)
      if (p.in == "Json" || p.in == "Stream" || p.in == "Text") bodies.push_back(lower + "." + p.field.member);
    if (bodies.size() != 2) Die(op.name + ": body_choice needs one JSON and one stream or text option");
    c << ", " << CppString(fmt::format("one of [{}] must be specified", fmt::join(bodies, ", ")));
  } else if (op.deprecated) {
    c << ", nullptr";
  }
  if (op.deprecated) c << ", true";
  c << "};\n}  // namespace\n\n";
}

// The client's methods of an operation: the call, its plain and stream forms, the options' maker.
void EmitOperationMethods(const Api& api, const Operation& op, std::ostream& c) {
  const ClientDecl& cl = *api.client;
  const std::string rt = "::tessel::sdk::runtime::";
  const std::string on = OptName(op);
  const std::string res = ResultType(api, op);
  std::string invoke = op.result == "none"     ? "InvokeNoContent"
                       : op.result == "json"   ? "InvokeJson"
                       : op.result == "text"   ? "InvokeText"
                       : op.result == "raw"    ? "InvokeRaw"
                       : op.result == "stream" ? "InvokeStream"
                                               : "InvokeModel<::" + api.ns + "::" + op.result + ">";  // a result may share an operation's name
  c << res << " " << cl.name << "::" << op.name << "WithContext(std::shared_ptr<::tessel::core::Context> ctx, const " << on
    << "* options) {\n  return " << rt << invoke << "(*Service, k" << op.name << ", std::move(ctx), options"
    << (cl.query_options.empty() ? "" : ", ClientQuery()") << ");\n}\n";
  c << res << " " << cl.name << "::" << op.name << "(const " << on << "* options) {\n  return " << op.name
    << "WithContext(::tessel::core::Context::Background(), options);\n}\n";
  if (op.stream_twin)
    c << rt << "Response<::tessel::core::Reader> " << cl.name << "::" << op.name
      << "StreamWithContext(std::shared_ptr<::tessel::core::Context> ctx, const " << on << "* options) {\n"
      << "  " << rt << "OperationInfo op = k" << op.name << ";\n  op.answer = " << rt << "Answer::Stream;\n  op.followed = true;\n"
      << "  return " << rt << "InvokeStream(*Service, op, std::move(ctx), options"
      << (cl.query_options.empty() ? "" : ", ClientQuery()") << ");\n}\n";
  c << "std::shared_ptr<" << on << "> Client::New" << on << "(" << RequiredParams(op, true) << ") const {\n";
  c << "  auto o = ::tessel::lib::model::MakeRecord<" << on << ">();\n";
  for (const auto& p : op.params)
    if (p.field.req != "Optional") c << "  o->" << p.field.member << " = std::move(" << ParamName(p.field.member) << ");\n";
  c << "  return o;\n}\n\n";
  if (op.json_record)
    c << "::tessel::Status Unmarshal" << on << "(const json::Value* m, std::shared_ptr<" << on << ">* result) {\n"
      << "  return ::tessel::lib::model::DecodeModel<" << on << ">(m, result);\n}\n\n";
}

// The makers the client offers: pagers, patch lists and builders of records.
void EmitClientMakers(const Api& api, std::ostream& c) {
  const std::string rt = "::tessel::sdk::runtime::";
  for (const auto& pg : api.pagers) {
    const Operation& op = FindOp(api, pg.operation);
    c << "::tessel::Result<std::shared_ptr<" << pg.name << ">> Client::New" << pg.name << "(const " << OptName(op)
      << "* options) {\n  auto p = std::make_shared<" << pg.name << ">();\n  if (auto s = p->Init(this, options); !s) return "
      << "std::unexpected(s.error());\n  return p;\n}\n\n";
  }
  for (const auto& pt : api.patches) {
    c << "std::optional<std::vector<JSONPatchOperation>> Client::New" << pt << "Patch(const " << pt << "* request) const {\n"
      << "  return " << rt << "AddPatch<JSONPatchOperation>(" << pt << "::Info(), request);\n}\n\n";
  }
  for (const auto& b : api.builders) {
    const Model& m = api.models[api.index.at(b)];
    c << "std::pair<std::shared_ptr<" << b << ">, ::tessel::Status> Client::New" << b << "(" << BuilderParams(m, true)
      << ") const {\n  return ::" << api.ns << "::New" << b << "(";
    std::vector<std::string> args;
    for (const auto& f : m.fields)
      if (f.req != "Optional") args.push_back("std::move(" + ParamName(f.member) + ")");
    c << fmt::format("{}", fmt::join(args, ", ")) << ");\n}\n\n";
  }
}

// The client's plumbing: its service URL, clone, query options, settings and constructors.
void EmitClientPlumbing(const Api& api, std::ostream& c) {
  const ClientDecl& cl = *api.client;
  const std::string rt = "::tessel::sdk::runtime::";
  c << kPiece;
  const std::string n = cl.name;
  c << "::tessel::Result<std::string> " << n << "::GetServiceURLForRegion(std::string_view) const {\n"
    << "  return ::tessel::Fail(\"service does not support regional URLs\");\n}\n";
  std::string copy_query, take_query;  // the client query options, from a client or the options
  for (const auto& q : cl.query_options) {
    copy_query += "  c->" + q.member + " = " + q.member + ";\n";
    take_query += "  c->" + q.member + " = options." + q.member + ";\n";
  }
  c << "std::shared_ptr<" << n << "> " << n << "::Clone() const {\n  auto c = std::make_shared<" << n
    << ">();\n  c->Service = Service->Clone();\n" << copy_query << "  return c;\n}\n";
  if (!cl.query_options.empty()) {
    c << "std::array<" << rt << "ClientParam, " << cl.query_options.size() << "> " << n << "::ClientQuery() const {\n  return {{";
    for (const auto& q : cl.query_options) c << "{" << CppString(q.key) << ", " << rt << "ClientQueryText(" << q.member << ")}, ";
    c << "}};\n}\n";
  }
  c << "::tessel::Status " << n << "::SetServiceURL(std::string_view url) { return Service->SetServiceURL(url); }\n";
  c << "std::string " << n << "::GetServiceURL() const { return Service->GetServiceURL(); }\n";
  c << "void " << n << "::SetDefaultHeaders(::tessel::core::Headers headers) { Service->SetDefaultHeaders(std::move(headers)); }\n";
  c << "void " << n << "::SetEnableGzipCompression(bool enable) { Service->SetEnableGzipCompression(enable); }\n";
  c << "bool " << n << "::GetEnableGzipCompression() const { return Service->GetEnableGzipCompression(); }\n";
  c << "void " << n << "::EnableRetries(int max_retries, ::tessel::core::Duration max_retry_interval) {\n"
    << "  Service->EnableRetries(max_retries, max_retry_interval);\n}\n";
  c << "void " << n << "::DisableRetries() { Service->DisableRetries(); }\n\n";
  if (!cl.instance_path.empty())
    c << "std::string InstanceURLTemplate() {\n  return " << rt << "InstanceURLTemplate(" << n << "::DefaultServiceName, " << n
      << "::InstanceURLHost, " << n << "::InstanceURLPath);\n}\n"
      << "::tessel::Result<std::string> ConstructInstanceURL(const std::map<std::string, std::string>& variables) {\n"
      << "  std::map<std::string, std::string> defaults;\n"
      << "  for (const auto& [name, value] : defaultUrlVariables) defaults.emplace(name, value);\n"
      << "  return ::tessel::core::ConstructServiceURL(InstanceURLTemplate(), defaults, variables);\n}\n\n";
  std::string required_query;
  for (const auto& q : cl.query_options)
    if (q.req == "Required")
      required_query += std::string(required_query.empty() ? "" : ", ") + "{" + CppString(q.member) + ", options." +
                        q.member + ".has_value()}";
  const std::string client_options = "{options.ServiceName, options.URL, options.Authenticator" +
                                     (required_query.empty() ? std::string()
                                                             : ",\n       " + rt + "CheckRequiredOptions(" +
                                                                   CppString(n + "Options") + ", {" + required_query + "})") +
                                     "}";
  c << "::tessel::Result<std::shared_ptr<" << n << ">> New" << n << "(const " << n << "Options& options) {\n"
    << "  auto service = " << rt << "NewService(" << client_options << ",\n"
    << "      " << rt << "DefaultServiceURL(" << n << "::DefaultServiceName, " << n << "::DefaultServiceURL));\n"
    << "  if (!service) return std::unexpected(service.error());\n  auto c = std::make_shared<" << n
    << ">();\n  c->Service = std::move(*service);\n" << take_query << "  return c;\n}\n";
  c << "::tessel::Result<std::shared_ptr<" << n << ">> New" << n << "UsingExternalConfig(const " << n << "Options& options) {\n"
    << "  auto service = " << rt << "NewServiceUsingExternalConfig(" << client_options << ",\n"
    << "      " << n << "::DefaultServiceName, " << rt << "DefaultServiceURL(" << n << "::DefaultServiceName, " << n
    << "::DefaultServiceURL));\n"
    << "  if (!service) return std::unexpected(service.error());\n  auto c = std::make_shared<" << n
    << ">();\n  c->Service = std::move(*service);\n" << take_query << "  return c;\n}\n\n";
}

void EmitClientSource(const Api& api, std::ostream& c) {
  const std::string rt = "::tessel::sdk::runtime::";
  if (g_units == 1) c << "namespace {\nusing " << rt << "In;\nusing " << rt << "Answer;\n}  // namespace\n\n";
  for (const auto& op : api.operations) {
    c << kPiece;
    EmitOptionsTable(api, op, c);
    EmitOperationInfo(api, op, c);
    EmitOperationMethods(api, op, c);
  }
  c << kPiece;
  EmitClientMakers(api, c);
  EmitClientPlumbing(api, c);
}

// A union whose forms all keep additional properties offers their accessors itself.
bool UnionKeepsProperties(const Api& api, const std::string& u) {
  for (const auto& f : api.unions.at(u))
    if (!api.models[api.index.at(f)].additional) return false;
  return true;
}


// A field-table row.
std::string Row(const std::string& record, const Field& f) {
  return "      F<" + RowArgs(record, f) + ">(\"" + f.member + "\", \"" + f.key + "\", Req::" + (f.always ? "Always" : f.req) +
         (f.tolerant ? ", true" : "") + "),\n";
}

void EmitHeader(const Api& api, std::ostream& h) {
  h << "// Generated by apigen from " << api.stem << ".yaml. Do not edit.\n#pragma once\n";
  h << "#include <array>\n#include <cstdint>\n#include <map>\n#include <memory>\n#include <optional>\n#include <string>\n#include <utility>\n#include <vector>\n\n";
  h << "#include \"lib/model/model.h\"\n";
  for (const auto& [_, i] : g_imports) h << "#include \"" << i.header << "\"\n";
  if (api.client) h << "#include \"sdk/runtime/operation.h\"\n#include \"sdk/runtime/pager.h\"\n";
  h << "\n";
  h << "namespace " << api.ns << " {\n\n";
  h << "namespace json = ::tessel::json;\n\n";
  for (const auto& m : api.models) h << "struct " << m.name << ";\n";
  h << "\n";
  for (const auto& [u, forms] : api.unions) {
    std::string marker = u.ends_with("Intf") ? u.substr(0, u.size() - 4) : u;
    h << "// One of " << fmt::format("{}", fmt::join(forms, ", ")) << "; decoding gives " << forms.front() << ".\n"
      << "struct " << u << " {\n  using Decoded = " << forms.front() << ";\n  virtual ~" << u << "() = default;\n"
      << "  virtual bool isa" << marker << "() const = 0;\n";
    if (!api.type_prefix.empty()) h << "  static constexpr const char* kTypeName = " << CppString(api.type_prefix + u) << ";\n";
    if (UnionKeepsProperties(api, u))
      h << "  virtual void SetProperty(const std::string& name, json::Value value) = 0;\n"
        << "  virtual void SetProperties(const ::tessel::lib::model::AnyMap& m) = 0;\n"
        << "  virtual const json::Value* GetProperty(const std::string& name) const = 0;\n"
        << "  virtual const std::optional<::tessel::lib::model::AnyMap>& GetProperties() const = 0;\n";
    h << "  // The held form's table and the form itself, for encoding and validation.\n"
      << "  virtual const ::tessel::lib::model::RecordInfo& FormInfo() const = 0;\n"
      << "  virtual const void* Form() const = 0;\n};\n\n";
  }
  for (size_t i : Order(api)) {
    const Model& m = api.models[i];
    const auto un = api.union_of.find(m.name);
    const std::string ov = un == api.union_of.end() || !UnionKeepsProperties(api, un->second) ? "" : " override";
    h << "struct " << m.name << (un == api.union_of.end() ? "" : " : " + un->second) << " {\n";
    for (const auto& f : m.fields)
      h << "  " << (f.plain ? PlainCpp(f.type.base) : MemberType(f.type)) << " " << f.member << (f.plain ? "{}" : "") << ";\n";
    if (m.additional) {
      h << "  std::optional<::tessel::lib::model::AnyMap> additional_properties_;\n";
      if (m.sorted) h << "  static constexpr bool kSortedKeys = true;\n";
      h << "  void SetProperty(const std::string& name, json::Value value)" << ov << " {\n"
           "    if (!additional_properties_) additional_properties_.emplace();\n"
           "    (*additional_properties_)[name] = std::move(value);\n  }\n";
      h << "  void SetProperties(const ::tessel::lib::model::AnyMap& m)" << ov << " { additional_properties_ = m; }\n";
      h << "  const json::Value* GetProperty(const std::string& name) const" << ov << " {\n"
           "    if (!additional_properties_) return nullptr;\n"
           "    auto it = additional_properties_->find(name);\n"
           "    return it == additional_properties_->end() ? nullptr : &it->second;\n  }\n";
      h << "  const std::optional<::tessel::lib::model::AnyMap>& GetProperties() const" << ov
        << " { return additional_properties_; }\n";
    }
    if (un != api.union_of.end()) {
      const std::string& u = un->second;
      h << "  bool isa" << (u.ends_with("Intf") ? u.substr(0, u.size() - 4) : u) << "() const override { return true; }\n"
        << "  const ::tessel::lib::model::RecordInfo& FormInfo() const override { return Info(); }\n"
        << "  const void* Form() const override { return this; }\n";
    }
    if (m.null_empty) h << "  static constexpr bool kNullElementIsEmpty = true;\n";
    if (m.fold_keys) h << "  static constexpr bool kFoldKeys = true;\n";
    if (const PagerDecl* pg = PagerFor(api, m.name))
      h << "  ::tessel::Result<std::optional<" << TokenCpp(api, *pg) << ">> GetNext" << pg->token << "() const;\n";
    h << "  static const ::tessel::lib::model::RecordInfo& Info();\n";
    h << "};\n\n";
  }
  for (const auto& m : api.models) {
    h << "::tessel::Status Unmarshal" << m.name << "(const json::Value* m, std::shared_ptr<" << m.name << ">* result);\n";
    h << "std::pair<std::shared_ptr<" << m.name << ">, ::tessel::Status> New" << m.name << "(" << BuilderParams(m, true)
      << ");\n";
  }
  h << "\n";
  if (api.client) EmitClientHeader(api, h);
  h << "}  // namespace " << api.ns << "\n";
}

void EmitSource(const Api& api, std::ostream& c) {
  c << "// Generated by apigen from " << api.stem << ".yaml. Do not edit.\n";
  c << "#include \"" << api.package << "/" << api.stem << ".h\"\n\n";
  c << "#include \"core/validate.h\"\n#include \"lib/model/codec.h\"\n";
  if (api.client && !api.client->instance_path.empty()) c << "#include \"core/request_builder.h\"\n";
  bool nullable = false;
  for (const auto& m : api.models)
    for (const auto& f : m.fields) nullable = nullable || f.nullable;
  for (const auto& op : api.operations) nullable = nullable || op.json_record;
  bool bytes = false;
  for (const auto& m : api.models)
    for (const auto& f : m.fields) bytes = bytes || f.type.base == "bytes";
  if (bytes) c << "#include \"lib/model/bytes.h\"\n";
  c << (nullable ? "#include \"lib/model/null_kept.h\"\n\n" : "\n");
  c << "namespace " << api.ns << " {\n\n";
  c << "using ::tessel::lib::model::F;\nusing ::tessel::lib::model::Req;\n\n";
  if (api.client && g_units > 1)
    c << "namespace {\nusing ::tessel::sdk::runtime::In;\nusing ::tessel::sdk::runtime::Answer;\n}  // namespace\n\n";
  for (const auto& m : api.models) {
    c << kPiece;
    c << "const ::tessel::lib::model::RecordInfo& " << m.name << "::Info() {\n";
    if (m.fields.empty()) {
      c << EmptyTable(m.name, TypeNameArg(api, m.name));
    } else {
      c << "  static constexpr ::tessel::lib::model::FieldInfo fields[] = {\n";
      for (const auto& f : m.fields) c << Row(m.name, f);
      c << "  };\n" << TableOf(m.name, TypeNameArg(api, m.name));
    }
    c << "  return info;\n}\n\n";
    c << "::tessel::Status Unmarshal" << m.name << "(const json::Value* m, std::shared_ptr<" << m.name << ">* result) {\n"
      << "  return ::tessel::lib::model::DecodeModel<" << m.name << ">(m, result);\n}\n\n";
    c << "std::pair<std::shared_ptr<" << m.name << ">, ::tessel::Status> New" << m.name << "(" << BuilderParams(m, true)
      << ") {\n";
    c << "  auto model = ::tessel::lib::model::MakeRecord<" << m.name << ">();\n";
    for (const auto& f : m.fields)
      if (f.req != "Optional") c << "  model->" << f.member << " = std::move(" << ParamName(f.member) << ");\n";
    c << "  auto err = ::tessel::core::ValidateRecordStruct(" << m.name << "::Info(), model.get(), \"required parameters\");\n";
    c << "  return {std::move(model), std::move(err)};\n}\n\n";
  }
  c << kPiece;
  for (const auto& m : api.models)
    if (const PagerDecl* pg = PagerFor(api, m.name)) {
      const bool int_token = TokenCpp(api, *pg) == "int64_t";
      c << "::tessel::Result<std::optional<" << TokenCpp(api, *pg) << ">> " << m.name << "::GetNext" << pg->token
        << "() const {\n  return ::tessel::sdk::runtime::" << (int_token ? "GetNextIntToken" : "GetNextToken") << "<"
        << m.name << ", &" << m.name << "::" << pg->next << ">(*this, " << CppString(pg->param) << ");\n}\n\n";
    }
  if (api.client) EmitClientSource(api, c);
  c << "}  // namespace " << api.ns << "\n";
}

using apigen::SplitUnits;
using apigen::WriteIfChanged;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).starts_with("--")) return apigen::CommandsMain(argc, argv);
  if (argc != 3 && argc != 5) Die("usage: apigen <description.yaml> <out-dir> [--units <n>]");
  int units = 1;
  if (argc == 5 && std::string(argv[3]) == "--units") units = std::stoi(argv[4]);
  else if (argc != 3) Die("usage: apigen <description.yaml> <out-dir> [--units <n>]");
  if (apigen::HasShapes(argv[1])) return apigen::EmitShapes(argv[1], argv[2], units);
  Api api;
  try {
    api = apigen::Load(argv[1]);
  } catch (const YAML::Exception& e) {
    Die(std::string(argv[1]) + ": " + e.what());
  }
  g_ns = api.ns;
  std::filesystem::path dir = std::filesystem::path(argv[2]) / api.package;
  g_units = units;
  std::ostringstream h, c;
  EmitHeader(api, h);
  EmitSource(api, c);
  WriteIfChanged(dir / (api.stem + ".h"), h.str());
  const auto texts = SplitUnits(c.str(), units, "}  // namespace " + api.ns + "\n");
  for (int i = 0; i < units; ++i)
    WriteIfChanged(dir / (api.stem + (i == 0 ? std::string() : "_" + std::to_string(i)) + ".cpp"), texts[i]);
  return 0;
}
