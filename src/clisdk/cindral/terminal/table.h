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
#include <utility>
#include <vector>

namespace tessel::clisdk::terminal {

class Table {
 public:
  virtual ~Table() = default;
  virtual void Add(const std::vector<std::string>& cells) = 0;
  // A table may keep the cells it is given instead of copying them.
  virtual void Add(std::vector<std::string>&& cells) { Add(static_cast<const std::vector<std::string>&>(cells)); }
  void Add(std::initializer_list<std::string_view> cells) { Add(std::vector<std::string>(cells.begin(), cells.end())); }
  // A cell this long may be read where it is instead of copied (AddInPlace).
  static constexpr size_t kInPlaceFrom = size_t{64} << 10;
  // As Add, but a cell of kInPlaceFrom bytes or more may be read in place: its text must stay
  // unchanged until the next Print or PrintJson. Shorter cells are copied.
  virtual void AddInPlace(std::span<const std::string_view> cells) {
    Add(std::vector<std::string>(cells.begin(), cells.end()));
  }
  virtual void Print() = 0;
  virtual void PrintJson() = 0;
};

class PrintableTable : public Table {
 public:
  PrintableTable(std::ostream& writer, std::vector<std::string> headers);
  using Table::Add;
  void Add(const std::vector<std::string>& cells) override;
  // A large row is kept as given, not copied.
  void Add(std::vector<std::string>&& cells) override;
  void AddInPlace(std::span<const std::string_view> cells) override;
  void Print() override;
  void PrintJson() override;

  const std::vector<size_t>& max_sizes() const { return max_sizes_; }
  // Bytes held for the rows not printed yet, the texts kept or copied included (not the texts
  // read in place).
  size_t held_bytes() const;

 private:
  // Cells of `in_place_from` bytes or more are stored as views.
  void AddRow(std::span<const std::string_view> cells, size_t in_place_from);
  // Calls line(cells) for each printed line of the rows not printed yet: a row whose cells hold
  // line feeds gives one line for each line of its tallest cell.
  template <class F>
  void EachLine(F&& line) const;
  void Clear();
  void AppendRow(std::string& line, const std::vector<std::string_view>& cells, bool header) const;

  std::ostream* writer_;
  std::vector<std::string> headers_;
  bool header_printed_ = false;
  std::vector<size_t> max_sizes_;
  // Rows not printed yet, copied into blocks of their own (a large table is mostly short
  // cells): row r at starts_[r], its cell count (doubled, plus one when a cell holds a line
  // feed) and then each cell's length (doubled, plus one for a view) and its text or the view's
  // address, the numbers in 7-bit groups, so a short cell costs a byte beside its text. A row of
  // several lines is stored whole, its lines found as it is printed.
  std::deque<const char*> starts_;
  std::deque<std::vector<std::string>> kept_;
  std::vector<std::pair<std::unique_ptr<char[]>, size_t>> blocks_;  // and their sizes
  char* block_next_ = nullptr;
  size_t block_left_ = 0;
  size_t block_size_ = 0;
};

PrintableTable NewTable(std::ostream& writer, std::vector<std::string> headers);

}  // namespace tessel::clisdk::terminal
