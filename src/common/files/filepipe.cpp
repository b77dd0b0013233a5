#include "files/filepipe.h"

#include <stdio_ext.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "logs/output.h"
#include "util/ustrerror.h"

namespace filepipe_detail {

// Keeps SIGPIPE blocked on a thread that writes to pipes, so that a closed reader is an error of
// the write (EPIPE), never the end of the process. The signal is blocked once per thread and stays
// blocked (children start with an empty mask, host/process.h), so a write costs no mask calls. A
// SIGPIPE that a failed write raised is taken off the thread, so none stays pending.
class sigpipe_guard {
public:
    sigpipe_guard() {
        thread_local bool blocked = false;
        if (!blocked) {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &s, nullptr);
            blocked = true;
        }
    }
    ~sigpipe_guard() {
        if (epipe_) {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGPIPE);
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&s, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
    }
    sigpipe_guard(const sigpipe_guard&) = delete;
    sigpipe_guard& operator=(const sigpipe_guard&) = delete;
    // Notes a failed write; answers its result unchanged.
    bool failed() {
        if (errno == EPIPE) epipe_ = true;
        return false;
    }

private:
    bool epipe_ = false;
};

}  // namespace filepipe_detail

using filepipe_detail::sigpipe_guard;

namespace {

constexpr int64_t warn_step = 134217728;  // 128 MiB of further pending growth per warning
constexpr uint32_t block = 16384;         // copy block of a chunk without one buffer

bool io_trace() { return (xflag[30] & 32768u) != 0; }

ustring num(int64_t v) { return fileoffset(v).str(); }


// Writes n bytes to a descriptor: partial writes continue, interrupted ones are retried.
bool fd_write(sigpipe_guard& g, int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t k = write(fd, c, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return g.failed();  // a closed peer (EPIPE) or another failure
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Writes out what a C stream still holds from writes made before the pipe took it over.
// Interrupted flushes are retried. After this the stream's own buffer stays empty: the pipe
// buffers its writes itself (see filepipe::put), because a write interrupted inside the C
// library's flush drops the buffered bytes and only reports an error.
bool stream_drain(sigpipe_guard& g, FILE* f) {
    while (__fpending(f) > 0 && fflush(f) != 0) {
        if (errno != EINTR) return g.failed();
        clearerr(f);
    }
    return true;
}

// Feeds a chunk to out in pieces: its own buffer when it has one, else copies of 16 KiB.
template <class Out>
bool for_each_piece(const fileref& data, Out out) {
    const uint32_t n = data.size();
    if (n == 0) return true;
    if (data.contiguous() && data.getconstbuf() != nullptr) return out(data.getconstbuf(), n);
    std::vector<unsigned char> buf(std::min(n, block));
    for (uint32_t at = 0; at < n;) {
        const uint32_t k = std::min(block, n - at);
        data->getslice(at, k, buf.data());
        if (!out(buf.data(), k)) return false;
        at += k;
    }
    return true;
}

}  // namespace

// ================================ filepipebase ================================

filepipebase::filepipebase(bool ntfs, bool mac) : ntfs_(ntfs), mac_(mac), decoder_(true) {
    InitializeCriticalSection(&lock_);
    QV_ASSERT(ntfs_ + mac_ < 2);
}

filepipebase::~filepipebase() {
    if (!list_.empty()) {
        int i = 0;
        for (const auto& [off, e] : list_) {
            if (++i > 10) break;
            debug::log(debug::current(), "Error: filepipe unflushed data %d: offset=%.0f size=%d backupstream=%d", i,
                       static_cast<double>(off), static_cast<int>(e.data.size()), e.backupstream ? 1 : 0);
            if (output* o = output::current())
                o->message(output::ERROR, "<5574>INTERNAL ERROR: filepipe unflushed data %d: offset=%.0f size=%d backupstream=%d",
                           i, static_cast<double>(off), static_cast<int>(e.data.size()), e.backupstream ? 1 : 0);
        }
        debug::log(debug::current(),
                   "Error in (%s): Total of %d chunks unflushed, curbytes=%s, maxbytes=%s endin=%s endoff=%s",
                   path.c_str(), static_cast<int>(list_.size()), num(curbytes_).c_str(), num(maxbytes_).c_str(),
                   num(endin_).c_str(), num(endout_).c_str());
        if (output* o = output::current())
            o->message(output::ERROR,
                       "<5499>INTERNAL ERROR (%s): Total of %d chunks unflushed, curbytes=%s, maxbytes=%s endin=%s endoff=%s",
                       path.c_str(), static_cast<int>(list_.size()), num(curbytes_).c_str(), num(maxbytes_).c_str(),
                       num(endin_).c_str(), num(endout_).c_str());
        list_.clear();
    }
    DeleteCriticalSection(&lock_);
}

unsigned char* filepipebase::getbuf() { return nopointer(__FILE__, __LINE__); }
const unsigned char* filepipebase::getconstbuf() const { return nopointer(__FILE__, __LINE__); }
void filepipebase::hashdata(lowhash&) { notsupported(__FILE__, __LINE__); }
void filepipebase::getdata(void*) { notsupported(__FILE__, __LINE__); }
void filepipebase::setdata(const void*) { notsupported(__FILE__, __LINE__); }
void filepipebase::clear() { notsupported(__FILE__, __LINE__); }
void filepipebase::getslice(uint32_t, uint32_t, void*) { notsupported(__FILE__, __LINE__); }
void filepipebase::setslice(uint32_t, uint32_t, const void*) { notsupported(__FILE__, __LINE__); }
void filepipebase::zeroslice(uint32_t, uint32_t) { notsupported(__FILE__, __LINE__); }
unsigned char* filepipebase::getptr(uint32_t) { return nopointer(__FILE__, __LINE__); }

fileoffset filepipebase::offset() const {
    EnterCriticalSection(&lock_);
    int64_t v = curbytes_;
    LeaveCriticalSection(&lock_);
    return v;
}

fileoffset filepipebase::tailoffset() const {
    EnterCriticalSection(&lock_);
    int64_t v = endout_;
    LeaveCriticalSection(&lock_);
    return v;
}

void filepipebase::append(const fileref& data) { setslice64(dataend_, data, false); }

void filepipebase::append(const void* p, uint32_t n) {
    fileref copy;
    copy.newmem_copy(p, n);
    append(copy);
}

void filepipebase::setslice64(fileoffset off, uint32_t n, const void* src) {
    fileref copy;
    copy.newmem_copy(src, n);
    setslice64(off, copy, false);
}

void filepipebase::noterange(fileoffset off, fileoffset n) {
    EnterCriticalSection(&lock_);
    dataend_ = std::max(dataend_, off.offset + n.offset);
    LeaveCriticalSection(&lock_);
}

void filepipebase::signalNtfsSourceToNonNtfsTarget(bool on) {
    if (on) {
        if ((xflag[6] & 4096u) != 0) return;
        signalMacOSXSourceToNonMacOSXTarget(false);
    }
    ntfs_ = on;
}

void filepipebase::signalMacOSXSourceToNonMacOSXTarget(bool on) {
    if (on) signalNtfsSourceToNonNtfsTarget(false);
    mac_ = on;
}

bool filepipebase::has_error(int) const { return failed_.load() || target_error(); }

bool filepipebase::complete() {
    EnterCriticalSection(&lock_);
    if (!list_.empty()) {
        const auto& [off, e] = *list_.begin();
        debug::error(debug::current(), "filepipebase::commit: %d chunks still pending, first at %s, output at %s",
                     static_cast<int>(list_.size()), num(off).c_str(), num(endout_).c_str());
        fail();
    }
    LeaveCriticalSection(&lock_);
    return !failed_.load();
}

bool filepipebase::commit() { return complete() && !target_error(); }

bool filerefpipe::commit() {
    debug::log(debug::current(), "filerefpipe::commit()");
    return complete();
}

fileoffset filepipebase::expected_for(bool backupstream) const {
    return backupstream && (ntfs_ || mac_) ? endin_ : endout_;
}

void filepipebase::setslice64(fileoffset off, const fileref& data, bool backupstream) {
    EnterCriticalSection(&lock_);
    const int64_t size = data.isnull() ? 0 : data.size64().offset;
    dataend_ = std::max(dataend_, off.offset + size);
    QV_ASSERT(ntfs_ + mac_ < 2);
    const int64_t expected = expected_for(backupstream).offset;
    if (off.offset < expected) {
        // Behind the output: the bytes there are written already. Writing this chunk later would
        // put it at the wrong place in the stream, so it is an error of the pipe.
        debug::error(debug::current(),
                     "filepipebase::setslice64: Out of order chunk, %s < %s, data.size=%d, curbytes=%s, maxbytes=%s endoff=%s",
                     num(off.offset).c_str(), num(expected).c_str(), static_cast<int>(size), num(curbytes_).c_str(),
                     num(maxbytes_).c_str(), num(expected).c_str());
        fail();
        LeaveCriticalSection(&lock_);
        return;
    }
    curbytes_ += size;
    if (curbytes_ > maxbytes_) {
        maxbytes_ = curbytes_;
        if (curbytes_ > warnlevel_ + warn_step) {
            if (output* o = output::current())
                o->message(output::WARNING, "<7542>Internal Warning: Very large amount of pending data in filepipe (%.0f bytes)",
                           static_cast<double>(curbytes_));
            warnlevel_ = maxbytes_;
        }
    }
    list_.emplace(off.offset, pipeelem{data, backupstream});
    try {
        process_list();
    } catch (...) {
        LeaveCriticalSection(&lock_);
        throw;
    }
    LeaveCriticalSection(&lock_);
}

void filepipebase::process_list() {
    while (!list_.empty()) {
        auto it = list_.begin();
        const int64_t off = it->first;
        const pipeelem& e = it->second;
        const int64_t expected = expected_for(e.backupstream).offset;
        if (off > expected) break;
        const int64_t size = e.data.isnull() ? 0 : e.data.size64().offset;
        if (off < expected) {
            // Overlaps what was put out (two chunks at one offset, or overlapping chunks).
            debug::error(debug::current(), "filepipe::process_list pel->offset:%s != nextoffset:%s, foEndOutputStream:%s",
                         num(off).c_str(), num(expected).c_str(), num(endout_).c_str());
            fail();
        } else {
            if (last_backupstream_ && !e.backupstream && (ntfs_ || mac_))
                debug::log(debug::current(), "filepipebase::calculate_nextoffset() Found archive object boundary");
            put(off, e);
            last_backupstream_ = e.backupstream;
        }
        curbytes_ -= size;
        list_.erase(it);
    }
}

void filepipebase::put(fileoffset off, const pipeelem& e) {
    const int64_t size = e.data.isnull() ? 0 : e.data.size64().offset;
    if (e.backupstream && ntfs_) {
        // The backup stream of a file from NTFS: only the file's data goes out.
        decoder_.put(decodebuffer_, e.data);
        const int64_t n = decoder_.available(decodebuffer_);
        if (n > 0) {
            fileref part = decoder_.take(decodebuffer_, n);
            if (!part.isnull() && !part.contiguous()) part.tomemory();
            dump(part);
            endout_ += n;
        }
        if (decoder_.failed()) fail();
        endin_ += size;
        return;
    }
    if (e.backupstream && mac_) {
        uint32_t skip = 0, end = 0;
        if (macfilter_.filter(e.data, static_cast<uint64_t>(off.offset), skip, end) && end > skip) {
            fileref part = e.data.slice(fileoffset(skip), fileoffset(end - skip));
            dump(part);
            endout_ += end - skip;
        }
        endin_ += size;
        return;
    }
    dump(e.data);
    endout_ += size;
    endin_ = endout_;
}

// ================================ filepipe ================================

filepipe::filepipe(FILE* outfile, bool ntfs, bool mac, bool closeit)
    : filepipebase(ntfs, mac), outfile_(outfile), closeit_(closeit), error_(outfile == nullptr) {
    if (io_trace())
        debug::log(debug::current(), "filepipe::filepipe outfile=%p has_error:%d", static_cast<void*>(outfile),
                   error_.load() ? 1 : 0);
}

filepipe::~filepipe() {
    if (outfile_ == nullptr) return;
    const char* what = closeit_ ? "fclose" : "fflush";
    int r;
    {
        sigpipe_guard g;
        r = flush_own(g) ? 0 : -1;
        if (r == 0) {
            r = closeit_ ? fclose(outfile_) : fflush(outfile_);
            if (r != 0) g.failed();
        } else if (closeit_) {
            fclose(outfile_);
        }
    }
    if (r != 0)
        debug::log(debug::current(), "filepipe::~filepipe %s on pipe returned %d: %s", what, r, ustrerror(errno).c_str());
    else if (io_trace())
        debug::log(debug::current(), "filepipe::~filepipe %s on pipe succeeded", what);
}

bool filepipe::commit() {
    debug::log(debug::current(), "filepipe::commit()");
    bool ok = complete();
    if (outfile_ != nullptr && !error_.load()) {
        sigpipe_guard g;
        if (!flush_own(g) || !stream_drain(g, outfile_)) error_ = true;
    }
    return ok && !error_.load();
}

void filepipe::dump(const fileref& data) {
    if (data.isnull() || data.size() == 0 || error_.load()) return;
    sigpipe_guard g;
    bool ok = for_each_piece(data, [&](const unsigned char* p, uint32_t n) { return put(g, p, n); });
    if (!ok) {
        error_ = true;
        debug::log(debug::current(), "filepipe::dump write failed: %s", ustrerror(errno).c_str());
    }
}

// Small pieces gather in the pipe's own buffer; a piece of a block or more goes straight to the
// descriptor after what is buffered, so the order is kept and large chunks cost one system call.
bool filepipe::put(sigpipe_guard& g, const void* p, size_t n) {
    if (!stream_drain(g, outfile_)) return false;
    if (n >= block || wbuf_.size() + n > own_buffer) {
        if (!flush_own(g)) return false;
    }
    if (n >= block) return fd_write(g, fileno(outfile_), p, n);
    const auto* c = static_cast<const unsigned char*>(p);
    wbuf_.insert(wbuf_.end(), c, c + n);
    return true;
}

bool filepipe::flush_own(sigpipe_guard& g) {
    if (wbuf_.empty()) return true;
    const bool ok = fd_write(g, fileno(outfile_), wbuf_.data(), wbuf_.size());
    wbuf_.clear();
    return ok;
}

int32_t filepipe::writefile(uint32_t n, fileoffset off, const void* src) {
    if (outfile_ == nullptr) return 0;
    {
        sigpipe_guard g;
        if (!flush_own(g) || !stream_drain(g, outfile_)) {
            error_ = true;
            return 0;
        }
    }
    if (fseeko(outfile_, off.offset, SEEK_SET) != 0) {
        error_ = true;
        debug::log(debug::current(), "filepipe::writefile seek failed: %s", ustrerror(errno).c_str());
        return 0;
    }
    sigpipe_guard g;
    bool ok = fd_write(g, fileno(outfile_), src, n);
    if (!ok) {
        error_ = true;
        if (io_trace()) debug::log(debug::current(), "filepipe::writefile write failed: %s", ustrerror(errno).c_str());
        return 0;
    }
    return static_cast<int32_t>(n);
}

int32_t filepipe::readfile(uint32_t n, fileoffset off, void* dst) {
    if (outfile_ == nullptr) return 0;
    if (fseeko(outfile_, off.offset, SEEK_SET) != 0) {
        error_ = true;
        debug::log(debug::current(), "filepipe::readfile seek failed: %s", ustrerror(errno).c_str());
        return 0;
    }
    return readfilenext(n, dst);
}

int32_t filepipe::readfilenext(uint32_t n, void* dst) {
    if (outfile_ == nullptr) return 0;
    size_t got = 0;
    while (got < n) {
        size_t k = fread(static_cast<char*>(dst) + got, 1, n - got, outfile_);
        got += k;
        if (got == n || feof(outfile_)) break;
        if (ferror(outfile_) && errno == EINTR) {
            clearerr(outfile_);
            continue;
        }
        error_ = true;
        if (io_trace())
            debug::log(debug::current(), "filepipe::readfilenext read failed (ferror=%d): %s", ferror(outfile_),
                       ustrerror(errno).c_str());
        break;
    }
    return static_cast<int32_t>(got);
}

// ================================ filepipesock ================================

filepipesock::filepipesock(int fd, bool is_socket, bool ntfs, bool mac, bool closeit)
    : filepipebase(ntfs, mac), error_(fd < 0), is_commited_(!closeit), fd_(fd), is_socket_(is_socket), closeit_(closeit) {
    debug::log(debug::current(), "filepipesock::filepipesock created %d", error_.load() ? 1 : 0);
}

filepipesock::~filepipesock() {
    QV_ASSERT(is_commited_);
    if (!is_commited_ && closeit_ && fd_ >= 0) ::close(fd_);  // never leak the descriptor
}

bool filepipesock::write_all(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    if (is_socket_) {
        while (n > 0) {
            ssize_t k = send(fd_, c, n, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;  // a closed peer (EPIPE) or another failure
            c += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    sigpipe_guard g;
    return fd_write(g, fd_, c, n);
}

bool filepipesock::write_file(const fileref& data) {
    return for_each_piece(data, [&](const unsigned char* p, uint32_t n) { return write_all(p, n); });
}

void filepipesock::dump(const fileref& data) {
    if (data.isnull() || data.size() == 0 || error_.load() || fd_ < 0) return;
    if (!write_file(data)) {
        error_ = true;
        if (io_trace()) debug::log(debug::current(), "filepipesock::dump write failed: %s", ustrerror(errno).c_str());
    }
}

int32_t filepipesock::writefile(uint32_t n, fileoffset off, const void* src) {
    if (is_socket_) {
        debug::log(debug::current(), "filepipesock::writefile cannot seek to requested offset %I64u",
                   static_cast<unsigned long long>(off.offset));
        error_ = true;
        return 0;
    }
    if (fd_ < 0 || lseek(fd_, off.offset, SEEK_SET) != off.offset) {
        error_ = true;
        debug::log(debug::current(), "filepipesock::writefile seek failed: %s", ustrerror(errno).c_str());
        return 0;
    }
    if (!write_all(src, n)) {
        error_ = true;
        if (io_trace()) debug::log(debug::current(), "filepipesock::writefile write failed: %s", ustrerror(errno).c_str());
        return 0;
    }
    return static_cast<int32_t>(n);
}

int32_t filepipesock::writefilenext(const fileref& data) {
    if (data.isnull() || data.size() == 0) return 0;
    if (fd_ < 0 || !write_file(data)) {
        error_ = true;
        if (io_trace()) debug::log(debug::current(), "filepipesock::writefilenext write failed: %s", ustrerror(errno).c_str());
        return 0;
    }
    return static_cast<int32_t>(data.size());
}

int32_t filepipesock::readfile(uint32_t n, fileoffset off, void* dst) {
    if (fd_ < 0 || lseek(fd_, off.offset, SEEK_SET) != off.offset) {
        error_ = true;
        debug::log(debug::current(), "filepipesock::readfile seek failed: %s", ustrerror(errno).c_str());
        return 0;
    }
    return readfilenext(n, dst);
}

int32_t filepipesock::readfilenext(uint32_t n, void* dst) {
    if (fd_ < 0) return 0;
    size_t got = 0;
    while (got < n) {
        ssize_t k = is_socket_ ? recv(fd_, static_cast<char*>(dst) + got, n - got, 0)
                               : read(fd_, static_cast<char*>(dst) + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        if (k == 0) break;
        if (k < 0) {
            error_ = true;
            if (io_trace()) debug::log(debug::current(), "filepipesock::readfilenext read failed: %s", ustrerror(errno).c_str());
            break;
        }
        got += static_cast<size_t>(k);
    }
    if (got < n) error_ = true;
    return static_cast<int32_t>(got);
}

bool filepipesock::commit() {
    bool ok = complete();
    if (closeit_) {
        debug::log(debug::current(), "filepipesock::commit closing handle");
        if (fd_ >= 0) {
            if (is_socket_ && shutdown(fd_, SHUT_WR) != 0) {
                debug::error(debug::current(), "filepipesock::commit shutdown returned %s", ustrerror(errno).c_str());
                ::close(fd_);
                fd_ = -1;
                error_ = true;
                return false;
            }
            if (::close(fd_) != 0 && errno != EINTR) error_ = true;
            fd_ = -1;
        }
        is_commited_ = true;
    }
    return ok && !error_.load();
}

// ================================ filepipedump ================================

filepipedump::filepipedump(filepipedump_base* consumer) : filepipebase(false, false), consumer_(consumer) {}

filepipedump::~filepipedump() { delete consumer_; }

void filepipedump::dump(const fileref& data) {
    if (consumer_ == nullptr || consumer_->dump(data) < 0) error_ = true;
}

// ================================ fileteeout ================================

fileteeout::fileteeout(fileref primary, fileref secondary)
    : filepipebase(false, false), primary_(std::move(primary)), secondary_(std::move(secondary)) {
    QV_ASSERT(!primary_.isnull());
    QV_ASSERT(!secondary_.isnull());
    debug::log(debug::current(), "fileteeout::%s", desc().c_str());
}

fileteeout::~fileteeout() {
    debug::log(debug::current(), "~fileteeout: %s", desc().c_str());
    commit();
}

ustring fileteeout::desc() const {
    return ustring::format("fileteeout(%s,%s)", primary_.image().c_str(), secondary_.image().c_str());
}

void fileteeout::setslice64(fileoffset off, const fileref& data, bool backupstream) {
    if (!primary_.isnull()) primary_->setslice64(off, data, backupstream);
    if (!secondary_.isnull()) secondary_->setslice64(off, data, backupstream);
}

int32_t fileteeout::writefile(uint32_t n, fileoffset off, const void* src) {
    int32_t r = primary_.writefile(n, off, src);
    (void)secondary_.writefile(n, off, src);
    return r;
}

int32_t fileteeout::readfile(uint32_t n, fileoffset off, void* dst) {
    notsupported(__FILE__, __LINE__);
    return primary_.readfile(n, off, dst);
}

int32_t fileteeout::readfilenext(uint32_t n, void* dst) {
    notsupported(__FILE__, __LINE__);
    return primary_.readfilenext(n, dst);
}

bool fileteeout::commit() {
    bool a = primary_.commit();
    bool b = secondary_.commit();
    return a && b;
}

bool fileteeout::has_error(int msgclass) const { return primary_.has_error(msgclass) || secondary_.has_error(msgclass); }

void fileteeout::dump(const fileref&) { notsupported(__FILE__, __LINE__); }

void fileteeout::signalNtfsSourceToNonNtfsTarget(bool on) {
    if (!primary_.isnull()) primary_->signalNtfsSourceToNonNtfsTarget(on);
    if (!secondary_.isnull()) secondary_->signalNtfsSourceToNonNtfsTarget(on);
}

void fileteeout::signalMacOSXSourceToNonMacOSXTarget(bool on) {
    if (!primary_.isnull()) primary_->signalMacOSXSourceToNonMacOSXTarget(on);
    if (!secondary_.isnull()) secondary_->signalMacOSXSourceToNonMacOSXTarget(on);
}

// ================================ factories ================================

fileref& fileref::newfilepipe(FILE* f, bool ntfs, bool mac, bool closeit) {
    attach(new filepipe(f, ntfs, mac, closeit));
    return *this;
}

fileref& fileref::newfilepipesock(int fd, bool is_socket, bool ntfs, bool mac, bool closeit) {
    attach(new filepipesock(fd, is_socket, ntfs, mac, closeit));
    return *this;
}

fileref& fileref::newfileteeout(fileref& primary, fileref& secondary) {
    fileref p = std::move(primary), s = std::move(secondary);
    attach(new fileteeout(std::move(p), std::move(s)));
    return *this;
}
