// Names for parameterised cases that have no name of their own: the case's printed value made
// into a test name, so that ctest lists what each case is rather than its index.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testing_support {

// "2550 x 3300 at 11811024 / 0" becomes "2550_x_3300_at_11811024_0_3": letters and digits kept,
// every other run one underscore, and the index last, so that two values printed alike differ.
struct PrintedCaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        std::string name;
        for (const char c : ::testing::PrintToString(info.param)) {
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        if (!name.empty() && name.back() != '_')
            name += '_';
        return name + std::to_string(info.index);
    }
};

}  // namespace testing_support
