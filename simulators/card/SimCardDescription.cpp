/*
 * Reads the text form of a simulated card into a SimCardDescription and writes it back, and keeps
 * the session's list of verified PINs that access rules consult. Parse takes the text line by
 * line, Split breaks a line into keyword, bare words and options, and the keyword picks the code
 * that fills the description. Wrong input ends in Line::Fail, which throws with the line number,
 * so no partial description is returned. ToText emits the same keywords in an order that Parse
 * accepts, with the chip line ahead of those that depend on it. Load and Save put files around
 * this pair.
 */
#include "simulators/card/SimCardDescription.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

#include "simulators/card/SimTlv.h"

namespace {

// The references of the PINs verified in this session, one byte each.
const char* const kVerifiedKey = "pin.verified";

// One line of the text form: its keyword, its bare words and its key=value words.
struct Line {
    // Counted from 1 over the raw lines, blank and comment lines included, so it matches what an
    // editor shows.
    int number = 0;
    std::string keyword;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> options;

    // Being noreturn lets the value-returning helpers below end a catch block with Fail and need
    // no return after it. The type is invalid_argument, the same one that SimHex and
    // SimAccessRule::Parse are caught with, so callers of Parse handle one type for bad input.
    [[noreturn]] void Fail(const std::string& why) const {
        throw std::invalid_argument("card description line " + std::to_string(number) + " (" + keyword +
                                    "): " + why);
    }
    // Wraps SimHex so that its error, which knows nothing of the line, comes out again with the
    // line number and the offending text.
    SimBytes Hex(const std::string& text) const {
        try {
            return SimHex(text);
        } catch (const std::invalid_argument&) {
            Fail("not hex: " + text);
        }
    }
    // Reads decimal text from 0 to max, both included. Callers narrow the result with a cast, so
    // max must fit their field: 255 for a byte, for example.
    unsigned Number(const std::string& text, unsigned max) const {
        size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(text, &used, 10);
        } catch (const std::exception&) {
            Fail("not a number: " + text);
        }
        // stoul stops at the first character it can't use, so "12x" gives 12 with used at 2 and a
        // text size of 3, and is refused. A "-1" is accepted by stoul but wraps to the largest
        // unsigned long, which then exceeds max.
        if (used != text.size() || value > max) Fail("number out of range: " + text);
        return static_cast<unsigned>(value);
    }
    SimAccessRule Rule(const std::string& text) const {
        try {
            return SimAccessRule::Parse(text);
        } catch (const std::invalid_argument&) {
            Fail("not an access rule: " + text);
        }
    }
    // Cuts at the first separator and reads both halves as decimal. With '/', "3/5" gives {3, 5};
    // "3/5/1" leaves "5/1" as the second half, which Number refuses because of the trailing text.
    // An empty half is refused as not a number.
    std::pair<unsigned, unsigned> Pair(const std::string& text, char separator, unsigned max) const {
        const size_t at = text.find(separator);
        if (at == std::string::npos) Fail("expected a" + std::string(1, separator) + "b: " + text);
        return {Number(text.substr(0, at), max), Number(text.substr(at + 1), max)};
    }
    // Options are not counted here; callers check those in their own loops.
    void OnlyWords(size_t count) const {
        if (words.size() != count) Fail("expected " + std::to_string(count) + " value(s)");
    }
};

// Sets the rule that the key names, when it is one of these.
bool TakeRule(const Line& line, const std::string& key, const std::string& value,
              std::initializer_list<std::pair<const char*, SimAccessRule*>> rules) {
    for (const auto& [name, rule] : rules) {
        // A matching key with a bad value doesn't return false: Rule throws through Fail. So false
        // means just that the key is not in this list, and the caller may go on to its other keys.
        if (key == name) {
            *rule = line.Rule(value);
            return true;
        }
    }
    return false;
}

// Separates the words that contain an equals sign from the rest. The order within each group is
// kept, but not the order between the groups, so options may stand before or after the bare words.
// Whitespace ends a word, so the hex in an option has to be written without spaces.
Line Split(const std::string& text, int number) {
    Line line;
    line.number = number;
    std::istringstream words(text);
    std::string word;
    words >> line.keyword;
    while (words >> word) {
        // The first equals sign divides key from value, so later ones stay in the value:
        // "value=1=2" gives the key "value" and the value "1=2".
        const size_t at = word.find('=');
        if (at == std::string::npos) {
            line.words.push_back(word);
        } else {
            line.options.emplace_back(word.substr(0, at), word.substr(at + 1));
        }
    }
    return line;
}

// Four hex digits are one two-byte file identifier, so "3F002F00" passes as two levels while
// "3F002" fails on its length. Hex is called for its check alone and its bytes are dropped; the
// path stays text in the description.
void CheckPath(const Line& line, const std::string& path) {
    if (path.empty() || path.size() % 4 != 0) line.Fail("a path is four hex digits per level: " + path);
    line.Hex(path);
}

// Shared by df and ef lines. The folder flag decides which options count: read, update, content,
// size and sfi belong to an ef, and on a df line they fall through to the unknown option error.
// Options left out keep the defaults of SimFileDescription, and a repeated option overwrites the
// earlier value.
SimFileDescription ParseFile(const Line& line, bool folder) {
    line.OnlyWords(1);
    SimFileDescription file;
    file.path = line.words[0];
    CheckPath(line, file.path);
    file.folder = folder;
    for (const auto& [key, value] : line.options) {
        // The second call is reached when the first did not take the key, and it is skipped for
        // folders, so "read" on a df line is not accepted.
        if (TakeRule(line, key, value, {{"create", &file.create}, {"delete", &file.remove}}) ||
            (!folder && TakeRule(line, key, value, {{"read", &file.read}, {"update", &file.update}}))) {
            continue;
        }
        if (key == "attributes") {
            file.securityAttributes = line.Hex(value);
        } else if (key == "descriptor") {
            file.descriptor = line.Hex(value);
        } else if (!folder && key == "content") {
            file.content = line.Hex(value);
        } else if (!folder && key == "size") {
            // The limit of 0x7FFF (32767) is applied before the cast, so the value can't be cut
            // down to 16 bits. The number is decimal, unlike the hex of content and sfi.
            file.size = static_cast<uint16_t>(line.Number(value, 0x7FFF));
        } else if (!folder && key == "sfi") {
            const SimBytes sfi = line.Hex(value);
            if (sfi.size() != 1) line.Fail("sfi is one byte");
            file.sfi = sfi[0];
        } else {
            line.Fail("unknown option " + key);
        }
    }
    return file;
}

// "open-size" is a bare word on an ef line.
SimFileDescription ParseEf(Line line) {
    bool open = false;
    // The word has to be gone before ParseFile runs, since that insists on a single bare word, the
    // path. The line is taken by value, so the erasing stays in this copy, and erase returns the
    // next position to go on from.
    for (auto it = line.words.begin(); it != line.words.end();) {
        if (*it == "open-size") {
            open = true;
            it = line.words.erase(it);
        } else {
            ++it;
        }
    }
    SimFileDescription file = ParseFile(line, false);
    // The text names the exception, the description stores the rule: without the word the size is
    // in the FCP.
    file.sizeInFcp = !open;
    return file;
}

// The reference is hex, while tries and length are decimal pairs: "pin 81 tries=2/3 length=4-8"
// means reference 0x81, two of three tries left, and four to eight as the length limits.
SimPinDescription ParsePin(const Line& line) {
    line.OnlyWords(1);
    SimPinDescription pin;
    const SimBytes reference = line.Hex(line.words[0]);
    if (reference.size() != 1) line.Fail("a PIN reference is one byte");
    pin.reference = reference[0];
    for (const auto& [key, value] : line.options) {
        if (TakeRule(line, key, value,
                     {{"read", &pin.read}, {"update", &pin.update}, {"change", &pin.change}, {"reset", &pin.reset}})) {
            continue;
        }
        if (key == "value") {
            // Kept as characters, not decoded as hex: "1234" is four characters, and ToObject
            // later copies these four into the object. A PIN with a space can't be written,
            // because Split would end the word there.
            pin.value = value;
        } else if (key == "tries") {
            const auto [left, max] = line.Pair(value, '/', 255);
            pin.triesLeft = static_cast<uint8_t>(left);
            pin.maxTries = static_cast<uint8_t>(max);
        } else if (key == "length") {
            const auto [min, max] = line.Pair(value, '-', 255);
            pin.minLength = static_cast<uint8_t>(min);
            pin.maxLength = static_cast<uint8_t>(max);
        } else if (key == "a5") {
            pin.a5 = line.Hex(value);
            // The position in this list is the meaning: ToObject numbers the bytes 01, 02 and 03
            // by their index, so the count must be exact.
            if (pin.a5.size() != 3) line.Fail("a5 holds the three bytes of 01, 02 and 03");
        } else if (key == "attributes") {
            pin.securityAttributes = line.Hex(value);
        } else {
            line.Fail("unknown option " + key);
        }
    }
    return pin;
}

// The first word is the three-byte reference, in the same layout that SimPinDescription::ToObject
// builds. The remaining words are the templates, and the options can be access rules only.
SimObjectDescription ParseObject(const Line& line) {
    if (line.words.empty()) line.Fail("expected the object's reference");
    SimObjectDescription object;
    object.reference = line.Hex(line.words[0]);
    if (object.reference.size() != 3) line.Fail("a reference is a class tag and a reference byte");
    for (size_t i = 1; i < line.words.size(); ++i) {
        const SimBytes part = line.Hex(line.words[i]);
        // The words are joined before anything is checked, so a long template may be broken at any
        // byte boundary. That is why the TLV test comes after the loop and looks at the whole.
        object.templates.insert(object.templates.end(), part.begin(), part.end());
    }
    if (!SimTlvParse(object.templates)) line.Fail("the templates are no TLV list");
    for (const auto& [key, value] : line.options) {
        if (!TakeRule(line, key, value,
                      {{"read", &object.read}, {"update", &object.update}, {"change", &object.change}, {"reset", &object.reset}})) {
            line.Fail("unknown option " + key);
        }
    }
    return object;
}

// Gives access to the chip that an earlier chip line stored, which makes the order of lines
// matter. The reference points into the description's optional, so later lines add to the same
// chip.
SimChipDescription& ChipOf(const Line& line, SimCardDescription& description) {
    if (!description.chip) line.Fail("needs a chip line before it");
    return *description.chip;
}

// Packs three bytes with the highest first: "012345" becomes 01 << 16 | 23 << 8 | 45, that is
// 0x012345. WriteChip takes the address apart the same way.
uint32_t ChipAddress(const Line& line, const std::string& text) {
    const SimBytes address = line.Hex(text);
    if (address.size() != 3) line.Fail("a chip address is three bytes: " + text);
    return static_cast<uint32_t>(address[0] << 16 | address[1] << 8 | address[2]);
}

// A line of key=value options only, each the hex of one field.
void HexOptions(const Line& line, std::initializer_list<std::pair<const char*, SimBytes*>> fields) {
    line.OnlyWords(0);
    for (const auto& option : line.options) {
        const std::string& key = option.first;
        // The caller's list pairs each accepted key with the field to fill. A key outside the list
        // fails the line, and fields whose key is absent keep what they held.
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return key == f.first; });
        if (field == fields.end()) line.Fail("unknown option " + key);
        *field->second = line.Hex(option.second);
    }
}

// Handles the five chip keywords. The chip line creates the chip and returns early; the other four
// go through ChipOf and extend it. The last branch takes whatever is left as store-data, so a new
// chip keyword needs a branch of its own before it as well as an entry in the keyword test of
// Parse.
void ParseChipLine(const Line& line, SimCardDescription& description) {
    if (line.keyword == "chip") {
        line.OnlyWords(0);
        if (description.chip) line.Fail("one chip per card");
        SimChipDescription chip;
        for (const auto& [key, value] : line.options) {
            if (key == "transport-key") {
                chip.transportKey = line.Hex(value);
            } else if (key == "state") {
                bool known = false;
                // Compares against the names from StateName, the function that WriteChip uses too,
                // so reading and writing share one spelling. A new state must be added to this
                // list to be readable.
                for (const auto state : {SimChipDescription::State::Delivery, SimChipDescription::State::Booted,
                                         SimChipDescription::State::Protected, SimChipDescription::State::Fused}) {
                    if (value == SimChipDescription::StateName(state)) {
                        chip.state = state;
                        known = true;
                    }
                }
                if (!known) line.Fail("unknown state " + value);
            } else if (key == "atr") {
                if (value != "blank" && value != "written") line.Fail("atr=blank or atr=written");
                chip.writtenAtr = value == "written";
            } else {
                line.Fail("unknown option " + key);
            }
        }
        // Tested after the loop because options come in any order. The chip is copied into the
        // description after this check, so ChipOf can't hand out one without a key.
        if (chip.transportKey.empty()) line.Fail("a chip needs its transport-key");
        description.chip = chip;
        return;
    }
    SimChipDescription& chip = ChipOf(line, description);
    if (line.keyword == "chip-memory") {
        if (line.words.empty() || line.words.size() > 2 || !line.options.empty())
            line.Fail("expected an address and its bytes");
        const uint32_t address = ChipAddress(line, line.words[0]);
        // An address without bytes is kept as an entry with an empty value, and WriteChip writes
        // it back as an address alone. A second line for the same address replaces the first.
        chip.memory[address] = line.words.size() == 2 ? line.Hex(line.words[1]) : SimBytes{};
    } else if (line.keyword == "package") {
        SimChipDescription::Package package;
        HexOptions(line, {{"aid", &package.aid}, {"components", &package.components}});
        chip.packages.push_back(package);
    } else if (line.keyword == "installed") {
        SimChipDescription::Applet applet;
        HexOptions(line, {{"package", &applet.package},
                          {"module", &applet.module},
                          {"applet", &applet.aid},
                          {"privileges", &applet.privileges},
                          {"parameters", &applet.parameters}});
        chip.applets.push_back(applet);
    } else {  // store-data
        if (!line.options.empty() || line.words.size() > 1) line.Fail("expected hex");
        // A line with the keyword alone is valid and adds an empty entry, so the number and order
        // of the stored items are preserved.
        chip.storedData.push_back(line.words.empty() ? SimBytes{} : line.Hex(line.words[0]));
    }
}

// The chip line has to be written first, since ChipOf refuses the lines that follow it when no
// chip has been read.
void WriteChip(std::ostream& out, const SimChipDescription& chip) {
    out << "chip transport-key=" << SimToHex(chip.transportKey) << " state=" << SimChipDescription::StateName(chip.state)
        << " atr=" << (chip.writtenAtr ? "written" : "blank") << "\n";
    for (const auto& [address, bytes] : chip.memory) {
        // Undoes ChipAddress: the casts keep the low byte of each shift, so 0x012345 gives 01, 23,
        // 45. Bits above the lowest 24 would be lost, but addresses that were read from text have
        // none.
        const SimBytes where = {static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address)};
        out << "chip-memory " << SimToHex(where);
        if (!bytes.empty()) out << " " << SimToHex(bytes);
        out << "\n";
    }
    for (const auto& package : chip.packages)
        out << "package aid=" << SimToHex(package.aid) << " components=" << SimToHex(package.components) << "\n";
    for (const auto& applet : chip.applets) {
        out << "installed package=" << SimToHex(applet.package) << " module=" << SimToHex(applet.module)
            << " applet=" << SimToHex(applet.aid) << " privileges=" << SimToHex(applet.privileges)
            << " parameters=" << SimToHex(applet.parameters) << "\n";
    }
    for (const auto& data : chip.storedData) out << "store-data " << SimToHex(data) << "\n";
}

// For lines that hold nothing but access rules. The pointers lead straight into the description,
// so rules not named on the line keep their present value.
void ParseRules(const Line& line, std::initializer_list<std::pair<const char*, SimAccessRule*>> rules) {
    line.OnlyWords(0);
    for (const auto& [key, value] : line.options) {
        if (!TakeRule(line, key, value, rules)) line.Fail("unknown option " + key);
    }
}

// Returns the option with its leading space, so callers can chain results without handling
// separators. A rule of Always is left out to keep the text short; it therefore reads back the
// same where the field's default is Always too.
std::string RuleOption(const char* key, const SimAccessRule& rule) {
    if (rule == SimAccessRule::Always()) return "";
    return std::string(" ") + key + "=" + rule.ToText();
}

}  // namespace

// A PIN rule is looked up in the card's session at the moment of the call, so the same rule can
// give another answer after a verification or a reset.
bool SimAccessRule::Allows(SimCard& card) const {
    switch (kind) {
        case Kind::Always:
            return true;
        case Kind::Never:
            return false;
        case Kind::Pin:
            return SimPinVerified(card, pin);
    }
    // Reached just for a kind outside the enumerators, which is then refused rather than allowed.
    return false;
}

// The spellings here must stay those that Parse accepts. A rule for reference 0x12 becomes
// "pin:12", with the reference in hex.
std::string SimAccessRule::ToText() const {
    switch (kind) {
        case Kind::Always:
            return "always";
        case Kind::Never:
            return "never";
        case Kind::Pin:
            return "pin:" + SimToHex({pin});
    }
    return "never";
}

SimAccessRule SimAccessRule::Parse(const std::string& text) {
    if (text == "always") return Always();
    if (text == "never") return Never();
    // rfind with position 0 can match at the start alone, so this is a prefix test that doesn't
    // search the rest. Four characters are then skipped; a reference of two bytes, such as
    // "pin:1234", falls through to the throw below.
    if (text.rfind("pin:", 0) == 0) {
        const SimBytes reference = SimHex(text.substr(4));
        if (reference.size() == 1) return AfterPin(reference[0]);
    }
    throw std::invalid_argument("not an access rule: " + text);
}

// The session entry is a plain list of reference bytes, so being verified means being in it. It
// lives in the session store and so ends with the card's reset, without a hook of its own.
bool SimPinVerified(SimCard& card, uint8_t reference) {
    const SimBytes& verified = card.Session(kVerifiedKey);
    return std::find(verified.begin(), verified.end(), reference) != verified.end();
}

void SimSetPinVerified(SimCard& card, uint8_t reference, bool verified) {
    SimBytes& list = card.Session(kVerifiedKey);
    // Removing first covers both cases: clearing is finished after this line, and verifying the
    // same PIN twice still leaves one entry, so a single later clear is enough.
    list.erase(std::remove(list.begin(), list.end(), reference), list.end());
    if (verified) list.push_back(reference);
}

// These names are part of the text form: a changed one makes saved descriptions that use the old
// one unreadable.
const char* SimChipDescription::StateName(State state) {
    switch (state) {
        case State::Delivery:
            return "delivery";
        case State::Booted:
            return "booted";
        case State::Protected:
            return "protected";
        case State::Fused:
            return "fused";
    }
    return "delivery";
}

// Used by Parse for a description that has a chip but no atr line.
SimBytes SimChipDescription::BlankAtr() { return SimHex("3BF91300008131FE454A434F503234325233A2"); }

// Turns the PIN into the general object form, with two templates side by side: A0 with the
// counters, attributes and a5 list, then 7F41 with the length limits and the value. The tries are
// copied as they are now, so the object is a snapshot and later changes to the PIN don't reach it.
SimObjectDescription SimPinDescription::ToObject() const {
    SimBytes header;
    auto add = [](SimBytes& to, const SimBytes& item) { to.insert(to.end(), item.begin(), item.end()); };
    add(header, SimTlvEncode({0x9A}, {maxTries}));
    add(header, SimTlvEncode({0x9B}, {triesLeft}));
    add(header, SimTlvEncode({0x9C}, {0xFF, 0x00}));
    add(header, SimTlvEncode({0x9D}, {0xFF, 0x00}));
    add(header, SimTlvEncode({0xA1}, SimTlvEncode({0x8C}, securityAttributes)));
    SimBytes a5List;
    // The tag is the index plus one, so the bytes {05, 06, 07} are stored under the tags 01, 02
    // and 03 in that order.
    for (size_t i = 0; i < a5.size(); ++i) add(a5List, SimTlvEncode({static_cast<uint8_t>(i + 1)}, {a5[i]}));
    add(header, SimTlvEncode({0xA5}, a5List));
    SimBytes values;
    add(values, SimTlvEncode({0x80}, {maxLength}));
    add(values, SimTlvEncode({0x81}, {minLength}));
    // The PIN's characters become bytes one for one, without padding to the maximum length.
    add(values, SimTlvEncode({0x82}, SimBytes(value.begin(), value.end())));

    SimObjectDescription object;
    // Two bytes of class tag and then the PIN's own reference, the three bytes that ParseObject
    // also demands.
    object.reference = {0xBF, 0x81, reference};
    object.templates = SimTlvEncode({0xA0}, header);
    add(object.templates, SimTlvEncode({0x7F, 0x41}, values));
    object.read = read;
    object.update = update;
    object.change = change;
    object.reset = reset;
    return object;
}

// Starts from the defaults and lets the lines change them. Lines for single settings overwrite
// earlier ones, while df, ef, pin, object and log lines append in the order of the text. An
// unknown keyword is an error, so a misspelled line can't be passed over unnoticed.
SimCardDescription SimCardDescription::Parse(const std::string& text) {
    SimCardDescription description;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    // Remembers whether an atr line was seen, which the bytes alone can't tell. The answer is used
    // after the last line, so the atr line may stand before or after the chip line.
    bool atrGiven = false;
    while (std::getline(lines, raw)) {
        ++number;
        // Including the carriage return makes an empty line of a CRLF file count as blank. A
        // comment may be indented, but a # after other text is an ordinary word.
        const size_t first = raw.find_first_not_of(" \t\r");
        if (first == std::string::npos || raw[first] == '#') continue;
        const Line line = Split(raw, number);
        const std::string& keyword = line.keyword;
        if (keyword == "atr" || keyword == "uid" || keyword == "application" || keyword == "log") {
            if (keyword == "application") {
                for (const auto& [key, value] : line.options) {
                    if (key != "reset-deselects") line.Fail("unknown option " + key);
                    if (value != "yes" && value != "no") line.Fail("reset-deselects is yes or no");
                    description.resetDeselectsApplication = value == "yes";
                }
            } else if (!line.options.empty()) {
                line.Fail("expected hex");
            }
            if (line.words.empty()) line.Fail("expected hex");
            SimBytes bytes;
            for (const auto& word : line.words) {
                const SimBytes part = line.Hex(word);
                // Words are joined, so "3B 8A" and "3B8A" give the same bytes.
                bytes.insert(bytes.end(), part.begin(), part.end());
            }
            if (keyword == "atr") {
                description.atr = bytes;
                atrGiven = true;
            }
            if (keyword == "uid") description.uid = bytes;
            if (keyword == "application") description.application = bytes;
            if (keyword == "log") description.log.push_back(bytes);
        } else if (keyword == "applet-version") {
            if (!line.options.empty()) line.Fail("expected hex");
            SimBytes bytes;
            for (const auto& word : line.words) {
                const SimBytes part = line.Hex(word);
                bytes.insert(bytes.end(), part.begin(), part.end());
            }
            // A line without hex is allowed here, unlike atr and its kind: it sets a version that
            // is present but empty, which differs from having no such line. ToText keeps the two
            // apart by testing for presence.
            description.appletVersion = bytes;
        } else if (keyword == "applet-status") {
            line.OnlyWords(1);
            // The status is decimal, so "10" is ten and not 0x10; ToText writes it the same way.
            description.appletStatus = static_cast<uint8_t>(line.Number(line.words[0], 255));
            for (const auto& [key, value] : line.options) {
                if (key == "lock-on-block") {
                    if (value != "yes" && value != "no") line.Fail("lock-on-block is yes or no");
                    description.lockOnBlock = value == "yes";
                } else if (key == "ignore-writes") {
                    if (value != "yes" && value != "no") line.Fail("ignore-writes is yes or no");
                    description.appletStatusIgnoresWrites = value == "yes";
                } else if (!TakeRule(line, key, value, {{"write", &description.appletStatusWrite}})) {
                    line.Fail("unknown option " + key);
                }
            }
        } else if (keyword == "authentication") {
            line.OnlyWords(0);
            SimAuthenticationDescription authentication;
            // Needed because keySize alone can't show whether the option was given, and the first
            // generation refuses the option itself.
            bool sized = false;
            for (const auto& [key, value] : line.options) {
                if (key == "generation") {
                    authentication.generation = static_cast<uint8_t>(line.Number(value, 2));
                } else if (key == "key-size") {
                    authentication.keySize = line.Number(value, 32);
                    sized = true;
                } else if (key == "keys") {
                    if (value != "objects") line.Fail("keys=objects or no keys option");
                    authentication.keysFromObjects = true;
                } else {
                    line.Fail("unknown option " + key);
                }
            }
            // Generation 1 fits without key-size, so "generation=1 key-size=16" fails. Generation
            // 2 fits with 16 or 32, so 24 fails although Number lets it pass. A generation of 0
            // also gets through Number and matches neither case. The test waits for the end of the
            // loop because the options may come in either order.
            const bool fits = authentication.generation == 1 ? !sized : authentication.generation == 2 && (authentication.keySize == 16 || authentication.keySize == 32);
            if (!fits) line.Fail("generation=1, or generation=2 with key-size 16 or 32");
            if (authentication.keysFromObjects && authentication.generation != 1)
                line.Fail("keys=objects is a first-generation option");
            description.authentication = authentication;
        } else if (keyword == "mf") {
            line.OnlyWords(0);
            for (const auto& [key, value] : line.options) {
                if (key == "create") {
                    description.createFile = line.Rule(value);
                } else if (key == "attributes") {
                    description.masterAttributes = line.Hex(value);
                } else {
                    line.Fail("unknown option " + key);
                }
            }
        } else if (keyword == "objects") {
            ParseRules(line, {{"create", &description.createObject}});
        } else if (keyword == "created-files") {
            auto& rules = description.createdFiles;
            ParseRules(line, {{"create", &rules.create}, {"read", &rules.read}, {"update", &rules.update},
                              {"delete", &rules.remove}});
        } else if (keyword == "created-objects") {
            auto& rules = description.createdObjects;
            ParseRules(line, {{"read", &rules.read}, {"update", &rules.update}, {"change", &rules.change},
                              {"reset", &rules.reset}});
        } else if (keyword == "df") {
            description.files.push_back(ParseFile(line, true));
        } else if (keyword == "ef") {
            description.files.push_back(ParseEf(line));
        } else if (keyword == "pin") {
            description.pins.push_back(ParsePin(line));
        } else if (keyword == "object") {
            description.objects.push_back(ParseObject(line));
        } else if (keyword == "chip" || keyword == "chip-memory" || keyword == "package" || keyword == "installed" ||
                   keyword == "store-data") {
            ParseChipLine(line, description);
        } else {
            line.Fail("unknown keyword");
        }
    }
    // A chip without an atr line gets the blank ATR in place of the description's default; an
    // explicit atr line wins wherever it stands.
    if (description.chip && !atrGiven) description.atr = SimChipDescription::BlankAtr();
    return description;
}

SimCardDescription SimCardDescription::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read the card description " + path);
    std::stringstream text;
    // For an empty file nothing is inserted and the stream is marked as failed, but str() still
    // returns the empty text, and Parse then yields the defaults.
    text << in.rdbuf();
    return Parse(text.str());
}

// Writes a canonical form: the order is fixed, hex is joined into one word, and comments or
// spacing of a text read earlier are not kept. An option added here needs its counterpart in
// Parse, which rejects keys it doesn't know.
std::string SimCardDescription::ToText() const {
    std::ostringstream out;
    out << "atr " << SimToHex(atr) << "\n";
    out << "uid " << SimToHex(uid) << "\n";
    if (!application.empty()) {
        out << "application " << SimToHex(application) << (resetDeselectsApplication ? " reset-deselects=yes" : "")
            << "\n";
    }
    // The conversion to unsigned matters for byte fields: a uint8_t sent to a stream is printed as
    // a character, not as a number.
    out << "applet-status " << unsigned(appletStatus) << RuleOption("write", appletStatusWrite)
        << (lockOnBlock ? " lock-on-block=yes" : "") << (appletStatusIgnoresWrites ? " ignore-writes=yes" : "") << "\n";
    if (appletVersion) out << "applet-version " << SimToHex(*appletVersion) << "\n";
    if (authentication) {
        out << "authentication generation=" << unsigned(authentication->generation);
        // Left out for generation 1, because Parse refuses a key-size there.
        if (authentication->generation == 2) out << " key-size=" << authentication->keySize;
        if (authentication->keysFromObjects) out << " keys=objects";
        out << "\n";
    }
    out << "mf" << RuleOption("create", createFile);
    if (!masterAttributes.empty()) out << " attributes=" << SimToHex(masterAttributes);
    out << "\n";
    out << "objects" << RuleOption("create", createObject) << "\n";
    out << "created-files" << RuleOption("create", createdFiles.create) << RuleOption("read", createdFiles.read)
        << RuleOption("update", createdFiles.update) << RuleOption("delete", createdFiles.remove) << "\n";
    out << "created-objects" << RuleOption("read", createdObjects.read)
        << RuleOption("update", createdObjects.update) << RuleOption("change", createdObjects.change)
        << RuleOption("reset", createdObjects.reset) << "\n";
    for (const auto& file : files) {
        out << (file.folder ? "df " : "ef ") << file.path;
        if (!file.descriptor.empty()) out << " descriptor=" << SimToHex(file.descriptor);
        if (!file.securityAttributes.empty()) out << " attributes=" << SimToHex(file.securityAttributes);
        // ParseFile rejects these options on a df line, so writing them for a folder would make
        // the text unreadable.
        if (!file.folder) {
            if (!file.content.empty()) out << " content=" << SimToHex(file.content);
            if (file.size) out << " size=" << *file.size;
            if (!file.sizeInFcp) out << " open-size";
            if (file.sfi) out << " sfi=" << SimToHex({*file.sfi});
            out << RuleOption("read", file.read) << RuleOption("update", file.update);
        }
        out << RuleOption("create", file.create) << RuleOption("delete", file.remove) << "\n";
    }
    for (const auto& pin : pins) {
        out << "pin " << SimToHex({pin.reference}) << " value=" << pin.value << " tries=" << unsigned(pin.triesLeft)
            << "/" << unsigned(pin.maxTries) << " length=" << unsigned(pin.minLength) << "-"
            << unsigned(pin.maxLength) << " a5=" << SimToHex(pin.a5);
        if (!pin.securityAttributes.empty()) out << " attributes=" << SimToHex(pin.securityAttributes);
        out << RuleOption("read", pin.read) << RuleOption("update", pin.update) << RuleOption("change", pin.change)
            << RuleOption("reset", pin.reset) << "\n";
    }
    for (const auto& object : objects) {
        out << "object " << SimToHex(object.reference);
        if (!object.templates.empty()) out << " " << SimToHex(object.templates);
        out << RuleOption("read", object.read) << RuleOption("update", object.update)
            << RuleOption("change", object.change) << RuleOption("reset", object.reset) << "\n";
    }
    // Objects and chip lines don't depend on each other; what matters is the order inside
    // WriteChip.
    if (chip) WriteChip(out, *chip);
    for (const auto& command : log) out << "log " << SimToHex(command) << "\n";
    return out.str();
}

void SimCardDescription::Save(const std::string& path) const {
    // Written beside and renamed, so a reader never sees half a description.
    const std::string temporary = path + ".part";
    {
        // The temporary name is the full path plus a suffix, so both files are in the same folder
        // and the rename doesn't have to cross file systems. The inner scope closes the stream
        // before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << ToText();
        // One check covers a failed open, a failed write and a failed flush, since the stream
        // keeps its error state. Flushing first brings out errors of buffered data while path
        // still holds the previous description.
        if (!out.flush()) throw std::runtime_error("cannot write the card description " + path);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot write the card description " + path);
    }
}
