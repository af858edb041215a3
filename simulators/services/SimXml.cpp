/*
 * Parses an XML document held in a string into a tree of SimXmlElement by recursive descent, and
 * escapes text for writing XML. SimParseXml makes a Reader, whose single position pos_ moves
 * forward through the text: Document skips the prolog, and Element reads one element and calls
 * itself for the children. A helper that meets bad input throws Failure, which SimParseXml turns
 * into an error text and nullopt, so no partial tree gets out. Namespace declarations travel down
 * the recursion as a map copied at each level.
 */
#include "simulators/services/SimXml.h"

#include <cctype>
#include <map>
#include <stdexcept>

namespace {

// Element recurses once per level, so this bounds the stack use. The root has depth 0, hence 65
// levels pass and the 66th is refused.
constexpr int kMaxDepth = 64;

// A type of its own lets SimParseXml catch malformed input alone; other exceptions, such as a
// failed allocation, pass through to the caller.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A byte with the high bit set counts as a letter, so UTF-8 names pass without being decoded. The
// cast is needed because isalpha is undefined for a negative char.
bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || (c & 0x80); }
bool NameChar(char c) {
    return NameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

void AppendUtf8(std::string& out, unsigned long code) {
    // Zero, surrogates and values past the Unicode range are refused. Below, each range splits the
    // code into groups of six bits: 20AC in hex becomes the bytes E2, 82, AC.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) throw Failure("bad character reference");
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    SimXmlElement Document() {
        // A UTF-8 byte order mark is accepted only at the very start, so it is stepped over once,
        // before anything else.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
        SkipMisc();
        if (!At("<") || pos_ + 1 >= s_.size() || !NameStart(s_[pos_ + 1])) throw Failure("no root element");
        std::map<std::string, std::string> scope = {{"xml", "http://www.w3.org/XML/1998/namespace"}};
        SimXmlElement root = Element(scope, 0);
        SkipMisc();
        if (pos_ != s_.size()) throw Failure("content after the root element");
        return root;
    }

private:
    // At the end of the text the comparison sees an empty string and is false, so callers need no
    // bounds check first. pos_ must not exceed the size, or compare throws.
    bool At(const char* token) const { return s_.compare(pos_, std::char_traits<char>::length(token), token) == 0; }
    void Expect(const char* token) {
        if (!At(token)) throw Failure(std::string("expected ") + token);
        pos_ += std::char_traits<char>::length(token);
    }
    void SkipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    void SkipPast(const char* end) {
        const size_t found = s_.find(end, pos_);
        if (found == std::string::npos) throw Failure(std::string("unterminated, no ") + end);
        pos_ = found + std::char_traits<char>::length(end);
    }
    // Whitespace, comments and processing instructions (the declaration too).
    void SkipMisc() {
        for (;;) {
            SkipSpace();
            if (At("<?")) {
                SkipPast("?>");
            } else if (At("<!--")) {
                SkipPast("-->");
            } else if (At("<!")) {
                throw Failure("document type declarations are not accepted");
            } else {
                return;
            }
        }
    }
    std::string Name() {
        if (pos_ >= s_.size() || !NameStart(s_[pos_])) throw Failure("expected a name");
        const size_t start = pos_;
        while (pos_ < s_.size() && NameChar(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // Decodes one reference after '&'.
    void Reference(std::string& out) {
        const size_t end = s_.find(';', pos_);
        // The cap of 12 characters also limits the number: at most ten hex digits can follow "#x",
        // which a 64-bit unsigned long holds.
        if (end == std::string::npos || end - pos_ > 12) throw Failure("unterminated reference");
        const std::string ref = s_.substr(pos_, end - pos_);
        pos_ = end + 1;
        static const std::map<std::string, char> named = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        if (const auto it = named.find(ref); it != named.end()) {
            out += it->second;
            return;
        }
        if (ref.empty() || ref[0] != '#') throw Failure("unknown entity &" + ref + ";");
        // A bare "#x" is not taken as hex: its x then fails the decimal digit test. For "#x41" the
        // digits are 41 and the loop gives 4 * 16 + 1 = 65, the letter A.
        const bool hex = ref.size() > 2 && ref[1] == 'x';
        const std::string digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) throw Failure("unknown entity &" + ref + ";");
        unsigned long code = 0;
        for (char c : digits) {
            const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
            if (!ok) throw Failure("bad character reference");
            code = code * (hex ? 16 : 10) +
                   static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        AppendUtf8(out, code);
    }
    std::string AttributeValue() {
        if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) throw Failure("expected a quoted value");
        const char quote = s_[pos_++];
        std::string value;
        while (pos_ < s_.size() && s_[pos_] != quote) {
            const char c = s_[pos_++];
            if (c == '<') throw Failure("'<' in an attribute value");
            if (c == '&') {
                Reference(value);
            } else {
                value += c;
            }
        }
        if (pos_ >= s_.size()) throw Failure("unterminated attribute value");
        ++pos_;
        return value;
    }
    static std::string Resolve(const std::map<std::string, std::string>& scope, const std::string& prefix,
                               bool useDefault) {
        // An attribute without a prefix belongs to no namespace, while an element without one
        // takes the default declaration if there is one.
        if (prefix.empty() && !useDefault) return "";
        const auto it = scope.find(prefix);
        if (it == scope.end()) {
            if (prefix.empty()) return "";
            throw Failure("undeclared prefix " + prefix);
        }
        return it->second;
    }

    // scope is a copy, so what this element declares reaches its descendants but not its siblings.
    SimXmlElement Element(std::map<std::string, std::string> scope, int depth) {
        if (depth > kMaxDepth) throw Failure("elements nested too deep");
        Expect("<");
        SimXmlElement element;
        element.name = Name();
        for (;;) {
            const size_t before = pos_;
            SkipSpace();
            if (At("/>") || At(">")) break;
            if (pos_ == before) throw Failure("expected a blank before an attribute");
            const std::string name = Name();
            SkipSpace();
            Expect("=");
            SkipSpace();
            const std::string value = AttributeValue();
            for (const auto& [other, ignored] : element.attributes) {
                if (other == name) throw Failure("attribute " + name + " twice");
            }
            if (name == "xmlns") scope[""] = value;
            if (name.compare(0, 6, "xmlns:") == 0) scope[name.substr(6)] = value;
            element.attributes.emplace_back(name, value);
        }
        // Prefixes are resolved only after the whole tag is read, because a declaration may stand
        // behind an attribute that uses it, and the element's own prefix may be declared in its
        // own tag.
        const size_t colon = element.name.find(':');
        const std::string prefix = colon == std::string::npos ? "" : element.name.substr(0, colon);
        element.localName = colon == std::string::npos ? element.name : element.name.substr(colon + 1);
        if (element.localName.empty() || element.localName.find(':') != std::string::npos) {
            throw Failure("bad element name " + element.name);
        }
        element.nameSpace = Resolve(scope, prefix, true);
        for (const auto& [name, ignored] : element.attributes) {
            const size_t c = name.find(':');
            // The result is dropped; the call is there to refuse an undeclared prefix.
            // Declarations themselves are exempt, as xmlns is not in the map.
            if (c != std::string::npos && name.compare(0, c, "xmlns") != 0) Resolve(scope, name.substr(0, c), false);
        }
        if (At("/>")) {
            pos_ += 2;
            return element;
        }
        Expect(">");
        for (;;) {
            if (pos_ >= s_.size()) throw Failure("unterminated element " + element.name);
            if (At("</")) {
                pos_ += 2;
                // Names are compared as written, so the prefix must match too, even if another one
                // stands for the same namespace.
                if (Name() != element.name) throw Failure("mismatched end tag of " + element.name);
                SkipSpace();
                Expect(">");
                return element;
            }
            if (At("<!--")) {
                SkipPast("-->");
            } else if (At("<![CDATA[")) {
                pos_ += 9;
                const size_t end = s_.find("]]>", pos_);
                if (end == std::string::npos) throw Failure("unterminated CDATA");
                // CDATA is copied as it stands, so an ampersand inside it starts no reference.
                element.text.append(s_, pos_, end - pos_);
                pos_ = end + 3;
            } else if (At("<?")) {
                SkipPast("?>");
            } else if (At("<")) {
                element.children.push_back(Element(scope, depth + 1));
            } else if (s_[pos_] == '&') {
                ++pos_;
                Reference(element.text);
            } else {
                // Text on both sides of a child runs together: x, a child, then y gives "xy".
                // Blanks are kept.
                element.text += s_[pos_++];
            }
        }
    }

    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace

const SimXmlElement* SimXmlElement::Child(const std::string& local) const {
    for (const auto& child : children) {
        // Namespaces are ignored here, and the pointer is good only while children stays
        // unchanged.
        if (child.localName == local) return &child;
    }
    return nullptr;
}

std::optional<SimXmlElement> SimParseXml(const std::string& document, std::string& error) {
    try {
        error.clear();
        return Reader(document).Document();
    } catch (const Failure& failure) {
        error = failure.what();
        return std::nullopt;
    }
}

std::string SimXmlEscape(const std::string& text) {
    std::string out;
    // Each character is looked at once, so the ampersands put in are not escaped again.
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}
