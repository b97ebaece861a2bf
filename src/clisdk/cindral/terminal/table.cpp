#include "clisdk/cindral/terminal/table.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <span>
#include <type_traits>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/width.h"
#include "lib/json/json.h"

namespace tessel::clisdk::terminal {
namespace {

std::string JsonString(std::string_view s) {
  std::string out;
  json::WriteOptions opts;
  opts.escape_html = false;
  json::WriteString(out, s, opts);
  return out;
}

// Printable ASCII only: as wide as long, nothing to escape.
bool Plain(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// A cell this long is escaped, measured and written a piece at a time, never copied whole.
constexpr size_t kPiece = size_t{1} << 20;

// Calls piece(p) for consecutive pieces of the text of about kPiece bytes. No cut falls inside a
// UTF-8 sequence (a continuation byte is cut before only where no lead byte stands within the
// three before it), and the escaping and the width go code point by code point, so the pieces
// escape and measure as the whole does.
template <class F>
void EachPiece(std::string_view text, F&& piece) {
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (text.size() > kPiece) {
    size_t cut = kPiece;
    for (size_t q = kPiece; q + 3 >= kPiece; --q)
      if (!continuation(text[q])) {
        cut = q;
        break;
      }
    piece(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  piece(text);
}

// Columns of a cell as printed (escaped, colour escapes left out).
size_t CellWidth(std::string_view cell) {
  size_t width = 0;
  EachPiece(cell, [&](std::string_view p) { width += Plain(p) ? p.size() : DisplayWidth(EscapeControls(p)); });
  return width;
}

// The escapes a colour puts before and after a text.
std::pair<std::string, std::string> ColorAround(std::string (*color)(std::string_view)) {
  const std::string x = color("x");
  const size_t at = x.find('x');
  return {x.substr(0, at), x.substr(at + 1)};
}

// A number of a stored row in 7-bit groups, the lowest first, each but the last with its high bit set.
size_t NumberSize(size_t n) {
  size_t k = 1;
  for (; n >= 0x80; n >>= 7) ++k;
  return k;
}
char* PutNumber(char* p, size_t n) {
  for (; n >= 0x80; n >>= 7) *p++ = static_cast<char>((n & 0x7f) | 0x80);
  *p++ = static_cast<char>(n);
  return p;
}
const char* GetNumber(const char* p, size_t& n) {
  n = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<size_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return p;
  }
}

bool HasLineFeed(std::string_view cell) { return cell.find('\n') != std::string_view::npos; }

}  // namespace

PrintableTable::PrintableTable(std::ostream& writer, std::vector<std::string> headers)
    : writer_(&writer), headers_(std::move(headers)), max_sizes_(headers_.size(), 0) {}

PrintableTable NewTable(std::ostream& writer, std::vector<std::string> headers) {
  return PrintableTable(writer, std::move(headers));
}

void PrintableTable::AddRow(std::span<const std::string_view> cells, size_t in_place_from) {
  if (cells.empty()) return;  // a row of no cells is no line
  const bool lines = std::any_of(cells.begin(), cells.end(), HasLineFeed);
  auto viewed = [&](std::string_view c) { return c.size() >= in_place_from; };
  size_t need = NumberSize(cells.size() * 2 + 1);
  for (std::string_view c : cells) need += NumberSize(c.size() * 2 + 1) + (viewed(c) ? sizeof(const char*) : c.size());
  if (need > block_left_) {
    // Blocks grow to 1 MiB and are never moved, so a large table is not copied as it grows.
    block_size_ = std::min(std::max(block_size_ * 2, size_t{4096}), size_t{1} << 20);
    const size_t n = std::max(block_size_, need);
    blocks_.push_back({std::make_unique<char[]>(n), n});
    block_next_ = blocks_.back().first.get();
    block_left_ = n;
  }
  char* p = block_next_;
  starts_.push_back(p);
  p = PutNumber(p, cells.size() * 2 + (lines ? 1 : 0));
  for (std::string_view c : cells) {
    p = PutNumber(p, c.size() * 2 + (viewed(c) ? 1 : 0));
    if (viewed(c)) {
      const char* data = c.data();
      std::memcpy(p, &data, sizeof data);
      p += sizeof data;
    } else {
      if (!c.empty()) std::memcpy(p, c.data(), c.size());
      p += c.size();
    }
  }
  block_next_ = p;
  block_left_ -= need;
}

template <class F>
void PrintableTable::EachLine(F&& each) const {
  // A line callback that answers false stops the walk.
  bool stop = false;
  auto line = [&](const std::vector<std::string_view>& cells) {
    if constexpr (std::is_same_v<decltype(each(cells)), bool>)
      stop = !each(cells);
    else
      each(cells);
  };
  std::vector<std::string_view> cells, parts;
  std::vector<size_t> next;
  for (const char* p : starts_) {
    if (stop) return;
    size_t n = 0;
    p = GetNumber(p, n);
    const bool lines = (n & 1) != 0;
    cells.clear();
    for (size_t i = 0; i < n / 2; ++i) {
      size_t size = 0;
      p = GetNumber(p, size);
      if (size & 1) {
        const char* data = nullptr;
        std::memcpy(&data, p, sizeof data);
        p += sizeof data;
        cells.emplace_back(data, size / 2);
      } else {
        cells.emplace_back(p, size / 2);
        p += size / 2;
      }
    }
    if (!lines) {
      line(cells);
      continue;
    }
    // Line k of each cell side by side, an empty cell where a cell has fewer lines.
    constexpr size_t kDone = std::string_view::npos;
    next.assign(cells.size(), 0);
    for (bool more = true; more && !stop;) {
      more = false;
      parts.clear();
      for (size_t i = 0; i < cells.size(); ++i) {
        if (next[i] == kDone) {
          parts.emplace_back();
          continue;
        }
        const size_t nl = cells[i].find('\n', next[i]);
        parts.push_back(cells[i].substr(next[i], nl == kDone ? kDone : nl - next[i]));
        next[i] = nl == kDone ? kDone : nl + 1;
        more = more || nl != kDone;
      }
      line(parts);
    }
  }
}

size_t PrintableTable::held_bytes() const {
  size_t n = starts_.size() * sizeof(const char*);
  for (const auto& b : blocks_) n += b.second;
  for (const auto& row : kept_)
    for (const auto& c : row) n += c.capacity();
  return n;
}

void PrintableTable::Clear() {
  starts_.clear();
  kept_.clear();
  blocks_.clear();
  block_next_ = nullptr;
  block_left_ = 0;
  block_size_ = 0;
}

void PrintableTable::Add(const std::vector<std::string>& cells) {
  std::vector<std::string_view> row(cells.begin(), cells.end());
  AddRow(row, std::string_view::npos);
  if (cells.size() > max_sizes_.size()) max_sizes_.assign(cells.size(), 0);
}

void PrintableTable::Add(std::vector<std::string>&& cells) {
  size_t total = 0;
  for (const auto& c : cells) total += c.size();
  // Below this the row is copied: a view costs as much as a short cell.
  if (total < kInPlaceFrom) {
    Add(static_cast<const std::vector<std::string>&>(cells));
    return;
  }
  const size_t n = cells.size();
  // Moving the vector keeps each string where it is, so the views stay valid until Clear.
  kept_.push_back(std::move(cells));
  const std::vector<std::string_view> row(kept_.back().begin(), kept_.back().end());
  AddRow(row, 0);
  if (n > max_sizes_.size()) max_sizes_.assign(n, 0);
}

void PrintableTable::AddInPlace(std::span<const std::string_view> cells) {
  AddRow(cells, kInPlaceFrom);
  if (cells.size() > max_sizes_.size()) max_sizes_.assign(cells.size(), 0);
}

void PrintableTable::Print() {
  auto measure = [&](const std::vector<std::string_view>& cells) {
    if (cells.size() > max_sizes_.size()) max_sizes_.resize(cells.size(), 0);
    for (size_t i = 0; i < cells.size(); ++i) max_sizes_[i] = std::max(max_sizes_[i], CellWidth(cells[i]));
  };
  EachLine(measure);
  const std::vector<std::string_view> headers(headers_.begin(), headers_.end());
  measure(headers);
  // Lines go out in large blocks: one write per row costs more than the row itself.
  std::string out;
  constexpr size_t kBlock = size_t{1} << 20;
  auto flush = [&] {
    writer_->write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  };
  if (!header_printed_) {
    AppendRow(out, headers, true);
    header_printed_ = true;
  }
  EachLine([&](const std::vector<std::string_view>& cells) {
    // A writer that took no more (a reader gone) is written no further.
    if (!*writer_) return false;
    AppendRow(out, cells, false);
    if (out.size() >= kBlock) flush();
    return true;
  });
  flush();
  Clear();
}

void PrintableTable::AppendRow(std::string& line, const std::vector<std::string_view>& cells, bool header) const {
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string_view cell = cells[i];
    if (cell.size() > kPiece) {
      // Straight out after the lines before it, escaped a piece at a time.
      auto [before, after] = header   ? ColorAround(HeaderColor)
                             : i == 0 ? ColorAround(TableContentHeaderColor)
                                      : std::pair<std::string, std::string>();
      line += before;
      writer_->write(line.data(), static_cast<std::streamsize>(line.size()));
      line.clear();
      size_t width = 0;
      EachPiece(cell, [&](std::string_view p) {
        const bool plain = Plain(p);
        const std::string escaped = plain ? std::string() : EscapeControls(p);
        if (!plain) p = escaped;
        width += plain ? p.size() : DisplayWidth(p);
        writer_->write(p.data(), static_cast<std::streamsize>(p.size()));
      });
      line += after;
      if (i + 1 < max_sizes_.size()) line.append(max_sizes_[i] - std::min(width, max_sizes_[i]) + 3, ' ');
      continue;
    }
    std::string escaped;
    const bool plain = Plain(cell);
    if (!plain) {
      escaped = EscapeControls(cell);
      cell = escaped;
    }
    const size_t width = plain ? cell.size() : DisplayWidth(cell);
    if (header)
      line += HeaderColor(cell);
    else if (i == 0)
      line += TableContentHeaderColor(cell);
    else
      line += cell;
    if (i + 1 < max_sizes_.size()) line.append(max_sizes_[i] - std::min(width, max_sizes_[i]) + 3, ' ');
  }
  line += '\n';
}

void PrintableTable::PrintJson() {
  std::string out = "[\n";
  bool first = true;
  EachLine([&](const std::vector<std::string_view>& row) {
    out += first ? "\t{\n" : "\t},\n\t{\n";
    first = false;
    for (size_t j = 0; j < row.size(); ++j) {
      std::string key = j < headers_.size() && !headers_[j].empty() ? headers_[j] : fmt::format("column_{}", j + 1);
      out += "\t\t" + JsonString(key) + ": " + JsonString(row[j]);
      out += j + 1 < row.size() ? ",\n" : "\n";
    }
  });
  out += first ? "]\n" : "\t}\n]\n";
  *writer_ << out;
  Clear();
}

}  // namespace tessel::clisdk::terminal
