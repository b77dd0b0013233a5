// Test helper: the golden one-line texts of control messages. Each family's test file registers
// its cases with a static ctl_golden::registrar; one test prints, reads back and checks them all
// against python3's xml.etree (ctl/ctl_golden_test.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ctl/ctl_message.h"

namespace ctl_golden {

struct golden_case {
    std::string label;
    std::function<ctl_messagep()> build;          // the message made by the family's setter
    std::string text;                             // its one-line text, byte for byte
    std::function<void(const ctl_messagep&)> check;  // the getter reading the parsed text back
};

inline std::vector<golden_case>& all_cases() {
    static std::vector<golden_case> cases;
    return cases;
}

struct registrar {
    explicit registrar(std::vector<golden_case> cases) {
        for (golden_case& c : cases) all_cases().push_back(std::move(c));
    }
};

}  // namespace ctl_golden
