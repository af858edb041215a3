#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/TempDir.h"

// A real certificate, made by the openssl command line once per test binary,
// whose signature (and so the whole DER) ends in a 00 byte: the case that a
// decoder cutting trailing zeros would break. Self-signed Ed25519, re-signed
// with new serial numbers until the last byte is 00.
inline const std::vector<uint8_t>& CertificateEndingInZero() {
    static const std::vector<uint8_t> der = [] {
        TempDir dir;
        const std::string at = "cd '" + dir.Path().string() + "' && ";
        if (std::system((at + "openssl genpkey -algorithm ed25519 -out key.pem 2>/dev/null").c_str()) != 0)
            throw std::runtime_error("openssl genpkey failed");
        constexpr int kBatch = 128;
        for (int first = 1; first < 64 * kBatch; first += kBatch) {
            const std::string make = at + "for i in $(seq " + std::to_string(first) + " " +
                                     std::to_string(first + kBatch - 1) +
                                     "); do openssl req -x509 -new -key key.pem -subj /CN=Zor-test -days 2"
                                     " -set_serial $i -outform DER -out c$i.der 2>/dev/null || exit 1; done";
            if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl req failed");
            for (int i = first; i < first + kBatch; ++i) {
                std::ifstream in(dir.File("c" + std::to_string(i) + ".der"), std::ios::binary);
                std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (!bytes.empty() && bytes.back() == 0x00) return bytes;
            }
        }
        throw std::runtime_error("no certificate ending in 00");
    }();
    return der;
}
