// qv_agent_peer: the agent peer as a program.
//
//   qv_agent_peer --frame VERSION     frames the message text read from standard input and
//                                     prints the frame in hexadecimal
#include "ctl_frame.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

using namespace agentpeer;

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--frame") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::printf("%s\n", hex(encode_frame(text, std::atoi(argv[2]))).c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: %s --frame VERSION < text\n", argv[0]);
    return 2;
}
