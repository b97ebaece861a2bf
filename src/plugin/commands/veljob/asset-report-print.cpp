// The dependency reports' writers, trees and files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lib/text/controls.h"
#include "lib/text/markup.h"
#include "plugin/commands/veljob/asset-report.h"
#include "plugin/commands/veljob/kinds.h"

namespace tessel::plugin::commands::veljob {

// Controls are escaped first and markup second, so any markup character in the escaped text is
// also turned into a reference. Going byte by byte does not split letters: in UTF-8 the bytes of a
// multi-byte character are all 0x80 or above and cannot equal an ASCII markup character.
std::string htmlEscape(std::string_view text) {
  // A control character is no XML character even as a reference, and HTML maps C1 references
  // to other letters: each is written as escaped text, as on the terminal (bytes that are no
  // UTF-8 too), so every HTML and XML reader takes the file.
  const std::string visible = lib::text::EscapeControls(text);
  std::string out;
  // A lower bound only; each reference makes the text longer than its source.
  out.reserve(visible.size());
  for (char c : visible)
    if (!lib::text::AppendMarkupReference(out, c)) out += c;
  return out;
}

namespace {

void textHeader(std::string& out, const ReportHeader& h) {
  out += "Report Generated for Project " + h.Proj + ", ID:" + h.ProjID + ", Date: " + h.ProjDate + " \n";
}

void textItem(std::string& out, const ItemDef& item) {
  out += "\n" + item.ItemName + ": " + item.object.Name + "(" + item.object.ID + ") " + item.object.AssetType + " \n";
}

// An empty list writes nothing, not even the title, so an item without relations leaves no bare
// heading.
void textList(std::string& out, std::string_view title, const Relations& list) {
  if (list.empty()) return;
  out += title;
  out += ":\n";
  for (const auto& r : list) out += "-" + r.VelName + "(" + r.AssetID + ")  " + r.AssetType + " - " + r.VelHref + " \n";
}

// Opens the html and body elements that the footer of kHTMLReport closes, so a page needs both
// writers.
void htmlHeader(std::string& out, const ReportHeader& h) {
  out += "<html><body><h2>Report Generated for Project <b>" + htmlEscape(h.Proj) + "</b><b>, ID:" +
         htmlEscape(h.ProjID) + "</b></h2><h4>Date: <time>" + htmlEscape(h.ProjDate) + "</time> </h4>";
}

void htmlItem(std::string& out, const ItemDef& item) {
  out += "<h4><b>" + htmlEscape(item.ItemName) + ": <a href=\"" + htmlEscape(item.Href) + "\"> " +
         htmlEscape(item.object.Name) + " </a>( " + htmlEscape(item.object.ID) + ")</b></h4>";
}

// The title goes in unescaped because the callers pass fixed words; text from the project must go
// through htmlEscape as in the rows below.
void htmlList(std::string& out, std::string_view title, const Relations& list) {
  if (list.empty()) return;
  out += "<b>";
  out += title;
  out += ":</b><ol>";
  for (const auto& r : list) {
    out += "<li><a href=\"" + htmlEscape(r.VelHref) + "\">" + htmlEscape(r.VelName) + "</a> (<a href=\"" +
           htmlEscape(r.NHref) + "\">" + htmlEscape(r.AssetID) + "</a>) " + htmlEscape(r.AssetType) + "</li>";
  }
  out += "</ol>";
}

// Prints the children of `id`, not `id` itself. The visited set ends cycles: where A uses B and B
// uses A, the walk from A prints B, then A below it, and stops as A is already in the set. Pass an
// empty set for a new tree, since an id already in it prints nothing.
void printDeps(std::string& out, const std::map<std::string, Relations>& graph, const std::string& id,
               const std::string& prefix, std::set<std::string>& visited, bool deep, const ProjectObj& project) {
  if (!visited.insert(id).second) return;
  auto it = graph.find(id);
  if (it == graph.end()) return;
  const Relations& list = it->second;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& r = list[i];
    // Written before the recursion tests the set, so an asset reached twice is listed both times
    // but expanded only once.
    out += prefix + "└── " + r.VelName + " (" + r.AssetID + ") " + std::string(VelComponentName(r.AssetType)) + "\n";
    // The bar continues the parent's column while siblings follow: of two children, the first
    // passes on "|   " and the last four spaces. Without `deep` only the direct relations are
    // printed.
    if (deep) printDeps(out, graph, r.AssetID, prefix + (i + 1 < list.size() ? "|   " : "    "), visited, deep, project);
  }
}

}  // namespace

// Has the same members as kHTMLReport, so code that fills a report can take either table and stay
// unaware of the format.
const ReportWriters kTextReport = {
    .header = textHeader,
    .items = textItem,
    .item_uses = [](std::string& out, const Relations& l) { textList(out, "Uses", l); },
    .item_usedby = [](std::string& out, const Relations& l) { textList(out, "Used By", l); },
    .footer = [](std::string& out) { out += "End Of Report"; },
};

const ReportWriters kHTMLReport = {
    .header = htmlHeader,
    .items = htmlItem,
    .item_uses = [](std::string& out, const Relations& l) { htmlList(out, "Uses", l); },
    .item_usedby = [](std::string& out, const Relations& l) { htmlList(out, "Used By", l); },
    .footer = [](std::string& out) { out += "End Of Report</body></html>"; },
};

// Follows project.Uses, what an asset depends on; printDepsUsed walks project.Used for the
// opposite direction. Give each its own visited set, or the second tree loses nodes seen in the
// first.
void printDepsUses(std::string& out, const std::string& id, const std::string& prefix, std::set<std::string>& visited,
                   bool deep, const ProjectObj& project) {
  printDeps(out, project.Uses, id, prefix, visited, deep, project);
}

void printDepsUsed(std::string& out, const std::string& id, const std::string& prefix, std::set<std::string>& visited,
                   bool deep, const ProjectObj& project) {
  printDeps(out, project.Used, id, prefix, visited, deep, project);
}

// An existing file is emptied. Mode 0600 applies only when the file is created; one that is
// already there keeps its permissions. On success the caller owns the stream and has to fclose it.
Result<std::FILE*> openReportFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    // Saved first because close may overwrite errno, and the message must give the reason fdopen
    // failed. Without the close the descriptor would leak, as no stream has taken it over.
    int e = errno;
    ::close(fd);
    return Fail("open " + path + ": " + std::strerror(e));
  }
  return f;
}

// Puts `display` before the last path element, not before the whole path: "Job-" with
// "out/report.html" gives "out/Job-report.html", and with "report.html" gives "Job-report.html".
std::string kindFileName(std::string_view display, std::string_view file_name) {
  std::filesystem::path p{std::string(file_name)};
  std::string leaf = std::string(display) + p.filename().string();
  if (!p.has_parent_path()) return leaf;
  return (p.parent_path() / leaf).string();
}

}  // namespace tessel::plugin::commands::veljob
