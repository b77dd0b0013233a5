// The factories of the disk kinds.
#include "files/file.h"
#include "files/filedisk.h"
#include "files/filestream.h"
#include "files/filefile.h"
#include "files/filemap.h"
#include "files/fileref.h"

fileref& fileref::newfilefile(file& f) {
    attach(new filefile(&f));
    return *this;
}

fileref& fileref::newfilefilemap(file& f) {
    attach(new filefilemap(&f));
    return *this;
}

fileref& fileref::newfilemap(const ustring& path, int64_t size) {
    attach(new filemap(path, size));
    return *this;
}

fileref& fileref::newfilemap(const ustring& path, const DIRELEM& element, bool keep) {
    attach(new filemap(path, element, keep));
    return *this;
}

fileref& fileref::newdisk(const ustring& path, int64_t size, int32_t mode, bool exclusive, bool keepopen) {
    attach(new filedisk(path, size, mode, exclusive, keepopen));
    return *this;
}

fileref& fileref::newdisk(const ustring& path, int32_t mode) {
    attach(new filedisk(path, -1, mode, false, true));
    return *this;
}

fileref& fileref::newfilestream(const ustring& path, int64_t size, bool use_backup_calls, bool encrypted, uint32_t flags) {
    auto* f = new filestream;
    f->create(upath(path), size, false, use_backup_calls, encrypted, flags);
    attach(f);
    return *this;
}

fileref& fileref::initmapistream(const ustring& path, const DIRELEM&, int64_t) {
    attach(new mapifilestream(path, false));
    return *this;
}

fileref& fileref::newdisk(const ustring& path, const DIRELEM& element) {
    attach(new filedisk(path, element));
    return *this;
}
