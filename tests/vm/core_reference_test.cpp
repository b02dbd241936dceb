// The core built-ins against results worked out independently in Python
// (tests/vm/core_reference.py): maths and geometry with math and struct
// rounding, seeded random values with a separate WELL512, and the text
// built-ins with Python's string operations on mixed-script text.
#include <sstream>

#include "core_call.h"
#include "tests/support/run_process.h"
#include "vm/builtins/well_random.h"

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Runs every line of one reference mode in order; returns the number of calls.
int runReference(const char* mode) {
    std::string output;
    std::string command = std::string("python3 ") + PLAYFORM_SOURCE_DIR + "/tests/vm/core_reference.py " + mode;
    EXPECT_EQ(runProcess(command, output), 0);
    std::istringstream lines(output);
    std::string line;
    int calls = 0, failures = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields = split(line, '|');
        if (fields.size() != 3) {
            ADD_FAILURE() << "bad reference line: " << line;
            continue;
        }
        ArgumentRow row;
        if (!fields[1].empty()) {
            for (const std::string& token : split(fields[1], ';')) EXPECT_TRUE(addToken(row, token)) << token;
        }
        Value result = callByName(fields[0], row);
        ++calls;
        if (!resultMatches(result, fields[2]) && ++failures <= 20) {
            std::string shown = describe(result);
            if (shown.size() > 200) shown = shown.substr(0, 200) + "...";
            std::string wanted = fields[2].size() > 200 ? fields[2].substr(0, 200) + "..." : fields[2];
            ADD_FAILURE() << fields[0] << "(" << (fields[1].size() > 200 ? fields[1].substr(0, 200) : fields[1])
                          << ") gave " << shown << ", expected " << wanted;
        }
        result.release();
    }
    EXPECT_EQ(failures, 0);
    return calls;
}

}  // namespace

TEST_F(CoreBuiltins, MathsAndGeometryMatchPython) {
    EXPECT_GT(runReference("maths"), 400);
    EXPECT_EQ(errorSeenFlag, 0);
}

TEST_F(CoreBuiltins, SeededRandomValuesMatchAnIndependentGenerator) {
    EXPECT_GT(runReference("random"), 100);
    EXPECT_EQ(errorSeenFlag, 0);
    wellSetMask(0);
}

TEST_F(CoreBuiltins, TextBuiltinsMatchPythonStringOperations) {
    EXPECT_GT(runReference("text"), 2000);
    EXPECT_EQ(errorSeenFlag, 0);
}
