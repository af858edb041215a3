#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zor::Middleware::Terminal {

// The configuration file's values, parsed once by inih when the file is
// loaded: the logging settings, the key settings and the service sections
// are all read from one of these. Section and key names match in any letter
// case; lines that begin with ';' or '#' are comments. The values (keys among
// them) are wiped when the object goes, and so is the buffer the file was
// read through.
class IniFile {
public:
    // No values and no error, as an empty file.
    IniFile() = default;
    // The file at the path. Never throws for what the file holds: ParseError
    // tells whether it could be read and parsed.
    static IniFile Load(const std::string& path);
    // The text as a file's content.
    static IniFile FromText(const std::string& text);

    IniFile(IniFile&& other) noexcept;
    IniFile& operator=(IniFile&& other) noexcept;
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;
    ~IniFile();

    // 0 when the whole file parsed; the number of the first line that did
    // not (the lines after it are still read); -1 when the file could not be
    // opened.
    int ParseError() const { return parseError_; }

    // The key's value; a key given more than once, or continued on following
    // indented lines, gives its values joined by line breaks, in file order.
    // The fallback when the key is not there.
    std::string Get(const std::string& section, const std::string& key, const std::string& fallback) const;
    // The last value the key was given; none when the key is not there.
    std::optional<std::string> GetLast(const std::string& section, const std::string& key) const;
    // The leading number of Get's text, decimal, "0x" hexadecimal or
    // leading-0 octal, with an optional sign; the fallback when the text does
    // not begin with one.
    long GetInteger(const std::string& section, const std::string& key, long fallback) const;
    // true, yes, on, 1 or false, no, off, 0 in any letter case; the fallback
    // for any other text and for a missing key.
    bool GetBoolean(const std::string& section, const std::string& key, bool fallback) const;

private:
    using Name = std::pair<std::string, std::string>;  // section and key, lower case

    static int Add(void* user, const char* section, const char* key, const char* value);
    const std::vector<std::string>* Find(const std::string& section, const std::string& key) const;
    void Wipe() noexcept;

    std::map<Name, std::vector<std::string>> values_;
    int parseError_ = 0;
};

}  // namespace Zor::Middleware::Terminal
