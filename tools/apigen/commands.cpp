// apigen --commands and --catalogue: the `commands` section of a description, compiled into the
// command tables of its package (the leaves with their flags, the tree, the service's
// declaration and activation) and into the message texts of the catalogue.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "description.h"
#include "runleaves.h"
#include "shapes.h"

namespace apigen {
namespace {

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
  // `keeps:` what activation stores (`ActiveService()` shows the service's record only when kept;
  // the command's client is made from the record whatever it says)
  bool keep_service = true, keep_profile = true, keep_utils = true;
  bool api_client = true;   // `api_client: false`: the package offers no GetApiClient
  bool moves_url = false;   // `moves_url: true`: the package moves its record (SetActiveServiceURL)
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
  s.moves_url = root["moves_url"] && root["moves_url"].as<bool>();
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
    << (!s.moves_url ? ""
                     : "// Moves the activated service's record to another URL (a git-based project's user file\n"
                       "// system): no second reading of its properties.\n"
                       "void SetActiveServiceURL(std::string url);\n")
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
    << "#include \"" << s.package << "/" << api.stem << "_commands.h\"\n\n#include <ostream>\n\n"
    << "#include \"core/base_service.h\"\n#include \"core/context.h\"\n#include \"lib/io/stdio.h\"\n#include \"lib/json/json.h\"\n"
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
    << "// The record of the service the last activation made; kept whatever `keeps:` says, since\n"
    << "// the command's client is made from it.\n"
    << "const ::tessel::sdk::config::ActiveService* CommandRecord() { return ActiveState() ? &*ActiveState() : nullptr; }\n"
    << "std::optional<::tessel::sdk::config::Profile>& ProfileState() {\n"
    << "  static std::optional<::tessel::sdk::config::Profile> profile;\n  return profile;\n}\n"
    << "::tessel::utils::Utils* g_utils = nullptr;\n\n";
}

// A leaf's senders, patch filler, tables and declaration, in the unit that holds it.
void EmitLeaf(const Api& api, const LeafOut& l, bool in_unit_0, std::ostream& c) {
  const std::string sdk = "::" + api.ns;
  std::string opts = sdk + "::" + OptName(FindOp(api, l.op));
  c << "pattern::SendOutcome Send_" << l.sym << "(void* o, const std::shared_ptr<::tessel::core::Context>& ctx) {\n"
    << "  auto r = ServiceInstance()->" << l.op << "WithContext(ctx, static_cast<const " << opts
    << "*>(o));\n  return {std::move(r.response), std::move(r.error)};\n}\n";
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

// The makers of the client the senders call: by URL and credentials, and with the API date; the
// service's external properties are applied by the one who resolved them.
void EmitInstanceMakers(const Api& api, std::ostream& c) {
  const std::string& cl = api.client->name;
  const std::string sdk = "::" + api.ns;
  c << "\n::tessel::Result<std::shared_ptr<::tessel::core::BaseService>> CreateInstance(std::string url, "
    << "std::shared_ptr<::tessel::core::Authenticator> auth, std::optional<bool> userfs) {\n"
    << "  " << sdk << "::" << cl << "Options options;\n  options.URL = std::move(url);\n"
    << "  options.Authenticator = std::move(auth);\n"
    << (HasUserfsOption(api) ? "  options.Userfs = userfs;\n" : "  (void)userfs;\n")
    << "  auto client = " << sdk << "::New" << cl << "(options);\n"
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
       "  auto client = " + sdk + "::New" + cl + "(options);\n"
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
    << InstanceDeclFields(s) << ",\n    .active = &CommandRecord};\n\n";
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
    << "  ActiveState() = std::move(*active);  // the command's client is made from it\n"
    << (s.keep_profile ? "  if (const auto* profile = config.FindCurrentProfile()) ProfileState() = *profile; else ProfileState().reset();\n" : "")
    << (s.keep_utils ? "  g_utils = &u;\n" : "  (void)u;\n") << "  return ::tessel::Ok();\n}\n\n"
    << "void InitServiceOrDie(::tessel::sdk::config::Configuration& config, ::tessel::utils::Utils& u,\n"
    << "                      ::tessel::sdk::config::AuthenticatorProviderUtils& provider) {\n"
    << "  if (auto st = InitService(config, u, provider); !st) u.Fail(st.error(), \"Error activating "
    << s.service_type << " service\");\n}\n\n"
    << "const ::tessel::sdk::config::ActiveService* ActiveService() { return "
    << (s.keep_service ? "CommandRecord(); }\n" : "nullptr; }\n")
    << "const ::tessel::sdk::config::Profile* ActiveProfile() { return ProfileState() ? &*ProfileState() : nullptr; }\n\n"
    << (!s.moves_url ? ""
                     : "void SetActiveServiceURL(std::string url) {\n"
                       "  if (ActiveState()) ActiveState()->MoveTo(std::move(url));\n}\n\n")
    << "void SetActiveProfile(const ::tessel::sdk::config::Profile* profile) {\n"
    << "  if (profile == nullptr) ProfileState().reset(); else ProfileState() = *profile;\n"
    << "}\n\n"
    << (!s.api_client ? std::string() :
        "std::shared_ptr<" + sdk + "::" + cl + "> GetApiClient(" + ApiClientParams(api) + ") {\n"
        "  if (!ActiveState() || !ActiveState()->Authenticator) {\n"
        "    ::tessel::lib::io::Cerr() << \"Unable to setup " + s.api_name + " API client: service not initialized.\\n\";\n"
        "    throw ::tessel::utils::ProcessExit{1};\n  }\n"
        "  " + sdk + "::" + cl + "Options options;\n  options.ServiceName = std::string(serviceName);\n"
        "  options.URL = ActiveState()->URL;\n  options.Authenticator = ActiveState()->Authenticator;\n" +
        (DatedClient(api) ? "  options.Version = version;\n" : "") +
        "  // The service's properties as its activation read them, then the record's URL.\n"
        "  auto client = " + sdk + "::New" + cl + "(options);\n"
        "  ::tessel::Status configured = client ? (*client)->Service->ConfigureService(ActiveState()->Properties)\n"
        "                                       : ::tessel::Status(std::unexpected(client.error()));\n"
        "  if (configured && !options.URL.empty()) configured = (*client)->Service->SetServiceURL(options.URL);\n"
        "  if (!configured) g_utils->Fail(configured.error(), \"Unable to setup " + s.api_name + " API client.\");\n"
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

}  // namespace

int CommandsMain(int argc, char** argv) {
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

}  // namespace apigen
