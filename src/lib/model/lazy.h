#pragma once
// Records read from a JSON answer whose lists of records stay in the answer's text, for an
// answer that is only printed: it costs its text and one element at a time.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::json {
struct Needs;
}

namespace tessel::lib::model {

// A record read from a JSON text whose lists of records stay in that text: each element was
// decoded once when read (so a decoding error still fails the read) and is decoded again when
// asked for, so only one element is alive at a time. For answers that are only printed.
struct LazyRecord : ElementSource {
  // The first elements' parts for `need`, encoded as EncodePart gives them, each as its
  // `width` leaves (json::TakeLeaves): element i's begin at leaves[(i - 1) * width] (element 0
  // is the record's own). Elements past the kept ones are made from their text.
  struct Parts {
    std::shared_ptr<const json::Needs> need;
    size_t width = 0;
    std::vector<json::Value> leaves;
  };
  struct List {
    const FieldInfo* field = nullptr;
    std::vector<std::pair<size_t, size_t>> spans;  // offset and length of each element in text
    // Applied to each element once it is decoded (RetypeLazyRecord), else null.
    void (*settle)(void* element) = nullptr;
    // Whether EncodePart may decode an element from a part of its text: -1 not yet known.
    mutable signed char by_part = -1;
    // The parts of the elements a reader of the record reads (ReadLazyRecord's `reads`),
    // encoded when the text was read; else null.
    std::shared_ptr<const Parts> parts;
    // Where element 0 is read from. Held: the record's own first element, lent instead of
    // decoded again. Given: that element gave its long texts to EncodeGiven's encoding and is
    // left moved-from in the record, so element 0 is decoded from the text as the others are.
    // InText: the record's first element is not element 0 as Decoded makes it (RetypeLazyRecord).
    enum class First : uint8_t { InText, Held, Given };
    First first = First::InText;
  };
  using First = List::First;

  const RecordInfo* info = nullptr;
  // Every other member as decoded; a lazy list holds its first element only, so that it is
  // present and non-empty as the whole record's would be (element 0 read through Decoded, as
  // that first element may have given its texts away: List::First).
  std::shared_ptr<void> record;
  std::string text;
  // The texts after `text` of a record joined from several answers (JoinLazyRecords): a span's
  // offset counts through `text`, then through each of these in turn.
  std::vector<std::string> more_texts;
  std::vector<List> lists;  // only lists with elements
  bool keep_bad_utf8 = false;  // the text was read keeping bytes that are no UTF-8; so are its elements

  const List* Find(const FieldInfo& f) const;
  List* Find(const FieldInfo& f);
  // Element i of a lazy list, encoded as EncodeRecord would; the record is left as it was (a
  // held element 0 is copied into the encoding).
  json::Value Encode(const List& list, size_t i) const;
  // Encode's element for the one reader of this record, which reads element 0 no more: a held
  // element 0 gives its long texts to the encoding (List::First::Given) instead of a copy.
  json::Value EncodeGiven(List& list, size_t i);
  // Element i encoded as Encode gives it in every part `need` reads (json::ParsePart): only
  // those parts of its text are read and decoded where each member of the element's records
  // decodes from its own key alone; else Encode's whole element.
  json::Value EncodePart(const List& list, size_t i, const json::Needs& need) const;
  // EncodePart's element as EncodeGiven gives it.
  json::Value EncodePartGiven(List& list, size_t i, const json::Needs& need);
  // EncodePart's element, lent from the parts kept as the text was read (List::parts); it lives
  // until the next call. Null where those do not hold it.
  const json::Value* LendPart(const List& list, size_t i, const json::Needs& need) const;
  // Element i of a lazy list decoded; it lives until the next call (null: it no longer decodes).
  const void* Decoded(const List& list, size_t i) const;
  // Element i of a lazy list decoded into a record of its own (null: it no longer decodes).
  std::shared_ptr<const void> Element(const List& list, size_t i) const;
  // The lazy lists for the record writer (WriteRecordText of `record`).
  size_t ListCount(const FieldInfo& f) const override;
  const void* ListElement(const FieldInfo& f, size_t i) const override;
  // EncodeRecord of the whole record.
  json::Value EncodeWhole() const;

 private:
  friend std::shared_ptr<LazyRecord> ReadLazyRecord(const RecordInfo&, std::string&, const json::ParseOptions&,
                                                    std::shared_ptr<const json::Needs>);
  friend std::shared_ptr<LazyRecord> RetypeLazyRecord(LazyRecord&&, const RecordInfo&, std::shared_ptr<void>,
                                                      void (*)(void*));
  friend std::shared_ptr<LazyRecord> JoinLazyRecords(std::vector<std::shared_ptr<LazyRecord>>, const RecordInfo&,
                                                     std::shared_ptr<void>);
  // The text of one element.
  std::string_view Span(std::pair<size_t, size_t> span) const;
  // Decoded's element, to be read or given away.
  void* Slot(const List& list, size_t i) const;
  // Element i decoded afresh from its text into the scratch record and encoded, its long texts
  // moving into the encoding (the scratch element is decoded again on the next call).
  json::Value EncodeFromText(const List& list, size_t i) const;
  // The leaves of element i kept as the text was read (List::parts), where they serve `need`.
  const json::Value* KeptLeaves(const List& list, size_t i, const json::Needs& need) const;
  mutable std::shared_ptr<void> scratch_;  // a record whose list members decode one element
  // The part LendPart lends, for the list `lent_list_`, and the places of its leaves.
  mutable json::Value lent_;
  mutable std::vector<json::Value*> lent_slots_;
  mutable const List* lent_list_ = nullptr;
  std::vector<size_t> more_starts_;        // the offset where each of more_texts begins
};
// Reads `text` into a LazyRecord as DecodeFieldsFromText would decode it; on success the text
// moves into the result. Null (the text untouched) where DecodeFieldsFromText would decline.
// `reads`, when given, is what a reader of the record reads of it (its encoded form, a query's
// json::Needs): the parts of each lazy list's elements it reads are kept encoded as they are
// read (List::parts), within about half the text's size, so EncodePart need not read the
// element's text again.
std::shared_ptr<LazyRecord> ReadLazyRecord(const RecordInfo& info, std::string& text, const json::ParseOptions& opts,
                                           std::shared_ptr<const json::Needs> reads = nullptr);
// The elements of `from` as a record of `info` that prints them in its own form: each lazy list
// of `from` becomes the list of records of `info` under the same key (skipped where `info` has
// none), its elements decoded as that list's records and then passed to `settle` (may be null).
// `record`, a record of `info`, holds the other members and each such list's first element.
// The caller gives `from` up: its text and spans move over, never copied (`from` is read from
// one text: a joined record's other texts are not taken).
std::shared_ptr<LazyRecord> RetypeLazyRecord(LazyRecord&& from, const RecordInfo& info, std::shared_ptr<void> record,
                                             void (*settle)(void* element));
// The lazy lists of `parts` (records read by ReadLazyRecord, such as the pages of one walk) as
// one record of `info` whose lists hold the elements of every part in order, each under its
// key (skipped where `info` has none). The parts' texts move over and each stays a text of its
// own: they are never copied into one. `record`, a record of `info`, holds the other members;
// each list that gets elements is given its first one there.
std::shared_ptr<LazyRecord> JoinLazyRecords(std::vector<std::shared_ptr<LazyRecord>> parts, const RecordInfo& info,
                                            std::shared_ptr<void> record);


}  // namespace tessel::lib::model
