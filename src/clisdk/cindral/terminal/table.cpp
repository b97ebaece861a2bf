#include "clisdk/cindral/terminal/table.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/width.h"
#include "lib/json/json.h"

namespace tessel::clisdk::terminal {
namespace {

std::vector<std::string> SplitLines(const std::string& cell) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = cell.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(cell.substr(start));
      return lines;
    }
    lines.push_back(cell.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string JsonString(std::string_view s) {
  std::string out;
  json::WriteOptions opts;
  opts.escape_html = false;
  json::WriteString(out, s, opts);
  return out;
}

}  // namespace

PrintableTable::PrintableTable(std::ostream& writer, std::vector<std::string> headers)
    : writer_(&writer), headers_(std::move(headers)), max_sizes_(headers_.size(), 0) {}

PrintableTable NewTable(std::ostream& writer, std::vector<std::string> headers) {
  return PrintableTable(writer, std::move(headers));
}

void PrintableTable::Add(const std::vector<std::string>& cells) {
  std::vector<std::vector<std::string>> split;
  split.reserve(cells.size());
  size_t height = 0;
  for (const auto& c : cells) {
    split.push_back(SplitLines(c));
    height = std::max(height, split.back().size());
  }
  for (size_t k = 0; k < height; ++k) {
    std::vector<std::string> row;
    row.reserve(split.size());
    for (const auto& lines : split) row.push_back(k < lines.size() ? lines[k] : std::string());
    rows_.push_back(std::move(row));
  }
  if (cells.size() > max_sizes_.size()) max_sizes_.assign(cells.size(), 0);
}

void PrintableTable::Print() {
  auto measure = [&](const std::vector<std::string>& row) {
    if (row.size() > max_sizes_.size()) max_sizes_.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i)
      max_sizes_[i] = std::max(max_sizes_[i], DisplayWidth(EscapeControls(row[i])));
  };
  for (const auto& row : rows_) measure(row);
  measure(headers_);
  if (!header_printed_) {
    PrintRow(headers_, true);
    header_printed_ = true;
  }
  for (const auto& row : rows_) PrintRow(row, false);
  rows_.clear();
}

void PrintableTable::PrintRow(const std::vector<std::string>& cells, bool header) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string cell = EscapeControls(cells[i]);
    size_t width = DisplayWidth(cell);
    std::string shown = header ? HeaderColor(cell) : (i == 0 ? TableContentHeaderColor(cell) : cell);
    line += shown;
    if (i + 1 < max_sizes_.size()) line.append(max_sizes_[i] - std::min(width, max_sizes_[i]) + 3, ' ');
  }
  line += '\n';
  *writer_ << line;
}

void PrintableTable::PrintJson() {
  std::string out = "[\n";
  for (size_t r = 0; r < rows_.size(); ++r) {
    out += "\t{\n";
    const auto& row = rows_[r];
    for (size_t j = 0; j < row.size(); ++j) {
      std::string key = j < headers_.size() && !headers_[j].empty() ? headers_[j] : fmt::format("column_{}", j + 1);
      out += "\t\t" + JsonString(key) + ": " + JsonString(row[j]);
      out += j + 1 < row.size() ? ",\n" : "\n";
    }
    out += r + 1 < rows_.size() ? "\t},\n" : "\t}\n";
  }
  out += "]\n";
  *writer_ << out;
  rows_.clear();
}

}  // namespace tessel::clisdk::terminal
