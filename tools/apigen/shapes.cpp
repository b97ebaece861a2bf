// Shapes: records of a REST-XML protocol, each a struct plus one static field table whose rows
// carry the wire tags. Members keep their declared order.
//
//   package: objstore/service/s3
//   shapes:
//     ListObjectsV2Input:
//       xml: ListObjectsV2Request       # the record's own element name; also payload:, prefix:, ns:
//       members:
//         - Bucket string uri:Bucket required
//         - Contents [Object] xml:Contents flattened
//
// A member line is "Name type attribute...". Types: string, integer, long, boolean, timestamp,
// blob, map (text to text), a shape name, [string] or [Shape]. Attributes: uri:X,
// querystring:x, header:x, headers:prefix, statusCode (the location and wire name), xml:Name
// (the body element name), list:Item (a wrapped list's item name), flattened, attribute,
// prefix:P, ns:URI or ns:<name of the `namespaces:` table>, format:F (timestampFormat), as:blob (marshal-as), required, min:N, enum:E,
// sensitive, deprecated.
//
// An `operations:` section beside the shapes declares the S3 operations over them (see
// s3operations.cpp); the source is cut into --units units at the piece marks.
//
// Derived, not declared: Validate on every shape that an input reaches and that carries a rule
// (itself or through its nested shapes); getBucket, getSSECustomerKey and
// getCopySourceSSECustomerKey on every shape with such a text member.
#include "shapes.h"

#include "s3operations.h"
#include "waiters.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace apigen {

[[noreturn]] void Die(const std::string& msg) {
  std::cerr << "apigen: " << msg << "\n";
  std::exit(1);
}

std::string Q(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

namespace {

struct Member {
  std::string name, type, elem;  // type: string integer long boolean timestamp blob map list structure
  std::string location, location_name, location_name_list, xml_prefix, xml_uri, timestamp_format, marshal_as,
      enum_name;
  long min = 0;
  bool required = false, flattened = false, xml_attribute = false, sensitive = false, deprecated = false;
};

struct ShapeDecl {
  std::string name, xml, payload, prefix, ns;
  std::vector<Member> members;
  bool validates = false;
};

struct Shapes {
  std::string package, ns, stem;
  std::vector<ShapeDecl> shapes;
  std::map<std::string, size_t> index;
  std::vector<S3Operation> operations;
};

const std::set<std::string> kScalar = {"string", "integer", "long", "boolean", "timestamp", "blob", "map"};

// Namespaces named once in the description's `namespaces:` table; `ns:` takes a name or a URI.
std::map<std::string, std::string> g_namespaces;

std::string NamespaceURI(const std::string& v) {
  auto it = g_namespaces.find(v);
  return it == g_namespaces.end() ? v : it->second;
}

Member ParseMember(const std::string& where, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  if (w.size() < 2) Die(where + ": a member is \"Name type attribute...\": " + line);
  Member m;
  m.name = w[0];
  std::string t = w[1];
  if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
    m.type = "list";
    m.elem = t.substr(1, t.size() - 2);
  } else if (kScalar.contains(t)) {
    m.type = t;
  } else {
    m.type = "structure";
    m.elem = t;
  }
  auto location = [&](const std::string& loc, const std::string& name) {
    if (!m.location.empty() || !m.location_name.empty()) Die(where + "." + m.name + ": two locations");
    m.location = loc;
    m.location_name = name;
  };
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string& a = w[i];
    const size_t colon = a.find(':');
    const std::string key = a.substr(0, colon);
    const std::string val = colon == std::string::npos ? "" : a.substr(colon + 1);
    auto need = [&] {
      if (val.empty()) Die(where + "." + m.name + ": " + key + " takes a value");
    };
    if (key == "uri" || key == "querystring" || key == "header" || key == "headers") {
      need();
      location(key, val);
    } else if (key == "statusCode") {
      location(key, "");
    } else if (key == "xml") {
      need();
      location("", val);
    } else if (key == "list") {
      need();
      m.location_name_list = val;
    } else if (key == "prefix") {
      need();
      m.xml_prefix = val;
    } else if (key == "ns") {
      need();
      m.xml_uri = NamespaceURI(val);
    } else if (key == "format") {
      need();
      m.timestamp_format = val;
    } else if (key == "as") {
      need();
      m.marshal_as = val;
    } else if (key == "enum") {
      need();
      m.enum_name = val;
    } else if (key == "min") {
      need();
      m.min = std::stol(val);
    } else if (a == "required") {
      m.required = true;
    } else if (a == "flattened") {
      m.flattened = true;
    } else if (a == "attribute") {
      m.xml_attribute = true;
    } else if (a == "sensitive") {
      m.sensitive = true;
    } else if (a == "deprecated") {
      m.deprecated = true;
    } else {
      Die(where + "." + m.name + ": unknown attribute " + a);
    }
  }
  if ((m.flattened || !m.location_name_list.empty()) && m.type != "list") Die(where + "." + m.name + ": only lists are flattened or wrapped");
  if (m.location == "headers" && m.type != "map") Die(where + "." + m.name + ": a headers member is a map");
  if (m.type == "blob" && !m.location.empty()) Die(where + "." + m.name + ": a stream is the body");
  return m;
}

Shapes Load(const std::string& path) {
  YAML::Node root = YAML::LoadFile(path);
  Shapes s;
  s.package = root["package"].as<std::string>();
  s.ns = "tessel::" + s.package;
  for (size_t p; (p = s.ns.find('/')) != std::string::npos;) s.ns.replace(p, 1, "::");
  s.stem = std::filesystem::path(path).stem().string();
  for (auto it : root["namespaces"]) g_namespaces[it.first.as<std::string>()] = it.second.as<std::string>();
  for (auto it : root["shapes"]) {
    ShapeDecl d;
    d.name = it.first.as<std::string>();
    const YAML::Node b = it.second;
    if (b["xml"]) d.xml = b["xml"].as<std::string>();
    if (b["payload"]) d.payload = b["payload"].as<std::string>();
    if (b["prefix"]) d.prefix = b["prefix"].as<std::string>();
    if (b["ns"]) d.ns = NamespaceURI(b["ns"].as<std::string>());
    std::set<std::string> seen;
    for (auto m : b["members"]) {
      d.members.push_back(ParseMember(d.name, m.as<std::string>()));
      if (!seen.insert(d.members.back().name).second) Die(d.name + ": member declared twice: " + d.members.back().name);
    }
    if (!d.payload.empty() && !seen.contains(d.payload)) Die(d.name + ": no payload member " + d.payload);
    if (s.index.contains(d.name)) Die("shape declared twice: " + d.name);
    s.index[d.name] = s.shapes.size();
    s.shapes.push_back(std::move(d));
  }
  for (const auto& d : s.shapes)
    for (const auto& m : d.members)
      if (!m.elem.empty() && m.elem != "string" && !s.index.contains(m.elem))
        Die(d.name + "." + m.name + ": unknown shape " + m.elem);

  // Validate: reached from an input, and a rule somewhere in what the shape holds.
  const size_t n = s.shapes.size();
  std::vector<bool> reached(n, false), rule(n, false);
  auto nested = [&](const Member& m) -> long { return m.elem.empty() || m.elem == "string" ? -1 : static_cast<long>(s.index.at(m.elem)); };
  std::function<void(size_t)> reach = [&](size_t i) {
    if (reached[i]) return;
    reached[i] = true;
    for (const auto& m : s.shapes[i].members)
      if (long j = nested(m); j >= 0) reach(static_cast<size_t>(j));
  };
  for (size_t i = 0; i < n; ++i)
    if (s.shapes[i].name.ends_with("Input")) reach(i);
  for (size_t i = 0; i < n; ++i)
    for (const auto& m : s.shapes[i].members)
      if (m.required || m.min > 0 || (m.location == "uri" && m.type == "string")) rule[i] = true;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < n; ++i)
      for (const auto& m : s.shapes[i].members)
        if (long j = nested(m); j >= 0 && rule[static_cast<size_t>(j)] && !rule[i]) rule[i] = changed = true;
  }
  for (size_t i = 0; i < n; ++i) s.shapes[i].validates = reached[i] && rule[i];

  std::map<std::string, std::vector<ShapeMember>> members;
  for (const auto& d : s.shapes)
    for (const auto& m : d.members) members[d.name].push_back({m.name, m.location, m.location_name});
  s.operations = LoadS3Operations(root["operations"], [&](const std::string& name) -> const std::vector<ShapeMember>* {
    if (!s.index.contains(name)) return nullptr;
    static const std::vector<ShapeMember> none;
    auto it = members.find(name);
    return it == members.end() ? &none : &it->second;
  });
  return s;
}

std::string g_ns;

std::string Cpp(const Member& m) {
  const std::string sh = "::tessel::objstore::shape::";
  if (m.type == "string") return "std::optional<std::string>";
  if (m.type == "integer" || m.type == "long") return "std::optional<int64_t>";
  if (m.type == "boolean") return "std::optional<bool>";
  if (m.type == "timestamp") return "std::optional<" + sh + "Time>";
  if (m.type == "blob") return sh + "Stream";
  if (m.type == "map") return sh + "TextMap";
  if (m.type == "structure") return "std::shared_ptr<::" + g_ns + "::" + m.elem + ">";
  if (m.elem == "string") return sh + "TextList";
  return sh + "List<::" + g_ns + "::" + m.elem + ">";
}

// What a setter takes: the plain value of a scalar, the shared object otherwise.
std::string SetterArg(const Member& m) {
  const std::string c = Cpp(m);
  if (c.starts_with("std::optional<")) return c.substr(14, c.size() - 15);
  return c;
}

bool HasText(const ShapeDecl& d, const std::string& name) {
  for (const auto& m : d.members)
    if (m.name == name && m.type == "string") return true;
  return false;
}

const char* kAccessors[] = {"Bucket", "SSECustomerKey", "CopySourceSSECustomerKey"};

void EmitHeader(const Shapes& s, std::ostream& h) {
  h << "// Generated by apigen from " << s.stem << ".yaml. Do not edit.\n#pragma once\n"
    << "#include <cstdint>\n#include <memory>\n#include <optional>\n#include <string>\n\n"
    << "#include \"objstore/private/shape/shape.h\"\n";
  if (!s.operations.empty()) h << "#include \"objstore/service/s3/operation.h\"\n";
  h << "\nnamespace " << s.ns << " {\n\n";
  for (const auto& d : s.shapes) h << "struct " << d.name << ";\n";
  h << "\n";
  for (const auto& d : s.shapes) {
    h << "struct " << d.name << " {\n";
    for (const auto& m : d.members) h << "  " << Cpp(m) << " " << m.name << ";\n";
    h << "\n";
    for (const auto& m : d.members)
      h << "  " << d.name << "& Set" << m.name << "(" << SetterArg(m) << " v) {\n    " << m.name
        << " = std::move(v);\n    return *this;\n  }\n";
    h << "  std::string String() const;\n  std::string DebugString() const;\n";
    if (d.validates) h << "  ::tessel::objstore::sorvaneerr::ErrorRef Validate() const;\n";
    for (const char* a : kAccessors)
      if (HasText(d, a)) h << "  std::string get" << a << "() const { return " << a << ".value_or(\"\"); }\n";
    h << "  static const ::tessel::lib::model::RecordInfo& Info();\n};\n\n";
  }
  if (!s.operations.empty()) EmitS3OperationsHeader(s.operations, h);
  h << "}  // namespace " << s.ns << "\n";
}

std::string WireRow(const Member& m) {
  std::vector<std::string> v;
  auto text = [&](const char* key, const std::string& val) {
    if (!val.empty()) v.push_back(fmt::format(".{} = {}", key, Q(val)));
  };
  auto flag = [&](const char* key, bool val) {
    if (val) v.push_back(fmt::format(".{} = true", key));
  };
  text("type", m.type);
  text("location", m.location);
  text("location_name", m.location_name);
  text("location_name_list", m.location_name_list);
  text("xml_prefix", m.xml_prefix);
  text("xml_uri", m.xml_uri);
  text("timestamp_format", m.timestamp_format);
  text("marshal_as", m.marshal_as);
  text("enum_name", m.enum_name);
  if (m.min) v.push_back(fmt::format(".min = {}", m.min));
  flag("flattened", m.flattened);
  flag("xml_attribute", m.xml_attribute);
  flag("sensitive", m.sensitive);
  flag("deprecated", m.deprecated);
  return "{" + fmt::format("{}", fmt::join(v, ", ")) + "}";
}

void EmitSource(const Shapes& s, std::ostream& c) {
  c << "// Generated by apigen from " << s.stem << ".yaml. Do not edit.\n"
    << "#include \"" << s.package << "/" << s.stem << ".h\"\n\n"
    << "#include \"objstore/private/shape/codec.h\"\n#include \"objstore/sorvane/sorvaneutil/sorvaneutil.h\"\n\n"
    << "namespace " << s.ns << " {\n\n"
    << "using ::tessel::lib::model::FieldInfo;\nusing ::tessel::lib::model::Req;\n"
    << "using ::tessel::lib::model::WireRecord;\nusing ::tessel::lib::model::WireTags;\n"
    << "using ::tessel::objstore::shape::Row;\n";
  if (!s.operations.empty())
    c << "using ::tessel::objstore::request::Record;\nusing ::tessel::objstore::sorvaneerr::ErrorRef;\n";
  c << "\n";
  for (const auto& d : s.shapes) {
    const std::string& n = d.name;
    c << kPiece;
    c << "const ::tessel::lib::model::RecordInfo& " << n << "::Info() {\n";
    if (!d.members.empty()) {
      c << "  static const WireTags wire[] = {\n";
      for (const auto& m : d.members) c << "      " << WireRow(m) << ",\n";
      c << "  };\n";
    }
    c << "  static const WireRecord shape{.location_name = " << Q(d.xml) << ", .payload = " << Q(d.payload)
      << ", .xml_prefix = " << Q(d.prefix) << ", .xml_uri = " << Q(d.ns)
      << ", .validates = " << (d.validates ? "true" : "false") << "};\n";
    if (d.members.empty()) {  // no zero-length table: an answer without members
      c << "  static const auto info = [] {\n    auto r = ::tessel::lib::model::MakeRecordInfo<" << n << ">(" << Q(n)
        << ");\n    r.wire = &shape;\n    return r;\n  }();\n  return info;\n}\n\n";
      c << "std::string " << n << "::String() const { return ::tessel::objstore::sorvaneutil::Prettify(*this); }\n";
      c << "std::string " << n << "::DebugString() const { return String(); }\n\n";
      continue;
    }
    c << "  static const FieldInfo fields[] = {\n";
    for (size_t i = 0; i < d.members.size(); ++i) {
      const Member& m = d.members[i];
      c << "      Row<&" << n << "::" << m.name << ">(" << Q(m.name) << ", "
        << Q(m.location_name.empty() ? m.name : m.location_name) << ", Req::" << (m.required ? "Required" : "Optional")
        << ", &wire[" << i << "]),\n";
    }
    c << "  };\n  static const auto info = ::tessel::objstore::shape::MakeShapeInfo<" << n << ">(" << Q(n)
      << ", fields, &shape);\n  return info;\n}\n\n";
    c << "std::string " << n << "::String() const { return ::tessel::objstore::sorvaneutil::Prettify(*this); }\n";
    c << "std::string " << n << "::DebugString() const { return String(); }\n";
    if (d.validates)
      c << "::tessel::objstore::sorvaneerr::ErrorRef " << n << "::Validate() const { return ::tessel::objstore::shape::Validate(Info(), this); }\n";
    c << "\n";
  }
  for (const auto& piece : S3OperationPieces(s.operations)) c << kPiece << piece;
  c << "}  // namespace " << s.ns << "\n";
}

}  // namespace

// Cuts a generated source into `units` translation units of about equal size: each gets the
// prelude (includes, namespace, usings), a run of whole pieces and the closing line. A large
// service compiles in parallel and no unit grows slow.
std::vector<std::string> SplitUnits(const std::string& text, int units, const std::string& closing) {
  if (units < 1) Die("--units is 1 or more");
  if (units == 1) {
    std::string whole;
    for (size_t at = 0;;) {
      const size_t next = text.find(kPiece, at);
      whole += text.substr(at, next == std::string::npos ? std::string::npos : next - at);
      if (next == std::string::npos) break;
      at = next + sizeof kPiece - 1;
    }
    return {whole};
  }
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t next = text.find(kPiece, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + sizeof kPiece - 1;
  }
  const std::string prelude = parts.front();
  parts.erase(parts.begin());
  if (parts.empty() || !parts.back().ends_with(closing)) Die("generated source without its closing line");
  parts.back().resize(parts.back().size() - closing.size());
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<std::string> out(units, prelude);
  size_t done = 0;
  int unit = 0;
  for (const auto& p : parts) {
    // Move on once this unit holds its share of the whole.
    if (unit + 1 < units && done >= total * (unit + 1) / units) ++unit;
    out[unit] += p;
    done += p.size();
  }
  for (auto& u : out) u += closing;
  return out;
}

void WriteIfChanged(const std::filesystem::path& p, const std::string& text) {
  std::ifstream in(p, std::ios::binary);
  if (in) {
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() == text) return;
  }
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Die("cannot write " + p.string());
}

bool HasShapes(const std::string& description) {
  try {
    return static_cast<bool>(YAML::LoadFile(description)["shapes"]);
  } catch (const YAML::Exception&) {
    return false;  // the ordinary reader reports it
  }
}

int EmitShapes(const std::string& description, const std::string& out_dir, int units) {
  Shapes s;
  try {
    s = Load(description);
  } catch (const YAML::Exception& e) {
    Die(description + ": " + e.what());
  }
  if (s.shapes.empty()) Die(description + ": no shapes");
  g_ns = s.ns;
  std::ostringstream h, c;
  EmitHeader(s, h);
  EmitSource(s, c);
  EmitS3Waiters(description, s.ns, h, c);
  const auto dir = std::filesystem::path(out_dir) / s.package;
  WriteIfChanged(dir / (s.stem + ".h"), h.str());
  const auto texts = SplitUnits(c.str(), units, "}  // namespace " + s.ns + "\n");
  for (size_t i = 0; i < texts.size(); ++i)
    WriteIfChanged(dir / (s.stem + (i == 0 ? std::string() : "_" + std::to_string(i)) + ".cpp"), texts[i]);
  return 0;
}

}  // namespace apigen
