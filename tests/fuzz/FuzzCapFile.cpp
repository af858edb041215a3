// CAP file bytes as a user's file may hold them. Two kinds of input, told
// apart by the first byte:
//  - even: the rest is the file as it stands; the reader must take any bytes
//    without reading past them or inflating beyond the load file's limit;
//  - odd: the rest describes entries (names from the component table or of
//    their own, stored or deflated, of any size) that libzip writes into an
//    archive; the reader's result is checked against the components picked
//    here by their base names in table order, with the size limit.
#include <zip.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Terminal/card/CapFile.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

struct Entry {
    std::string name;
    Bytes bytes;
    bool deflate;
};

std::vector<Entry> Entries(Input& in) {
    std::vector<Entry> entries;
    std::set<std::string> names;
    // Enough to pass the load file's limit, little enough to stay quick.
    size_t total = 0;
    while (!in.Empty() && entries.size() < 24 && total < 100000) {
        const uint8_t flags = in.Byte();
        const std::string component = kCapComponentNames[in.Byte() % kCapComponentNames.size()];
        std::string name;
        switch ((flags >> 1) & 0x07) {
            case 0:
            case 1:
                name = component;
                break;
            case 2:
                name = "org/example/javacard/" + component;
                break;
            case 3:
                name = component + ".bak";
                break;
            case 4:
                name = "x" + component;
                break;
            default: {
                const size_t length = in.Byte() % 24;
                for (size_t i = 0; i < length; ++i) name += static_cast<char>(in.Byte());
                break;
            }
        }
        // Sizes up to about 128 KB from a few input bytes: a pattern, or bytes of the input.
        size_t size = in.Byte();
        if (flags & 0x10) size = size << 9 | in.Byte();
        total += size;
        Bytes bytes(size);
        if (flags & 0x20) {
            for (size_t i = 0; i < size; ++i) bytes[i] = in.Byte();
        } else {
            const uint8_t seed = in.Byte();
            for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * (seed | 1));
        }
        if (name.empty() || name.find('\0') != std::string::npos || !names.insert(name).second) continue;
        entries.push_back({name, std::move(bytes), (flags & 0x01) != 0});
    }
    return entries;
}

Bytes Write(const std::vector<Entry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!target) std::abort();
    zip_source_keep(target);
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) std::abort();
    for (const Entry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, 0);
        if (index < 0) std::abort();
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 1);
    }
    if (zip_close(archive) != 0) std::abort();
    Bytes out;
    if (zip_source_open(target) == 0) {
        zip_source_seek(target, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(target);
        zip_source_seek(target, 0, SEEK_SET);
        out.resize(size > 0 ? static_cast<size_t>(size) : 0);
        if (!out.empty() && zip_source_read(target, out.data(), out.size()) != static_cast<zip_int64_t>(out.size()))
            std::abort();
        zip_source_close(target);
    }
    zip_source_free(target);
    return out;
}

std::string BaseName(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void CheckBuilt(Input& in) {
    const std::vector<Entry> entries = Entries(in);
    if (entries.empty()) return;  // libzip writes no archive for no entries
    const Bytes archive = Write(entries);
    bool hasHeader = false;
    Bytes expected;
    for (const char* component : kCapComponentNames) {
        for (const Entry& entry : entries) {
            if (BaseName(entry.name) != component) continue;
            if (std::string(component) == "Header.cap") hasHeader = true;
            expected.insert(expected.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    try {
        const Bytes components = ReadCapComponents(archive);
        if (!hasHeader || expected.size() > kMaxCapComponentData || components != expected) std::abort();
    } catch (const TerminalException& e) {
        if (!hasHeader) {
            if (e.GetCode() != -1 || e.GetMessage() != "Loaded file is not a CAP file.") std::abort();
        } else if (expected.size() <= kMaxCapComponentData || e.GetCode() != -4) {
            std::abort();
        }
    }
}

void CheckRaw(const Bytes& archive) {
    try {
        const Bytes components = ReadCapComponents(archive);
        if (components.size() > kMaxCapComponentData) std::abort();
    } catch (const TerminalException& e) {
        if (e.GetCode() != -1 && e.GetCode() != -4) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in{data + 1, size - 1};
    if (data[0] & 0x01) {
        CheckBuilt(in);
    } else {
        CheckRaw(Bytes(data + 1, data + size));
    }
    return 0;
}
