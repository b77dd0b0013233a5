#include "platform/iphelper.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <cstring>

#include <ifaddrs.h>
#include <rapidxml/rapidxml.hpp>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include "host/hostdesc.h"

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

// "00:15:5D:01:02:03" or "00-15-5D-01-02-03": one to eight bytes of two hex digits each.
bool parse_mac(const char* text, std::vector<uint8_t>& out) {
    out.clear();
    const char* p = text;
    for (;;) {
        if (out.size() == MAX_ADAPTER_ADDRESS_LENGTH) return false;
        if (std::isxdigit(static_cast<unsigned char>(p[0])) == 0 || std::isxdigit(static_cast<unsigned char>(p[1])) == 0)
            return false;
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
        if (*p == 0) return true;
        if (*p != ':' && *p != '-') return false;
        ++p;
    }
}

// The adapters a simulated host lists in the <adapters> section of its host.xml. False when the
// host is the built-in default or its description has no such section: then the machine's own
// interfaces stand in. A wrong entry fails the query (ERROR_INVALID_DATA), never a guessed list.
bool host_adapters(std::vector<iphelper::adapter>& out, DWORD& rc) {
    std::shared_ptr<const host::description> d = host::current();
    if (!d || d->folder.empty() || d->xml.find("<adapters") == std::string::npos) return false;
    std::vector<char> buf(d->xml.begin(), d->xml.end());
    buf.push_back(0);
    rapidxml::xml_document<> doc;
    try {
        doc.parse<0>(buf.data());
    } catch (const rapidxml::parse_error&) {
        return false;  // the description itself was read from this text, so this does not happen
    }
    rapidxml::xml_node<>* root = doc.first_node("host");
    rapidxml::xml_node<>* list = root != nullptr ? root->first_node("adapters") : nullptr;
    if (list == nullptr) return false;
    out.clear();
    rc = ERROR_SUCCESS;
    uint32_t position = 0;
    for (rapidxml::xml_node<>* n = list->first_node("adapter"); n != nullptr; n = n->next_sibling("adapter")) {
        iphelper::adapter a;
        rapidxml::xml_attribute<>* name = n->first_attribute("name");
        rapidxml::xml_attribute<>* mac = n->first_attribute("mac");
        rapidxml::xml_attribute<>* desc = n->first_attribute("description");
        rapidxml::xml_attribute<>* index = n->first_attribute("index");
        rapidxml::xml_attribute<>* type = n->first_attribute("type");
        if (name == nullptr || mac == nullptr || !parse_mac(mac->value(), a.address)) {
            out.clear();
            rc = ERROR_INVALID_DATA;
            return true;
        }
        a.name = name->value();
        a.description = desc != nullptr ? desc->value() : a.name;
        a.index = ++position;
        if (index != nullptr) a.index = static_cast<uint32_t>(std::strtoul(index->value(), nullptr, 10));
        if (type != nullptr) a.type = static_cast<uint32_t>(std::strtoul(type->value(), nullptr, 10));
        out.push_back(std::move(a));
    }
    return true;
}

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
    DWORD rc = ERROR_SUCCESS;
    if (source != nullptr)
        rc = source(list);
    else if (!host_adapters(list, rc))
        rc = iphelper::default_host_adapters(list);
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
