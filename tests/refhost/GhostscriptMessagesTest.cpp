// What Ghostscript 10 printed, captured as the host runs it (the survey's separation of page 1 at
// 18 dpi unless a case says otherwise), and the reason the host reads from it. Each output is its
// standard output, then its standard error, as the host joins them.
#include "refhost/page/GhostscriptMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace refhost {
namespace {

// Replays recorded Ghostscript output through GhostscriptComplaint and checks the one-line reason
// that comes back. A recording is a pair of strings, standard output and standard error; a Said
// row picks a pair and adds the page asked for and the most spot inks the run allowed, and
// Complaint joins the two and compares. Some pairs share one half word for word, so that the other
// half, or the numbers in the row, have to make the difference. PdfPageCount is checked at the end
// on the text of another kind of run.
const char kLetterOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Error: /undefined in Dear\n"
    "Operand stack:\n"
    "\n"
    "Execution stack:\n"
    "   %interp_exit   .runexec2   --nostringval--   --nostringval--   --nostringval--   2   %stopped_pus"
    "h   --nostringval--   --nostringval--   --nostringval--   false   1   %stopped_push   1990   1   3  "
    " %oparray_pop   1989   1   3   %oparray_pop   1977   1   3   %oparray_pop   1833   1   3   %oparray_"
    "pop   --nostringval--   %errorexec_pop   .runexec2   --nostringval--   --nostringval--   --nostringv"
    "al--   2   %stopped_push   --nostringval--\n"
    "Dictionary stack:\n"
    "   --dict:779/1123(ro)(G)--   --dict:0/20(G)--   --dict:75/200(L)--\n"
    "Current allocation mode is local\n"
    "Current file position is 5\n";
// The line speaks of an error too, but the reason quotes 'Error: /undefined in Dear' from the
// standard output, which says what was wrong.
const char kLetterErr[] =
    "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1\n";

// PostScript that fails while running gets the same opening words as a letter that is no
// PostScript at all. The operands 1 and 0 are still on the stack below the Error line, but the
// reason stops at the end of that line.
const char kDivideByZeroOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Error: /undefinedresult in --div--\n"
    "Operand stack:\n"
    "   1   0\n"
    "Execution stack:\n"
    "   %interp_exit   .runexec2   --nostringval--   --nostringval--   --nostringval--   2   %stopped_pus"
    "h   --nostringval--   --nostringval--   --nostringval--   false   1   %stopped_push   1990   1   3  "
    " %oparray_pop   1989   1   3   %oparray_pop   1977   1   3   %oparray_pop   1833   1   3   %oparray_"
    "pop   --nostringval--   %errorexec_pop   .runexec2   --nostringval--   --nostringval--   --nostringv"
    "al--   2   %stopped_push   --nostringval--\n"
    "Dictionary stack:\n"
    "   --dict:779/1123(ro)(G)--   --dict:0/20(G)--   --dict:75/200(L)--\n"
    "Current allocation mode is local\n"
    "Current file position is 13\n";
// Identical to the text after the undefined name, so the kind of error can be told from the
// standard output alone.
const char kDivideByZeroErr[] =
    "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1\n";

// A line on loading a font comes before the error, which is therefore the sixth line here and the
// fifth in the recordings above. The Error line has to be found by its text and not by its place.
// A long line of output is split over several literals, and ends only where \n stands.
const char kUnterminatedOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Loading NimbusSans-Regular font from /usr/share/ghostscript/10.00.0/Resource/Font/NimbusSans-Regular"
    "... 4368496 2841789 4691248 3388939 1 done.\n"
    "Error: /syntaxerror in /----nostringval----\n"
    "Operand stack:\n"
    "\n"
    "Execution stack:\n"
    "   %interp_exit   .runexec2   --nostringval--   --nostringval--   --nostringval--   2   %stopped_pus"
    "h   --nostringval--   --nostringval--   --nostringval--   false   1   %stopped_push   1990   1   3  "
    " %oparray_pop   1989   1   3   %oparray_pop   1977   1   3   %oparray_pop   1833   1   3   %oparray_"
    "pop   --nostringval--   %errorexec_pop   .runexec2   --nostringval--   --nostringval--   --nostringv"
    "al--   2   %stopped_push\n"
    "Dictionary stack:\n"
    "   --dict:779/1123(ro)(G)--   --dict:0/20(G)--   --dict:75/200(L)--\n"
    "Current allocation mode is local\n";
const char kUnterminatedErr[] =
    "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1\n";

// Made for the cut at 160 characters, which counts from the word Error: 'Error: /undefined in '
// takes 21, so 139 of the x's are kept and three dots follow. The words the host puts in front are
// not part of the 160.
const char kLongNameOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Error: /undefined in xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxx\n"
    "Operand stack:\n"
    "\n"
    "Execution stack:\n"
    "   %interp_exit   .runexec2   --nostringval--   --nostringval--   --nostringval--   2   %stopped_pus"
    "h   --nostringval--   --nostringval--   --nostringval--   false   1   %stopped_push   1990   1   3  "
    " %oparray_pop   1989   1   3   %oparray_pop   1977   1   3   %oparray_pop   1833   1   3   %oparray_"
    "pop   --nostringval--   %errorexec_pop   .runexec2   --nostringval--   --nostringval--   --nostringv"
    "al--   2   %stopped_push   --nostringval--\n"
    "Dictionary stack:\n"
    "   --dict:779/1123(ro)(G)--   --dict:0/20(G)--   --dict:75/200(L)--\n"
    "Current allocation mode is local\n"
    "Current file position is 206\n";
const char kLongNameErr[] =
    "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1\n";

// The name ends in the byte E9, which is é in Latin-1 but not valid UTF-8 by itself. Quoted as it
// is, it would make the reason malformed as UTF-8; one '?' takes its place.
const char kLatin1NameOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Error: /undefined in caf\xe9""\n"
    "Operand stack:\n"
    "\n"
    "Execution stack:\n"
    "   %interp_exit   .runexec2   --nostringval--   --nostringval--   --nostringval--   2   %stopped_pus"
    "h   --nostringval--   --nostringval--   --nostringval--   false   1   %stopped_push   1990   1   3  "
    " %oparray_pop   1989   1   3   %oparray_pop   1977   1   3   %oparray_pop   1833   1   3   %oparray_"
    "pop   --nostringval--   %errorexec_pop   .runexec2   --nostringval--   --nostringval--   --nostringv"
    "al--   2   %stopped_push   --nostringval--\n"
    "Dictionary stack:\n"
    "   --dict:779/1123(ro)(G)--   --dict:0/20(G)--   --dict:75/200(L)--\n"
    "Current allocation mode is local\n"
    "Current file position is 10\n";
const char kLatin1NameErr[] =
    "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1\n";

// PostScript that opens a file beside itself for writing, which the sandbox refuses.
const char kWritesAFileOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Error: /invalidfileaccess in --file--\n"
    "Operand stack:\n"
    "   (/tmp/K-gs/escaped)   (w)\n"
    "Execution stack:\n"
    "   %interp_exit   .runexec2   --nostringval--   --nostringval--   --nostringval--   2   %stopped_pus"
    "h   --nostringval--   --nostringval--   --nostringval--   false   1   %stopped_push   1990   1   3  "
    " %oparray_pop   1989   1   3   %oparray_pop   1977   1   3   %oparray_pop   1833   1   3   %oparray_"
    "pop   --nostringval--   %errorexec_pop   .runexec2   --nostringval--   --nostringval--   --nostringv"
    "al--   2   %stopped_push   --nostringval--\n"
    "Dictionary stack:\n"
    "   --dict:779/1123(ro)(G)--   --dict:0/20(G)--   --dict:75/200(L)--\n"
    "Current allocation mode is local\n"
    "Last OS error: Permission denied\n"
    "Current file position is 34\n";
// The standard output also has a 'Last OS error' line, Permission denied, below the stacks; the
// reason keeps to the Error: line above them.
const char kWritesAFileErr[] =
    "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1\n";

// A PDF of one page cut to its first 600 bytes, then to its first 400.
const char kTruncatedOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Processing pages 1 through 1.\n"
    "Page 1\n";
// Ghostscript goes on to page 1 of this file, and the reason is still that it is damaged. Of the
// five entries under 'The following errors', the first is quoted; the last, 'PDF file was
// repaired', would say nothing of the cause. The page size line comes first, so the list is not at
// the start.
const char kTruncatedErr[] =
    "%%VorodPageSize: 144 108 \n"
    "\n"
    "The following errors were encountered at least once while processing this file:\n"
    "\tno startxref token found\n"
    "\tinvalid object number\n"
    "\terror executing PDF token\n"
    "\tcouldn't repair PDF file\n"
    "\tPDF file was repaired\n"
    "\n"
    "   **** This file had errors that were repaired or ignored.\n"
    "   **** Please notify the author of the software that produced this\n"
    "   **** file that it does not conform to Adobe's published PDF\n"
    "   **** specification.\n"
    "\n";

// Holds the word Error: and a page count of 0, either of which could be taken for another reason:
// the first for a PostScript error, the second for a file with no pages.
const char kTruncatedToItsHeaderOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "   **** Error: Couldn't initialise file.\n"
    "               Output may be incorrect.\n"
    "\n"
    "Requested FirstPage is greater than the number of pages in the file: 0\n"
    "   No pages will be processed (FirstPage > LastPage).\n";
// The line about the Catalog stands outside the list of errors and is passed over for the list's
// first entry.
const char kTruncatedToItsHeaderErr[] =
    "Catalog dictionary not located in file, unable to proceed\n"
    "\n"
    "The following errors were encountered at least once while processing this file:\n"
    "\tno startxref token found\n"
    "\tPDF file was repaired\n"
    "\n"
    "   **** This file had errors that were repaired or ignored.\n"
    "   **** Please notify the author of the software that produced this\n"
    "   **** file that it does not conform to Adobe's published PDF\n"
    "   **** specification.\n"
    "\n";

// The same text, word for word, as for the PDF cut to its header. What tells the two apart is in
// the standard error: a line on a password here, a list of errors there.
const char kEncryptedOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "   **** Error: Couldn't initialise file.\n"
    "               Output may be incorrect.\n"
    "\n"
    "Requested FirstPage is greater than the number of pages in the file: 0\n"
    "   No pages will be processed (FirstPage > LastPage).\n";
const char kEncryptedErr[] =
    "GPL Ghostscript 10.00.0: \n"
    "   **** This file requires a password for access.\n";

// A count of 0 without the 'Couldn't initialise' lines: the file was read and has no pages. The
// page number asked for is then left out of the reason, unlike for a file of 1 page asked for its
// page 2.
const char kNoPagesOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "\n"
    "Requested FirstPage is greater than the number of pages in the file: 0\n"
    "   No pages will be processed (FirstPage > LastPage).\n";
// A warning with the same four asterisks as the password and repair lines, so the asterisks alone
// do not mark a kind of trouble.
const char kNoPagesErr[] =
    "\n"
    "   **** Warning: PDF document has no pages.\n";

// Page 2 of a PDF of one page.
const char kPageBeyondTheEndOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "\n"
    "Requested FirstPage is greater than the number of pages in the file: 1\n"
    "   No pages will be processed (FirstPage > LastPage).\n";
const char kPageBeyondTheEndErr[] =
    "";

// The standard output holds no more than the banner, so the excess of inks is told in the standard
// error alone.
const char kMoreSpotsThanTheDeviceOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n";
// A page of 61 spot inks: of its 61 lines that name an ink, the first five.
const char kMoreSpotsThanTheDeviceErr[] =
    "**** Max spot colorants reached.\n"
    "**** Some colorants will be converted to equivalent CMYK values.\n"
    "**** If this is a Postscript file, try using the -dMaxSpots= option.\n"
    "%%VorodPageSize: 400 20 \n"
    "%%SeparationColor: \"S0\" 100% ink = 0 16380 29484 0 CMYK\n"
    "%%SeparationColor: \"S1\" 100% ink = 0 16380 29484 0 CMYK\n"
    "%%SeparationColor: \"S2\" 100% ink = 0 16380 29484 0 CMYK\n"
    "%%SeparationColor: \"S3\" 100% ink = 0 16380 29484 0 CMYK\n"
    "%%SeparationColor: \"S4\" 100% ink = 0 16380 29484 0 CMYK\n";

// A page of two spot inks separated with planes for one.
const char kMoreSpotsThanSurveyedOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n";
// Begins with the same three warning lines as the page of 61 inks. They do not tell a limit of the
// device from a limit the host chose, so the row's maxSpots does: 60 gives the reason that names
// Ghostscript's limit, 1 the one that says more inks turned up than at first.
const char kMoreSpotsThanSurveyedErr[] =
    "**** Max spot colorants reached.\n"
    "**** Some colorants will be converted to equivalent CMYK values.\n"
    "**** If this is a Postscript file, try using the -dMaxSpots= option.\n"
    "%%VorodPageSize: 595.0 842.0 \n"
    "%%SeparationColor: \"S0\" 100% ink = 0 0 0 32760 CMYK\n";

const char kGoodOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Processing pages 1 through 1.\n"
    "Page 1\n";
const char kGoodErr[] =
    "%%VorodPageSize: 144 108 \n"
    "%%SeparationColor: \"PANTONE 185 C\" 100% ink = 0 29484 26208 0 CMYK\n";

// A PDF whose page calls an operator there is none of: Ghostscript draws the rest and says nothing.
const char kUnknownOperatorOut[] =
    "GPL Ghostscript 10.0.0 (2022-09-21)\n"
    "Copyright (C) 2022 Artifex Software, Inc.  All rights reserved.\n"
    "This software is supplied under the GNU AGPLv3 and comes with NO WARRANTY:\n"
    "see the file COPYING for details.\n"
    "Processing pages 1 through 1.\n"
    "Page 1\n";
// The standard output is that of the good run word for word, and the page size alone is left here,
// so no line tells of the unknown operator.
const char kUnknownOperatorErr[] =
    "%%VorodPageSize: 72 72 \n";

struct Said {
    // Ends the test's name, so it has to be unique and made of letters and digits.
    const char* what;
    const char* out;
    const char* err;
    // The page asked for. It shows in two of the reasons: 'so no page 2' and 'on page 1'.
    int number;
    // The most spot inks the run could separate, which picks between the two reasons for too many
    // of them.
    size_t maxSpots;
    const char* reason;
};

// Without it GoogleTest would print the bytes of the struct, here mostly pointers, beside a failed
// case.
void PrintTo(const Said& c, std::ostream* os) { *os << c.what; }

class Complaint : public ::testing::TestWithParam<Said> {};

TEST_P(Complaint, GivesTheReason) {
    const Said& c = GetParam();
    // std::string comes first because two char pointers cannot be added. The recordings of the
    // standard output end in a line end, so the added one leaves a blank line between the two.
    EXPECT_EQ(GhostscriptComplaint(std::string(c.out) + "\n" + c.err, c.number, c.maxSpots), c.reason);
}

// Several rows meet more than one test, and so fix which reason wins: the encrypted file and the
// one repaired to nothing both count 0 pages, yet a password or damage is told instead. A new
// check in the host has to keep that order.
INSTANTIATE_TEST_SUITE_P(
    Ghostscript, Complaint,
    ::testing::Values(
        Said{"NotPdfOrPostScript", kLetterOut, kLetterErr, 1, 60,
             "Ghostscript cannot read it as PDF or PostScript: Error: /undefined in Dear"},
        Said{"PostScriptError", kDivideByZeroOut, kDivideByZeroErr, 1, 60,
             "Ghostscript cannot read it as PDF or PostScript: Error: /undefinedresult in --div--"},
        Said{"SyntaxError", kUnterminatedOut, kUnterminatedErr, 1, 60,
             "Ghostscript cannot read it as PDF or PostScript: Error: /syntaxerror in /----nostringval----"},
        // A line of more than 160 characters is cut there (of the name's 200, 139 are left).
        Said{"LongLineShortened", kLongNameOut, kLongNameErr, 1, 60,
             "Ghostscript cannot read it as PDF or PostScript: Error: /undefined in "
             "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
             "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..."},
        // Bytes that are not plain text are quoted as '?'.
        Said{"BytesBeyondAscii", kLatin1NameOut, kLatin1NameErr, 1, 60,
             "Ghostscript cannot read it as PDF or PostScript: Error: /undefined in caf?"},
        Said{"SandboxRefusesAWrite", kWritesAFileOut, kWritesAFileErr, 1, 60,
             "Ghostscript cannot read it as PDF or PostScript: Error: /invalidfileaccess in --file--"},
        Said{"Repaired", kTruncatedOut, kTruncatedErr, 1, 60,
             "the PDF is damaged (Ghostscript: no startxref token found)"},
        // Repaired into a file of no pages: the damage is the reason.
        Said{"RepairedToNothing", kTruncatedToItsHeaderOut, kTruncatedToItsHeaderErr, 1, 60,
             "the PDF is damaged (Ghostscript: no startxref token found)"},
        // Ghostscript also says it could not read the file and counts no pages.
        Said{"Encrypted", kEncryptedOut, kEncryptedErr, 1, 60,
             "the PDF is encrypted and needs a password to be opened"},
        Said{"NoPages", kNoPagesOut, kNoPagesErr, 1, 60, "the file has no pages"},
        Said{"PageBeyondTheEnd", kPageBeyondTheEndOut, kPageBeyondTheEndErr, 2, 60,
             "the file has 1 page, so no page 2"},
        Said{"MoreSpotsThanTheDevice", kMoreSpotsThanTheDeviceOut, kMoreSpotsThanTheDeviceErr, 1, 60,
             "the page has more spot inks than Ghostscript separates (at most 60 on a page)"},
        Said{"MoreSpotsThanSurveyed", kMoreSpotsThanSurveyedOut, kMoreSpotsThanSurveyedErr, 1, 1,
             "Ghostscript found more spot inks on page 1 than the 1 it found at first"},
        Said{"Separated", kGoodOut, kGoodErr, 1, 60, ""},
        Said{"NothingThatTells", kUnknownOperatorOut, kUnknownOperatorErr, 1, 60, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// What -dPDFINFO prints of a PDF, up to its first page.
TEST(PdfPageCount, ReadsTheCountOfTheFirstLineThatGivesOne) {
    // One page is written as '1 page.' and several as 'pages', so both forms have to be read. The
    // 10 in the Producer line is not taken.
    EXPECT_EQ(PdfPageCount("\n        File has 1 page.\n\nProducer: GPL Ghostscript 10.00.0\n"), 1);
    EXPECT_EQ(PdfPageCount("\n        File has 3 pages\n\nProducer: GPL Ghostscript 10.00.0\n"), 3);
    // The 1 here numbers a page and counts nothing; 0 tells that no line gave a count.
    EXPECT_EQ(PdfPageCount("Page 1 MediaBox: [0 0 144 108]\n"), 0);
}

}  // namespace
}  // namespace refhost
