/*
 * Searches Ghostscript's printed text for known phrases and turns what it finds into a reason or a
 * page count. GhostscriptComplaint tries the specific messages in a fixed order and the general
 * error markers last, so that a general line cannot hide a more telling cause. LineWith cuts out
 * the line around a phrase, and Shortened makes it fit to quote.
 */
#include "refhost/page/GhostscriptMessages.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "refhost/page/GhostscriptPage.h"

namespace refhost {

namespace {

constexpr size_t kReasonChars = 160;  // Ghostscript's reason, shortened to this

// A line of Ghostscript's output as one short line of plain text.
std::string Shortened(std::string line) {
    // Leading asterisks go too, so "**** Error: x" is quoted as "Error: x"; a line of nothing but
    // blanks, tabs and asterisks becomes empty.
    const size_t first = line.find_first_not_of(" \t*");
    line = first == std::string::npos ? "" : line.substr(first);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    return line.size() > kReasonChars ? line.substr(0, kReasonChars) + "..." : line;
}

// The line of `text` that holds `marker`, from its start; "" when none does.
std::string LineWith(const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return "";
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? std::string::npos : end - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

std::string GhostscriptComplaint(const std::string& said, int number, size_t maxSpots) {
    if (said.find("requires a password") != std::string::npos)
        return "the PDF is encrypted and needs a password to be opened";
    // A file Ghostscript had to repair may print wrong: refused, with the first fault it found.
    const std::string repaired = "The following errors were encountered at least once while processing this file:";
    const size_t list = said.find(repaired);
    if (list != std::string::npos) {
        // The search starts below the heading and takes the first line with a tab; without one the
        // fixed wording is used.
        const size_t start = said.find('\n', list);
        const std::string first = start == std::string::npos ? "" : LineWith(said.substr(start + 1), "\t");
        return "the PDF is damaged (Ghostscript: " + (first.empty() ? std::string("errors repaired or ignored")
                                                                  : Shortened(first)) + ")";
    }
    const std::string count = LineWith(said, "Requested FirstPage is greater than the number of pages in the file:");
    if (!count.empty()) {
        // The number follows the line's last colon: a 1 there, with page 5 asked for, gives "the
        // file has 1 page, so no page 5".
        const int pages = std::atoi(count.c_str() + count.rfind(':') + 1);
        if (pages == 0)
            return "the file has no pages";
        return "the file has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + ", so no page " +
               std::to_string(number);
    }
    if (said.find("PDF document has no pages") != std::string::npos)
        return "the file has no pages";
    if (said.find("Max spot colorants reached") != std::string::npos) {
        // A limit below kMaxSpots is the count an earlier survey found, so passing it means the
        // two runs disagree.
        if (maxSpots < static_cast<size_t>(GhostscriptPage::kMaxSpots))
            return "Ghostscript found more spot inks on page " + std::to_string(number) + " than the " +
                   std::to_string(maxSpots) + " it found at first";
        return "the page has more spot inks than Ghostscript separates (at most " +
               std::to_string(GhostscriptPage::kMaxSpots) + " on a page)";
    }
    // Each marker is sought through the whole text before the next, so an "Error: /" line wins
    // over an earlier plain "Error:" line.
    for (const char* marker : {"Error: /", "**** Error", "Error:"}) {
        const std::string line = LineWith(said, marker);
        if (!line.empty())
            return "Ghostscript cannot read it as PDF or PostScript: " + Shortened(line);
    }
    return "";
}

int PdfPageCount(const std::string& said) {
    static const std::string kCount = "File has ";
    const size_t at = said.find(kCount);
    if (at == std::string::npos)
        return 0;
    // Reading stops at the first character that is no digit, so "File has 12 pages." gives 12;
    // text without a number gives 0.
    const long pages = std::strtol(said.c_str() + at + kCount.size(), nullptr, 10);
    return pages > 0 && pages <= std::numeric_limits<int>::max() ? static_cast<int>(pages) : 0;
}

}  // namespace refhost
