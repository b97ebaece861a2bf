// Fuzz entry of the lazy list reader over list answers of the platform's services: the first
// line names the record table, the rest is the answer. The lazy read takes exactly the texts
// the usual decoding takes, leaves a declined text untouched, and gives back, element by
// element and written straight to text, the record the usual decoding makes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/json/part.h"
#include "lib/model/lazy.h"
#include "lib/model/model.h"
#include "sdk/assetfilesv2/assetfilesv2.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/credentialv2/credentialv2.h"
#include "sdk/environmentv2/environmentv2.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/pipelinev1/pipelinev1.h"
#include "sdk/projectv2/projectv2.h"

namespace {

namespace model = tessel::lib::model;
namespace json = tessel::json;
namespace sdk = tessel::sdk;

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "lazy list fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

// List answers that commands print.
const model::RecordInfo* const kTables[] = {
    &sdk::projectv2::Projects::Info(),
    &sdk::jobv2::ListJobResponse::Info(),
    &sdk::jobv2::ListJobRunResponse::Info(),
    &sdk::connectionv2::ConnectionCollection::Info(),
    &sdk::assetfilesv2::GetAssetFileListResponse::Info(),
    &sdk::environmentv2::EnvironmentsList::Info(),
    &sdk::credentialv2::CredentialsList::Info(),
    &sdk::pipelinev1::ApiReadRunLogsResponse::Info(),  // always-written members
    &sdk::pipelinev1::ApiStatus::Info(),               // byte strings
};

// The table the first line names; another first line picks one by its first byte.
const model::RecordInfo& TableOf(std::string_view line) {
  for (const auto* t : kTables)
    if (line == t->name) return *t;
  return *kTables[line.empty() ? 0 : static_cast<unsigned char>(line[0]) % std::size(kTables)];
}

std::string Compact(const json::Value& v) { return json::ToCompact(v); }

// What a reader of `need` sees of v: equal for two values it cannot tell apart.
std::string Seen(json::Value v, const json::Needs& need) {
  std::vector<json::Value> leaves;
  json::TakeLeaves(&v, need, leaves);
  return Compact(json::FromLeaves(leaves.data(), need));
}

// Reads of one member of an element (a record of `elem`), or of one member of a record member.
std::vector<std::shared_ptr<json::Needs>> ElementNeeds(const model::RecordInfo& elem) {
  std::vector<std::shared_ptr<json::Needs>> out;
  for (const auto& f : elem.fields) {
    auto n = std::make_shared<json::Needs>();
    n->Member(f.Key())->whole = true;
    out.push_back(n);
    if (f.elem == nullptr || f.shape != model::Shape::One) continue;
    for (const auto& g : f.elem()->fields) {
      auto m = std::make_shared<json::Needs>();
      m->Member(f.Key())->Member(g.Key())->whole = true;
      m->Member("no such key")->whole = true;
      out.push_back(m);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const model::RecordInfo& info = TableOf(input.substr(0, nl));
  const std::string_view answer = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  json::ParseOptions opts;
  opts.allow_trailing = true;  // as answers are read
  std::shared_ptr<void> usual = info.make();
  const bool decoded = model::DecodeFieldsFromText(info, answer, opts, usual.get());
  std::string text(answer);
  auto lazy = model::ReadLazyRecord(info, text, opts);
  if (!lazy) {
    if (decoded) Die("the lazy read declined what the usual decoding takes", input, info.name);
    if (text != answer) Die("a declined read changed the text", input, text);
    return 0;
  }
  if (!decoded) Die("the lazy read took what the usual decoding declines", input, info.name);
  if (lazy->text != answer || !text.empty()) Die("the text did not move into the record", input, text);

  const std::string want = Compact(model::EncodeRecord(info, usual.get()));
  const json::Value whole = lazy->EncodeWhole();
  if (Compact(whole) != want) Die("the lazy record differs", input, Compact(whole) + "\n" + want);
  for (const auto& list : lazy->lists) {
    if (list.spans.empty()) Die("a list without elements stays in the text", input, list.field->key);
    // Twice: an element decoded leaves nothing behind for the next.
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < list.spans.size(); ++i)
        if (lazy->Decoded(list, i) == nullptr || lazy->Element(list, i) == nullptr)
          Die("an element read once no longer decodes", input, std::to_string(i));
  }
  // A part of each element is what the element's encoding has there, made from its text and
  // kept as the text is read.
  for (const auto& list : lazy->lists) {
    for (const auto& need : ElementNeeds(*list.field->elem())) {
      auto reads = std::make_shared<json::Needs>();
      reads->Member(list.field->Key())->each = std::make_unique<json::Needs>();
      reads->Member(list.field->Key())->each->Merge(*need);
      std::string again(answer);
      auto kept = model::ReadLazyRecord(info, again, opts, reads);
      if (!kept) Die("the lazy read with reads declined", input, info.name);
      const auto* kept_list = kept->Find(*list.field);
      for (size_t i = 0; i < list.spans.size(); ++i) {
        const std::string want_part = Seen(lazy->Encode(list, i), *need);
        if (Seen(lazy->EncodePart(list, i, *need), *need) != want_part)
          Die("a part made from the text differs", input, std::to_string(i) + " " + want_part);
        if (kept_list == nullptr || Seen(kept->EncodePart(*kept_list, i, *need), *need) != want_part)
          Die("a part kept as the text was read differs", input, std::to_string(i) + " " + want_part);
      }
    }
  }
  // Taken by the record's one reader (its first element giving its texts away), whole or in
  // part, each element is what the const record gives, and so is the record written after.
  for (bool part : {false, true}) {
    std::string again(answer);
    auto given = model::ReadLazyRecord(info, again, opts);
    if (!given || given->lists.size() != lazy->lists.size()) Die("a second lazy read differs", input, info.name);
    for (size_t k = 0; k < given->lists.size(); ++k) {
      auto& list = given->lists[k];
      const auto needs = ElementNeeds(*list.field->elem());
      for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < list.spans.size(); ++i) {
          const json::Value plain = lazy->Encode(lazy->lists[k], i);
          if (!part && Compact(given->EncodeGiven(list, i)) != Compact(plain))
            Die("an element taken differs", input, std::to_string(i) + " " + Compact(plain));
          if (part)
            for (const auto& need : needs)
              if (Seen(given->EncodePartGiven(list, i, *need), *need) != Seen(plain, *need))
                Die("a part taken differs", input, std::to_string(i) + " " + Compact(plain));
        }
    }
    if (Compact(given->EncodeWhole()) != want) Die("the record taken from differs", input, info.name);
    std::string out;
    json::WriteOptions o;
    model::TextOut to{out, o, 0, nullptr};
    model::WriteRecordText(info, given->record.get(), to, *given);
    if (out != json::Write(whole, o)) Die("the record taken from is written otherwise", input, out);
  }
  // Written straight from the record and its lists, in the printed and the compact form.
  for (int indent : {2, 0}) {
    json::WriteOptions o;
    o.indent = indent;
    o.sort_keys = indent > 0;
    std::string out;
    model::TextOut to{out, o, 0, nullptr};
    model::WriteRecordText(info, lazy->record.get(), to, *lazy);
    if (out != json::Write(whole, o)) Die("the written text differs", input, out);
  }
  return 0;
}
