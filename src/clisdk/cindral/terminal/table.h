#pragma once
// Rows of text cells printed as aligned columns: a bold header line, then one line per row
// with the first cell highlighted; columns stand three blanks apart at their widest cell,
// measured in display columns without colour escapes. A cell holding line feeds spreads
// over several lines. Control characters are written visibly so they cannot break the layout.
#include <deque>
#include <initializer_list>
#include <memory>
#include <span>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::clisdk::terminal {

class Table {
 public:
  virtual ~Table() = default;
  virtual void Add(const std::vector<std::string>& cells) = 0;
  // A table may keep the cells it is given instead of copying them.
  virtual void Add(std::vector<std::string>&& cells) { Add(static_cast<const std::vector<std::string>&>(cells)); }
  void Add(std::initializer_list<std::string_view> cells) { Add(std::vector<std::string>(cells.begin(), cells.end())); }
  virtual void Print() = 0;
  virtual void PrintJson() = 0;
};

class PrintableTable : public Table {
 public:
  PrintableTable(std::ostream& writer, std::vector<std::string> headers);
  using Table::Add;
  void Add(const std::vector<std::string>& cells) override;
  // A large cell of several lines is kept as given and its lines are stored as views of it.
  void Add(std::vector<std::string>&& cells) override;
  void Print() override;
  void PrintJson() override;

  const std::vector<size_t>& max_sizes() const { return max_sizes_; }

 private:
  void AddRow(std::span<const std::string_view> cells, bool borrowed = false);
  void AddLines(const std::vector<std::string>& cells, bool borrowed);
  size_t row_count() const;
  // The cells of row r, into the given vector.
  std::vector<std::string_view>& Row(size_t r, std::vector<std::string_view>& cells) const;
  void Clear();
  void AppendRow(std::string& line, const std::vector<std::string_view>& cells, bool header) const;

  std::ostream* writer_;
  std::vector<std::string> headers_;
  bool header_printed_ = false;
  std::vector<size_t> max_sizes_;
  // Rows not printed yet, copied into blocks of their own (a large table is mostly short
  // cells): row r at starts_[r], its cell count and then each cell's length (doubled, plus one
  // for a view of a kept cell) and its text or the view's address, the numbers in 7-bit
  // groups, so a short cell costs a byte beside its text.
  std::deque<const char*> starts_;
  std::deque<std::vector<std::string>> kept_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;
  size_t block_left_ = 0;
  size_t block_size_ = 0;
};

PrintableTable NewTable(std::ostream& writer, std::vector<std::string> headers);

}  // namespace tessel::clisdk::terminal
