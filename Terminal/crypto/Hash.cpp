/*
 * Collects message bytes and turns them into a SHA-1 or SHA-256 digest through OpenSSL's EVP
 * interface. Update gathers input, and GetDigest calls the subclass's Compute, which names its
 * algorithm to ComputeWith. A digest given to SetDigest takes precedence until the next Update.
 * Computing does not set digestSet, so without a stored digest each GetDigest hashes the whole
 * input again.
 */
#include "Terminal/crypto/Hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

[[noreturn]] void FailSize() {
    throw TerminalException(ErrorCode::InvalidArgument, "Input size different than expected.", "");
}

}  // namespace

Hash::Hash(const std::string& name, size_t digestSize, const std::string& digestInfo)
    : digest(digestSize, 0), digestSize(digestSize), name(name), digestInfo(digestInfo) {}

Hash::~Hash() = default;

void Hash::Update(const std::vector<uint8_t>& bytes) {
    input.Append(bytes);
    digestSet = false;
}

void Hash::Update(const uint8_t* bytes, size_t count) {
    // A zero count accepts a null pointer, yet still drops a stored digest, as an empty vector
    // does in the other overload.
    if (count == 0) {
        digestSet = false;
        return;
    }
    if (bytes == nullptr) FailSize();
    input.Append(bytes, count);
    digestSet = false;
}

void Hash::ClearInput() { input.Clear(); }

std::vector<uint8_t> Hash::GetDigest() {
    if (!digestSet) Compute();
    return digest.View();
}

void Hash::GetDigest(std::vector<uint8_t>& destination) {
    if (destination.size() < digestSize) FailSize();
    if (!digestSet) Compute();
    std::copy(digest.View().begin(), digest.View().end(), destination.begin());
}

void Hash::SetDigest(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != digestSize) FailSize();
    SetDigest(bytes.data());
}

// Reads digestSize bytes from the pointer, so the caller must provide at least that many; only the
// vector overload can check.
void Hash::SetDigest(const uint8_t* bytes) {
    if (bytes == nullptr) FailSize();
    std::copy(bytes, bytes + digestSize, digest.data());
    digestSet = true;
}

std::vector<uint8_t> Hash::GetDigestInfo() const { return StringToBytes(digestInfo, Encoding::Hex); }

void Hash::ComputeWith(const char* algorithm) {
    // One failure text for every library step and both algorithms.
    auto fail = [] {
        throw TerminalException(ErrorCode::InternalError, "Unable to initialize and calculate SHA1 hash.", "");
    };
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const EVP_MD* md = EVP_get_digestbyname(algorithm);
    if (!context || md == nullptr || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) fail();
    // Checked before the final step, which writes the library's digest length into a buffer of
    // exactly digestSize bytes: a longer digest would run past its end.
    if (static_cast<size_t>(EVP_MD_get_size(md)) != digestSize) fail();
    if (!input.empty() && EVP_DigestUpdate(context.get(), input.data(), input.size()) != 1) fail();
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &written) != 1 || written != digestSize) fail();
}

SHA1::SHA1() : Hash("SHA1", 20, "3021300906052B0E03021A05000414") {}

void SHA1::Compute() { ComputeWith("SHA1"); }

SHA256::SHA256() : Hash("SHA256", 32, "3031300D060960864801650304020105000420") {}

void SHA256::Compute() { ComputeWith("SHA256"); }

}  // namespace Zor::Middleware::Terminal
