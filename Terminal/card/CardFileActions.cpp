/*
 * Binds handlers for creating, reading, updating and deleting card files to a card, and reads the
 * certificate files together, either as a collection or condensed into one byte. A handler checks
 * its argument, then passes the work to functions such as ReadCardFile and UpdateCardFile. Typed
 * reads take two steps: the file is first read as a plain File, then its control parameters go
 * into a new typed object whose own fields are filled from the content. The handlers keep no state
 * of their own beyond a plain pointer to the card and the values fixed at registration.
 */
#include "Terminal/card/CardFileActions.h"

#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardFileSystem.h"
#include "Terminal/card/CardStatus.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

namespace Zor::Middleware::Terminal {

namespace {

constexpr uint16_t kSuccess = 0x9000;
constexpr int kTransparentFile = 1;
// Part of the version's definition: another length would give unchanged certificates a different
// version byte.
constexpr uint8_t kTailLength = 32;

// A Pearson table with one entry changed (148 holds 98): the version bytes the
// cards were issued with depend on it exactly as it stands.
constexpr uint8_t kVersionTable[256] = {
     98,   6,  85, 150,  36,  23, 112, 164, 135, 207, 169,   5,  26,  64, 165, 219,
     61,  20,  68,  89, 130,  63,  52, 102,  24, 229, 132, 245,  80, 216, 195, 115,
     90, 168, 156, 203, 177, 120,   2, 190, 188,   7, 100, 185, 174, 243, 162,  10,
    237,  18, 253, 225,   8, 208, 172, 244, 255, 126, 101,  79, 145, 235, 228, 121,
    123, 251,  67, 250, 161,   0, 107,  97, 241, 111, 181,  82, 249,  33,  69,  55,
     59, 153,  29,   9, 213, 167,  84,  93,  30,  46,  94,  75, 151, 114,  73, 222,
    197,  96, 210,  45,  16, 227, 248, 202,  51, 152, 252, 125,  81, 206, 215, 186,
     39, 158, 178, 187, 131, 136,   1,  49,  50,  17, 141,  91,  47, 129,  60,  99,
    154,  35,  86, 171, 105,  34,  38, 200, 147,  58,  77, 118, 173, 246,  76, 254,
    133, 232, 196, 144,  98, 124,  53,   4, 108,  74, 223, 234, 134, 230, 157, 139,
    189, 205, 199, 128, 176,  19, 211, 236, 127, 192, 231,  70, 233,  88, 146,  44,
    183, 201,  22,  83,  13, 214, 116, 109, 159,  32,  95, 226, 140, 220,  57,  12,
    221,  31, 209, 182, 143,  92, 149, 184, 148,  62, 113,  65,  37,  27, 106, 166,
      3,  14, 204,  72,  21,  41,  56,  66,  28, 193,  40, 217,  25,  54, 179, 117,
    238,  87, 240, 155, 180, 170, 242, 212, 191, 163,  78, 218, 137, 194, 175, 110,
     43, 119, 224,  71, 122, 142,  42, 160, 104,  48, 247, 103,  15,  11, 138, 239,
};

[[noreturn]] void InvalidArgument(const char* message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

// For types that stand for one fixed file or a fixed set: the path comes from the code, so a
// caller's identifier is refused rather than silently ignored.
void RequireEmptyIdentifier(const std::string& identifier) {
    if (!identifier.empty()) InvalidArgument("Identifier has to be empty.");
}

void RequireIdentifier(const std::string& identifier) {
    if (identifier.empty()) InvalidArgument("Empty identifier is not allowed.");
}

// Hands back the caller's own reference, so the check can stand inside a call's argument list; the
// result must not outlive the pointer passed in.
template <typename T>
const std::shared_ptr<T>& RequireFile(const std::shared_ptr<T>& file) {
    if (!file) InvalidArgument("Invalid File pointer.");
    return file;
}

// Files the card does not have, or will not serve as files, are left out of
// the certificate views; every other failure is the caller's.
bool IsAbsentFile(const TerminalException& e) {
    // A failure without a card status leaves the optional empty; it then equals neither value, and
    // the caller rethrows it.
    const std::optional<uint16_t> refused = RefusedStatus(e);
    return refused == 0x6A82 || refused == 0x6986;
}

// A typed object for what was read: the read path, a transparent file, the
// read control parameters, its own fields still empty.
template <typename T>
std::shared_ptr<T> NewTypedFile(Card& card, const File& read) {
    // FileIdentity's constructor takes no file type argument, so it needs a call of its own; the
    // branch is chosen at compile time because neither call would suit both kinds of type. The
    // object gets a weak reference and so does not keep the card alive.
    if constexpr (std::is_same_v<T, FileIdentity>) {
        return std::make_shared<T>(card.weak_from_this(), read.Identifier, read.ShortFileId, read.AccessRules,
                                   read.Size);
    } else {
        return std::make_shared<T>(card.weak_from_this(), read.Identifier, kTransparentFile, read.ShortFileId,
                                   read.AccessRules, read.Size);
    }
}

// Shared by the single Get and the collection, so a certificate is decoded the same way through
// both.
std::shared_ptr<FileCertificate> ReadCertificate(Card& card, const std::string& path, int generation) {
    const std::shared_ptr<File> read = ReadCardFile(card, path);
    auto certificate = NewTypedFile<FileCertificate>(card, *read);
    // Set before Decode, so the generation is already in place while the content is decoded; any
    // value other than 2 leaves the object's default.
    if (generation == 2) certificate->Generation = 2;
    certificate->Decode(read->Content);
    return certificate;
}

// Create of a file type: an empty file with its control parameters; a type that
// stands for one fixed file may only create that file.
template <typename T>
void RegisterCreate(Card& card, const char* fixedPath) {
    // The handler does not own the card, so it must not be run once the card is destroyed.
    Card* const owner = &card;
    card.RegisterAction<ActionType::Create, T>([owner, fixedPath](std::shared_ptr<T> file) {
        RequireFile(file);
        // A null fixedPath lifts the restriction: File and FileCertificate may be created under
        // any identifier.
        if (fixedPath != nullptr && file->Identifier != fixedPath) InvalidArgument("Invalid identifier.");
        CreateCardFile(*owner, file);
    });
}

template <typename T>
void RegisterUpdateAndDelete(Card& card) {
    Card* const owner = &card;
    card.RegisterAction<ActionType::Update, T>(
        [owner](std::shared_ptr<T> file) { UpdateCardFile(*owner, RequireFile(file)); });
    card.RegisterAction<ActionType::Delete, T>([owner](const std::string& identifier) {
        // Only a plain File refuses an empty identifier here; for the other types it reaches
        // DeleteCardFile as given.
        if constexpr (std::is_same_v<T, File>) RequireIdentifier(identifier);
        DeleteCardFile(*owner, identifier);
    });
}

// Get of a fixed file: the identifier must be empty, the fixed path is read.
template <typename T, typename Fill>
void RegisterFixedGet(Card& card, const char* path, Fill fill) {
    Card* const owner = &card;
    // The path is captured as a pointer, not copied, so it must outlive the handler; the path
    // constants in the header do.
    card.RegisterAction<ActionType::Get, T>([owner, path, fill](const std::string& identifier) {
        RequireEmptyIdentifier(identifier);
        const std::shared_ptr<File> read = ReadCardFile(*owner, path);
        std::shared_ptr<T> file = NewTypedFile<T>(*owner, *read);
        fill(*file, read->Content);
        return file;
    });
}

}  // namespace

uint8_t CertificatesVersionHash(const std::string& text) {
    uint8_t h = 0;
    // Each character is mixed with the result so far, so the order of the text matters. The cast
    // keeps the index within 0 to 255 even where char is signed.
    for (const char c : text) h = kVersionTable[static_cast<uint8_t>(c) ^ h];
    return h;
}

std::shared_ptr<SmartObjectCollection<FileCertificate>> ReadCertificateCollection(Card& card,
                                                                                 const std::string& identifier,
                                                                                 int generation) {
    RequireEmptyIdentifier(identifier);
    std::vector<std::shared_ptr<FileCertificate>> certificates;
    for (const char* path : kCertificatePaths) {
        try {
            certificates.push_back(ReadCertificate(card, path, generation));
        } catch (const TerminalException& e) {
            // Rethrowing discards the certificates read so far: the caller gets the full set of
            // present files or an error, never a partial list.
            if (!IsAbsentFile(e)) throw;
        }
    }
    // With no certificate file on the card this is still a valid collection, with no items.
    auto collection = std::make_shared<SmartObjectCollection<FileCertificate>>(card.weak_from_this(), identifier);
    collection->Items = std::move(certificates);
    return collection;
}

std::shared_ptr<CertificatesVersion> ReadCertificatesVersion(Card& card, const std::string& identifier) {
    RequireEmptyIdentifier(identifier);
    std::string text;
    for (const char* path : kCertificatePaths) {
        try {
            // Tails are joined in path order, which the hash depends on; an absent file adds
            // nothing, not even a placeholder.
            text += BytesToString(ReadCardFileTail(card, path, kTailLength), Encoding::Hex);
        } catch (const TerminalException& e) {
            if (!IsAbsentFile(e)) throw;
        }
    }
    auto version = std::make_shared<CertificatesVersion>(identifier);
    version->Value = CertificatesVersionHash(text);
    return version;
}

void RegisterFileActions(Card& card) {
    Card* const owner = &card;
    RegisterCreate<File>(card, nullptr);
    card.RegisterAction<ActionType::Get, File>([owner](const std::string& identifier) {
        RequireIdentifier(identifier);
        return ReadCardFile(*owner, identifier);
    });
    RegisterUpdateAndDelete<File>(card);
}

void RegisterFileIdentityActions(Card& card) {
    RegisterCreate<FileIdentity>(card, kIdentityPath);
    RegisterFixedGet<FileIdentity>(card, kIdentityPath, [](FileIdentity& file, const std::vector<uint8_t>& content) {
        file.Decode(content);
    });
    RegisterUpdateAndDelete<FileIdentity>(card);
}

void RegisterFilePictureActions(Card& card) {
    Card* const owner = &card;
    RegisterCreate<FilePicture>(card, kPicturePath);
    RegisterFixedGet<FilePicture>(card, kPicturePath, [](FilePicture& file, const std::vector<uint8_t>& content) {
        // Only the value under tag 02 is taken from the content. Image has to be set before Encode
        // runs, since the bytes read are not copied into the object.
        file.Image = FindTlvValue(content, "02");
        file.Encode();
    });
    // Whether the card has a portrait file at all: any refusal of its selection
    // means no, only a failure to reach the master file is an error.
    card.RegisterAction<ActionType::Unknown, FilePicture>([owner](const std::string& identifier) {
        RequireEmptyIdentifier(identifier);
        // Stands outside the try block so that its failure reaches the caller. The selection below
        // uses P1 = 09, a path relative to the current directory, so it finds the portrait only
        // when started from the master file.
        SelectMasterFile(*owner);
        try {
            // Anything but exactly 9000 counts as no portrait, warning statuses included.
            return owner->Execute(MakeApduCommand(0x00, 0xA4, 0x09, 0x04, StringToBytes(kPicturePath, Encoding::Hex)))
                       .StatusWord == kSuccess;
        } catch (const std::exception&) {
            return false;
        }
    });
    RegisterUpdateAndDelete<FilePicture>(card);
}

void RegisterFileSerialNumberActions(Card& card) {
    RegisterCreate<FileSerialNumber>(card, kSerialNumberPath);
    RegisterFixedGet<FileSerialNumber>(
        card, kSerialNumberPath,
        [](FileSerialNumber& file, const std::vector<uint8_t>& content) { file.Content = content; });
    RegisterUpdateAndDelete<FileSerialNumber>(card);
}

void RegisterFileCardInfoActions(Card& card) {
    RegisterCreate<FileCardInfo>(card, kCardInfoPath);
    RegisterFixedGet<FileCardInfo>(card, kCardInfoPath, [](FileCardInfo& file, const std::vector<uint8_t>& content) {
        file.Decode(content);
    });
    RegisterUpdateAndDelete<FileCardInfo>(card);
}

void RegisterFileCertificateActions(Card& card, int generation) {
    Card* const owner = &card;
    RegisterCreate<FileCertificate>(card, nullptr);
    // The generation is copied into the handler, so it stays as it was at registration.
    card.RegisterAction<ActionType::Get, FileCertificate>([owner, generation](const std::string& identifier) {
        RequireIdentifier(identifier);
        return ReadCertificate(*owner, identifier, generation);
    });
    // Registered under the collection type, apart from the single Get above: this one demands an
    // empty identifier, that one a path.
    card.RegisterAction<ActionType::Get, SmartObjectCollection<FileCertificate>>(
        [owner, generation](const std::string& identifier) {
            return ReadCertificateCollection(*owner, identifier, generation);
        });
    RegisterUpdateAndDelete<FileCertificate>(card);
}

// Registers Get alone: the version is computed from the certificate files and has no file of its
// own to create, update or delete.
void RegisterCertificatesVersionAction(Card& card) {
    Card* const owner = &card;
    card.RegisterAction<ActionType::Get, CertificatesVersion>(
        [owner](const std::string& identifier) { return ReadCertificatesVersion(*owner, identifier); });
}

}  // namespace Zor::Middleware::Terminal
