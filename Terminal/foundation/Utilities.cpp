/*
 * Helpers for locating the running program, encoding and formatting text, making random strings,
 * comparing versions, demangling type names and filling optional fields. The functions keep no
 * mutable state between calls, and the two alphabets are constant. Finding the program directory
 * goes through the module path, which falls back to the kernel's link to the running executable.
 * Random strings draw on a byte source that either fills the whole buffer or throws, and version
 * comparison works on texts split at the dots.
 */
#include "Terminal/foundation/Utilities.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kRandomAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string SelfExecutable() {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the returned count alone marks where the path ends.
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
// written. A call interrupted by a signal is repeated; other errors throw.
void FillRandom(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw TerminalException(ErrorCode::InternalError, "Unable to read random bytes.", "");
        }
        done += static_cast<size_t>(n);
    }
}

// Standard string-to-integer reading: leading blanks, a sign, digits; the rest ignored.
bool ReadInt(const std::string& text, long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // The int limits apply even where long is wider. On failure the caller's value stays
    // untouched.
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = v;
    return true;
}

// An inner empty part is kept but a trailing dot adds none: "3..9" gives "3", "", "9", while
// "3.9." gives "3", "9".
std::vector<std::string> SplitVersion(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    while (start < text.size()) {
        const size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

}  // namespace

std::string GetModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetModulePath), &info) == 0 || info.dli_fname == nullptr) {
        return SelfExecutable();
    }
    std::string path = info.dli_fname;
    // A program started through PATH is reported by its bare name; the kernel knows where it is.
    if (path.find('/') == std::string::npos) return SelfExecutable();
    return path;
}

std::string GetModuleDirectory() {
    const std::string path = GetModulePath();
    const size_t slash = path.rfind('/');
    // Also reached when the path is empty because neither lookup found the program.
    if (slash == std::string::npos) {
        throw TerminalException(ErrorCode::InternalError, "Unexpected file path format.", "");
    }
    return path.substr(0, slash + 1);
}

std::string Base64Encode(const uint8_t* data, uint32_t length) {
    std::string out;
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kBase64Alphabet[group >> 18 & 0x3F];
        out += kBase64Alphabet[group >> 12 & 0x3F];
        out += kBase64Alphabet[group >> 6 & 0x3F];
        out += kBase64Alphabet[group & 0x3F];
    }
    const uint32_t rest = length - i;
    if (rest > 0) {
        // The missing low bytes count as zero and '=' fills the output to four characters: the
        // single byte 4D gives "TQ==".
        uint32_t group = uint32_t(data[i]) << 16;
        if (rest == 2) group |= uint32_t(data[i + 1]) << 8;
        out += kBase64Alphabet[group >> 18 & 0x3F];
        out += kBase64Alphabet[group >> 12 & 0x3F];
        out += rest == 2 ? kBase64Alphabet[group >> 6 & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string GenerateRandomString(int length) {
    std::string out;
    if (length <= 0) return out;
    out.reserve(static_cast<size_t>(length));
    // Bytes at or above the largest multiple of the alphabet size are drawn again,
    // so every character is equally likely.
    const unsigned limit = 256 - 256 % kRandomAlphabet.size();
    uint8_t pool[64];
    while (out.size() < static_cast<size_t>(length)) {
        FillRandom(pool, sizeof pool);
        for (uint8_t b : pool) {
            // With 62 characters the limit is 248, so bytes 248 to 255 are skipped; otherwise the
            // first eight characters would come up more often.
            if (b >= limit) continue;
            out += kRandomAlphabet[b % kRandomAlphabet.size()];
            if (out.size() == static_cast<size_t>(length)) break;
        }
    }
    // The pool determines the characters of the result, which may be secret, so it is not left on
    // the stack.
    WipeBytes(pool, sizeof pool);
    return out;
}

std::string FormatNumber(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    if (decimals > 0) {
        const size_t point = text.find('.');
        // "5.00" becomes "5.0", while "5.10" keeps both digits. Infinity and NaN have no point and
        // pass unchanged.
        if (point != std::string::npos &&
            text.find_first_not_of('0', point + 1) == std::string::npos) {
            text.resize(point + 2);
        }
    }
    return text;
}

int CompareVersions(const std::string& first, const std::string& second) {
    if (first == second) return 0;
    const std::vector<std::string> a = SplitVersion(first);
    const std::vector<std::string> b = SplitVersion(second);
    if (a.empty() || b.empty()) return -1;
    // A part the second text lacks means the second is not newer, whatever the
    // first's part holds. A part the first lacks counts as 0, so "3.9.1" is
    // newer than "3.9" and "3.9.0" is not.
    const size_t count = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < count; ++i) {
        if (i >= b.size()) return -1;
        // The conditional yields a temporary string, which the const reference keeps alive for
        // this pass of the loop.
        const std::string& pa = i < a.size() ? a[i] : "0";
        const std::string& pb = b[i];
        long na = 0;
        long nb = 0;
        // Numeric comparison puts "3.10" above "3.9", which text order would not. If either part
        // is not a number, both are compared as text.
        if (ReadInt(pa, na) && ReadInt(pb, nb)) {
            if (na != nb) return nb > na ? 1 : -1;
            continue;
        }
        if (pa == pb) continue;
        return pb > pa ? 1 : -1;
    }
    // Reached when the parts match but the texts differ, as with "1.0" and "1.00".
    return -1;
}

std::string Demangle(const std::string& mangled) {
    int status = 0;
    // Given no buffer, the call allocates the result with malloc, so it must be released with
    // free, not delete.
    char* readable = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) {
        std::free(readable);
        throw TerminalException(ErrorCode::InternalError, "__cxa_demangle error.", "");
    }
    std::string result = readable;
    std::free(readable);
    return result;
}

void AssignOptional(uint8_t value, std::unique_ptr<uint8_t>& field) {
    if (!field) field = std::make_unique<uint8_t>();
    *field = value;
}

void AssignOptional(const std::vector<uint8_t>& value, std::unique_ptr<std::vector<uint8_t>>& field) {
    // An existing vector is refilled in place, so the field's pointer stays the same. An empty
    // value still leaves the field present, unlike null.
    if (!field) field = std::make_unique<std::vector<uint8_t>>();
    field->assign(value.begin(), value.end());
}

}  // namespace Zor::Middleware::Terminal
