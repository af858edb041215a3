#pragma once

// What the configuration tests share: the settings beside the program and the
// Terminal log of the process, a fresh first-generation card on the simulated
// applet made by the card registry with the commands it was sent and the log
// lines written before each, and the bytes the profile tables give each
// object, built from the tables alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/Utilities.h"
#include "cardtypes/ProfileJob.h"
#include "common/TempDir.h"
#include "foundation/LogTestSupport.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCardHandler.h"
#include "simulators/card/SimChip.h"
#include "simulators/card/SimTlv.h"
#include "simulators/services/SimSodService.h"

namespace ProfileTest {

using namespace Zor::Middleware::Terminal;

inline constexpr const char* kYarvAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";

// The settings beside this program and its Terminal log, for the whole
// process: the deployment keys of the corporate and the eID card types, and
// the signing service of the eID card's security object, running on
// 127.0.0.1 while the process lives.
struct World {
    World() {
        logFile = dir.File("Terminal.txt");
        settings.logFile = logFile;
        settings.sections = {"YarvCorporateCard", "ZorEidCard"};
        settings.extra = SodSection(sod.Port());
        settings.Write(ConfigPath());
        LogManager::Instance().Initialize();
        LogManager::Instance().ConfigureLogger(LogManager::Instance().GetLogger("Terminal"));
    }
    static std::string ConfigPath() { return GetModulePath() + ".cfg"; }
    static std::string SodSection(int port, int timeoutMs = 10000) {
        return "[Sod]\nAddress = 127.0.0.1\nPort = " + std::to_string(port) + "\nTimeout = " +
               std::to_string(timeoutMs) + "\n";
    }

    TempDir dir;
    std::string logFile;
    SimSodService sod;
    Settings settings;
};

inline World& TheWorld() {
    static World world;
    return world;
}

// Settings written otherwise for one test, the process's own put back after it.
struct SettingsChange {
    explicit SettingsChange(const Settings& changed) { changed.Write(World::ConfigPath()); }
    ~SettingsChange() { TheWorld().settings.Write(World::ConfigPath()); }
};

inline SimBytes Cat(std::initializer_list<SimBytes> parts) {
    SimBytes out;
    for (const SimBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline SimBytes Tlv(const char* tag, const SimBytes& value) { return SimTlvEncode(SimHex(tag), value); }

inline SimBytes Padded(const SimBytes& number, size_t width) {
    SimBytes out(width - std::min(width, number.size()), 0x00);
    out.insert(out.end(), number.begin(), number.end());
    return out;
}

// The value of the first item with the tag in a TLV list; none when absent.
inline std::optional<SimBytes> Find(const SimBytes& list, const SimBytes& tag) {
    const auto items = SimTlvParse(list);
    if (!items) return std::nullopt;
    const SimTlv* item = SimTlvFind(*items, tag);
    if (!item) return std::nullopt;
    return item->value;
}

struct Sent {
    SimBytes command;
    uintmax_t logBytes;  // size of the log file when it was sent
};

inline uintmax_t LogSize() {
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(TheWorld().logFile, ignored);
    return ignored ? 0 : size;
}

// The Terminal lines written after the log file had `from` bytes (and
// before it had `to`), each with the file's size at its end.
inline std::vector<std::pair<std::string, uintmax_t>> TerminalLinesSince(uintmax_t from, uintmax_t to = UINTMAX_MAX) {
    std::string text = ReadFileText(TheWorld().logFile);
    if (to < text.size()) text.resize(static_cast<size_t>(to));
    std::vector<std::pair<std::string, uintmax_t>> lines;
    size_t at = static_cast<size_t>(std::min<uintmax_t>(from, text.size()));
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const ParsedLogLine parsed = ParseLogLine(text.substr(at, end - at));
        EXPECT_TRUE(parsed.valid) << text.substr(at, end - at);
        if (parsed.logger == "Terminal") lines.emplace_back(parsed.message, end + 1);
        at = end + 1;
    }
    return lines;
}

inline std::vector<std::string> TerminalLines(uintmax_t from) {
    std::vector<std::string> texts;
    for (const auto& [text, end] : TerminalLinesSince(from)) texts.push_back(text);
    return texts;
}

// What the card was asked to do, in the card's own terms: selections are
// left out, chained pieces and file chunks joined.
inline std::vector<std::pair<uintmax_t, std::string>> Operations(const std::vector<Sent>& sent) {
    std::vector<std::pair<uintmax_t, std::string>> out;
    std::string selected;
    SimBytes chain;
    for (const Sent& s : sent) {
        const SimBytes& c = s.command;
        if (c.size() < 4) continue;
        const uint8_t cla = c[0], ins = c[1], p1 = c[2];
        const SimBytes data = c.size() > 5 ? SimBytes(c.begin() + 5, c.begin() + 5 + c[4]) : SimBytes();
        std::string op;
        if (ins == 0xA4) {
            selected = p1 == 0x00 ? "" : SimToHex(data);
            continue;
        } else if (ins == 0xE4) {
            op = "delete " + selected;
        } else if (ins == 0xE0) {
            const auto fcp = Find(data, {0x62});
            op = "create " + selected + (fcp ? SimToHex(Find(*fcp, {0x83}).value_or(SimBytes())) : "?");
        } else if (ins == 0xD6) {
            op = "update " + selected;
            if (!out.empty() && out.back().second == op) continue;
        } else if (ins == 0xDB) {
            chain.insert(chain.end(), data.begin(), data.end());
            if (cla & 0x10) continue;
            const auto outer = Find(chain, {0x70});
            const auto items = outer ? SimTlvParse(*outer) : std::nullopt;
            op = "put ?";
            if (items && items->size() == 1) {
                const auto inner = SimTlvParse((*items)[0].value);
                op = "put " + SimToHex((*items)[0].tag) + " " + (inner && !inner->empty() ? SimToHex((*inner)[0].tag) : "?");
            }
            chain.clear();
        } else if (cla == 0x80 && ins == 0x80) {
            op = "status " + SimToHex(data);
        } else {
            op = "other " + SimToHex(SimBytes(c.begin(), c.begin() + 4));
        }
        out.emplace_back(s.logBytes, op);
    }
    return out;
}

// A fresh corporate card on the simulated applet, made by the card registry.
struct Rig {
    explicit Rig(const char* atr = kYarvAtr, const std::function<void(SimCardDescription&)>& edit = nullptr)
        : description(Fresh(atr, edit)),
          sim(description.atr, description.uid),
          applet(sim, description),
          handler(std::make_shared<SimCardHandler>(sim)),
          card(CardRegistry::Instance().CreateCard("Sim Reader 0", atr, handler, true)) {
        TheWorld();
        sim.ClearLog();
    }

    // Configures with the job, noting the log file's size at each command.
    void Configure(const TestJob& job) {
        const LoadedJob loaded(job);
        logFrom = LogSize();
        sim.SetCommandObserver([this](const SimBytes& command) { sent.push_back({command, LogSize()}); });
        try {
            card->Configure(loaded.Chip());
        } catch (...) {
            sim.SetCommandObserver(nullptr);
            logTo = LogSize();
            throw;
        }
        sim.SetCommandObserver(nullptr);
        logTo = LogSize();
    }

    std::vector<std::string> LogLines() const {
        std::vector<std::string> texts;
        for (const auto& [text, end] : TerminalLinesSince(logFrom, logTo)) texts.push_back(text);
        return texts;
    }

    // Log lines ("log ...") and card operations ("card ...") in the order they happened.
    std::vector<std::string> Timeline() const {
        const auto lines = TerminalLinesSince(logFrom, logTo);
        std::vector<std::string> timeline;
        size_t shown = 0;
        for (const auto& [logBytes, op] : Operations(sent)) {
            for (; shown < lines.size() && lines[shown].second <= logBytes; ++shown)
                timeline.push_back("log " + lines[shown].first);
            timeline.push_back("card " + op);
        }
        for (; shown < lines.size(); ++shown) timeline.push_back("log " + lines[shown].first);
        return timeline;
    }

    std::vector<std::string> OperationTexts() const {
        std::vector<std::string> texts;
        for (const auto& [logBytes, op] : Operations(sent)) texts.push_back(op);
        return texts;
    }

    std::optional<SimBytes> Template(const char* reference, const char* tag) {
        return applet.Objects().Template(SimHex(reference), SimHex(tag));
    }
    bool HasObject(const char* reference) { return applet.Objects().Exists(SimHex(reference)); }

    // The file's content up to the given length; the rest of the file must be zeros.
    SimBytes Content(const char* path, size_t length) {
        const SimBytes whole = applet.Files().Content(path).value_or(SimBytes());
        EXPECT_GE(whole.size(), length) << path;
        if (whole.size() < length) return whole;
        EXPECT_TRUE(std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(length), whole.end(),
                                [](uint8_t b) { return b == 0; }))
            << path << " holds more than its content";
        return SimBytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    }

    static SimCardDescription Fresh(const char* atr, const std::function<void(SimCardDescription&)>& edit) {
        SimCardDescription fresh = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
        fresh.atr = SimHex(atr);
        if (edit) edit(fresh);
        return fresh;
    }

    SimCardDescription description;
    SimCard sim;
    SimApplet applet;
    std::shared_ptr<SimCardHandler> handler;
    std::shared_ptr<Card> card;
    std::vector<Sent> sent;
    uintmax_t logFrom = 0;
    uintmax_t logTo = 0;
};

// A command without its Le byte.
inline SimBytes StatusWrite(const SimBytes& command) {
    if (command.size() < 5 || command.size() < 5u + command[4]) return command;
    return SimBytes(command.begin(), command.begin() + 5 + command[4]);
}

// The bytes the tables give each object, built here from the tables alone.
inline SimBytes FileFcp(const char* fid, uint16_t size, const char* rules) {
    return Tlv("62", Cat({Tlv("80", {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)}), Tlv("82", {0x01}),
                          Tlv("83", SimHex(fid)), Tlv("88", {}), Tlv("A1", Tlv("8C", SimHex(rules)))}));
}
inline SimBytes FolderFcp(const char* fid, const char* rules) {
    return Tlv("62", Cat({Tlv("82", {0x38}), Tlv("83", SimHex(fid)), Tlv("A1", Tlv("8C", SimHex(rules)))}));
}
inline SimBytes PinHeader(const char* rules, uint8_t a5Third) {
    return Tlv("A0", Cat({Tlv("9A", {6}), Tlv("9B", {6}), Tlv("9C", {0xFF, 0x00}), Tlv("9D", {0xFF, 0x00}),
                          Tlv("A1", Tlv("8C", SimHex(rules))),
                          Tlv("A5", Cat({Tlv("01", {1}), Tlv("02", {2}), Tlv("03", {a5Third})}))}));
}
inline SimBytes SecretKeyHeader(const char* rules) {
    return Tlv("A0", Cat({Tlv("9A", {0}), Tlv("9B", {0}), Tlv("A1", Tlv("8C", SimHex(rules))), Tlv("80", {0x00, 0x10})}));
}
inline SimBytes PrivateKeyHeader(const char* rules, uint8_t byte9E) {
    return Tlv("A0", Cat({Tlv("9E", {byte9E}), Tlv("A1", Tlv("8C", SimHex(rules))), Tlv("80", {0x01, 0x00})}));
}
inline SimBytes PrivateKeyValues(const std::map<std::string, Bytes>& parts) {
    return Tlv("7F48", Cat({Tlv("92", Padded(parts.at("prime1"), 128)), Tlv("93", Padded(parts.at("prime2"), 128)),
                            Tlv("94", Padded(parts.at("coefficient"), 128)), Tlv("95", Padded(parts.at("exponent1"), 128)),
                            Tlv("96", Padded(parts.at("exponent2"), 128))}));
}

inline bool Logged(const Rig& rig, const std::string& fragment) {
    const auto lines = rig.LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

inline size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The timeline of the security data objects and the closing status that
// the first-generation profiles with three PINs write alike.
inline void AppendObjectTimeline(std::vector<std::string>& t) {
    const auto object = [&](const char* name, const char* reference, const char* value) {
        t.push_back(std::string("log Create ") + name + " object.");
        t.push_back(std::string("card put ") + reference + " A0");
        t.push_back(std::string("log Personalize ") + name + " object.");
        t.push_back(std::string("card put ") + reference + " " + value);
    };
    object("SDO.PinCH", "BF8102", "7F41");
    object("SDO.PinSign", "BF8101", "7F41");
    object("SDO.PUK", "BF8105", "7F41");
    for (const char* key : {"PrKCHAuth", "PrKCHSign"}) {
        t.push_back(std::string("log Create SDO.") + key + " object.");
        t.push_back(std::string("card put BF900") + (key == std::string("PrKCHAuth") ? "1" : "2") + " A0");
        t.push_back("log Personalize SDO.PrK* object.");
        t.push_back(std::string("card put BF900") + (key == std::string("PrKCHAuth") ? "1" : "2") + " 7F48");
    }
    object("SDO.DevPerso", "BF8A10", "A2");
    object("SDO.DevUser", "BF8A0C", "A2");
    object("SDO.DevAdmin", "BF8A0A", "A2");
    for (int n = 1; n <= 15; ++n) {
        const std::string reference = "BFFB" + SimToHex({static_cast<uint8_t>(n)});
        t.push_back("log Create SDO.SE#" + std::to_string(n) + " object.");
        t.push_back("card put " + reference + " A0");
        if (n >= 6) {
            t.push_back("log Personalize SDO.SE#" + std::to_string(n) + " object.");
            t.push_back("card put " + reference + " 7B");
        }
    }
    t.push_back("log Set applet status to CONFIGURED.");
    t.push_back("card status 02");
}

}  // namespace ProfileTest
