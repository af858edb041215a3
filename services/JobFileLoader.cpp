#include "services/JobFileLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"
#include "services/JobBinding.h"
#include "services/XmlInputScreen.h"

namespace Zor::Middleware::Terminal {

namespace {

const char* const OpenFailed = "Unable to open file. The file is used by another process.";
const char* const ParseFailed = "Error while parsing XML file. Invalid XML file.";
const char* const NoCards = "No cards defined in XML.";

// A read-only descriptor that is closed on every path out of Load.
class InputFile {
public:
    explicit InputFile(const std::string& path) {
        // O_NONBLOCK so that a FIFO cannot stall the open; only regular files are read.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int Get() const { return fd_; }

private:
    int fd_ = -1;
};

// Puts the screen between the file and the runtime: every chunk the runtime
// reads passes the screen first, and a refused chunk reads as the end of input.
class ScreenedInput {
public:
    explicit ScreenedInput(struct soap* soap) : soap_(soap), next_(soap->frecv) {
        soap_->user = this;
        soap_->frecv = &ScreenedInput::Receive;
    }
    ~ScreenedInput() {
        soap_->frecv = next_;
        soap_->user = nullptr;
    }
    ScreenedInput(const ScreenedInput&) = delete;
    ScreenedInput& operator=(const ScreenedInput&) = delete;

    bool Refused() const { return screen_.Refused(); }

private:
    static size_t Receive(struct soap* soap, char* buffer, size_t length) {
        auto* self = static_cast<ScreenedInput*>(soap->user);
        if (self->screen_.Refused()) return 0;
        const size_t received = self->next_(soap, buffer, length);
        return self->screen_.Feed(buffer, received) ? received : 0;
    }

    struct soap* soap_;
    size_t (*next_)(struct soap*, char*, size_t);
    XmlInputScreen screen_;
};

}  // namespace

JobFileLoader::JobFileLoader() : soap_(soap_new()) {
    if (soap_ == nullptr) {
        throw TerminalException(ErrorCode::InternalError, "Unable to create the XML reader.", "");
    }
}

JobFileLoader::~JobFileLoader() {
    Release();
    soap_free(soap_);
}

void JobFileLoader::Release() noexcept {
    // The job's records and byte buffers live in the context; the root object
    // is ours and frees only what it holds by value.
    soap_destroy(soap_);
    soap_end(soap_);
    job_.reset();
}

void JobFileLoader::Load(const std::string& path) {
    const InputFile file(path);
    if (file.Get() < 0) {
        throw TerminalException(ErrorCode::InternalError, OpenFailed, "");
    }

    Release();
    soap_done(soap_);
    soap_init(soap_);
    // Strict validation, namespaces ignored, texts kept as UTF-8.
    soap_->imode = SOAP_XML_STRICT | SOAP_XML_IGNORENS | SOAP_C_UTFSTRING;
    soap_begin(soap_);
    soap_->recvfd = file.Get();

    auto job = std::make_unique<Job>();
    job->soap_default(soap_);
    bool read;
    {
        const ScreenedInput input(soap_);
        read = soap_begin_recv(soap_) == SOAP_OK && soap_get_Job(soap_, job.get(), nullptr, nullptr) != nullptr &&
               soap_end_recv(soap_) == SOAP_OK && !input.Refused();
        if (input.Refused()) soap_->error = SOAP_SYNTAX_ERROR;
    }
    if (!read) {
        lastParseError_ = soap_->error != SOAP_OK ? soap_->error : SOAP_SYNTAX_ERROR;
        LogManager::Instance().GetLogger("Terminal")->Log(
            Severity::Warning, "Job file rejected, XML runtime error " + std::to_string(lastParseError_) + ".");
        job.reset();
        Release();
        throw TerminalException(ErrorCode::InternalError, ParseFailed, "");
    }
    lastParseError_ = SOAP_OK;
    if (job->Card.empty()) {
        job.reset();
        Release();
        throw TerminalException(ErrorCode::InternalError, NoCards, "");
    }
    job_ = std::move(job);
}

}  // namespace Zor::Middleware::Terminal
