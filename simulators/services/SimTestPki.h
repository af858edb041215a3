#pragma once

// A certificate authority made at test time, with EVP and X.509 calls alone:
// an EC P-256 CA whose certificate and server certificates it issues go to
// PEM files in a directory of the test's (its private keys never leave it).

#include <string>
#include <vector>

class SimTestPki {
public:
    struct Issued {
        std::string certificateFile;  // the server certificate alone, as a server sends it
        std::string keyFile;
    };

    // Makes the CA and writes its certificate to <directory>/<fileStem>-ca.pem.
    SimTestPki(const std::string& directory, const std::string& fileStem, const std::string& caName);
    ~SimTestPki();
    SimTestPki(const SimTestPki&) = delete;
    SimTestPki& operator=(const SimTestPki&) = delete;

    const std::string& CaFile() const { return caFile_; }

    // A server certificate for these DNS names (the first is also the common
    // name), with 127.0.0.1 as IP address when loopback is set.
    Issued IssueServer(const std::string& fileStem, const std::vector<std::string>& dnsNames, bool loopback = true);

private:
    std::string directory_;
    std::string caFile_;
    void* caKey_ = nullptr;   // EVP_PKEY
    void* caCert_ = nullptr;  // X509
};
