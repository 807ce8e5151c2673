// SPDX-License-Identifier: Apache-2.0
// The udev rule that gives the group lp USB printers: which interface lists it grants, with the
// rule's own patterns matched the way udev matches them (fnmatch).
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace glyphon {
namespace {

struct Clause {
    bool equal;  // == or !=
    std::string pattern;
};

// The ID_USB_INTERFACES clauses of the rule's one rule line.
std::vector<Clause> InterfaceClauses(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::vector<Clause> clauses;
    const std::regex clause(R"re(ENV\{ID_USB_INTERFACES\}(==|!=)"([^"]*)")re");
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        for (std::sregex_iterator it(line.begin(), line.end(), clause), end; it != end; ++it) {
            clauses.push_back({(*it)[1] == "==", (*it)[2]});
        }
    }
    return clauses;
}

TEST(UdevRules, TheGroupRuleGrantsOnlyDevicesThatAreNothingButPrinters) {
    const std::vector<Clause> clauses =
        InterfaceClauses(GLYPHON_SOURCE_DIR "/udev/71-glyphon-usb-printers-lp.rules");
    ASSERT_FALSE(clauses.empty());
    const struct {
        const char* interfaces;  // as udev's usb_id writes them
        bool granted;
    } cases[] = {
        {":070102:", true},         {":070101:070102:070103:", true},
        {":070102:080650:", false},  // and a storage interface
        {":ff0000:070102:", false},  // and a vendor-specific one
        {":070102:030000:", false},  // and a keyboard or other input device
        {":060101:070102:", false},  // and a scanner or camera
        {":0e0100:", false},         // no printer at all
        {":080650:", false},
    };
    for (const auto& c : cases) {
        bool granted = true;
        for (const Clause& clause : clauses) {
            const bool matches = fnmatch(clause.pattern.c_str(), c.interfaces, 0) == 0;
            granted = granted && matches == clause.equal;
        }
        EXPECT_EQ(granted, c.granted) << c.interfaces;
    }
}

}  // namespace
}  // namespace glyphon
