#include "host/faults.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include "host/hostdesc.h"
#include "host/statefile.h"

namespace host {

uint32_t take_fault(const char* point) {
    std::shared_ptr<const description> d = current();
    const fault* due = nullptr;
    for (const fault& f : d->faults)
        if (f.point == point) {
            due = &f;
            break;
        }
    if (due == nullptr) return 0;
    if (due->times == 0) return due->code;
    if (d->folder.empty()) return 0;
    // One line "point count" per point that fired.
    bool fires = false;
    update_state(d->folder, "faults", [&](std::string& text) {
        std::istringstream in(text);
        std::string out, name;
        uint64_t count = 0;
        bool seen = false;
        while (in >> name >> count) {
            if (name == point) {
                seen = true;
                if (count < due->times) {
                    fires = true;
                    ++count;
                }
            }
            out += name + " " + std::to_string(count) + "\n";
        }
        if (!seen) {
            fires = true;
            out += std::string(point) + " 1\n";
        }
        if (!fires) return false;
        text = out;
        return true;
    });
    return fires ? due->code : 0;
}

}  // namespace host
