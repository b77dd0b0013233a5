// encryptedfile: sequential access to an EFS-encrypted file in its raw (still encrypted) form.
//
// The system offers raw access only as a callback pump (ReadEncryptedFileRaw calls an export
// callback per chunk, WriteEncryptedFileRaw an import callback until it gets none). The pump runs
// on a thread of its own and chunks pass through a queue of at most two, so the caller reads
// (readchunk, export) or writes (writechunk, import) at its own pace.
//
// openfile returns a Windows error code: an unavailable raw interface is ERROR_PROC_NOT_FOUND,
// never an open without a context. closefile always completes: it stops an export early, ends an
// import, frees a pump waiting for room or for the end to be taken, and returns the transfer's
// result.
#pragma once

#include <atomic>

#include "diag/threadbase.h"
#include "platform/wintypes.h"
#include "strings/ustring.h"
#include "util/waitqueue.h"

class encryptedfile : public threadbase {
public:
    QV_TAGGED_NEW("encryptedfile")

    encryptedfile();
    ~encryptedfile() override;

    DWORD openfile(const ustring& path, bool write);
    // True when at least one byte came; fills the whole capacity unless the data ends inside it.
    bool readchunk(void* buf, uint64_t* count, uint64_t capacity);
    bool writechunk(const void* data, uint64_t size);
    DWORD closefile();
    void body() override;

    // The raw interface can be bound (tests clear it to see the error path).
    static inline bool raw_api_available = true;
    static bool load_raw_api() { return raw_api_available; }

    DWORD read_callback_helper(const BYTE* data, ULONG length);
    DWORD write_callback_helper(BYTE* buffer, ULONG* length);

private:
    // Takes up to length bytes; 0 on success, else the end (the callback value, or 1).
    DWORD pull(BYTE* buf, uint64_t length, uint64_t& count);

    std::atomic<DWORD> m_callback_retval{0};
    DWORD m_result = 0;
    bool m_write_mode = false;
    std::atomic<void*> m_pvContext{nullptr};
    waitqueue queue{2};
    bool m_endseen = false;
    HANDLE m_finished;
    HANDLE m_endack;
    int64_t m_filesize = 0;
    ustring path;
};
