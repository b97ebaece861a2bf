// apigen: turns one API description (YAML) into a C++ header and source: record structs with
// their field tables, decoders and builders. The work stays in the runtime (lib/model); what is
// emitted here is declarations only.
//
//   apigen <description.yaml> <out-dir>
//
// Description:
//   package: sdk/projectv2          # output folder and namespace tessel::sdk::projectv2
//   models:
//     Project:                      # a list of fields, or a map with `fields`, `additional`, `embed`
//       - Metadata metadata ProjectMetadata
//       - Entity entity ProjectEntity required
// A field is "Member key type [required|required-ne]"; a type is string, int64, double, bool,
// date, datetime, any, a model name, or [T], [[T]], map[T], map[[T]] of those.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Type {
  std::string base;     // string int64 double bool date datetime any, or a model name
  std::string shape;    // One List ListList Map MapList
  bool model = false;
};

struct Field {
  std::string member, key, req = "Optional";
  Type type;
};

struct Model {
  std::string name;
  std::vector<Field> fields;
  bool additional = false;
  std::vector<std::string> embed;
};

[[noreturn]] void Die(const std::string& msg) {
  std::cerr << "apigen: " << msg << "\n";
  std::exit(1);
}

const std::set<std::string> kPlain = {"string", "int64", "double", "bool", "date", "datetime", "any"};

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
  if (!r.model && (r.shape == "ListList" || r.shape == "MapList")) Die("nested lists of plain values are not supported: " + t);
  return r;
}

std::string PlainCpp(const std::string& b) {
  if (b == "string") return "std::string";
  if (b == "int64") return "int64_t";
  if (b == "double") return "double";
  if (b == "bool") return "bool";
  if (b == "date") return "::tessel::lib::model::Date";
  if (b == "datetime") return "::tessel::lib::model::DateTime";
  return "::tessel::json::Value";
}

std::string g_ns;  // qualifies model names: a member may share its type's name

std::string MemberType(const Type& t) {
  std::string e = t.model ? "::" + g_ns + "::" + t.base : PlainCpp(t.base);
  if (t.shape == "One") return t.model ? "std::shared_ptr<" + e + ">" : "std::optional<" + e + ">";
  if (t.shape == "List") return "std::optional<std::vector<" + e + ">>";
  if (t.shape == "ListList") return "std::optional<std::vector<std::vector<" + e + ">>>";
  if (t.shape == "Map") return "std::optional<std::map<std::string, " + e + ">>";
  return "std::optional<std::map<std::string, std::vector<" + e + ">>>";
}

// The type a builder takes for a required member.
std::string ValueType(const Type& t) {
  std::string m = MemberType(t);
  if (t.model && t.shape == "One") return m;
  return m.substr(std::string("std::optional<").size(), m.size() - std::string("std::optional<").size() - 1);
}

Field ParseField(const YAML::Node& n) {
  Field f;
  std::vector<std::string> w;
  if (n.IsScalar()) {
    std::istringstream in(n.as<std::string>());
    for (std::string s; in >> s;) w.push_back(s);
  } else if (n.IsMap()) {
    w = {n["name"].as<std::string>(), n["key"].as<std::string>(), n["type"].as<std::string>()};
    if (n["required"]) w.push_back(n["required"].as<std::string>() == "ne" ? "required-ne" : "required");
  } else {
    Die("a field is a text or a map");
  }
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
  return f;
}

std::string Lower(const std::string& s) {
  std::string r = s;
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
  return r;
}

struct Api {
  std::string package, ns, stem;
  std::vector<Model> models;
  std::map<std::string, size_t> index;
};

Api Load(const std::string& path) {
  YAML::Node root = YAML::LoadFile(path);
  Api api;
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
  for (auto it : root["models"]) {
    Model m;
    m.name = it.first.as<std::string>();
    YAML::Node body = it.second;
    // yaml-cpp's Node assignment writes through to the node, so pick the field list without it.
    const YAML::Node fields = body.IsMap() ? body["fields"] : body;
    if (body.IsMap()) {
      m.additional = body["additional"] && body["additional"].as<bool>();
      if (body["embed"])
        for (auto e : body["embed"]) m.embed.push_back(e.as<std::string>());
    }
    if (fields)
      for (auto f : fields) m.fields.push_back(ParseField(f));
    if (api.index.contains(m.name)) Die("model declared twice: " + m.name);
    api.index[m.name] = api.models.size();
    api.models.push_back(std::move(m));
  }
  // Embedded records contribute their fields first, as if declared here.
  std::function<std::vector<Field>(const Model&, int)> flat = [&](const Model& m, int depth) {
    if (depth > 16) Die("embedding cycle at " + m.name);
    std::vector<Field> out;
    for (const auto& e : m.embed) {
      if (!api.index.contains(e)) Die("unknown embedded model " + e);
      auto sub = flat(api.models[api.index[e]], depth + 1);
      out.insert(out.end(), sub.begin(), sub.end());
    }
    out.insert(out.end(), m.fields.begin(), m.fields.end());
    return out;
  };
  std::vector<std::vector<Field>> all;
  for (auto& m : api.models) all.push_back(flat(m, 0));
  for (size_t i = 0; i < api.models.size(); ++i) {
    api.models[i].fields = all[i];
    for (auto& f : api.models[i].fields)
      if (f.type.model && !api.index.contains(f.type.base))
        Die(fmt::format("{}.{}: unknown type {}", api.models[i].name, f.member, f.type.base));
  }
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
      if (f.type.model && f.type.shape != "One") visit(api.index.at(f.type.base));
    state[i] = 2;
    out.push_back(i);
  };
  for (size_t i = 0; i < api.models.size(); ++i) visit(i);
  return out;
}

void EmitHeader(const Api& api, std::ostream& h) {
  h << "// Generated by apigen from " << api.stem << ".yaml. Do not edit.\n#pragma once\n";
  h << "#include <cstdint>\n#include <map>\n#include <memory>\n#include <optional>\n#include <string>\n#include <utility>\n#include <vector>\n\n";
  h << "#include \"lib/model/model.h\"\n\n";
  h << "namespace " << api.ns << " {\n\n";
  h << "namespace json = ::tessel::json;\n\n";
  for (const auto& m : api.models) h << "struct " << m.name << ";\n";
  h << "\n";
  for (size_t i : Order(api)) {
    const Model& m = api.models[i];
    h << "struct " << m.name << " {\n";
    for (const auto& f : m.fields) h << "  " << MemberType(f.type) << " " << f.member << ";\n";
    if (m.additional) {
      h << "  std::optional<::tessel::lib::model::AnyMap> additional_properties_;\n";
      h << "  void SetProperty(const std::string& name, json::Value value) {\n"
           "    if (!additional_properties_) additional_properties_.emplace();\n"
           "    (*additional_properties_)[name] = std::move(value);\n  }\n";
      h << "  void SetProperties(const ::tessel::lib::model::AnyMap& m) { additional_properties_ = m; }\n";
      h << "  const json::Value* GetProperty(const std::string& name) const {\n"
           "    if (!additional_properties_) return nullptr;\n"
           "    auto it = additional_properties_->find(name);\n"
           "    return it == additional_properties_->end() ? nullptr : &it->second;\n  }\n";
      h << "  const std::optional<::tessel::lib::model::AnyMap>& GetProperties() const { return additional_properties_; }\n";
    }
    h << "  static const ::tessel::lib::model::RecordInfo& Info();\n";
    h << "};\n\n";
  }
  for (const auto& m : api.models) {
    h << "::tessel::Status Unmarshal" << m.name << "(const json::Value* m, std::shared_ptr<" << m.name << ">* result);\n";
    std::vector<std::string> params;
    for (const auto& f : m.fields)
      if (f.req != "Optional") params.push_back(ValueType(f.type) + " " + Lower(f.member));
    h << "std::pair<std::shared_ptr<" << m.name << ">, ::tessel::Status> New" << m.name << "("
      << fmt::format("{}", fmt::join(params, ", ")) << ");\n";
  }
  h << "\n}  // namespace " << api.ns << "\n";
}

void EmitSource(const Api& api, std::ostream& c) {
  c << "// Generated by apigen from " << api.stem << ".yaml. Do not edit.\n";
  c << "#include \"" << api.package << "/" << api.stem << ".h\"\n\n";
  c << "#include \"core/validate.h\"\n#include \"lib/model/codec.h\"\n\n";
  c << "namespace " << api.ns << " {\n\n";
  c << "using ::tessel::lib::model::F;\nusing ::tessel::lib::model::Req;\n\n";
  for (const auto& m : api.models) {
    c << "const ::tessel::lib::model::RecordInfo& " << m.name << "::Info() {\n";
    if (m.fields.empty()) {
      c << "  static const auto info = ::tessel::lib::model::MakeRecordInfo<" << m.name << ">(\"" << m.name << "\");\n";
    } else {
      c << "  static const ::tessel::lib::model::FieldInfo fields[] = {\n";
      for (const auto& f : m.fields)
        c << "      F<&" << m.name << "::" << f.member << ">(\"" << f.member << "\", \"" << f.key << "\", Req::" << f.req << "),\n";
      c << "  };\n";
      c << "  static const auto info = ::tessel::lib::model::MakeRecordInfo<" << m.name << ">(\"" << m.name << "\", fields);\n";
    }
    c << "  return info;\n}\n\n";
    c << "::tessel::Status Unmarshal" << m.name << "(const json::Value* m, std::shared_ptr<" << m.name << ">* result) {\n"
      << "  return ::tessel::lib::model::DecodeModel<" << m.name << ">(m, result);\n}\n\n";
    std::vector<std::string> params;
    for (const auto& f : m.fields)
      if (f.req != "Optional") params.push_back(ValueType(f.type) + " " + Lower(f.member));
    c << "std::pair<std::shared_ptr<" << m.name << ">, ::tessel::Status> New" << m.name << "("
      << fmt::format("{}", fmt::join(params, ", ")) << ") {\n";
    c << "  auto model = std::make_shared<" << m.name << ">();\n";
    for (const auto& f : m.fields)
      if (f.req != "Optional") c << "  model->" << f.member << " = std::move(" << Lower(f.member) << ");\n";
    c << "  auto err = ::tessel::core::ValidateStruct(model, \"required parameters\");\n";
    c << "  return {std::move(model), std::move(err)};\n}\n\n";
  }
  c << "}  // namespace " << api.ns << "\n";
}

// Writes only when the text changed, so a rebuild of the generator does not rebuild everything.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Die("usage: apigen <description.yaml> <out-dir>");
  Api api;
  try {
    api = Load(argv[1]);
  } catch (const YAML::Exception& e) {
    Die(std::string(argv[1]) + ": " + e.what());
  }
  g_ns = api.ns;
  std::filesystem::path dir = std::filesystem::path(argv[2]) / api.package;
  std::ostringstream h, c;
  EmitHeader(api, h);
  EmitSource(api, c);
  WriteIfChanged(dir / (api.stem + ".h"), h.str());
  WriteIfChanged(dir / (api.stem + ".cpp"), c.str());
  return 0;
}
