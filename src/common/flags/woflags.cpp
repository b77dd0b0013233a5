// Flags carried by a work order: each `flag` element becomes one command-line argument.
#include <cstdio>

#include "diag/debug.h"
#include "flags/client_config_flags.h"
#include "server/xml_message.h"

namespace {
// The trace text with the values of secret flags among the elements masked, as they stand in
// the text: raw or with XML entities.
ustring masked_text(const uflags* table, const std::vector<xml_messagep>& flags, const ustring& text) {
    ustring shown = text;
    for (const xml_messagep& element : flags) {
        if (!element || !element->contains("name") || !element->contains("value")) continue;
        const ustring value = element->getattr("value");
        if (value.empty() || !table->may_be_secret(element->getattr("name").trim(0, '-'))) continue;
        for (bool slashes : {false, true})
            shown = shown.replace(xml_message::convert_toentity(value, slashes), flag_secret_mask);
        shown = shown.replace(value, flag_secret_mask);
    }
    return shown;
}
}  // namespace

bool client_config_flags::parsexmlflags(uflags* table, const std::vector<xml_messagep>& flags, int pidnum,
                                        const ustring& text) {
    const bool tracing = table->trace_level != 0;
    if (tracing) std::printf("flags: parsing xml string %s'\n", masked_text(table, flags, text).c_str());
    for (const xml_messagep& element : flags) {
        if (!element) continue;
        if (element->getname() != "flag")
            debug::assert_check(debug::current(), false, "flags[i]->getcommand() == \"flag\"", "client_config_flags", 960);
        if (pidnum != 0 && element->contains("pidnum")) {
            int32_t target = strassoc::toint(element->getattr("pidnum"));
            if (target != pidnum) {
                if (tracing) std::printf("flags:  skipping non-applicable flag %d != %d\n", target, pidnum);
                continue;
            }
        }
        if (!element->contains("name")) {
            std::printf("Error in flags %s\n", element->flatten("", false).c_str());
            continue;
        }
        ustring arg = element->getattr("name");
        if (arg.bytelength() > 1 && arg.first_char() != '-') arg = "--" + arg;
        if (element->contains("value")) arg = ustring::format("%s=%s", arg.c_str(), element->getattr("value").c_str());
        table->parse_arg(arg, ustring(), true);
    }
    if (tracing) std::printf("parsexml done\n");
    return true;
}
