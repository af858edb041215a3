#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

// A message digest: collects input, computes the digest on demand and carries the
// algorithm's name and its PKCS#1 DigestInfo prefix. Short-lived stack values,
// always destroyed as the concrete class they were built as. The input may be
// a shared secret and the digest a session key: both are wiped when dropped.
class Hash {
public:
    void Update(const std::vector<uint8_t>& bytes);
    void Update(const uint8_t* bytes, size_t count);
    // Forgets the input; a digest stored with SetDigest stays.
    void ClearInput();

    std::vector<uint8_t> GetDigest();
    // Copies the digest over the first GetDigestSize() bytes of destination,
    // which must hold at least that many; its length and its other bytes stay.
    void GetDigest(std::vector<uint8_t>& destination);
    // Stores a digest computed elsewhere; it is returned until more input comes.
    void SetDigest(const std::vector<uint8_t>& bytes);
    void SetDigest(const uint8_t* bytes);

    size_t GetDigestSize() const { return digestSize; }
    std::string GetName() const { return name; }
    std::vector<uint8_t> GetDigestInfo() const;

    // digest := the digest of input.
    virtual void Compute() = 0;

protected:
    Hash(const std::string& name, size_t digestSize, const std::string& digestInfo);
    // Not virtual on purpose: a digest is never deleted through a Hash pointer.
    ~Hash();

    // Runs the library digest of that name over input into digest.
    void ComputeWith(const char* algorithm);

    SecretBuffer input;
    SecretBuffer digest;
    size_t digestSize;
    std::string name;
    std::string digestInfo;
    bool digestSet = false;
};

class SHA1 final : public Hash {
public:
    SHA1();
    void Compute() override;
};

class SHA256 final : public Hash {
public:
    SHA256();
    void Compute() override;
};

}  // namespace Zor::Middleware::Terminal
