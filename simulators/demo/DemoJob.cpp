/*
 * Builds the personalisation inputs as text or card description and leaves the writing to the
 * caller. JobXml turns the fixed holder table into one XML string, passing free text through
 * Escape and binary or coded values through hex. The keys are drawn anew on each call and appear
 * in the returned settings text alone, so a caller must keep that text.
 */
#include "simulators/demo/DemoJob.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "simulators/card/SimChip.h"
#include "simulators/demo/DemoCard.h"

namespace DemoJob {

namespace {

// A single pass over the input, so the ampersand of a replacement is not escaped again. Quotes
// stay as they are, which suits element text but not attribute values. The bytes of UTF-8 letters
// such as those in "Šimić" match none of the cases and pass unchanged.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Inserts the text as it is, so the caller escapes it first unless it is hex.
std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

// The hex of the character codes, not of a number: "123456" becomes 313233343536.
std::string TextHex(const std::string& text) { return SimToHex(SimBytes(text.begin(), text.end())); }

SimBytes RandomKey() {
    SimBytes key(16);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no random bytes");
    return key;
}

struct Holder {
    const char* id;
    const char* serialNumber;  // characters 12 to 19 the card's own serial number
    // Element name and plain text, written in this order; a field a holder lacks is simply left
    // out of the job.
    std::vector<std::pair<const char*, const char*>> texts;
    bool portrait;
};

const Holder kHolders[] = {
    {"DEMO-0001",
     "DEMO-JOB-001A0B0C0D01-X",
     {{"CardNumber", "445566778"},
      {"IssueDate", "2025-03-01"},
      {"ExpirationDate", "2030-03-01"},
      {"FirstName", "Marko"},
      {"LastName", "Horvat"},
      {"BirthDate", "1985-11-02"},
      {"BirthPlace", "Rijeka"},
      {"Gender", "M"},
      {"Oib", "69435151530"},
      {"Employer", "Pravenna d.d."},
      {"Department", "Prodaja"},
      {"Function", "Voditelj prodaje"},
      {"ReferenceNumber", "P-1042"},
      {"Issuer", "Pravenna"},
      {"IssuingState", "HRV"}},
     true},
    {"DEMO-0002",
     "DEMO-JOB-0020A0B0C0D2-X",
     {{"CardNumber", "445566779"},
      {"FirstName", "Ivana"},
      {"LastName", "Šimić"},
      {"BirthDate", "1992-06-14"},
      {"Employer", "Pravenna d.d."},
      {"Department", "Razvoj"}},
     false},
};

}  // namespace

SimCardDescription FreshCard() {
    SimCardDescription card = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    // Set after the applet's description is made, so that the card answers with this value.
    card.atr = SimHex(kFreshCardAtr);
    return card;
}

std::string JobXml() {
    std::string cards;
    for (const Holder& holder : kHolders) {
        std::string chip = Element("SerialNumber", TextHex(holder.serialNumber));
        for (const auto& [name, text] : holder.texts) chip += Element(name, Escape(text));
        // Hex needs no escaping but takes two characters for each byte of the picture.
        if (holder.portrait) chip += Element("Picture", SimToHex(DemoCard::DrawPortrait(240, 320, 2)));
        chip += "<Pins><Pin type=\"1\">" + Element("InitialValue", TextHex("123456")) + "</Pin></Pins>";
        // The id goes into an attribute unescaped, so ids in the table must stay free of quotes,
        // ampersands and angle brackets.
        cards += std::string("<Card Id=\"") + holder.id + "\"><ContactChipData>" + chip + "</ContactChipData></Card>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job Id=\"DEMO\">" + cards + "</Job>\n";
}

std::string PersonalizationSettings(const std::string& section) {
    return "[" + section + "]\nPersoEncKey = " + SimToHex(RandomKey()) + "\nPersoMacKey = " + SimToHex(RandomKey()) +
           "\n";
}

}  // namespace DemoJob
