#pragma once

#include <memory>
#include <string>

struct soap;
class Job;

namespace Zor::Middleware::Terminal {

// Reads an XML job file into memory under strict validation. It owns one SOAP
// context and at most one Job: the records reached from the Job live in that
// context and stay valid until the next Load or the loader's end. Not
// thread-safe; one thread loads and reads at a time.
class JobFileLoader {
public:
    JobFileLoader();
    ~JobFileLoader();
    JobFileLoader(const JobFileLoader&) = delete;
    JobFileLoader& operator=(const JobFileLoader&) = delete;

    // Loads the file at this path (UTF-8). Throws TerminalException -1 with
    // "Unable to open file. The file is used by another process." when the
    // file cannot be opened (the job loaded before stays), "Error while
    // parsing XML file. Invalid XML file." when it is not a valid job file,
    // and "No cards defined in XML." when it holds no Card. After either of
    // the last two there is no job: a partly read one is never handed out.
    void Load(const std::string& path);

    // The job of the last successful load, or null.
    const Job* GetJob() const noexcept { return job_.get(); }

    // The runtime's error code of the last failed parse (0 after a success).
    int GetLastParseError() const noexcept { return lastParseError_; }

private:
    void Release() noexcept;

    struct soap* soap_;
    std::unique_ptr<Job> job_;
    int lastParseError_ = 0;
};

}  // namespace Zor::Middleware::Terminal
