// versioninfo: which build of which program is talking: application name and version, build date
// and time, operating system, processor type, server-message format version and the versions of
// the TLS, zlib and LZO libraries. It travels as the XML element "build", as a one-line text in log
// entries and as a multi-line block for people; its stream form is the eleven fields in order.
//
// A plain value; building one asks the platform and the libraries each time (no caching).
#pragma once

#include <iosfwd>

#include "server/xml_message.h"
#include "strings/ustring.h"

class versioninfo {
public:
    // Version kinds: 0 none, 1 the release's base version, 2 the product version.
    enum : int { kind_none = 0, kind_base = 1, kind_product = 2 };

    // Every field empty.
    versioninfo() = default;
    // The running build with this application name and the product version.
    explicit versioninfo(const ustring& appname);
    explicit versioninfo(const char* appname) : versioninfo(ustring(appname)) {}
    // The running build, appname empty, the version of the kind ("VERSION_NOT_SET" for any other).
    explicit versioninfo(int kind);

    static const char* version_text(int kind);
    static ustring product_version() { return ustring(version_text(kind_product)); }

    const ustring& appname() const { return appname_; }
    const ustring& appversion() const { return appversion_; }
    ustring builddate() const;
    const ustring& osname() const { return osname_; }
    const ustring& processortype() const { return processortype_; }
    const ustring& msgversion() const { return msgversion_; }
    const ustring& sslversion() const { return sslversion_; }
    const ustring& zlibversion() const { return zlibversion_; }
    const ustring& lzoversion() const { return lzoversion_; }

    xml_messagep to_xml() const;
    ustring image() const;
    ustring report() const;
    // The eleven fields in order, each in the string's stream form and a line feed.
    void write(std::ostream& os) const;
    // Reads what write wrote; false (record unchanged) when a field cannot be read.
    bool read(std::istream& is);

    friend bool operator==(const versioninfo& a, const versioninfo& b);

private:
    void fill();
    ustring* field(int i);
    const ustring* field(int i) const { return const_cast<versioninfo*>(this)->field(i); }

    ustring appname_, date_, time_, appversion_, osname_, osversion_, processortype_, msgversion_, sslversion_,
        zlibversion_, lzoversion_;
};
