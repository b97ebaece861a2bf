// S3 operations: each declared once in the description, in the shapes file beside its records:
//
//   operations:
//     ListBucketsExtended:
//       method: GET
//       path: /?extended                 # template; the text after "?" is the fixed query
//       edits: [discard-body, content-md5]   # optional: the two edits of the handler lists
//       pages: {input: [Marker], output: ["Buckets[-1].Name"], limit: MaxKeys, truncation: IsTruncated}
//       input: ListBucketsExtendedInput  # optional: <Op>Input and <Op>Output by default
//
// Generated: one row per operation in `kOperationRows` (data only), its records' makers in
// `kOperationRecords`, and per operation the thin
// methods <Op>Request, <Op>, <Op>WithContext (+ <Op>Pages, <Op>PagesWithContext when it pages)
// of `S3Operations`, the base of `S3`, each one call into the operations runtime.
#include "s3operations.h"
#include "shapes.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

namespace apigen {
namespace {

// An absent optional key comes back as an empty string, which callers read as "not given"; an
// absent required key ends the run through Die, with where naming the operation.
std::string Text(const YAML::Node& n, const std::string& where, const char* key, bool required) {
  if (!n[key]) {
    if (required) Die(where + ": " + key + " is required");
    return "";
  }
  return n[key].as<std::string>();
}

// The member names an output-token expression starts from: "NextMarker || Contents[-1].Key"
// gives NextMarker and Contents.
std::vector<std::string> Heads(const std::string& expr) {
  // Each pass cuts out the text up to the next "||" and keeps what precedes the first '.', '[' or
  // space. "NextMarker || Contents[-1].Key" is split into "NextMarker " and " Contents[-1].Key";
  // the space in the cut set trims the first, and the skip over leading spaces trims the second. A
  // blank alternative adds nothing.
  std::vector<std::string> out;
  for (size_t at = 0;;) {
    const size_t bar = expr.find("||", at);
    std::string alt = expr.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    const size_t b = alt.find_first_not_of(' ');
    if (b != std::string::npos) {
      alt = alt.substr(b);
      out.push_back(alt.substr(0, alt.find_first_of(".[ ")));
    }
    if (bar == std::string::npos) break;
    at = bar + 2;
  }
  return out;
}

// The pointer points into members, so it is good only while that vector lives unchanged. Null
// means no member has exactly this name.
const ShapeMember* Find(const std::vector<ShapeMember>& members, const std::string& name) {
  for (const auto& m : members)
    if (m.name == name) return &m;
  return nullptr;
}

// Every placeholder is filled from the input member bound to it.
void CheckPath(const S3Operation& op, const std::vector<ShapeMember>& input) {
  if (op.path.empty() || op.path.front() != '/') Die(op.name + ": the path starts with /");
  // Only the part before "?" is searched for placeholders, since the rest is the fixed query.
  // Without a "?" find gives npos and substr keeps the whole path.
  const std::string path = op.path.substr(0, op.path.find('?'));
  for (size_t at = 0; (at = path.find('{', at)) != std::string::npos;) {
    const size_t end = path.find('}', at);
    if (end == std::string::npos) Die(op.name + ": unclosed placeholder in " + op.path);
    std::string label = path.substr(at + 1, end - at - 1);
    // A trailing '+' belongs to the placeholder and not to the label: "{Key+}" is matched as
    // "Key".
    if (label.ends_with('+')) label.pop_back();
    bool bound = false;
    // The match is on the member's location name, not on its own name, and the member must be
    // located in the uri; a header member with the same location name does not count.
    for (const auto& m : input) bound = bound || (m.location == "uri" && m.location_name == label);
    if (!bound) Die(op.name + ": {" + label + "} has no member uri:" + label + " in " + op.input);
    // Resuming at the closing brace moves the search forward on every pass, which ends the loop.
    at = end;
  }
}

}  // namespace

// Turns the section into checked operations in declared order. That order matters later: an
// operation's position becomes its index in the generated tables. A missing section is a
// description without operations and gives an empty list.
std::vector<S3Operation> LoadS3Operations(const YAML::Node& section, const ShapeLookup& shape) {
  std::vector<S3Operation> ops;
  if (!section) return ops;
  static const std::set<std::string> kMethods = {"GET", "PUT", "POST", "DELETE", "HEAD"};
  for (auto it : section) {
    S3Operation op;
    op.name = it.first.as<std::string>();
    const YAML::Node b = it.second;
    const std::string where = "operations." + op.name;
    for (auto k : b) {
      // Unknown keys are refused so that a misspelt optional key, such as "page" for "pages",
      // stops the run instead of dropping the setting silently.
      static const std::set<std::string> kKeys = {"method", "path", "edits", "pages", "input", "output"};
      if (!kKeys.contains(k.first.as<std::string>())) Die(where + ": unknown key " + k.first.as<std::string>());
    }
    op.method = Text(b, where, "method", true);
    if (!kMethods.contains(op.method)) Die(where + ": unknown method " + op.method);
    op.path = Text(b, where, "path", true);
    // By default ListBucketsExtended takes ListBucketsExtendedInput and gives
    // ListBucketsExtendedOutput.
    op.input = b["input"] ? b["input"].as<std::string>() : op.name + "Input";
    op.output = b["output"] ? b["output"].as<std::string>() : op.name + "Output";
    const auto* in = shape(op.input);
    const auto* out = shape(op.output);
    // Both lookups must succeed before going on: the paginator and path checks below dereference
    // these pointers.
    if (!in) Die(where + ": no shape " + op.input);
    if (!out) Die(where + ": no shape " + op.output);
    // Iterating over a missing key yields nothing, so an operation without edits leaves both flags
    // as they were.
    for (auto e : b["edits"]) {
      const std::string edit = e.as<std::string>();
      if (edit == "discard-body") op.discard_body = true;
      else if (edit == "content-md5") op.content_md5 = true;
      else Die(where + ": unknown edit " + edit + " (discard-body, content-md5)");
    }
    if (const YAML::Node p = b["pages"]) {
      S3Paginator pg;
      for (auto t : p["input"]) pg.input.push_back(t.as<std::string>());
      for (auto t : p["output"]) pg.output.push_back(t.as<std::string>());
      pg.limit = Text(p, where + ".pages", "limit", false);
      pg.truncation = Text(p, where + ".pages", "truncation", false);
      // Tokens pair up by position, output i with input i, so the counts must agree. Two is the
      // most because the generated PaginatorRow is written with two slots for each side.
      if (pg.input.empty() || pg.input.size() != pg.output.size() || pg.input.size() > 2)
        Die(where + ".pages: one or two input tokens, one output token each");
      // An input token is a plain member name and is looked up whole, while an output token is an
      // expression of which only the heads are looked up.
      for (const auto& t : pg.input)
        if (!Find(*in, t)) Die(where + ".pages: no input member " + t);
      if (!pg.limit.empty() && !Find(*in, pg.limit)) Die(where + ".pages: no input member " + pg.limit);
      if (!pg.truncation.empty() && !Find(*out, pg.truncation))
        Die(where + ".pages: no output member " + pg.truncation);
      // For "Buckets[-1].Name" this looks up Buckets in the output shape; the path after the head
      // is not examined here.
      for (const auto& expr : pg.output)
        for (const auto& head : Heads(expr))
          if (!Find(*out, head)) Die(where + ".pages: no output member " + head + " in " + expr);
      op.pages = std::move(pg);
    }
    // Needs the path, name and input name already set in op, and has to come before op is moved
    // into the list.
    CheckPath(op, *in);
    ops.push_back(std::move(op));
  }
  return ops;
}

// Declares what S3OperationPieces defines, so both must be given the same operations in the same
// order: the array sizes, row indexes and method signatures have to agree.
void EmitS3OperationsHeader(const std::vector<S3Operation>& ops, std::ostream& h) {
  h << "// One row per operation of the description, in declared order.\ninline constexpr size_t kOperationCount = "
    << ops.size() << ";\nextern const OperationRow kOperationRows[kOperationCount];\n"
    << "// New records of each operation's input and output types, in the same order.\n"
    << "extern const OperationRecords kOperationRecords[kOperationCount];\n\n"
    << "// The operations as methods of `S3`, which derives from this and makes the requests. A null\n"
    << "// input is an empty one.\nclass S3Operations : public RequestMaker {\n public:\n"
    << "  using Options = std::vector<::tessel::objstore::request::Option>;\n\n";
  // Default arguments for opts are written here only, because C++ does not allow a definition to
  // repeat them.
  for (const auto& op : ops) {
    const std::string& n = op.name;
    const std::string in = "std::shared_ptr<" + op.input + ">";
    h << "  RequestAndOutput<" << op.output << "> " << n << "Request(" << in << " input) const;\n"
      << "  OutputAndError<" << op.output << "> " << n << "(" << in << " input) const;\n"
      << "  OutputAndError<" << op.output << "> " << n << "WithContext(::tessel::core::Context& ctx, " << in
      << " input, const Options& opts = {}) const;\n";
    // The same condition guards the definitions in S3OperationPieces; changing one alone would
    // leave paging methods declared without a body, or defined without a declaration.
    if (op.pages)
      h << "  ::tessel::objstore::sorvaneerr::ErrorRef " << n << "Pages(" << in << " input, const PageFunc<" << op.output
        << ">& fn) const;\n"
        << "  ::tessel::objstore::sorvaneerr::ErrorRef " << n << "PagesWithContext(::tessel::core::Context& ctx, " << in
        << " input, const PageFunc<" << op.output << ">& fn, const Options& opts = {}) const;\n";
  }
  h << "};\n\n";
}

// The first piece holds the tables and each further piece the methods of one operation, so n
// operations give n + 1 pieces and none give an empty list. The pieces use short names such as
// Record and ErrorRef, which must resolve where the text is placed.
std::vector<std::string> S3OperationPieces(const std::vector<S3Operation>& ops) {
  std::vector<std::string> pieces;
  if (ops.empty()) return pieces;
  // An absent second token becomes a null pointer, not an empty string: one input token Marker is
  // written as {"Marker", nullptr}.
  auto c_str = [](const std::vector<std::string>& v, size_t i) { return i < v.size() ? Q(v[i]) : std::string("nullptr"); };
  std::ostringstream rows;
  rows << "namespace {\n";
  // The paginators come before the rows because the rows take their addresses. They sit in an
  // unnamed namespace, so they must stay in the same piece as the rows.
  for (const auto& op : ops)
    if (op.pages)
      rows << "constexpr PaginatorRow k" << op.name << "Paginator{{" << c_str(op.pages->input, 0) << ", "
           << c_str(op.pages->input, 1) << "}, {" << c_str(op.pages->output, 0) << ", " << c_str(op.pages->output, 1)
           << "}, " << Q(op.pages->limit) << ", " << Q(op.pages->truncation) << "};\n";
  // A const array at namespace scope has internal linkage by default; the extern declaration in
  // the generated header, seen first, is what lets other units use these tables. constinit makes
  // the compiler reject a row that would need initialisation at run time.
  rows << "}  // namespace\n\nconstinit const OperationRow kOperationRows[kOperationCount] = {\n";
  for (const auto& op : ops)
    rows << "    {" << Q(op.name) << ", " << Q(op.method) << ", " << Q(op.path) << ", "
         << (op.discard_body ? "true" : "false") << ", " << (op.content_md5 ? "true" : "false") << ", "
         << (op.pages ? "&k" + op.name + "Paginator" : std::string("nullptr")) << "},\n";
  rows << "};\n\nconstinit const OperationRecords kOperationRecords[kOperationCount] = {\n";
  // The makers are lambdas without captures, and each call allocates a fresh record.
  for (const auto& op : ops)
    rows << "    {[] { return Record(std::make_shared<" << op.input << ">()); }, [] { return Record(std::make_shared<"
         << op.output << ">()); }},\n";
  rows << "};\n\n";
  pieces.push_back(rows.str());

  for (size_t i = 0; i < ops.size(); ++i) {
    const S3Operation& op = ops[i];
    const std::string& n = op.name;
    const std::string in = "std::shared_ptr<" + op.input + ">";
    const std::string& out = op.output;
    // The index ties the methods to their row: the third operation uses kOperationRows[2], so this
    // loop must walk ops in the order the rows were written.
    const std::string row = fmt::format("kOperationRows[{}]", i);
    // The output argument is a null pointer that still carries the output type. Each generated
    // body uses this text once, since it moves from input.
    const std::string records = fmt::format("Record(std::move(input)), Record(std::shared_ptr<{}>())", out);
    std::ostringstream c;
    // static_pointer_cast checks nothing at run time, so the type it names must be the one given
    // in the records argument; both come from out.
    c << "RequestAndOutput<" << out << "> S3Operations::" << n << "Request(" << in << " input) const {\n"
      << "  auto b = operation::NewRequest(*this, " << row << ", " << records << ");\n"
      << "  return {std::move(b.request), std::static_pointer_cast<" << out << ">(std::move(b.output))};\n}\n"
      << "OutputAndError<" << out << "> S3Operations::" << n << "(" << in << " input) const {\n"
      << "  auto s = operation::Send(*this, " << row << ", " << records << ");\n"
      << "  return {std::static_pointer_cast<" << out << ">(std::move(s.output)), std::move(s.error)};\n}\n"
      << "OutputAndError<" << out << "> S3Operations::" << n << "WithContext(::tessel::core::Context& ctx, " << in
      << " input, const Options& opts) const {\n"
      << "  auto s = operation::SendWithContext(*this, " << row << ", ctx, " << records << ", opts);\n"
      << "  return {std::static_pointer_cast<" << out << ">(std::move(s.output)), std::move(s.error)};\n}\n";
    // Pages only forwards to PagesWithContext with the background context and the default opts.
    // The generated lambda holds fn by reference, so it must not be called after PagesWithContext
    // has returned.
    if (op.pages) {
      c << "ErrorRef S3Operations::" << n << "Pages(" << in << " input, const PageFunc<" << out << ">& fn) const {\n"
        << "  return " << n << "PagesWithContext(*::tessel::core::Context::Background(), std::move(input), fn);\n}\n"
        << "ErrorRef S3Operations::" << n << "PagesWithContext(::tessel::core::Context& ctx, " << in
        << " input, const PageFunc<" << out << ">& fn, const Options& opts) const {\n"
        << "  return operation::Pages(*this, " << row << ", ctx, " << records << ", [&fn](const std::shared_ptr<void>& p, bool last) { return fn(std::static_pointer_cast<" << out << ">(p), last); }, opts);\n}\n";
    }
    c << "\n";
    pieces.push_back(c.str());
  }
  return pieces;
}

}  // namespace apigen
