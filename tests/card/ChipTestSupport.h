#pragma once

// Fixtures for chip initialisation and applet loading: the simulated blank
// chip behind its in-process door with a card and its card manager on top,
// the "Terminal" log of this process, and CAP archives made with libzip.

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"
#include "simulators/card/SimChip.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/LogManager.h"
#include "simulators/card/CapArchive.h"
#include "common/TempDir.h"

namespace ChipTest {

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

// Test values made up for these tests; nothing of a deployment.
inline const std::string kTransportKey = "4B54000102030405060708090A0B0C0D";
inline const std::string kKey1 = "404142434445464748494A4B4C4D4E4F";
inline const std::string kKey2 = "505152535455565758595A5B5C5D5E5F";
inline const std::string kKey3 = "606162636465666768696A6B6C6D6E6F";

// A blank chip in its delivery state, stated in the card description's words.
inline SimCardDescription BlankChip(const std::string& options = "") {
    return SimCardDescription::Parse("chip transport-key=" + kTransportKey + " " + options + "\n");
}

// The simulated chip, a card over its door and the card's card manager.
struct ChipRig {
    explicit ChipRig(const SimCardDescription& description = BlankChip())
        : sim(description.atr, description.uid), chip(sim, description), door(std::make_shared<SimCardHandler>(sim)) {
        card = std::make_shared<Card>("Sim Reader 0", SimToHex(description.atr), door, true, "", "");
        manager = std::make_shared<CardManager>(card, "");
        sim.ClearLog();
    }

    std::vector<std::string> Log() const { return SimLogHex(sim); }

    SimCard sim;
    SimChip chip;
    std::shared_ptr<SimCardHandler> door;
    std::shared_ptr<Card> card;
    std::shared_ptr<CardManager> manager;
};

// The messages the "Terminal" logger of this process writes, each as
// "Terminal : <text>" with the text exactly as logged (a text that ends in a
// line feed keeps it). The logger writes into a file of its own per process.
class TerminalLog {
public:
    static TerminalLog& Instance() {
        static TerminalLog log;
        return log;
    }

    std::vector<std::string> Messages() const {
        const std::string text = ReadFileText(path_);
        static const std::regex prefix(
            R"(\[P\.[0-9]+, [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}; [A-Za-z0-9]+\]: )");
        std::vector<std::string> messages;
        std::vector<std::pair<size_t, size_t>> records;  // (start of prefix, start of message)
        for (auto it = std::sregex_iterator(text.begin(), text.end(), prefix); it != std::sregex_iterator(); ++it) {
            const size_t at = static_cast<size_t>(it->position());
            if (at == 0 || text[at - 1] == '\n') records.emplace_back(at, at + it->length());
        }
        for (size_t i = 0; i < records.size(); ++i) {
            const size_t end = i + 1 < records.size() ? records[i + 1].first : text.size();
            std::string message = text.substr(records[i].second, end - records[i].second);
            // The back-end ends every record with one line feed of its own.
            if (!message.empty() && message.back() == '\n') message.pop_back();
            messages.push_back(message);
        }
        return messages;
    }

    // The messages logged after the first `from`.
    std::vector<std::string> Since(size_t from) const {
        std::vector<std::string> all = Messages();
        if (from >= all.size()) return {};
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    size_t Count() const { return Messages().size(); }

private:
    TerminalLog() : path_(dir_.File("Terminal.txt")) {
        const std::string settings =
            "[Log]\nIsEnabled = yes\nLogLevel = INFO\n[LogBackends]\nTerminal = " + path_ + "\n";
        const IniFile values = IniFile::FromText(settings);
        if (values.ParseError() != 0) throw std::runtime_error("log settings do not parse");
        LogManager::Instance().GetLogger("Terminal")->Configure(values);
    }

    TempDir dir_;
    std::string path_;
};

using ::ArchiveEntry;
using ::ComponentBytes;

// The bytes of a ZIP archive made with libzip (see WriteArchive).
inline Bytes MakeArchive(const std::vector<ArchiveEntry>& entries, bool deflate) {
    TempDir dir;
    const std::string path = dir.File("archive.zip");
    WriteArchive(path, entries, deflate);
    const std::string text = ReadFileText(path);
    return Bytes(text.begin(), text.end());
}

inline std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace ChipTest
