#include "server/versioninfo.h"

#include <openssl/crypto.h>
#include <sys/utsname.h>
#include <zlib.h>

#include <cstring>
#include <istream>
#include <ostream>

#include "platform/winosver.h"

namespace {

constexpr int nfields = 11;
const char* const attr_names[nfields] = {"appname",   "date",          "time",       "appversion",
                                         "osname",    "osversion",     "processortype", "msgversion",
                                         "sslversion", "zlibversion", "lzoversion"};

// The processor architecture in the names Windows gives it.
ustring processor_type() {
    utsname u{};
    if (uname(&u) != 0) return ustring("Unknown");
    if (std::strcmp(u.machine, "x86_64") == 0) return ustring("AMD64");
    if (std::strcmp(u.machine, "aarch64") == 0) return ustring("ARM64");
    if (u.machine[0] == 'i' && std::strstr(u.machine, "86") != nullptr) return ustring("x86");
    return ustring("Unknown");
}

ustring os_description(const ustring& processor) {
    const win_os_version_info& os = win_os_version_info::instance();
    ustring d = ustring::format("%s %u.%u Build %u", os.name().c_str(), os.major(), os.minor(), os.build());
    if (processor == ustring("AMD64") || processor == ustring("IA64") || processor == ustring("Alpha64")) d += " 64-bit";
    return d;
}

}  // namespace

const char* versioninfo::version_text(int kind) {
    switch (kind) {
    case kind_none: return "NO_VERSION";
    case kind_base: return "7.2.1-32";
    case kind_product: return "7.2.101-32";
    default: return "VERSION_NOT_SET";
    }
}

void versioninfo::fill() {
    // __DATE__ is "Mmm dd yyyy" with the day blank-padded, __TIME__ "hh:mm:ss".
    date_ = ustring(__DATE__);
    time_ = ustring(__TIME__);
    processortype_ = processor_type();
    osname_ = os_description(processortype_);
    osversion_ = osname_;
    msgversion_ = ustring::format("%d-%d", 13, 10);
    sslversion_ = ustring::format("TLSv1   %s", OpenSSL_version(OPENSSL_VERSION));
    zlibversion_ = ustring(zlibVersion());
    lzoversion_ = ustring::format("%s %s", "1.08", "Jul 12 2002");
}

versioninfo::versioninfo(const ustring& appname) : appname_(appname), appversion_(version_text(kind_product)) { fill(); }

versioninfo::versioninfo(int kind) : appversion_(version_text(kind)) { fill(); }

ustring versioninfo::builddate() const {
    ustring d = date_;
    d += " ";
    d += time_;
    return d;
}

ustring* versioninfo::field(int i) {
    ustring* f[nfields] = {&appname_,       &date_,       &time_,       &appversion_, &osname_,     &osversion_,
                           &processortype_, &msgversion_, &sslversion_, &zlibversion_, &lzoversion_};
    return f[i];
}

xml_messagep versioninfo::to_xml() const {
    xml_messagep e(new xml_message(ustring("build")));
    for (int i = 0; i < nfields; ++i) e->set(ustring(attr_names[i]), *field(i));
    return e;
}

ustring versioninfo::image() const {
    return ustring::format("version=%s date=%s %s msg=%s SSL=%s Zlib=%s LZO=%s platform=%s OS=%s Processor=%s",
                           appversion_.c_str(), date_.c_str(), time_.c_str(), msgversion_.c_str(), sslversion_.c_str(),
                           zlibversion_.c_str(), lzoversion_.c_str(), osname_.c_str(), osversion_.c_str(),
                           processortype_.c_str());
}

ustring versioninfo::report() const {
    return ustring::format("  version:     %s\n  build date:  %s %s\n  msg format:  %s\n  SSL:         %s\n"
                           "  Zlib:        %s\n  LZO:         %s\n  platform:    %s\n  OS version:  %s\n"
                           "  Processor:   %s\n",
                           appversion_.c_str(), date_.c_str(), time_.c_str(), msgversion_.c_str(), sslversion_.c_str(),
                           zlibversion_.c_str(), lzoversion_.c_str(), osname_.c_str(), osversion_.c_str(),
                           processortype_.c_str());
}

void versioninfo::write(std::ostream& os) const {
    for (int i = 0; i < nfields; ++i) {
        field(i)->stream_out(os);
        os << '\n';
        os.flush();
    }
}

bool versioninfo::read(std::istream& is) {
    versioninfo r;
    for (int i = 0; i < nfields; ++i)
        if (!r.field(i)->deserialize(is)) return false;
    *this = r;
    return true;
}

bool operator==(const versioninfo& a, const versioninfo& b) {
    for (int i = 0; i < nfields; ++i)
        if (std::strcmp(a.field(i)->c_str(), b.field(i)->c_str()) != 0) return false;
    return true;
}
