/*
 * Turns the demo's readable card text into a full card description. Expand first goes through the
 * text line by line, collecting the demo's own lines and passing the rest to the card description
 * parser under unchanged line numbers. It then builds the files: record fields as TLV, portraits
 * and certificates made on the spot. Finally it merges them with the parsed files by line number.
 * Bad demo lines end in Fail, some of them only while the files are built.
 */
#include "simulators/demo/DemoCard.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "simulators/card/SimTlv.h"

namespace DemoCard {

namespace {

// Field words of the two record files, in the order of their tags 01, 02, ...
const std::vector<std::string> kIdentityFields = {
    "first-name", "last-name",  "birth-date", "birth-place",      "gender",     "residence", "oib",
    "employer",   "department", "function",   "reference-number", "additional", "nationality"};
// Position sets the tag, so inserting a field in the middle renumbers those after it:
// expiration-date, third here, is written under 03.
const std::vector<std::string> kCardDataFields = {"card-number", "issue-date", "expiration-date", "issuer",
                                                  "issuing-state"};

constexpr const char* kIdentityPath = "CD00CD01";
constexpr const char* kPicturePath = "CD00CD02";
constexpr const char* kCardDataPath = "CD00CD03";

[[noreturn]] void Fail(int number, const std::string& why) {
    throw std::invalid_argument("demo card line " + std::to_string(number) + ": " + why);
}

// The carriage return is stripped too, because getline leaves it at the end of each line of a text
// with CR LF endings.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A record file: the outer tag holding one item per field, every field
// written (an absent one empty), tags 01, 02, ... in field order.
SimBytes Record(uint8_t outerTag, const std::vector<std::string>& fields,
                const std::map<std::string, std::string>& values) {
    // Tags come from the index, so the thirteen identity fields run from 01 to 0D. A list must
    // stay under 31 fields: 1F would announce a longer tag to SimTlvParse.
    SimBytes items;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto found = values.find(fields[i]);
        const std::string value = found == values.end() ? "" : found->second;
        const SimBytes item = SimTlvEncode({static_cast<uint8_t>(i + 1)}, SimBytes(value.begin(), value.end()));
        items.insert(items.end(), item.begin(), item.end());
    }
    return SimTlvEncode({outerTag}, items);
}

// Gathers the lines of one record file while the text is read, since its fields may be scattered.
// A firstLine of 0 means that no line named the record; real line numbers start at 1.
struct RecordLines {
    const std::vector<std::string>* fields;
    uint8_t outerTag;
    const char* path;
    std::map<std::string, std::string> values;
    int firstLine = 0;  // where the file goes
};

}  // namespace

// Reads the text on its own, without Expand's checks: unknown fields are passed over and a
// repeated one overwrites the earlier value. The outer Trim drops the joining blank when only one
// of the two names is given.
std::string HolderName(const std::string& text) {
    std::map<std::string, std::string> names;
    std::istringstream lines(text);
    std::string raw;
    while (std::getline(lines, raw)) {
        std::istringstream words(raw);
        std::string keyword, field, rest;
        words >> keyword >> field;
        if (keyword != "identity" || (field != "first-name" && field != "last-name")) continue;
        std::getline(words, rest);
        names[field] = Trim(rest);
    }
    const std::string name = Trim(names["first-name"] + " " + names["last-name"]);
    return name.empty() ? "Demo Holder" : name;
}

SimCardDescription Expand(const std::string& text) {
    RecordLines identity{&kIdentityFields, 0x01, kIdentityPath, {}, 0};
    RecordLines cardData{&kCardDataFields, 0x04, kCardDataPath, {}, 0};
    struct Generated {
        int line;
        std::string kind;  // "photo" or "certificate"
        std::string path;
        std::string argument;
    };
    std::vector<Generated> generated;

    // The card's own lines go on with the demo's lines blanked, so that the
    // card description's messages keep their line numbers.
    std::string cardText;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        std::istringstream words(raw);
        std::string keyword;
        words >> keyword;
        if (keyword == "identity" || keyword == "card-data") {
            RecordLines& record = keyword == "identity" ? identity : cardData;
            std::string field;
            words >> field;
            // A line without a field word fails here too, since the empty string is in neither
            // list.
            if (std::find(record.fields->begin(), record.fields->end(), field) == record.fields->end()) {
                Fail(number, "unknown " + keyword + " field '" + field + "'");
            }
            std::string rest;
            std::getline(words, rest);
            // Presence is tested rather than content, so a field given with an empty value still
            // counts as given.
            if (record.values.count(field) != 0) Fail(number, field + " given twice");
            record.values[field] = Trim(rest);
            if (record.firstLine == 0) record.firstLine = number;
            cardText += "\n";
        } else if (keyword == "photo") {
            std::string size, look, extra;
            words >> size >> look >> extra;
            // Only a prefix is accepted, as rfind searching from position 0 can match nowhere
            // else; extra catches a fourth word on the line.
            if (!extra.empty() || (!look.empty() && look.rfind("look=", 0) != 0)) {
                Fail(number, "expected: photo <width>x<height> [look=<n>]");
            }
            // Size and look are joined for the later parse: "240x320 look=2" is kept as "240x320
            // 2".
            generated.push_back({number, keyword, kPicturePath, size + (look.empty() ? "" : " " + look.substr(5))});
            cardText += "\n";
        } else if (keyword == "certificate") {
            std::string path, use;
            words >> path >> use;
            if (path.empty() || (use != "authentication" && use != "signature")) {
                Fail(number, "expected: certificate <path> authentication|signature");
            }
            generated.push_back({number, keyword, path, use});
            cardText += "\n";
        } else {
            cardText += raw + "\n";
        }
    }

    SimCardDescription description = SimCardDescription::Parse(cardText);

    // Each made file goes after the files described above its line: the
    // description lists parents before children, and so do we.
    std::vector<std::pair<int, SimFileDescription>> made;
    // The records are added before the photos and certificates whatever their lines, which is why
    // made has to be sorted further down.
    for (RecordLines* record : {&identity, &cardData}) {
        if (record->firstLine == 0) continue;
        made.emplace_back(record->firstLine,
                          SimFileDescription::Ef(record->path, Record(record->outerTag, *record->fields, record->values)));
    }
    std::unique_ptr<CertificateIssuer> issuer;
    // Taken from the whole text, so identity lines below a certificate line still name its holder.
    const std::string holder = HolderName(text);
    for (const Generated& item : generated) {
        if (item.kind == "photo") {
            int width = 0, height = 0, look = 0;
            char by = 0;
            std::istringstream size(item.argument);
            // For "240x320" the stream yields 240, then the character x, then 320. The limits are
            // checked here, before anything is drawn.
            if (!(size >> width >> by >> height) || by != 'x' || width < 16 || height < 16 || width > 1000 ||
                height > 1000) {
                Fail(item.line, "expected: photo <width>x<height> [look=<n>]");
            }
            std::string rest;
            if (size >> rest) {
                // used tells how much of the word stoi consumed, so "2a" fails with 1 of 2
                // characters. After an exception it is 0, which never equals the size of rest, as
                // a word that was read is not empty.
                size_t used = 0;
                try {
                    look = std::stoi(rest, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used != rest.size() || look < 0 || look >= PortraitLooks()) {
                    Fail(item.line, "a portrait look is 0 to " + std::to_string(PortraitLooks() - 1));
                }
            }
            made.emplace_back(item.line,
                              SimFileDescription::Ef(item.path, SimTlvEncode({0x02}, DrawPortrait(width, height, look))));
        } else {
            // Made at the first certificate line, so a card without any costs no key generation,
            // and shared afterwards so that all its certificates have the same authority.
            if (!issuer) issuer = std::make_unique<CertificateIssuer>(holder);
            made.emplace_back(item.line, SimFileDescription::Ef(item.path, SimTlvEncode({0x03}, issuer->Issue(item.argument))));
        }
    }
    std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Where a made file goes among the described ones: after every described
    // file that stood above it in the text. The parser keeps the order of its
    // lines, so counting the file lines above is enough.
    std::vector<int> fileLines;
    {
        // Each input line put exactly one line into cardText, blank or not, so at counts the same
        // numbers as the made files carry.
        std::istringstream again(cardText);
        int at = 0;
        while (std::getline(again, raw)) {
            ++at;
            std::istringstream words(raw);
            std::string keyword;
            words >> keyword;
            if (keyword == "ef" || keyword == "df") fileLines.push_back(at);
        }
    }
    std::vector<SimFileDescription> files;
    size_t next = 0;
    for (size_t i = 0; i <= description.files.size(); ++i) {
        const int boundary = i < fileLines.size() ? fileLines[i] : INT32_MAX;
        while (next < made.size() && made[next].first < boundary) files.push_back(made[next++].second);
        if (i < description.files.size()) files.push_back(description.files[i]);
    }
    description.files = std::move(files);
    return description;
}

}  // namespace DemoCard
