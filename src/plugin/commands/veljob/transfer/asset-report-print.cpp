// The dependency reports' writers, trees and files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lib/text/controls.h"
#include "lib/text/markup.h"
#include "plugin/commands/veljob/transfer/asset-report.h"
#include "plugin/commands/veljob/frame/kinds.h"

namespace tessel::plugin::commands::veljob {

std::string HtmlEscape(std::string_view text) {
  // A control character is no XML character even as a reference, and HTML maps C1 references
  // to other letters: each is written as escaped text, as on the terminal (bytes that are no
  // UTF-8 too), so every HTML and XML reader takes the file.
  const std::string visible = lib::text::EscapeControls(text);
  std::string out;
  // A lower bound, as each reference is longer than the character it replaces.
  out.reserve(visible.size());
  // AppendMarkupReference answers false for a byte that needs no reference, and that byte is
  // copied as it is. Multi-byte UTF-8 characters thus pass through one byte at a time.
  for (char c : visible)
    if (!lib::text::AppendMarkupReference(out, c)) out += c;
  return out;
}

namespace {

// The writers append to `out` and never clear it; the caller clears it between pieces. Values go
// in unescaped here, and Stream escapes control characters when the text goes to the terminal.
void textHeader(std::string& out, const ReportHeader& h) {
  out += "Report Generated for Project " + h.Proj + ", ID:" + h.ProjID + ", Date: " + h.ProjDate + " \n";
}

void textItem(std::string& out, const ItemDef& item) {
  out += "\n" + item.ItemName + ": " + item.object.Name + "(" + item.object.ID + ") " + item.object.AssetType + " \n";
}

void textList(std::string& out, std::string_view title, const Relations& list) {
  // No relations means no title either, so an item without any consists of its item line alone.
  if (list.empty()) return;
  out += title;
  out += ":\n";
  for (const auto& r : list) out += "-" + r.VelName + "(" + r.AssetID + ")  " + r.AssetType + " - " + r.VelHref + " \n";
}

void htmlHeader(std::string& out, const ReportHeader& h) {
  out += "<html><body><h2>Report Generated for Project <b>" + HtmlEscape(h.Proj) + "</b><b>, ID:" +
         HtmlEscape(h.ProjID) + "</b></h2><h4>Date: <time>" + HtmlEscape(h.ProjDate) + "</time> </h4>";
}

void htmlItem(std::string& out, const ItemDef& item) {
  out += "<h4><b>" + HtmlEscape(item.ItemName) + ": <a href=\"" + HtmlEscape(item.Href) + "\"> " +
         HtmlEscape(item.object.Name) + " </a>( " + HtmlEscape(item.object.ID) + ")</b></h4>";
}

void htmlList(std::string& out, std::string_view title, const Relations& list) {
  if (list.empty()) return;
  out += "<b>";
  // The title goes in unescaped, so it must stay a fixed literal such as the two passed by
  // kHTMLReport.
  out += title;
  out += ":</b><ol>";
  for (const auto& r : list) {
    // Each entry has two links: the name leads to the asset's page and the id to its catalog
    // reference. The first is empty when normalizeResource found no page.
    out += "<li><a href=\"" + HtmlEscape(r.VelHref) + "\">" + HtmlEscape(r.VelName) + "</a> (<a href=\"" +
           HtmlEscape(r.NHref) + "\">" + HtmlEscape(r.AssetID) + "</a>) " + HtmlEscape(r.AssetType) + "</li>";
  }
  out += "</ol>";
}

// Walked with an explicit stack and written a line at a time: a chain as deep as the project
// is long costs one frame and four prefix bytes a level, never a call or a copied prefix.
bool printDeps(const DepLineSink& write, const std::map<std::string, Relations>& graph, const std::string& id,
               const std::string& prefix, std::set<std::string>& visited, bool deep) {
  struct Frame {
    // Points into `graph`, which therefore must not change during the walk.
    const Relations* list;
    size_t next;
  };
  std::vector<Frame> stack;
  std::string lead = prefix;
  auto enter = [&](const std::string& at) {
    // An id is marked before its relations are looked up, the root included, so cycles end. With A
    // using B and B using A, the tree of A shows B and below it A, which is not opened again.
    if (!visited.insert(at).second) return;
    auto it = graph.find(at);
    if (it != graph.end()) stack.push_back({&it->second, 0});
  };
  enter(id);
  std::string line;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.list->size()) {
      stack.pop_back();
      // Between steps `lead` is the prefix plus four bytes for each frame above the first. The
      // root frame added none, so none are removed when it is popped. A node with an empty list is
      // pushed and popped in the same way.
      if (!stack.empty()) lead.resize(lead.size() - 4);
      continue;
    }
    // `top` must not be used after `enter`, whose push can move the stack's storage. The index is
    // therefore advanced first, and `r` refers to the graph rather than to the stack.
    const size_t i = top.next++;
    const bool last = i + 1 == top.list->size();
    const AssetResource& r = (*top.list)[i];
    line.assign(lead);
    line += "└── " + r.VelName + " (" + r.AssetID + ") " + std::string(VelComponentName(r.AssetType)) + "\n";
    if (!write(line)) return false;
    if (!deep) continue;
    const size_t depth = stack.size();
    enter(r.AssetID);
    // The prefix grows only if a frame was really pushed. Below a last child it is blank,
    // otherwise a bar keeps the line to the next sibling.
    if (stack.size() > depth) lead += last ? "    " : "|   ";
  }
  return true;
}

}  // namespace

// The entries are plain function pointers, so these lambdas can't capture anything.
const ReportWriters kTextReport = {
    .header = textHeader,
    .items = textItem,
    .item_uses = [](std::string& out, const Relations& l) { textList(out, "Uses", l); },
    .item_usedby = [](std::string& out, const Relations& l) { textList(out, "Used By", l); },
    .footer = [](std::string& out) { out += "End Of Report"; },
};

// The header opens the body and html elements and the footer closes them, so a document needs
// both, with the items in between.
const ReportWriters kHTMLReport = {
    .header = htmlHeader,
    .items = htmlItem,
    .item_uses = [](std::string& out, const Relations& l) { htmlList(out, "Uses", l); },
    .item_usedby = [](std::string& out, const Relations& l) { htmlList(out, "Used By", l); },
    .footer = [](std::string& out) { out += "End Of Report</body></html>"; },
};

// If `visited` already holds `id`, nothing is written and the answer is still true.
bool printDepsUses(const DepLineSink& write, const std::string& id, const std::string& prefix,
                   std::set<std::string>& visited, bool deep, const ProjectObj& project) {
  return printDeps(write, project.Uses, id, prefix, visited, deep);
}

bool printDepsUsed(const DepLineSink& write, const std::string& id, const std::string& prefix,
                   std::set<std::string>& visited, bool deep, const ProjectObj& project) {
  return printDeps(write, project.Used, id, prefix, visited, deep);
}

// "Flow" with "out/report.html" gives "out/Flowreport.html", and with "report.html" it gives
// "Flowreport.html". Files of one report stay apart because the display names differ.
std::string KindFileName(std::string_view display, std::string_view file_name) {
  std::filesystem::path p{std::string(file_name)};
  std::string leaf = std::string(display) + p.filename().string();
  if (!p.has_parent_path()) return leaf;
  return (p.parent_path() / leaf).string();
}

}  // namespace tessel::plugin::commands::veljob
