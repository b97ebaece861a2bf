#pragma once
// Columns of the typed-table printer: the value view the columns read, the column type, the
// registry of per-record-type columns and the built-in default tables.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::utils {

using lib::model::RecordInfo;
using lib::model::Shape;

struct RecordSource;

// A read-only view of a printed value: a declared record (fields by member name, declaration
// order), a list, a map with text keys, or a scalar. Views point into the ResultValue (or into
// static storage) and live no longer than it.
class View {
 public:
  enum class Kind { Absent, Record, List, Map, Text, Int, Float, Bool };

  View() = default;
  // A generic JSON value; null reads as absent.
  explicit View(const json::Value* v) : v_(v) {}
  // A value of a declared record type with its shape (a record, a list of records, ...).
  View(const json::Value* v, const RecordInfo* rec, Shape shape) : v_(v), rec_(rec), shape_(shape) {}
  // A record held as decoded, read in place: its fields are read from the record, its lists of
  // records decoded one element at a time, each element view holding its own record.
  explicit View(const RecordSource* source);
  // A decoded record of that type, read in place; `owner` keeps it alive.
  View(const RecordInfo* rec, const void* record, std::shared_ptr<const void> owner);

  Kind kind() const;
  bool absent() const { return kind() == Kind::Absent; }
  const RecordInfo* record_type() const { return kind() == Kind::Record ? rec_ : nullptr; }
  // The generic value viewed; null for a value read in place from a record.
  const json::Value* json() const { return v_; }
  // The record read in place (of record_type()), else null.
  const void* object() const { return kind() == Kind::Record ? obj_ : nullptr; }

  // Record: the field of that member name (absent when not declared or not set; a declared
  // list or map field that is not set reads as empty).
  View Field(std::string_view member) const;
  // Record: the fields in declaration order, with their member names.
  std::vector<std::pair<std::string_view, View>> Fields() const;
  // Record field declared as a list (of records or of plain values).
  static bool IsListField(const lib::model::FieldInfo& f) {
    return f.shape == Shape::List || f.shape == Shape::ListList;
  }

  // List.
  size_t size() const;
  View at(size_t i) const;
  // Map: entries in member order, and one entry by exact key (null reads as absent).
  std::vector<std::pair<std::string_view, View>> Entries() const;
  View Entry(std::string_view key) const;

  // Zero value of its type: absent, empty text, 0, false, empty list or map, a record whose
  // fields are all zero.
  bool IsZero() const;

  // A text held as a string, where it is (else nothing): it lives as long as what the view was
  // made from. Nothing also for a text only this view keeps alive.
  std::optional<std::string_view> TextInPlace() const;
  // As TextInPlace, and also a text this view keeps alive: it lives as long as the view.
  std::optional<std::string_view> TextHeld() const;

 private:
  friend std::string DefaultText(const View& value);
  View Child(const json::Value* v, Shape shape) const;
  View Member(const lib::model::FieldInfo& f) const;
  // Read in place: texts of plain members.
  std::string PlainText() const;
  double PlainFloat() const;
  const json::Value* v_ = nullptr;
  const RecordInfo* rec_ = nullptr;
  Shape shape_ = Shape::One;
  const RecordSource* src_ = nullptr;            // the held record (its lists)
  const lib::model::FieldInfo* list_ = nullptr;  // a list of the held record kept in its text
  const void* obj_ = nullptr;                    // a record read in place
  const lib::model::FieldInfo* f_ = nullptr;     // a member read in place (a plain value, a list of records)
  const void* m_ = nullptr;                      // that member
  std::shared_ptr<const void> own_;              // keeps alive what the view points into
};

// Looks a column's value up in the values to search of one element; the flag marks an optional
// column (shown only when its value is not the zero value).
struct FieldLookup {
  View value;
  bool optional = false;
};
using ResourceFieldFunc = std::function<FieldLookup(const std::vector<View>& values, const View& element)>;

struct TableField {
  std::string Name;
  ResourceFieldFunc GetFieldValue;
};

// The first of the names found in any of the values (names first, then values, in order).
ResourceFieldFunc CreateFieldFunc(std::vector<std::string> names);
ResourceFieldFunc CreateOptionalFieldFunc(std::vector<std::string> names);
TableField Column(std::string header, std::vector<std::string> names);

using TableFieldsGetter = std::function<std::vector<TableField>(const std::vector<TableField>& defaults)>;

// A second registration for a type is a programming error: it reports
// "TableFieldsGetter is already registered for type: '<name>'" on standard error and ends the
// process with status 1. TryRegister gives the error instead.
Status TryRegisterCustomTableFieldsGetter(const RecordInfo& type, TableFieldsGetter getter);
void RegisterCustomTableFieldsGetter(const RecordInfo& type, TableFieldsGetter getter);
void RegisterCustomTableFields(const RecordInfo& type, std::vector<TableField> fields);
template <class T>
  requires requires { T::Info(); }
void RegisterCustomTableFieldsGetter(TableFieldsGetter getter) {
  RegisterCustomTableFieldsGetter(T::Info(), std::move(getter));
}
template <class T>
  requires requires { T::Info(); }
void RegisterCustomTableFields(std::vector<TableField> fields) {
  RegisterCustomTableFields(T::Info(), std::move(fields));
}
// The registered getter of a type, or null.
const TableFieldsGetter* FindTableFieldsGetter(const RecordInfo* type);
// Tests only: forgets every registration.
void ClearCustomTableFieldsForTesting();

const std::vector<TableField>& ResourceListFields();     // ID Name Created Description Type State Revision
const std::vector<TableField>& ResourceElementFields();  // Tags Size Version Failure Code Message Error Reason Details
const std::vector<TableField>& ResourceFields();         // both, 16 columns

// ---- field lookup ----
// Record: the field path, split at "."; map: the entry of the whole name; else absent.
View GetFieldByName(const View& value, std::string_view name);
View GetFieldByNames(const View& record, const std::vector<std::string_view>& segments);
View FindFieldByNames(const std::vector<std::string>& names, const std::vector<View>& values);

// ---- column choice ----
std::vector<View> GetResourceFields(const View& value);
std::vector<TableField> GetResourceTableFields(const View& value, const std::vector<TableField>& defaults);
std::vector<TableField> GetTableFields(const std::vector<View>& values, const View& value,
                                       const std::vector<TableField>& columns);
std::vector<std::string> GetTableHeaders(const std::vector<TableField>& columns);

// The single list field of a record without Metadata whose columns are not declared; nothing
// otherwise.
std::optional<View> FindOnlyOneArrayValue(const View& record);
// The Next field: its Href, else its Bookmark when it is a record; the field itself otherwise.
View FindNextFieldValue(const View& record);

// Cuts each text longer than 50 code points to 49 and "…".
void TruncateListTable(std::vector<std::string>& texts);
std::string TruncateCell(std::string text);
// TruncateCell of a text read where it is: a long text is not copied first.
std::string TruncateCell(std::string_view text);

// The default text form of a value (no nested tables): "[a b]", "map[k:v]", numbers as "1e+06".
std::string DefaultText(const View& value);

}  // namespace tessel::utils
