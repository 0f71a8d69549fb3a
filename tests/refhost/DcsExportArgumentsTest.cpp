// dcs-export's command lines, read by ParseArguments itself: each one it refuses gives the one line
// a usage error prints after "dcs-export: " (the binary's own runs check the exit status and the
// line that follows), each one it accepts what the run is to do.
#include "refhost/dcs-export/Arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dcsexport {
namespace {

// Runs ParseArguments over two tables of command lines. A Refused row pairs its arguments with the
// whole error text, an Accepted row with a function that looks into the Arguments the parser
// filled. Both loops give a row its own Arguments and error string, so that nothing carries over
// from the row before, and put the line made by Joined into the trace, since the failing assertion
// alone would not tell which row it was. Page files such as a.pdf are named without being created,
// so the rows test the reading of the command line alone.
struct Refused {
    std::vector<std::string> args;
    // Compared as a whole, so a change of wording in the parser has to be made here as well.
    std::string error;
};

// Quotes the arguments so that their limits show in a trace: -o and x.eps become '-o' 'x.eps', and
// the space in 'Varnish,0, 5,0,0' is seen to lie inside one argument. Quotes within an argument
// are not escaped, so the result is for reading and not for a shell.
std::string Joined(const std::vector<std::string>& args) {
    std::string joined;
    for (const std::string& arg : args)
        joined += (joined.empty() ? "'" : " '") + arg + "'";
    return joined;
}

// Many rows break more than one rule and so fix which is told. With no arguments both page and
// output are lacking, and the page is named. '--layout both -o x.eps' has no page either, but the
// bad value is told, so values are refused before the line is judged as a whole. 'options
// --ink-alias a=b --dpi 72 --pages 1' names --pages, though it comes last, so that order is the
// parser's and not the command line's.
TEST(ParseArguments, RefusesEachCommandLineWithItsReason) {
    const std::string o = "x.eps";
    // The start of the --spot error; a row adds the value as it was given and the closing quote.
    // The rows mark out what a component may be: 100.01 and -5 lie outside 0 to 100, '5.' has no
    // digit after the point, 1e2 has an exponent, 0.12345 has five decimals and ' 5' starts with a
    // space. 'Varnish,1,2,3' has one number too few, and ',1,2,3,4' has no name.
    const std::string spot = "--spot takes NAME,c,m,y,k with each component in percent, 0 to 100, not '";
    // Numbers are tried next to their limits: --dpi and --time-limit at 0 for a least value of 1,
    // --preview-depth at 5 for a most of 4, --jobs at 257 for 256 and --jpeg-quality at 101 for
    // 100. A limit changed in the parser thus needs its row changed too, in the value as well as
    // in the text. '150dpi' shows that trailing letters refuse the whole value rather than being
    // dropped.
    const Refused cases[] = {
        {{}, "no page to export: give a TIFF, PDF or PostScript file, or --sample for the built-in sample page"},
        {{"-o", o}, "no page to export: give a TIFF, PDF or PostScript file, or --sample for the built-in sample page"},
        {{"--sample"}, "no output file (-o OUTPUT)"},
        {{"-o"}, "-o needs a value"},
        {{"--layout", "both", "-o", o}, "--layout is single or multi, not 'both'"},
        {{"--preview", "gif", "-o", o}, "--preview is none, tiff, wmf or raster-wmf, not 'gif'"},
        {{"--composite=partial", "-o", o}, "--composite is none, gray72, cmyk72 or full, not 'partial'"},
        {{"--page-box", "bleeding", "-o", o}, "--page-box is media, crop, bleed, trim or art, not 'bleeding'"},
        {{"--dpi", "0", "-o", o}, "--dpi takes a whole number from 1 to 4800, not '0'"},
        {{"--dpi", "150dpi", "-o", o}, "--dpi takes a whole number from 1 to 4800, not '150dpi'"},
        {{"--preview-depth", "5", "-o", o}, "--preview-depth takes a whole number from 0 to 4, not '5'"},
        {{"--preview-dpi", "-3", "-o", o}, "--preview-dpi takes a whole number from 1 to 1200, not '-3'"},
        {{"--time-limit", "0", "--sample", "-o", o}, "--time-limit takes a whole number from 1 to 86400, not '0'"},
        {{"--jobs", "257", "--sample", "-o", o}, "--jobs takes a whole number from 1 to 256, not '257'"},
        {{"--plate-encoding", "zip", "-o", o}, "--plate-encoding is ascii85, hex, binary, rle or jpeg, not 'zip'"},
        // A value that looks like an option is the value all the same.
        {{"--plate-encoding", "-o", o}, "--plate-encoding is ascii85, hex, binary, rle or jpeg, not '-o'"},
        {{"--pages", "3-1", "--sample", "-o", o},
         "--pages takes page numbers and ranges from 1, such as 1-3,5, not '3-1'"},
        {{"--quiet=yes", "-o", o}, "--quiet takes no value"},
        {{"--version=2"}, "--version takes no value"},
        {{"--colour", "-o", o}, "unknown option --colour (a page file whose name starts with - follows --)"},
        {{"--sampel", "-o", o}, "unknown option --sampel: did you mean --sample?"},
        {{"a.tif", "b.tif", "-o", o}, "unexpected argument 'b.tif' (one page file at a time)"},
        {{"", "-o", o}, "the page file name is empty"},
        {{"--sample", "a.tif", "-o", o}, "--sample and a page file a.tif are two pages; give one"},
        // After "--" every argument is the page, so a second one is one too many.
        {{"--sample", "--", "--sample", "-o", o}, "unexpected argument '-o' (one page file at a time)"},
        {{"--spot", "Varnish,1,2,3", "-o", o}, spot + "Varnish,1,2,3'"},
        {{"--spot", ",1,2,3,4", "-o", o}, spot + ",1,2,3,4'"},
        {{"--spot", "Varnish,1,2,3,256", "-o", o}, spot + "Varnish,1,2,3,256'"},
        {{"--spot", "Varnish,0,100.01,0,0", "-o", o}, spot + "Varnish,0,100.01,0,0'"},
        {{"--spot", "Varnish,0,-5,0,0", "-o", o}, spot + "Varnish,0,-5,0,0'"},
        {{"--spot", "Varnish,0,5.,0,0", "-o", o}, spot + "Varnish,0,5.,0,0'"},
        {{"--spot", "Varnish,0,1e2,0,0", "-o", o}, spot + "Varnish,0,1e2,0,0'"},
        {{"--spot", "Varnish,0,0.12345,0,0", "-o", o}, spot + "Varnish,0,0.12345,0,0'"},
        {{"--spot", "Varnish,0, 5,0,0", "-o", o}, spot + "Varnish,0, 5,0,0'"},
        {{"--spot-to-process=", "--sample", "-o", o}, "--spot-to-process needs a spot ink's name, or all"},
        {{"--ink-alias=a=", "--sample", "-o", o}, "--ink-alias takes FROM=TO, two ink names of the page, not 'a='"},
        {{"--ini=", "--sample", "-o", o}, "--ini needs a file name"},
        {{"--options", "-o", o}, "--options saves settings and exports nothing; give no page and no -o"},
        {{"options", "--pages", "1"}, "--pages is for an export, and options saves settings and exports nothing"},
        {{"--sample", "-o", "a%d%d.eps"},
         "-o a%d%d.eps holds two page numbers, '%d' and '%d'; give one, and a literal % as %%"},
        {{"--sample", "-o", "p%s.eps"},
         "-o p%s.eps: '%s' is no page number; write the page number as an integer conversion such as %d, %02d "
         "or %x, and a literal % as %%"},
        {{"--sample", "-o", "p%100d.eps"}, "-o p%100d.eps: '%100d' pads the page number to more than 99 characters"},
        {{"--dpi"}, "--dpi needs a value"},
        {{"--sample", "--output"}, "--output needs a value"},
        {{"--dpi=", "--sample", "-o", o}, "--dpi takes a whole number from 1 to 4800, not ''"},
        {{"--jpeg-quality", "101", "-o", o}, "--jpeg-quality takes a whole number from 1 to 100, not '101'"},
        {{"--sample=1", "-o", o}, "--sample takes no value"},
        {{"--options=yes"}, "--options takes no value"},
        {{"--screen", "Black=150", "--sample", "-o", o},
         "--screen takes INK=LPI,ANGLE[,round|ellipse|line|square], lines per inch 1 to 1000 and an angle of -360 "
         "to 360 degrees, not 'Black=150'"},
        {{"--transfer", "all=50:42,40:50", "--sample", "-o", o},
         "--transfer takes INK=IN:OUT,... in percent, 0 to 100, IN rising, not 'all=50:42,40:50'"},
        {{"--cmyk-profile=", "--sample", "-o", o}, "--cmyk-profile needs an ICC profile file, or default"},
        {{"--max-output", "2T", "--sample", "-o", o},
         "--max-output takes a size from 1 byte to 1T, such as 512M or 2G, not '2T'"},
        // Option names are exact: any case is for the choices only.
        {{"--Sample", "-o", o}, "unknown option --Sample: did you mean --sample?"},
        {{"--colour=red", "-o", o}, "unknown option --colour (a page file whose name starts with - follows --)"},
        {{"-x", "-o", o}, "unknown option -x (a page file whose name starts with - follows --)"},
        {{"-", "-o", o}, "unknown option - (a page file whose name starts with - follows --)"},
        // A short option takes no '=' value.
        {{"--sample", "-o=x.eps"}, "unknown option -o=x.eps (a page file whose name starts with - follows --)"},
        // Only the first word may be the options command.
        {{"a.tif", "options", "-o", o}, "unexpected argument 'options' (one page file at a time)"},
        {{"--sample", "--", "--"}, "--sample and a page file -- are two pages; give one"},
        // --help skips the checks of a whole command line, not those of its arguments.
        {{"--help", "a.tif", "b.tif"}, "unexpected argument 'b.tif' (one page file at a time)"},
        {{"--options", "a.tif"}, "--options saves settings and exports nothing; give no page and no -o"},
        {{"options", "--sample"}, "--options saves settings and exports nothing; give no page and no -o"},
        // Each option of one export's page, and the first of the list when there are several.
        {{"options", "--time-limit", "5"}, "--time-limit is for an export, and options saves settings and exports nothing"},
        {{"options", "--page-box", "art"}, "--page-box is for an export, and options saves settings and exports nothing"},
        {{"options", "--jobs", "2"}, "--jobs is for an export, and options saves settings and exports nothing"},
        {{"options", "--spot", "V,0,0,0,0"}, "--spot is for an export, and options saves settings and exports nothing"},
        {{"options", "--dpi", "72"}, "--dpi is for an export, and options saves settings and exports nothing"},
        {{"options", "--screen", "all=60,45"}, "--screen is for an export, and options saves settings and exports nothing"},
        {{"options", "--transfer", "all=50:40"},
         "--transfer is for an export, and options saves settings and exports nothing"},
        {{"options", "--spot-to-process", "all"},
         "--spot-to-process is for an export, and options saves settings and exports nothing"},
        {{"options", "--ink-alias", "a=b"},
         "--ink-alias is for an export, and options saves settings and exports nothing"},
        {{"options", "--ink-alias", "a=b", "--dpi", "72", "--pages", "1"},
         "--pages is for an export, and options saves settings and exports nothing"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        Arguments parsed;
        std::string error;
        // EXPECT and not ASSERT, so the remaining rows still run after a failure.
        EXPECT_FALSE(ParseArguments(c.args, parsed, error));
        EXPECT_EQ(error, c.error);
    }
}

struct Accepted {
    std::vector<std::string> args;
    // Makes its own assertions on the result. An ASSERT in it leaves just this function, so the
    // loop goes on to the next row.
    std::function<void(const Arguments&)> check;
};

// The choices that are stored as numbers follow their order in the error texts above, counted from
// 0: --preview none, tiff, wmf, raster-wmf makes tiff 1 and raster-wmf 3, and --composite none,
// gray72, cmyk72, full makes none 0, gray72 1 and full 3. A choice inserted in the middle would
// not fit these numbers.
TEST(ParseArguments, AcceptsEachCommandLineAsMeant) {
    const std::string o = "x.eps";
    const Accepted cases[] = {
        {{"--dpi=300", "--sample", "-o", o},
         [](const Arguments& a) {
             EXPECT_TRUE(a.sample);
             EXPECT_EQ(a.dpi, 300);
             EXPECT_EQ(a.output, "x.eps");
         }},
        {{"--preview", "TIFF", "--layout", "Multi", "--composite=FULL", "--page-box", "Bleed", "--plate-encoding=RLE",
          "--sample", "-o", o},
         [](const Arguments& a) {
             // The choices are matched in any case: TIFF, Multi, FULL, Bleed and RLE are as good
             // as the lower-case names.
             EXPECT_EQ(a.previewFormat, 1);
             EXPECT_EQ(a.multiFile, true);
             EXPECT_EQ(a.composite, 3);
             EXPECT_EQ(a.pageBox, refhost::PageBox::Bleed);
             EXPECT_EQ(a.plateEncoding, "rle");
         }},
        {{"--layout=single", "--preview", "raster-wmf", "--composite", "none", "--page-box", "media", "--sample", "-o", o},
         [](const Arguments& a) {
             EXPECT_EQ(a.multiFile, false);
             EXPECT_EQ(a.previewFormat, 3);
             EXPECT_EQ(a.composite, 0);
             EXPECT_EQ(a.pageBox, refhost::PageBox::Media);
         }},
        {{"-o", o, "--", "-page.tif"},
         [](const Arguments& a) {
             // The argument after -- is taken as the page in spite of its leading dash.
             EXPECT_EQ(a.page, "-page.tif");
             EXPECT_FALSE(a.sample);
         }},
        {{"-o", o, "--", "--sample"},
         [](const Arguments& a) {
             EXPECT_EQ(a.page, "--sample");
             EXPECT_FALSE(a.sample);
         }},
        {{"options", "--composite", "gray72", "--plate-encoding", "hex", "--jpeg-quality", "50", "--cmyk-profile",
          "default", "--ini", "s.ini", "--layout", "single", "--max-output", "1K", "-q"},
         [](const Arguments& a) {
             EXPECT_TRUE(a.options);
             EXPECT_EQ(a.composite, 1);
             EXPECT_EQ(a.plateEncoding, "hex");
             EXPECT_EQ(a.jpegQuality, 50);
             EXPECT_EQ(a.cmykProfile, "");
             EXPECT_EQ(a.ini, "s.ini");
             EXPECT_TRUE(a.quiet);
             EXPECT_TRUE(a.page.empty());
         }},
        {{"--options"}, [](const Arguments& a) { EXPECT_TRUE(a.options); }},
        // A page file called "options" is named after another argument, or as ./options.
        {{"-o", o, "options"},
         [](const Arguments& a) {
             // The word is the command only in first place; here -o and its value come before it.
             EXPECT_FALSE(a.options);
             EXPECT_EQ(a.page, "options");
         }},
        {{"--sample", "--cmyk-profile=press.icc", "-o", o},
         [](const Arguments& a) { EXPECT_EQ(a.cmykProfile, (std::filesystem::current_path() / "press.icc").string()); }},
        {{"-q", "--sample", "-o", o}, [](const Arguments& a) { EXPECT_TRUE(a.quiet); }},
        {{"--quiet", "--sample", "--output=-"},
         [](const Arguments& a) {
             EXPECT_TRUE(a.quiet);
             EXPECT_EQ(a.output, "-");
         }},
        // --help and --version need no page and no output; --help takes no notice of a value.
        {{"-h"}, [](const Arguments& a) { EXPECT_TRUE(a.help); }},
        {{"--help=options"}, [](const Arguments& a) { EXPECT_TRUE(a.help); }},
        {{"--version", "--sample"}, [](const Arguments& a) { EXPECT_TRUE(a.version); }},
        {{"--pages", "1-3,5", "--pages=2", "a.pdf", "-o", "p%02d.eps"},
         [](const Arguments& a) {
             // Fatal, because the lines below index the list. A second --pages adds to the first:
             // 1-3,5 gives two ranges and 2 a third, in the order given and not merged, although 2
             // lies within 1-3.
             ASSERT_EQ(a.pageNumbers.size(), 3u);
             EXPECT_EQ(a.pageNumbers[0].first, 1);
             EXPECT_EQ(a.pageNumbers[0].last, 3);
             EXPECT_EQ(a.pageNumbers[1].first, 5);
             EXPECT_EQ(a.pageNumbers[1].last, 5);
             EXPECT_EQ(a.pageNumbers[2].first, 2);
             EXPECT_EQ(a.page, "a.pdf");
             // The name is split around its conversion: p%02d.eps gives p, %02d and .eps, and
             // under printf's rules page 7 turns %02d into 07.
             EXPECT_EQ(a.outputName.before, "p");
             EXPECT_EQ(a.outputName.conversion, "%02d");
             EXPECT_EQ(a.outputName.after, ".eps");
         }},
        {{"--spot", "PANTONE 185 C,0,91,76,0", "--spot=A,B,100,0,0.5,0", "--sample", "-o", o},
         [](const Arguments& a) {
             ASSERT_EQ(a.spots.size(), 2u);
             EXPECT_EQ(a.spots[0].name, "PANTONE 185 C");
             // Percent become 0 to 255, rounded to the nearest: 91% is 232.05 and gives 232, 76%
             // is 193.8 and gives 194.
             EXPECT_EQ(a.spots[0].m, 232);
             EXPECT_EQ(a.spots[0].y, 194);
             // The last four values are the components, so a comma before them belongs to the
             // name.
             EXPECT_EQ(a.spots[1].name, "A,B");
             EXPECT_EQ(a.spots[1].c, 255);
             EXPECT_EQ(a.spots[1].y, 1);
         }},
        {{"--screen", "Black=150,45", "--screen=all=100.5,-15,Ellipse", "--transfer", "all=0:0,50:42",
          "--spot-to-process", "all", "--ink-alias", "a=b=c", "--sample", "-o", o},
         [](const Arguments& a) {
             ASSERT_EQ(a.screens.size(), 2u);
             EXPECT_EQ(a.screens[0].ink, "Black");
             EXPECT_EQ(a.screens[0].screen.lpi, 150);
             // Black=150,45 names no shape, so the dot is round.
             EXPECT_EQ(a.screens[0].screen.shape, refhost::DotShape::Round);
             EXPECT_EQ(a.screens[1].ink, "all");
             // A negative angle is kept as given and not turned into 345.
             EXPECT_EQ(a.screens[1].screen.angle, -15);
             EXPECT_EQ(a.screens[1].screen.shape, refhost::DotShape::Ellipse);
             ASSERT_EQ(a.transfers.size(), 1u);
             ASSERT_EQ(a.transfers[0].curve.size(), 2u);
             EXPECT_EQ(a.transfers[0].curve[1].out, 42);
             EXPECT_EQ(a.spotsToProcess, std::vector<std::string>{"all"});
             ASSERT_EQ(a.inkAliases.size(), 1u);
             EXPECT_EQ(a.inkAliases[0].from, "a");
             // Split at the first '='; a later one is part of the target name.
             EXPECT_EQ(a.inkAliases[0].to, "b=c");
         }},
        {{"--time-limit", "60", "--jobs=4", "--preview-dpi", "72", "--preview-depth", "0", "--max-output", "2g",
          "--sample", "-o", "a.eps", "-o", o},
         [](const Arguments& a) {
             EXPECT_EQ(a.timeLimit, 60);
             EXPECT_EQ(a.jobs, 4);
             EXPECT_EQ(a.previewDpi, 72);
             // 0 is within --preview-depth's range of 0 to 4, whereas --time-limit, --jobs and
             // --preview-dpi start at 1.
             EXPECT_EQ(a.previewDepth, 0);
             // The unit is binary and may be in lower case: 2g is 2 x 1073741824 = 2147483648, one
             // more than a signed 32-bit number holds, hence int64_t before the shift.
             EXPECT_EQ(a.maxOutput, int64_t{2} << 30);
             // A repeated -o replaces the earlier one, where a repeated --pages adds to it.
             EXPECT_EQ(a.output, "x.eps");
         }},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        Arguments parsed;
        std::string error;
        // Prints the parser's reason if the line is refused; not fatal, so check still runs and
        // may report more.
        EXPECT_TRUE(ParseArguments(c.args, parsed, error)) << error;
        c.check(parsed);
    }
}

}  // namespace
}  // namespace dcsexport
