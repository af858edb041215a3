/*
 * Walks a document byte by byte through a state machine that starts in the prolog, returns to text
 * after each finished construct and can end in refusal. Feed passes each byte to Step, which
 * handles simple transitions itself and hands the prolog, markup openings and references to their
 * own methods. All progress lives in members, so a construct may be split between chunks. One
 * screen serves one document, fed in order, since nothing resets the state.
 */
#include "services/XmlInputScreen.h"

#include <cstring>

namespace Zor::Middleware::Terminal {

namespace {

// Longer forms are refused even when zeros pad a valid number: "#x0010FFFF" has exactly 10
// characters and passes, one more zero does not.
constexpr size_t LongestReference = 10;  // "#x10FFFF" and the named ones fit

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether `part` is how `whole` begins (the bytes seen so far may be a start of it).
bool IsStartOf(const std::string& part, const char* whole) {
    return part.size() <= std::strlen(whole) && std::strncmp(whole, part.c_str(), part.size()) == 0;
}

}  // namespace

bool XmlInputScreen::Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size && state_ != State::Refused; ++i) {
        Step(data[i]);
    }
    return state_ != State::Refused;
}

void XmlInputScreen::Step(char c) {
    // Tested ahead of the state, so a NUL is refused inside comments and CDATA too.
    if (c == '\0') {
        state_ = State::Refused;
        return;
    }
    const auto u = static_cast<uint8_t>(c);
    switch (state_) {
        case State::Prolog:
            StepProlog(c);
            return;
        case State::Text:
            if (c == '<') {
                state_ = State::Markup;
                pending_.clear();
            } else if (c == '&') {
                state_ = State::Reference;
                pending_.clear();
            }
            return;
        case State::Markup:
            StepMarkup(c);
            return;
        case State::Comment:
            if (c == '>' && lastTwo_[0] == '-' && lastTwo_[1] == '-') state_ = State::Text;
            break;
        case State::CData:
            if (c == '>' && lastTwo_[0] == ']' && lastTwo_[1] == ']') state_ = State::Text;
            break;
        case State::Instruction:
            if (c == '>' && lastTwo_[1] == '?') state_ = State::Text;
            break;
        case State::Reference:
            StepReference(c);
            return;
        case State::Refused:
            return;
    }
    // Only the comment, CDATA and instruction states break out of the switch to reach this
    // history; the others return.
    lastTwo_[0] = lastTwo_[1];
    lastTwo_[1] = u;
}

void XmlInputScreen::StepProlog(char c) {
    static const char Bom[] = "\xEF\xBB\xBF";
    // The two counters are equal only while every byte so far belonged to the mark, so one that
    // follows whitespace is refused.
    if (offset_ == bomBytes_ && bomBytes_ < 3 && c == Bom[bomBytes_]) {
        ++bomBytes_;
        ++offset_;
        return;
    }
    ++offset_;
    if (bomBytes_ != 0 && bomBytes_ != 3) {
        state_ = State::Refused;  // a broken byte-order mark
    } else if (c == '<') {
        state_ = State::Markup;
        pending_.clear();
    } else if (!IsSpace(c)) {
        state_ = State::Refused;
    }
}

void XmlInputScreen::StepMarkup(char c) {
    if (pending_.empty() && c == '?') {
        state_ = State::Instruction;
        // Cleared so that the opening '?' cannot also close the instruction, as in "<?>".
        lastTwo_[0] = lastTwo_[1] = 0;
        return;
    }
    if (pending_.empty() && c != '!') {
        // An ordinary tag; its name and attributes are screened as text.
        state_ = State::Text;
        // The byte is replayed as text because it may itself be '<' or '&'.
        Step(c);
        return;
    }
    pending_ += c;
    if (pending_ == "!--") {
        state_ = State::Comment;
        lastTwo_[0] = lastTwo_[1] = 0;
    } else if (pending_ == "![CDATA[") {
        state_ = State::CData;
        lastTwo_[0] = lastTwo_[1] = 0;
    } else if (!IsStartOf(pending_, "!--") && !IsStartOf(pending_, "![CDATA[")) {
        state_ = State::Refused;  // <!DOCTYPE, <!ENTITY, ...
    }
}

void XmlInputScreen::StepReference(char c) {
    if (c != ';') {
        pending_ += c;
        if (pending_.size() > LongestReference) state_ = State::Refused;
        return;
    }
    state_ = ReferenceAllowed() ? State::Text : State::Refused;
}

bool XmlInputScreen::ReferenceAllowed() const {
    for (const char* name : {"amp", "lt", "gt", "quot", "apos"}) {
        if (pending_ == name) return true;
    }
    if (pending_.size() < 2 || pending_[0] != '#') return false;
    const bool hex = pending_[1] == 'x';
    const size_t first = hex ? 2 : 1;
    // "&#x;" has no digits.
    if (first == pending_.size()) return false;
    uint32_t value = 0;
    for (size_t i = first; i < pending_.size(); ++i) {
        const char d = pending_[i];
        uint32_t digit;
        if (d >= '0' && d <= '9') {
            digit = static_cast<uint32_t>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
            digit = static_cast<uint32_t>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
            digit = static_cast<uint32_t>(d - 'A' + 10);
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + digit;
        // Checking after every digit keeps the next multiplication within 32 bits. For "#x41" the
        // value goes 4, then 4 * 16 + 1 = 65.
        if (value > 0x10FFFF) return false;
    }
    // No NUL, no surrogate halves: only references to real characters.
    return value != 0 && (value < 0xD800 || value > 0xDFFF);
}

}  // namespace Zor::Middleware::Terminal
