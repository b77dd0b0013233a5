// The process-wide texts, lists and maps of the Hyper-V operations of qvhypervvss.
//
// The texts are constants any thread reads. The two default-folder texts are written by the
// mapping update of a restore. The shared lists of virtual machines (the VMs of the current
// operation, those of a federated browse reply, the federated smart browse's) are reached by a
// browse while an assist uses them: every user holds vm_lists_guard while it reads or changes
// any of them. The maps and the federated chain information are used by the one operation that
// runs at a time.
#pragma once

#include "platform/winsync.h"
#include "server/xml_message.h"
#include "strings/strassoc.h"
#include "strings/ustring.h"

namespace hypervvss_statics {

// The marker of the agent's cluster resource ("hypervvss.pin").
extern const ustring hypervvss_pin_name;
// The virtual machines' snapshot folder: "Snapshots", "\Snapshots", "\Snapshots\".
extern const ustring snapshot_folder_name;
extern const ustring snapshot_folder_tail;
extern const ustring snapshot_folder_part;
// A plug-in description flag whose name begins with this text is a smart-browse filter ("sb-").
extern const ustring smartbrowse_flag_marker;

// The names of the plug-in description.
inline constexpr const char* pin_elem_flag = "flag";
inline constexpr const char* pin_attr_name = "name";
inline constexpr const char* pin_attr_type = "type";
inline constexpr const char* pin_attr_value = "value";
inline constexpr const char* pin_elem_directives = "directives";
inline constexpr const char* pin_type_boolean = "boolean";
inline constexpr const char* pin_type_pulldown = "pulldown";
inline constexpr const char* pin_type_password = "password";
inline constexpr const char* pin_type_string = "string";
inline constexpr const char* pin_type_integer = "integer";
inline constexpr const char* pin_type_double = "double";
inline constexpr const char* pin_type_datetime = "datetime";

// The Hyper-V host's default folders for VM configuration files and virtual hard disks; empty
// until the first mapping update fills them.
extern ustring default_external_data_root;
extern ustring default_virtual_hard_disk_path;

// The federated backup's chain information (no message at first).
extern xml_messagep federated_chain_info;
// Directory paths that have a pax directory header.
strassoc& pax_directory_headers();

// The one lock of the shared VM lists, initialised on first use and never deleted.
CRITICAL_SECTION* vm_lists_lock();

class vm_lists_guard {
public:
    vm_lists_guard() { EnterCriticalSection(vm_lists_lock()); }
    ~vm_lists_guard() { LeaveCriticalSection(vm_lists_lock()); }
    vm_lists_guard(const vm_lists_guard&) = delete;
    vm_lists_guard& operator=(const vm_lists_guard&) = delete;
};

}  // namespace hypervvss_statics
