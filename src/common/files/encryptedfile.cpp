#include "files/encryptedfile.h"

#include <cstring>
#include <vector>

#include "diag/debug.h"
#include "platform/winfile.h"
#include "platform/winsync.h"
#include "strings/utfhelp.h"

namespace {

std::atomic<uint32_t> pump_counter{0};

struct qelem : component {
    std::vector<BYTE> bytes;
    uint64_t consumed = 0;
};

std::u16string wide(const ustring& s) {
    bool bad = false;
    std::u16string out(s.bytelength() + 1, u'\0');
    size_t n = utfhelp::utf8_to_utf16(s.c_str(), s.bytelength(), out.data(), out.size(), bad);
    out.resize(n);
    return out;
}

DWORD export_cb(const BYTE* data, void* ctx, ULONG length) {
    return static_cast<encryptedfile*>(ctx)->read_callback_helper(data, length);
}
DWORD import_cb(BYTE* data, void* ctx, ULONG* length) {
    return static_cast<encryptedfile*>(ctx)->write_callback_helper(data, length);
}

}  // namespace

encryptedfile::encryptedfile()
    : m_finished(CreateSemaphoreW(nullptr, 0, 1000000, nullptr)),
      m_endack(CreateSemaphoreW(nullptr, 0, 1000000, nullptr)) {}

encryptedfile::~encryptedfile() {
    closefile();
    wait();
    CloseHandle(m_finished);
    CloseHandle(m_endack);
}

DWORD encryptedfile::openfile(const ustring& p, bool write) {
    if (m_pvContext.load() != nullptr) {
        debug::trace(debug::current(), "encryptedfile::openfile (this: %p) FAILED file already open", static_cast<void*>(this));
        return 110;  // ERROR_OPEN_FAILED
    }
    DWORD result;
    if (!load_raw_api()) {
        result = ERROR_PROC_NOT_FOUND;
    } else {
        const std::u16string w = wide(p);
        if (!write) {
            HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                LARGE_INTEGER s;
                if (GetFileSizeEx(h, &s)) m_filesize = s.QuadPart;
                CloseHandle(h);
            }
        }
        void* ctx = nullptr;
        result = OpenEncryptedFileRawW(w.c_str(), write ? CREATE_FOR_IMPORT : 0, &ctx);
        if (result == 0) {
            m_pvContext = ctx;
            const uint32_t n = pump_counter.fetch_add(1) % 256;
            setname(ustring::format("encr%02X", n));
            path = p;
            m_callback_retval = 0;
            m_result = 0;
            m_write_mode = write;
            m_endseen = false;
            start();
        }
    }
    if (result != 0)
        debug::trace(debug::current(), "encryptedfile::openfile (this: %p) returning %d", static_cast<void*>(this),
                     static_cast<int>(result));
    SetLastError(result);
    return result;
}

void encryptedfile::body() {
    void* ctx = m_pvContext.load();
    m_result = m_write_mode ? WriteEncryptedFileRaw(import_cb, this, ctx) : ReadEncryptedFileRaw(export_cb, this, ctx);
    CloseEncryptedFileRaw(ctx);
    if (m_result != 0)
        debug::trace(debug::current(), "encryptedfile::body (this: %p) FAILED with error %d", static_cast<void*>(this),
                     static_cast<int>(m_result));
    queue.close();
    if (m_result == 0) WaitForSingleObject(m_endack, INFINITE);
    m_pvContext = nullptr;
    ReleaseSemaphore(m_finished, 1, nullptr);
}

DWORD encryptedfile::read_callback_helper(const BYTE* data, ULONG length) {
    // The value seen before the chunk goes out: a stop asked while this chunk waited for room
    // ends the export at the next chunk, so a file taken to its end is never a failed transfer.
    const DWORD r = m_callback_retval;
    if (length > 0 && r == 0) {
        auto* e = new qelem;
        e->bytes.assign(data, data + length);
        queue.push(e);  // waits while two chunks are queued
    }
    return r;
}

DWORD encryptedfile::write_callback_helper(BYTE* buffer, ULONG* length) {
    uint64_t count = 0;
    const DWORD r = pull(buffer, *length, count);
    m_callback_retval = r;
    *length = r != 0 ? 0 : static_cast<ULONG>(count);
    return r;
}

DWORD encryptedfile::pull(BYTE* buf, uint64_t length, uint64_t& count) {
    for (;;) {
        const DWORD end = m_callback_retval != 0 ? m_callback_retval.load() : 1;
        if (m_endseen) {
            ReleaseSemaphore(m_endack, 1, nullptr);
            return m_write_mode ? 0 : end;  // import: the end is a length of 0, not an error
        }
        bool closed = false;
        auto* e = static_cast<qelem*>(queue.waitfront(closed));
        if (e == nullptr) {
            if (closed) {
                m_endseen = true;
                continue;
            }
            continue;
        }
        const uint64_t available = e->bytes.size() - e->consumed;
        if (length < available) {
            std::memcpy(buf, e->bytes.data() + e->consumed, length);
            e->consumed += length;
            count += length;
            return 0;
        }
        bool c2 = false;
        component* taken = queue.waitpop(c2);
        (void)taken;
        std::memcpy(buf, e->bytes.data() + e->consumed, available);
        delete e;
        count += available;
        if (available == length) return 0;
        buf += available;
        length -= available;
    }
}

bool encryptedfile::readchunk(void* buf, uint64_t* count, uint64_t capacity) {
    if (buf != nullptr && count != nullptr && capacity != 0 && m_pvContext.load() != nullptr && !m_write_mode) {
        if (m_callback_retval != 0) return false;
        *count = 0;
        pull(static_cast<BYTE*>(buf), capacity, *count);
        return *count != 0;
    }
    debug::error(debug::current(), "Error while trying to read encrypted file data from '%s'", path.c_str());
    if (count) *count = 0;
    return false;
}

bool encryptedfile::writechunk(const void* data, uint64_t size) {
    if (m_pvContext.load() == nullptr || !m_write_mode) {
        debug::error(debug::current(), "Error while trying to write encrypted file data to '%s'", path.c_str());
        return false;
    }
    if (m_callback_retval != 0) return false;
    if (size == 0) return true;
    auto* e = new qelem;
    e->bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    queue.push(e);
    return true;
}

DWORD encryptedfile::closefile() {
    if (m_pvContext.load() == nullptr) {
        wait();
        return m_result;
    }
    if (!m_write_mode) m_callback_retval = 1;  // the export stops at its next chunk
    queue.close();
    // A pump that waits for the end to be taken goes on; an export that waits for room gets it:
    // after the stop it adds at most the one chunk it holds, so this drain never waits.
    ReleaseSemaphore(m_endack, 1, nullptr);
    if (!m_write_mode) {
        bool closed = false;
        while (component* e = queue.waitpop(closed)) delete static_cast<qelem*>(e);
    }
    WaitForSingleObject(m_finished, INFINITE);
    wait();
    debug::trace(debug::current(), "encryptedfile::closefile (this: %p) '%s' returning %d", static_cast<void*>(this),
                 path.c_str(), static_cast<int>(m_result));
    SetLastError(m_result);
    return m_result;
}
