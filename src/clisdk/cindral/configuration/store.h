#pragma once
// The locked store over one configuration file: it loads the file once, on its first access,
// works from memory afterwards and rewrites the whole file on every change. Its operations
// return no errors; load and save failures go to the error handler given when it was made.
//
// The file may hold keys the record does not know (another program shares it): the store
// keeps the document it read beside the typed record, and every write puts the typed fields
// over that document instead of dropping what it does not know. A file that could not be read,
// or whose version the record does not understand, is never written back.
//
// Several stores of one file in one process (the locale at start, the plug-in context and the
// host login each make their own) decode it once: a load takes the record decoded before when
// the bytes and the record it starts from are the same. The bytes are read at each load, but
// for the stores of one start, whose persistors share one read (`StartLoads`).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "clisdk/cindral/configuration/persistor.h"
#include "clisdk/common/records/records.h"
#include "lib/base/error.h"
#include "lib/json/json.h"

namespace tessel::clisdk::configuration {

using ErrorHandler = std::function<void(const Error&)>;

// A record a store can hold: its field table, the document it was read from (`raw`), its
// typed document (every field), and its own encoding and decoding.
template <class Data>
concept StoreData = std::derived_from<Data, DataInterface> && requires(Data d) {
  Data::Info();
  { d.raw } -> std::convertible_to<json::Value>;
  { d.Document() } -> std::same_as<json::Value>;
};

// Writes a document as the file: member order, or keys sorted at every level.
class DocumentData : public DataInterface {
 public:
  DocumentData(const json::Value& doc, bool sorted) : doc_(doc), sorted_(sorted) {}
  Result<std::string> Marshal() override;
  Status Unmarshal(std::string_view) override { return Fail("a stored document is never loaded"); }

 private:
  const json::Value& doc_;
  bool sorted_;
};

// Whether two records hold the same fields (presence and value, by their field table).
bool SameFields(const lib::model::RecordInfo& info, const void* a, const void* b);

// The records decoded from the files of this process, by file name: one per file, the last
// bytes decoded. Never destroyed, so the exit runs no destructor over it.
template <StoreData Data>
class DecodedFiles {
 public:
  static DecodedFiles& Get() {
    static auto* files = new DecodedFiles;
    return *files;
  }

  // Decodes bytes into `d` as d.Unmarshal does, or copies the record decoded from the same bytes
  // and the same starting record.
  Status Decode(const std::string& name, std::string_view bytes, Data& d) {
    {
      std::lock_guard lock(mu_);
      if (auto it = files_.find(name); it != files_.end() && it->second.bytes == bytes && Same(it->second.start, d)) {
        d = it->second.decoded;
        return Ok();
      }
    }
    Data start = d;
    if (auto s = d.Unmarshal(bytes); !s) return s;
    std::lock_guard lock(mu_);
    files_.insert_or_assign(name, Entry{std::string(bytes), std::move(start), d});
    return Ok();
  }

  // This process wrote (or meant to write) the file.
  void Forget(const std::string& name) {
    std::lock_guard lock(mu_);
    files_.erase(name);
  }

 private:
  struct Entry {
    std::string bytes;
    Data start;
    Data decoded;
  };
  static bool Same(const Data& a, const Data& b) { return a.raw == b.raw && SameFields(Data::Info(), &a, &b); }

  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> files_;
};

// What a persistor loads into: the record, through the decoded files of the process.
template <StoreData Data>
class SharedDecode final : public DataInterface {
 public:
  SharedDecode(Data& d, std::string name) : d_(d), name_(std::move(name)) {}
  Result<std::string> Marshal() override { return d_.Marshal(); }
  Status Unmarshal(std::string_view bytes) override {
    if (name_.empty()) return d_.Unmarshal(bytes);
    return DecodedFiles<Data>::Get().Decode(name_, bytes, d_);
  }

 private:
  Data& d_;
  std::string name_;
};

class StoreBase {
 protected:
  StoreBase(std::shared_ptr<Persistor> persistor, ErrorHandler onError)
      : persistor_(std::move(persistor)), onError_(std::move(onError)) {}

  void report(const Error& e) const;
  // Saves unless writing back was refused at load.
  void save(DataInterface& data) const;
  // Loads through the persistor and decides whether the file may be written back.
  void load(DataInterface& data, const std::function<json::Value()>& document,
            const std::function<std::optional<std::string>()>& not_understood,
            const std::function<void(json::Value)>& set_raw) const;

  std::shared_ptr<Persistor> persistor_;
  ErrorHandler onError_;
  mutable std::once_flag initOnce_;
  mutable std::shared_mutex lock_;
  mutable std::optional<std::string> refusal_;
};

template <StoreData Data>
class Store : protected StoreBase {
 public:
  Store(Data data, std::shared_ptr<Persistor> persistor, ErrorHandler onError)
      : StoreBase(std::move(persistor), std::move(onError)), blank_(data), data_(std::move(data)) {}

 protected:
  void init() const {
    std::call_once(initOnce_, [this] { loadInto(data_); });
  }

  void loadInto(Data& d) const {
    SharedDecode<Data> shared(d, persistor_->Describe());
    load(
        shared, [&d] { return d.Document(); },
        [&]() -> std::optional<std::string> {
          if constexpr (requires { d.NotUnderstood(); })
            return d.NotUnderstood();
          else
            return std::nullopt;
        },
        [&d](json::Value doc) { d.raw = std::move(doc); });
  }

  // Under the file's lock: the record as the file holds it now, so that what other processes
  // wrote since the first load is kept. A file that cannot be read now is not written either.
  void reload() {
    if (refusal_ || !persistor_->HoldsData()) return;  // nothing there to keep
    Data fresh = blank_;
    loadInto(fresh);
    if (!refusal_) data_ = std::move(fresh);
  }

  // Read, change and write under the file's lock; without the lock the change stays in memory
  // and the failure goes to the error handler.
  template <class F>
  void change(F&& fn) {
    const Status locked = persistor_->WithLock([&] {
      reload();
      fn(true);
    });
    if (const std::string name = persistor_->Describe(); !name.empty()) DecodedFiles<Data>::Get().Forget(name);
    if (!locked) {
      fn(false);
      report(locked.error());
    }
  }

  // Runs fn on the record under the shared lock.
  template <class F>
  auto read(F&& fn) const {
    std::shared_lock lock(lock_);
    init();
    return fn(std::as_const(data_));
  }

  // Changes the typed record and writes it over the stored document.
  template <class F>
  void write(F&& fn) {
    std::unique_lock lock(lock_);
    init();
    change([&](bool locked) {
      fn(data_);
      if constexpr (requires { data_.BeforeTypedWrite(); }) data_.BeforeTypedWrite();
      data_.raw = records::Merge(Data::Info(), data_.Document(), data_.raw);
      DocumentData doc(data_.raw, false);
      if (locked) save(doc);
    });
  }

  // Changes the record and the stored document together and writes the document.
  template <class F>
  void writeRaw(F&& fn) {
    std::unique_lock lock(lock_);
    init();
    change([&](bool locked) {
      fn(data_);
      DocumentData doc(data_.raw, true);
      if (locked) save(doc);
    });
  }

  // Typed access by key, for the accessors.
  template <class T>
  T get(std::string_view key) const {
    return read([&](const Data& d) { return records::Get<T>(Data::Info(), &d, key); });
  }
  template <class T>
  void set(std::string_view key, T value) {
    write([&](Data& d) { records::Set<T>(Data::Info(), &d, key, std::move(value)); });
  }
  // A text field and its member of the stored document.
  void setRaw(std::string_view key, std::string value) {
    writeRaw([&](Data& d) {
      records::SetFolded(d.raw, key, json::Value(value));
      records::Set<std::string>(Data::Info(), &d, key, std::move(value));
    });
  }

  const Data blank_;  // the record before any load, for reloading
  mutable Data data_;
};

}  // namespace tessel::clisdk::configuration
