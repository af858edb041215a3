// The holder's data, photo and certificates of a first- and a second-generation
// card, each in its own reader behind a private pcscd and vpcd, read through
// the file actions under each card's secure channel.
#include <gtest/gtest.h>
#include <winscard.h>

#include <memory>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "CertificateEndingInZero.h"
#include "Terminal/card/CardFileActions.h"
#include "Terminal/winscard/Card.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"

using namespace CardTest;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads the same holder data, photo and certificates from two simulated cards and checks them
// against the bytes they were built from. The test encodes the objects and puts their contents,
// some padded with zeros, into one file system description. Two CardInReader objects share that
// description, the PC/SC context and the pcscd harness, but sit in readers 0 and 1. Within a
// transaction each card opens its channel, reads the objects, then closes the channel; the card's
// command log shows afterwards how the reads travelled. The card handlers have to go before the
// context is released.
Bytes Join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// One simulated card with its file system, in one reader.
struct CardInReader {
    // Members are initialised in the order they are declared, so the channel side and the applet
    // are attached to the simulated card before it is inserted. The handler and the card object
    // come last, when the reader holds a card.
    CardInReader(PcscdHarness& pcscd, SCARDCONTEXT context, int reader, Generation generation,
                 const SimCardDescription& description)
        : channelSide(sim, generation), applet(sim, description), inserted(pcscd.InsertCard(sim, reader)) {
        auto handler = std::make_shared<WinSCard::Card>(context, PcscdHarness::ReaderName(reader));
        card = std::make_shared<ChannelTestCard>(PcscdHarness::ReaderName(reader), handler, generation);
        const int number = generation == Generation::First ? 1 : 2;
        card->SetGeneration(number);
        RegisterFileIdentityActions(*card);
        RegisterFilePictureActions(*card);
        RegisterFileCertificateActions(*card, number);
        RegisterCertificatesVersionAction(*card);
    }
    // The card object, which holds the PC/SC handler, goes before the simulated card is taken out
    // of the reader. Left to the implicit order the result would be the same here; the resets keep
    // it so if members are moved.
    ~CardInReader() {
        card.reset();
        inserted.reset();
    }

    // Stays the first member, because the channel side, the applet and the inserted client are all
    // built from it and are destroyed before it.
    SimCard sim;
    SimChannelSide channelSide;
    SimApplet applet;
    std::unique_ptr<SimVpcdClient> inserted;
    std::shared_ptr<ChannelTestCard> card;
};

TEST(FilesOverPcscd, HolderDataPhotoAndCertificatesOfBothGenerations) {
    PcscdHarness pcscd;
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);

    FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Marija");
    // C5 A0 and C4 87 are two-byte UTF-8 letters, so the name also tests text beyond ASCII. The
    // first escape ends where it should only because the following i is not a hex digit.
    identity.SetLastName("Horvat \xC5\xA0imi\xC4\x87");
    identity.SetOib("12345678903");
    FilePicture picture({}, "CD00CD02", 1, 0, {}, 0);
    picture.Image = Sequence(1000, 0x40);
    picture.Encode();
    const Bytes& der = CertificateEndingInZero();
    FileCertificate recorded({}, "C000C001", 1, 0, {}, 0);
    recorded.Certificate = der;
    recorded.Encode();

    SimCardDescription description;
    // Zeros follow three of the contents, as in a file larger than its data. The reads have to
    // stop at the encoded length: the holder's Content is later compared with the unpadded
    // original. C000C001 holds the encoded certificate record, C000C003 the bare DER.
    description.files = {SimFileDescription::Df("CD00"),
                         SimFileDescription::Ef("CD00CD01", Join(identity.Content, Bytes(60, 0x00))),
                         SimFileDescription::Ef("CD00CD02", Join(picture.Content, Bytes(10, 0x00))),
                         SimFileDescription::Df("C000"),
                         SimFileDescription::Ef("C000C001", recorded.Content),
                         SimFileDescription::Ef("C000C003", Join(der, Bytes(100, 0x00)))};

    CardInReader first(pcscd, context, 0, Generation::First, description);
    CardInReader second(pcscd, context, 1, Generation::Second, description);
    for (CardInReader* in : {&first, &second}) {
        ChannelTestCard& card = *in->card;
        SCOPED_TRACE(card.GetGeneration());
        card.BeginTransaction();
        card.SetSecureChannel(SecureChannelType::Local);
        // An empty identifier names no file, so the registered action has to find the right one.
        const auto holder = card.Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
        const auto photo = card.Get<FilePicture>("", ReadBehaviour::CacheAndCard);
        const bool hasPhoto = card.CallAction<ActionType::Unknown, FilePicture>(std::string());
        const auto certificates =
            card.Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::CacheAndCard);
        const auto version = card.Get<CertificatesVersion>("", ReadBehaviour::CacheAndCard);
        card.SetSecureChannel(SecureChannelType::None);
        card.EndTransaction();

        EXPECT_EQ(holder->FirstName, "Marija");
        EXPECT_EQ(holder->LastName, identity.LastName);
        EXPECT_EQ(holder->Oib, "12345678903");
        EXPECT_EQ(holder->Content, identity.Content);
        EXPECT_EQ(photo->Image, picture.Image);
        EXPECT_TRUE(hasPhoto);
        // Stops the test on a wrong count, since Items[1] is indexed below. Both storage forms,
        // record and bare DER, must give the same certificate bytes.
        ASSERT_EQ(certificates->Items.size(), 2u);
        for (const auto& certificate : certificates->Items) {
            EXPECT_EQ(certificate->Certificate, der) << certificate->Identifier;
            EXPECT_EQ(certificate->Generation, card.GetGeneration());
        }
        EXPECT_EQ(certificates->Items[1]->Identifier, "C000C003");
        // Each window ends where the content's first length says: the record's
        // value in C000C001, the DER's own SEQUENCE length in C000C003.
        const size_t sequence = der.size() - (der[1] == 0x82 ? 4 : der[1] == 0x81 ? 3 : 2);
        const Bytes tail1(recorded.Content.begin() + (der.size() - 32), recorded.Content.begin() + der.size());
        // With a header starting 30 82, four bytes precede the SEQUENCE value. A DER of 1000 bytes
        // then gives sequence 996, and the window covers offsets 964 to 995, four bytes short of
        // the end.
        const Bytes tail3(der.begin() + (sequence - 32), der.begin() + sequence);
        // The hash input is the two windows as hex text, C000C001 first; swapping them would give
        // another value.
        EXPECT_EQ(version->Value, CertificatesVersionHash(SimToHex(tail1) + SimToHex(tail3)));

        // Every read went out under secure messaging.
        for (const SimBytes& command : in->sim.CommandLog()) {
            if (command.size() > 1 && command[1] == 0xB0) {
                // Both bits of the class byte must be set: 0C passes, while a plain 00 leaves 0
                // and fails.
                EXPECT_EQ(command[0] & 0x0C, 0x0C) << SimToHex(command);
            }
        }
        EXPECT_EQ(in->channelSide.openings, 1);
    }
    // Both card objects are dropped here because the CardInReader destructors run only at the end
    // of the scope, after the context has been released.
    first.card.reset();
    second.card.reset();
    SCardReleaseContext(context);
}

}  // namespace
