#include "paths/emd_element.h"

#include "paths/location.h"

emd_element::~emd_element() = default;

ustring emd_element::image() const {
    return ustring::format(
        "streamIndex:%u streamType:%s clientFilePath:%s clientFileName:%s vexaFullPath:%s CVFileName:%s "
        "fileCTime:%u fileMTime:%u fileATime:%u fileSize:%I64u percentNew:%s fileContentHandle:%s crc:%x "
        "crc_type:%s",
        id, location::tformat::image(type), clientpath.c_str(), clientfile.c_str(), vexafullpath.c_str(),
        vltfile.c_str(), ctime, mtime, atime, vltsize, ustring::format("%.*f", 2, percentnew).c_str(),
        contenthandle.c_str(), crc, crctype.c_str());
}

bool emd_size_less(emd_elementp first, emd_elementp second) {
    uint64_t a = first ? first->vltsize : 0;
    uint64_t b = second ? second->vltsize : 0;
    return a < b;
}
