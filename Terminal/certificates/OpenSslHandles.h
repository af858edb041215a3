#pragma once

// Owning handles for the libcrypto objects the certificate code works with, so
// that every object is freed on every path, and the text of a queued error.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace Zor::Middleware::Terminal {

template <auto FreeFunction>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* object) const noexcept {
        FreeFunction(object);
    }
};

template <typename T, auto FreeFunction>
using OpenSslHandle = std::unique_ptr<T, OpenSslDeleter<FreeFunction>>;

using BioHandle = OpenSslHandle<BIO, BIO_free_all>;
using BigNumHandle = OpenSslHandle<BIGNUM, BN_free>;
using BigNumContextHandle = OpenSslHandle<BN_CTX, BN_CTX_free>;
using EcGroupHandle = OpenSslHandle<EC_GROUP, EC_GROUP_free>;
using EcPointHandle = OpenSslHandle<EC_POINT, EC_POINT_free>;
using EvpPkeyHandle = OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;
using OsslParamHandle = OpenSslHandle<OSSL_PARAM, OSSL_PARAM_free>;
using Pkcs12Handle = OpenSslHandle<PKCS12, PKCS12_free>;
using X509Handle = OpenSslHandle<X509, X509_free>;

// The oldest queued libcrypto error as text ("error:...:reason"); the rest of
// this thread's queue is dropped so that it cannot colour a later report.
inline std::string TakeOpenSslErrorText() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    return text;
}

}  // namespace Zor::Middleware::Terminal
