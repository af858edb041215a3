/*
 * Checks the card object classes without a card behind them: change notices, optional fields,
 * constructor defaults, the tie to the owning card and the type names used as keys. Most objects
 * are built with an empty owner, because their fields and notices work without one. Only asking
 * for the owner needs a live card, and that is tried with a lifetime that can be dropped on
 * demand. Notices run through one signal inside each object, so its slots end with it. Optional
 * fields are pointers, where null means absent and an empty or zero value counts as present.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The middleware card is not part of this layer; the objects only hold a weak
// reference to it and never dereference it here, so a stand-in lifetime serves.
struct CardLifetime {
    // The control block belongs to this integer, and the card pointer below shares it through the
    // aliasing constructor. Both pointers therefore count as owners of the same lifetime.
    std::shared_ptr<int> anchor = std::make_shared<int>(0);
    std::shared_ptr<Card> card{anchor, reinterpret_cast<Card*>(anchor.get())};

    // Both pointers must be reset. If either one stayed, the shared count would not reach zero and
    // weak references could still be locked.
    void Drop() {
        card.reset();
        anchor.reset();
    }
};

// Arbitrary bytes passed as access rules; the private key case checks that they are stored
// unchanged.
const std::vector<uint8_t> kRules = {0x01, 0x02, 0x03};

}  // namespace

// Connect and a direct connect on Changed feed the same signal, so the third slot runs after the
// two added through Connect. Each notice runs through the whole slot list before NotifyChanged
// returns, which gives six calls for two notices.
TEST(CardObjectNotice, SlotsRunInConnectionOrderAndModifiedIsSet) {
    CardObject object("CD00CD01");
    std::vector<std::string> calls;
    object.Connect([&](std::string name) { calls.push_back("first " + name); });
    object.Connect([&](std::string name) { calls.push_back("second " + name); });
    object.Changed.connect([&](std::string name) { calls.push_back("third " + name); });
    // Connecting slots does not count as a modification; only NotifyChanged sets the flag here.
    EXPECT_FALSE(object.IsModified());

    object.NotifyChanged("FirstName");
    object.NotifyChanged("LastName");

    EXPECT_TRUE(object.IsModified());
    EXPECT_EQ(calls, (std::vector<std::string>{"first FirstName", "second FirstName", "third FirstName",
                                               "first LastName", "second LastName", "third LastName"}));
}

// Slots receive the name by value, so the first slot's assignment changes its own copy and the
// second still sees "Oib". After the disconnect only the second slot runs, which leaves three
// entries instead of four.
TEST(CardObjectNotice, DisconnectedSlotIsNotCalledAndSlotsCannotChangeTheName) {
    FileIdentity identity({}, "CD00CD01", 0, kRules, 260);
    std::vector<std::string> seen;
    auto connection = identity.Connect([&](std::string name) {
        seen.push_back(name);
        name = "tampered";
    });
    identity.Connect([&](std::string name) { seen.push_back(name); });
    identity.NotifyChanged("Oib");
    connection.disconnect();
    identity.NotifyChanged("Gender");
    EXPECT_EQ(seen, (std::vector<std::string>{"Oib", "Oib", "Gender"}));
}

// The connection handle outlives the object on purpose. It can still be asked for its state after
// the signal is gone, and must then report disconnected.
TEST(CardObjectNotice, DestroyingTheObjectDisconnectsItsSlots) {
    boost::signals2::connection connection;
    {
        CardObject object("01");
        connection = object.Connect([](std::string) {});
        // Without this check the final one would also pass for a slot that was never connected.
        EXPECT_TRUE(connection.connected());
    }
    EXPECT_FALSE(connection.connected());
}

// Code that reads these fields must test the pointer first: null means no value was given, while
// an empty vector or a length of 0 is a value in its own right.
TEST(CardObjectOptional, AbsentDiffersFromEmpty) {
    Pin pin({}, "01", kRules, 6, 6, 0xFF00, 0xFF00, 1, 2, 1);
    EXPECT_EQ(pin.MaxLength, nullptr);
    EXPECT_EQ(pin.MinLength, nullptr);
    EXPECT_EQ(pin.Value, nullptr);

    AssignOptional(std::vector<uint8_t>{}, pin.Value);
    ASSERT_NE(pin.Value, nullptr);
    EXPECT_TRUE(pin.Value->empty());
    // Zero is stored as a real value, so MinLength becomes non-null. MaxLength stays null, which
    // shows that assigning one field does not touch its neighbour.
    AssignOptional(0, pin.MinLength);
    ASSERT_NE(pin.MinLength, nullptr);
    EXPECT_EQ(*pin.MinLength, 0);
    EXPECT_EQ(pin.MaxLength, nullptr);

    PrivateKey key({}, "02", kRules, 256, 1, 0xFF00, 0xFF00);
    // Each part of the key is separately optional, so setting P below must leave Q null.
    for (const OptionalBytes* part : {&key.P, &key.Q, &key.QInv, &key.DP, &key.DQ}) EXPECT_EQ(*part, nullptr);
    EXPECT_EQ(key.ValueAttribute, nullptr);
    AssignOptional(std::vector<uint8_t>{0xAB}, key.P);
    EXPECT_EQ(*key.P, std::vector<uint8_t>{0xAB});
    EXPECT_EQ(key.Q, nullptr);
}

// Pins down which constructor argument lands in which field and what is filled in when the
// constructor takes no such argument. Neighbouring arguments often share a type, so a swapped pair
// would compile; different values such as 0x1234 and 0x5678 make the swap visible.
TEST(CardObjectConstruction, FieldsAndDefaults) {
    PrivateKey privateKey({}, "01", kRules, 128, 1, 0x1234, 0x5678);
    EXPECT_EQ(privateKey.KeySize, 128);
    EXPECT_EQ(privateKey.HeaderByte9E, 1);
    EXPECT_EQ(privateKey.HeaderWord9C, 0x1234);
    EXPECT_EQ(privateKey.HeaderWord9D, 0x5678);
    EXPECT_EQ(privateKey.MaxTries, 0);
    EXPECT_EQ(privateKey.RemainingTries, 0);
    EXPECT_EQ(privateKey.AccessRules, kRules);

    // This constructor takes no header words, so both fall back to FF00. The same default is
    // checked for the Diffie-Hellman object and the security environment below.
    PublicKey publicKey({}, "0A", kRules, 256);
    EXPECT_EQ(publicKey.HeaderWord9C, 0xFF00);
    EXPECT_EQ(publicKey.HeaderWord9D, 0xFF00);
    for (const OptionalBytes* field :
         {&publicKey.Modulus, &publicKey.Exponent, &publicKey.Prime, &publicKey.CoefficientA, &publicKey.CoefficientB,
          &publicKey.BasePoint, &publicKey.Order, &publicKey.PublicPoint, &publicKey.Cofactor,
          &publicKey.HolderAuthorization, &publicKey.HolderReference}) {
        EXPECT_EQ(*field, nullptr);
    }

    SecretKey secretKey({}, "0C", kRules, 16, 0xFF00, 0xFF00);
    EXPECT_EQ(secretKey.KeySize, 16);
    EXPECT_EQ(secretKey.MacKey, nullptr);
    EXPECT_EQ(secretKey.EncKey, nullptr);

    // The maximum comes before the remaining tries in the argument list; 10 and 7 differ so that
    // an exchange would be noticed.
    Pin pin({}, "05", kRules, 10, 7, 0xFF00, 0xFF00, 1, 2, 2);
    EXPECT_EQ(pin.MaxTries, 10);
    EXPECT_EQ(pin.RemainingTries, 7);
    EXPECT_EQ(pin.Attribute1, 1);
    EXPECT_EQ(pin.Attribute2, 2);
    EXPECT_EQ(pin.Attribute3, 2);

    DiffieHellman dh({}, "10", kRules, 256);
    EXPECT_EQ(dh.KeySize, 256);
    EXPECT_EQ(dh.MaxTries, 0);
    EXPECT_EQ(dh.HeaderWord9C, 0xFF00);
    EXPECT_EQ(dh.Component1, nullptr);
    EXPECT_EQ(dh.Component3, nullptr);

    SecurityEnvironment se({}, "02", kRules, {0x02});
    EXPECT_EQ(se.SeAttributes, std::vector<uint8_t>{0x02});
    EXPECT_EQ(se.HeaderWord9D, 0xFF00);
    EXPECT_EQ(se.CrtTemplates, nullptr);

    File dedicated({}, "CD00", 0x38, 0, kRules, 0);
    EXPECT_EQ(dedicated.Identifier, "CD00");
    EXPECT_EQ(dedicated.FileDescriptor, 0x38);
    EXPECT_TRUE(dedicated.Content.empty());

    // FileIdentity has no descriptor argument and sets it to 1 itself, so the 0x05 here is the
    // short file id. Content stays empty after construction although Size is already 260.
    FileIdentity identity({}, "CD00CD01", 0x05, kRules, 260);
    EXPECT_EQ(identity.FileDescriptor, 1);
    EXPECT_EQ(identity.ShortFileId, 0x05);
    EXPECT_EQ(identity.Size, 260);
    EXPECT_TRUE(identity.FirstName.empty());
    EXPECT_TRUE(identity.Nationality.empty());
    EXPECT_TRUE(identity.Content.empty());

    // An empty identifier is accepted, and filling in the defaults does not mark the object as
    // modified.
    AppletVersion version("");
    EXPECT_EQ(version.Identifier, "");
    EXPECT_EQ(version.Value, Version{});
    EXPECT_FALSE(version.IsModified());
    CertificatesVersion certificates("");
    EXPECT_EQ(certificates.Value, 0);
}

// Objects hold their card weakly: the use count is the same before and after two of them are
// created. Once the card is dropped, GetOwnerCard fails with -13, while plain fields such as
// Identifier stay readable.
TEST(CardObjectOwner, OperationsNeedTheCardToBeAlive) {
    CardLifetime lifetime;
    const long owners = lifetime.card.use_count();
    auto pin = std::make_shared<Pin>(lifetime.card, "01", kRules, 6, 6, 0xFF00, 0xFF00, 1, 2, 1);
    auto status = std::make_shared<AppletStatus>(std::weak_ptr<Card>(lifetime.card), "");
    EXPECT_EQ(pin->GetOwnerCard(), lifetime.card);
    EXPECT_EQ(status->GetOwnerCard(), lifetime.card);
    EXPECT_EQ(lifetime.card.use_count(), owners) << "objects must not own their card";

    lifetime.Drop();

    ExpectTerminalError([&] { pin->GetOwnerCard(); }, -13, "Card has been removed.");
    ExpectTerminalError([&] { status->GetOwnerCard(); }, -13, "Card has been removed.");
    EXPECT_EQ(pin->Identifier, "01") << "an orphaned object is still readable for display";

    // A reference that was never bound gives the same error as one whose card has gone, so callers
    // handle one case only.
    AppletStatus unbound({}, "");
    ExpectTerminalError([&] { unbound.GetOwnerCard(); }, -13, "Card has been removed.");
}

// The names must match to the letter, including the namespace and the template argument. Renaming
// or moving a class changes its key, and a lookup with the old text would then miss.
TEST(CardObjectTypeName, DemangledNamesAreTheKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {TypeName<FileIdentity>(), "Zor::Middleware::Terminal::FileIdentity"},
        {TypeName<FileCardInfo>(), "Zor::Middleware::Terminal::FileCardInfo"},
        {TypeName<FilePicture>(), "Zor::Middleware::Terminal::FilePicture"},
        {TypeName<FileCertificate>(), "Zor::Middleware::Terminal::FileCertificate"},
        {TypeName<FileSerialNumber>(), "Zor::Middleware::Terminal::FileSerialNumber"},
        {TypeName<File>(), "Zor::Middleware::Terminal::File"},
        {TypeName<Pin>(), "Zor::Middleware::Terminal::Pin"},
        {TypeName<PrivateKey>(), "Zor::Middleware::Terminal::PrivateKey"},
        {TypeName<PublicKey>(), "Zor::Middleware::Terminal::PublicKey"},
        {TypeName<SecretKey>(), "Zor::Middleware::Terminal::SecretKey"},
        {TypeName<DiffieHellman>(), "Zor::Middleware::Terminal::DiffieHellman"},
        {TypeName<SecurityEnvironment>(), "Zor::Middleware::Terminal::SecurityEnvironment"},
        {TypeName<AppletStatus>(), "Zor::Middleware::Terminal::AppletStatus"},
        {TypeName<AppletVersion>(), "Zor::Middleware::Terminal::AppletVersion"},
        {TypeName<CertificatesVersion>(), "Zor::Middleware::Terminal::CertificatesVersion"},
        {TypeName<CardManager>(), "Zor::Middleware::Terminal::CardManager"},
        {TypeName<SmartObjectCollection<FileCertificate>>(),
         "Zor::Middleware::Terminal::SmartObjectCollection<Zor::Middleware::Terminal::FileCertificate>"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);

    // The dynamic type of an object held through its base is what the cache sees.
    std::shared_ptr<CardObject> held = std::make_shared<SmartObjectCollection<FileCertificate>>(
        std::weak_ptr<Card>{}, "");
    // Dereferencing inside typeid asks the object itself, because the class is polymorphic.
    // Applied to the pointer, typeid would name the shared_ptr type instead.
    EXPECT_EQ(Demangle(typeid(*held).name()),
              "Zor::Middleware::Terminal::SmartObjectCollection<Zor::Middleware::Terminal::FileCertificate>");
}
