// dcs-export's command lines that are not one it accepts, read by ParseArguments itself: each
// gives the one line a usage error prints after "dcs-export: " (the binary's own runs check the
// exit status and the line that follows).
#include "refhost/dcs-export/Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dcsexport {
namespace {

struct Refused {
    std::vector<std::string> args;
    std::string error;
};

std::string Joined(const std::vector<std::string>& args) {
    std::string joined;
    for (const std::string& arg : args)
        joined += (joined.empty() ? "'" : " '") + arg + "'";
    return joined;
}

TEST(ParseArguments, RefusesEachCommandLineWithItsReason) {
    const std::string o = "x.eps";
    const std::string spot = "--spot takes NAME,c,m,y,k with each component in percent, 0 to 100, not '";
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
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        Arguments parsed;
        std::string error;
        EXPECT_FALSE(ParseArguments(c.args, parsed, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace dcsexport
