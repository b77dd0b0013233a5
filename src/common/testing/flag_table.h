// A flag table for tests: keeps the lines it prints, does not end the process on errors or help,
// and reads golden files that sit beside the tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flags/uflags.h"
#include "testing/golden_file.h"

class test_flag_table : public uflags {
public:
    test_flag_table() {
        exit_on_error = false;
        exit_after_help = false;
        program_name = "prog";
    }
    void print_line(const ustring& text) override { lines.push_back(text.to_std_string()); }

    // The printed lines joined with line feeds (each line ends with one).
    std::string printed() const {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
    // The "Error: ..." lines.
    std::vector<std::string> errors() const {
        std::vector<std::string> v;
        for (const std::string& l : lines)
            if (l.rfind("Error: ", 0) == 0 || l.rfind("Warning: ", 0) == 0) v.push_back(l);
        return v;
    }
    // Parses the arguments as a command line after "prog".
    void parse(std::vector<const char*> args) {
        args.insert(args.begin(), "prog");
        parse_command_line(static_cast<int>(args.size()), args.data(), ustring());
    }

    std::vector<std::string> lines;
};

