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

#include "runleaves.h"
#include "shapes.h"

namespace {

struct Type {
  std::string base;     // string int64 double bool date datetime any, or a model name
  std::string shape;    // One List ListList Map MapList
  bool model = false;
  std::string external;  // a record of an imported package ("pkg.Record"): its qualified C++ name
};

// `imports: {environmentv2: sdk/environmentv2/environmentv2.h}`: records of other packages a
// field may name as "environmentv2.Record"; the package's header is included.
struct Import {
  std::string header, ns;
};
std::map<std::string, Import> g_imports;

struct Field {
  std::string member, key, req = "Optional";
  Type type;
  bool tolerant = false;  // `tolerant`: a value that fails to decode leaves the field absent
  bool nullable = false;  // `nullable` (any): a JSON null is kept as the value and written
  bool always = false;    // `always`: optional, but written (as null when absent, empty lists too)
  bool plain = false;       // of a `plain: true` record: held as its value, always written
  bool omit_empty = false;  // `omit_empty` (plain): left out while it holds its zero value
  std::string embed;        // "embed Record": that record's fields at this place in the order
  bool held = false;         // `held`: the field alone held as a plain record's are
  bool held_record = false;  // a held record: absent or null reads as a new record
};

struct Model {
  std::string name;
  std::vector<Field> fields;
  bool additional = false;
  bool sorted = false;  // `additional: sorted`: written with sorted keys, a named member winning
  std::vector<std::string> embed;
  std::vector<std::string> embed_last;  // `embed_last`: embedded records whose fields follow the own ones
  bool null_empty = false;  // `null_elements: empty`: a null element of a list of it is an empty record
  bool fold_keys = false;   // `keys: fold`: decoded keys match without regard to case
};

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

struct Param {
  Field field;
  std::string in;  // Path Query Header Body Json Stream Form None
  std::string file_name;
  std::string content_type_member;
  std::string absent_error;  // the operation fails with this text, after validation, when the option is absent
  std::string body_object;   // a body member written inside the body's sub-object of this key
};

struct Operation {
  std::string name, method, path, result, accept, content_type;
  std::vector<std::string> client_query;  // the client's query options this operation sends
  bool content_type_without_body = false;  // the Content-Type is sent also when no body is
  // The body is the JSON option or else the stream option, one of them required; the stream's
  // Content-Type comes from its header option alone.
  bool body_choice = false;
  bool stream_twin = false;  // also <Op>StreamWithContext: the same request, the answer as a stream
  // The options record is a JSON record too: Unmarshal<Op>Options, and "Headers" in its table
  // (written as null when absent).
  bool json_record = false;
  std::string options_name;  // `options:` the options record's name when it is not <Op>Options
  bool deprecated = false;   // `deprecated: true`: a warning through the core's logger first
  std::vector<Param> params;  // required first, then optional; each group in description order
};

struct PagerDecl {
  std::string name, operation, token, param, items, next;
};

struct ClientDecl {
  std::string name, service, default_url;
  bool json_charset = false;
  // `instance_url: {host, path, defaults}`: the service is addressed per instance through
  // https://<host><path>, the host a setting; each "{name}" of the path has its default.
  std::string instance_host, instance_path;
  std::map<std::string, std::string> instance_defaults;
  // Query options the client holds for its operations ("Userfs userfs bool"); an operation
  // sends those it lists under `client_query`, else those of `client_query_default`.
  std::vector<Field> query_options;
  std::vector<std::string> client_query_default;
};

struct Api {
  std::string package, ns, stem;
  // `type_names: qualified`: decoding errors name types with the package's last word
  // ("*pkg.Record", "[]pkg.Record", "pkg.Union"); else by the record's name alone.
  std::string type_prefix;
  std::vector<Model> models;
  std::map<std::string, size_t> index;
  std::optional<ClientDecl> client;
  std::vector<Operation> operations;
  std::vector<PagerDecl> pagers;
  std::vector<std::string> patches;
  std::vector<std::string> builders;  // models whose New<Model> is also a method of Client
  // `unions: {SecretIntf: [Secret, SecretApiKey]}`: one interface over record forms; a member
  // of the union type decodes as the first form.
  std::map<std::string, std::vector<std::string>> unions;
  std::map<std::string, std::string> union_of;  // form record -> its union
  // The record a model or union name decodes as.
  const std::string& Decoded(const std::string& name) const {
    auto it = unions.find(name);
    return it == unions.end() ? name : it->second.front();
  }
};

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


std::string OptName(const Operation& op) { return op.options_name.empty() ? op.name + "Options" : op.options_name; }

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

const Operation& FindOp(const Api& api, const std::string& name) {
  for (const auto& op : api.operations)
    if (op.name == name) return op;
  Die("unknown operation " + name);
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

void EmitClientSource(const Api& api, std::ostream& c) {
  const ClientDecl& cl = *api.client;
  const std::string rt = "::tessel::sdk::runtime::";
  const std::string json_type = cl.json_charset ? "application/json;charset=utf-8" : "application/json";
  const std::string patch_type = cl.json_charset ? "application/json-patch+json;charset=utf-8" : "application/json-patch+json";
  if (g_units == 1) c << "namespace {\nusing " << rt << "In;\nusing " << rt << "Answer;\n}  // namespace\n\n";
  for (const auto& op : api.operations) {
    const std::string on = OptName(op);
    c << kPiece;
    // options record table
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
    // operation table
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
    // methods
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
        << "  " << rt << "OperationInfo op = k" << op.name << ";\n  op.answer = " << rt << "Answer::Stream;\n"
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
  c << kPiece;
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
  // plumbing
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


// ---- command mode: the `commands` section of a description ----

namespace cmds {

struct FlagOut {
  std::string name, shorthand, member, type, desc_id, desc, allowed, model, sample;
  bool required = false;
  bool patch = false;   // fills the leaf's patch request, not the options
  bool body = false;    // the value goes out in a JSON body
  bool hidden = false;  // accepted, but absent from help, the use line and the example
  std::string deprecated;  // `deprecated:` text: listed in help with it, left out of the use line and example
  std::string alias_of;    // a deprecated flag sharing its option member: the flag it stands for
  bool secret = false;     // `secret: true`: its value never appears in an error
  // `old_name: wins_when_not_empty`: the old name keeps a value of its own, which replaces the
  // flag's when it is not empty.
  bool old_name_replaces = false;
  bool selects = false;  // names or narrows what the command acts on: given, it may not be empty
};

struct LeafOut {
  std::string word, id, op, short_text, long_text, sym, example, use, patch;
  std::vector<FlagOut> flags;
  std::vector<std::pair<std::string, std::string>> annotations;
  std::vector<std::string> columns;
  bool all_pages = false, no_body = false, file_result = false;
  std::string pager_name;       // all pages: the operation's pager
};

struct GroupOut {
  std::string word, id, short_text, long_text, sym;
  std::vector<std::pair<bool, size_t>> children;  // (is group, index)
};

struct Spec {
  std::string package, ns, group, prefix, service_name, service_type, api_name, bad_url, root_short, root_long;
  std::string userfs;  // text of the group's hidden --userfs; empty: the group has none
  // `api_date: {date: "2021-04-30", text: ...}`: the hidden persistent --version, set to the
  // date before every leaf, for a client with a required date option `Version`.
  std::string api_date, api_date_text;
  // `update_examples: patch_fields`: the example of a command with a patch request lists only
  // the flags that fill it.
  bool patch_field_examples = false;
  // The root's commands take ids and example path as if under a sub-group of this word, which
  // the tree does not have ("asset-files": ids "<prefix>-asset-files-list", "tessel <group> asset-files list").
  std::string leaf_group;
  // `download_examples: output_file`: the example of a file-result command ends with its own
  // --output-file.
  bool output_file_examples = false;
  std::map<std::string, std::string> samples;  // example samples by flag kind word or flag name
  bool url_check = true, wrappers = false;
  bool every_call = false;  // `activation: every_call`: no once-guard
  bool keep_service = true, keep_profile = true, keep_utils = true;  // `keeps:` what activation stores
  bool api_client = true;   // `api_client: false`: the package offers no GetApiClient
  std::vector<std::pair<std::string, std::string>> texts;  // further texts of the hand-written wrappers
  std::vector<LeafOut> leaves;
  std::vector<GroupOut> groups;  // groups[0] is the root
  std::vector<size_t> separate;  // groups built on their own, outside the root's tree
  bool key_check = true;  // false: JSON and model flags are parsed, never checked for unknown keys
  // `allowed_keys: nested`: a model flag without `allowed:` is checked against its record's keys
  // and those of the records below it, not only the top level.
  bool nested_keys = false;
  // `user_agent_module: Owner/name`: X-Original-User-Agent is "<source host>/Owner/name/<version>"
  // (the host a setting of the pattern) instead of the program's plain identifier.
  std::string user_agent_module;
  bool empty_start_unsent = false;  // `empty_start: unsent`: an empty --start counts as not given
  // `instance_flag: {flag, id, text}`: the persistent flag naming the service instance that the
  // client's instance template is filled with; empty: the client has its own URL.
  std::string instance_flag, instance_flag_id, instance_flag_text;
  // `group_ids: own`: a nested group's ids are the prefix and its own word, not its path.
  bool own_group_ids = false;
  // `table_columns: {Record: [{Header: [Member...]}...]}`: the typed-table columns of a record,
  // each the first of its members found in the record's metadata, then its entity.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>> table_columns;
};

std::string Sym(std::string id) {
  for (auto& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return id;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Text(const YAML::Node& n, const std::string& key, const std::string& where) {
  if (!n[key]) Die(where + ": missing " + key);
  return n[key].as<std::string>();
}

// A sample value of one member type, as JSON, for example texts.
// `open`: the records being sampled further up; a record inside itself is sampled empty.
std::string SampleJson(const Api& api, const Type& t, std::set<std::string>& open, const std::string& key = "",
                       const std::set<std::string>* keys = nullptr);

// Every member of the record, those of the records within included, so an example shows all it
// takes; `keys`: the only top-level keys the flag's key check allows (null: all).
std::string SampleModelJson(const Api& api, const std::string& name, std::set<std::string>& open,
                            const std::set<std::string>* keys) {
  const Model& m = api.models[api.index.at(api.Decoded(name))];
  if (!open.insert(m.name).second) return "{}";
  std::vector<std::string> parts;
  for (const auto& f : m.fields) {
    if (keys != nullptr && !keys->contains(f.key)) continue;
    parts.push_back(Quote(f.key) + ":" + SampleJson(api, f.type, open, f.key));
  }
  open.erase(m.name);
  return "{" + fmt::format("{}", fmt::join(parts, ",")) + "}";
}

std::string SampleJson(const Api& api, const Type& t, std::set<std::string>& open, const std::string& key,
                       const std::set<std::string>* keys) {
  std::string one;
  if (t.model) {
    one = SampleModelJson(api, t.base, open, keys);
  } else if (t.base == "string") {
    // A patch step that the service could apply: an addition at a pointer.
    one = key == "op" ? "\"add\"" : key == "path" || key == "from" ? "\"/example\"" : "\"example\"";
  } else if (t.base == "int64" || t.base == "double" || t.base == "float32" || t.base == "duration") {
    one = "10";
  } else if (t.base == "bool") {
    one = "true";
  } else if (t.base == "date") {
    one = "\"2024-01-31\"";
  } else if (t.base == "datetime") {
    one = "\"2024-01-31T12:00:00Z\"";
  } else {
    one = "{\"key\":\"value\"}";  // any JSON: a value that is not empty, which a client may drop
  }
  if (t.shape == "List") return "[" + one + "]";
  if (t.shape == "ListList") return "[[" + one + "]]";
  if (t.shape == "Map") return "{\"key\":" + one + "}";
  if (t.shape == "MapList") return "{\"key\":[" + one + "]}";
  return one;
}

// The top-level keys of an allowed-keys list (its texts and the keys of its objects).
std::set<std::string> AllowedTopKeys(const std::string& allowed) {
  std::set<std::string> keys;
  for (const auto& n : YAML::Load(allowed)) {
    if (n.IsScalar()) keys.insert(n.as<std::string>());
    if (n.IsMap())
      for (const auto& kv : n) keys.insert(kv.first.as<std::string>());
  }
  return keys;
}

// The sample value of a flag in the example text; JSON and values with blanks in single quotes.
std::string SampleFlagValue(const Api& api, const std::string& kind, const std::string& flag, const Type& t,
                            const std::map<std::string, std::string>& samples, const std::string& allowed) {
  if (auto it = samples.find(flag); it != samples.end()) return it->second;
  // `id`: the sample of the identifier flags ("id", "...-id"), ahead of the texts' sample.
  if (kind == "kText" && (flag == "id" || flag.ends_with("-id")))
    if (auto it = samples.find("id"); it != samples.end()) return it->second;
  static const std::map<std::string, std::string> kWords = {{"kText", "text"}, {"kInt", "int"}, {"kFloat", "int"},
                                                            {"kBool", "bool"}, {"kList", "text"},
                                                            {"kJson", "json"}};
  if (auto w = kWords.find(kind); w != kWords.end())
    if (auto it = samples.find(w->second); it != samples.end()) return it->second;
  std::string v;
  bool quote = false;
  if (kind == "kText") {
    v = flag == "id" || flag.ends_with("-id") ? "5f0c2b7e-3d1a-4c8e-9b6f-2a7d4e1c8b90" : "example";
  } else if (kind == "kInt" || kind == "kFloat") {
    v = "10";
  } else if (kind == "kBool") {
    v = "true";
  } else if (kind == "kList") {
    v = t.base == "string" ? "example1,example2" : "1,2";
  } else if (kind == "kDate") {
    v = "2024-01-31";
  } else if (kind == "kDateTime") {
    v = "2024-01-31T12:00:00Z";
  } else if (kind == "kFile") {
    v = "path/to/file";
  } else if (kind == "kModel") {
    // A key the flag's check does not allow would only draw its warning.
    const std::set<std::string> keys = allowed.empty() ? std::set<std::string>() : AllowedTopKeys(allowed);
    std::set<std::string> open;
    v = SampleJson(api, t, open, "", allowed.empty() ? nullptr : &keys);
    quote = true;
  } else {
    v = t.shape == "List" ? "[{\"key\":\"value\"}]" : "{\"key\":\"value\"}";
    quote = true;
  }
  if (quote || v.find(' ') != std::string::npos) v = "'" + v + "'";
  return v;
}

// The flag's kind from the option member's type.
std::string FlagKindOf(const Api& api, const Type& t, std::string* allowed, std::string* model) {
  if (t.base == "stream") return "kFile";
  if (t.model) {
    if (t.shape != "One" && t.shape != "List" && t.shape != "Map")
      Die("model flags are one record, a list or a map of records: " + t.base);
    const Model& m = api.models[api.index.at(api.Decoded(t.base))];
    std::vector<std::string> keys;
    for (const auto& f : m.fields) keys.push_back(Quote(f.key));
    *allowed = "[" + fmt::format("{}", fmt::join(keys, ",")) + "]";
    *model = m.name;
    return "kModel";
  }
  if (t.shape == "List") return t.base == "any" || t.base == "object" ? "kJson" : "kList";
  if (t.shape != "One" || t.base == "any") return "kJson";
  if (t.base == "string") return "kText";
  if (t.base == "int64") return "kInt";
  if (t.base == "double" || t.base == "float32") return "kFloat";
  if (t.base == "duration") return "kInt";
  if (t.base == "bool") return "kBool";
  if (t.base == "date") return "kDate";
  if (t.base == "datetime") return "kDateTime";
  Die("no flag kind for type " + t.base);
}

// ---- commands: annotations, samples and checks declared once for a whole group ----

// The allowed-keys list of a record in its nested form: every JSON key, and for a key that holds
// a record or a list of records a one-member object mapping it to that record's own list. A
// record already open further up (a tree of itself) is left unchecked below that point.
std::string NestedAllowedKeys(const Api& api, const std::string& model, std::set<std::string>* open = nullptr) {
  std::set<std::string> mine;
  if (open == nullptr) open = &mine;
  const Model& m = api.models[api.index.at(api.Decoded(model))];
  open->insert(m.name);
  std::vector<std::string> keys;
  for (const auto& f : m.fields) {
    const bool nested = f.type.model && (f.type.shape == "One" || f.type.shape == "List") &&
                        api.index.contains(api.Decoded(f.type.base)) &&
                        !open->contains(api.models[api.index.at(api.Decoded(f.type.base))].name);
    keys.push_back(nested ? "{" + Quote(f.key) + ":" + NestedAllowedKeys(api, f.type.base, open) + "}" : Quote(f.key));
  }
  open->erase(m.name);
  return "[" + fmt::format("{}", fmt::join(keys, ",")) + "]";
}

// Options of the commands section that the leaves' parsing reads.
void LoadPatternOptions(const YAML::Node& root, Spec& s) {
  if (root["allowed_keys"]) {
    if (root["allowed_keys"].as<std::string>() != "nested") Die("commands.allowed_keys: nested");
    s.nested_keys = true;
  }
  if (root["user_agent_module"]) s.user_agent_module = root["user_agent_module"].as<std::string>();
  if (root["empty_start"]) {
    if (root["empty_start"].as<std::string>() != "unsent") Die("commands.empty_start: unsent");
    s.empty_start_unsent = true;
  }
}

// `word_annotations: {command: <key>, group: {key: <key>, groups: [<word>...]}}`: every leaf
// carries <key> with its command word (unless the leaf says `word_annotation: false`), and the
// leaves of the named groups also the group key with the group's word.
void ApplyWordAnnotations(const YAML::Node& root, Spec& s) {
  const YAML::Node w = root["word_annotations"];
  if (!w) return;
  const std::string command_key = w["command"] ? w["command"].as<std::string>() : "";
  std::string group_key;
  std::set<std::string> groups;
  if (w["group"]) {
    group_key = Text(w["group"], "key", "commands.word_annotations.group");
    for (auto g : w["group"]["groups"]) groups.insert(g.as<std::string>());
  }
  const YAML::Node leaves = root["leaves"];
  for (const auto& g : s.groups) {
    for (const auto& [is_group, idx] : g.children) {
      if (is_group) continue;
      LeafOut& l = s.leaves[idx];
      const YAML::Node decl = leaves[l.id];
      const bool plain = decl["word_annotation"] && !decl["word_annotation"].as<bool>();
      if (!command_key.empty() && !plain) l.annotations.emplace_back(command_key, l.word);
      if (groups.contains(g.word)) l.annotations.emplace_back(group_key, g.word);
    }
  }
}

// A sample for "output-file" shows the file commands' own --output-file last in their examples.
void AddOutputFileSamples(const YAML::Node& leaves, Spec& s) {
  auto sample = s.samples.find("output-file");
  if (sample == s.samples.end()) return;
  for (auto& l : s.leaves)
    if (l.file_result && !leaves[l.id]["example"]) l.example += " \\\n    --output-file=" + sample->second;
}

// The instance step of a client addressed per instance: the flag fills the template's one variable.
void LoadInstanceFlag(const YAML::Node& root, const Api& api, Spec& s) {
  const YAML::Node n = root["instance_flag"];
  if (!n) return;
  if (!api.client || api.client->instance_defaults.size() != 1)
    Die("commands.instance_flag needs a client instance_url with one variable");
  s.instance_flag = Text(n, "flag", "commands.instance_flag");
  s.instance_flag_id = Text(n, "id", "commands.instance_flag");
  s.instance_flag_text = Text(n, "text", "commands.instance_flag");
}

// The instance URL function of the package and the ServiceDecl members that name it.
void EmitInstanceURL(const Api& api, const Spec& s, std::ostream& c) {
  if (s.instance_flag.empty()) return;
  c << "::tessel::Result<std::string> InstanceURL(std::string instance) {\n"
    << "  return ::" << api.ns << "::ConstructInstanceURL({{" << Quote(api.client->instance_defaults.begin()->first)
    << ", std::move(instance)}});\n}\n\n";
}

std::string InstanceDeclFields(const Spec& s) {
  if (s.instance_flag.empty()) return {};
  return ",\n    .instance_flag = " + Quote(s.instance_flag) + ",\n    .instance_flag_id = " + Quote(s.instance_flag_id) +
         ",\n    .instance_url = &InstanceURL";
}

void LoadTableColumns(const YAML::Node& root, const Api& api, Spec& s) {
  for (auto entry : root["table_columns"]) {
    const std::string record = entry.first.as<std::string>();
    if (!api.index.contains(record)) Die("commands.table_columns: unknown record " + record);
    std::vector<std::pair<std::string, std::vector<std::string>>> columns;
    for (auto col : entry.second) {
      if (!col.IsMap() || col.size() != 1) Die("commands.table_columns." + record + ": a column is {Header: [Member...]}");
      // The pair by value: the iterator's arrow points into a temporary of the iterator.
      const auto header_and_members = *col.begin();
      std::vector<std::string> names;
      for (auto n : header_and_members.second) names.push_back(n.as<std::string>());
      columns.emplace_back(header_and_members.first.as<std::string>(), std::move(names));
    }
    s.table_columns.emplace_back(record, std::move(columns));
  }
}

// The registration of the declared columns, inside RegisterResults.
void EmitTableColumns(const Api& api, const Spec& s, std::ostream& c) {
  for (const auto& [record, columns] : s.table_columns) {
    c << "    (void)::tessel::utils::TryRegisterCustomTableFieldsGetter(::" << api.ns << "::" << record
      << "::Info(), [](const std::vector<::tessel::utils::TableField>&) {\n"
      << "      return std::vector<::tessel::utils::TableField>{";
    for (const auto& [header, names] : columns) {
      c << "::tessel::utils::Column(" << Quote(header) << ", {";
      for (const auto& n : names) c << Quote(n) << ", ";
      c << "}), ";
    }
    c << "};\n    });\n";
  }
}

// The group's own settings: names, service, activation, checks and texts.
void LoadSpecSettings(YAML::Node root, const Api& api, Spec& s) {
  s.package = Text(root, "package", "commands");
  s.ns = "tessel::" + s.package;
  std::string ns;
  for (char c : s.ns) ns += c == '/' ? std::string("::") : std::string(1, c == '-' ? '_' : c);
  s.ns = ns;
  s.group = Text(root, "group", "commands");
  s.prefix = root["id_prefix"] ? root["id_prefix"].as<std::string>() : s.group;
  if (root["samples"])
    for (auto t : root["samples"]) s.samples[t.first.as<std::string>()] = t.second.as<std::string>();
  s.service_name = api.client ? api.client->service : s.group;
  s.service_type = Text(root, "service_type", "commands");
  s.api_name = Text(root, "api_name", "commands");
  s.url_check = !root["url_check"] || root["url_check"].as<bool>();
  s.wrappers = root["wrappers"] && root["wrappers"].as<bool>();
  if (root["bad_url"]) s.bad_url = root["bad_url"].as<std::string>();
  if (root["userfs"]) s.userfs = root["userfs"].as<std::string>();
  if (root["api_date"]) {
    s.api_date = Text(root["api_date"], "date", "commands.api_date");
    s.api_date_text = Text(root["api_date"], "text", "commands.api_date");
  }
  if (root["update_examples"]) {
    if (root["update_examples"].as<std::string>() != "patch_fields") Die("commands.update_examples: patch_fields");
    s.patch_field_examples = true;
  }
  if (root["leaf_group"]) s.leaf_group = root["leaf_group"].as<std::string>();
  if (root["download_examples"]) {
    if (root["download_examples"].as<std::string>() != "output_file") Die("commands.download_examples: output_file");
    s.output_file_examples = true;
  }
  if (root["activation"]) {
    const std::string a = root["activation"].as<std::string>();
    if (a != "once" && a != "every_call") Die("commands.activation: once or every_call");
    s.every_call = a == "every_call";
  }
  if (root["keeps"]) {
    s.keep_service = s.keep_profile = s.keep_utils = false;
    for (auto k : root["keeps"]) {
      const std::string w = k.as<std::string>();
      if (w == "service") s.keep_service = true;
      else if (w == "profile") s.keep_profile = true;
      else if (w == "utils") s.keep_utils = true;
      else Die("commands.keeps: service, profile or utils, not " + w);
    }
  }
  if (root["api_client"]) s.api_client = root["api_client"].as<bool>();
  if (s.api_client && (!s.keep_service || !s.keep_utils)) Die("commands: GetApiClient needs the kept service and utils");
  s.key_check = !root["key_check"] || root["key_check"].as<bool>();
  LoadInstanceFlag(root, api, s);
  if (root["group_ids"]) {
    if (root["group_ids"].as<std::string>() != "own") Die("commands.group_ids: own");
    s.own_group_ids = true;
  }
  if (root["short"]) s.root_short = root["short"].as<std::string>();
  if (root["long"]) s.root_long = root["long"].as<std::string>();
  if (root["texts"])
    for (auto t : root["texts"]) s.texts.emplace_back(t.first.as<std::string>(), t.second.as<std::string>());
  LoadPatternOptions(root, s);
  LoadTableColumns(root, api, s);
}

// One flag of a leaf: short form {"name short Member [required] [hidden] [selects]": description};
// long form with `flag`, `text` and optionally `allowed` (a JSON key list, or none) and `sample`.
FlagOut LoadFlag(YAML::Node fl, const std::string& cid, const LeafOut& leaf, const Operation& op, const Api& api,
                 const Spec& s) {
  const bool long_form = fl.IsMap() && fl["flag"];
  if (!fl.IsMap() || (!long_form && fl.size() != 1))
    Die(cid + ": a flag is one \"name short Member [required] [hidden]\": description");
  const std::string spec = long_form ? fl["flag"].as<std::string>() : fl.begin()->first.as<std::string>();
  std::istringstream in(spec);
  std::vector<std::string> w2;
  for (std::string x; in >> x;) w2.push_back(x);
  if (w2.size() < 3 || w2.size() > 6) Die(cid + ": bad flag " + spec);
  FlagOut f;
  f.name = w2[0];
  f.shorthand = w2[1] == "-" ? "" : w2[1];
  f.member = w2[2];
  for (size_t k = 3; k < w2.size(); ++k) {
    if (w2[k] == "required" && !f.required) f.required = true;
    else if (w2[k] == "hidden" && !f.hidden) f.hidden = true;
    else if (w2[k] == "selects" && !f.selects) f.selects = true;
    else Die(cid + ": bad flag " + spec);
  }
  f.desc = long_form ? Text(fl, "text", cid + " " + f.name) : fl.begin()->second.as<std::string>();
  f.desc_id = cid + "-" + f.name + "-flag-description";
  std::ranges::replace(f.desc_id, '_', '-');  // catalogue ids are kebab case; an old flag name may not be
  const Field* field = nullptr;
  // "Record.Member": a member of the leaf's patch request.
  if (auto dot = f.member.find('.'); dot != std::string::npos) {
    if (f.member.substr(0, dot) != leaf.patch) Die(cid + ": " + f.member + " is not a member of the patch request");
    f.member = f.member.substr(dot + 1);
    f.patch = true;
    f.body = true;
    for (const auto& mf : api.models[api.index.at(leaf.patch)].fields)
      if (mf.member == f.member) field = &mf;
    if (field == nullptr) Die(cid + ": " + leaf.patch + " has no member " + f.member);
  } else {
    for (const auto& pr : op.params)
      if (pr.field.member == f.member) {
        field = &pr.field;
        f.body = pr.in == "Body" || pr.in == "Json";
      }
    if (field == nullptr) Die(cid + ": " + leaf.op + " has no option " + f.member);
  }
  f.type = FlagKindOf(api, field->type, &f.allowed, &f.model);
  if (s.nested_keys && f.type == "kModel") f.allowed = NestedAllowedKeys(api, f.model);
  if (f.selects && f.type != "kText" && f.type != "kList") Die(cid + ": only a text or list flag selects: " + f.name);
  if (long_form && fl["allowed"]) {
    if (f.type != "kModel") Die(cid + ": allowed keys on a flag that is no model: " + f.name);
    const std::string allowed = fl["allowed"].as<std::string>();
    f.allowed = allowed == "none" ? "" : allowed;
  }
  if (long_form && fl["hidden"]) f.hidden = fl["hidden"].as<bool>();
  if (long_form && fl["deprecated"]) f.deprecated = fl["deprecated"].as<std::string>();
  if (long_form && fl["secret"]) f.secret = fl["secret"].as<bool>();
  if (long_form && fl["old_name"]) {
    if (fl["old_name"].as<std::string>() != "wins_when_not_empty")
      Die(cid + ": old_name: wins_when_not_empty, for " + f.name);
    f.old_name_replaces = true;
  }
  if (!s.key_check) {
    if (long_form && fl["allowed"] && fl["allowed"].as<std::string>() != "none")
      Die(cid + ": allowed keys in a group without key checks: " + f.name);
    f.allowed.clear();
  }
  f.sample = long_form && fl["sample"] ? fl["sample"].as<std::string>()
                                       : SampleFlagValue(api, f.type, f.name, field->type, s.samples, f.allowed);
  // The body's media type: one the client accepts beside the body the example sends.
  if (!(long_form && fl["sample"]) && !f.patch)
    for (const auto& pr : op.params)
      if (pr.field.member == f.member && pr.in == "Header" && pr.field.key == "Content-Type") {
        const bool json = std::ranges::any_of(op.params, [](const Param& q) { return q.in == "Json"; });
        f.sample = json ? "application/json" : "application/octet-stream";
      }
  return f;
}

// A deprecated flag on the member of another flag is that flag's old name.
void LinkOldNames(const std::string& cid, LeafOut& leaf) {
  for (auto& f : leaf.flags) {
    if (f.deprecated.empty()) continue;
    for (const auto& g : leaf.flags)
      if (&g != &f && g.deprecated.empty() && g.member == f.member && g.patch == f.patch) f.alias_of = g.name;
    if (!f.alias_of.empty() && f.type != "kText") Die(cid + ": an old name of a flag is a text flag: " + f.name);
    if (f.old_name_replaces && f.alias_of.empty()) Die(cid + ": old_name on a flag that is no old name: " + f.name);
  }
}

// The first line names the command path (`shown_path`); one line per flag in declaration order.
// `example_flags`: only these flags, in this order; `example`: the whole text.
std::string LeafExample(const YAML::Node& l, const std::string& cid, const LeafOut& leaf, const std::string& shown_path,
                        const Spec& s) {
  std::string example = "   tessel " + shown_path + " " + leaf.word;
  std::vector<const FlagOut*> shown;
  if (l["example_flags"]) {
    for (auto n : l["example_flags"]) {
      const FlagOut* found = nullptr;
      for (const auto& f : leaf.flags)
        if (f.name == n.as<std::string>()) found = &f;
      if (found == nullptr) Die(cid + ": example_flags names no flag " + n.as<std::string>());
      shown.push_back(found);
    }
  } else {
    const bool fields_only = s.patch_field_examples && !leaf.patch.empty();
    for (const auto& f : leaf.flags)
      if (!f.hidden && f.deprecated.empty() && (!fields_only || f.patch)) shown.push_back(&f);
  }
  // An example runs as printed: a required flag a shortened list leaves out comes first.
  std::vector<const FlagOut*> missing;
  for (const auto& f : leaf.flags)
    if (f.required && !f.hidden && std::ranges::find(shown, &f) == shown.end()) missing.push_back(&f);
  shown.insert(shown.begin(), missing.begin(), missing.end());
  for (const FlagOut* f : shown) example += " \\\n    --" + f->name + "=" + f->sample;
  if (s.output_file_examples && leaf.file_result) {
    auto it = s.samples.find("output-file");
    example += " \\\n    --output-file=" + (it != s.samples.end() ? it->second : std::string("path/to/file"));
  }
  if (l["example"]) example = l["example"].as<std::string>();
  return example;
}

// The command tree: each group's children, the leaves read from their declarations.
struct TreeLoader {
  const Api& api;
  Spec& s;
  const YAML::Node leaves;
  std::set<std::string> used;  // the leaves the tree has placed

  LeafOut Leaf(const std::string& cid, const std::string& w, const std::string& shown_path) {
    const YAML::Node l = leaves[cid];
    if (!l) Die("no declaration of command " + cid);
    if (!used.insert(cid).second) Die("command declared twice in the tree: " + cid);
    LeafOut leaf;
    leaf.word = w;
    leaf.id = cid;
    leaf.sym = Sym(cid);
    leaf.op = Text(l, "operation", cid);
    leaf.short_text = Text(l, "short", cid);
    leaf.long_text = Text(l, "long", cid);
    leaf.all_pages = l["all_pages"] && l["all_pages"].as<bool>();
    if (l["use"]) leaf.use = l["use"].as<std::string>();
    if (l["patch"]) leaf.patch = l["patch"].as<std::string>();
    if (!leaf.patch.empty() && !api.index.contains(leaf.patch)) Die(cid + ": unknown patch request " + leaf.patch);
    const Operation* op = nullptr;
    for (const auto& o : api.operations)
      if (o.name == leaf.op) op = &o;
    if (op == nullptr) Die(cid + ": unknown operation " + leaf.op);
    leaf.no_body = op->result == "none";
    leaf.file_result = op->result == "stream";
    if (l["columns"])
      for (auto c : l["columns"]) leaf.columns.push_back(c.as<std::string>());
    if (l["annotations"])
      for (auto a : l["annotations"]) leaf.annotations.emplace_back(a.first.as<std::string>(), a.second.as<std::string>());
    if (leaf.all_pages) {
      const PagerDecl* pager = nullptr;
      for (const auto& pd : api.pagers)
        if (pd.operation == leaf.op) pager = &pd;
      if (pager == nullptr) Die(cid + ": all_pages without a pager of " + leaf.op);
      leaf.pager_name = pager->name;
    }
    if (l["flags"])
      for (auto fl : l["flags"]) leaf.flags.push_back(LoadFlag(fl, cid, leaf, *op, api, s));
    LinkOldNames(cid, leaf);
    leaf.example = LeafExample(l, cid, leaf, shown_path, s);
    return leaf;
  }

  size_t Group(const YAML::Node& children, const std::string& id, const std::string& word, const std::string& path) {
    size_t gi = s.groups.size();
    s.groups.push_back({word, id, "", "", "kGroup_" + Sym(id), {}});
    for (const auto& child : children) {
      if (child.IsScalar()) {
        std::string w = child.as<std::string>();
        const bool under_leaf_group = gi == 0 && !s.leaf_group.empty();
        std::string cid = (under_leaf_group ? id + "-" + s.leaf_group : id) + "-" + w;
        LeafOut leaf = Leaf(cid, w, under_leaf_group ? path + " " + s.leaf_group : path);
        size_t li = s.leaves.size();
        s.leaves.push_back(std::move(leaf));
        s.groups[gi].children.emplace_back(false, li);
      } else if (child.IsMap() && child.size() == 1) {
        auto it = child.begin();
        std::string w = it->first.as<std::string>();
        std::string gid = (s.own_group_ids ? s.prefix : id) + "-" + w;
        size_t sub = Group(it->second["children"], gid, w, path + " " + w);
        s.groups[sub].short_text = Text(it->second, "short", gid);
        s.groups[sub].long_text = Text(it->second, "long", gid);
        s.groups[gi].children.emplace_back(true, sub);
      } else {
        Die(id + ": a tree entry is a command word or one sub-group");
      }
    }
    return gi;
  }

  // Groups of the package that the root does not carry; each is built on its own.
  void SeparateGroups(YAML::Node groups) {
    for (const auto& entry : groups) {
      if (!entry.IsMap() || entry.size() != 1) Die("commands.groups: an entry is one group");
      auto it = entry.begin();
      std::string w = it->first.as<std::string>();
      std::string gid = s.prefix + "-" + w;
      size_t gi = Group(it->second["children"], gid, w, s.group + " " + w);
      s.groups[gi].short_text = Text(it->second, "short", gid);
      s.groups[gi].long_text = Text(it->second, "long", gid);
      s.separate.push_back(gi);
    }
  }

  void CheckAllPlaced() const {
    for (auto it : leaves)
      if (!used.contains(it.first.as<std::string>())) Die("command not in the tree: " + it.first.as<std::string>());
  }
};

Spec LoadSpec(const std::string& path, const Api& api) {
  YAML::Node root = YAML::LoadFile(path)["commands"];
  Spec s;
  if (!root) return s;
  LoadSpecSettings(root, api, s);
  TreeLoader tree{api, s, root["leaves"], {}};
  tree.Group(root["tree"], s.prefix, s.group, s.group);
  if (root["groups"]) tree.SeparateGroups(root["groups"]);
  tree.CheckAllPlaced();
  ApplyWordAnnotations(root, s);
  AddOutputFileSamples(tree.leaves, s);
  return s;
}

void EmitCatalogue(const Spec& s, std::ostream& o) {
  std::vector<std::pair<std::string, std::string>> e;
  if (!s.root_short.empty()) e.emplace_back(s.prefix + "-short-description", s.root_short);
  if (!s.root_long.empty()) e.emplace_back(s.prefix + "-long-description", s.root_long);
  if (!s.bad_url.empty()) e.emplace_back(s.prefix + "-bad-url-error-message", s.bad_url);
  if (!s.userfs.empty()) e.emplace_back(s.prefix + "-userfs-global-flag-description", s.userfs);
  if (!s.api_date.empty()) e.emplace_back(s.prefix + "-version-global-flag-description", s.api_date_text);
  if (!s.instance_flag.empty()) e.emplace_back(s.instance_flag_id, s.instance_flag_text);
  for (size_t i = 1; i < s.groups.size(); ++i) {
    e.emplace_back(s.groups[i].id + "-group-short-description", s.groups[i].short_text);
    e.emplace_back(s.groups[i].id + "-group-long-description", s.groups[i].long_text);
  }
  for (const auto& l : s.leaves) {
    e.emplace_back(l.id + "-command-short-description", l.short_text);
    e.emplace_back(l.id + "-command-long-description", l.long_text);
    for (const auto& f : l.flags) e.emplace_back(f.desc_id, f.desc);
    if (l.all_pages) {
      std::string name = l.id.substr(s.prefix.size() + 1);
      if (!s.leaf_group.empty() && name.starts_with(s.leaf_group + "-")) name = name.substr(s.leaf_group.size() + 1);
      e.emplace_back(l.id + "-all-pages-flag-description", "Invoke multiple requests to display all pages of the collection for " + name + ".");
    }
  }
  for (const auto& t : s.texts) e.push_back(t);
  // Two commands may name one text id ("a-b" + "-c-..." and "a" + "-b-c-..."): once, with one text.
  std::map<std::string, std::string> seen;
  std::erase_if(e, [&](const std::pair<std::string, std::string>& entry) {
    auto [it, fresh] = seen.emplace(entry.first, entry.second);
    if (!fresh && it->second != entry.second) Die("text id " + entry.first + " has two different texts");
    return !fresh;
  });
  o << "[\n";
  for (size_t i = 0; i < e.size(); ++i)
    o << "  {\"id\": " << Quote(e[i].first) << ", \"translation\": " << Quote(e[i].second) << "}"
      << (i + 1 < e.size() ? ",\n" : "\n");
  o << "]\n";
}

// ---- commands cut into units: the leaves (and the results they register) spread over `units`
// sources; unit 0 keeps the tree, the service and its own share, and reaches the others' leaves
// through external declarations in `command_units`.
struct CommandUnits {
  int count = 1;
  std::vector<int> of_leaf;                     // the unit of each leaf
  std::vector<std::ostringstream> texts;        // units 1..count-1; [0] unused
  std::vector<std::set<std::string>> results;   // the results each unit registers
};

CommandUnits PlanCommandUnits(const Api& api, const Spec& s, int count) {
  CommandUnits u;
  u.count = std::max(1, std::min<int>(count, static_cast<int>(s.leaves.size())));
  u.texts.resize(u.count);
  u.results.resize(u.count);
  std::set<std::string> seen;
  for (size_t i = 0; i < s.leaves.size(); ++i) {
    const int unit = static_cast<int>(i * u.count / s.leaves.size());
    u.of_leaf.push_back(unit);
    for (const auto& o : api.operations)
      if (o.name == s.leaves[i].op && api.index.contains(o.result) && seen.insert(o.result).second)
        u.results[unit].insert(o.result);
  }
  return u;
}

std::string CommandUnitOpening(const Api& api, const Spec& s) {
  return "// Generated by apigen --commands from " + api.stem + ".yaml. Do not edit.\n#include \"" + s.package + "/" +
         api.stem + "_commands.h\"\n\n#include \"core/base_service.h\"\n#include \"core/context.h\"\n"
         "#include \"lib/json/json.h\"\n#include \"utils/result.h\"\n\nnamespace " + s.ns +
         " {\nnamespace command_units {\n\nnamespace pattern = ::tessel::plugin::commands::pattern;\n"
         "using pattern::FlagType;\n\n";
}

// Unit 0's view of the other units: their leaves' declarations and result registrations.
std::string CommandUnitDeclarations(const Spec& s, const CommandUnits& u) {
  if (u.count == 1) return "";
  std::string out = "namespace command_units {\n";
  for (size_t i = 0; i < s.leaves.size(); ++i)
    if (u.of_leaf[i] != 0)
      out += "extern const ::tessel::plugin::commands::pattern::CommandDecl kCommand_" + s.leaves[i].sym + ";\n";
  for (int k = 1; k < u.count; ++k) out += "void RegisterResults" + std::to_string(k) + "();\n";
  return out + "}  // namespace command_units\n\n";
}

// A client that needs the API date on every call: made with it, and GetApiClient takes one.
bool DatedClient(const Api& api) {
  bool dated = false;
  for (const auto& q : api.client->query_options)
    dated = dated || (q.member == "Version" && q.type.base == "date" && q.req != "Optional");
  return dated;
}

bool HasUserfsOption(const Api& api) {
  bool has_userfs_option = false;
  for (const auto& q : api.client->query_options) has_userfs_option = has_userfs_option || q.member == "Userfs";
  return has_userfs_option;
}

// The options member that holds a leaf's patch list: the operation's JSON body of patch operations.
std::string PatchListMember(const Api& api, const LeafOut& l) {
  std::string list;
  for (const auto& o : api.operations)
    if (o.name == l.op)
      for (const auto& p : o.params)
        if (p.in == "Json" && p.field.type.base == "JSONPatchOperation") list = p.field.member;
  if (list.empty()) Die(l.id + ": the patch needs a JSON body of JSONPatchOperation in " + l.op);
  return list;
}

// What the commands need of the client: a client, its date option for `api_date`, a patch list
// for every patch request, its Userfs option for `userfs`.
void CheckCommands(const Api& api, const Spec& s) {
  if (!api.client) Die("commands need a client section");
  if (!s.api_date.empty() && !DatedClient(api)) Die(s.group + ": api_date needs a required client date option Version");
  for (const auto& l : s.leaves)
    if (!l.patch.empty()) PatchListMember(api, l);
  if (!s.userfs.empty() && !HasUserfsOption(api)) Die(s.group + ": userfs needs the client query option Userfs");
}

std::string ApiClientParams(const Api& api) {
  return DatedClient(api) ? "const ::tessel::lib::model::Date& version" : "";
}

void EmitCommandsHeader(const Api& api, const Spec& s, std::ostream& h) {
  const std::string& cl = api.client->name;
  const std::string sdk = "::" + api.ns;
  h << "// Generated by apigen --commands from " << api.stem << ".yaml. Do not edit.\n#pragma once\n"
    << "#include <memory>\n#include <optional>\n#include <string>\n#include <string_view>\n\n"
    << "#include \"lib/cli/command.h\"\n#include \"plugin/commands/pattern/pattern.h\"\n"
    << "#include \"" << api.package << "/" << api.stem << ".h\"\n#include \"utils/utils.h\"\n\n"
    << "namespace tessel::sdk::config {\nstruct Configuration;\nstruct ActiveService;\nstruct Profile;\n"
    << "class AuthenticatorProviderUtils;\n}  // namespace tessel::sdk::config\n\n"
    << "namespace " << s.ns << " {\n\n"
    << "inline constexpr std::string_view serviceName = " << Quote(s.service_name) << ";\n\n"
    << "const ::tessel::plugin::commands::pattern::ServiceDecl& Declarations();\n"
    << "// The runners of the built tree.\n::tessel::plugin::commands::pattern::ServiceRuntime& Runtime();\n"
    << "// The client every sender calls, made by the running command's command helper.\n"
    << "std::shared_ptr<" << sdk << "::" << cl << ">& ServiceInstance();\n"
    << "std::unique_ptr<::tessel::lib::cli::Command> Get" << cl << "Command(::tessel::utils::Utils& u);\n"
    << "// Activates the service once per process; answers the configuration's error.\n"
    << "::tessel::Status InitService(::tessel::sdk::config::Configuration& config, ::tessel::utils::Utils& u,\n"
    << "                             ::tessel::sdk::config::AuthenticatorProviderUtils& provider);\n"
    << "// InitService; a failure ends the process.\n"
    << "void InitServiceOrDie(::tessel::sdk::config::Configuration& config, ::tessel::utils::Utils& u,\n"
    << "                      ::tessel::sdk::config::AuthenticatorProviderUtils& provider);\n"
    << "const ::tessel::sdk::config::ActiveService* ActiveService();\n"
    << "const ::tessel::sdk::config::Profile* ActiveProfile();\n"
    << "// Moves the activated service to another URL (a git-based project's user file system).\n"
    << "void SetActiveServiceURL(std::string url);\n"
    << "// Records the profile without activating (the legacy branch of the activation hook).\n"
    << "void SetActiveProfile(const ::tessel::sdk::config::Profile* profile);\n"
    << (s.api_client ? "// A new client for other packages; ends the process when the service was never activated.\n"
                       "std::shared_ptr<" + sdk + "::" + cl + "> GetApiClient(" + ApiClientParams(api) + ");\n" : std::string())
    << "// Forgets the activation (tests).\nvoid ResetPackageState();\n"
    << "// A group of the package outside the root's tree, by its word; null when there is none.\n"
    << "const ::tessel::plugin::commands::pattern::GroupDecl* SeparateGroup(std::string_view word);\n";
  if (s.wrappers) h << "// Hand-written: adjusts the built runners and commands.\nvoid ApplyWrappers(::tessel::plugin::commands::pattern::ServiceRuntime& runtime);\n";
  h << "\n}  // namespace " << s.ns << "\n";
}

// The source's includes and the package's activation state.
void EmitCommandsOpening(const Api& api, const Spec& s, const CommandUnits& units, std::ostream& c) {
  c << "// Generated by apigen --commands from " << api.stem << ".yaml. Do not edit.\n"
    << "#include \"" << s.package << "/" << api.stem << "_commands.h\"\n\n#include <iostream>\n\n"
    << "#include \"core/base_service.h\"\n#include \"core/context.h\"\n#include \"lib/json/json.h\"\n"
    << "#include \"sdk/config/config.h\"\n#include \"utils/result.h\"\n"
    << (s.table_columns.empty() ? "" : "#include \"utils/table_fields.h\"\n") << "\n"
    << "namespace " << s.ns << " {\n" << CommandUnitDeclarations(s, units)
    << "namespace {\n\nnamespace pattern = ::tessel::plugin::commands::pattern;\n"
    << "using pattern::FlagType;\n" << (units.count > 1 ? "using namespace command_units;\n" : "") << "\n"
    << "bool g_activated = false;\n"
    << "// Function-local: a start that never activates the package registers no exit-time destructor\n"
    << "// for them (each would touch a page of its own at exit).\n"
    << "std::optional<::tessel::sdk::config::ActiveService>& ActiveState() {\n"
    << "  static std::optional<::tessel::sdk::config::ActiveService> active;\n  return active;\n}\n"
    << "std::optional<::tessel::sdk::config::Profile>& ProfileState() {\n"
    << "  static std::optional<::tessel::sdk::config::Profile> profile;\n  return profile;\n}\n"
    << "::tessel::utils::Utils* g_utils = nullptr;\n\n";
}

// A leaf's senders, patch filler, tables and declaration, in the unit that holds it.
void EmitLeaf(const Api& api, const LeafOut& l, bool in_unit_0, std::ostream& c) {
  const std::string sdk = "::" + api.ns;
  std::string opts = sdk + "::" + OptName(FindOp(api, l.op));
  c << "pattern::SendOutcome Send_" << l.sym << "(void* o) {\n"
    << "  auto r = ServiceInstance()->" << l.op << "WithContext(::tessel::core::Context::Background(), static_cast<const "
    << opts << "*>(o));\n  return {std::move(r.response), std::move(r.error)};\n}\n";
  if (l.all_pages) {
    c << "pattern::SendOutcome SendAll_" << l.sym << "(void* o) {\n"
      << "  return pattern::SendAllPages(ServiceInstance()->New" << l.pager_name << "(static_cast<const " << opts
      << "*>(o)));\n}\n";
  }
  if (!l.patch.empty()) {
    const std::string req = sdk + "::" + l.patch;
    const std::string list = PatchListMember(api, l);
    c << "void Patch_" << l.sym << "(const void* request, void* o) {\n"
      << "  auto* options = static_cast<" << opts << "*>(o);\n"
      << "  if (!options->" << list << ") options->" << list << " = ServiceInstance()->New" << l.patch
      << "Patch(static_cast<const " << req << "*>(request));\n}\n";
  }
  if (!l.flags.empty()) {
    c << "constexpr pattern::FlagDecl kFlags_" << l.sym << "[] = {\n";
    for (const auto& f : l.flags)
      c << "    {" << Quote(f.name) << ", " << Quote(f.shorthand) << ", " << Quote(f.member) << ", FlagType::" << f.type
        << ", " << (f.required ? "true" : "false") << ", " << Quote(f.desc_id) << ", " << Quote(f.allowed) << ", "
        << Quote(f.model) << ", " << (f.patch ? "true" : "false") << ", "
        << (f.body ? "true" : "false") << ", " << (f.hidden ? "true" : "false") << ", " << Quote(f.deprecated) << ", "
        << Quote(f.alias_of) << ", " << (f.secret ? "true" : "false")
        << (f.old_name_replaces || f.selects ? ", nullptr, " : "")
        << (f.old_name_replaces ? "true" : f.selects ? "false" : "") << (f.selects ? ", true" : "") << "},\n";
    c << "};\n";
  }
  if (!l.annotations.empty()) {
    c << "constexpr pattern::Annotation kAnnotations_" << l.sym << "[] = {\n";
    for (const auto& [k, v] : l.annotations) c << "    {" << Quote(k) << ", " << Quote(v) << "},\n";
    c << "};\n";
  }
  if (!l.columns.empty()) {
    c << "constexpr std::string_view kColumns_" << l.sym << "[] = {";
    for (const auto& col : l.columns) c << Quote(col) << ", ";
    c << "};\n";
  }
  if (!in_unit_0) c << "extern const pattern::CommandDecl kCommand_" << l.sym << ";\n";
  c << "const pattern::CommandDecl kCommand_" << l.sym << " = {\n    .word = " << Quote(l.word) << ",\n    .id = "
    << Quote(l.id) << ",\n";
  if (!l.flags.empty()) c << "    .flags = kFlags_" << l.sym << ",\n";
  if (!l.annotations.empty()) c << "    .annotations = kAnnotations_" << l.sym << ",\n";
  if (!l.columns.empty()) c << "    .columns = kColumns_" << l.sym << ",\n";
  c << "    .operation = {&" << opts << "::Info, &Send_" << l.sym << ", " << (l.all_pages ? "&SendAll_" + l.sym : "nullptr")
    << ", " << (l.no_body ? "true" : "false") << "},\n    .all_pages = " << (l.all_pages ? "true" : "false")
    << ",\n    .file_result = " << (l.file_result ? "true" : "false") << ",\n    .example = " << Quote(l.example);
  if (!l.use.empty()) c << ",\n    .use = " << Quote(l.use);
  if (!l.patch.empty())
    c << ",\n    .patch = {&" << sdk << "::" << l.patch << "::Info, &Patch_" << l.sym << "}";
  c << "};\n\n";
}

// A group's table of children and its declaration, sub-groups before the groups that hold them.
void EmitGroup(const Spec& s, size_t gi, std::ostream& c) {
  const GroupOut& g = s.groups[gi];
  for (const auto& [is_group, idx] : g.children)
    if (is_group) EmitGroup(s, idx, c);
  c << "const pattern::TreeEntry kChildren_" << Sym(g.id) << "[] = {\n";
  for (const auto& [is_group, idx] : g.children) {
    if (is_group)
      c << "    {.group = &" << s.groups[idx].sym << "},\n";
    else
      c << "    {.command = &kCommand_" << s.leaves[idx].sym << "},\n";
  }
  c << "};\n";
  if (gi != 0)
    c << "const pattern::GroupDecl " << g.sym << " = {" << Quote(g.word) << ", " << Quote(g.id) << ", kChildren_"
      << Sym(g.id) << "};\n\n";
}

// Every answer record of the commands prints through its declaration, never as the JSON came:
// each unit registers its own, unit 0 calls them all.
void EmitResultRegistration(const Api& api, const Spec& s, CommandUnits& units, std::ostream& c) {
  const std::string sdk = "::" + api.ns;
  for (int k = 1; k < units.count; ++k) {
    units.texts[k] << "void RegisterResults" << k << "() {\n";
    for (const auto& r : units.results[k])
      units.texts[k] << "  ::tessel::utils::RegisterResultType<" << sdk << "::" << r << ">();\n";
    units.texts[k] << "}\n\n}  // namespace command_units\n}  // namespace " << s.ns << "\n";
  }
  c << "void RegisterResults() {\n  static const bool done = [] {\n";
  for (const auto& r : units.results[0]) c << "    ::tessel::utils::RegisterResultType<" << sdk << "::" << r << ">();\n";
  for (int k = 1; k < units.count; ++k) c << "    command_units::RegisterResults" << k << "();\n";
  EmitTableColumns(api, s, c);
  c << "    return true;\n  }();\n  (void)done;\n}\n\n";
}

// The makers of the client the senders call: by URL and credentials, and with the API date.
void EmitInstanceMakers(const Api& api, std::ostream& c) {
  const std::string& cl = api.client->name;
  const std::string sdk = "::" + api.ns;
  c << "\n::tessel::Result<std::shared_ptr<::tessel::core::BaseService>> CreateInstance(std::string url, "
    << "std::shared_ptr<::tessel::core::Authenticator> auth, std::optional<bool> userfs) {\n"
    << "  " << sdk << "::" << cl << "Options options;\n  options.URL = std::move(url);\n"
    << "  options.Authenticator = std::move(auth);\n"
    << (HasUserfsOption(api) ? "  options.Userfs = userfs;\n" : "  (void)userfs;\n")
    << "  auto client = " << sdk << "::New" << cl << "UsingExternalConfig(options);\n"
    << "  if (!client) return std::unexpected(client.error());\n"
    << "  ServiceInstance() = *client;\n  return (*client)->Service;\n}\n\n";
}

void EmitDatedInstanceMaker(const Api& api, std::ostream& c) {
  if (!DatedClient(api)) return;
  const std::string& cl = api.client->name;
  const std::string sdk = "::" + api.ns;
  c << "::tessel::Result<std::shared_ptr<::tessel::core::BaseService>> CreateDatedInstance(std::string url, "
       "std::shared_ptr<::tessel::core::Authenticator> auth, std::optional<::tessel::lib::model::Date> version) {\n"
       "  " + sdk + "::" + cl + "Options options;\n  options.URL = std::move(url);\n"
       "  options.Authenticator = std::move(auth);\n  options.Version = version;\n"
       "  auto client = " + sdk + "::New" + cl + "UsingExternalConfig(options);\n"
       "  if (!client) return std::unexpected(client.error());\n"
       "  ServiceInstance() = *client;\n  return (*client)->Service;\n}\n\n";
}

void EmitServiceDecl(const Api& api, const Spec& s, std::ostream& c) {
  const std::string& cl = api.client->name;
  const std::string sdk = "::" + api.ns;
  c << "::tessel::Result<std::string> URLForRegion(std::string_view region) {\n"
    << "  return " << sdk << "::" << cl << "().GetServiceURLForRegion(region);\n}\n\n"
    << "const pattern::ServiceDecl kService = {\n    .group = " << Quote(s.group) << ",\n    .service_name = "
    << Quote(s.service_name) << ",\n    .service_type = " << Quote(s.service_type) << ",\n    .api_name = "
    << Quote(s.api_name) << ",\n    .url_check = " << (s.url_check ? "true" : "false") << ",\n    .bad_url_message_id = "
    << Quote(s.bad_url.empty() ? "" : s.prefix + "-bad-url-error-message") << ",\n    .userfs_flag_id = "
    << Quote(s.userfs.empty() ? "" : s.prefix + "-userfs-global-flag-description") << ",\n    .children = kChildren_"
    << Sym(s.prefix) << ",\n    .id_prefix = " << Quote(s.prefix) << ",\n    .client = {&CreateInstance, &URLForRegion" << (DatedClient(api) ? ", &CreateDatedInstance" : "") << "},\n    .register_results = &RegisterResults"
    << (s.api_date.empty() ? std::string()
                           : ",\n    .version_flag_id = " + Quote(s.prefix + "-version-global-flag-description") +
                                 ",\n    .api_date = " + Quote(s.api_date))
    << (s.user_agent_module.empty() ? std::string() : ",\n    .user_agent_module = " + Quote(s.user_agent_module))
    << (s.empty_start_unsent ? ",\n    .empty_start_unsent = true" : "")
    << InstanceDeclFields(s) << "};\n\n";
}

// The package's interface: the declarations, the runtime, the activation and what it keeps.
void EmitPackageFunctions(const Api& api, const Spec& s, std::ostream& c) {
  const std::string& cl = api.client->name;
  const std::string sdk = "::" + api.ns;
  c << "const pattern::ServiceDecl& Declarations() { return kService; }\n\n"
    << "pattern::ServiceRuntime& Runtime() {\n  static pattern::ServiceRuntime runtime;\n  return runtime;\n}\n\n"
    << "std::shared_ptr<" << sdk << "::" << cl << ">& ServiceInstance() {\n  static std::shared_ptr<" << sdk << "::" << cl
    << "> instance;\n  return instance;\n}\n\n"
    << "std::unique_ptr<::tessel::lib::cli::Command> Get" << cl << "Command(::tessel::utils::Utils& u) {\n"
    << "  return pattern::BuildService(kService, u, Runtime(), " << (s.wrappers ? "&ApplyWrappers" : "nullptr") << ");\n}\n\n"
    << "::tessel::Status InitService(::tessel::sdk::config::Configuration& config, ::tessel::utils::Utils& u,\n"
    << "                             ::tessel::sdk::config::AuthenticatorProviderUtils& provider) {\n"
    << (s.every_call ? "" : "  if (g_activated) return ::tessel::Ok();\n")
    << "  auto active = config.ActivateServiceByTypeAndName(" << Quote(s.service_type) << ", serviceName, provider);\n"
    << "  if (!active) return std::unexpected(active.error());\n"
    << "  g_activated = true;\n"
    << (s.keep_service ? "  ActiveState() = std::move(*active);\n" : "")
    << (s.keep_profile ? "  if (const auto* profile = config.FindCurrentProfile()) ProfileState() = *profile; else ProfileState().reset();\n" : "")
    << (s.keep_utils ? "  g_utils = &u;\n" : "  (void)u;\n") << "  return ::tessel::Ok();\n}\n\n"
    << "void InitServiceOrDie(::tessel::sdk::config::Configuration& config, ::tessel::utils::Utils& u,\n"
    << "                      ::tessel::sdk::config::AuthenticatorProviderUtils& provider) {\n"
    << "  if (auto st = InitService(config, u, provider); !st) u.Fail(st.error(), \"Error activating "
    << s.service_type << " service\");\n}\n\n"
    << "const ::tessel::sdk::config::ActiveService* ActiveService() { return ActiveState() ? &*ActiveState() : nullptr; }\n"
    << "const ::tessel::sdk::config::Profile* ActiveProfile() { return ProfileState() ? &*ProfileState() : nullptr; }\n\n"
    << "void SetActiveServiceURL(std::string url) {\n  if (ActiveState()) ActiveState()->URL = std::move(url);\n}\n\n"
    << "void SetActiveProfile(const ::tessel::sdk::config::Profile* profile) {\n"
    << "  if (profile == nullptr) ProfileState().reset(); else ProfileState() = *profile;\n"
    << "}\n\n"
    << (!s.api_client ? std::string() :
        "std::shared_ptr<" + sdk + "::" + cl + "> GetApiClient(" + ApiClientParams(api) + ") {\n"
        "  if (!ActiveState() || !ActiveState()->Authenticator) {\n"
        "    std::cerr << \"Unable to setup " + s.api_name + " API client: service not initialized.\\n\";\n"
        "    throw ::tessel::utils::ProcessExit{1};\n  }\n"
        "  " + sdk + "::" + cl + "Options options;\n  options.ServiceName = std::string(serviceName);\n"
        "  options.URL = ActiveState()->URL;\n  options.Authenticator = ActiveState()->Authenticator;\n" +
        (DatedClient(api) ? "  options.Version = version;\n" : "") +
        "  auto client = " + sdk + "::New" + cl + "UsingExternalConfig(options);\n"
        "  if (!client) g_utils->Fail(client.error(), \"Unable to setup " + s.api_name + " API client.\");\n"
        "  return *client;\n}\n\n")
    << "const pattern::GroupDecl* SeparateGroup(std::string_view word) {\n";
  for (size_t gi : s.separate)
    c << "  if (word == " << Quote(s.groups[gi].word) << ") return &" << s.groups[gi].sym << ";\n";
  c << "  (void)word;\n  return nullptr;\n}\n\n"
    << "void ResetPackageState() {\n  g_activated = false;\n  ActiveState().reset();\n  ProfileState().reset();\n  g_utils = nullptr;\n  ServiceInstance().reset();\n}\n\n";
}

void EmitCommands(const Api& api, const Spec& s, std::ostream& h, std::ostream& c, CommandUnits& units) {
  CheckCommands(api, s);
  EmitCommandsHeader(api, s, h);
  EmitCommandsOpening(api, s, units, c);
  for (size_t li = 0; li < s.leaves.size(); ++li) {
    const int unit = units.of_leaf[li];
    EmitLeaf(api, s.leaves[li], unit == 0, unit == 0 ? c : units.texts[unit]);
  }
  EmitGroup(s, 0, c);
  for (size_t gi : s.separate) EmitGroup(s, gi, c);
  EmitInstanceMakers(api, c);
  EmitResultRegistration(api, s, units, c);
  EmitDatedInstanceMaker(api, c);
  EmitInstanceURL(api, s, c);
  EmitServiceDecl(api, s, c);
  c << "}  // namespace\n\n";
  EmitPackageFunctions(api, s, c);
  c << "}  // namespace " << s.ns << "\n";
}

int Main(int argc, char** argv) {
  const std::string mode = argv[1];
  int unit_count = 1;
  if (argc == 6 && mode == "--commands" && std::string(argv[4]) == "--units") {
    unit_count = std::stoi(argv[5]);
    argc = 4;
  }
  if (argc != 4)
    Die("usage: apigen --commands <description.yaml> <out-dir> [--units <n>] | --catalogue <description.yaml> <out.json>");
  if (apigen::HasRunLeaves(argv[2])) return apigen::EmitRunLeaves(mode, argv[2], argv[3]);
  Api api;
  Spec spec;
  try {
    api = Load(argv[2]);
    spec = LoadSpec(argv[2], api);
  } catch (const YAML::Exception& e) {
    Die(std::string(argv[2]) + ": " + e.what());
  }
  g_ns = api.ns;
  if (mode == "--catalogue") {
    std::ostringstream o;
    EmitCatalogue(spec, o);
    WriteIfChanged(argv[3], o.str());
    return 0;
  }
  if (mode != "--commands") Die("unknown mode " + mode);
  if (spec.package.empty()) Die(std::string(argv[2]) + ": no commands section");
  std::ostringstream h, c;
  CommandUnits units = PlanCommandUnits(api, spec, unit_count);
  for (int k = 1; k < units.count; ++k) units.texts[k] << CommandUnitOpening(api, spec);
  EmitCommands(api, spec, h, c, units);
  std::filesystem::path dir = std::filesystem::path(argv[3]) / spec.package;
  WriteIfChanged(dir / (api.stem + "_commands.h"), h.str());
  WriteIfChanged(dir / (api.stem + "_commands.cpp"), c.str());
  // Asked-for units that hold no leaf (fewer leaves than units) are written empty, so the
  // build's list of sources stays what it asked for.
  for (int k = 1; k < unit_count; ++k)
    WriteIfChanged(dir / (api.stem + "_commands_" + std::to_string(k) + ".cpp"),
                   k < units.count ? units.texts[k].str() : "// Generated by apigen --commands: no leaf here.\n");
  return 0;
}

}  // namespace cmds

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).starts_with("--")) return cmds::Main(argc, argv);
  if (argc != 3 && argc != 5) Die("usage: apigen <description.yaml> <out-dir> [--units <n>]");
  int units = 1;
  if (argc == 5 && std::string(argv[3]) == "--units") units = std::stoi(argv[4]);
  else if (argc != 3) Die("usage: apigen <description.yaml> <out-dir> [--units <n>]");
  if (apigen::HasShapes(argv[1])) return apigen::EmitShapes(argv[1], argv[2], units);
  Api api;
  try {
    api = Load(argv[1]);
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
