// IP Helper: the network adapters of the host, in the shape of GetAdaptersInfo.
//
// GetAdaptersInfo writes the adapter list into the caller's buffer as a chain of IP_ADAPTER_INFO
// records (Next links them; the last has none). A buffer too small for the whole list gets
// nothing: the call answers ERROR_BUFFER_OVERFLOW and sets *size to the bytes the list needs, so
// the caller can grow its buffer and ask again. A host without adapters answers ERROR_NO_DATA.
//
// Where the list comes from, first match: a source installed through iphelper::set_adapter_source
// (tests); the <adapters> section of a simulated host's host.xml (docs/host.md), in its order;
// otherwise this machine's interfaces with a link address (getifaddrs, AF_PACKET entries in the
// kernel's order, loopback left out). Any thread may call GetAdaptersInfo; set_adapter_source is
// for start-up and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

constexpr size_t MAX_ADAPTER_NAME_LENGTH = 256;
constexpr size_t MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr size_t MAX_ADAPTER_ADDRESS_LENGTH = 8;

// One adapter of the list. Texts are NUL-terminated and cut to their fields.
struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;  // meaningful bytes of Address (6 for Ethernet)
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;  // the interface index
    UINT Type;    // 6 Ethernet, 71 wireless, 1 other
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

constexpr UINT MIB_IF_TYPE_OTHER = 1;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;

// The adapter list into buffer (size bytes); ERROR_SUCCESS, ERROR_BUFFER_OVERFLOW (size set to the
// bytes needed), ERROR_NO_DATA, ERROR_INVALID_PARAMETER (size null), or the source's failure.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO buffer, ULONG* size);

namespace iphelper {

// One adapter as a host describes it.
struct adapter {
    std::string name;
    std::string description;
    std::vector<uint8_t> address;  // at most MAX_ADAPTER_ADDRESS_LENGTH bytes are reported
    uint32_t index = 0;
    uint32_t type = MIB_IF_TYPE_ETHERNET;
};

// Fills the list in the host's order; a non-zero Windows error code is a failed query.
using adapter_source = DWORD (*)(std::vector<adapter>& out);

// Installs a source of the list; null puts the host's own list back. Returns the one installed
// before (null for the default).
adapter_source set_adapter_source(adapter_source source);

// The built-in default host: the interfaces of this machine from getifaddrs.
DWORD default_host_adapters(std::vector<adapter>& out);

}  // namespace iphelper
