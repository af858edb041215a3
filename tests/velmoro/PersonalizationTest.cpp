// Job-data import and personalisation from the window over pcscd and vpcd:
// a job card's holder data and portrait in the user-data tab, the identity
// edits kept in the card's cached identity file, and the card in the reader
// configured and personalised from the selected job card, each stretch of
// card work between two resets in one transaction with its own channel. The
// cards are simulated in this process (freshly installed applets of every
// profiled type, configured cards, personalised ones), the eID card's
// security object comes from the simulated signing service on 127.0.0.1, and
// the job files, keys and certificates are made at test time.

#include "CardViewSupport.h"
#include "SimCardInReader.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Desktop.h"
#include "Velmoro.h"
#include "cardtypes/ProfileJob.h"
#include "dialogs/QPersoDialog.h"
#include "simulators/card/SimChip.h"
#include "simulators/demo/DemoChip.h"
#include "simulators/demo/DemoJob.h"
#include "simulators/card/SimFreshCards.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/card/SimTlv.h"
#include "simulators/services/SimSodService.h"
#include "Terminal/card/CardBase.h"
#include "Terminal/card/CardObject.h"

using namespace ProfileTest;
using Zor::Middleware::Terminal::Card;
using Zor::Middleware::Terminal::FileIdentity;
using Zor::Middleware::Terminal::FilePicture;
using Zor::Middleware::Terminal::ReadBehaviour;
using Zor::Middleware::Terminal::SecureChannelType;

namespace {

const QString TryAgain =
    "Please try the action again.\nIf the error persist please contact your System Administrator.";
const QString TryAgainHr = "Molim pokušajte ponovno.\nAko se greška ponovi, obratite se administratoru sustava.";

struct Texts
{
    QString confirmTitle;
    QString confirmText;
    QString done;
    QString failed;
    QString importFailed;
    QString information;
    QString error;
};

const Texts& TextsIn(const QString& language)
{
    static const Texts english{"Confirm Personalization",
                               "Are you sure you want to personalize card with the displayed data?",
                               "The card has been successfully personalized.",
                               "<p>Personalization failed.</p><p>" + TryAgain + "</p>",
                               "<p>Import of data failed.</p><p>" + TryAgain + "</p>",
                               "Information",
                               "Error"};
    static const Texts croatian{"Potvrda personalizacije",
                                "Jeste li sigurni da želite personalizirati karticu prikazanim podacima?",
                                "Kartica je uspješno personalizirana.",
                                "<p>Personalizacija nije uspjela.</p><p>" + TryAgainHr + "</p>",
                                "<p>Uvoz podataka nije uspio.</p><p>" + TryAgainHr + "</p>",
                                "Informacije",
                                "Greška"};
    return language == "hr" ? croatian : english;
}

const char* const YarvAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";
const char* const ZebAtr = "3BFF1300008131FE450031B9640403ECC17394018082900055";
const char* const EidAtr = "3BFF1300008131FE450031B9640444ECC17394018082900012";

// A freshly installed applet (status 1) of the card type.
SimCardDescription Fresh(const QString& type)
{
    if (type == "Fenn")
        return SimFreshFennCorporateCard();
    if (type == "health")
        return SimFreshHealthCard();
    SimCardDescription fresh = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    fresh.atr = SimHex(type == "eID" ? EidAtr : type == "Zeb" ? ZebAtr : YarvAtr);
    return fresh;
}

// A card of a holder past its configuration: the device authentication with
// the test keys, the applet in that status, its version, serial number, card
// data and identity, and the further description lines.
SimCardDescription HolderCard(const char* atr, int status, const std::string& lines = "")
{
    SimCardDescription description = SimCardDescription::Parse(
        std::string("atr ") + atr + "\nauthentication generation=1\napplet-status " + std::to_string(status)
        + " write=always\napplet-version 04 0001 0002 0000 0007\n" + lines);
    Zor::Middleware::Terminal::FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
    info.SetCardNumber("112233445");
    FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Ana");
    identity.SetLastName("Kovačić");
    identity.SetBirthDate("1988-04-23");
    identity.SetResidence("Ilica 1, Zagreb");
    identity.SetNationality("HRV");
    description.files.insert(description.files.begin(),
                             {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile()),
                              SimFileDescription::Df("CD00"), SimFileDescription::Ef("CD00CD03", info.Content),
                              SimFileDescription::Ef("CD00CD01", identity.Content)});
    return description;
}

// A corporate card past its configuration.
SimCardDescription Configured(int status)
{
    return HolderCard(YarvAtr, status);
}

// A picture Qt can show, padded to exactly `size` bytes (the reader stops at its end).
Bytes Portrait(size_t size, QRgb colour = qRgb(40, 90, 160))
{
    QImage image(48, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    Bytes bytes(png.begin(), png.end());
    if (bytes.size() < size)
        bytes.resize(size, 0);
    return bytes;
}

// The job card the windows import: every field, a portrait Qt can show.
TestJob HolderJob()
{
    TestJob job = TestJob::Full();
    job.picture = Portrait(3000);
    return job;
}

TestJob TextsOnly(const std::map<std::string, std::string>& texts)
{
    TestJob job;
    job.serialNumber = TextBytes("JOB-0002-CRO0A0B0C0D-88");
    job.texts = texts;
    return job;
}

QString Utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The window with the card-management service's actions answered here: the
// status refreshes of these tests leave the service out.
class PersoWindow : public Velmoro
{
public:
    bool ExecuteCardActions(QString, QString) override { return false; }
};

// Answers the job file chooser with a path.
struct ChooserDesktop : Desktop
{
    QString answer;

    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return answer; }
};

// The secure channels the cards of one reader were given, in order, as the
// middleware publishes each change (None when a channel is dropped).
class ChannelLog
{
public:
    explicit ChannelLog(int reader)
        : _reader(PcscdHarness::ReaderName(reader))
        , _connection(Zor::Middleware::Terminal::SecureChannelChanged().connect(
              [this](std::string name, SecureChannelType type, auto) {
                  std::lock_guard<std::mutex> lock(_mutex);
                  if (name == _reader)
                      _types.push_back(int(type));
              }))
    {
    }
    std::vector<int> Types() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _types;
    }

private:
    const std::string _reader;
    mutable std::mutex _mutex;
    std::vector<int> _types;
    boost::signals2::scoped_connection _connection;
};

// What one personalisation from the window showed and signalled.
struct Run
{
    bool confirmed = false;   // the confirmation box appeared
    QString confirmTitle;
    QString confirmText;
    QString boxTitle;         // the box at the end; empty when there was none
    QString boxText;
    QStringList started;
    QList<QVariantList> finished;
};

bool IsBox(QDialog* dialog, const QString& title, bool wanted)
{
    auto* box = qobject_cast<QMessageBox*>(dialog);
    return box != nullptr && (box->windowTitle() == title) == wanted;
}

QString Join(const std::vector<std::vector<std::string>>& sessions)
{
    QStringList lines;
    for (const auto& session : sessions) {
        QStringList commands;
        for (const std::string& command : session)
            commands << QString::fromStdString(command).left(8);
        lines << commands.join(" ");
    }
    return lines.join("\n");
}

bool AnyCommandStarts(const std::vector<std::vector<std::string>>& sessions, const std::string& header)
{
    for (const auto& session : sessions) {
        for (const std::string& command : session) {
            if (command.rfind(header, 0) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

class PersonalizationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(_files.isValid());
        (void)Keys(); // made once, with the openssl command line

        // The card types' deployment keys beside the program: the channels'
        // keys are the simulated card's test keys of the rig's settings.
        Settings settings;
        settings.leftOut = {"ScEncKey", "ScMacKey"};
        settings.ForEveryProfile();
        settings.extra =
            "[Sod]\nAddress = 127.0.0.1\nPort = " + std::to_string(_sod.Port()) + "\nTimeout = 10000\n";
        _settings = _rig->StandardSettings() + settings.Text();
        _rig->WriteSettings(_settings);

        TestJob eid = HolderJob();
        eid.certificates.push_back({"6", Keys().caCertificate});
        // The health card's certificate types 1 and 3, a 1024-bit pair 1 and
        // a 2048-bit pair 3 with their public halves.
        TestJob healthJob = HolderJob();
        healthJob.certificates = {{"1", Keys().authenticationCertificate}, {"3", Keys().signatureCertificate}};
        healthJob.asymmetricKeys = {{"1", Keys().shortKey, Keys().shortPublicKey},
                                 {"3", Keys().authenticationKey, Keys().authenticationPublicKey}};
        TestJob noCa = HolderJob();
        noCa.certificates = {{"1", Keys().authenticationCertificate}};
        const TestJob other = TextsOnly({{"CardNumber", "900"}, {"FirstName", "Branka"}, {"LastName", "Babić"}});
        // The holder's card between two others, and one without chip data.
        _jobFile = Write("job.xml", JobXml({other.CardXml("B"), HolderJob().CardXml("A"), eid.CardXml("E"),
                                            healthJob.CardXml("H"), noCa.CardXml("N"), "<Card Id=\"D\"/>"}));
    }

    void cleanup() { _others.clear(); }

    void cleanupTestCase()
    {
        _rig->WriteSettings(_rig->StandardSettings());
        _rig.reset();
    }

    // ------------------------------------------------------------ import

    // The job card in the tab, the card view's groups gone, personalisation
    // offered; the card's cached identity keeps the card's own data, its
    // cached portrait becomes the job's.
    void importShowsTheJobCard_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("with chip data") << "A";
        QTest::newRow("without chip data") << "D";
    }

    void importShowsTheJobCard()
    {
        QFETCH(QString, id);
        auto window = Open("en");
        SimCardInReader card(*_rig, ActivatedHolderCard());
        QVERIFY(Presented(*window, card, 4));
        QVERIFY(!ShownGroups(*window).isEmpty());
        // The load writes two decimals.
        const QString sizeBefore = LabelText(*window, "lPictureSize");
        QCOMPARE(sizeBefore, QString("2.93 KB"));

        TaskSignals taskSignals(*window);
        QSignalSpy finished(&taskSignals, &TaskSignals::TaskFinished);
        QVERIFY(Import(*window, id));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0], (QVariantList{false, QString(), QString()}));
        QVERIFY(ShownGroups(*window).isEmpty());
        QVERIFY(Action(*window, "actionPersonalizeCard")->isEnabled());

        const TestJob job = HolderJob();
        const auto shown = [&](const char* edit) { return window->findChild<QLineEdit*>(edit)->text(); };
        const std::shared_ptr<Card> current = VelmoroProbe::CurrentCard(*window);
        const auto identity = current->Get<FileIdentity>("", ReadBehaviour::Cache);
        QVERIFY(identity != nullptr);
        QCOMPARE(Utf8(identity->FirstName), QString("Ana"));
        const auto picture = current->Get<FilePicture>("", ReadBehaviour::Cache);
        QVERIFY(picture != nullptr);
        if (id == "A") {
            const std::pair<const char*, const char*> fields[] = {
                {"leFirstName", "FirstName"}, {"leLastName", "LastName"},   {"leGender", "Gender"},
                {"leBirthPlace", "BirthPlace"}, {"leOib", "Oib"},           {"leEmployer", "Employer"},
                {"leDepartment", "Department"}, {"leFunction", "Function"}, {"leReferenceNumber", "ReferenceNumber"},
                {"leAdditional", "Additional"}};
            for (const auto& [edit, field] : fields)
                QCOMPARE(shown(edit), Utf8(job.texts.at(field)));
            QCOMPARE(shown("leBirthDate"), QString("3/9/1988"));
            // The job's residence and nationality are not shown.
            QCOMPARE(shown("leResidence"), QString());
            QCOMPARE(shown("leNationality"), QString());
            QCOMPARE(LabelText(*window, "lPictureSize"), QString("2.93 KB"));
            QVERIFY(!SameImage(window->findChild<QLabel*>("lPicture")->pixmap(), ":/Velmoro/Images/Delete_32.png"));
            // The handlers ignored the import's texts.
            QCOMPARE(Utf8(identity->LastName), QString("Kovačić"));
            QVERIFY(picture->Image == *job.picture);
            QCOMPARE(SimToHex(picture->Content), SimToHex(SimTlvEncode({0x02}, *job.picture)));
        } else {
            for (QLineEdit* edit : window->findChild<QWidget*>("tabRoot")->findChildren<QLineEdit*>())
                QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
            QVERIFY(SameImage(window->findChild<QLabel*>("lPicture")->pixmap(), ":/Velmoro/Images/Delete_32.png"));
            QCOMPARE(LabelText(*window, "lPictureSize"), sizeBefore);
            QVERIFY(picture->Image == _portrait);
        }
    }

    void importShowsDatesAndPictureSizes_data()
    {
        QTest::addColumn<QString>("birthDate"); // "-" for none
        QTest::addColumn<int>("pictureSize");   // -1 for none
        QTest::addColumn<QString>("shownDate");
        QTest::addColumn<QString>("shownSize");
        QTest::newRow("a date") << "1990-05-17" << 2048 << "5/17/1990" << "2.0 KB";
        QTest::newRow("a date of nine characters") << "1990-5-17" << 2560 << "" << "2.50 KB";
        QTest::newRow("a date that is none") << "1990-13-40" << 3000 << "" << "2.93 KB";
        QTest::newRow("no date, no picture") << "-" << -1 << "" << "0 KB";
        QTest::newRow("ten kilobytes") << "2005-01-31" << 10240 << "1/31/2005" << "10.0 KB";
    }

    void importShowsDatesAndPictureSizes()
    {
        QFETCH(QString, birthDate);
        QFETCH(int, pictureSize);
        QFETCH(QString, shownDate);
        QFETCH(QString, shownSize);
        TestJob job = TextsOnly({{"FirstName", "Vesna"}});
        if (birthDate != "-")
            job.texts["BirthDate"] = birthDate.toStdString();
        if (pictureSize >= 0)
            job.picture = Portrait(size_t(pictureSize));
        const QString file = Write("dates.xml", JobXml({job.CardXml("V")}));

        // No card needed: nothing is read or written on one.
        auto window = Open("en");
        QVERIFY(Import(*window, "V", file));
        QCOMPARE(window->findChild<QLineEdit*>("leFirstName")->text(), QString("Vesna"));
        QCOMPARE(window->findChild<QLineEdit*>("leBirthDate")->text(), shownDate);
        QCOMPARE(LabelText(*window, "lPictureSize"), shownSize);
        QCOMPARE(SameImage(window->findChild<QLabel*>("lPicture")->pixmap(), ":/Velmoro/Images/Delete_32.png"),
                 pictureSize < 0);
    }

    void failedOrCancelledImport_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("language");
        QTest::newRow("cancelled") << "cancel" << "en";
        QTest::newRow("accepted without a card") << "accept" << "en";
        QTest::newRow("accepted without a card, Croatian") << "accept" << "hr";
    }

    void failedOrCancelledImport()
    {
        QFETCH(QString, how);
        QFETCH(QString, language);
        auto window = Open(language);
        TaskSignals taskSignals(*window);
        QSignalSpy finished(&taskSignals, &TaskSignals::TaskFinished);
        QString boxText;
        auto dialog = WhenModal<QPersoDialog>([&](QPersoDialog* shown) {
            if (how == "cancel")
                shown->findChild<QPushButton*>("bCancel")->click();
            else
                shown->accept();
        });
        auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
            boxText = shown->text();
            shown->button(QMessageBox::Ok)->click();
        }, how == "cancel" ? 500 : 10000);
        QVERIFY(QMetaObject::invokeMethod(window.get(), "ImportData"));
        QVERIFY(dialog->Handled());
        QVERIFY(WaitFor([&] { return finished.count() == 1 && IsIdle(*window); }));
        if (how == "cancel") {
            QCOMPARE(finished[0], (QVariantList{false, QString(), QString()}));
            QCOMPARE(boxText, QString());
            QVERIFY(!Action(*window, "actionPersonalizeCard")->isEnabled());
        } else {
            QCOMPARE(finished[0], (QVariantList{true, TextsIn(language).importFailed, QString()}));
            QCOMPARE(boxText, TextsIn(language).importFailed);
        }
    }

    // ------------------------------------------------------------ identity edits

    void identityEditsReachTheCachedFile_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");    // the cached field afterwards ("-": no field of its own)
        QTest::addColumn<QString>("property"); // the change announced; empty for none
        QTest::newRow("first name") << "leFirstName" << "Anja" << "FirstName=Anja" << "FirstName";
        QTest::newRow("first name unchanged") << "leFirstName" << "Ana" << "FirstName=Ana" << "";
        QTest::newRow("last name") << "leLastName" << "Kovač" << "LastName=Kovač" << "LastName";
        QTest::newRow("birth date") << "leBirthDate" << "12/1/1979" << "BirthDate=1979-12-01" << "BirthDate";
        QTest::newRow("birth date as shown") << "leBirthDate" << "4/23/1988" << "BirthDate=1988-04-23" << "";
        QTest::newRow("birth date that is none") << "leBirthDate" << "yesterday" << "BirthDate=" << "BirthDate";
        QTest::newRow("gender") << "leGender" << "M" << "Gender=M" << "Gender";
        QTest::newRow("birth place") << "leBirthPlace" << "Osijek" << "BirthPlace=Osijek" << "BirthPlace";
        QTest::newRow("Oib") << "leOib" << "11111111119" << "Oib=11111111119" << "Oib";
        QTest::newRow("employer") << "leEmployer" << "Grad" << "Employer=Grad" << "Employer";
        QTest::newRow("department") << "leDepartment" << "IT" << "Department=IT" << "Department";
        QTest::newRow("function") << "leFunction" << "Tajnica" << "Function=Tajnica" << "Function";
        QTest::newRow("reference number") << "leReferenceNumber" << "R-7" << "ReferenceNumber=R-7"
                                          << "ReferenceNumber";
        QTest::newRow("additional") << "leAdditional" << "Napomena" << "Additional=Napomena" << "Additional";
        QTest::newRow("residence has no handler") << "leResidence" << "Rijeka" << "Residence=Ilica 1, Zagreb" << "";
        QTest::newRow("nationality has no handler") << "leNationality" << "SLO" << "Nationality=HRV" << "";
    }

    void identityEditsReachTheCachedFile()
    {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        QFETCH(QString, field);
        QFETCH(QString, property);
        auto window = Open("en");
        SimCardInReader card(*_rig, ActivatedHolderCard());
        QVERIFY(Presented(*window, card, 4));
        const std::shared_ptr<Card> current = VelmoroProbe::CurrentCard(*window);
        const auto identity = current->Get<FileIdentity>("", ReadBehaviour::Cache);
        QVERIFY(identity != nullptr);
        std::vector<std::string> notices;
        boost::signals2::scoped_connection watch =
            current->ObjectChanged.connect([&](std::string, std::string name) { notices.push_back(name); });
        card.Forget();

        window->findChild<QLineEdit*>(edit)->setText(text);

        const QStringList pair = field.split('=');
        const std::map<QString, const std::string*> fields = {
            {"FirstName", &identity->FirstName},   {"LastName", &identity->LastName},
            {"BirthDate", &identity->BirthDate},   {"Gender", &identity->Gender},
            {"BirthPlace", &identity->BirthPlace}, {"Oib", &identity->Oib},
            {"Employer", &identity->Employer},     {"Department", &identity->Department},
            {"Function", &identity->Function},     {"ReferenceNumber", &identity->ReferenceNumber},
            {"Additional", &identity->Additional}, {"Residence", &identity->Residence},
            {"Nationality", &identity->Nationality}};
        QCOMPARE(Utf8(*fields.at(pair[0])), pair[1]);
        QCOMPARE(notices, property.isEmpty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{property.toStdString()});
        // The content follows the fields; nothing goes to the card.
        FileIdentity decoded({}, "CD00CD01", 0, {}, 0);
        decoded.Decode(identity->Content);
        QCOMPARE(Utf8(decoded.FirstName), Utf8(identity->FirstName));
        QCOMPARE(Utf8(decoded.BirthDate), Utf8(identity->BirthDate));
        QCOMPARE(Utf8(decoded.Function), Utf8(identity->Function));
        QVERIFY(card.Sessions().empty());
        if (!property.isEmpty())
            QVERIFY(WaitFor([&] { return Action(*window, "actionPersonalizeCard")->isEnabled(); }));
    }

    // Without a card, or without an identity file to keep in step, an edit stays in the tab.
    void editWithoutIdentityIsIgnored()
    {
        auto window = Open("en");
        window->findChild<QLineEdit*>("leFirstName")->setText("Niko");
        window->findChild<QLineEdit*>("leBirthDate")->setText("nikad");
        SimCardInReader card(*_rig, Configured(2));
        QVERIFY(Presented(*window, card, 2));
        window->findChild<QLineEdit*>("leFirstName")->setText("Netko");
        QCOMPARE(window->findChild<QLineEdit*>("leFirstName")->text(), QString("Netko"));
        QVERIFY(IsIdle(*window));
    }

    // ------------------------------------------------------------ personalisation

    // A freshly installed applet opens no channel before its configuration
    // has written the keys: the window reads what it shows of such a card in
    // plain, so that it can be personalised. A configured card that opens no
    // channel is still refused.
    void cardWithoutChannelKeys_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("status");
        QTest::newRow("fresh Yarv") << "Yarv" << 1;
        QTest::newRow("fresh eID") << "eID" << 1;
        QTest::newRow("fresh Fenn") << "Fenn" << 1;
        QTest::newRow("fresh health") << "health" << 1;
        QTest::newRow("configured") << "Yarv" << 2;
    }

    void cardWithoutChannelKeys()
    {
        QFETCH(QString, type);
        QFETCH(int, status);
        auto window = Open("en");
        SimCardDescription description = Fresh(type);
        description.appletStatus = uint8_t(status);
        QString boxText;
        auto box = WhenModal<QMessageBox>(
            [&](QMessageBox* shown) {
                boxText = shown->text();
                shown->button(QMessageBox::Ok)->click();
            },
            status == 1 ? 3000 : 30000);
        TaskSignals taskSignals(*window);
        QSignalSpy finished(&taskSignals, &TaskSignals::TaskFinished);
        SimCardInReader card(*_rig, description);
        QVERIFY(WaitFor([&] { return finished.count() == 1 && IsIdle(*window); }, 60000));
        if (status == 1) {
            QCOMPARE(finished[0], (QVariantList{false, QString(), QString()}));
            QCOMPARE(VelmoroProbe::CardStatus(*window).load(), 1);
            QCOMPARE(LabelText(*window, "lCardStatusIconText"), QString("Not Configured"));
            QCOMPARE(LabelText(*window, "lCardSerialNumber"),
                     QString::fromStdString(SimToHex(SimMutualAuthentication::TestSerialNumberFile())));
            QCOMPARE(LabelText(*window, "lCardVersion").isEmpty(), false);
            QVERIFY(WaitFor([&] { return !box->Failure().isEmpty(); }, 5000));
            QCOMPARE(boxText, QString());
        } else {
            QCOMPARE(finished[0][0].toBool(), true);
            QCOMPARE(boxText, QString("Error loading data. Please reinsert the card into reader."));
        }
        QVERIFY(OthersGetTheCard(card));
    }

    // A fresh card (no card data yet) loaded after an activated card, chosen
    // in the other reader or put into the same one: the status the window
    // held was the other card's and runs no card actions for this one, whose
    // first load shows it as it is, without an error.
    void freshCardAfterALoadedOne_data()
    {
        QTest::addColumn<bool>("sameReader");
        QTest::newRow("chosen in the other reader") << false;
        QTest::newRow("put into the same reader") << true;
    }

    void freshCardAfterALoadedOne()
    {
        QFETCH(bool, sameReader);
        auto window = Open("en");
        QStringList boxes;
        auto box = WhenModal<QMessageBox>(
            [&](QMessageBox* shown) {
                boxes << shown->text();
                shown->button(QMessageBox::Ok)->click();
            },
            20000);
        auto activated = std::make_unique<SimCardInReader>(*_rig, ActivatedHolderCard());
        QVERIFY(Presented(*window, *activated, 4));
        if (sameReader)
            activated.reset();
        SimCardInReader fresh(*_rig, Fresh("Yarv"), sameReader ? 0 : 1);
        if (!sameReader) {
            auto* other = window->findChild<QAction*>(PcscdHarness::ReaderName(1));
            QVERIFY(other != nullptr);
            QVERIFY(WaitFor([&] { return other->isEnabled(); }));
            other->trigger();
        }
        QVERIFY(Presented(*window, fresh, 1));
        QCOMPARE(LabelText(*window, "lCardStatusIconText"), QString("Not Configured"));
        QCOMPARE(LabelText(*window, "lReaderName"), PcscdHarness::ReaderName(fresh.Reader()));
        QVERIFY(!AnyCommandStarts(fresh.Sessions(), "00A4090404CD00CD03"));
        QCOMPARE(boxes, QStringList());
    }

    void answeringNoSendsNothing()
    {
        auto window = Open("en");
        SimCardInReader card(*_rig, Fresh("Yarv"));
        QVERIFY(Presented(*window, card, 1));
        QVERIFY(Import(*window, "A"));
        card.Forget();
        const Run run = Personalize(*window, false);
        QVERIFY(run.confirmed);
        QCOMPARE(run.confirmTitle, TextsIn("en").confirmTitle);
        QCOMPARE(run.confirmText, TextsIn("en").confirmText);
        QCOMPARE(run.started, QStringList());
        QCOMPARE(run.finished.size(), 0);
        QCOMPARE(run.boxTitle, QString());
        QVERIFY(card.Sessions().empty());
        QCOMPARE(card.Applet()->Objects().AppletStatus(), uint8_t(1));
    }

    // A fresh card is configured in plain, reset, and in the next stretch
    // opened with the keys it was given and personalised; reset again, its
    // status is read under its channel.
    void freshCardIsConfiguredAndPersonalised_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("id"); // the job card
        QTest::newRow("Yarv") << "Yarv" << "A";
        QTest::newRow("Zeb") << "Zeb" << "A";
        QTest::newRow("eID") << "eID" << "E";
        QTest::newRow("Fenn") << "Fenn" << "A";
        QTest::newRow("health") << "health" << "H";
    }

    void freshCardIsConfiguredAndPersonalised()
    {
        QFETCH(QString, type);
        QFETCH(QString, id);
        auto window = Open("en");
        SimCardInReader card(*_rig, Fresh(type));
        QVERIFY(Presented(*window, card, 1));
        QVERIFY(Import(*window, id));
        card.Forget();
        const size_t signings = _sod.Requests().size();
        ChannelLog channels(card.Reader());

        const Run run = Personalize(*window, true);
        QCOMPARE(run.started, QStringList{"Personalizing card..."});
        QCOMPARE(run.finished, (QList<QVariantList>{{false, QString(), TextsIn("en").done}}));
        QCOMPARE(run.boxTitle, TextsIn("en").information);
        QCOMPARE(run.boxText, TextsIn("en").done);

        QCOMPARE(card.Applet()->Objects().AppletStatus(), uint8_t(3));
        QCOMPARE(VelmoroProbe::CardStatus(*window).load(), 3);
        QCOMPARE(LabelText(*window, "lCardStatusIconText"), QString("Not Activated"));
        // Configuration, then personalisation, then the status: three
        // stretches between the two resets, the first in plain.
        const auto sessions = card.Sessions();
        QCOMPARE(sessions.size(), size_t(3));
        QVERIFY2(sessions[0].back().rfind("8080000001", 0) == 0, qPrintable(Join(sessions)));
        QCOMPARE(channels.Types(), (std::vector<int>{0, 0, 4, 4, 0, 4, 0}));
        QCOMPARE(card.Applet()->Authentication()->Last().keyReference, uint8_t(0x0C));
        QCOMPARE(_sod.Requests().size(), signings + (type == "eID" ? 1 : 0));
        QVERIFY(OthersGetTheCard(card));
        QVERIFY(!LogHolds(Keys().authenticationParts.at("prime1")));
    }

    void configuredCardIsPersonalisedOnly()
    {
        auto window = Open("en");
        SimCardInReader card(*_rig, Configured(2));
        QVERIFY(Presented(*window, card, 2));
        // The job card selected is not written again.
        QVERIFY(Import(*window, "A"));
        card.Forget();
        ChannelLog channels(card.Reader());
        const Run run = Personalize(*window, true);
        QCOMPARE(run.finished, (QList<QVariantList>{{false, QString(), TextsIn("en").done}}));
        QCOMPARE(card.Applet()->Objects().AppletStatus(), uint8_t(3));
        const auto sessions = card.Sessions();
        QCOMPARE(sessions.size(), size_t(2));
        QVERIFY2(!AnyCommandStarts(sessions, "00E0"), qPrintable(Join(sessions)));
        QCOMPARE(channels.Types(), (std::vector<int>{4, 0, 4, 0}));
        QVERIFY(OthersGetTheCard(card));
    }

    // Any other status: the success text, and nothing but the bracket.
    void otherStatusesAreLeftAlone_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("not installed") << 0;
        QTest::newRow("not activated") << 3;
        QTest::newRow("activated") << 4;
        QTest::newRow("locked") << 5;
    }

    void otherStatusesAreLeftAlone()
    {
        QFETCH(int, status);
        auto window = Open("en");
        SimCardInReader card(*_rig, Configured(status));
        QVERIFY(Presented(*window, card, status));
        QVERIFY(Import(*window, "A"));
        card.Forget();
        ChannelLog channels(card.Reader());
        const Run run = Personalize(*window, true);
        QCOMPARE(run.finished, (QList<QVariantList>{{false, QString(), TextsIn("en").done}}));
        QCOMPARE(card.Sessions(), (std::vector<std::vector<std::string>>{}));
        QCOMPARE(channels.Types(), std::vector<int>{0});
        QCOMPARE(card.Applet()->Objects().AppletStatus(), uint8_t(status));
        QVERIFY(OthersGetTheCard(card));
    }

    // A configuration that could not finish is refused before the first
    // command: the card stays as it came.
    void refusedBeforeAnyCommand_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("id"); // the job card imported; empty for none
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("cause"); // in the log, with its code
        const QString noChipData = "The job card holds no chip data.";
        const QString noCaCertificate = "CA certificate missing";
        QTest::newRow("no job card") << "Yarv" << "" << "en" << noChipData;
        QTest::newRow("no chip data") << "Yarv" << "D" << "en" << noChipData;
        QTest::newRow("eID without CA certificate") << "eID" << "N" << "en" << noCaCertificate;
        QTest::newRow("eID without CA certificate, Croatian") << "eID" << "N" << "hr" << noCaCertificate;
    }

    void refusedBeforeAnyCommand()
    {
        QFETCH(QString, type);
        QFETCH(QString, id);
        QFETCH(QString, language);
        QFETCH(QString, cause);
        auto window = Open(language);
        SimCardInReader card(*_rig, Fresh(type));
        QVERIFY(Presented(*window, card, 1));
        if (!id.isEmpty())
            QVERIFY(Import(*window, id));
        else
            VelmoroProbe::Form(*window).actionPersonalizeCard->setEnabled(true);
        card.Forget();
        const size_t signings = _sod.Requests().size();
        const size_t logBefore = _rig->ReadLog().size();
        const Run run = Personalize(*window, true, language == "hr" ? "personalization-failed" : "");
        // The box gives no cause; the log does, with the failure's code, and never a key.
        const QString log = QString::fromStdString(_rig->ReadLog().substr(logBefore));
        const QRegularExpression logged("Velmoro : Personalization failed: [^\\n]*"
                                        + QRegularExpression::escape(cause) + "[^\\n]* Error code \\[-\\d+\\]");
        QVERIFY2(logged.match(log).hasMatch(), qPrintable(log));
        QVERIFY(!LogHolds(Keys().authenticationParts.at("prime1")));
        QCOMPARE(run.finished, (QList<QVariantList>{{true, TextsIn(language).failed, QString()}}));
        QCOMPARE(run.boxTitle, TextsIn(language).error);
        QCOMPARE(run.boxText, TextsIn(language).failed);
        QCOMPARE(card.Sessions(), (std::vector<std::vector<std::string>>{}));
        QCOMPARE(card.Applet()->Objects().AppletStatus(), uint8_t(1));
        QCOMPARE(_sod.Requests().size(), signings);
        QVERIFY(IsIdle(*window));
        QVERIFY(OthersGetTheCard(card));
    }

    // A card that refuses a command part-way keeps what it took before: the
    // task fails with its text, and the window then shows the status the
    // card reports, not the one it showed before.
    void refusedPartWay_data()
    {
        QTest::addColumn<int>("ins");     // the instruction refused; 82: the card's answers to the authentication fail
        QTest::addColumn<int>("passing"); // commands of it that go through first
        QTest::addColumn<int>("status");  // the card's status afterwards
        QTest::addColumn<QString>("shown");
        QTest::newRow("configuration refused part-way") << 0xE0 << 3 << 1 << "Not Configured";
        QTest::newRow("channel refused after the configuration") << 0x82 << 0 << 2 << "Not Personalized";
        QTest::newRow("personalisation refused") << 0x80 << 1 << 2 << "Not Personalized";
    }

    void refusedPartWay()
    {
        QFETCH(int, ins);
        QFETCH(int, passing);
        QFETCH(int, status);
        QFETCH(QString, shown);
        auto window = Open("en");
        SimCardInReader card(*_rig, Fresh("Yarv"));
        QVERIFY(Presented(*window, card, 1));
        QVERIFY(Import(*window, "A"));
        if (ins == 0x82)
            card.Applet()->Authentication()->SetAnswerFault(SimMutualAuthentication::AnswerFault::WrongMac);
        else
            card.Sim().ScriptAnswer(SimHex("6A84"), uint8_t(ins), size_t(passing));
        const Run run = Personalize(*window, true);
        QCOMPARE(run.finished, (QList<QVariantList>{{true, TextsIn("en").failed, QString()}}));
        QCOMPARE(run.boxText, TextsIn("en").failed);
        QCOMPARE(card.Applet()->Objects().AppletStatus(), uint8_t(status));
        QCOMPARE(VelmoroProbe::CardStatus(*window).load(), status);
        QCOMPARE(LabelText(*window, "lCardStatusIconText"), shown);
        QVERIFY(IsIdle(*window));
        QVERIFY(OthersGetTheCard(card));
    }

    // ------------------------------------------------------------ end to end

    // An operator imports the holder's job card and personalises the fresh
    // card in the reader; the card, read again, holds the job's data.
    void importedJobCardIsPersonalised_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("language");
        QTest::newRow("Yarv") << "Yarv" << "A" << "en";
        QTest::newRow("eID, Croatian") << "eID" << "E" << "hr";
        QTest::newRow("Yarv, Croatian") << "Yarv" << "A" << "hr";
        QTest::newRow("eID") << "eID" << "E" << "en";
    }

    void importedJobCardIsPersonalised()
    {
        QFETCH(QString, type);
        QFETCH(QString, id);
        QFETCH(QString, language);
        const bool pictures = type == "Yarv";
        auto window = Open(language);
        SimCardInReader card(*_rig, Fresh(type));
        QVERIFY(Presented(*window, card, 1));
        QAction* import = Action(*window, "actionImportData");
        QVERIFY(import->isVisible() && import->isEnabled());

        ChooserDesktop desktop;
        desktop.answer = _jobFile;
        ReplacedDesktop replaced(desktop);
        QStringList rows;
        auto dialog = WhenModal<QPersoDialog>([&](QPersoDialog* shown) {
            shown->findChild<QPushButton*>("bBrowse")->click();
            auto* table = shown->findChild<QTableWidget*>("table");
            for (int row = 0; row < table->rowCount(); ++row) {
                rows << table->item(row, 0)->text();
                if (table->item(row, 0)->text() == id)
                    table->selectRow(row);
            }
            if (pictures)
                SaveScreenshot(shown, language, "personalization-data-dialog");
            shown->findChild<QPushButton*>("bOk")->click();
        });
        TaskSignals taskSignals(*window);
        QSignalSpy finished(&taskSignals, &TaskSignals::TaskFinished);
        import->trigger();
        QVERIFY2(dialog->Handled(), qPrintable(dialog->Failure()));
        QVERIFY(WaitFor([&] { return finished.count() == 1 && IsIdle(*window); }));
        rows.sort();
        QCOMPARE(rows, (QStringList{"A", "B", "D", "E", "H", "N"}));
        const TestJob job = HolderJob();
        QCOMPARE(window->findChild<QLineEdit*>("leLastName")->text(), Utf8(job.texts.at("LastName")));
        // The job's portrait is shown also for a card that has none yet.
        QVERIFY(window->findChild<QWidget*>("framePicture")->isVisible());
        QVERIFY(!SameImage(window->findChild<QLabel*>("lPicture")->pixmap(), ":/Velmoro/Images/Delete_32.png"));
        if (pictures)
            SaveScreenshot(window.get(), language, "personalization-imported");

        const Run run = Personalize(*window, true, pictures ? "personalization" : "");
        QCOMPARE(run.confirmTitle, TextsIn(language).confirmTitle);
        QCOMPARE(run.confirmText, TextsIn(language).confirmText);
        QCOMPARE(run.boxText, TextsIn(language).done);
        QCOMPARE(card.Applet()->Objects().AppletStatus(), uint8_t(3));

        // Taken out and put back, the card is read afresh.
        QVERIFY(card.Reinsert());
        QVERIFY(Presented(*window, card, 3));
        QCOMPARE(window->findChild<QLineEdit*>("leFirstName")->text(), Utf8(job.texts.at("FirstName")));
        QCOMPARE(window->findChild<QLineEdit*>("leLastName")->text(), Utf8(job.texts.at("LastName")));
        QCOMPARE(window->findChild<QLineEdit*>("leOib")->text(), Utf8(job.texts.at("Oib")));
        QCOMPARE(LabelText(*window, "lCardNumber"), Utf8(job.texts.at("CardNumber")));
        QCOMPARE(LabelText(*window, "lCardStatusIconText"),
                 language == "hr" ? QString("Nije aktivirana") : QString("Not Activated"));
        QCOMPARE(LabelText(*window, "lPictureSize"), QString("2.93 KB"));
        if (pictures)
            SaveScreenshot(window.get(), language, "personalization-reloaded");
    }

    // What `make run` offers: its fresh card personalised from its job file
    // with the keys it writes beside the program.
    void demoCardIsPersonalisedFromTheDemoJob()
    {
        _rig->WriteSettings(_rig->StandardSettings() + DemoJob::PersonalizationSettings());
        const auto restore = qScopeGuard([&] { _rig->WriteSettings(_settings); });
        const QString file = Write("demo-job.xml", DemoJob::JobXml());
        auto window = Open("en");
        SimCardInReader card(*_rig, DemoJob::FreshCard());
        QVERIFY(Presented(*window, card, 1));
        QVERIFY(Import(*window, "DEMO-0001", file));
        const Run run = Personalize(*window, true);
        QCOMPARE(run.finished, (QList<QVariantList>{{false, QString(), TextsIn("en").done}}));
        QCOMPARE(card.Applet()->Objects().AppletStatus(), uint8_t(3));
        QVERIFY(card.Reinsert());
        QVERIFY(Presented(*window, card, 3));
        QCOMPARE(window->findChild<QLineEdit*>("leFirstName")->text(), QString("Marko"));
        QCOMPARE(window->findChild<QLineEdit*>("leLastName")->text(), QString("Horvat"));
        QCOMPARE(LabelText(*window, "lCardNumber"), QString("445566778"));
    }

    // What `make run DEMO=blank` offers: its blank chip initialised from the
    // window with the applets and keys it makes, taken out and put back and
    // so read as the eID card the initialisation made of it, then
    // personalised from the demo's job with the eID card's keys it writes
    // beside the program.
    void demoChipIsInitialisedThenPersonalised()
    {
        const DemoChip::Keys keys = DemoChip::MakeKeys();
        const QString applets = _files.path() + "/demo-applets";
        DemoChip::WriteApplets(applets.toStdString());
        _rig->WriteSettings(_rig->StandardSettings() + DemoChip::InitializationSettings(keys, applets.toStdString())
                            + DemoJob::PersonalizationSettings("ZorEidCard") + "[Sod]\nAddress = 127.0.0.1\nPort = "
                            + std::to_string(_sod.Port()) + "\nTimeout = 10000\n");
        const auto restore = qScopeGuard([&] { _rig->WriteSettings(_settings); });
        const QString file = Write("demo-job.xml", DemoJob::JobXml());
        auto window = Open("en");
        SimCardInReader card(*_rig, DemoChip::BlankChip(keys));
        QVERIFY(Presented(*window, card, 0));

        TaskSignals taskSignals(*window);
        QSignalSpy finished(&taskSignals, &TaskSignals::TaskFinished);
        auto dialog = WhenModal<QDialog>([&](QDialog* shown) {
            QCOMPARE(shown->findChild<QLineEdit*>("leAppletDirectory")->text(), applets);
            shown->findChild<QPushButton*>("bOk")->click();
        });
        auto box = WhenModal<QMessageBox>([](QMessageBox* shown) { shown->button(QMessageBox::Ok)->click(); }, 60000);
        QMetaObject::invokeMethod(window.get(), "InitializeCard");
        QVERIFY(WaitFor([&] { return finished.count() >= 1; }, 60000));
        QCOMPARE(finished[0], (QVariantList{false, QString(), QString("The card has been successfully initialized.")}));
        QVERIFY2(box->Handled(), qPrintable(box->Failure()));
        QCOMPARE(card.Chip().state, SimChipDescription::State::Protected);
        QCOMPARE(card.Chip().packages.size(), size_t(4));
        QCOMPARE(SimToHex(card.Atr()), std::string(EidAtr));
        QVERIFY(Presented(*window, card, 1));
        // Read as the eID card it has become once it is taken out and put
        // back, which the demo does at a press of Enter.
        QStringList errors;
        auto errorBox = WhenModal<QMessageBox>(
            [&](QMessageBox* shown) {
                errors << shown->text();
                shown->button(QMessageBox::Ok)->click();
            },
            5000);
        QVERIFY(card.Reinsert());
        QVERIFY(WaitFor([&] {
            const auto current = VelmoroProbe::CurrentCard(*window);
            return current && current->GetClassName() == "ZorEidCard";
        }, 30000));
        QVERIFY(Presented(*window, card, 1));
        QCOMPARE(errors, QStringList());
        errorBox.reset();

        QVERIFY(Import(*window, "DEMO-0001", file));
        const Run run = Personalize(*window, true);
        QCOMPARE(run.finished, (QList<QVariantList>{{false, QString(), TextsIn("en").done}}));
        QCOMPARE(_sod.Requests().back().error, std::string());
        QVERIFY(card.Reinsert());
        QVERIFY(Presented(*window, card, 3));
        QCOMPARE(window->findChild<QLineEdit*>("leFirstName")->text(), QString("Marko"));
        QCOMPARE(window->findChild<QLineEdit*>("leLastName")->text(), QString("Horvat"));
        QCOMPARE(LabelText(*window, "lCardNumber"), QString("445566778"));
    }

private:
    std::unique_ptr<PersoWindow> Open(const QString& language)
    {
        auto window = _rig->OpenWindow<PersoWindow>();
        if (!GuiRig::ListsEveryReader(*window))
            qWarning("the window does not list both readers");
        QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language));
        return window;
    }

    QString Write(const QString& name, const std::string& text)
    {
        const QString path = _files.path() + "/" + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(text.data(), qint64(text.size()));
        return path;
    }

    // An activated eID card of a holder, with its PIN groups and portrait.
    SimCardDescription ActivatedHolderCard()
    {
        FilePicture picture({}, "CD00CD02", 1, 0, {}, 0);
        _portrait = Portrait(3000, qRgb(200, 60, 60));
        picture.Image = _portrait;
        picture.Encode();
        SimCardDescription description = HolderCard(EidAtr, 4, R"(
            pin 01 value=1234 tries=3/3 length=4-8
            pin 02 value=123456 tries=6/6 length=6-8
            pin 05 value=1234567890 tries=10/10 length=10-10
        )");
        description.files.push_back(SimFileDescription::Ef("CD00CD02", picture.Content));
        return description;
    }

    // The card in the window: selected and loaded, the load done.
    bool Presented(Velmoro& window, SimCardInReader& card, int status)
    {
        const QString reader = PcscdHarness::ReaderName(card.Reader());
        return WaitFor(
            [&] {
                const std::shared_ptr<Card> known = VelmoroProbe::ContextCard(window, reader);
                return known && VelmoroProbe::CurrentCard(window) == known
                       && VelmoroProbe::CardStatus(window) == status && IsIdle(window);
            },
            60000);
    }

    // Imports the job card of that Id through the dialog; true when the
    // dialog was shown and the import ended.
    bool Import(Velmoro& window, const QString& id, const QString& file = {})
    {
        ChooserDesktop desktop;
        desktop.answer = file.isEmpty() ? _jobFile : file;
        ReplacedDesktop replaced(desktop);
        auto dialog = WhenModal<QPersoDialog>([&](QPersoDialog* shown) {
            shown->findChild<QPushButton*>("bBrowse")->click();
            auto* table = shown->findChild<QTableWidget*>("table");
            for (int row = 0; row < table->rowCount(); ++row) {
                if (table->item(row, 0)->text() == id)
                    table->setCurrentCell(row, 0);
            }
            shown->findChild<QPushButton*>("bOk")->click();
        });
        TaskSignals taskSignals(window);
        QSignalSpy finished(&taskSignals, &TaskSignals::TaskFinished);
        QMetaObject::invokeMethod(&window, "ImportData");
        if (!dialog->Handled()) {
            qWarning("the job-data dialog: %s", qPrintable(dialog->Failure()));
            return false;
        }
        if (!WaitFor([&] { return finished.count() == 1 && IsIdle(window); })) {
            qWarning("the import ended with %d TaskFinished, the window %s", int(finished.count()),
                     IsIdle(window) ? "idle" : "busy");
            return false;
        }
        return true;
    }

    // Triggers personalisation and answers the confirmation; with a picture
    // name, the confirmation and the box at the end go into the screenshots.
    Run Personalize(Velmoro& window, bool yes, const QString& picture = {})
    {
        Run run;
        const QString language = window.findChild<QAction*>("actionCroatian")->isChecked() ? "hr" : "en";
        const QString title = TextsIn(language).confirmTitle;
        QObject::connect(&window, &Velmoro::TaskStarting, &window,
                         [&](const QString& text) { run.started << text; });
        TaskSignals taskSignals(window);
        QSignalSpy finished(&taskSignals, &TaskSignals::TaskFinished);
        ModalHandler confirm([&](QDialog* dialog) { return IsBox(dialog, title, true); },
                             [&](QDialog* dialog) {
                                 auto* box = qobject_cast<QMessageBox*>(dialog);
                                 run.confirmed = true;
                                 run.confirmTitle = box->windowTitle();
                                 run.confirmText = box->text();
                                 if (!picture.isEmpty())
                                     SaveScreenshot(box, language, picture + "-confirm");
                                 box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                             },
                             10000);
        ModalHandler result([&](QDialog* dialog) { return IsBox(dialog, title, false); },
                            [&](QDialog* dialog) {
                                auto* box = qobject_cast<QMessageBox*>(dialog);
                                run.boxTitle = box->windowTitle();
                                run.boxText = box->text();
                                if (!picture.isEmpty())
                                    SaveScreenshot(box, language, picture + "-done");
                                box->button(QMessageBox::Ok)->click();
                            },
                            yes ? 120000 : 500);
        QAction* action = window.findChild<QAction*>("actionPersonalizeCard");
        if (action->isEnabled())
            action->trigger();
        if (yes)
            WaitFor([&] { return finished.count() >= 1 && IsIdle(window); }, 120000);
        // A box, when there is one, has been closed by now; none may follow.
        QTest::qWait(100);
        QObject::disconnect(&window, &Velmoro::TaskStarting, &window, nullptr);
        for (const QVariantList& arguments : finished)
            run.finished << arguments;
        return run;
    }

    // No transaction of the window's was left open: another program gets
    // the card. When it does not, its attempt ends once the test's window has
    // let go of the card (cleanup).
    bool OthersGetTheCard(const SimCardInReader& card)
    {
        _others.push_back(std::make_unique<OtherProgram>(PcscdHarness::ReaderName(card.Reader())));
        const OtherProgram& other = *_others.back();
        return WaitFor([&] { return other.GotTransaction(); }, 5000);
    }

    static QAction* Action(Velmoro& window, const char* name) { return window.findChild<QAction*>(name); }

    static bool IsIdle(Velmoro& window) { return VelmoroProbe::IsIdle(window); }

    static QString LabelText(Velmoro& window, const char* name)
    {
        auto* label = window.findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString("<no %1>").arg(name);
    }

    static QStringList ShownGroups(Velmoro& window)
    {
        return CardView::ShownChildren<QGroupBox>(window.findChild<QWidget*>("tabRoot"));
    }

    // Whether the log holds the bytes, as hex in either case.
    bool LogHolds(const Bytes& bytes) const
    {
        return QString::fromStdString(_rig->ReadLog()).contains(QString::fromStdString(Hex(bytes)), Qt::CaseInsensitive);
    }

    std::unique_ptr<GuiRig> _rig;
    SimSodService _sod;
    QTemporaryDir _files;
    std::string _settings;
    QString _jobFile;
    Bytes _portrait;
    std::vector<std::unique_ptr<OtherProgram>> _others;
};

// Built twice, as two tests that run side by side: the import and the
// identity edits (ZOR_PERSONALIZATION_GROUP 1), and the personalisation
// (2). Functions named on the command line run as they are.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    PersonalizationTest test;
    QStringList arguments = app.arguments();
    if (arguments.size() == 1) {
        if (ZOR_PERSONALIZATION_GROUP == 1)
            arguments << "importShowsTheJobCard" << "importShowsDatesAndPictureSizes" << "failedOrCancelledImport"
                      << "identityEditsReachTheCachedFile" << "editWithoutIdentityIsIgnored" << "cardWithoutChannelKeys"
                      << "freshCardAfterALoadedOne";
        else
            arguments << "answeringNoSendsNothing" << "freshCardIsConfiguredAndPersonalised"
                      << "configuredCardIsPersonalisedOnly" << "otherStatusesAreLeftAlone" << "refusedBeforeAnyCommand"
                      << "refusedPartWay"
                      << "importedJobCardIsPersonalised" << "demoCardIsPersonalisedFromTheDemoJob"
                      << "demoChipIsInitialisedThenPersonalised";
    }
    return QTest::qExec(&test, arguments);
}

#include "PersonalizationTest.moc"
