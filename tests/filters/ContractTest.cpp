// The contract's error numbers as the user's documentation lists them: the same numbers, in the
// same order, with the same meaning as the host prints.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/DcsContract.h"

namespace {

TEST(Contract, ErrorNumbersDocumentedAsTheHostExplainsThem) {
    std::ifstream doc(VOROD_ERROR_NUMBERS_DOC);
    ASSERT_TRUE(doc) << VOROD_ERROR_NUMBERS_DOC;
    std::vector<std::string> documented;
    const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
    for (std::string line; std::getline(doc, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) documented.push_back(m[1].str() + " " + m[2].str());
    }
    std::vector<std::string> contract;
    for (const DcsErrorMeaning& e : kDcsErrorMeanings) contract.push_back(std::to_string(e.number) + " " + e.meaning);
    EXPECT_EQ(documented, contract);
    EXPECT_STREQ(DcsErrorMeaningOf(kErrWriteOutput), kDcsErrorMeanings[2].meaning);
    EXPECT_EQ(DcsErrorMeaningOf(1), nullptr);
}

}  // namespace
