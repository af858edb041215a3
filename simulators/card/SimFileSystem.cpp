/*
 * Keeps the card's files as a tree of Node objects below a root held in State, and answers the
 * five file commands on it. The constructor fills the tree from a description and registers
 * State's members through SimBind, so a handler runs with State's mutex already held. SELECT,
 * short identifiers, CREATE FILE and DELETE FILE move the current pointer, and the next command
 * works from there. The public methods take the same mutex and read the tree directly, past access
 * rules and application selection. State::Describe writes the tree back in an order from which the
 * constructor can rebuild it.
 */
#include "simulators/card/SimFileSystem.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "simulators/card/SimIso.h"
#include "simulators/card/SimTlv.h"

namespace {

// Reserved for the root: the constructor and CREATE FILE refuse it for other files, so SELECT 3F00
// has one meaning.
constexpr uint16_t kMasterFile = 0x3F00;

// One file or folder. A folder owns its children through unique_ptr, so a Node keeps its address
// while the vector of children grows, and the raw parent and current pointers stay valid until the
// node itself is deleted. The root alone has no parent.
struct Node {
    uint16_t fid = kMasterFile;
    bool folder = true;
    SimBytes data;                 // an EF's bytes, exactly its size
    bool sizeInFcp = true;
    SimBytes descriptor;
    SimBytes sfi;                  // 88 value: empty or one byte
    SimBytes attributes;           // A1/8C value
    SimAccessRule read, update, remove, create;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    Node* Child(uint16_t id) const {
        for (const auto& child : children) {
            if (child->fid == id) return child.get();
        }
        return nullptr;
    }
    // Identifiers from below the root down to this node. The walk goes upwards, hence the
    // insertion at the front; the root itself gives an empty path.
    std::vector<uint16_t> Path() const {
        std::vector<uint16_t> path;
        for (const Node* at = this; at->parent; at = at->parent) path.insert(path.begin(), at->fid);
        return path;
    }
};

SimBytes Fid(uint16_t fid) { return {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)}; }

std::string PathText(const std::vector<uint16_t>& path) {
    std::string text;
    for (uint16_t fid : path) text += SimToHex(Fid(fid));
    return text;
}

bool IsFolderDescriptor(uint8_t descriptor) { return (descriptor & 0x38) == 0x38; }
// Tests the top bit and the low three, so 01 and 41 pass while 02 does not. 39 would pass as well,
// which is why CreateFile asks for a folder first.
bool IsTransparentDescriptor(uint8_t descriptor) { return (descriptor & 0x87) == 0x01; }

// Builds the 62 template that SELECT and Fcp answer. The size goes out as two bytes, 300 as 01 2C,
// which suffices because sizes are held to 7FFF. An EF without a short identifier still gets an 88
// object, with an empty value.
SimBytes BuildFcp(const Node& node) {
    SimBytes items;
    auto add = [&](const SimBytes& item) { items.insert(items.end(), item.begin(), item.end()); };
    if (!node.folder && node.sizeInFcp) {
        add(SimTlvEncode({0x80}, {static_cast<uint8_t>(node.data.size() >> 8), static_cast<uint8_t>(node.data.size())}));
    }
    add(SimTlvEncode({0x82}, node.descriptor));
    add(SimTlvEncode({0x83}, Fid(node.fid)));
    if (!node.folder) add(SimTlvEncode({0x88}, node.sfi));
    add(SimTlvEncode({0xA1}, SimTlvEncode({0x8C}, node.attributes)));
    return SimTlvEncode({0x62}, items);
}

SimResponse Status(uint16_t sw) { return SimResponse::Status(sw); }

}  // namespace

// Shared by the card's handlers and the SimFileSystem object. The mutex is not recursive, so the
// members below never lock it themselves: SimBind or the public method that calls them has done
// so. current points into this object or its tree, so State has to stay where it was built.
struct SimFileSystem::State {
    mutable std::mutex mutex;
    Node root;
    SimBytes application;
    bool filesNeedApplication = false;  // the description's reset-deselects
    SimCreatedFileRules created;
    // Session state, forgotten at a reset.
    Node* current = &root;
    SimBytes selectedApplication;

    Node* Find(const std::vector<uint16_t>& path) {
        Node* at = &root;
        for (uint16_t fid : path) {
            if (!at->folder || !(at = at->Child(fid))) return nullptr;
        }
        return at;
    }
    Node* CurrentFolder() const { return current->folder ? current : current->parent; }
    // The files below the master file, out of reach while the application is not selected.
    bool FilesHidden() const { return filesNeedApplication && selectedApplication.empty(); }

    // The EF that a READ or UPDATE BINARY means: the current one, or the one
    // named by a short identifier in P1 (1 0 0 x x x x x), which becomes current.
    SimResponse TargetEf(const SimApdu& command, Node*& ef, size_t& offset) {
        // P1 9E names short identifier 1E, with P2 as the offset; P1 P2 01 2C, without the top
        // bit, means offset 300 in the current file. ef and offset are meaningful just when 9000
        // comes back.
        if (command.p1 & 0x80) {
            if (command.p1 & 0x60) return Status(0x6A86);
            if (FilesHidden()) return Status(0x6A82);
            const uint8_t sfi = command.p1 & 0x1F;
            ef = nullptr;
            for (const auto& child : CurrentFolder()->children) {
                // Identifier 0 matches nothing. The stored 88 byte is compared unshifted with the
                // five bits from P1.
                if (!child->folder && child->sfi.size() == 1 && child->sfi[0] == sfi && sfi != 0) ef = child.get();
            }
            if (!ef) return Status(0x6A82);
            // Set before the caller checks access, so a refused read or update still leaves this
            // EF current.
            current = ef;
            offset = command.p2;
        } else {
            ef = current;
            offset = static_cast<size_t>(command.p1) << 8 | command.p2;
        }
        if (ef->folder) return Status(0x6986);
        return Status(0x9000);
    }

    // Works out target first and moves current only after the last check, so a refused SELECT
    // leaves the position as it was. P2 04 asks for the FCP, 0C for the status alone.
    SimResponse Select(SimCard&, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (command.p2 != 0x04 && command.p2 != 0x0C) return Status(0x6A86);
        Node* target = nullptr;
        switch (command.p1) {
            case 0x00: {  // master file, or a file of the current folder by its identifier
                if (command.data.empty()) {
                    target = &root;
                    break;
                }
                if (command.data.size() != 2) return Status(0x6A87);
                const uint16_t fid = static_cast<uint16_t>(command.data[0] << 8 | command.data[1]);
                // The master file can be reached even while the files are hidden. Other
                // identifiers are looked up one level deep, and with an EF current, among its
                // siblings.
                target = fid == kMasterFile ? &root : FilesHidden() ? nullptr : CurrentFolder()->Child(fid);
                break;
            }
            case 0x09: {  // path from the master file, the master file left out
                if (command.data.empty() || command.data.size() % 2 != 0) return Status(0x6A87);
                std::vector<uint16_t> path;
                for (size_t i = 0; i < command.data.size(); i += 2) {
                    path.push_back(static_cast<uint16_t>(command.data[i] << 8 | command.data[i + 1]));
                }
                target = FilesHidden() ? nullptr : Find(path);
                break;
            }
            case 0x04: {  // application by name
                if (command.data.empty() || command.data.size() > 16) return Status(0x6A87);
                if (application.empty() || command.data != application) return Status(0x6A82);
                if (command.p2 == 0x04) return Status(0x6A86);  // the application's FCI is not kept
                selectedApplication = application;
                current = &root;
                return Status(0x9000);
            }
            default:
                return Status(0x6A86);
        }
        if (!target) return Status(0x6A82);
        if (command.p2 == 0x04 && !command.le) return Status(0x6700);
        current = target;
        if (command.p2 == 0x0C) return Status(0x9000);
        return {BuildFcp(*target), 0x9000};
    }

    SimResponse ReadBinary(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (!command.le || !command.data.empty()) return Status(0x6700);
        Node* ef = nullptr;
        size_t offset = 0;
        const SimResponse target = TargetEf(command, ef, offset);
        if (target.sw != 0x9000) return target;
        if (!ef->read.Allows(card)) return Status(0x6982);
        // An offset equal to the size is allowed and yields no data. For a 300-byte EF, offset 250
        // and Le 100 give 50 bytes and 6282.
        if (offset > ef->data.size()) return Status(0x6B00);
        const size_t count = std::min<size_t>(*command.le, ef->data.size() - offset);
        SimResponse answer;
        answer.data.assign(ef->data.begin() + static_cast<std::ptrdiff_t>(offset),
                           ef->data.begin() + static_cast<std::ptrdiff_t>(offset + count));
        // Fewer bytes than asked: the end of the file came first.
        answer.sw = count < *command.le ? 0x6282 : 0x9000;
        return answer;
    }

    SimResponse UpdateBinary(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (command.data.empty()) return Status(0x6700);
        Node* ef = nullptr;
        size_t offset = 0;
        const SimResponse target = TargetEf(command, ef, offset);
        if (target.sw != 0x9000) return target;
        if (!ef->update.Allows(card)) return Status(0x6982);
        // Unlike reading, writing at the very end is refused, since an update never makes the EF
        // grow. With size 10 and offset 8, three bytes get 6A84 and nothing is written. The offset
        // test comes first so that the subtraction after it cannot wrap.
        if (offset >= ef->data.size()) return Status(0x6B00);
        if (command.data.size() > ef->data.size() - offset) return Status(0x6A84);
        std::copy(command.data.begin(), command.data.end(), ef->data.begin() + static_cast<std::ptrdiff_t>(offset));
        return Status(0x9000);
    }

    // Checks the whole FCP before it looks at the create rule and at duplicates, and touches the
    // tree in the last lines only, so a refusal leaves the card unchanged.
    SimResponse CreateFile(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (command.p1 != 0x00 || command.p2 != 0x00) return Status(0x6A86);
        const auto outer = SimTlvParse(command.data);
        if (!outer || outer->size() != 1 || (*outer)[0].tag != SimBytes{0x62}) return Status(0x6A80);
        const auto items = SimTlvParse((*outer)[0].value);
        if (!items) return Status(0x6A80);
        const SimTlv *size = nullptr, *descriptor = nullptr, *fid = nullptr, *sfi = nullptr, *rules = nullptr;
        for (const auto& item : *items) {
            const SimTlv** slot = nullptr;
            if (item.tag == SimBytes{0x80}) slot = &size;
            if (item.tag == SimBytes{0x82}) slot = &descriptor;
            if (item.tag == SimBytes{0x83}) slot = &fid;
            if (item.tag == SimBytes{0x88}) slot = &sfi;
            if (item.tag == SimBytes{0xA1}) slot = &rules;
            if (!slot || *slot) return Status(0x6A80);  // unknown or repeated
            *slot = &item;
        }
        if (!descriptor || descriptor->value.empty() || !fid || fid->value.size() != 2) return Status(0x6A80);
        auto node = std::make_unique<Node>();
        node->descriptor = descriptor->value;
        node->folder = IsFolderDescriptor(descriptor->value[0]);
        if (!node->folder && !IsTransparentDescriptor(descriptor->value[0])) return Status(0x6A80);
        node->fid = static_cast<uint16_t>(fid->value[0] << 8 | fid->value[1]);
        if (node->fid == kMasterFile || node->fid == 0x3FFF || node->fid == 0xFFFF) return Status(0x6A80);
        if (node->folder) {
            if (size || sfi) return Status(0x6A80);
        } else {
            if (!size || size->value.size() != 2) return Status(0x6A80);
            const size_t bytes = static_cast<size_t>(size->value[0]) << 8 | size->value[1];
            // An offset in P1 P2 has 15 bits, so a size of at most 7FFF keeps every byte within
            // reach.
            if (bytes > 0x7FFF) return Status(0x6A84);
            node->data.assign(bytes, 0x00);
            if (sfi) {
                if (sfi->value.size() > 1) return Status(0x6A80);
                node->sfi = sfi->value;
            }
        }
        if (rules) {
            const auto inner = SimTlvParse(rules->value);
            if (!inner) return Status(0x6A80);
            for (const auto& item : *inner) {
                if (item.tag != SimBytes{0x8C}) return Status(0x6A80);
                node->attributes = item.value;
            }
        }
        Node* folder = CurrentFolder();
        if (!folder->create.Allows(card)) return Status(0x6982);
        if (folder->Child(node->fid)) return Status(0x6A89);
        // Access to the new file comes from the description's rules for created files. The 8C
        // value sent in A1 is kept for the FCP and does not decide anything here.
        node->read = created.read;
        node->update = created.update;
        node->remove = created.remove;
        node->create = created.create;
        node->parent = folder;
        // Taken before the move, which empties node; the Node itself stays at its address. A new
        // folder is thus the place where the next CREATE FILE lands.
        current = node.get();
        folder->children.push_back(std::move(node));
        return Status(0x9000);
    }

    // Without data deletes the current file, otherwise the named one in the current folder. A
    // folder goes with everything below it, and just its own remove rule is asked.
    SimResponse DeleteFile(SimCard& card, const SimApdu& command) {
        if (const uint16_t sw = SimClassCheck(command, 0x00)) return Status(sw);
        if (command.p1 != 0x00 || command.p2 != 0x00) return Status(0x6A86);
        Node* target = current;
        if (!command.data.empty()) {
            if (command.data.size() != 2) return Status(0x6A80);
            target = CurrentFolder()->Child(static_cast<uint16_t>(command.data[0] << 8 | command.data[1]));
            if (!target) return Status(0x6A82);
        }
        if (target == &root) return Status(0x6985);
        if (!target->remove.Allows(card)) return Status(0x6982);
        Node* parent = target->parent;
        for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
            if (it->get() == target) {
                parent->children.erase(it);
                break;
            }
        }
        // The current file may be the one just freed, so the pointer is moved to the folder, which
        // still exists.
        current = parent;
        return Status(0x9000);
    }

    // Depth first, each folder before its contents, because the constructor wants a parent to
    // exist when it meets a child. The caller holds the mutex.
    void Describe(const Node& node, SimCardDescription& into) const {
        for (const auto& child : node.children) {
            SimFileDescription file;
            file.path = PathText(child->Path());
            file.folder = child->folder;
            file.content = child->data;
            if (!child->folder) file.size = static_cast<uint16_t>(child->data.size());
            file.sizeInFcp = child->sizeInFcp;
            file.descriptor = child->descriptor;
            if (child->sfi.size() == 1) file.sfi = child->sfi[0];
            file.securityAttributes = child->attributes;
            file.read = child->read;
            file.update = child->update;
            file.remove = child->remove;
            file.create = child->create;
            into.files.push_back(std::move(file));
            Describe(*child, into);
        }
    }
};

// Fills the tree, then registers the handlers. Throws std::invalid_argument for a path that is not
// made of four-digit identifiers, a folder missing or listed too late, a repeated file, or content
// over its size.
SimFileSystem::SimFileSystem(SimCard& card, const SimCardDescription& description)
    : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.root.descriptor = {0x38};
    state.root.attributes = description.masterAttributes;
    state.root.create = description.createFile;
    state.root.remove = SimAccessRule::Never();
    state.application = description.application;
    state.filesNeedApplication = description.resetDeselectsApplication;
    state.created = description.createdFiles;
    for (const auto& file : description.files) {
        if (file.path.empty() || file.path.size() % 4 != 0) throw std::invalid_argument("bad path " + file.path);
        const SimBytes bytes = SimHex(file.path);
        std::vector<uint16_t> path;
        for (size_t i = 0; i < bytes.size(); i += 2) path.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
        const uint16_t fid = path.back();
        path.pop_back();
        Node* parent = state.Find(path);
        if (!parent || !parent->folder) throw std::invalid_argument("no folder for " + file.path);
        if (parent->Child(fid) || fid == kMasterFile) throw std::invalid_argument("file twice: " + file.path);
        auto node = std::make_unique<Node>();
        node->fid = fid;
        node->folder = file.folder;
        node->descriptor = file.descriptor.empty() ? SimBytes{static_cast<uint8_t>(file.folder ? 0x38 : 0x01)}
                                                   : file.descriptor;
        if (!file.folder) {
            // Without a stated size the content sets it. Ten bytes with size 32 are followed by 22
            // zero bytes.
            const size_t size = file.size ? *file.size : file.content.size();
            if (file.content.size() > size || size > 0x7FFF) throw std::invalid_argument("content over size: " + file.path);
            node->data = file.content;
            node->data.resize(size, 0x00);
            node->sizeInFcp = file.sizeInFcp;
            if (file.sfi) node->sfi = {*file.sfi};
        }
        node->attributes = file.securityAttributes;
        node->read = file.read;
        node->update = file.update;
        node->remove = file.remove;
        node->create = file.create;
        node->parent = parent;
        parent->children.push_back(std::move(node));
    }

    // Each handler holds a shared_ptr, so the files keep answering after the SimFileSystem object
    // is gone.
    const std::shared_ptr<State> shared = state_;
    auto bind = [shared](SimResponse (State::*member)(SimCard&, const SimApdu&)) { return SimBind(shared, member); };
    card.RegisterInstruction(0xA4, bind(&State::Select));
    card.RegisterInstruction(0xB0, bind(&State::ReadBinary));
    card.RegisterInstruction(0xD6, bind(&State::UpdateBinary));
    card.RegisterInstruction(0xE0, bind(&State::CreateFile));
    card.RegisterInstruction(0xE4, bind(&State::DeleteFile));
    // The reset callback does not go through SimBind, so it locks for itself. It resets the
    // session fields; files written before stay.
    card.OnReset([shared] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->current = &shared->root;
        shared->selectedApplication.clear();
    });
}

namespace {

// Turns bad text into nullopt where the constructor throws, so a query for a malformed path simply
// finds nothing. An empty path becomes an empty list, which Find takes as the root.
std::optional<std::vector<uint16_t>> ParsePath(const std::string& path) {
    if (path.size() % 4 != 0) return std::nullopt;
    SimBytes bytes;
    try {
        bytes = SimHex(path);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    std::vector<uint16_t> fids;
    for (size_t i = 0; i < bytes.size(); i += 2) fids.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    return fids;
}

}  // namespace

bool SimFileSystem::Exists(const std::string& path) const {
    const auto fids = ParsePath(path);
    std::lock_guard<std::mutex> lock(state_->mutex);
    return fids && state_->Find(*fids);
}

std::optional<SimBytes> SimFileSystem::Content(const std::string& path) const {
    const auto fids = ParsePath(path);
    std::lock_guard<std::mutex> lock(state_->mutex);
    const Node* node = fids ? state_->Find(*fids) : nullptr;
    if (!node || node->folder) return std::nullopt;
    return node->data;
}

std::optional<SimBytes> SimFileSystem::Fcp(const std::string& path) const {
    const auto fids = ParsePath(path);
    std::lock_guard<std::mutex> lock(state_->mutex);
    const Node* node = fids ? state_->Find(*fids) : nullptr;
    if (!node) return std::nullopt;
    return BuildFcp(*node);
}

std::string SimFileSystem::CurrentPath() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return PathText(state_->current->Path());
}

SimBytes SimFileSystem::SelectedApplication() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->selectedApplication;
}

// Overwrites the fields the file system knows and replaces the file list; others, such as atr,
// stay as the caller set them. Selection and current file are session state and are not written.
void SimFileSystem::Describe(SimCardDescription& into) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    into.application = state_->application;
    into.resetDeselectsApplication = state_->filesNeedApplication;
    into.masterAttributes = state_->root.attributes;
    into.createFile = state_->root.create;
    into.createdFiles = state_->created;
    into.files.clear();
    state_->Describe(state_->root, into);
}
