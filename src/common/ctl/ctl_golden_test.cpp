// Golden one-line texts of control messages: each case builds a message with its family's setter,
// the printed line must equal the golden text byte for byte (attribute order as the element's
// table gives it), the getter must read the golden text back, and python3's xml.etree must find
// the same names and values in it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ctl/ctl_basic.h"
#include "ctl/ctl_message.h"
#include "testing/ctl_golden.h"
#include "testing/etree_check.h"

namespace {

TEST(CtlGolden, EveryFamilyPrintsItsGoldenLineAndReadsItBack) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const ctl_golden::golden_case& c : ctl_golden::all_cases()) {
        SCOPED_TRACE(c.label);
        ctl_messagep built = c.build();
        ASSERT_TRUE(built);
        if (c.text.empty()) {  // a new case: show what it makes, for review against its family
            ADD_FAILURE() << "no golden text; made: " << built->print_text().to_std_string();
            continue;
        }
        EXPECT_EQ(built->print_text().to_std_string(), c.text);
        ctl_messagep parsed(new ctl_message(ustring(c.text)));
        ASSERT_TRUE(parsed->element->valid);
        EXPECT_EQ(parsed->print_text().to_std_string(), c.text);  // read back, printed the same
        if (c.check) c.check(parsed);
        texts.emplace_back(c.label, c.text);
    }
    etree_check::expect_same(__FILE__, texts);
}

}  // namespace
