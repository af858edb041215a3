// The card view over pcscd and vpcd: each card type's profile (name, holder
// fields, titles, PIN actions), the PIN groups, the certificate groups with
// their keys, validity and buttons, and pictures of the certificate and PIN
// tabs of a card of each generation in both languages. The cards are
// described here, their certificates issued now; each goes into reader
// 00 00 and is taken from the window's own context.

#include "CardViewSupport.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <optional>

#include "CardBracket.h"
#include "DateTexts.h"
#include "Velmoro.h"

using namespace CardView;
using Zor::Middleware::Terminal::Card;

namespace {

const QString Ok = ":/Velmoro/Images/Ok_16.png";
const QString Nok = ":/Velmoro/Images/Nok_16.png";

// There is no PIN 03 here, so the administrator group has to stay hidden on cards with these
// lines. The pictures test appends a 03 line of its own.
const char* const AllPins = R"(
    pin 01 value=1234 tries=3/3 length=4-8
    pin 02 value=123456 tries=6/6 length=6-8
    pin 05 value=1234567890 tries=10/10 length=10-10
)";

// Turns short field names into the sorted widget names that ShownChildren returns. For example
// "names", "Oib" and "line" give 4 + 2 + 1 = 7 names.
QStringList Names(std::initializer_list<const char*> groups)
{
    static const QHash<QString, QStringList> widgets = {
        {"names", {"lFirstNameTitle", "leFirstName", "lLastNameTitle", "leLastName"}},
        {"birth date", {"lBirthDateTitle", "leBirthDate"}},
        {"gender", {"lGenderTitle", "leGender"}},
        {"Oib", {"lOibTitle", "leOib"}},
        {"residence", {"lResidenceTitle", "leResidence"}},
        {"nationality", {"lNationalityTitle", "leNationality"}},
        {"reference number", {"lReferenceNumberTitle", "leReferenceNumber"}},
        {"additional", {"lAdditionalTitle", "leAdditional"}},
        {"line", {"line"}},
    };
    QStringList names;
    // An unknown group puts its message into the list, so a misspelt row fails the comparison with
    // a readable text instead of passing with fewer widgets.
    for (const char* group : groups)
        names << widgets.value(group, {QString("unknown group ") + group});
    names.sort();
    return names;
}

// QAction::isVisible tells the action's own property, so the menu need not be open for this.
QStringList VisibleCardActions(Velmoro& window)
{
    return CardActionNames(window, [](const QAction& action) { return action.isVisible(); });
}

// The commands the card received with this instruction byte.
int CommandsWith(const SimCardDescription& state, uint8_t instruction)
{
    int count = 0;
    for (const SimBytes& command : state.log) {
        // A command starts with the class byte and the instruction byte follows it, so anything
        // shorter than two bytes has no instruction to compare.
        if (command.size() > 1 && command[1] == instruction)
            ++count;
    }
    return count;
}

// The GET DATA instruction of ISO 7816-4, with which the private key objects are read.
const uint8_t GetData = 0xCB;

} // namespace

// All tests share one rig and one window, so widgets keep what an earlier card left in them. For
// that reason the tests first set the widgets they compare to something the card must change, and
// each card leaves reader 0 when its CardInReader ends.
class CardViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        // Closing a window during the run must not end the application while later tests still
        // need it.
        QApplication::setQuitOnLastWindowClosed(false);
        _window = _rig->OpenWindow<Untracked<Velmoro>>();
    }
    void cleanupTestCase()
    {
        // The window goes before the rig that opened it.
        _window.reset();
        _rig.reset();
    }

    void profiles_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("profile"); // what the load hands SetProfile
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("userData");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("profileImage");
        QTest::addColumn<QStringList>("titles"); // auth, sign, additional certificate, auth PIN, reference number
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("addImport");
        // Whether the pool part of ShowCardView ends without an exception. It is false for the
        // blank chip and the unknown card, where the checks of status, PIN groups and certificates
        // are skipped.
        QTest::addColumn<bool>("opens");

        // The order is the one in which the test collects shownTitles; the rows below replace
        // single entries by index.
        const QStringList plainTitles = {"Authentication Certificate", "Signature Certificate",
                                         "Additional Certificate", "User PIN", "Reference Number"};
        QStringList identification = plainTitles;
        identification[0] = "Identification Certificate";
        // These cards have separate identification, signature and PUK actions. The two types that
        // use activateAndChange have a single change action instead. The order here does not
        // matter, since the test sorts the list.
        const QStringList sixPinActions = {"actionActivateCard",  "actionChangeIdentPin", "actionUnlockIdentPin",
                                           "actionChangeSignPin", "actionUnlockSignPin",  "actionChangePuk"};
        const QStringList activateAndChange = {"actionActivateCard", "actionChangePin"};
        const QString pins = AllPins;
        // Added to one of the two YarvCorporateCard rows. Their other columns are equal, so the
        // pair shows that the picture frame of this type depends on the file CD00CD02.
        const QString portrait = "ef CD00CD02 content=02030102030000\n";
        // Same fields as ZorEidCard without the residence.
        const QStringList secondGeneration = Names({"names", "birth date", "gender", "Oib", "nationality", "line"});

        QTest::newRow("second generation") << "PravennaGen2Card" << "PravennaGen2Card" << pins << "Pravenna Gen2 Card"
                                           << secondGeneration << false << false << identification << sixPinActions
                                           << false << true;
        // The name handed over is that of a first-generation type, yet the second-generation title
        // and fields are expected: what the card is outweighs the profile name.
        QTest::newRow("second generation under a first-generation name")
            << "ZorEidGen2Card" << "ZorEidCard" << pins << "ZOR eID Gen2 Card" << secondGeneration << false << false
            << identification << sixPinActions << false << true;
        QTest::newRow("ZorEidCard") << "ZorEidCard" << "ZorEidCard" << pins << "ZOR eID Card"
                                    << Names({"names", "birth date", "gender", "Oib", "residence", "nationality", "line"})
                                    << true << false << identification << sixPinActions << false << true;
        // Starts from the identification titles and renames the reference number, the fifth entry,
        // since this profile shows that field.
        QStringList member = identification;
        member[4] = "Member Number";
        QTest::newRow("ZebCorporateCard")
            << "ZebCorporateCard" << "ZebCorporateCard" << pins << "eZEB Card"
            << Names({"names", "birth date", "gender", "Oib", "nationality", "reference number", "line", "additional"})
            << true << false << member << sixPinActions << false << true;
        const QStringList yarv = Names({"names", "birth date", "gender", "Oib", "nationality", "line", "additional"});
        QTest::newRow("YarvCorporateCard with a portrait file")
            << "YarvCorporateCard" << "YarvCorporateCard" << pins + portrait << "Pravenna Card" << yarv << true << false
            << identification << sixPinActions << false << true;
        QTest::newRow("YarvCorporateCard without one")
            << "YarvCorporateCard" << "YarvCorporateCard" << pins << "Pravenna Card" << yarv << false << false
            << identification << sixPinActions << false << true;
        // The one row that expects the profile image, and the one where the second certificate
        // group is titled for encryption.
        QStringList encryption = plainTitles;
        encryption[1] = "Encryption Certificate";
        QTest::newRow("FennCorporateCard") << "FennCorporateCard" << "FennCorporateCard" << pins << "FENN Corporate Card"
                                           << Names({"names", "Oib", "line"}) << false << true << encryption
                                           << activateAndChange << false << true;
        // The one row with import permission for the additional certificate, so the test expects
        // bAddCertBrowse as the single usable certificate button here.
        QStringList mbo = plainTitles;
        mbo[4] = "MBO";
        QTest::newRow("ZorEidHealthCard") << "ZorEidHealthCard" << "ZorEidHealthCard" << pins << "ZOR eID Health Card"
                                          << Names({"names", "Oib", "line", "reference number"}) << false << false
                                          << mbo << activateAndChange << true << true;
        // "every" is not a widget name but a mark: the test then expects the fields exactly as
        // they were before the load, so this profile must hide none of them.
        QTest::newRow("blank chip") << "ZorEidBaseCard" << "ZorEidBaseCard" << "" << ""
                                    << QStringList{"every"} << false << false << plainTitles << QStringList{} << false
                                    << false;
        // In contrast to the blank chip, the empty list here means that all named holder fields
        // must be hidden.
        QTest::newRow("unknown card") << "" << "" << "" << "Unknown Card" << QStringList{} << false << false
                                      << plainTitles << QStringList{} << false << false;
    }

    void profiles()
    {
        QFETCH(QString, type);
        QFETCH(QString, profile);
        QFETCH(QString, lines);
        QFETCH(QString, name);
        QFETCH(QStringList, userData);
        QFETCH(bool, picture);
        QFETCH(bool, profileImage);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, actions);
        QFETCH(bool, addImport);
        QFETCH(bool, opens);

        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        const CardType& cardType = Type(type.toStdString());
        // The applet status 4 is the one the view shows as "Activated" further down. The object
        // lives to the end of the test, so the card is still current when ShowCardView runs.
        const CardInReader inserted(*_rig, *_window, 0, Describe(cardType, 4, lines.toStdString()));
        const std::shared_ptr<Card> card = inserted.Card();
        QVERIFY(card);
        // Makes sure the answer-to-reset led to the intended type; otherwise the profile
        // comparisons would be about another card.
        QCOMPARE(QString::fromStdString(card->GetClassName()), type);

        // What an earlier card may have left: everything shown, titled and usable.
        for (QWidget* widget : ui.frameUserData->findChildren<QWidget*>())
            widget->show();
        // Showing these first means that a false in the picture or profileImage column is met only
        // if the profile hides them.
        ui.framePicture->show();
        ui.lProfileImage->show();
        for (QGroupBox* group : {ui.gbAuthCert, ui.gbSignCert, ui.gbAddCert, ui.gbAuthPin})
            group->setTitle("earlier");
        ui.lReferenceNumberTitle->setText("earlier");
        for (QPushButton* button : ui.frameCertificates->findChildren<QPushButton*>()) {
            button->setEnabled(true);
            button->show();
        }
        for (QAction* action : ui.menuCard->actions())
            action->setVisible(true);

        // Taken after everything was shown and before the load, as the expected value for a row
        // marked "every". Widgets without an object name are left out on both sides.
        const QStringList everyField = ShownChildren<QWidget>(ui.frameUserData);
        // The profile is handed over in each row, also where it equals the class name. The unknown
        // card's empty text counts as given too, so there is no fallback to the class name.
        const ViewRun run = ShowCardView(*_window, profile);
        QCOMPARE(ui.lProfileName->text(), name);
        QCOMPARE(ShownChildren<QWidget>(ui.frameUserData), userData == QStringList{"every"} ? everyField : userData);
        // isHidden tells whether the widget itself was hidden, not whether it can be seen now, so
        // the answer is the same when its tab is not the current one.
        QCOMPARE(!ui.framePicture->isHidden(), picture);
        QCOMPARE(!ui.lProfileImage->isHidden(), profileImage);
        const QStringList shownTitles = {ui.gbAuthCert->title(), ui.gbSignCert->title(), ui.gbAddCert->title(),
                                         ui.gbAuthPin->title(), ui.lReferenceNumberTitle->text()};
        QCOMPARE(shownTitles, titles);
        // SetProfile decides the PIN actions only; the load shows the others.
        const QStringList others = {"actionImportData", "actionInitializeCard", "actionLockCard",
                                    "actionPersonalizeCard", "actionUnlockCard"};
        // The five others were made visible above and must still be visible, so a profile that hid
        // one of them fails here as well.
        QCOMPARE(VisibleCardActions(*_window), Sorted(actions + others));
        QVERIFY(ui.actionChangeAdminPin->isVisible() == false);
        QCOMPARE(bool(VelmoroProbe::AddCertImportEnabled(*_window)), addImport);
        // No certificate on these cards: only a group with import permission
        // has a usable button, and no Delete button is shown.
        QStringList usable;
        // Buttons were all enabled before the load, so a button missing from this list was
        // disabled by the load.
        for (const QPushButton* button : ui.frameCertificates->findChildren<QPushButton*>()) {
            if (button->isEnabled())
                usable << button->objectName();
        }
        QCOMPARE(usable, addImport ? QStringList{"bAddCertBrowse"} : QStringList{});
        for (const QPushButton* button : {ui.bAuthCertDelete, ui.bSignCertDelete, ui.bAddCertDelete})
            QVERIFY(button->isHidden());

        // The rest of the view on the card, in the frame's bracket.
        QCOMPARE(run.failure.isEmpty(), opens);
        // Where the card cannot be opened the PIN and certificate slots never ran, and their
        // widgets would still show what was there before.
        if (opens) {
            QCOMPARE(ui.lCardStatusIconText->text(), QString("Activated"));
            QVERIFY(!ui.gbAuthPin->isHidden());
            QVERIFY(!ui.gbPuk->isHidden());
            QVERIFY(ui.gbAdminPin->isHidden());
            // Three groups were asked and none found a certificate. A shorter list would mean that
            // the pool part stopped early.
            QCOMPARE(run.certificates, std::vector<bool>(3, false));
        }
    }

    void pinGroups_data()
    {
        // The references are separated by spaces, so searching for two digits cannot match across
        // two neighbours.
        QTest::addColumn<QString>("present"); // PIN references on the card
        QTest::newRow("all four") << "01 02 03 05";
        QTest::newRow("none") << "";
        QTest::newRow("the administrator PIN alone") << "03";
        QTest::newRow("signature PIN and PUK") << "01 05";
        QTest::newRow("identification PIN alone") << "02";
    }

    void pinGroups()
    {
        QFETCH(QString, present);
        struct PinCase
        {
            // The id is searched in the present column. The descriptor is the middle of the widget
            // names: "SignPin" belongs to gbSignPin and sbSignPinMinLength.
            const char* id;
            const char* descriptor;
            const char* line;
            // What the spin boxes must show, which can differ from the card: PIN 03 has a maximum
            // length of 127, but its box stops at 99.
            int minLength, maxLength, maxTries, remainingTries;
        };
        // Values of their own per PIN; the administrator PIN's maximum length
        // is above what a spin box shows.
        const PinCase cases[] = {
            {"01", "SignPin", "pin 01 value=1234 tries=1/3 length=4-8\n", 4, 8, 3, 1},
            {"02", "AuthPin", "pin 02 value=123456 tries=5/6 length=6-12\n", 6, 12, 6, 5},
            {"03", "AdminPin", "pin 03 value=87654321 tries=0/9 length=8-127\n", 8, 99, 9, 0},
            {"05", "Puk", "pin 05 value=1234567890 tries=7/10 length=10-10\n", 10, 10, 10, 7},
        };
        std::string lines;
        for (const PinCase& pin : cases) {
            if (present.contains(pin.id))
                lines += pin.line;
        }
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        const CardInReader inserted(*_rig, *_window, 0, Describe(Type("ZorEidCard"), 4, lines));
        QVERIFY(inserted.Card());
        // Each group starts the other way round from what the card should give it.
        for (const PinCase& pin : cases) {
            auto* group = ui.tabPins->findChild<QGroupBox*>(QString("gb") + pin.descriptor);
            // A group is visible beforehand exactly when its PIN is absent, so both showing and
            // hiding have to be done by the load.
            group->setVisible(!present.contains(pin.id));
            // 42 is not among the expected values, so a box the load did not fill is noticed.
            for (QSpinBox* box : group->findChildren<QSpinBox*>())
                box->setValue(42);
        }

        // Without a profile argument the card's class name is used, here ZorEidCard.
        const ViewRun run = ShowCardView(*_window);
        QCOMPARE(run.failure, QString());
        for (const PinCase& pin : cases) {
            const bool has = present.contains(pin.id);
            auto* group = ui.tabPins->findChild<QGroupBox*>(QString("gb") + pin.descriptor);
            // Hidden and present must be opposites. The descriptor is passed as the message, since
            // the loop covers four groups in one row.
            QVERIFY2(group->isHidden() != has, pin.descriptor);
            if (!has)
                continue;
            const auto value = [&](const char* suffix) {
                return group->findChild<QSpinBox*>(QString("sb") + pin.descriptor + suffix)->value();
            };
            QCOMPARE(value("MinLength"), pin.minLength);
            QCOMPARE(value("MaxLength"), pin.maxLength);
            QCOMPARE(value("MaxTries"), pin.maxTries);
            QCOMPARE(value("RemTries"), pin.remainingTries);
        }
        // ShowCardView resets these three flags to false first, so a true comes from this load and
        // not from an earlier card.
        QCOMPARE(bool(VelmoroProbe::HasSignPin(*_window)), present.contains("01"));
        QCOMPARE(bool(VelmoroProbe::HasIdentPin(*_window)), present.contains("02"));
        QCOMPARE(bool(VelmoroProbe::HasPuk(*_window)), present.contains("05"));
    }

    void certificates_data()
    {
        QTest::addColumn<std::optional<SimFileDescription>>("file"); // C000C001; none: no such file
        QTest::addColumn<QString>("key");                            // private key 01: "", "plain", "qualified"
        QTest::addColumn<bool>("importEnabled");
        QTest::addColumn<bool>("shown");   // the group
        QTest::addColumn<bool>("answer");  // of LoadCertificate
        QTest::addColumn<bool>("enabled"); // the slot's check box
        QTest::addColumn<bool>("exists");  // the certificate
        QTest::addColumn<QDate>("validTo"); // local date; invalid: empty
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("keyExists");
        QTest::addColumn<bool>("keyRead");
        QTest::addColumn<QString>("type");

        // Places the certificate at C000C001, the file the test loads into the authentication
        // group.
        const auto file = [](const SimBytes& certificate) {
            return std::optional<SimFileDescription>(CertificateFile("C000C001", certificate));
        };
        // The content stays empty while the size is set on its own, so two rows can differ in
        // nothing but the size the card reports.
        const auto emptyFile = [](uint16_t size) {
            SimFileDescription empty = SimFileDescription::Ef("C000C001", {});
            empty.size = size;
            return std::optional<SimFileDescription>(empty);
        };
        // The program runs 14 hours ahead of UTC (main below).
        const auto localDateIn = [](int days) {
            // At 12:00 UTC on 15 January, 20 days lead to 4 February 12:00 UTC, which is 02:00 on
            // 5 February here. Before 10:00 UTC the two dates agree.
            return QDateTime::currentDateTimeUtc().addDays(days).addSecs(14 * 3600).date();
        };
        // 20 days left must give the warning and 40 days must not, so the limit lies somewhere
        // between them.
        const SimBytes in20 = IssueCertificate(KeyKind::Rsa2048, UtcTimeIn(20));
        const SimBytes in40 = IssueCertificate(KeyKind::EcP256, UtcTimeIn(40));
        const SimBytes expired = IssueCertificate(KeyKind::Rsa2048, UtcTimeIn(-1));
        // 05:00 UTC is 19:00 here, so the local date stays 31 December. UTCTime reads the year 99
        // as 1999.
        const SimBytes in1999 = IssueCertificate(KeyKind::Rsa2048, "991231050000Z");
        // UTCTime would read a year 51 as 1951, so this date needs the four-digit year of
        // GeneralizedTime.
        const SimBytes in2051 = IssueCertificate(KeyKind::EcP256, "20510101230000Z");

        QTest::newRow("RSA, 20 days left, import permitted")
            << file(in20) << "plain" << true << true << true << true << true << localDateIn(20) << true << true
            << true << "RSA 2048";
        // Without import permission the certificate and key must still be shown in full; the
        // Browse and Delete buttons are what changes.
        QTest::newRow("EC, 40 days left, qualified key")
            << file(in40) << "qualified" << false << true << true << true << true << localDateIn(40) << false << true
            << true << "EC 256 (prime256v1)";
        QTest::newRow("expired") << file(expired) << "plain" << false << true << true << true << true << localDateIn(-1)
                                 << true << true << true << "RSA 2048";
        QTest::newRow("ended in 1999 (UTCTime)") << file(in1999) << "plain" << false << true << true << true << true
                                                 << QDate(1999, 12, 31) << true << true << true << "RSA 2048";
        // 23:00 UTC is the next day here.
        QTest::newRow("ends in 2051 (GeneralizedTime)")
            << file(in2051) << "plain" << true << true << true << true << true << QDate(2051, 1, 2) << false << true
            << true << "EC 256 (prime256v1)";
        // The key is asked for all the same, so keyRead is true while keyExists is false. The type
        // is then "?" although the certificate itself is there.
        QTest::newRow("no private key, import permitted")
            << file(in40) << "" << true << true << true << true << true << localDateIn(40) << false << false << true
            << "?";
        // With size 4 the group is shown with its check box off, and the key is still read and
        // found. The type stays empty.
        QTest::newRow("empty file of size 4, key there")
            << emptyFile(4) << "plain" << true << true << false << false << false << QDate() << false << true << true
            << "";
        // Differs from the row above in the size alone: now the check box is on, the key is not
        // read although the card has it, and the type is "?".
        QTest::newRow("empty file of another size, key there")
            << emptyFile(100) << "plain" << true << true << false << true << false << QDate() << false << false
            << false << "?";
        // The group stays hidden and the test returns after the buttons, so the columns from
        // enabled on are not compared in this row.
        QTest::newRow("no certificate file") << std::optional<SimFileDescription>() << "plain" << true << false << false
                                             << false << false << QDate() << false << false << false << "";
        // Unreadable content must end like a missing file, with the group hidden and the answer
        // false, and without an exception from the pool part.
        QTest::newRow("bytes that are no certificate")
            << std::optional<SimFileDescription>(SimFileDescription::Ef("C000C001", {0x03, 0x05, 0x30, 0x03, 0x02, 0x01, 0x01}))
            << "plain" << true << false << false << false << false << QDate() << false << false << false << "";
    }

    void certificates()
    {
        QFETCH(std::optional<SimFileDescription>, file);
        QFETCH(QString, key);
        QFETCH(bool, importEnabled);
        QFETCH(bool, shown);
        QFETCH(bool, answer);
        QFETCH(bool, enabled);
        QFETCH(bool, exists);
        QFETCH(QDate, validTo);
        QFETCH(bool, warning);
        QFETCH(bool, keyExists);
        QFETCH(bool, keyRead);
        QFETCH(QString, type);

        // An empty key column adds no object line, so the card answers the request for key 01
        // without having one.
        SimCardDescription description =
            Describe(Type("ZorEidCard"), 4, key.isEmpty() ? "" : PrivateKeyLine(1, "01", key == "qualified"));
        // The folder is added even when no file follows, so the "no certificate file" row lacks
        // just the file.
        description.files.push_back(CertificateFolder());
        if (file)
            description.files.push_back(*file);
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        // Not const, unlike in the other tests, because Remove is called below to get the command
        // log.
        CardInReader inserted(*_rig, *_window, 0, description);
        const std::shared_ptr<Card> card = inserted.Card();
        QVERIFY(card);
        // Brings the Delete button into the hidden state that the comparison below starts from.
        // LoadCertificate is then called on its own, without the rest of ShowCardView.
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetProfile", Q_ARG(QString, "ZorEidCard")));
        // Each widget starts the other way round from what the card should give it.
        ui.gbAuthCert->setVisible(!shown);
        ui.cbAuthCertEnabled->setChecked(!enabled);
        ui.cbAuthCertQualified->setChecked(key != "qualified");
        ui.bAuthCertPreview->show();
        ui.bAuthCertPreview->setEnabled(!exists);
        for (QLabel* label : {ui.lAuthCertCertificateStatus, ui.lAuthCertValidTo, ui.lAuthCertPrivateKeyStatus,
                              ui.lAuthCertType})
            label->setText("earlier");
        // The icons start with the opposite picture, so an icon that is not set cannot pass.
        ui.lAuthCertCertificateStatusIcon->setPixmap(QPixmap(exists ? Nok : Ok));
        ui.lAuthCertPrivateKeyStatusIcon->setPixmap(QPixmap(keyExists ? Nok : Ok));
        ui.lAuthCertValidToWarning->setVisible(!warning);

        // Starts as the opposite of the expected answer, so a slot that was not called or returned
        // nothing fails the comparison.
        bool answered = !answer;
        const QString failure = OnPoolThread([&] {
            // The bracket ends with this function, so the card is closed again before it is taken
            // out.
            CardBracket bracket(card);
            bracket.OpenBest();
            QMetaObject::invokeMethod(_window.get(), "LoadCertificate", Qt::DirectConnection,
                                      Q_RETURN_ARG(bool, answered), Q_ARG(QString, "C000C001"),
                                      Q_ARG(QString, "AuthCert"), Q_ARG(bool, importEnabled));
        });
        QCOMPARE(failure, QString());
        // Taking the card out returns its description with the commands received. The comparisons
        // after it read the widgets, not the card.
        const SimCardDescription state = inserted.Remove();

        QCOMPARE(answered, answer);
        QCOMPARE(!ui.gbAuthCert->isHidden(), shown);
        // Preview stays hidden; Browse follows the permission alone.
        QVERIFY(ui.bAuthCertPreview->isHidden());
        QCOMPARE(ui.bAuthCertBrowse->isEnabled(), importEnabled);
        // In a hidden group the remaining widgets keep their preset values, so comparing them
        // would say nothing about the card.
        if (!shown)
            return;
        QCOMPARE(ui.cbAuthCertEnabled->isChecked(), enabled);
        QCOMPARE(ui.lAuthCertCertificateStatus->text(), exists ? QString("Exists") : QString("Not Exists"));
        QVERIFY(SameImage(ui.lAuthCertCertificateStatusIcon->pixmap(), exists ? Ok : Nok));
        QCOMPARE(ui.bAuthCertPreview->isEnabled(), exists);
        // The expected text comes from the same helper as dates elsewhere, so the test follows the
        // format in use and checks the day. An invalid date expects an empty text.
        QCOMPARE(ui.lAuthCertValidTo->text(), ShortDateText(validTo));
        QCOMPARE(!ui.lAuthCertValidToWarning->isHidden(), warning);
        QCOMPARE(ui.lAuthCertPrivateKeyStatus->text(), keyExists ? QString("Exists") : QString("Not Exists"));
        QVERIFY(SameImage(ui.lAuthCertPrivateKeyStatusIcon->pixmap(), keyExists ? Ok : Nok));
        // The key column alone is not enough: the box may be checked only when the key was found
        // too.
        QCOMPARE(ui.cbAuthCertQualified->isChecked(), keyExists && key == "qualified");
        QCOMPARE(ui.lAuthCertType->text(), type);
        // Delete only with the permission and a key; SetProfile hid it.
        QCOMPARE(!ui.bAuthCertDelete->isHidden(), importEnabled && keyExists);
        QCOMPARE(ui.bAuthCertDelete->isEnabled(), importEnabled && keyExists);
        // The private key is read with GET DATA (the file with SELECT and READ BINARY).
        QCOMPARE(CommandsWith(state, GetData) > 0, keyRead);
    }

    // The second generation's authentication group shows the file C000C002
    // and so reads private key 02; its signature group key 01.
    void secondGenerationReadsKey02ForTheAuthGroup()
    {
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        // Only key 02 is put on the card, and it is qualified. A view that read key 01 for the
        // authentication group would find nothing.
        SimCardDescription description =
            Describe(Type("PravennaGen2Card"), 4, std::string(AllPins) + PrivateKeyLine(2, "02", true));
        const SimBytes certificate = IssueCertificate(KeyKind::Rsa2048, UtcTimeIn(400));
        description.files.push_back(CertificateFolder());
        // Both files hold the same certificate, so the two groups can differ only through their
        // private keys.
        description.files.push_back(CertificateFile("C000C001", certificate));
        description.files.push_back(CertificateFile("C000C002", certificate));
        const CardInReader inserted(*_rig, *_window, 0, description);
        QVERIFY(inserted.Card());
        const ViewRun run = ShowCardView(*_window);
        QCOMPARE(run.failure, QString());
        // The third group has no file C000C003 on this card and answers false.
        QCOMPARE(run.certificates, (std::vector<bool>{true, true, false}));
        QCOMPARE(ui.lAuthCertPrivateKeyStatus->text(), QString("Exists"));
        QVERIFY(ui.cbAuthCertQualified->isChecked());
        QCOMPARE(ui.lAuthCertType->text(), QString("RSA 2048"));
        // The certificate is there but key 01 is not, so the status and the "?" match the row
        // without a private key in certificates_data.
        QCOMPARE(ui.lSignCertPrivateKeyStatus->text(), QString("Not Exists"));
        QCOMPARE(ui.lSignCertType->text(), QString("?"));
        QVERIFY(ui.gbAddCert->isHidden());
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    // The certificate and PIN tabs with the status line and toolbar of a
    // first- and a second-generation card.
    void pictures()
    {
        QFETCH(QString, language);
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        const std::string pins = std::string(AllPins) + "pin 03 value=87654321 tries=9/9 length=8-16\n";
        struct Shown
        {
            // Becomes the last part of the picture's file name.
            const char* name;
            SimCardDescription description;
        };
        // One card shows two cases at once: a long-lived RSA certificate with a plain key, and an
        // EC certificate close to its end with a qualified key.
        SimCardDescription first =
            Describe(Type("ZorEidCard"), 4, pins + PrivateKeyLine(1, "01", false) + PrivateKeyLine(1, "02", true));
        first.files.push_back(CertificateFolder());
        first.files.push_back(CertificateFile("C000C001", IssueCertificate(KeyKind::Rsa2048, UtcTimeIn(900))));
        first.files.push_back(CertificateFile("C000C002", IssueCertificate(KeyKind::EcP256, UtcTimeIn(20))));
        // In this generation C000C001 belongs to the signature group. There is no C000C002, so the
        // authentication group has no certificate to show.
        SimCardDescription second = Describe(Type("PravennaGen2Card"), 3, pins + PrivateKeyLine(2, "01", false));
        second.files.push_back(CertificateFolder());
        second.files.push_back(CertificateFile("C000C001", IssueCertificate(KeyKind::EcP256, "20510101230000Z")));
        SimFileDescription switchedOff = SimFileDescription::Ef("C000C003", {});
        // The same case as the "empty file of size 4" row above: the group appears with its check
        // box off.
        switchedOff.size = 4;
        second.files.push_back(switchedOff);

        // Set once before both cards, so their texts are loaded in the language under which the
        // pictures are saved.
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, language)));
        for (const Shown& shown : {Shown{"gen1", first}, Shown{"gen2", second}}) {
            // Each card leaves the reader at the end of its turn, so the second one arrives as a
            // new card in the same reader.
            const CardInReader inserted(*_rig, *_window, 0, shown.description);
            QVERIFY(inserted.Card());
            QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetInfo", Q_ARG(bool, false), Q_ARG(QString, "")));
            const ViewRun run = ShowCardView(*_window);
            QCOMPARE(run.failure, QString());
            for (const auto& [index, tab] : {std::pair{1, "certificates"}, std::pair{2, "pins"}}) {
                ui.tabRoot->setCurrentIndex(index);
                // Lets the window handle the tab change before the picture is taken.
                QCoreApplication::processEvents();
                // With two cards and two tabs each language gives four pictures, for example
                // "card-pins-gen2".
                QVERIFY(SaveScreenshot(_window.get(), language, QString("card-%1-%2").arg(tab, shown.name)));
            }
        }
        // The window is shared, so the first tab and English are restored; other tests compare
        // English texts such as "Exists".
        ui.tabRoot->setCurrentIndex(0);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "en")));
    }

private:
    // Declared before the window, so that the window is destroyed first even if cleanupTestCase
    // did not run.
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<Velmoro> _window;
};

// Lets the file column of certificates_data hold an optional description as test data.
Q_DECLARE_METATYPE(std::optional<SimFileDescription>)

int main(int argc, char** argv)
{
    // Local time 14 hours ahead of UTC, so that a validity shown in local
    // time differs from its UTC date late in the day.
    qputenv("TZ", "<+14>-14");
    // The zone is set before the application and the window exist, so they convert dates with it
    // from the start. POSIX counts the offset as hours to add to local time to reach UTC, hence
    // -14 for a zone that is ahead.
    QApplication application(argc, argv);
    CardViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CardViewTest.moc"
