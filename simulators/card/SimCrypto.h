#pragma once

// The simulated card's own cryptography on OpenSSL's EVP interfaces, shared by
// its secure messaging and its mutual authentication. Nothing of the middleware
// is used, so tests keep comparing two implementations.

#include <cstddef>
#include <cstdint>
#include <vector>

// One whole-block run of an EVP cipher by name ("DES-EDE-CBC", "AES-256-CBC",
// "DES-CBC", ...) without padding; iv may be empty for ECB. Throws
// std::runtime_error when the library refuses (e.g. a partial block).
std::vector<uint8_t> SimCipher(const char* name, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                               const std::vector<uint8_t>& data, bool encrypt);

// AES-CBC with a zero IV, AES-128 or AES-256 after the key's length.
std::vector<uint8_t> SimAesCbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data, bool encrypt);

// Full 16-byte AES CMAC, AES-128 or AES-256 after the key's length.
std::vector<uint8_t> SimCmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data);

// ISO/IEC 9797-1 MAC algorithm 3 with single DES under a 16-byte key K1 K2,
// over a message that is already whole 8-byte blocks.
std::vector<uint8_t> SimRetailMac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& paddedMessage);

std::vector<uint8_t> SimSha256(const std::vector<uint8_t>& data);
std::vector<uint8_t> SimRandomBytes(size_t count);

// 80 then 00 up to a multiple of block (always at least one byte added).
void SimPad(std::vector<uint8_t>& data, size_t block);
// Strict removal: zeros back to one 80, which must be there.
bool SimUnpad(std::vector<uint8_t>& data);
