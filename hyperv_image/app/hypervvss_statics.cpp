#include "app/hypervvss_statics.h"

namespace hypervvss_statics {

const ustring hypervvss_pin_name("hypervvss.pin");
const ustring snapshot_folder_name("Snapshots");
const ustring snapshot_folder_tail("\\Snapshots");
const ustring snapshot_folder_part("\\Snapshots\\");
const ustring smartbrowse_flag_marker("sb-");

ustring default_external_data_root;
ustring default_virtual_hard_disk_path;
xml_messagep federated_chain_info;

strassoc& pax_directory_headers() {
    // Lives to the end of the process (threads of the run may still look paths up at exit).
    static strassoc* map = new strassoc;
    return *map;
}

CRITICAL_SECTION* vm_lists_lock() {
    static CRITICAL_SECTION* lock = [] {
        auto* cs = new CRITICAL_SECTION;
        InitializeCriticalSection(cs);
        return cs;
    }();
    return lock;
}

}  // namespace hypervvss_statics
