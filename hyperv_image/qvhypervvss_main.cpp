// qvhypervvss, the Hyper-V image plug-in: the process entry.
#include "app/hypervvss_app.h"
#include "util/exitcodes.h"

int main(int argc, char** argv) { exit_with_code(qvhypervvss_entry(argc, argv)); }
