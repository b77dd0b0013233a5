#include "platform/iphelper.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

namespace iphelper {

namespace {
std::atomic<adapter_source> installed{nullptr};
}  // namespace

adapter_source set_adapter_source(adapter_source source) { return installed.exchange(source); }

DWORD default_host_adapters(std::vector<adapter>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return win_error_from_errno(errno);
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET) continue;
        if ((i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        if (ll->sll_hatype == ARPHRD_LOOPBACK || ll->sll_halen == 0) continue;
        adapter a;
        a.name = i->ifa_name != nullptr ? i->ifa_name : "";
        a.description = a.name;
        size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
        a.address.assign(ll->sll_addr, ll->sll_addr + n);
        a.index = static_cast<uint32_t>(ll->sll_ifindex);
        a.type = ll->sll_hatype == ARPHRD_ETHER ? MIB_IF_TYPE_ETHERNET : MIB_IF_TYPE_OTHER;
        out.push_back(std::move(a));
    }
    freeifaddrs(list);
    return ERROR_SUCCESS;
}

}  // namespace iphelper

namespace {

void copy_text(char* field, size_t room, const std::string& text) {
    size_t n = std::min(text.size(), room - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

}  // namespace

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO buffer, ULONG* size) {
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<iphelper::adapter> list;
    iphelper::adapter_source source = iphelper::installed.load();
    DWORD rc = source != nullptr ? source(list) : iphelper::default_host_adapters(list);
    if (rc != ERROR_SUCCESS) return rc;
    if (list.empty()) return ERROR_NO_DATA;

    uint64_t need = static_cast<uint64_t>(list.size()) * sizeof(IP_ADAPTER_INFO);
    if (need > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
    if (buffer == nullptr || *size < need) {
        *size = static_cast<ULONG>(need);
        return ERROR_BUFFER_OVERFLOW;
    }
    for (size_t k = 0; k < list.size(); ++k) {
        const iphelper::adapter& a = list[k];
        IP_ADAPTER_INFO& r = buffer[k];
        std::memset(&r, 0, sizeof r);
        r.Next = k + 1 < list.size() ? &buffer[k + 1] : nullptr;
        r.ComboIndex = a.index;
        copy_text(r.AdapterName, sizeof r.AdapterName, a.name);
        copy_text(r.Description, sizeof r.Description, a.description);
        size_t n = std::min(a.address.size(), MAX_ADAPTER_ADDRESS_LENGTH);
        r.AddressLength = static_cast<UINT>(n);
        std::memcpy(r.Address, a.address.data(), n);
        r.Index = a.index;
        r.Type = a.type;
    }
    return ERROR_SUCCESS;
}
