#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zor::Middleware::Terminal {

// Looks at the raw bytes of an XML document, in chunks of any size, before
// the XML runtime reads them, and refuses what the runtime would otherwise
// take silently and wrongly:
//  - a document type declaration or any other "<!" declaration (the runtime
//    neither validates nor expands one; its entities would just vanish),
//  - an entity reference other than the five predefined ones (dropped by the
//    runtime) and a character reference to no character (&#0; cuts the text),
//  - a NUL byte (cuts the text),
//  - anything but a UTF-8 byte-order mark and whitespace before the first '<'
//    (a compressed file would be inflated unchecked).
// Comments, CDATA sections and processing instructions pass as written.
class XmlInputScreen {
public:
    // Screens the next bytes; false once anything was refused (and from then on).
    bool Feed(const char* data, size_t size);
    bool Refused() const { return state_ == State::Refused; }

private:
    enum class State { Prolog, Text, Markup, Comment, CData, Instruction, Reference, Refused };

    void Step(char c);
    void StepProlog(char c);
    void StepMarkup(char c);
    void StepReference(char c);
    bool ReferenceAllowed() const;

    State state_ = State::Prolog;
    size_t offset_ = 0;    // bytes seen so far while in the prolog
    size_t bomBytes_ = 0;  // how many of them began a byte-order mark
    std::string pending_;  // what follows '<' or '&' until it is decided
    uint8_t lastTwo_[2] = {0, 0};  // for the end of a comment, CDATA or instruction
};

}  // namespace Zor::Middleware::Terminal
