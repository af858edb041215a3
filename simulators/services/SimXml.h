#pragma once

// A small, strict XML reader for the simulated services: elements,
// attributes, character data, CDATA, comments and processing instructions,
// the five predefined entities and character references, namespaces resolved
// per element. No DTD. Any malformed input is refused with a reason, never
// read past its end.

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SimXmlElement {
    std::string name;       // as written, with its prefix
    std::string localName;  // without the prefix
    std::string nameSpace;  // the resolved namespace URI, empty when none
    std::vector<std::pair<std::string, std::string>> attributes;  // as written, values decoded
    std::vector<SimXmlElement> children;
    std::string text;  // the character data directly inside, decoded

    // The first child with this local name, or null.
    const SimXmlElement* Child(const std::string& local) const;
};

// The document's root element; nullopt with the reason in error otherwise.
std::optional<SimXmlElement> SimParseXml(const std::string& document, std::string& error);

// Text escaped for element content and attribute values.
std::string SimXmlEscape(const std::string& text);
