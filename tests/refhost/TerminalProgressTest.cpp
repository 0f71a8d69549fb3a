// The host's progress bar: its line fitted to any terminal width, sizes in binary units, the
// whole export's share done as the stages pass, and nothing at all where no bar is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "refhost/ZebUtl/TerminalProgress.h"

namespace {

using ZebUtl::ExportStage;
using ZebUtl::ProgressState;

size_t Characters(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(TerminalProgressTest, SizesAreInBinaryUnitsOfThreeFigures) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {10 * 1024 + 512, "10.5 KiB"},
        {1023 * 1024, "1.00 MiB"},  // 1023 KiB would be four figures
        {127633111, "122 MiB"},
        {int64_t{5} << 30, "5.00 GiB"},
        {int64_t{3} << 40, "3.00 TiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ZebUtl::BinarySize(bytes), text) << bytes;
}

// At every width the line stays within the terminal (short of its last column); what it shows
// gives way in a fixed order as the width shrinks.
TEST(TerminalProgressTest, TheLineFitsEveryWidth) {
    ProgressState state;
    state.label = "plate 3 of 6";
    state.fraction = 0.4;
    state.bytes = int64_t{48} << 20;
    state.seconds = 4.0;  // 12 MiB/s, 6 s left
    struct Case {
        int columns;
        std::vector<std::string> shown;
        std::vector<std::string> gone;
    };
    const std::vector<Case> cases = {
        {200, {"plate 3 of 6 [", "] 40% 48.0 MiB 12.0 MiB/s 0:06 left"}, {}},
        {120, {"plate 3 of 6 [", "] 40% 48.0 MiB 12.0 MiB/s 0:06 left"}, {}},
        {60, {"plate 3 of 6 [", "] 40% 48.0 MiB 12.0 MiB/s 0:06 left"}, {}},
        {50, {"plate 3 of 6 [", "] 40% 48.0 MiB 0:06 left"}, {"MiB/s"}},
        {40, {"plate 3 of 6 [", "] 40% 48.0 MiB"}, {"MiB/s", "left"}},
        {30, {"plate 3 of 6 [", "] 40%"}, {"48.0 MiB", "left"}},
        {20, {"plate 3 of 6 40%"}, {"["}},
        {10, {"40%"}, {"plate"}},
        {1, {"40%"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string line = ZebUtl::ProgressLine(state, c.columns);
        if (c.columns > 4) {
            EXPECT_LE(Characters(line), static_cast<size_t>(c.columns - 1)) << line;
        }
        for (const std::string& text : c.shown)
            EXPECT_NE(line.find(text), std::string::npos) << text << " in " << line;
        for (const std::string& text : c.gone)
            EXPECT_EQ(line.find(text), std::string::npos) << text << " in " << line;
        const size_t open = line.find('['), close = line.find(']');
        if (open != std::string::npos) {
            // The bar takes the room left, and its filled part is the share done.
            EXPECT_EQ(Characters(line), static_cast<size_t>(c.columns - 1)) << line;
            const std::string bar = line.substr(open + 1, close - open - 1);
            EXPECT_EQ(static_cast<size_t>(std::count(bar.begin(), bar.end(), '#')),
                      static_cast<size_t>(bar.size() * 0.4));
        }
    }
}

// Until a hundredth of the work is done the time left is not guessed.
TEST(TerminalProgressTest, TheTimeLeftWaitsForEvidence) {
    ProgressState state{"plate 1 of 4", 0.005, 1000, 2.0};
    EXPECT_NE(ZebUtl::ProgressLine(state, 120).find("--:-- left"), std::string::npos);
    state.fraction = 0.5;
    state.seconds = 3700;
    EXPECT_NE(ZebUtl::ProgressLine(state, 120).find("1:01:40 left"), std::string::npos);
}

// The text a bar wrote to `file`, every line it drew.
std::vector<std::string> DrawnLines(FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    std::vector<std::string> lines;
    const std::string clear = "\x1b[K";
    for (size_t at = 0; (at = text.find('\r', at)) != std::string::npos; ++at) {
        const size_t end = text.find(clear, at);
        if (end != std::string::npos && end > at + 1)
            lines.push_back(text.substr(at + 1, end - at - 1));
    }
    return lines;
}

// The share shown climbs through the plan: a page's separation what it is planned at, each plate
// one, a composite the plates its samples would fill, the copies of what the single or main file
// holds and their writing a tenth of a plate each; it never goes back, and the bar is cleared at
// the end.
TEST(TerminalProgressTest, TheWholeExportIsOneBar) {
    // One step of the export: a stage begun, or (percent >= 0) the running stage's percent.
    struct Step {
        ExportStage stage;
        int32_t plate;
        int percent = -1;
    };
    const struct {
        const char* what;
        double composite;
        bool singleFile;
        std::string prefix;
        std::vector<Step> steps;
        std::vector<std::pair<std::string, int>> lines;  // label and percent of each line drawn
        double separation = 0;  // the page's separation before the plates, in plates' worth
    } cases[] = {
        {"single file",
         0,
         true,
         "page 2 of 3, ",
         {{ExportStage::Plate, 1}, {ExportStage::Plate, 2}, {ExportStage::Assembly, 0}, {ExportStage::Output, 0},
          {ExportStage::Output, 0, 100}},
         {{"page 2 of 3, plate 1 of 2", 0},
          {"page 2 of 3, plate 2 of 2", 41},  // 1 of 2.4
          {"page 2 of 3, assembling", 83},   // 2 and 2.2 of 2.4
          {"page 2 of 3, writing", 91},
          {"page 2 of 3, writing", 100}}},
        // The filters say the assembly begins after the last plate, before the composite; the
        // composite of four plates' worth is copied into the main file and written with it.
        {"main file with a composite",
         4,
         false,
         "",
         {{ExportStage::Plate, 1}, {ExportStage::Plate, 2}, {ExportStage::Assembly, 0}, {ExportStage::Composite, 0},
          {ExportStage::Composite, 0, 50}, {ExportStage::Assembly, 0}, {ExportStage::Output, 0},
          {ExportStage::Output, 0, 100}},
         {{"plate 1 of 2", 0},
          {"plate 2 of 2", 14},  // 1 of 6.85
          {"assembling", 29},    // 2 of 6.85: the composite is still to come
          {"composite", 29},
          {"composite", 58},   // 4 of 6.85
          {"assembling", 87},  // 6, then 6.4 of 6.85
          {"writing", 93},
          {"writing", 100}}},
        // A PDF page is separated before its plates: the bar starts with that, under a label of
        // its own, and the plates follow on from where it ends.
        {"main file of a separated page",
         0,
         false,
         "page 3, ",
         {{ExportStage::Separation, 0, 0}, {ExportStage::Separation, 0, 50}, {ExportStage::Plate, 1},
          {ExportStage::Plate, 2}, {ExportStage::Output, 0}, {ExportStage::Output, 0, 100}},
         {{"separating page 3 of 5", 0},
          {"separating page 3 of 5", 33},  // 2 of 6.05
          {"page 3, plate 1 of 2", 66},    // 4 of 6.05
          {"page 3, plate 2 of 2", 82},
          {"page 3, writing", 99},
          {"page 3, writing", 100}},
         4},
    };
    const std::regex percent(" (\\d+)%");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            ZebUtl::TerminalProgress bar(file, true);
            bar.Plan(2, c.composite, c.singleFile, c.prefix, c.separation, "separating page 3 of 5");
            for (const Step& step : c.steps) {
                if (step.percent >= 0)
                    bar.ReportProgress(step.percent, 0);
                else
                    bar.BeginStage(step.stage, step.plate);
            }
            bar.End();
        }
        const std::vector<std::string> lines = DrawnLines(file);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            EXPECT_EQ(lines[i].rfind(c.lines[i].first + " [", 0), 0u);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(lines[i], m, percent));
            EXPECT_EQ(std::stoi(m[1]), c.lines[i].second);
        }
        std::fseek(file, -4, SEEK_END);
        char tail[5] = {};
        ASSERT_EQ(std::fread(tail, 1, 4, file), 4u);
        EXPECT_EQ(std::string(tail), "\r\x1b[K") << "the bar's line is cleared";
        std::fclose(file);
    }
}

// The bytes shown are those the user's folder will hold, each counted once: a single file's
// plates, a composite and a preview are written first and then again inside the output.
TEST(TerminalProgressTest, TheBytesCountWhatLandsOnce) {
    const struct {
        const char* what;
        bool singleFile;
        int64_t composite;   // bytes of the composite (0: none)
        int64_t output;      // bytes the output's writes deliver, in two halves
        int64_t midway;      // shown when half the output is written
        int64_t end;         // shown when all of it is
    } cases[] = {
        {"single file", true, 0, 610, 600, 610},
        {"main file and plates", false, 0, 10, 605, 610},
        {"main file with a composite", false, 100, 120, 700, 720},
        {"single file with a composite", true, 100, 720, 700, 720},
    };
    const std::regex bytes("% (\\d+) bytes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            ZebUtl::TerminalProgress bar(file, true);
            bar.Plan(2, c.composite > 0 ? 1 : 0, c.singleFile, "");
            for (int32_t plate = 1; plate <= 2; ++plate) {
                bar.BeginStage(ExportStage::Plate, plate);
                bar.AddBytes(300);
            }
            bar.BeginStage(ExportStage::Assembly, 0);
            if (c.composite > 0) {
                bar.BeginStage(ExportStage::Composite, 0);
                bar.AddBytes(c.composite);
                bar.BeginStage(ExportStage::Assembly, 0);
            }
            bar.BeginStage(ExportStage::Output, 0);
            bar.AddBytes(c.output / 2);
            bar.ReportProgress(50, 0);
            bar.AddBytes(c.output - c.output / 2);
            bar.ReportProgress(100, 0);
            bar.End();
        }
        const std::vector<std::string> lines = DrawnLines(file);
        ASSERT_GE(lines.size(), 2u);
        std::smatch m;
        const std::string& midway = lines[lines.size() - 2];
        ASSERT_TRUE(std::regex_search(midway, m, bytes)) << midway;
        EXPECT_EQ(std::stoll(m[1]), c.midway) << midway;
        const std::string& end = lines.back();
        ASSERT_TRUE(std::regex_search(end, m, bytes)) << end;
        EXPECT_EQ(std::stoll(m[1]), c.end) << end;
        std::fclose(file);
    }
}

TEST(TerminalProgressTest, NoBarDrawsNothing) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        ZebUtl::TerminalProgress bar(file, false);
        bar.Plan(2, 0, false, "");
        bar.SetTitle(u"Exporting");
        bar.BeginStage(ExportStage::Plate, 1);
        bar.ReportProgress(50, 0);
        bar.AddBytes(4096);
        bar.End();
    }
    EXPECT_EQ(std::ftell(file), 0L);
    std::fclose(file);
}

}  // namespace
