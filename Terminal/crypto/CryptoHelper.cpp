/*
 * Block-cipher work is done in place here, and padding, MACs and key derivation are built on it.
 * AES and CMAC data go through RunCipher and the library's EVP ciphers, while DES and the retail
 * MAC use key schedules held in secret buffers. The cipher objects keep a CBC chaining value
 * between calls, so the order of calls matters until a new IV is set. The MAC key objects start
 * each message afresh and keep only what depends on the key. The static helpers mostly build such
 * an object for a single use. Bad arguments and library failures are reported by throwing.
 */
#include "Terminal/crypto/CryptoHelper.h"

// Single DES is not among the default provider's ciphers, only the legacy
// provider's, which the program does not load: the library's own DES block
// functions (in libcrypto itself, deprecated for new code) do single DES for
// the retail MAC and carry the Triple-DES of the first-generation channel
// with schedules made once per key.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Terminal/crypto/Hash.h"
#include "Terminal/crypto/LibraryError.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void FailArgument(const char* message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

// Zero bytes count as aligned, so a caller that needs at least one block has to refuse empty data
// itself.
void RequireBlocks(size_t size, size_t blockSize) {
    if (size % blockSize != 0) FailArgument("Data not block aligned.");
}

// The library's cipher implementations, fetched once: an implicit fetch on
// every initialisation costs more than the cipher itself on short data.
struct Ciphers {
    // A failed fetch gives null and is not reported here; RunCipher throws when that cipher is
    // first used on data.
    static const EVP_CIPHER* Fetch(const char* name) { return EVP_CIPHER_fetch(nullptr, name, nullptr); }
    const EVP_CIPHER* aes128Ecb = Fetch("AES-128-ECB");
    const EVP_CIPHER* aes128Cbc = Fetch("AES-128-CBC");
    const EVP_CIPHER* aes256Ecb = Fetch("AES-256-ECB");
    const EVP_CIPHER* aes256Cbc = Fetch("AES-256-CBC");
};

// The fetch happens on the first call, not at program start, and the ciphers are then kept for the
// life of the process.
const Ciphers& Library() {
    static const Ciphers ciphers;
    return ciphers;
}

// One library cipher pass over count bytes in place, without padding, with
// the context keyed on its first use and only its chaining value set again
// afterwards. For CBC the last ciphertext block is left in chain, so the next
// call continues.
void RunCipher(const EVP_CIPHER* cipher, CipherContext& context, const Bytes& key, Bytes* chain, uint8_t* data,
               size_t count, bool encrypt) {
    if (count == 0) return;
    if (cipher == nullptr) ThrowLibraryError("Cipher not available.");
    const size_t block = static_cast<size_t>(EVP_CIPHER_get_block_size(cipher));
    uint8_t lastInput[16];
    // Decryption overwrites the ciphertext in place, yet its last block is the next chaining
    // value, so it is saved before the pass. The 16 bytes of lastInput limit the block size this
    // function can take.
    if (chain != nullptr && !encrypt) std::copy(data + count - block, data + count, lastInput);

    EVP_CIPHER_CTX* keyed = context.get();
    const uint8_t* iv = chain ? chain->data() : nullptr;
    // Once the context is keyed, the cipher, key and direction arguments have no effect on it: the
    // later initialisation passes null for both and -1 to keep the direction. A context must
    // therefore serve one cipher, one key and one direction, and has to be dropped when the key
    // changes.
    if (keyed == nullptr) {
        keyed = context.Create();
        if (EVP_CipherInit_ex2(keyed, cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(keyed, 0) != 1) {
            ThrowLibraryError("Unable to initialize cipher.");
        }
    } else if (EVP_CipherInit_ex2(keyed, nullptr, nullptr, iv, -1, nullptr) != 1) {
        ThrowLibraryError("Unable to initialize cipher.");
    }
    int written = 0;
    if (EVP_CipherUpdate(keyed, data, &written, data, static_cast<int>(count)) != 1 ||
        static_cast<size_t>(written) != count) {
        ThrowLibraryError("Cipher operation failed.");
    }
    // With padding off, the final step produces nothing for whole blocks and fails when a partial
    // block is left over.
    int tail = 0;
    uint8_t rest[32];
    if (EVP_CipherFinal_ex(keyed, rest, &tail) != 1 || tail != 0) ThrowLibraryError("Cipher operation failed.");

    if (chain != nullptr) {
        if (encrypt) {
            std::copy(data + count - block, data + count, chain->begin());
        } else {
            std::copy(lastInput, lastInput + block, chain->begin());
        }
    }
}

// The library's key schedules held in a secret buffer, so they are wiped
// with it.
SecretBuffer DesSchedules(size_t count) { return SecretBuffer(count * sizeof(DES_key_schedule), 0x00); }

// The index counts schedules, not bytes, because the cast comes before the addition.
DES_key_schedule* Schedule(SecretBuffer& schedules, size_t index) {
    return reinterpret_cast<DES_key_schedule*>(schedules.data()) + index;
}

// The unchecked variant tests neither parity bits nor weak keys, so any eight bytes are taken as a
// key. The local copy of the key is wiped; the schedule stays in its secret buffer.
void SetDesKey(SecretBuffer& schedules, size_t index, const uint8_t* key8) {
    DES_cblock block;
    std::memcpy(block, key8, sizeof block);
    DES_set_key_unchecked(&block, Schedule(schedules, index));
    WipeBytes(block, sizeof block);
}

void DesEcbBlock(DES_cblock& block, DES_key_schedule* schedule, bool encrypt) {
    DES_ecb_encrypt(&block, &block, schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
}

// The CBC chain's last block over whole blocks in single DES (the initial
// block first, when given): H of the retail MAC.
void RetailMacChain(SecretBuffer& schedules, const uint8_t* initialBlock, const uint8_t* data, size_t size,
                    DES_cblock& h) {
    // The initial block enciphered is the chaining value the data starts from.
    DES_cblock start = {0};
    // Enciphering the initial block first gives the same result as putting it in front of the data
    // under a zero IV. Without one, the chain starts from zeros.
    if (initialBlock != nullptr) {
        std::memcpy(start, initialBlock, sizeof start);
        DesEcbBlock(start, Schedule(schedules, 0), true);
    }
    std::memcpy(h, start, sizeof h);
    // Only the first key half is used up to this point. With no data, h stays the starting value.
    if (size != 0) DES_cbc_cksum(data, &h, static_cast<long>(size), Schedule(schedules, 0), &start);
}

void RequireMacKey(const Bytes& key) {
    if (key.size() != 16) FailArgument("Invalid key size for MAC calculation. Size must be 16 bytes");
}

}  // namespace

// ---------------------------------------------------------------------------

DesCipher::DesCipher(const std::vector<uint8_t>& key, int mode) : key(key), iv(8, 0), mode(mode) {
    // The size picks the variant: 8 bytes give one schedule and single DES, 16 give two and 24
    // give three. The check comes first, so the loop below reads whole 8-byte parts only.
    if (key.size() != 8 && key.size() != 16 && key.size() != 24) FailArgument("Invalid TDES key size.");
    schedules = DesSchedules(key.size() / 8);
    for (size_t i = 0; i < key.size() / 8; ++i) SetDesKey(schedules, i, key.data() + 8 * i);
}

void DesCipher::SetIv(const std::vector<uint8_t>& newIv) {
    if (newIv.size() != 8) FailArgument("Invalid IV size. Size must be 8");
    iv = newIv;
}

// In CBC the chaining value is written back to iv, so a second call continues the first one's
// message. Call SetIv before starting an unrelated message. A mode other than ECB is handled as
// CBC.
void DesCipher::Process(std::vector<uint8_t>& data, bool encrypt) {
    RequireBlocks(data.size(), 8);
    const bool ecb = mode == CipherMode::Ecb;
    // ECB copies eight bytes without looking at the size again, so empty data has to be refused
    // here. In CBC empty data is a no-op that leaves iv as it was.
    if (ecb && data.empty()) FailArgument("Data not block aligned.");
    if (data.empty()) return;
    const bool single = key.size() == 8;
    DES_key_schedule* k1 = Schedule(schedules, 0);
    // In single DES all three pointers name the one schedule, so index 1 is not touched in a
    // buffer that holds one entry.
    DES_key_schedule* k2 = single ? k1 : Schedule(schedules, 1);
    DES_key_schedule* k3 = key.size() == 24 ? Schedule(schedules, 2) : k1;  // two-key EDE: K1 K2 K1
    const int direction = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    if (ecb) {
        DES_cblock block;
        std::memcpy(block, data.data(), sizeof block);
        if (single) {
            DES_ecb_encrypt(&block, &block, k1, direction);
        } else {
            DES_ecb3_encrypt(&block, &block, k1, k2, k3, direction);
        }
        std::memcpy(data.data(), block, sizeof block);
        // After a decryption this local block holds plaintext.
        WipeBytes(block, sizeof block);
        return;
    }
    // Both leave the last ciphertext block in the chaining value.
    DES_cblock chain;
    std::memcpy(chain, iv.data(), sizeof chain);
    const long count = static_cast<long>(data.size());
    if (single) {
        // The ncbc variant is needed here because plain DES_cbc_encrypt does not update the
        // caller's chaining value.
        DES_ncbc_encrypt(data.data(), data.data(), count, k1, &chain, direction);
    } else {
        DES_ede3_cbc_encrypt(data.data(), data.data(), count, k1, k2, k3, &chain, direction);
    }
    std::memcpy(iv.data(), chain, sizeof chain);
}

// The input goes in front of whatever output already holds, and the combined bytes are processed.
// An empty output receives just the transformed input.
void DesCipher::Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.insert(output.begin(), input.begin(), input.end());
    Process(output, true);
}

void DesCipher::Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.insert(output.begin(), input.begin(), input.end());
    Process(output, false);
}

// ---------------------------------------------------------------------------

AesCipher::AesCipher(const std::vector<uint8_t>& key, int mode, int keyBits)
    : iv(16, 0), mode(mode), keyBits(keyBits) {
    if (keyBits != 128 && keyBits != 256) FailArgument("Invalid AES key size.");
    const size_t keyBytes = static_cast<size_t>(keyBits / 8);
    // A longer key is accepted and only its leading bytes are used: a 32-byte key with keyBits 128
    // gives its first 16 bytes.
    if (key.size() < keyBytes) FailArgument("Invalid AES key size.");
    this->key = SecretBuffer(key.data(), keyBytes);
}

void AesCipher::SetIv(const std::vector<uint8_t>& newIv) {
    if (newIv.size() != 16) FailArgument("Invalid IV size. Size must be 32 or 16");
    iv = newIv;
}

// Encryption and decryption have separate contexts because RunCipher fixes the direction when it
// keys one. Both share iv, so switching direction in CBC carries on from the last ciphertext block
// of the previous call unless SetIv is called.
void AesCipher::Process(std::vector<uint8_t>& data, bool encrypt) {
    const bool aes128 = keyBits == 128;
    if (mode == CipherMode::Cbc) {
        RequireBlocks(data.size(), 16);
        RunCipher(aes128 ? Library().aes128Cbc : Library().aes256Cbc, encrypt ? encryption : decryption, key.View(), &iv,
                  data.data(), data.size(), encrypt);
    } else if (mode == CipherMode::Ecb) {
        RequireBlocks(data.size(), 16);
        // The ECB pass is given a length of 16 whatever the data size, so at least one block must
        // be present.
        if (data.empty()) FailArgument("Data not block aligned.");
        RunCipher(aes128 ? Library().aes128Ecb : Library().aes256Ecb, encrypt ? encryption : decryption, key.View(),
                  nullptr, data.data(), 16, encrypt);
    } else {
        FailArgument("Only AES CBC and ECB supported.");
    }
}

void AesCipher::Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.insert(output.begin(), input.begin(), input.end());
    Process(output, true);
}

void AesCipher::Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.insert(output.begin(), input.begin(), input.end());
    Process(output, false);
}

// ---------------------------------------------------------------------------

CipherContext& CipherContext::operator=(const CipherContext& other) noexcept {
    // Assignment copies no cipher state. It drops this object's own context, so the next RunCipher
    // call keys a new one with the owner's current key.
    if (this != &other) {
        EVP_CIPHER_CTX_free(context_);
        context_ = nullptr;
    }
    return *this;
}

CipherContext::~CipherContext() { EVP_CIPHER_CTX_free(context_); }

// The returned context stays owned by this object and replaces an earlier one, so callers must not
// free it.
evp_cipher_ctx_st* CipherContext::Create() {
    EVP_CIPHER_CTX_free(context_);
    context_ = EVP_CIPHER_CTX_new();
    if (context_ == nullptr) ThrowLibraryError("Unable to create cipher context.");
    return context_;
}

// ---------------------------------------------------------------------------

RetailMacKey::RetailMacKey(const std::vector<uint8_t>& key) {
    RequireMacKey(key);
    schedules = DesSchedules(2);
    // Schedule 0 is the first key half, used for the chain and the last step; schedule 1 is the
    // second half, used only in Finish.
    SetDesKey(schedules, 0, key.data());
    SetDesKey(schedules, 1, key.data() + 8);
}

std::vector<uint8_t> RetailMacKey::Compute(std::vector<uint8_t>& data, const std::vector<uint8_t>& initialBlock) const {
    if (!initialBlock.empty() && initialBlock.size() != 8) {
        FailArgument("Invalid initial block size. Size must be 8");
    }
    // Padding changes the caller's vector, which stays padded afterwards. It also means the chain
    // below has at least one block, even for an empty message.
    CryptoHelper::Pad(data, PaddingType::Iso, 8);
    DES_cblock h;
    RetailMacChain(schedules, initialBlock.empty() ? nullptr : initialBlock.data(),
                   data.data(), data.size(), h);
    return Finish(h);
}

// Takes the last CBC block under the first key half, deciphers it with the second half and
// enciphers it again with the first. Both ways of building the chain, Compute and RetailMacWithIv,
// end here.
std::vector<uint8_t> RetailMacKey::Finish(const uint8_t* lastBlock) const {
    DES_cblock h;
    std::memcpy(h, lastBlock, sizeof h);
    DesEcbBlock(h, Schedule(schedules, 1), false);
    DesEcbBlock(h, Schedule(schedules, 0), true);
    return Bytes(h, h + 8);
}

// ---------------------------------------------------------------------------

namespace {

// Doubling in the field of the block size (GF(2^128) or GF(2^64)): the CMAC
// subkey step.
SecretBuffer Doubled(const SecretBuffer& value) {
    SecretBuffer out = value;
    CryptoHelper::ShiftLeft(out.Edit(), 1);
    // The top bit is read from the original value because the shift has already dropped it from
    // out. For eight bytes 80 00 .. 00 01, the shift leaves 02 in the last byte, and 02 XOR 1B
    // gives 19.
    if ((value[0] & 0x80) != 0) out[out.size() - 1] ^= out.size() == 16 ? 0x87 : 0x1B;
    return out;
}

}  // namespace

CmacKey::CmacKey(const std::vector<uint8_t>& key, const std::string& cipherName) : key_(key) {
    // The library's CMAC checks the cipher and the key once and reports what
    // it refuses with its reason; the messages are then run through the
    // cipher's own CBC, keyed once (the library's CMAC runs one cipher call
    // per block).
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);  // fetched once, kept
    if (mac == nullptr) ThrowLibraryError("Unable to fetch CMAC.");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac), EVP_MAC_CTX_free);
    if (!context) ThrowLibraryError("Unable to create CMAC context.");
    // The parameter array points into this string rather than copying it, so the string must live
    // until EVP_MAC_init has returned.
    std::string name = cipherName;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, name.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1) {
        ThrowLibraryError("Unable to initialize CMAC.");
    }
    // Held by a local handle until the end: the destructor does not run when a constructor throws,
    // so a bare cipher_ would leak on a later failure.
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr),
                                                                    EVP_CIPHER_free);
    if (!cipher) ThrowLibraryError("Unable to initialize CMAC.");
    const int block = EVP_CIPHER_get_block_size(cipher.get());
    // Compute depends on CBC chaining, and Doubled has constants for 8-byte and 16-byte blocks
    // only.
    if (EVP_CIPHER_get_mode(cipher.get()) != EVP_CIPH_CBC_MODE || (block != 8 && block != 16)) {
        ThrowLibraryError("Unable to initialize CMAC.");
    }
    // L = E_K(0), K1 = 2L, K2 = 4L.
    SecretBuffer l(static_cast<size_t>(block), 0x00);
    Bytes chain(static_cast<size_t>(block), 0x00);
    // One zero block under a zero chain is plain encryption of zero. The same call keys context_,
    // so later messages skip that step.
    RunCipher(cipher.get(), context_, key_.View(), &chain, l.data(), l.size(), true);
    k1_ = Doubled(l);
    k2_ = Doubled(k1_);
    cipher_ = cipher.release();
}

// Copies share the fetched cipher through its reference count. The context is not copied, so the
// new object keys its own on first use.
CmacKey::CmacKey(const CmacKey& other) : cipher_(other.cipher_), key_(other.key_), k1_(other.k1_), k2_(other.k2_) {
    EVP_CIPHER_up_ref(cipher_);
}

CmacKey& CmacKey::operator=(const CmacKey& other) {
    if (this != &other) {
        EVP_CIPHER_up_ref(other.cipher_);
        EVP_CIPHER_free(cipher_);
        cipher_ = other.cipher_;
        key_ = other.key_;
        k1_ = other.k1_;
        k2_ = other.k2_;
        // The old context still carries the previous key, and RunCipher would go on using it.
        context_ = CipherContext();  // keyed again on first use
    }
    return *this;
}

CmacKey::~CmacKey() { EVP_CIPHER_free(cipher_); }

std::vector<uint8_t> CmacKey::Compute(const uint8_t* data, size_t size) const {
    const size_t block = k1_.size();
    // The last block: whole, masked with K1; else padded 80 00.. and masked with K2.
    const bool whole = size != 0 && size % block == 0;
    SecretBuffer work;
    if (size != 0) work.Append(data, size);
    if (!whole) {
        const uint8_t marker = 0x80;
        work.Append(&marker, 1);
        // The outer remainder avoids adding a full block when the marker already fills one. With
        // 16-byte blocks, 20 bytes become 21 and then 32, 15 become exactly 16, and an empty
        // message becomes one block.
        work.Resize(work.size() + (block - work.size() % block) % block);
    }
    const SecretBuffer& subkey = whole ? k1_ : k2_;
    uint8_t* last = work.data() + work.size() - block;
    for (size_t i = 0; i < block; ++i) last[i] ^= subkey[i];
    // A fresh zero chain for each message keeps results independent of earlier calls, although the
    // keyed context is reused.
    Bytes chain(block, 0x00);
    RunCipher(cipher_, context_, key_.View(), &chain, work.data(), work.size(), true);
    return chain;  // the last block of the chain
}

// ---------------------------------------------------------------------------

void CryptoHelper::Pad(std::vector<uint8_t>& data, int paddingType, size_t blockSize) {
    if (paddingType != PaddingType::Iso && paddingType != PaddingType::Pkcs7) FailArgument("Invalid padding type.");
    // PKCS#7 writes the padding length into a single byte, hence the limit of 255.
    if (blockSize == 0 || (paddingType == PaddingType::Pkcs7 && blockSize > 255)) {
        FailArgument("Invalid block size.");
    }
    if (paddingType == PaddingType::Iso) {
        data.push_back(0x80);
        // The marker is added even to aligned data: with blocks of 8, five bytes grow to 8, and
        // eight bytes grow to 16.
        data.resize(data.size() + (blockSize - data.size() % blockSize) % blockSize, 0x00);
        return;
    }
    // n runs from 1 to blockSize, so aligned data gains a whole block: eight bytes with blocks of
    // 8 get eight bytes of 08.
    const size_t n = blockSize - data.size() % blockSize;
    data.insert(data.end(), n, static_cast<uint8_t>(n));
}

void CryptoHelper::Unpad(std::vector<uint8_t>& data, int paddingType) {
    if (paddingType == PaddingType::Iso) {
        const auto marker = std::find(data.rbegin(), data.rend(), 0x80);
        if (marker == data.rend()) FailArgument("Padding not found.");
        // The reverse distance is the marker's index plus one. For 41 80 00 00 it is 2, so the
        // size becomes 1 and both marker and zeros go.
        data.resize(static_cast<size_t>(data.rend() - marker) - 1);
    } else if (paddingType == PaddingType::Pkcs7) {
        if (data.empty()) FailArgument("Padding not found.");
        const size_t n = data.back();
        // Checked before the subtraction, which would otherwise wrap around to a huge size.
        if (n > data.size()) FailArgument("Invalid padding length.");
        data.resize(data.size() - n);
    } else {
        FailArgument("Invalid padding type.");
    }
}

std::vector<uint8_t> CryptoHelper::Xor(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // The result is as long as a; extra bytes of b are ignored.
    if (b.size() < a.size()) FailArgument("Input size different than expected.");
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    return out;
}

void CryptoHelper::ShiftLeft(std::vector<uint8_t>& data, int count) {
    uint8_t carry = 0;
    for (int round = 0; round < count && !data.empty(); ++round) {
        // Bytes are taken from the last to the first, so each top bit moves into the byte before
        // it: 01 80 shifted by one becomes 03 00.
        for (size_t i = data.size(); i-- > 0;) {
            const uint8_t top = data[i] >> 7;
            data[i] = static_cast<uint8_t>(data[i] << 1 | carry);
            carry = top;
        }
    }
}

std::vector<uint8_t> CryptoHelper::Cmac(const std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                        const std::string& cipherName) {
    return CmacKey(key, cipherName).Compute(data);
}

std::vector<uint8_t> CryptoHelper::RetailMac(std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                             const std::vector<uint8_t>& initialBlock) {
    return RetailMacKey(key).Compute(data, initialBlock);
}

std::vector<uint8_t> CryptoHelper::Mac(const std::vector<uint8_t>& data, const std::vector<uint8_t>& key) {
    // RetailMac pads its argument, so a copy keeps the caller's data unchanged.
    Bytes copy = data;
    return RetailMac(copy, key, {});
}

void CryptoHelper::RetailMacWithIv(std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                   const std::vector<uint8_t>& iv, std::vector<uint8_t>& mac) {
    // Built first because it checks that the key has 16 bytes before the next line reads eight of
    // them.
    const RetailMacKey macKey(key);
    DesCipher k1(SecretBuffer(key.data(), 8).View(), CipherMode::Cbc);
    // The IV enters the chain as it is, whereas Compute enciphers its initial block first. The two
    // agree when iv equals the initial block enciphered under the first key half.
    k1.SetIv(iv);
    Pad(data, PaddingType::Iso, 8);
    // The caller's data ends up padded and enciphered in single DES; its last block is what Finish
    // turns into the MAC.
    k1.Encrypt(data);
    mac = macKey.Finish(data.data() + data.size() - 8);
}

void CryptoHelper::DeriveSessionKeys(const std::vector<uint8_t>& secret, std::vector<uint8_t>& encKey,
                                     std::vector<uint8_t>& macKey) {
    if (secret.empty()) FailArgument("Shared secret empty.");
    // Each key is the first 16 bytes of SHA-256 over the secret followed by a four-byte big-endian
    // counter, 1 for encryption and 2 for the MAC. The lambda returns a copy, so the result
    // outlives the digest buffer.
    auto derive = [&secret](uint8_t counter) {
        SHA256 hash;
        hash.Update(secret);
        hash.Update({0x00, 0x00, 0x00, counter});
        SecretBuffer digest(hash.GetDigest());
        digest.Resize(16);
        return digest.View();
    };
    // The secret is read again for the second key, so encKey must not be the same vector as
    // secret.
    encKey = derive(1);
    macKey = derive(2);
}

std::vector<uint8_t> CryptoHelper::GenerateRandom(int count) {
    // A zero or negative count gives an empty result rather than an error, and keeps the cast
    // below from turning a negative into a huge size.
    if (count < 1) return {};
    Bytes out(static_cast<size_t>(count));
    if (RAND_bytes(out.data(), count) != 1) ThrowLibraryError("Unable to generate random bytes.");
    return out;
}

}  // namespace Zor::Middleware::Terminal
