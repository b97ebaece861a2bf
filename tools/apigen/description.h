#pragma once
// An API description as apigen reads it: records, the client, operations and pagers. The record
// and client emitters (main.cpp) and the command mode (commands.cpp) read it alike.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace apigen {

struct Type {
  std::string base;     // string int64 double bool date datetime any, or a model name
  std::string shape;    // One List ListList Map MapList
  bool model = false;
  std::string external;  // a record of an imported package ("pkg.Record"): its qualified C++ name
};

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

// Reads the description at `path`; a fault of it ends apigen. Also sets what the record
// emitters take from it (the imported packages, how absent arguments are passed).
Api Load(const std::string& path);
// The operation of that name; an unknown one ends apigen.
const Operation& FindOp(const Api& api, const std::string& name);
// The name of an operation's options record.
std::string OptName(const Operation& op);

// apigen --commands | --catalogue: the command tables or the message texts of a description's
// `commands` section; returns the process status.
int CommandsMain(int argc, char** argv);

}  // namespace apigen
