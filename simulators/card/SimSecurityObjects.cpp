/*
 * Keeps a simulated card's PINs, keys, certificates and environments as TLV templates and answers
 * the commands that read, write and use them. The constructor loads a card description into one
 * shared state and registers a handler for each instruction code; the handlers work on that state,
 * so a PIN written by PUT DATA is the one VERIFY compares next. A class table decides which
 * elements a write may carry and which a read leaves out. Tries left and PIN values live inside
 * the stored templates, while the verified flag is kept through the card. The accessors at the end
 * read the same state under its mutex.
 */
#include "simulators/card/SimSecurityObjects.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "simulators/card/SimIso.h"
#include "simulators/card/SimTlv.h"

namespace {

SimResponse Status(uint16_t sw) { return SimResponse::Status(sw); }

// An element a class allows in a template, with its fixed length (-1: any,
// -2: a constructed list) and whether the card keeps it to itself.
struct ElementRule {
    SimBytes tag;
    int length;
    // Consulted for the value template alone: GET DATA leaves such an element out without an
    // error, while Encode(true) still includes it.
    bool secret = false;
};

// What PUT DATA accepts for one kind of object. The class tag is the first two bytes of a
// three-byte reference, and the third byte tells objects of the class apart. The header rules
// apply to template A0, the value rules to the template tagged valueTag; a template with another
// tag is refused.
struct ClassRule {
    SimBytes classTag;
    SimBytes valueTag;
    std::vector<ElementRule> header;
    std::vector<ElementRule> value;  // empty: any list of templates (environments)
};

// Built on first use and never changed afterwards, so the pointers that ClassOf and RuleFor hand
// out from it stay valid while the program runs.
const std::vector<ClassRule>& Classes() {
    // The A1 list, which every class allows in its header.
    static const ElementRule rules{{0xA1}, -2};
    static const std::vector<ClassRule> classes = {
        {{0xBF, 0x81}, {0x7F, 0x41},
         {{{0x9A}, 1}, {{0x9B}, 1}, {{0x9C}, 2}, {{0x9D}, 2}, rules, {{0xA5}, -2}},
         {{{0x80}, 1}, {{0x81}, 1}, {{0x82}, -1, true}}},
        {{0xBF, 0x8A}, {0xA2},
         {{{0x9A}, 1}, {{0x9B}, 1}, rules, {{0x80}, 2}},
         {{{0x90}, -1, true}, {{0x91}, -1, true}, {{0x80}, 1}}},
        {{0xBF, 0x90}, {0x7F, 0x48},
         {{{0x9E}, 1}, rules, {{0x80}, 2}},
         {{{0x92}, -1, true}, {{0x93}, -1, true}, {{0x94}, -1, true}, {{0x95}, -1, true}, {{0x96}, -1, true},
          {{0x80}, 1}}},
        {{0xBF, 0x92}, {0x7F, 0x48},
         {{{0x9E}, 1}, rules, {{0x80}, 2}},
         {{{0x92}, -1, true}, {{0x93}, -1, true}, {{0x94}, -1, true}, {{0x95}, -1, true}, {{0x96}, -1, true},
          {{0x80}, 1}}},
        {{0xBF, 0xA0}, {0x7F, 0x49},
         {{{0x80}, 2}, rules},
         {{{0x81}, -1}, {{0x82}, -1}, {{0x80}, 1}, {{0x5F, 0x20}, -1}, {{0x5F, 0x4C}, -1}}},
        {{0xBF, 0xA2}, {0x7F, 0x49},
         {{{0x80}, 2}, rules},
         {{{0x81}, -1}, {{0x82}, -1}, {{0x83}, -1}, {{0x84}, -1}, {{0x85}, -1}, {{0x86}, -1}, {{0x87}, -1},
          {{0x80}, 1}, {{0x5F, 0x20}, -1}, {{0x5F, 0x4C}, -1}}},
        {{0xBF, 0xA1}, {0xA3},
         {{{0x80}, 2}, rules},
         {{{0x97}, -1}, {{0x98}, -1}, {{0x99}, -1}}},
        {{0xBF, 0xFB}, {0x7B},
         {rules, {{0xA5}, -2}},
         {}},
    };
    return classes;
}

const ClassRule* ClassOf(const SimBytes& reference) {
    // The length is checked first because the comparison below reads as many bytes of the
    // reference as the class tag has. BF 81 05 then matches the class BF 81, and a two-byte BF 81
    // matches none.
    if (reference.size() != 3) return nullptr;
    for (const auto& rule : Classes()) {
        if (std::equal(rule.classTag.begin(), rule.classTag.end(), reference.begin())) return &rule;
    }
    return nullptr;
}

const ElementRule* RuleFor(const std::vector<ElementRule>& rules, const SimBytes& tag) {
    for (const auto& rule : rules) {
        if (rule.tag == tag) return &rule;
    }
    return nullptr;
}

// Checks the elements of a template against the class; an environment's
// value template takes any list of templates.
bool CheckElements(const std::vector<ElementRule>& rules, const std::vector<SimTlv>& elements, bool anyTemplates) {
    // A tag may occur once in a template that follows element rules. The environment branch moves
    // on before this set is used, so an environment may hold several templates with the same tag.
    std::set<SimBytes> seen;
    for (const auto& element : elements) {
        if (anyTemplates) {
            if (!element.Constructed() || !SimTlvParse(element.value)) return false;
            continue;
        }
        if (!seen.insert(element.tag).second) return false;
        const ElementRule* rule = RuleFor(rules, element.tag);
        if (!rule) return false;
        // The markers -1 and -2 are negative and skip this test, which also keeps the cast to an
        // unsigned size from turning them into huge lengths.
        if (rule->length >= 0 && element.value.size() != static_cast<size_t>(rule->length)) return false;
        // A constructed list must parse as TLV. Beyond that, only A1 has its items looked at: each
        // must be tagged 8C, and one with another tag refuses the whole template.
        if (rule->length == -2) {
            const auto inner = SimTlvParse(element.value);
            if (!inner) return false;
            if (element.tag == SimBytes{0xA1}) {
                for (const auto& item : *inner) {
                    if (item.tag != SimBytes{0x8C}) return false;
                }
            }
        }
    }
    return true;
}

// One template kept parsed, with its elements in stored order. Encoding it again follows that
// order.
struct Held {
    SimBytes tag;
    std::vector<SimTlv> elements;
};

// A stored object with its access rules: read guards GET DATA, update guards writing a value to an
// object that exists, change guards CHANGE REFERENCE DATA and reset guards RESET RETRY COUNTER.
struct Object {
    SimBytes reference;
    std::vector<Held> templates;
    SimAccessRule read, update, change, reset;

    // The pointer leads into the vector, so it must not be kept across a Merge that adds a
    // template.
    Held* Find(const SimBytes& tag) {
        for (auto& t : templates) {
            if (t.tag == tag) return &t;
        }
        return nullptr;
    }
    // Casting const away is sound here because the other Find changes nothing, and the result is
    // const again.
    const Held* Find(const SimBytes& tag) const { return const_cast<Object*>(this)->Find(tag); }
    SimTlv* Element(const SimBytes& templateTag, const SimBytes& tag) {
        Held* t = Find(templateTag);
        if (!t) return nullptr;
        for (auto& element : t->elements) {
            if (element.tag == tag) return &element;
        }
        return nullptr;
    }
    const SimTlv* Element(const SimBytes& templateTag, const SimBytes& tag) const {
        return const_cast<Object*>(this)->Element(templateTag, tag);
    }
    // Elements written again replace the stored ones of their tags; the rest stay.
    void Merge(const SimBytes& tag, const std::vector<SimTlv>& elements) {
        // A template not yet held is stored whole, which is how a first value gets into an object
        // that had only its header.
        Held* t = Find(tag);
        if (!t) {
            templates.push_back({tag, elements});
            return;
        }
        // All incoming tags are gathered before anything is erased, so several incoming elements
        // with one tag all survive. Replaced elements move to the end: with 80, 81, 82 stored,
        // writing 80 leaves 81, 82, 80.
        std::set<SimBytes> incoming;
        for (const auto& element : elements) incoming.insert(element.tag);
        std::erase_if(t->elements, [&](const SimTlv& element) { return incoming.count(element.tag) != 0; });
        t->elements.insert(t->elements.end(), elements.begin(), elements.end());
    }
    // Joins the templates without an outer tag, the same form the constructor parses from an
    // object description. PUT DATA measures this encoding with secrets included, and Describe
    // exports it.
    SimBytes Encode(bool withSecrets) const {
        const ClassRule* rule = ClassOf(reference);
        SimBytes body;
        for (const auto& t : templates) {
            const SimBytes value = EncodeTemplate(t, rule, withSecrets);
            body.insert(body.end(), value.begin(), value.end());
        }
        return body;
    }
    static SimBytes EncodeTemplate(const Held& t, const ClassRule* rule, bool withSecrets) {
        SimBytes value;
        for (const auto& element : t.elements) {
            // Secrets are looked for under the value tag only, since the same element tag can mean
            // something else in the header: 80 is two bytes in some headers and one byte in the
            // values. Without a class rule nothing is held back.
            if (!withSecrets && rule && t.tag == rule->valueTag) {
                const ElementRule* elementRule = RuleFor(rule->value, element.tag);
                if (elementRule && elementRule->secret) continue;
            }
            const SimBytes encoded = element.Encode();
            value.insert(value.end(), encoded.begin(), encoded.end());
        }
        return SimTlvEncode(t.tag, value);
    }
};

// The fallback covers both a missing element and one that is not exactly one byte long.
uint8_t ByteOf(const SimTlv* element, uint8_t fallback) {
    return element && element->value.size() == 1 ? element->value[0] : fallback;
}

// One entry of the request list inside an extended header list: a template
// tag with 80 (the whole template) or with the header list of its elements.
struct Request {
    SimBytes tag;
    // Stays true for the length byte 80; any other accepted length turns it off and fills the
    // element list.
    bool whole = true;
    std::vector<SimBytes> elements;
};

// Reads one tag and leaves the position just behind it. Five set low bits in the first byte
// announce more bytes, and each further byte with its top bit set announces another. 7F 41 ends at
// 41, while in BF 81 05 the 81 carries on to 05. On failure the position may already have moved,
// so callers give up at once.
bool ReadTag(const SimBytes& data, size_t& at, SimBytes& tag) {
    const size_t start = at;
    if (at >= data.size() || data[at] == 0x00 || data[at] == 0xFF) return false;
    if ((data[at++] & 0x1F) == 0x1F) {
        do {
            if (at >= data.size()) return false;
        } while (data[at++] & 0x80);
    }
    tag.assign(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// A0 80 7F 49 02 81 00 gives two requests: A0 whole, since its length byte is 80, and 7F 49 with
// the two inner bytes 81 00, which name element 81. One malformed entry discards the entire list.
std::optional<std::vector<Request>> ParseRequests(const SimBytes& list) {
    std::vector<Request> requests;
    size_t at = 0;
    while (at < list.size()) {
        Request request;
        // A tag at the very end has no length byte and is refused, which also keeps the next read
        // inside the list.
        if (!ReadTag(list, at, request.tag) || at >= list.size()) return std::nullopt;
        const uint8_t length = list[at++];
        if (length != 0x80) {
            // Only one-byte lengths up to 7F are taken. The subtraction cannot wrap, because the
            // position is at most the list size here.
            if (length > 0x7F || list.size() - at < length) return std::nullopt;
            request.whole = false;
            const SimBytes inner(list.begin() + static_cast<std::ptrdiff_t>(at),
                                 list.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
            size_t in = 0;
            while (in < inner.size()) {
                SimBytes element;
                // Inside a header list each element tag must be followed by 00; a request for part
                // of an element is not accepted.
                if (!ReadTag(inner, in, element) || in >= inner.size() || inner[in++] != 0x00) return std::nullopt;
                request.elements.push_back(element);
            }
            // A length of 00 names no elements and is refused; a whole template is asked for with
            // 80.
            if (request.elements.empty()) return std::nullopt;
        }
        requests.push_back(std::move(request));
    }
    if (requests.empty()) return std::nullopt;
    return requests;
}

// The one item of a buffer parsed as a TLV list, with this tag (any when
// empty) and nothing else in the buffer.
std::optional<SimTlv> Only(const SimBytes& data, const SimBytes& tag) {
    auto items = SimTlvParse(data);
    if (!items || items->size() != 1) return std::nullopt;
    if (!tag.empty() && (*items)[0].tag != tag) return std::nullopt;
    return std::move((*items)[0]);
}

// The length of the PIN value (82) among the elements a PUT DATA writes into
// a PIN object's value template; none for other objects or without a value.
std::optional<size_t> WrittenPinValueLength(const ClassRule& rule, const std::vector<SimTlv>& elements) {
    if (rule.classTag != SimBytes{0xBF, 0x81}) return std::nullopt;
    for (const auto& element : elements) {
        // An empty 82 gives zero, not none, so PUT DATA still passes it to LengthFits, which
        // refuses it.
        if (element.tag == SimBytes{0x82}) return element.value.size();
    }
    return std::nullopt;
}

// The low four bits carry the count: 3 tries give 63C3, and anything from 15 up gives 63CF.
uint16_t TriesStatus(uint8_t left) { return static_cast<uint16_t>(0x63C0 | std::min<uint8_t>(left, 0x0F)); }

}  // namespace

// Held by a shared pointer in both the SimSecurityObjects instance and the registered handlers, so
// commands and accessors see the same objects.
struct SimSecurityObjects::State {
    mutable std::mutex mutex;
    std::vector<Object> objects;
    SimAccessRule createObject;
    // The access rules an object receives when PUT DATA creates it.
    SimCreatedObjectRules created;
    // WRITE accepts values from 0 to 5 here; VERIFY sets 5 by itself when lockOnBlock applies.
    uint8_t appletStatus = 1;
    SimAccessRule appletStatusWrite;
    bool lockOnBlock = false;
    // A status write still goes through all its checks and is answered 9000, but the value stays
    // as it was.
    bool ignoresStatusWrites = false;
    std::optional<SimBytes> appletVersion;

    // The pointer is good until an object is added, as that may move the vector's contents.
    Object* Find(const SimBytes& reference) {
        for (auto& object : objects) {
            if (object.reference == reference) return &object;
        }
        return nullptr;
    }
    Object* Pin(uint8_t reference) { return Find({0xBF, 0x81, reference}); }

    // Answers with the requested templates wrapped as 70 and the object's reference. One request
    // that cannot be met fails the command, and no partial answer is sent.
    SimResponse GetData(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (command.p1 != 0x3F || command.p2 != 0xFF) return Status(0x6A86);
        if (!command.le) return Status(0x6700);
        // The command data must be nested exactly: 4D holds 70, 70 holds one object reference, and
        // that holds the request list. Each layer is peeled only if the one before it was there.
        const auto list = Only(command.data, {0x4D});
        const auto wrapper = list ? Only(list->value, {0x70}) : std::nullopt;
        const auto named = wrapper ? Only(wrapper->value, {}) : std::nullopt;
        if (!named || named->tag.size() != 3) return Status(0x6A80);
        const auto requests = ParseRequests(named->value);
        if (!requests) return Status(0x6A80);
        // Existence is tested before the read rule, so an unknown object gives 6A88 and a known
        // one that may not be read gives 6982.
        const Object* object = Find(named->tag);
        if (!object) return Status(0x6A88);
        if (!object->read.Allows(card)) return Status(0x6982);
        const ClassRule* rule = ClassOf(object->reference);
        SimBytes body;
        for (const auto& request : *requests) {
            const Held* stored = object->Find(request.tag);
            if (!stored) return Status(0x6A88);
            // A copy, because picking out elements below must not touch the stored template.
            Held answer = *stored;
            if (!request.whole) {
                answer.elements.clear();
                // Elements come back in the order asked for, not the stored order. A tag the
                // template does not hold adds nothing and causes no error, so the answer may be an
                // empty template.
                for (const auto& tag : request.elements) {
                    for (const auto& element : stored->elements) {
                        if (element.tag == tag) answer.elements.push_back(element);
                    }
                }
            }
            const SimBytes encoded = Object::EncodeTemplate(answer, rule, false);
            body.insert(body.end(), encoded.begin(), encoded.end());
        }
        return {SimTlvEncode({0x70}, SimTlvEncode(object->reference, body)), 0x9000};
    }

    // Creates an object or writes its value, from data that may arrive in several chained
    // commands. The work is done on a copy that replaces the stored object only at the end.
    SimResponse PutData(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00, true)) return Status(sw);
        if (command.p1 != 0x3F || command.p2 != 0xFF) return Status(0x6A86);
        if (command.data.empty()) return Status(0x6700);
        SimBytes data;
        uint16_t refusal = 0;
        // False with no refusal means the data is not complete yet: this command is answered 9000
        // and nothing is stored.
        if (!SimCollectChain(card, command, data, refusal)) return Status(refusal ? refusal : 0x9000);
        const auto wrapper = Only(data, {0x70});
        const auto named = wrapper ? Only(wrapper->value, {}) : std::nullopt;
        if (!named || named->tag.size() != 3 || !named->Constructed()) return Status(0x6A80);
        const ClassRule* rule = ClassOf(named->tag);
        const auto templates = SimTlvParse(named->value);
        if (!rule || !templates || templates->empty()) return Status(0x6A80);

        // Everything is checked before anything is stored.
        Object* existing = Find(named->tag);
        // Starts from the stored object, or from an empty one with the rules for created objects.
        // Every refusal below simply drops this copy.
        Object updated = existing ? *existing : Object{named->tag, {}, created.read, created.update,
                                                          created.change, created.reset};
        bool creates = false, writes = false;
        std::optional<size_t> pinValueLength;  // of a PIN value this command writes
        std::set<SimBytes> seen;
        for (const auto& t : *templates) {
            if (!seen.insert(t.tag).second) return Status(0x6A80);
            const auto elements = SimTlvParse(t.value);
            if (!elements) return Status(0x6A80);
            if (t.tag == SimBytes{0xA0}) {
                if (!CheckElements(rule->header, *elements, false)) return Status(0x6A80);
                // The header can only be written at creation: sending A0 for an object that exists
                // gives 6A89, so the try limit and length class settings in it cannot be replaced
                // this way.
                if (existing) return Status(0x6A89);
                creates = true;
                // The header goes to the front even if the command sent it after the value, so
                // created objects encode with A0 first.
                updated.templates.insert(updated.templates.begin(), Held{t.tag, *elements});
            } else if (t.tag == rule->valueTag) {
                // A class without value rules is an environment, and the last argument then lets
                // any list of templates through.
                if (!CheckElements(rule->value, *elements, rule->value.empty())) return Status(0x6A80);
                writes = true;
                updated.Merge(t.tag, *elements);
                pinValueLength = WrittenPinValueLength(*rule, *elements);
            } else {
                return Status(0x6A80);
            }
        }
        // A value alone cannot bring an object into being; the header must come in the same
        // command or an earlier one.
        if (!existing && !creates) return Status(0x6A88);
        if (creates && !createObject.Allows(card)) return Status(0x6982);
        // Applies to existing objects only. A value sent along with the header of a new object is
        // covered by the create rule just checked.
        if (writes && existing && !existing->update.Allows(card)) return Status(0x6982);
        // The limit counts the object as it would be after merging, secrets included, not just the
        // data of this command.
        if (updated.Encode(true).size() > kSimChainLimit) return Status(0x6A84);
        // A PIN value must fit the lengths the object has once written, as in
        // CHANGE REFERENCE DATA and RESET RETRY COUNTER.
        if (pinValueLength && !LengthFits(updated, *pinValueLength)) return Status(0x6A80);
        // A new value gives the PIN its tries back, blocked or not, and is
        // not verified yet (as RESET RETRY COUNTER with a value does).
        if (pinValueLength && updated.Find({0xA0})) {
            // If the header sets 9A to 3 and 9B has fallen to 0, the counter goes back to 3. It is
            // set on the copy, so the new value and the full counter are stored together.
            SetLeft(updated, Max(updated));
            // The third reference byte is the PIN number that commands name in P2.
            SimSetPinVerified(card, named->tag[2], false);
        }
        if (existing) {
            *existing = std::move(updated);
        } else {
            objects.push_back(std::move(updated));
        }
        return Status(0x9000);
    }

    // The PIN a command names in P2, with what the card checks of it.
    SimResponse PinFor(const SimApdu& command, Object*& pin) {
        // The pointer may be set even when an error status is returned, so callers must look at
        // the status before using it.
        pin = Pin(command.p2);
        if (!pin || !pin->Find({0xA0})) return Status(0x6A88);
        if (!pin->Element({0x7F, 0x41}, {0x82})) return Status(0x6984);  // no value written yet
        return Status(0x9000);
    }
    // A PIN without a usable 9B counts as having no tries left, and so as blocked.
    static uint8_t Left(const Object& pin) { return ByteOf(pin.Element({0xA0}, {0x9B}), 0); }
    static uint8_t Max(const Object& pin) { return ByteOf(pin.Element({0xA0}, {0x9A}), 0); }
    // Changes the counter in place, or adds 9B to the header if it was missing.
    static void SetLeft(Object& pin, uint8_t left) {
        if (SimTlv* element = pin.Element({0xA0}, {0x9B})) {
            element->value = {left};
        } else {
            pin.Merge({0xA0}, {SimTlv{{0x9B}, {left}}});
        }
    }
    // Both limits are inclusive: with 80 holding 8 and 81 holding 4, lengths 4 to 8 fit. A limit
    // that is absent or not one byte long is not applied, but an empty value never fits.
    static bool LengthFits(const Object& pin, size_t length) {
        if (length == 0) return false;
        const SimTlv* max = pin.Element({0x7F, 0x41}, {0x80});
        const SimTlv* min = pin.Element({0x7F, 0x41}, {0x81});
        if (max && max->value.size() == 1 && length > max->value[0]) return false;
        if (min && min->value.size() == 1 && length < min->value[0]) return false;
        return true;
    }
    // Whether the PIN is one of those whose blocking locks the card: the byte
    // of A5/03 in its header is 2.
    static bool LocksWhenBlocked(const Object& pin) {
        const SimTlv* a5 = pin.Element({0xA0}, {0xA5});
        const auto inner = a5 ? SimTlvParse(a5->value) : std::nullopt;
        if (!inner) return false;
        for (const auto& item : *inner) {
            // The first 03 item decides; later ones are not looked at.
            if (item.tag == SimBytes{0x03}) return item.value == SimBytes{0x02};
        }
        return false;
    }
    // True when no locking PIN has tries left, and also when the card has no locking PIN at all.
    // VERIFY therefore first asks whether the PIN just blocked is a locking one.
    bool AllLockedBlocked() const {
        for (const auto& object : objects) {
            if (object.reference.size() == 3 && object.reference[0] == 0xBF && object.reference[1] == 0x81 &&
                object.Find({0xA0}) && LocksWhenBlocked(object) && Left(object) != 0) {
                return false;
            }
        }
        return true;
    }
    // A wrong presentation: one try less, the verified state gone.
    static SimResponse Wrong(SimCard& card, Object& pin, uint8_t reference) {
        // Callers must have ruled out a count of zero, since subtracting from it would wrap to
        // 255. With one try left the result is 0 and the answer 63C0; the next attempt gets 6983.
        const uint8_t left = static_cast<uint8_t>(Left(pin) - 1);
        SetLeft(pin, left);
        SimSetPinVerified(card, reference, false);
        return Status(TriesStatus(left));
    }

    SimResponse Verify(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (command.p1 != 0x00) return Status(0x6A86);
        Object* pin = nullptr;
        const SimResponse found = PinFor(command, pin);
        if (found.sw != 0x9000) return found;
        // Comes before the comparison, so a blocked PIN refuses even the right value.
        if (Left(*pin) == 0) return Status(0x6983);
        // This query costs no try and leaves the verified flag alone.
        if (command.data.empty()) {  // asks for the state: verified, or the tries left
            return Status(SimPinVerified(card, command.p2) ? 0x9000 : TriesStatus(Left(*pin)));
        }
        // The element is certain to exist, because PinFor refused PINs without a value.
        if (command.data != pin->Element({0x7F, 0x41}, {0x82})->value) {
            const SimResponse wrong = Wrong(card, *pin, command.p2);
            // Needs all of it at once: the option is on, this very attempt used the last try, the
            // PIN is a locking one, and every other locking PIN is blocked too. The answer to the
            // command is still 63C0.
            if (lockOnBlock && Left(*pin) == 0 && LocksWhenBlocked(*pin) && AllLockedBlocked()) appletStatus = 5;
            return wrong;
        }
        SetLeft(*pin, Max(*pin));
        SimSetPinVerified(card, command.p2, true);
        return Status(0x9000);
    }

    SimResponse ChangeReferenceData(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (command.p1 != 0x00) return Status(0x6A86);
        if (command.data.empty()) return Status(0x6700);
        Object* pin = nullptr;
        const SimResponse found = PinFor(command, pin);
        if (found.sw != 0x9000) return found;
        if (!pin->change.Allows(card)) return Status(0x6982);
        if (Left(*pin) == 0) return Status(0x6983);
        SimTlv* value = pin->Element({0x7F, 0x41}, {0x82});
        // The current value is as long as the stored one; the new one follows.
        const size_t current = value->value.size();
        // Data no longer than the stored value holds no new PIN and costs a try like a wrong one.
        // The length test must come first, as the comparison would otherwise read past the data.
        // With 4 bytes stored and 10 sent, the last 6 are the new value.
        if (command.data.size() <= current ||
            !std::equal(value->value.begin(), value->value.end(), command.data.begin())) {
            return Wrong(card, *pin, command.p2);
        }
        const SimBytes next(command.data.begin() + static_cast<std::ptrdiff_t>(current), command.data.end());
        // The old value was right, so an unsuitable new one costs no try and leaves value, counter
        // and verified flag unchanged.
        if (!LengthFits(*pin, next.size())) return Status(0x6A80);
        value->value = next;
        SetLeft(*pin, Max(*pin));
        SimSetPinVerified(card, command.p2, true);
        return Status(0x9000);
    }

    // P1 02 sets a new value and needs data; P1 03 only restores the tries and must have none. A
    // blocked PIN is accepted, since unblocking is the point, and the PIN ends up not verified.
    SimResponse ResetRetryCounter(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (command.p1 != 0x02 && command.p1 != 0x03) return Status(0x6A86);
        if (command.p1 == 0x02 ? command.data.empty() : !command.data.empty()) return Status(0x6700);
        // PinFor is not used because it refuses a PIN without a value, while P1 02 may write the
        // first one.
        Object* pin = Pin(command.p2);
        if (!pin || !pin->Find({0xA0})) return Status(0x6A88);
        if (!pin->reset.Allows(card)) return Status(0x6982);
        if (command.p1 == 0x02) {
            if (!LengthFits(*pin, command.data.size())) return Status(0x6A80);
            // Merge also creates the value template if the object had only a header, and leaves
            // the length limits in place.
            pin->Merge({0x7F, 0x41}, {SimTlv{{0x82}, command.data}});
        } else if (!pin->Element({0x7F, 0x41}, {0x82})) {
            return Status(0x6984);
        }
        SetLeft(*pin, Max(*pin));
        SimSetPinVerified(card, command.p2, false);
        return Status(0x9000);
    }

    SimResponse AppletVersion(SimCard&, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x80)) return Status(sw);
        // Without a configured version the card answers as if it did not know the instruction,
        // before looking at the parameters.
        if (!appletVersion) return Status(0x6D00);
        if (command.p1 != 0x00 || command.p2 != 0x00) return Status(0x6A86);
        if (!command.le || !command.data.empty()) return Status(0x6700);
        return {*appletVersion, 0x9000};
    }

    SimResponse ReadAppletStatus(SimCard&, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x80)) return Status(sw);
        if (command.p1 != 0x00 || command.p2 != 0x00) return Status(0x6A86);
        if (!command.le || !command.data.empty()) return Status(0x6700);
        return {{appletStatus}, 0x9000};
    }

    SimResponse WriteAppletStatus(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x80)) return Status(sw);
        if (command.p1 != 0x00 || command.p2 != 0x00) return Status(0x6A86);
        if (command.data.size() != 1) return Status(0x6700);
        // The range is checked before access, so a value above 5 gives 6A80 even when writing is
        // not allowed.
        if (command.data[0] > 5) return Status(0x6A80);
        if (!appletStatusWrite.Allows(card)) return Status(0x6982);
        if (!ignoresStatusWrites) appletStatus = command.data[0];
        return Status(0x9000);
    }
};

SimSecurityObjects::SimSecurityObjects(SimCard& card, const SimCardDescription& description)
    : card_(card), state_(std::make_shared<State>()) {
    State& state = *state_;
    state.createObject = description.createObject;
    state.created = description.createdObjects;
    state.appletStatus = description.appletStatus;
    state.appletStatusWrite = description.appletStatusWrite;
    state.lockOnBlock = description.lockOnBlock;
    state.ignoresStatusWrites = description.appletStatusIgnoresWrites;
    state.appletVersion = description.appletVersion;
    // PINs are turned into ordinary objects first, so both kinds take the same path and a PIN that
    // shares a reference with a listed object is caught as a duplicate.
    std::vector<SimObjectDescription> descriptions;
    for (const auto& pin : description.pins) descriptions.push_back(pin.ToObject());
    descriptions.insert(descriptions.end(), description.objects.begin(), description.objects.end());
    for (const auto& item : descriptions) {
        if (!ClassOf(item.reference)) throw std::invalid_argument("unknown object class " + SimToHex(item.reference));
        if (state.Find(item.reference)) throw std::invalid_argument("object twice: " + SimToHex(item.reference));
        // Descriptions must have a known class and parse as TLV, but are not held to the element
        // rules that PUT DATA applies.
        const auto templates = SimTlvParse(item.templates);
        if (!templates) throw std::invalid_argument("templates of " + SimToHex(item.reference) + " are no TLV list");
        Object object{item.reference, {}, item.read, item.update, item.change, item.reset};
        for (const auto& t : *templates) {
            const auto elements = SimTlvParse(t.value);
            if (!elements) throw std::invalid_argument("template " + SimToHex(t.tag) + " is no TLV list");
            object.templates.push_back({t.tag, *elements});
        }
        state.objects.push_back(std::move(object));
    }

    // Each handler keeps its own share of the state, so the state lives as long as the handlers
    // do.
    const std::shared_ptr<State> shared = state_;
    auto bind = [shared](SimResponse (State::*member)(SimCard&, const SimApdu&)) { return SimBind(shared, member); };
    card.RegisterInstruction(0xCB, bind(&State::GetData));
    card.RegisterInstruction(0xDB, bind(&State::PutData));
    card.RegisterInstruction(0x20, bind(&State::Verify));
    card.RegisterInstruction(0x24, bind(&State::ChangeReferenceData));
    card.RegisterInstruction(0x2C, bind(&State::ResetRetryCounter));
    card.RegisterInstruction(0x26, bind(&State::AppletVersion));
    card.RegisterInstruction(0x81, bind(&State::ReadAppletStatus));
    card.RegisterInstruction(0x80, bind(&State::WriteAppletStatus));
}

bool SimSecurityObjects::Exists(const SimBytes& reference) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->Find(reference) != nullptr;
}

// Includes the secret elements that GET DATA withholds, and asks no access rule.
std::optional<SimBytes> SimSecurityObjects::Template(const SimBytes& reference, const SimBytes& templateTag) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const Object* object = state_->Find(reference);
    const Held* found = object ? object->Find(templateTag) : nullptr;
    if (!found) return std::nullopt;
    return Object::EncodeTemplate(*found, ClassOf(reference), true);
}

std::optional<SimBytes> SimSecurityObjects::Element(const SimBytes& reference, const SimBytes& templateTag,
                                                    const SimBytes& elementTag) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const Object* object = state_->Find(reference);
    const SimTlv* element = object ? object->Element(templateTag, elementTag) : nullptr;
    if (!element) return std::nullopt;
    return element->value;
}

// None means there is no such PIN object; one that lacks a counter gives 0.
std::optional<uint8_t> SimSecurityObjects::PinTriesLeft(uint8_t reference) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const Object* pin = state_->Pin(reference);
    if (!pin) return std::nullopt;
    return State::Left(*pin);
}

std::optional<std::string> SimSecurityObjects::PinValue(uint8_t reference) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const Object* pin = state_->Pin(reference);
    const SimTlv* value = pin ? pin->Element({0x7F, 0x41}, {0x82}) : nullptr;
    if (!value) return std::nullopt;
    return std::string(value->value.begin(), value->value.end());
}

// The flag is kept through the card and not in this state, so the mutex is not needed.
bool SimSecurityObjects::PinVerified(uint8_t reference) const { return SimPinVerified(card_, reference); }

uint8_t SimSecurityObjects::AppletStatus() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->appletStatus;
}

// Writes the current state back in a form the constructor can load, with PIN values and used-up
// tries as they stand. Which PINs are verified is not part of it.
void SimSecurityObjects::Describe(SimCardDescription& into) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    into.appletStatus = state_->appletStatus;
    into.appletStatusWrite = state_->appletStatusWrite;
    into.lockOnBlock = state_->lockOnBlock;
    into.appletStatusIgnoresWrites = state_->ignoresStatusWrites;
    into.appletVersion = state_->appletVersion;
    into.createObject = state_->createObject;
    into.createdObjects = state_->created;
    // PINs come out among the plain objects below. Leaving old entries in either list would make
    // the constructor throw for an object given twice.
    into.pins.clear();
    into.objects.clear();
    for (const auto& object : state_->objects) {
        into.objects.push_back(
            {object.reference, object.Encode(true), object.read, object.update, object.change, object.reset});
    }
}
