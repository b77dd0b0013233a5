#include "files/pipe_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "files/filepipe.h"
#include "files/filepipeasync.h"
#include "host/winpath.h"
#include "logs/output.h"

namespace {

bool tracing() { return (xflag[11] & 2048u) != 0; }

// The Linux form of an output path (a Windows path on C: through the host's mapping).
std::string linux_path(const ustring& path) {
    std::string p = path.to_std_string();
    if (p.size() >= 2 && p[1] == ':') return winpath::to_linux(path);
    return p;
}

}  // namespace

pipe_control::pipe_control(fileref& out, int32_t bs, int32_t fmt)
    : output(std::move(out)), blocksize(bs), format(fmt) {
    InitializeCriticalSection(&lock_);
}

pipe_control::~pipe_control() { DeleteCriticalSection(&lock_); }

void pipe_control::set_curroffset(fileoffset v) {
    const int64_t was = curroffset_.load();
    if (was != 0) debug::assert_fail("curroffset == 0", __FILE__, __LINE__);
    curroffset_ = v.offset;
    if (tracing())
        debug::log(debug::current(), "pipe_control::set_curroffset was:%s curroffset:%s", fileoffset(was).str().c_str(),
                   v.str().c_str());
}

void pipe_control::add_to_curroffset(fileoffset n, const char* label) {
    const int64_t was = curroffset_.fetch_add(n.offset);
    if (tracing())
        debug::log(debug::current(), "pipe_control::add_to_curroffset %s+%s=curroffset:%s  %s",
                   fileoffset(was).str().c_str(), n.str().c_str(), fileoffset(was + n.offset).str().c_str(), label);
}

void pipe_control::write_zeros(int64_t n) {
    if (n <= 0) return;
    fileref z;
    z.newmem(static_cast<uint32_t>(n));
    z->clear();
    output->setslice64(curroffset(), z, false);
}

void pipe_control::fillblock() {
    const int64_t extra = blocksize - curroffset_.load() % blocksize;
    if (extra == 0 || extra == blocksize) return;
    write_zeros(extra);
    add_to_curroffset(extra, "fillblock");
    if (tracing())
        debug::log(debug::current(), "pipe_control::fillblock curroffset:%s (extra:%d)", curroffset().str().c_str(),
                   static_cast<int>(extra));
}

void pipe_control::fillblock_okttar() {
    if (nonregular) return;
    QV_ASSERT(lastextra < blocksize);
    if (lastextra > 0) {
        if (tracing()) debug::log(debug::current(), "pipe_control::fillblock_okttar adding %d zeroes to stream", lastextra);
        write_zeros(lastextra);
        add_to_curroffset(lastextra, "fillblock_okttar");
    }
}

fileoffset pipe_control::padd_end(fileoffset& total) {
    if (is_okttar()) {
        if (tracing())
            debug::log(debug::current(), "pipe_control::padd_end curroffset %s before fillblock_okttar() call",
                       curroffset().str().c_str());
        fillblock_okttar();
    } else {
        fillblock();
    }
    const int64_t zeros = 2 * static_cast<int64_t>(blocksize);
    write_zeros(zeros);
    if (tracing())
        debug::log(debug::current(), "pipe_control::padd_end zeros:%d curroffset:%s", static_cast<int>(zeros),
                   curroffset().str().c_str());
    add_to_curroffset(zeros, "padd_end");
    total = curroffset();
    return total;
}

void pipe_control::conversion_modes(const DIRELEM*, bool& ntfs, bool& mac) const {
    ntfs = false;
    mac = false;
}

bool pipe_control::addfile(const DIRELEM* de, const ustring& path, fileref& dataslice, fileref& altslice,
                           fileref& stubslice, fileref& extents, int32_t ftype, const ustring& linkname,
                           fileoffset startoffset) {
    (void)extents;
    if (tracing())
        debug::log(debug::current(), "pipe_control::addfile ftype:%d path:'%s' linkname:'%s'(size %d) startoffset:%s curroffset:%s",
                   ftype, path.c_str(), linkname.c_str(), linkname.bytelength(), startoffset.str().c_str(),
                   curroffset().str().c_str());
    EnterCriticalSection(&lock_);
    struct unlock {
        CRITICAL_SECTION* cs;
        ~unlock() { LeaveCriticalSection(cs); }
    } release{&lock_};

    if (is_okttar())
        fillblock_okttar();
    else
        fillblock();

    fileref header;
    fileoffset filesize = 0, altdatasize = 0, stubdatasize = 0;
    if (!fillheader(header, filesize, altdatasize, stubdatasize, de, path, ftype, linkname, startoffset)) {
        debug::log(debug::current(), "pipe_control::addfile error making header");
        return false;
    }
    if (tracing())
        debug::log(debug::current(), "pipe_control::addfile '%s' fillheader returns filesize:%s altdatasize:%s stubdatasize:%s",
                   path.c_str(), filesize.str().c_str(), altdatasize.str().c_str(), stubdatasize.str().c_str());
    if (filesize < 0 || altdatasize < 0 || stubdatasize < 0) {
        debug::error(debug::current(), "pipe_control::addfile '%s' negative data size from the header writer", path.c_str());
        return false;
    }
    if (is_okttar() && stubdatasize >= 1 && ftype != LNKTYPE) {
        stubslice.newslice(output, curroffset(), stubdatasize);
        add_to_curroffset(stubdatasize, "stubdata");
    }
    output->setslice64(curroffset(), header, false);
    add_to_curroffset(header.size64(), "header");
    if (is_okttar() && altdatasize >= 1 && ftype != LNKTYPE && (xflag[15] & 2u) == 0) {
        altslice.newslice(output, curroffset(), altdatasize);
        add_to_curroffset(altdatasize, "altdata");
    }
    if (is_okttar() && (ftype == LNKTYPE || ftype == SYMTYPE)) {
        fileref name;
        name.newmem_copy(linkname.c_str(), static_cast<uint32_t>(linkname.bytelength()));
        if (tracing())
            debug::log(debug::current(), "pipe_control::addfile is_okttar and %s reserving %d for linkname '%s'",
                       ftype == LNKTYPE ? "LNKTYPE" : "SYMTYPE", linkname.bytelength(), linkname.c_str());
        output->setslice64(curroffset(), name, false);
        add_to_curroffset(name.size64(), "link");
    } else if (filesize >= 1) {
        if (tracing())
            debug::log(debug::current(), "pipe_control::addfile !(false && is_okttar and SYMTYPE), reserving %s bytes",
                       filesize.str().c_str());
        dataslice.newslice(output, curroffset(), filesize);
        add_to_curroffset(filesize, "data");
    } else if (tracing()) {
        debug::log(debug::current(), "pipe_control::addfile found zero length file, so not inislice'ing dataslice");
    }
    if (is_okttar() && !nonregular) {
        const int64_t rem = filesize.offset % 512;
        lastextra = rem > 0 ? static_cast<int32_t>(512 - rem) : 0;
    }
    if (!dataslice.isnull() && filesize >= 1) {
        bool ntfs = false, mac = false;
        conversion_modes(de, ntfs, mac);
        if (ntfs && !noconvert) dataslice->signalNtfsSourceToNonNtfsTarget(true);
        if (mac && !noconvert) dataslice->signalMacOSXSourceToNonMacOSXTarget(true);
    }
    if (tracing())
        debug::log(debug::current(), "pipe_control::addfile path:'%s' curroffset:%s done", path.c_str(),
                   curroffset().str().c_str());
    return true;
}

int64_t pipe_control::reserved_bytes_pending() {
    if (output.isnull()) return 0;
    const int64_t tail = output->tailoffset().offset;
    if (tail == 0) return 0;
    const int64_t cur = curroffset_.load();
    if (cur < tail) {
        debug::log(debug::current(), "pipe_control::reserved_bytes_pending !(curroffset:%s >= data.tailoffset():%s)",
                   fileoffset(cur).str().c_str(), fileoffset(tail).str().c_str());
        debug::assert_fail("curroffset >= data.tailoffset()", __FILE__, __LINE__);
    }
    return cur - tail;
}

bool pipe_control::has_error() { return output.has_error(2); }

bool pipe_control::init_fileref(const ustring& path, int32_t asyncmb, int32_t timeout, bool closeit) {
    (void)timeout;
    debug::log(debug::current(), "pipe_control::init_fileref(%s)", path.c_str());
    FILE* f = nullptr;
    int which = 1;
    if (!path.empty() && path.c_str()[0] == ' ') {
        // A disk file, written for exclusive use and kept open; the stream is written in place at
        // its offsets, so no ordering pipe is needed.
        output.newdisk(ustring(path.c_str() + 1), 0, 1, true, true);
        return !output.has_error(2);
    }
    if (!path.empty()) {
        which = 2;
        std::string p = linux_path(path);
        int fd = p.empty() ? -1 : open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        f = fdopen(fd, "w");
        if (f == nullptr) {
            debug::log(debug::current(), "pipe_control::init_fileref(%s), fdopen(%d, 'w') returned NULL", path.c_str(), fd);
            close(fd);
            return false;
        }
    } else {
        f = stdout;
    }
    output.attach(new filepipe(f, false, false, closeit));
    if (asyncmb > 0) {
        debug::log(debug::current(), "pipe_control::init_fileref(%d): Creating async buffering thread (%d MB buffer)", which,
                   asyncmb);
        fileref writer = output;
        output.clear();
        output.attach(new filepipeasync(writer, asyncmb));
    }
    return true;
}

bool pipe_control::open_output(const ustring& tee) {
    if (tee.empty()) return true;
    const char first = tee.c_str()[0];
    if (first == ':' || first == ';') return false;  // socket targets come with the socket layer
    std::string p = linux_path(tee);
    int fd = p.empty() ? -1 : open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fileref second;
    second.attach(new filepipesock(fd, false, false, false, true));
    if (second.has_error(2)) {
        second.commit();
        return false;
    }
    if (::output* o = ::output::current()) o->message(::output::INFO, "<12484>Teeing output to %s", tee.c_str());
    fileref first_out = this->output;
    this->output.clear();
    this->output.attach(new fileteeout(first_out, second));
    return true;
}
