/*
 * Turns a CAP archive into the joined bytes of its components. LoadCapFile checks the file and
 * reads it whole, then hands the bytes to ReadCapComponents, which opens them as a ZIP in memory,
 * sorts the matching entries into one list per component and appends them list by list. The output
 * order therefore comes from kCapComponentNames and not from the archive. Sizes are checked before
 * data is inflated and again as it arrives, and the handles are released by destructors when an
 * exception leaves a function.
 */
#include "Terminal/card/CapFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

[[noreturn]] void Unreadable() {
    throw TerminalException(ErrorCode::InternalError, "Unable to load CAP file to memory.", "");
}

[[noreturn]] void NotCapFile() {
    throw TerminalException(ErrorCode::InternalError, "Loaded file is not a CAP file.", "");
}

[[noreturn]] void TooLarge() { throw TerminalException(ErrorCode::InvalidArgument, "Load file too large.", ""); }

// Sole owner of a file descriptor. Copying is deleted because two owners would close the same
// number twice, and the second close could hit a descriptor opened in between.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

struct ArchiveCloser {
    // Discarding frees the archive without trying to write anything back, which suits one opened
    // read-only.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive over the caller's bytes; they must outlive it.
Archive OpenArchive(const std::vector<uint8_t>& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which still belongs to the caller's vector.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (source == nullptr) Unreadable();
    zip_error_init(&error);
    // The consistency check refuses archives whose local headers contradict
    // the central directory the sizes are taken from.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // A failed open leaves the source with the caller, so it is freed here. After a successful
        // open the archive owns it, and freeing it would release it twice.
        zip_source_free(source);
        NotCapFile();
    }
    return Archive(archive);
}

// "pkg/javacard/Header.cap" gives "Header.cap", and a name without a slash is returned whole. A
// directory entry ending in "/" gives an empty string, which matches no component.
std::string BaseName(const char* name) {
    const std::string text(name);
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Appends the entry's bytes; never holds more than the load file's limit.
void AppendEntry(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat, std::vector<uint8_t>& out) {
    if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
        NotCapFile();
    }
    if ((stat.valid & ZIP_STAT_SIZE) == 0) NotCapFile();
    // The subtraction cannot wrap, because out never exceeds the limit when an entry starts. With
    // 65,000 bytes held, 535 remain, so an entry stating 536 is refused before it is opened.
    if (stat.size > kMaxCapComponentData - out.size()) TooLarge();
    const Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) NotCapFile();
    const size_t start = out.size();
    uint8_t buffer[4096];
    for (;;) {
        // One byte more than may still come, so an entry longer than its
        // stated size is seen without inflating it further.
        const size_t room = kMaxCapComponentData - out.size() + 1;
        const zip_int64_t read = zip_fread(entry.get(), buffer, room < sizeof buffer ? room : sizeof buffer);
        if (read < 0) NotCapFile();
        if (read == 0) break;
        out.insert(out.end(), buffer, buffer + read);
        if (out.size() > kMaxCapComponentData) TooLarge();
    }
    // Catches an entry that ends early as well as one that runs past its stated size while still
    // within the overall limit.
    if (out.size() - start != stat.size) NotCapFile();
}

}  // namespace

std::vector<uint8_t> ReadCapComponents(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > kMaxCapFileSize) TooLarge();
    // The length test comes first so that both index accesses are valid, also for an empty vector.
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != 'K') NotCapFile();
    const Archive archive = OpenArchive(bytes);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) NotCapFile();

    // Entries of each component, in archive order.
    std::array<std::vector<std::pair<zip_uint64_t, zip_stat_t>>, kCapComponentNames.size()> matches;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) NotCapFile();
        const std::string name = BaseName(stat.name);
        for (size_t component = 0; component < kCapComponentNames.size(); ++component) {
            // The comparison is case-sensitive. The list keeps index and stat together, so
            // AppendEntry can check the size without asking the archive again.
            if (name == kCapComponentNames[component]) matches[component].emplace_back(index, stat);
        }
    }
    // Slot 0 is "Header.cap", the one component that must be present; the others may be missing
    // and then add nothing.
    if (matches[0].empty()) NotCapFile();

    std::vector<uint8_t> components;
    for (const auto& entries : matches) {
        for (const auto& [index, stat] : entries) AppendEntry(archive.get(), index, stat, components);
    }
    return components;
}

std::vector<uint8_t> LoadCapFile(const std::string& path) {
    // Non-blocking, so that a FIFO cannot hang the caller; only regular files are read.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) Unreadable();
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) Unreadable();
    if (static_cast<uintmax_t>(status.st_size) > kMaxCapFileSize) TooLarge();
    std::vector<uint8_t> bytes;
    try {
        // Running out of memory here is reported as the same load error as an unreadable file.
        bytes.resize(static_cast<size_t>(status.st_size));
    } catch (const std::exception&) {
        Unreadable();
    }
    size_t done = 0;
    // One read may deliver fewer bytes than asked for, so the loop goes on until the size taken
    // from fstat is reached. Bytes added to the file after that are not read.
    while (done < bytes.size()) {
        const ssize_t read = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        // A signal arrived before any byte was read; the call is simply repeated.
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) Unreadable();  // an error, or the file shrank while being read
        done += static_cast<size_t>(read);
    }
    return ReadCapComponents(bytes);
}

}  // namespace Zor::Middleware::Terminal
