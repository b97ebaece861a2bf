// Command tables with `run:` leaves. A leaf names the hand-written function that runs it (or is
// `pending: true`); its flags fill the fields of a runner record, which is generated from the
// flags' target fields in order, then `utils`. Everything else is constant rows.
//
//   commands:
//     package: plugin/commands/veljob
//     group: veljob                        # catalogue ids "<group>-<subject>-command-short-description"
//     leaf_kind: run
//     runtime: plugin/commands/veljob      # the namespace of the row types (default: package)
//     runtime_header: plugin/commands/veljob/frame/commands.h   # their header (default: <runtime>/commands.h)
//     wings: [jobs, design]                # the folders rows name with `wing:`
//     registrations: [RegisterFlowParts]   # functions the wings define to fill the frame's
//                                          # tables, run once by RegisterWingParts()
//     annotations: {skip_output_flags: "true"}      # every leaf's, before its own
//     texts: {<id>: "<text>"}              # texts of the ids flags name
//     shared_ids: [<id>]                   # ids flags name whose texts the catalogue holds
//     flag_sets:                           # flags written once, named by the leaves
//       scope:
//         - "project-id P text ProjectID persistent": <description id>
//     exclusive:                           # lists of flag sets of which at most one may be given
//       scope: ["required: project,project-id,space,space-id"]
//     leaves:
//       - run:                             # the command's name
//           runner: Run                    # RunCommandRunner
//           wing: jobs                     # its record and run function in <stem>_commands_jobs.h
//           cli: put                       # x-cli-command
//           annotations: {skip_output_flags: ~}   # deviations; ~ drops a default
//           ids: run                       # the subject of its description ids (default: the name)
//           short: "..."                   # texts of the ids
//           long: "..."
//           use: "run {...}"               # default: the name
//           check: arg_check | active_run | none
//           exclusive: scope               # its list of flag sets, or
//           no_exclusive: "..."            # why it has none (a table with lists: one of the two)
//           silence_usage: true
//           flags: [scope, "wait w int Wait": veljob-wait-flag-description]
//           run: RunJob                    # Status RunJob(RunCommandRunner&, Command&, const Args&)
//           kind: build_stage              # its asset kind's row: RunJob(Runner&, const AssetKind&, ...)
//           pending: true                  # no run function yet: listed, fails when run
//
// A flag is "name short kind Field [persistent] [required] [selects] [scope] [default=<text>]":
// short "-" for none, kind text, bool, int or text-list (one value per use, never split), Field
// "@output" or "@jmes-query" for the shared output format or query; `selects` (text kinds only):
// the flag names what the command acts on, so a value given empty (or an empty value of a list) is
// refused before the run; `scope` (text only): the flag names the command's scope by name, which
// keeps the core's scope path and ORIEL_SCOPE out as a scope id does. Two flags may fill one field. Leaves that name one run function (a shape several kinds
// share) have the same fields: the first leaf's runner record is made, the others' names stand
// for it. A row with a wing is declared in its wing's header, so a new row rebuilds the units of
// its wing only; <stem>_commands.h includes every wing's header and declares the other rows.
#include "runleaves.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "shapes.h"

namespace apigen {
namespace {

struct Flag {
  std::string name, shorthand, kind, field, def, desc_id;
  bool persistent = false, required = false, selects = false, scope = false;
};

struct Field {
  std::string name, kind;
};

struct Leaf {
  std::string name, runner, use, short_id, long_id, short_text, long_text, exclusive, check = "kArgCheck", run, kind;
  std::string same_as;  // the runner record this leaf's runner names (a shared run function's first)
  std::string wing;     // empty: declared in the package's own header
  std::vector<std::pair<std::string, std::string>> annotations;
  std::vector<Flag> flags;
  std::vector<Field> fields;
  bool pending = false, silence_usage = false;
};

struct SetDecl {
  std::vector<std::string> flags;
  bool required = false;
};

struct Spec {
  std::string package, ns, group, stem;
  std::string runtime, runtime_ns;  // the package whose commands.h declares the row types
  std::string runtime_header;
  std::vector<std::string> wings;
  std::vector<std::string> registrations;
  std::vector<std::pair<std::string, std::string>> texts;
  std::set<std::string> shared_ids;  // `shared_ids:` texts the catalogue holds already
  std::vector<std::pair<std::string, std::vector<SetDecl>>> exclusive;
  std::vector<Leaf> leaves;
};

std::string Sym(std::string s) {
  for (auto& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

Flag ParseFlag(const std::string& spec, const std::string& desc_id, const std::string& where) {
  const auto w = Words(spec);
  if (w.size() < 4) Die(where + ": a flag is \"name short kind Field ...\": " + spec);
  Flag f{w[0], w[1] == "-" ? "" : w[1], w[2], w[3], "", desc_id};
  static const std::set<std::string> kKinds = {"text", "bool", "int", "text-list"};
  if (!kKinds.contains(f.kind)) Die(where + ": kind text, bool, int or text-list: " + spec);
  if (f.shorthand.size() > 1) Die(where + ": a shorthand is one letter: " + spec);
  for (size_t i = 4; i < w.size(); ++i) {
    if (w[i] == "persistent") f.persistent = true;
    else if (w[i] == "required") f.required = true;
    else if (w[i] == "selects") f.selects = true;
    else if (w[i] == "scope") f.scope = true;
    else if (w[i].starts_with("default=")) f.def = w[i].substr(8);
    else Die(where + ": bad flag word " + w[i]);
  }
  if (f.selects && f.kind != "text" && f.kind != "text-list") Die(where + ": only a text flag selects: " + spec);
  if (f.scope && f.kind != "text") Die(where + ": only a text flag names a scope: " + spec);
  if (f.field.starts_with("@") && (f.kind != "text" || (f.field != "@output" && f.field != "@jmes-query")))
    Die(where + ": @output and @jmes-query are the shared text flags: " + spec);
  return f;
}

// One entry of a flag list: a flag set's name, or one flag {"spec": description id}.
void AddFlags(const YAML::Node& entry, const std::map<std::string, std::vector<Flag>>& sets, Leaf& leaf) {
  if (entry.IsScalar()) {
    auto it = sets.find(entry.as<std::string>());
    if (it == sets.end()) Die(leaf.name + ": no flag set " + entry.as<std::string>());
    leaf.flags.insert(leaf.flags.end(), it->second.begin(), it->second.end());
    return;
  }
  if (!entry.IsMap() || entry.size() != 1) Die(leaf.name + ": a flag is a set name or one {spec: id}");
  leaf.flags.push_back(ParseFlag(entry.begin()->first.as<std::string>(), entry.begin()->second.as<std::string>(),
                                 leaf.name));
}

std::string Need(const YAML::Node& n, const std::string& key, const std::string& where) {
  if (!n[key]) Die(where + ": missing " + key);
  return n[key].as<std::string>();
}

Spec Load(const std::string& path) {
  const YAML::Node root = YAML::LoadFile(path)["commands"];
  Spec s;
  s.stem = std::filesystem::path(path).stem().string();
  s.package = Need(root, "package", "commands");
  for (char c : "tessel/" + s.package) s.ns += c == '/' ? std::string("::") : std::string(1, c == '-' ? '_' : c);
  s.group = Need(root, "group", "commands");
  s.runtime = root["runtime"] ? root["runtime"].as<std::string>() : s.package;
  s.runtime_header = root["runtime_header"] ? root["runtime_header"].as<std::string>() : s.runtime + "/commands.h";
  for (char c : "tessel/" + s.runtime) s.runtime_ns += c == '/' ? std::string("::") : std::string(1, c == '-' ? '_' : c);
  if (root["texts"])
    for (auto t : root["texts"]) s.texts.emplace_back(t.first.as<std::string>(), t.second.as<std::string>());
  if (root["shared_ids"])
    for (auto t : root["shared_ids"]) s.shared_ids.insert(t.as<std::string>());
  if (root["wings"])
    for (auto w : root["wings"]) {
      const std::string name = w.as<std::string>();
      if (name.empty() || Sym(name) != name) Die("wings: a wing is a plain name: " + name);
      s.wings.push_back(name);
    }
  if (root["registrations"])
    for (auto r : root["registrations"]) {
      const std::string name = r.as<std::string>();
      if (name.empty() || Sym(name) != name) Die("registrations: a function is a plain name: " + name);
      s.registrations.push_back(name);
    }
  std::map<std::string, std::vector<Flag>> sets;
  if (root["flag_sets"])
    for (auto fs : root["flag_sets"]) {
      Leaf scratch{fs.first.as<std::string>()};
      for (auto e : fs.second) AddFlags(e, sets, scratch);
      sets[scratch.name] = scratch.flags;
    }
  std::set<std::string> lists;
  if (root["exclusive"])
    for (auto l : root["exclusive"]) {
      std::vector<SetDecl> v;
      for (auto e : l.second) {
        std::string t = e.as<std::string>();
        SetDecl d;
        if (t.starts_with("required: ")) d.required = true, t = t.substr(10);
        else if (t.starts_with("optional: ")) t = t.substr(10);
        else Die("exclusive " + l.first.as<std::string>() + ": a set is \"required: a,b\" or \"optional: a,b\"");
        for (size_t p = 0; p <= t.size();) {
          size_t q = t.find(',', p);
          if (q == std::string::npos) q = t.size();
          d.flags.push_back(t.substr(p, q - p));
          p = q + 1;
        }
        v.push_back(std::move(d));
      }
      lists.insert(l.first.as<std::string>());
      s.exclusive.emplace_back(l.first.as<std::string>(), std::move(v));
    }
  std::vector<std::pair<std::string, std::string>> defaults;
  if (root["annotations"])
    for (auto a : root["annotations"]) defaults.emplace_back(a.first.as<std::string>(), a.second.as<std::string>());
  std::set<std::string> names, runners;
  for (auto item : root["leaves"]) {
    if (!item.IsMap() || item.size() != 1) Die("a leaf is one {name: row}");
    const YAML::Node l = item.begin()->second;
    Leaf leaf;
    leaf.name = item.begin()->first.as<std::string>();
    if (!names.insert(leaf.name).second) Die("leaf declared twice: " + leaf.name);
    leaf.runner = Need(l, "runner", leaf.name) + "CommandRunner";
    if (!runners.insert(leaf.runner).second) Die(leaf.name + ": runner used twice: " + leaf.runner);
    if (l["wing"]) {
      leaf.wing = l["wing"].as<std::string>();
      if (std::find(s.wings.begin(), s.wings.end(), leaf.wing) == s.wings.end()) Die(leaf.name + ": no wing " + leaf.wing);
    } else if (!s.wings.empty() && !l["pending"]) {
      // its wing's units would not see its declaration
      Die(leaf.name + ": a table with wings names the wing of every row that runs");
    }
    leaf.use = l["use"] ? l["use"].as<std::string>() : leaf.name;
    if (Words(leaf.use).empty() || Words(leaf.use)[0] != leaf.name) Die(leaf.name + ": the use text starts with the name");
    const std::string subject = l["ids"] ? l["ids"].as<std::string>() : leaf.name;
    leaf.short_id = s.group + "-" + subject + "-command-short-description";
    leaf.long_id = s.group + "-" + subject + "-command-long-description";
    leaf.short_text = Need(l, "short", leaf.name);
    leaf.long_text = Need(l, "long", leaf.name);
    if (l["cli"]) leaf.annotations.emplace_back("x-cli-command", l["cli"].as<std::string>());
    std::vector<std::pair<std::string, std::string>> own = defaults;
    if (l["annotations"])
      for (auto a : l["annotations"]) {
        const std::string k = a.first.as<std::string>();
        std::erase_if(own, [&](const auto& kv) { return kv.first == k; });
        if (!a.second.IsNull()) own.emplace_back(k, a.second.as<std::string>());
      }
    leaf.annotations.insert(leaf.annotations.end(), own.begin(), own.end());
    if (l["check"]) {
      const std::string c = l["check"].as<std::string>();
      if (c == "none") leaf.check = "kNone";
      else if (c == "active_run") leaf.check = "kActiveRun";
      else if (c != "arg_check") Die(leaf.name + ": check arg_check, active_run or none");
    }
    if (l["exclusive"]) {
      leaf.exclusive = l["exclusive"].as<std::string>();
      if (!lists.contains(leaf.exclusive)) Die(leaf.name + ": no exclusive list " + leaf.exclusive);
    }
    // Whether a row's flags exclude each other is said in the row: a list, or why none.
    const YAML::Node why = l["no_exclusive"];
    const bool has_why = why && why.IsScalar() && !why.Scalar().empty();
    if (why && !has_why) Die(leaf.name + ": no_exclusive: gives the reason the row has no exclusive list");
    if (has_why && !leaf.exclusive.empty()) Die(leaf.name + ": exclusive: or no_exclusive:, not both");
    if (!lists.empty() && !has_why && leaf.exclusive.empty())
      Die(leaf.name + ": an exclusive: list, or no_exclusive: \"<why the row has none>\"");
    leaf.silence_usage = l["silence_usage"] && l["silence_usage"].as<bool>();
    leaf.pending = l["pending"] && l["pending"].as<bool>();
    if (l["run"]) leaf.run = l["run"].as<std::string>();
    if (leaf.pending == !leaf.run.empty()) Die(leaf.name + ": a leaf has run: or pending: true");
    if (l["kind"]) leaf.kind = l["kind"].as<std::string>();
    if (l["flags"])
      for (auto e : l["flags"]) AddFlags(e, sets, leaf);
    std::set<std::string> flag_names;
    for (const auto& f : leaf.flags) {
      if (!flag_names.insert(f.name).second) Die(leaf.name + ": flag twice: " + f.name);
      if (f.field.starts_with("@")) continue;
      auto it = std::find_if(leaf.fields.begin(), leaf.fields.end(), [&](const Field& x) { return x.name == f.field; });
      if (it == leaf.fields.end()) leaf.fields.push_back({f.field, f.kind});
      else if (it->kind != f.kind) Die(leaf.name + ": two kinds for field " + f.field);
    }
    s.leaves.push_back(std::move(leaf));
  }
  // A run function shared by several leaves takes the first one's runner record.
  std::map<std::string, const Leaf*> first;
  for (Leaf& leaf : s.leaves) {
    if (leaf.run.empty()) continue;
    auto [it, fresh] = first.emplace(leaf.run, &leaf);
    if (fresh) continue;
    const Leaf& f = *it->second;
    auto same = [](const std::vector<Field>& a, const std::vector<Field>& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                        [](const Field& x, const Field& y) { return x.name == y.name && x.kind == y.kind; });
    };
    if (!same(f.fields, leaf.fields)) Die(leaf.name + ": shares " + leaf.run + " with " + f.name + " but not its fields");
    if (f.kind.empty() != leaf.kind.empty()) Die(leaf.name + ": shares " + leaf.run + " with " + f.name + " but not a kind");
    if (f.wing != leaf.wing) Die(leaf.name + ": shares " + leaf.run + " with " + f.name + " but not its wing");
    leaf.same_as = f.runner;
  }
  return s;
}

std::string CppType(const std::string& kind) {
  if (kind == "bool") return "bool";
  if (kind == "int") return "std::int64_t";
  if (kind == "text-list") return "std::vector<std::string>";
  return "std::string";
}

std::string KindEnum(const std::string& kind) {
  if (kind == "bool") return "FlagKind::kBool";
  if (kind == "int") return "FlagKind::kInt";
  if (kind == "text-list") return "FlagKind::kTextList";
  return "FlagKind::kText";
}

std::string HeaderName(const Spec& s, const std::string& wing) {
  return s.stem + "_commands" + (wing.empty() ? "" : "_" + wing) + ".h";
}

// The runner records and run functions of the rows of one wing (empty: the rows of none, the
// wings' headers and the table).
void EmitHeader(const Spec& s, const std::string& wing, std::ostream& h) {
  h << "// Generated by apigen --commands from " << s.stem << ".yaml. Do not edit.\n#pragma once\n"
    << "#include <cstdint>\n#include <string>\n#include <vector>\n\n"
    << "#include \"" << s.runtime_header << "\"\n";
  if (wing.empty())
    for (const auto& w : s.wings) h << "#include \"" << s.package << "/" << HeaderName(s, w) << "\"\n";
  h << "\nnamespace " << s.ns << " {\n\n";
  if (s.runtime != s.package) h << "using namespace ::" << s.runtime_ns << ";\n\n";
  for (const auto& l : s.leaves) {
    if (l.wing != wing) continue;
    if (!l.same_as.empty()) {
      h << "using " << l.runner << " = " << l.same_as << ";\n";
      continue;
    }
    h << "struct " << l.runner << " {\n";
    for (const auto& f : l.fields) h << "  " << CppType(f.kind) << " " << f.name << "{};\n";
    h << "  Utilities* utils = nullptr;\n};\n";
  }
  if (wing.empty()) h << "\n// The rows, in the order the group lists them.\nstd::span<const LeafDecl> Leaves();\n";
  h << "\n";
  for (const auto& l : s.leaves)
    if (l.wing == wing && !l.run.empty() && l.same_as.empty())
      h << "Status " << l.run << "(" << l.runner << "& runner, " << (l.kind.empty() ? "" : "const AssetKind& kind, ")
        << "::tessel::lib::cli::Command& command, const ::tessel::lib::cli::Args& args);\n";
  h << "\n}  // namespace " << s.ns << "\n";
}

void EmitSource(const Spec& s, std::ostream& c) {
  c << "// Generated by apigen --commands from " << s.stem << ".yaml. Do not edit.\n"
    << "#include \"" << s.package << "/" << HeaderName(s, "") << "\"\n\n#include <cstddef>\n#include <type_traits>\n\n"
    << "namespace " << s.ns << " {\nnamespace {\n\n"
    << "template <class R>\nvoid* MakeRunner(Utilities* u) {\n  static_assert(std::is_standard_layout_v<R>);\n"
    << "  auto* r = new R();\n  r->utils = u;\n  return r;\n}\n"
    << "template <class R>\nvoid DestroyRunner(void* r) { delete static_cast<R*>(r); }\n\n";
  for (const auto& [name, sets] : s.exclusive) {
    for (size_t i = 0; i < sets.size(); ++i) {
      c << "constexpr std::string_view kSet_" << Sym(name) << "_" << i << "[] = {";
      for (const auto& f : sets[i].flags) c << Q(f) << ", ";
      c << "};\n";
    }
    c << "constexpr VelFlagSet kSets_" << Sym(name) << "[] = {";
    for (size_t i = 0; i < sets.size(); ++i)
      c << "{kSet_" << Sym(name) << "_" << i << ", " << (sets[i].required ? "true" : "false") << "}, ";
    c << "};\nconstexpr VelFlagSets kList_" << Sym(name) << " = kSets_" << Sym(name) << ";\n";
  }
  // Leaves with the same annotations share one array.
  std::map<std::vector<std::pair<std::string, std::string>>, std::string> annotation_sets;
  for (const auto& l : s.leaves) {
    auto [it, fresh] = annotation_sets.emplace(l.annotations, "kAnnotations_" + std::to_string(annotation_sets.size()));
    if (!fresh || l.annotations.empty()) continue;
    c << "constexpr KeyValue " << it->second << "[] = {";
    for (const auto& [k, v] : l.annotations) c << "{" << Q(k) << ", " << Q(v) << "}, ";
    c << "};\n";
  }
  c << "\n";
  for (const auto& l : s.leaves) {
    if (!l.run.empty())
      c << "Status Run_" << Sym(l.name) << "(void* r, [[maybe_unused]] const AssetKind* kind, "
        << "::tessel::lib::cli::Command& command, const ::tessel::lib::cli::Args& args) {\n"
        << "  return " << l.run << "(*static_cast<" << l.runner << "*>(r), " << (l.kind.empty() ? "" : "*kind, ")
        << "command, args);\n}\n";
    if (l.flags.empty()) continue;
    c << "constexpr FlagDecl kFlags_" << Sym(l.name) << "[] = {\n";
    for (const auto& f : l.flags)
      c << "    {" << Q(f.name) << ", " << Q(f.shorthand) << ", " << KindEnum(f.kind) << ", " << Q(f.def) << ", "
        << Q(f.desc_id) << ", " << (f.persistent ? "true" : "false") << ", " << (f.required ? "true" : "false") << ", "
        << (f.field == "@output"       ? std::string("kOutputFormatTarget")
            : f.field == "@jmes-query" ? std::string("kJmesQueryTarget")
                                       : "offsetof(" + l.runner + ", " + f.field + ")")
        << ", " << (f.selects ? "true" : "false") << ", " << (f.scope ? "true" : "false") << "},\n";
    c << "};\n";
  }
  c << "\nconstexpr LeafDecl kLeaves[] = {\n";
  for (const auto& l : s.leaves) {
    c << "    {" << Q(l.name) << ", " << Q(l.use) << ", " << Q(l.short_id) << ", " << Q(l.long_id) << ", ";
    c << (l.annotations.empty() ? std::string("{}") : annotation_sets.at(l.annotations)) << ", ";
    c << (l.flags.empty() ? std::string("{}") : "kFlags_" + Sym(l.name)) << ", ";
    c << (l.exclusive.empty() ? std::string("nullptr") : "&kList_" + Sym(l.exclusive)) << ", ArgCheckKind::" << l.check
      << ", " << (l.silence_usage ? "true" : "false") << ", " << (l.pending ? "true" : "false") << ", " << Q(l.kind)
      << ", {&MakeRunner<"
      << l.runner << ">, &DestroyRunner<" << l.runner << ">, " << (l.run.empty() ? std::string("nullptr") : "&Run_" + Sym(l.name))
      << "}},\n";
  }
  c << "};\n\n}  // namespace\n\nstd::span<const LeafDecl> Leaves() { return kLeaves; }\n\n";
  // Run at the first use of the tables they fill, not before main: a start that runs no command
  // of this table pays nothing for them.
  for (const auto& r : s.registrations) c << "void " << r << "();\n";
  c << "void RegisterWingParts() {\n  [[maybe_unused]] static const bool done = [] {\n";
  for (const auto& r : s.registrations) c << "    " << r << "();\n";
  c << "    return true;\n  }();\n}\n\n}  // namespace " << s.ns << "\n";
}

void EmitCatalogue(const Spec& s, std::ostream& o) {
  std::vector<std::pair<std::string, std::string>> e;
  for (const auto& l : s.leaves) {
    e.emplace_back(l.short_id, l.short_text);
    e.emplace_back(l.long_id, l.long_text);
  }
  e.insert(e.end(), s.texts.begin(), s.texts.end());
  std::map<std::string, std::string> seen;
  std::erase_if(e, [&](const auto& entry) {
    auto [it, fresh] = seen.emplace(entry.first, entry.second);
    if (!fresh && it->second != entry.second) Die("text id " + entry.first + " has two different texts");
    return !fresh;
  });
  std::set<std::string> named;
  for (const auto& l : s.leaves)
    for (const auto& f : l.flags) named.insert(f.desc_id);
  for (const auto& id : named)
    if (!seen.contains(id) && !s.shared_ids.contains(id)) Die("no text for the flag description " + id);
  o << "[\n";
  for (size_t i = 0; i < e.size(); ++i)
    o << "  {\"id\": " << Json(e[i].first) << ", \"translation\": " << Json(e[i].second) << "}"
      << (i + 1 < e.size() ? ",\n" : "\n");
  o << "]\n";
}

}  // namespace

bool HasRunLeaves(const std::string& description) {
  try {
    const YAML::Node kind = YAML::LoadFile(description)["commands"]["leaf_kind"];
    return kind && kind.as<std::string>() == "run";
  } catch (const YAML::Exception&) {
    return false;
  }
}

int EmitRunLeaves(const std::string& mode, const std::string& description, const std::string& out) {
  Spec s;
  try {
    s = Load(description);
  } catch (const YAML::Exception& e) {
    Die(description + ": " + e.what());
  }
  if (mode == "--catalogue") {
    std::ostringstream o;
    EmitCatalogue(s, o);
    WriteIfChanged(out, o.str());
    return 0;
  }
  if (mode != "--commands") Die("unknown mode " + mode);
  std::ostringstream c;
  EmitSource(s, c);
  const auto dir = std::filesystem::path(out) / s.package;
  std::vector<std::string> headers = s.wings;
  headers.push_back("");
  for (const auto& wing : headers) {
    std::ostringstream h;
    EmitHeader(s, wing, h);
    WriteIfChanged(dir / HeaderName(s, wing), h.str());
  }
  WriteIfChanged(dir / (s.stem + "_commands.cpp"), c.str());
  return 0;
}

}  // namespace apigen
