#include "refhost/ZebUtl/ConsolePrompt.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ZebUtl {

namespace {

// Answers typed on a terminal are echoed by it; answers read from a pipe or a file are echoed
// here, so that each prompt ends its own line.
bool AnswersFromTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(fileno(stdin)) != 0;
#endif
}

// One line of stdin without its line end; false at the end of input.
bool ReadLine(std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return c != EOF || !line.empty();
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool AskNumber(const char* question, int32_t current, int32_t low, int32_t high, int32_t& answer) {
    current = std::clamp(current, low, high);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::fprintf(stderr, "%s [%d]: ", question, current);
        std::fflush(stderr);
        std::string line;
        const bool answered = ReadLine(line);
        if (!AnswersFromTerminal() || !answered)
            std::fprintf(stderr, "%s\n", line.c_str());
        if (!answered)
            return false;
        line = Trimmed(line);
        if (line == "q")
            return false;
        if (line.empty()) {
            answer = current;
            return true;
        }
        int32_t value = 0;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (ec == std::errc() && end == line.data() + line.size() && value >= low && value <= high) {
            answer = value;
            return true;
        }
        std::fprintf(stderr, "  a number from %d to %d, an empty line to keep %d, or q to cancel\n", low, high,
                     current);
    }
    return false;
}

}  // namespace ZebUtl
