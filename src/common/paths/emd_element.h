// emd_element: one element of an appliance file list ("vlt_files.xml"): a file stored on the dedup
// storage appliance, which a location (paths/location.h) can carry to say where its data lies.
//
// A counted object (allocation tag "emd_element") shared through emd_elementp; the file-list
// reader fills its fields from the XML element's attributes (named beside each field) and keeps
// the element itself. A default element has every number 0, every text empty and no XML element;
// the reader hands one out when it has no further element. Fields are written by the one thread
// that fills the element and only read once it is shared.
#pragma once

#include <cstdint>

#include "diag/graphable.h"
#include "server/xml_message.h"
#include "strings/ustring.h"

class emd_element : public countptr {
public:
    QV_TAGGED_NEW("emd_element")

    emd_element() = default;
    ~emd_element() override;

    // "streamIndex:%u streamType:%s clientFilePath:%s clientFileName:%s vexaFullPath:%s
    // CVFileName:%s fileCTime:%u fileMTime:%u fileATime:%u fileSize:%I64u percentNew:%s
    // fileContentHandle:%s crc:%x crc_type:%s", the stream type by its format name and the
    // percentage with two decimals.
    ustring image() const;

    // Declared in this order, so destruction releases the XML element first and then the texts
    // from "crctype" back to "clientpath".
    uint32_t id = 0;            // "id": the stream index
    int32_t type = 0;           // "type": the stream's format (location::tformat)
    ustring clientpath;         // "clientpath"
    ustring clientfile;         // "clientfile"
    ustring vexafullpath;       // "vexafullpath": full path in the backup server's namespace
    ustring vltfile;            // "vltfile": the file on the appliance
    uint32_t ctime = 0;         // "ctime"
    uint32_t mtime = 0;         // "mtime"
    uint32_t atime = 0;         // "atime"
    uint64_t vltsize = 0;       // "vltsize": the file's size on the appliance (decimal)
    double percentnew = 0.0;    // "percentnew"
    ustring contenthandle;      // "contenthandle"
    uint32_t crc = 0;           // "crc" (hexadecimal in the XML)
    ustring crctype;            // "crctype"
    xml_messagep xml;           // the XML element; empty when the element was not read from XML
};

class emd_elementp : public refcounter<emd_element> {
public:
    using refcounter<emd_element>::refcounter;
    using refcounter<emd_element>::operator=;
    emd_elementp() noexcept = default;
    ~emd_elementp() override = default;
};

// Size order of element handles: the first element's "vltsize" is below the second's (unsigned).
// A list sorted by it runs from the smallest file on the appliance to the largest. Both handles are
// taken by value, as the sort hands them.
bool emd_size_less(emd_elementp first, emd_elementp second);
