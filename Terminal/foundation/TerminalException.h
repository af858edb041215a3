#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace Zor::Middleware::Terminal {

// Every failure of the middleware carries one of these codes.
enum class ErrorCode : int32_t {
    InternalError = -1,
    NotImplemented = -2,
    InvalidState = -3,
    InvalidArgument = -4,
    InvalidResponse = -5,
    PinVerificationFailed = -6,
    NotAllowed = -7,
    SecureChannelCorrupt = -8,
    OutOfMemory = -9,
    CardReset = -10,
    InvalidConfiguration = -11,
    InvalidOperation = -12,
    CardRemoved = -13,
    OpenFileFailed = -14,
    InvalidFileFormat = -15,
    InvalidPassword = -16,
    PrivateKeyMissing = -17,
    UserCertificateNotFound = -18,
    InvalidPrivateKeyType = -19,
    InvalidPrivateKeySize = -20,
    UserCancelled = -21,
    PrivateKeyExpired = -22,
    CertificateExpired = -23,
    CertificateNotYetValid = -24,
    CertificateNotValid = -25,
    CertificateRevoked = -26,
    CrlUnavailable = -27,
    CrlInvalid = -28,
    InternalServerError = -29,
    InvalidInputParameter = -30,
    MissingInputParameter = -31,
    NoCertificatesFound = -32,
    ResourceNotAvailable = -33,
    PrivateKeyNotAvailable = -34,
    InvalidServiceRequest = -35,
    CardNotPresent = -36,
    CardNotSupported = -37,
};

struct ErrorMessageEntry {
    int32_t code;
    const char* description;
};

// The catalogue of codes. It documents what each code means; throw sites pass
// their own messages and nothing looks a description up here.
static constexpr ErrorMessageEntry ErrorMessageTable[] = {
    {-1, "Internal error has occured."},
    {-2, "The operation is not implemented."},
    {-3, "Invalid internal object state permits further execution."},
    {-4, "Passed method argument value not within desired parameters."},
    {-5, "APDU response is invalid."},
    {-6, "PIN verification failed."},
    {-7, "Card profile doesn't allow the operation."},
    {-8, "Secure channel is corrupt."},
    {-9, "Unable to allocate memory."},
    {-10, "Smart card connection has been reset."},
    {-11, "Invalid configuration detected."},
    {-12, "Invalid operation."},
    {-13, "Card has been removed."},
    {-14, "Open file failed."},
    {-15, "Invalid file format."},
    {-16, "Invalid password."},
    {-17, "Private key is missing."},
    {-18, "User certificate not found."},
    {-19, "Private key type is not valid."},
    {-20, "Private key size is not valid."},
    {-21, "User cancelled the operation."},
    {-22, "Private key usage time period has expired."},
    {-23, "Certificate time period has expired."},
    {-24, "Certificate not yet valid."},
    {-25, "Certificate not valid."},
    {-26, "Certificate is revoked."},
    {-27, "Unable to get CRL during certificate verification."},
    {-28, "CRL is expired, not yet valid or has invalid signature."},
    {-29, "Internal server error has occured."},
    {-30, "Input parameter is invalid."},
    {-31, "Required input parameter is missing."},
    {-32, "No certificates were found."},
    {-33, "The resource you are looking is not available."},
    {-34, "Private key is not available."},
    {-35, "Invalid request was sent to the service."},
    {-36, "Card is not present."},
    {-37, "Card is not supported."},
};

// The one exception type of the middleware: a code, the throw site's message
// and an optional detail that callers may read back (remaining PIN tries).
// A failure that a card's status word caused also carries that word, so that
// callers branch on it rather than on the message text.
class TerminalException : public std::exception {
public:
    TerminalException(int code, const std::string& message, const std::string& detail);
    TerminalException(ErrorCode code, const std::string& message, const std::string& detail)
        : TerminalException(static_cast<int>(code), message, detail) {}
    TerminalException(ErrorCode code, const std::string& message, const std::string& detail, uint16_t statusWord)
        : TerminalException(static_cast<int>(code), message, detail) {
        statusWord_ = statusWord;
    }
    ~TerminalException() override = default;

    const char* what() const noexcept override { return whatText_.c_str(); }

    int GetCode() const noexcept { return code_; }
    const std::string& GetMessage() const noexcept { return message_; }
    const std::string& GetDetail() const noexcept { return detail_; }
    // The card's status word behind the failure; none when no card answer caused it.
    std::optional<uint16_t> GetStatusWord() const noexcept { return statusWord_; }

private:
    int code_;
    std::string message_;
    std::string detail_;
    std::string whatText_;
    std::optional<uint16_t> statusWord_;
};

}  // namespace Zor::Middleware::Terminal
