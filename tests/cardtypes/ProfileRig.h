#pragma once

// What the configuration tests share: the settings beside the program and the
// Terminal log of the process, a fresh first-generation card on the simulated
// applet made by the card registry with the commands it was sent and the log
// lines written before each, and the bytes the profile tables give each
// object, built from the tables alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
#include "Terminal/foundation/TerminalException.h"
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
// process: the deployment keys of the corporate, eID, Fenn corporate and
// health card types with the defaults of the last two, and the signing
// service of the eID card's security object, running on 127.0.0.1 while the
// process lives.
struct World {
    World() {
        logFile = dir.File("Terminal.txt");
        settings.logFile = logFile;
        settings.ForEveryProfile();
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

// A further setting of the world's card-type section.
inline const Bytes& Setting(const char* section, const char* name) {
    return TheWorld().settings.more.at(section).at(name);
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

// A fresh card on the simulated applet, made by the card registry from the
// answer-to-reset: a corporate card, or the card the description states.
struct Rig {
    explicit Rig(const char* atr = kYarvAtr, const std::function<void(SimCardDescription&)>& edit = nullptr)
        : Rig(Fresh(atr, edit)) {}
    explicit Rig(SimCardDescription fresh)
        : description(std::move(fresh)),
          sim(description.atr, description.uid),
          applet(sim, description),
          handler(std::make_shared<SimCardHandler>(sim)),
          card(CardRegistry::Instance().CreateCard("Sim Reader 0", SimToHex(description.atr), handler, true)) {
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

// The templates of every PUT DATA sent for the object (chained pieces joined),
// in the order sent: the value of its reference inside 70.
inline std::vector<SimBytes> PutDataTemplates(const std::vector<Sent>& sent, const char* reference) {
    std::vector<SimBytes> out;
    SimBytes chain;
    for (const Sent& s : sent) {
        const SimBytes& c = s.command;
        if (c.size() < 5 || c[1] != 0xDB) continue;
        chain.insert(chain.end(), c.begin() + 5, c.begin() + 5 + c[4]);
        if (c[0] & 0x10) continue;
        const auto outer = Find(chain, {0x70});
        if (const auto templates = outer ? Find(*outer, SimHex(reference)) : std::nullopt) out.push_back(*templates);
        chain.clear();
    }
    return out;
}

// The bytes the tables give each object, built here from the tables alone.
// An FCP's 88 is empty without a short-identifier byte.
inline SimBytes FileFcp(const char* fid, uint16_t size, const char* rules, std::optional<uint8_t> sfi = std::nullopt) {
    return Tlv("62", Cat({Tlv("80", {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)}), Tlv("82", {0x01}),
                          Tlv("83", SimHex(fid)), Tlv("88", sfi ? SimBytes{*sfi} : SimBytes()),
                          Tlv("A1", Tlv("8C", SimHex(rules)))}));
}
inline SimBytes FolderFcp(const char* fid, const char* rules) {
    return Tlv("62", Cat({Tlv("82", {0x38}), Tlv("83", SimHex(fid)), Tlv("A1", Tlv("8C", SimHex(rules)))}));
}
inline SimBytes PinHeader(const char* rules, uint8_t a5Third, uint8_t tries = 6) {
    return Tlv("A0", Cat({Tlv("9A", {tries}), Tlv("9B", {tries}), Tlv("9C", {0xFF, 0x00}), Tlv("9D", {0xFF, 0x00}),
                          Tlv("A1", Tlv("8C", SimHex(rules))),
                          Tlv("A5", Cat({Tlv("01", {1}), Tlv("02", {2}), Tlv("03", {a5Third})}))}));
}
inline SimBytes SecretKeyHeader(const char* rules) {
    return Tlv("A0", Cat({Tlv("9A", {0}), Tlv("9B", {0}), Tlv("A1", Tlv("8C", SimHex(rules))), Tlv("80", {0x00, 0x10})}));
}
inline SimBytes PrivateKeyHeader(const char* rules, uint8_t byte9E, uint16_t size = 256) {
    return Tlv("A0", Cat({Tlv("9E", {byte9E}), Tlv("A1", Tlv("8C", SimHex(rules))),
                          Tlv("80", {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)})}));
}
inline SimBytes PublicKeyHeader(const char* rules, uint16_t size) {
    return Tlv("A0", Cat({Tlv("80", {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)}),
                          Tlv("A1", Tlv("8C", SimHex(rules)))}));
}
// 7F48 {92 p, 93 q, 94 qInv, 95 dP, 96 dQ} from the parts as `openssl rsa
// -text` names them, each padded to partLength.
inline SimBytes PrivateKeyValues(const std::map<std::string, Bytes>& parts, size_t partLength = 128) {
    return Tlv("7F48", Cat({Tlv("92", Padded(parts.at("prime1"), partLength)),
                            Tlv("93", Padded(parts.at("prime2"), partLength)),
                            Tlv("94", Padded(parts.at("coefficient"), partLength)),
                            Tlv("95", Padded(parts.at("exponent1"), partLength)),
                            Tlv("96", Padded(parts.at("exponent2"), partLength))}));
}

// The three secret keys' headers and values (MAC key under 90, ENC key under 91).
struct KeyPairs {
    Bytes persoEnc, persoMac, userEnc, userMac, adminEnc, adminMac;
};
inline void ExpectSecretKeys(Rig& rig, const KeyPairs& keys) {
    const char* device = "ABFF03A6A6ABFF04FFA7ABFF05FFAD";
    EXPECT_EQ(rig.Template("BF8A10", "A0"), SecretKeyHeader("ABFF0201A7ABFFFFFFAD"));
    EXPECT_EQ(rig.Template("BF8A0C", "A0"), SecretKeyHeader(device));
    EXPECT_EQ(rig.Template("BF8A0A", "A0"), SecretKeyHeader(device));
    EXPECT_EQ(rig.Template("BF8A10", "A2"), Tlv("A2", Cat({Tlv("90", keys.persoMac), Tlv("91", keys.persoEnc)})));
    EXPECT_EQ(rig.Template("BF8A0C", "A2"), Tlv("A2", Cat({Tlv("90", keys.userMac), Tlv("91", keys.userEnc)})));
    EXPECT_EQ(rig.Template("BF8A0A", "A2"), Tlv("A2", Cat({Tlv("90", keys.adminMac), Tlv("91", keys.adminEnc)})));
}

inline bool Logged(const Rig& rig, const std::string& fragment) {
    const auto lines = rig.LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

inline size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Timeline pieces ("log ..." and "card ..." as Rig::Timeline gives them):
// an object created and written, with the tag of its value template; the
// security environments of the numbers created (and written from SE#6 on),
// then the status write.
inline void AddObject(std::vector<std::string>& t, const std::string& name, const std::string& reference,
                      const std::string& valueTag) {
    t.push_back("log Create " + name + " object.");
    t.push_back("card put " + reference + " A0");
    t.push_back("log Personalize " + name + " object.");
    t.push_back("card put " + reference + " " + valueTag);
}

inline void AddEnvironmentsAndStatus(std::vector<std::string>& t, std::initializer_list<int> numbers) {
    for (int n : numbers) {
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

// The timeline of the security data objects and the closing status that
// the first-generation profiles with three PINs write alike.
inline void AppendObjectTimeline(std::vector<std::string>& t) {
    const auto object = [&](const char* name, const char* reference, const char* value) {
        AddObject(t, name, reference, value);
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
    AddEnvironmentsAndStatus(t, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
}

// After a run that succeeded: status 2, set by the last command.
inline void ExpectConfigured(Rig& rig) {
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);
    ASSERT_FALSE(rig.sent.empty());
    EXPECT_EQ(StatusWrite(rig.sent.back().command), SimHex("80 80 00 00 01 02"));
}

// A job that leaves something out or has it twice, and what the card holds after it.
struct ConfiguredCase {
    const char* name;
    std::function<void(TestJob&)> edit;
    std::function<void(Rig&, const TestJob&)> check;
};
// Configures with the case's job, runs its check and expects status 2.
inline void ExpectConfiguredWith(Rig& rig, TestJob job, const ConfiguredCase& configured) {
    configured.edit(job);
    rig.Configure(job);
    configured.check(rig, job);
    ExpectConfigured(rig);
}

// A job or settings that the check walk refuses.
struct RefusedCase {
    const char* name;
    std::function<void(TestJob&)> editJob;        // none: the job as it is
    std::function<void(Settings&)> editSettings;  // none: the process's settings
    int code;
    const char* message;
};
// Configures with the case's job and settings: the failure, nothing sent,
// "Configure..." the only line, status 1.
inline void ExpectRefusedBeforeAnyCommand(Rig& rig, TestJob job, const RefusedCase& refused) {
    if (refused.editJob) refused.editJob(job);
    Settings settings = TheWorld().settings;
    if (refused.editSettings) refused.editSettings(settings);
    const SettingsChange change(settings);
    try {
        rig.Configure(job);
        ADD_FAILURE() << "succeeded where \"" << refused.message << "\" was expected";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.GetCode(), refused.code) << e.what();
        EXPECT_EQ(e.GetMessage(), refused.message) << e.what();
        EXPECT_EQ(e.GetDetail(), "") << e.what();
    }
    EXPECT_TRUE(rig.sim.CommandLog().empty());
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{"Configure..."});
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 1);
}

// Neither a text nor a key (hex of either case) is in a message of the log.
inline void ExpectNotInLog(const std::vector<std::string>& texts, const std::vector<Bytes>& keys) {
    std::vector<std::string> forbidden = texts;
    for (const Bytes& key : keys) {
        std::string lower = Hex(key);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        forbidden.push_back(Hex(key));
        forbidden.push_back(lower);
    }
    // The messages of every line so far (the prefixes hold thread numbers and times).
    std::string messages;
    for (const std::string& line : ReadFileLines(TheWorld().logFile)) messages += ParseLogLine(line).message + "\n";
    ASSERT_FALSE(messages.empty());
    for (const std::string& secret : forbidden)
        EXPECT_EQ(messages.find(secret), std::string::npos) << "a secret is in the log";
}

}  // namespace ProfileTest
