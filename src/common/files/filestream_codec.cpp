#include "files/filestream_codec.h"

#include <algorithm>
#include <vector>

#include "diag/debug.h"
#include "util/lebytes.h"

namespace {

constexpr size_t header_size = 20;
constexpr uint64_t max_name_bytes = 2 * (1 + 255 + 6);
constexpr uint32_t backup_data = 1, backup_sparse_block = 9, last_known_id = 10;

}  // namespace

fileref Streamtransform::take(Streambuffer& b, int64_t n) {
    fileref out;
    n = std::min(n, b.output_bytes);
    if (n <= 0) return out;
    std::vector<fileref> parts;
    int64_t got = 0;
    size_t used = 0;
    while (got < n && used < b.output.size()) {
        fileref& piece = b.output[used];
        const int64_t size = piece.size64().offset;
        if (got + size <= n) {
            parts.push_back(piece);
            got += size;
            ++used;
        } else {
            const int64_t k = n - got;
            parts.push_back(piece->slice64(fileoffset(0), fileoffset(k)));
            b.output[used] = piece->slice64(fileoffset(k), fileoffset(size - k));
            got = n;
        }
    }
    b.output.erase(b.output.begin(), b.output.begin() + static_cast<long>(used));
    b.output_bytes -= got;
    if (parts.size() == 1) return parts[0];
    out.newcat(static_cast<int32_t>(parts.size()));
    for (const fileref& p : parts) out->append(p);
    return out;
}

void StreamtransformNtfsStream::emit(Streambuffer& b, const unsigned char* p, uint64_t n) {
    for (uint64_t at = 0; at < n;) {
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n - at, 1u << 30));
        fileref piece;
        piece.newmem_copy(p + at, k);
        b.output.push_back(piece);
        b.output_bytes += k;
        at += k;
    }
}

void StreamtransformNtfsStream::emit_zeros(Streambuffer& b, uint64_t n) {
    for (uint64_t at = 0; at < n;) {
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n - at, 1u << 30));
        fileref piece;
        piece.newzero(k);
        b.output.push_back(piece);
        b.output_bytes += k;
        at += k;
    }
}

int64_t StreamtransformNtfsStream::put(Streambuffer& b, const fileref& data) {
    if (bad_ || data.isnull()) return 0;
    const int64_t total = data.size64().offset;
    if (!nonntfs_) {
        // Not converting: the stream passes as it is.
        if (total > 0) {
            b.output.push_back(data);
            b.output_bytes += total;
        }
        return total;
    }
    if (data.contiguous()) {
        feed(b, data.getconstbuf(), static_cast<uint64_t>(total));
    } else {
        std::vector<unsigned char> tmp(static_cast<size_t>(total));
        if (total > 0) data->getslice(0, static_cast<uint32_t>(total), tmp.data());
        feed(b, tmp.data(), tmp.size());
    }
    return bad_ ? 0 : total;
}

void StreamtransformNtfsStream::feed(Streambuffer& b, const unsigned char* p, uint64_t n) {
    uint64_t at = 0;
    while (at < n && !bad_) {
        if (!in_body_) {
            auto name_bytes = [&]() -> uint64_t {
                return lebytes::get32(reinterpret_cast<const unsigned char*>(b.head.data()) + 16);
            };
            const uint64_t need = b.head.size() < header_size ? header_size : header_size + name_bytes();
            const uint64_t k = std::min<uint64_t>(need - b.head.size(), n - at);
            b.head.append(reinterpret_cast<const char*>(p + at), static_cast<size_t>(k));
            at += k;
            if (b.head.size() < header_size) continue;
            const auto* h = reinterpret_cast<const unsigned char*>(b.head.data());
            if (name_bytes() % 2 != 0 || name_bytes() > max_name_bytes || lebytes::get32(h) == 0 ||
                lebytes::get32(h) > last_known_id) {
                debug::error(debug::current(), "StreamtransformNtfsStream: bad stream header (id %u, name length %u)",
                             static_cast<unsigned>(lebytes::get32(h)), static_cast<unsigned>(name_bytes()));
                bad_ = true;
                return;
            }
            if (b.head.size() < header_size + name_bytes()) continue;
            id_ = lebytes::get32(h);
            size_ = lebytes::get64(h + 8);
            done_ = 0;
            sparse_head_.clear();
            in_body_ = size_ != 0;
            b.head.clear();
            if (id_ == backup_sparse_block && size_ < 8) {
                bad_ = true;
                return;
            }
            continue;
        }
        const uint64_t k = std::min<uint64_t>(size_ - done_, n - at);
        if (id_ == backup_data) {
            emit(b, p + at, k);
            given_ += k;
        } else if (id_ == backup_sparse_block) {
            uint64_t used = 0;
            if (sparse_head_.size() < 8) {
                used = std::min<uint64_t>(8 - sparse_head_.size(), k);
                sparse_head_.append(reinterpret_cast<const char*>(p + at), static_cast<size_t>(used));
                if (sparse_head_.size() == 8) {
                    sparse_at_ = lebytes::get64(reinterpret_cast<const unsigned char*>(sparse_head_.data()));
                    if (sparse_at_ < given_ || sparse_at_ > (1ull << 62)) {
                        debug::error(debug::current(), "StreamtransformNtfsStream: sparse block at %llu behind %llu or past any file",
                                     static_cast<unsigned long long>(sparse_at_), static_cast<unsigned long long>(given_));
                        bad_ = true;
                        return;
                    }
                    emit_zeros(b, sparse_at_ - given_);
                    given_ = sparse_at_;
                }
            }
            if (k > used) {
                emit(b, p + at + used, k - used);
                given_ += k - used;
            }
        }
        done_ += k;
        at += k;
        if (done_ == size_) in_body_ = false;
    }
}
