#pragma once

// ZIP archives as CAP files are, for the tests and the demo, made with libzip
// (whoever includes this links it): each entry is (name, bytes), stored or
// deflated, in the given order. No test framework needed.

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct ArchiveEntry {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Writes the archive to the path (replacing a file there); throws std::runtime_error.
inline void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, bool deflate) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const ArchiveEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source) zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed for " + entry.name);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                     deflate ? 9 : 0) != 0) {
            zip_discard(archive);
            throw std::runtime_error("zip_set_file_compression failed");
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
}

// Component bytes that differ per component and per position.
inline std::vector<uint8_t> ComponentBytes(uint8_t tag, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(tag * 31 + i * 7 + (i >> 8));
    if (size > 0) bytes[0] = tag;
    return bytes;
}
