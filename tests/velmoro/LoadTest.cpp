// The card data load over pcscd and vpcd: what cards of each applet status and
// generation show, how card dates and the portrait are shown, a card that goes
// in the middle of its load, the load's own texts never taken for edits, the
// conversions of dates, and a card like the demo card end to end with pictures
// of the loaded window in both languages. Run under the en_US system locale,
// whose short date format has a two-digit year.

#include "CardViewSupport.h"
#include "DemoLikeCard.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"
#include "WindowProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDate>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <atomic>

#include "CardDataText.h"
#include "DateTexts.h"
#include "simulators/card/SimApplet.h"
#include "Terminal/card/CardObject.h"

using namespace CardView;
using Zor::Middleware::Terminal::FileCardInfo;
using Zor::Middleware::Terminal::FileIdentity;
using Zor::Middleware::Terminal::FilePicture;
using Zor::Middleware::Terminal::ReadBehaviour;

namespace {

// Only pin 01 has 5 tries left and only pin 05 allows 10, so the status test can tell from the
// sign PIN and PUK spin boxes that each group got its own object.
const char* const Pins = R"(
    pin 01 value=654321 tries=5/6 length=6-8
    pin 02 value=123456 tries=6/6 length=6-8
    pin 05 value=1234567890 tries=9/10 length=10-10
)";
// The four 16-bit hex words are shown as dotted decimals, so 000A turns up as 10 in VersionText.
// Change both constants together.
const char* const Version = "applet-version 04 0003 0009 0000 000A 54657374\n";
const QString VersionText = "3.9.0.10 Test";
// What lPicture shows without a card, and when a card's portrait is absent, empty or undecodable.
const QString Placeholder = ":/Velmoro/Images/Delete_32.png";
// Compared as a whole with the message box, error code included.
const QString UndecodableText = "Unable to display picture. Picture format not supported. Error code [-1]";

// A portrait as PNG bytes, padded with zero bytes (after the image's end) to size.
SimBytes Portrait(int width, int height, std::size_t size = 0)
{
    // The content depends on the size alone, so a second call with the same arguments gives the
    // same bytes. The load test relies on that for its expected picture size.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    // The painter is a temporary that ends with this statement; painting is therefore finished
    // before the image is saved.
    QPainter(&image).fillRect(width / 4, height / 4, width / 2, height / 2, QColor(230, 200, 150));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    SimBytes data(bytes.begin(), bytes.end());
    // Padding only ever grows the data: a PNG already longer than size keeps its length, and the
    // default 0 leaves it as encoded.
    if (data.size() < size)
        data.resize(size, 0);
    return data;
}

SimFileDescription PictureFile(const SimBytes& image)
{
    // Encode has to come after Image is set and before Content is read, since Content is what goes
    // onto the card.
    FilePicture picture({}, "CD00CD02", 1, 0, {}, 0);
    picture.Image = image;
    picture.Encode();
    return SimFileDescription::Ef("CD00CD02", picture.Content);
}

// What a test may vary about the holder. An empty optional for picture means no portrait file at
// all, while an optional holding no bytes still makes a file, only without an image; the window
// treats the two differently.
struct Holder
{
    std::string issueDate = "2023-02-01";
    std::string birthDate = "1988-04-23";
    std::optional<SimBytes> picture = Portrait(120, 160);
};

// A card of the type with everything the load reads: PIN objects, applet
// version, card data, identity and (when given) a portrait.
SimCardDescription LoadableCard(const char* type, int status, const Holder& holder = {},
                                const std::string& lines = "")
{
    // The extra lines follow the PIN and version lines, so a test can add objects such as private
    // keys without repeating these.
    SimCardDescription description = Describe(Type(type), status, std::string(Pins) + Version + lines);
    FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
    info.SetCardNumber(TestCardNumber);
    info.SetIssueDate(holder.issueDate);
    info.SetExpirationDate("2033-02-01");
    info.SetIssuer("PU zagrebačka");
    info.SetIssuingState("HRV");
    FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Ana");
    identity.SetLastName("Kovačić");
    identity.SetBirthDate(holder.birthDate);
    identity.SetOib("48151623425");
    identity.SetResidence("Ilica 1, Zagreb");
    // The card data replaces the content of a file that Describe has already put into the
    // description; identity and portrait are added as new files below. The reference matters, as a
    // copy would leave the card unchanged.
    for (SimFileDescription& file : description.files) {
        if (file.path == "CD00CD03")
            file.content = info.Content;
    }
    description.files.push_back(SimFileDescription::Ef("CD00CD01", identity.Content));
    // Tests the optional and not its bytes, so an empty image still gets its file.
    if (holder.picture)
        description.files.push_back(PictureFile(*holder.picture));
    return description;
}

// The image bytes of a portrait file's content (tag 02).
std::size_t PortraitSize(const SimCardDescription& card)
{
    // Reads the length field behind the one-byte tag instead of taking the file's size, which
    // would count tag and length too. A card without the file gives 0.
    for (const SimFileDescription& file : card.files) {
        if (file.path != "CD00CD02")
            continue;
        const SimBytes& c = file.content;
        // 0x82 announces two length bytes, high byte first: 10240 bytes are written as 82 28 00,
        // and 0x28 << 8 | 0x00 gives 10240 again.
        if (c.size() > 4 && c[1] == 0x82)
            return std::size_t(c[2]) << 8 | c[3];
        // 0x81 announces one length byte, for lengths from 128 to 255. Below that the second byte
        // is the length itself.
        if (c.size() > 3 && c[1] == 0x81)
            return c[2];
        return c.size() > 2 ? c[1] : 0;
    }
    return 0;
}

// Looks for a line edit of that name first and falls back to a label, so tests can read both kinds
// of field the same way.
QString Text(Velmoro& window, const char* name)
{
    if (auto* edit = window.findChild<QLineEdit*>(name))
        return edit->text();
    return LabelText(window, name);
}

// isHidden tells whether the widget itself was hidden, not whether it is on screen, so a group on
// a tab that is not current still counts as shown. An unknown name counts as not shown.
bool Shown(Velmoro& window, const char* name)
{
    auto* widget = window.findChild<QWidget*>(name);
    return widget != nullptr && !widget->isHidden();
}

// A missing box gives -1, which none of the expected counters equals, so a wrong name fails the
// comparison.
int SpinValue(Velmoro& window, const char* name)
{
    auto* box = window.findChild<QSpinBox*>(name);
    return box != nullptr ? box->value() : -1;
}

// Counts layout items of any kind, which is enough for the tests: they only tell an empty toolbar
// from a filled one.
int ToolButtons(Velmoro& window)
{
    return window.findChild<QFrame*>("frameCardToolbar")->layout()->count();
}

// Records, for every change of a holder field's text, whether the window
// took it for the load's own (_isLoading set).
struct EditWatch
{
    // Connects the line edits that exist now; one created later is not watched. The slots keep
    // using this object and the window, so both must be alive while texts are being set.
    explicit EditWatch(Velmoro& window)
    {
        for (QLineEdit* edit : VelmoroProbe::Form(window).frameUserData->findChildren<QLineEdit*>()) {
            QObject::connect(edit, &QLineEdit::textChanged, edit, [this, edit, &window](const QString& text) {
                // The flag is read inside the change signal, at the moment the text changes; a
                // look at it after the load would come too late. Clearing a field is ignored, as
                // that happens outside a load too, for instance when a card leaves.
                if (!text.isEmpty() && !VelmoroProbe::IsLoading(window))
                    outsideLoad << edit->objectName() + "=" + text;
            });
        }
    }
    // One "objectName=text" entry for each change outside a load, so a failed comparison names the
    // field.
    QStringList outsideLoad;
};

} // namespace

// The rig with its readers is shared by all tests, while every data row gets a new window and
// starts without cards. Qt Test calls init and cleanup around each row, and cleanup also after a
// failed one.
class LoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The expected dates are written for this locale. When one of these checks fails Qt Test
        // runs none of the test functions, which is clearer than a series of wrong dates.
        QCOMPARE(QLocale::system().name(), QString("en_US"));
        QCOMPARE(QLocale::system().dateFormat(QLocale::ShortFormat), QString("M/d/yy"));
        _rig = std::make_unique<GuiRig>();
        // Every test gets rid of its window. With Qt's default, closing the last one would ask the
        // application to quit while tests are still to come.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void cleanupTestCase() { _rig.reset(); }

    void init()
    {
        _window = _rig->OpenWindow();
        // The tests insert into a reader by number right away, so the window has to know the
        // readers before a test body starts.
        QVERIFY(GuiRig::ListsEveryReader(*_window));
    }
    void cleanup()
    {
        // The window goes first, so it does not have to react to the cards being taken out after
        // it.
        _window.reset();
        // Holds just the cards still inserted: a test that took its card out through Remove has
        // dropped it from the list already.
        for (const auto& card : _cards)
            _rig->RemoveCard(card);
        _cards.clear();
    }

    // The blank chip has status 0 as well and must show the same as the card with status 0.
    // Statuses 2 and 3 have no row.
    void loadStopsWhereTheStatusSays_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("status");
        QTest::newRow("status 0") << "ZorEidCard" << 0;
        QTest::newRow("status 1") << "ZorEidCard" << 1;
        QTest::newRow("status 4") << "ZorEidCard" << 4;
        QTest::newRow("blank chip") << "ZorEidBaseCard" << 0;
    }

    // Two thresholds decide what is expected. From status 1 the PIN groups, version, serial number
    // and UID appear; from status 2 the card data, holder and portrait follow. Status 1 therefore
    // shows the PIN counters but no name, and the data does not count as loaded.
    void loadStopsWhereTheStatusSays()
    {
        QFETCH(QString, type);
        QFETCH(int, status);
        const bool chip = type == "ZorEidBaseCard";
        // Made before the card goes in, so the load that the insertion starts cannot finish
        // unwatched.
        TaskWatch tasks(*_window);
        Insert(0, chip ? Describe(Type("ZorEidBaseCard"), 0) : LoadableCard("ZorEidCard", status));
        QVERIFY(tasks.WaitForFinished(1));
        QCOMPARE(tasks.errors, QStringList());
        Velmoro& window = *_window;
        QVERIFY(!LabelText(window, "lCardAtr").isEmpty());
        // Indexed by status. The empty entries at 2 and 3 only keep "Activated" at index 4.
        QCOMPARE(LabelText(window, "lCardStatusIconText"),
                 QStringList({"Not Installed", "Not Configured", "", "", "Activated"})[status]);
        QVERIFY(ToolButtons(window) > 0);
        QVERIFY(window.findChild<QAction*>("actionInitializeCard")->isEnabled());

        const bool identifies = status >= 1;
        QCOMPARE(Shown(window, "gbSignPin"), identifies);
        QCOMPARE(Shown(window, "gbAuthPin"), identifies);
        QCOMPARE(Shown(window, "gbPuk"), identifies);
        QCOMPARE(LabelText(window, "lCardVersion"), identifies ? VersionText : QString());
        QCOMPARE(LabelText(window, "lCardSerialNumber"),
                 identifies ? QString::fromStdString(SimToHex(SimMutualAuthentication::TestSerialNumberFile()))
                            : QString());
        QCOMPARE(LabelText(window, "lCardUUID"),
                 identifies ? QString::fromStdString(SimToHex(SimCard::DefaultUid())) : QString());
        if (identifies) {
            // The 5 comes from pin 01 and the 10 from pin 05. Below status 1 the boxes are not
            // checked, since their groups are hidden.
            QCOMPARE(SpinValue(window, "sbSignPinRemTries"), 5);
            QCOMPARE(SpinValue(window, "sbPukMaxTries"), 10);
        }

        const bool reads = status >= 2;
        QCOMPARE(LabelText(window, "lCardNumber"), reads ? QString(TestCardNumber) : QString());
        QCOMPARE(Text(window, "leFirstName"), reads ? QString("Ana") : QString());
        QCOMPARE(Text(window, "leResidence"), reads ? QString("Ilica 1, Zagreb") : QString());
        // Builds the default portrait of Holder a second time; its size here must stay equal to
        // the one there.
        QCOMPARE(LabelText(window, "lPictureSize"), reads ? PictureSizeText(Portrait(120, 160).size()) : QString());
        QCOMPARE(VelmoroProbe::IsDataLoaded(window).load(), reads);
        QVERIFY(!VelmoroProbe::IsLoading(window));
    }

    void secondGenerationSwapsTheCertificateSlots_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("first generation") << "ZorEidCard";
        QTest::newRow("second generation") << "ZorEidGen2Card";
    }

    // The same two certificate files are put on both cards. On the first generation C000C001
    // belongs to the authentication group and C000C002 to the signature group; on the second it is
    // the other way round.
    void secondGenerationSwapsTheCertificateSlots()
    {
        QFETCH(QString, type);
        const int generation = Type(type.toStdString()).generation;
        // C000C001 ends in 2040, C000C002 in 2041.
        SimCardDescription card = LoadableCard(
            type.toLocal8Bit().constData(), 4, {},
            PrivateKeyLine(generation, "01", false) + PrivateKeyLine(generation, "02", true));
        card.files.push_back(CertificateFolder());
        // The files differ in end date and in key kind, so each label tells which file it came
        // from. The end is a UTC time with a two-digit year: 400601 is 1 June 2040, shown as
        // 6/1/2040 with the full year although the system's short format has two digits.
        card.files.push_back(CertificateFile("C000C001", IssueCertificate(KeyKind::Rsa2048, "400601120000Z")));
        card.files.push_back(CertificateFile("C000C002", IssueCertificate(KeyKind::EcP256, "410601120000Z")));
        TaskWatch tasks(*_window);
        Insert(0, card);
        QVERIFY(tasks.WaitForFinished(1));
        QCOMPARE(tasks.errors, QStringList());
        const bool second = generation == 2;
        QCOMPARE(LabelText(*_window, "lAuthCertValidTo"), second ? QString("6/1/2041") : QString("6/1/2040"));
        QCOMPARE(LabelText(*_window, "lSignCertValidTo"), second ? QString("6/1/2040") : QString("6/1/2041"));
        // The key of the group is the one its file names.
        QCOMPARE(LabelText(*_window, "lAuthCertType"), second ? QString("EC 256 (prime256v1)") : QString("RSA 2048"));
        // Follows the file as well: C000C002 is the one shown as qualified, and it sits in the
        // authentication group only on the second generation.
        QCOMPARE(VelmoroProbe::Form(*_window).cbAuthCertQualified->isChecked(), second);
        QCOMPARE(LabelText(*_window, "lSignCertType"), second ? QString("RSA 2048") : QString("EC 256 (prime256v1)"));
        QCOMPARE(LabelText(*_window, "lAuthCertCertificateStatus"), QString("Exists"));
        // A certificate present checks the PIN groups it goes with.
        QVERIFY(VelmoroProbe::Form(*_window).cbAuthPinEnabled->isChecked());
        QVERIFY(VelmoroProbe::Form(*_window).cbSignPinEnabled->isChecked());
        QVERIFY(VelmoroProbe::Form(*_window).cbPukEnabled->isChecked());
    }

    void cardDataAndPortraitAsShown_data()
    {
        QTest::addColumn<QString>("issueDate");
        QTest::addColumn<QString>("shownDate");
        QTest::addColumn<int>("picture"); // 0 none, 1 a 10240-byte PNG, 2 no bytes, 3 undecodable
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<bool>("framePicture");
        // 10240 / 1024 is exactly 10.00, which pins down both the unit and the two decimals.
        QTest::newRow("date, portrait of 10240 bytes") << "1990-05-17" << "5/17/1990" << 1 << "10.00 KB" << true;
        // A date that is present but unreadable shows as nothing, while an empty one shows as N/A.
        // A portrait file without bytes is no error: it gives "0 KB" and the placeholder.
        QTest::newRow("nine characters, no image bytes") << "1990-5-17" << "" << 2 << "0 KB" << true;
        // 300 bytes are 300 / 1024 = 0.293 KB, shown as 0.29. The size is shown even though the
        // picture cannot be decoded.
        QTest::newRow("not numeric, undecodable") << "abcd-ef-gh" << "" << 3 << "0.29 KB" << true;
        QTest::newRow("empty, no portrait file") << "" << "N/A" << 0 << "" << false;
    }

    void cardDataAndPortraitAsShown()
    {
        QFETCH(QString, issueDate);
        QFETCH(QString, shownDate);
        QFETCH(int, picture);
        QFETCH(QString, sizeText);
        QFETCH(bool, framePicture);
        Holder holder;
        holder.issueDate = issueDate.toStdString();
        // Indexed by the picture column. Entries 0 and 2 are both empty, but 0 is never used: the
        // next line turns it into no portrait file, while 2 becomes a file without image bytes.
        const SimBytes pictures[] = {{}, Portrait(120, 160, 10240), {}, SimBytes(300, 0x5A)};
        holder.picture = picture == 0 ? std::nullopt : std::optional<SimBytes>(pictures[picture]);

        QString boxText;
        // Has to wait before the card goes in, because the box is modal and the load goes on only
        // after somebody presses Ok. Rows other than the undecodable one expect that it never had
        // anything to do.
        auto box = WhenModal<QMessageBox>(
            [&](QMessageBox* shown) {
                boxText = shown->text();
                shown->button(QMessageBox::Ok)->click();
            },
            20000);
        TaskWatch tasks(*_window);
        Insert(0, LoadableCard("ZorEidCard", 4, holder));
        QVERIFY(tasks.WaitForFinished(1));
        QCOMPARE(tasks.errors, QStringList());
        QCOMPARE(box->Handled(), picture == 3);
        QCOMPARE(boxText, picture == 3 ? UndecodableText : QString());

        Velmoro& window = *_window;
        QCOMPARE(LabelText(window, "lIssueDate"), shownDate);
        QCOMPARE(LabelText(window, "lExpirationDate"), QString("2/1/2033"));
        QCOMPARE(Text(window, "leBirthDate"), QString("4/23/1988"));
        QCOMPARE(LabelText(window, "lPictureSize"), sizeText);
        // Only a missing portrait file hides the frame; an empty or undecodable one keeps it, with
        // the placeholder inside.
        QCOMPARE(Shown(window, "framePicture"), framePicture);
        const QPixmap shown = VelmoroProbe::Form(window).lPicture->pixmap();
        if (picture == 1) {
            // The portrait is 120 pixels wide, so a width of 142 shows that it was scaled for the
            // label.
            QCOMPARE(shown.width(), 142);
            QVERIFY(!SameImage(shown, Placeholder));
        } else {
            QVERIFY(SameImage(shown, Placeholder));
        }
    }

    // The two failures differ in weight: a failed load ends as a task error, whereas an
    // undecodable portrait only brings up a box and the load carries on.
    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("portrait"); // else the load fails (an applet status above 5)
        QTest::addColumn<QString>("text");
        QTest::newRow("load, en") << "en" << false << "Error loading data. Please reinsert the card into reader.";
        QTest::newRow("load, hr") << "hr" << false
                                  << QString::fromUtf8(
                                         "Greška pri učitavanju podataka. Molim ponovno umetnite karticu u čitač.");
        QTest::newRow("portrait, en") << "en" << true << UndecodableText;
        QTest::newRow("portrait, hr") << "hr" << true
                                      << QString::fromUtf8("Nije moguće prikazati sliku. Format slike nije podržan. "
                                                           "Šifra greške [-1]");
    }

    void failuresAreReported()
    {
        QFETCH(QString, language);
        QFETCH(bool, portrait);
        QFETCH(QString, text);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, language)));
        QString shownText;
        QString title;
        // Text, title and screenshot are taken in the handler, before Ok closes the box;
        // afterwards there is nothing left to look at.
        auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
            shownText = shown->text();
            title = shown->windowTitle();
            SaveScreenshot(shown, language, portrait ? "portrait-undecodable" : "load-failed");
            shown->button(QMessageBox::Ok)->click();
        });
        Holder holder;
        if (portrait)
            holder.picture = SimBytes(300, 0x5A);
        TaskWatch tasks(*_window);
        // Status 4 lets the load reach the portrait; status 6 makes the load itself fail.
        const auto inserted = Insert(0, LoadableCard("ZorEidCard", portrait ? 4 : 6, holder));
        QVERIFY(tasks.WaitForFinished(1));
        QVERIFY2(box->Handled(), qPrintable(box->Failure()));
        QCOMPARE(shownText, text);
        QCOMPARE(title, language == "hr" ? QString::fromUtf8("Greška") : QString("Error"));
        // The first name below is the counterpart: it is filled in for the bad portrait and stays
        // empty after the failed load.
        QCOMPARE(tasks.errors.size(), portrait ? 0 : 1);
        // The load's steps after the failure did not run.
        QCOMPARE(Text(*_window, "leFirstName"), portrait ? QString("Ana") : QString());
        // Back to English without the card, which would fail its load again.
        Remove(inserted);
        // The language must not change while the window still has the card, as a switch loads the
        // current card once more.
        QVERIFY(WaitFor([&] { return !VelmoroProbe::CurrentCard(*_window); }));
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "en")));
        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*_window) && IsIdle(*_window); }));
    }

    // A card date has exactly ten characters, with year, month and day at fixed places and
    // anything between them. In "19a0-05-17" the year's four characters are "19a0"; reading stops
    // at the a, which leaves the year 19.
    void dateConversions_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QDate>("date");
        QTest::newRow("a date") << "1990-05-17" << QDate(1990, 5, 17);
        QTest::newRow("any separators") << "1990/05.17" << QDate(1990, 5, 17);
        QTest::newRow("reading stops at a non-digit") << "19a0-05-17" << QDate(19, 5, 17);
        QTest::newRow("nine characters") << "1990-5-17" << QDate();
        QTest::newRow("eleven characters") << " 1990-05-17" << QDate();
        QTest::newRow("empty") << "" << QDate();
        QTest::newRow("no number") << "abcd-05-17" << QDate();
        QTest::newRow("month 13") << "1990-13-01" << QDate();
    }

    void dateConversions()
    {
        QFETCH(QString, card);
        QFETCH(QDate, date);
        QDate read;
        // QVERIFY checks that the call by name found the method; the conversion's result comes
        // back through read.
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "ToQDate", Q_RETURN_ARG(QDate, read),
                                          Q_ARG(std::string, card.toStdString())));
        QCOMPARE(read, date);
        // Only valid dates with a four-digit year go on to the way back, so the row with the year
        // 19 ends here.
        if (!date.isValid() || date.year() < 1000)
            return;
        // Shown in the short format and read back: the same date, in its own century.
        const QString shown = ShortDateText(date);
        std::string back;
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "FromQDate", Q_RETURN_ARG(std::string, back),
                                          Q_ARG(QString, shown)));
        QCOMPARE(QString::fromStdString(back), date.toString("yyyy-MM-dd"));
        // Texts in another format give an empty string and not a guess. That includes 5/17/90, the
        // system's own short form, whose century would be open.
        for (const QString& other : {QString("17.05.1990"), QString("5/17/90"), QString()}) {
            QVERIFY(QMetaObject::invokeMethod(_window.get(), "FromQDate", Q_RETURN_ARG(std::string, back),
                                              Q_ARG(QString, other)));
            QCOMPARE(QString::fromStdString(back), QString());
        }
    }

    void loadWithoutACardDoesNothing()
    {
        TaskWatch tasks(*_window);
        const QString before = LabelText(*_window, "lReaderName");
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "LoadData", Q_ARG(QString, "Virtual PCD 00 00")));
        // Nothing is expected to happen, so there is no event to wait for; the pause gives a
        // wrongly started task time to show up in the watch.
        QTest::qWait(300);
        QCOMPARE(tasks.started, QStringList());
        QCOMPARE(LabelText(*_window, "lReaderName"), before);
        QVERIFY(!VelmoroProbe::IsLoading(*_window));
    }

    // Shares and not command numbers, so the rows keep their meaning when the load takes more or
    // fewer commands.
    void cardGoneDuringItsLoad_data()
    {
        QTest::addColumn<double>("share"); // of the load's commands answered before the card goes
        QTest::newRow("at its first command") << 0.0;
        QTest::newRow("a quarter in") << 0.25;
        QTest::newRow("half way") << 0.5;
        QTest::newRow("at its last command") << 1.0;
    }

    void cardGoneDuringItsLoad()
    {
        QFETCH(double, share);
        const SimCardDescription description = LoadableCard("ZorEidCard", 4);
        // Done by whichever row runs first; the count stays in the test object for the others. It
        // uses the same description as the interrupted load, so the numbers match.
        if (_loadCommands == 0) {
            // The whole load, counted once.
            SimCard sim(description.atr, description.uid);
            SimApplet applet(sim, description);
            TaskWatch tasks(*_window);
            auto inserted = _rig->Pcscd().InsertCard(sim, 0);
            QVERIFY(tasks.WaitForFinished(1));
            QCOMPARE(tasks.errors, QStringList());
            _loadCommands = sim.CommandLog().size();
            inserted.reset();
            // The counted card has to be gone from the window as well, or the next insertion would
            // meet its remains.
            QVERIFY(WaitFor([&] { return ShownInfo(*_window) == "Please insert the card into reader"; }));
            QVERIFY(_loadCommands > 20);
        }
        // The observer counts from 1, so a share of 0 is raised to 1; a count of 0 would never be
        // matched. With 40 commands the rows leave at 1, 10, 20 and 40.
        const std::size_t leaveAt = std::max<std::size_t>(1, std::size_t(share * double(_loadCommands)));

        SimCard sim(description.atr, description.uid);
        SimApplet applet(sim, description);
        // The observer may be called before InsertCard has returned, when there is no client yet
        // to disconnect. Both values are atomic, as commands can arrive while this function is
        // still running.
        std::atomic<SimVpcdClient*> client{nullptr};
        std::atomic<std::size_t> seen{0};
        sim.SetCommandObserver([&](const SimBytes&) {
            // The equality holds for one command only, so the observer disconnects at most once.
            if (++seen == leaveAt && client != nullptr)
                client.load()->Disconnect();
        });
        auto box = WhenModal<QMessageBox>([](QMessageBox* shown) { shown->button(QMessageBox::Ok)->click(); }, 2000);
        auto inserted = _rig->Pcscd().InsertCard(sim, 0);
        client = inserted.get();
        // Catches the command that came before client was set: the observer counted it but had
        // nothing to disconnect. Storing client first and looking at seen afterwards leaves no gap
        // between the two.
        if (seen >= leaveAt)
            inserted->Disconnect();
        QVERIFY(WaitFor([&] { return !inserted->IsConnected(); }));
        QVERIFY(WaitFor([&] {
            return ShownInfo(*_window) == "Please insert the card into reader" && IsIdle(*_window)
                   && VelmoroProbe::IsIdle(*_window);
        }));
        // A card that leaves must not bring up an error box. The watcher gives up after 2 seconds
        // and then reports that no modal came; the 6 seconds here leave room for that. Had a box
        // come, it would have been closed and the test would fail.
        QVERIFY(WaitFor([&] { return !box->Handled() && box->Failure().startsWith("no modal"); }, 6000));
        QVERIFY(!VelmoroProbe::IsLoading(*_window));
        // The interrupted load must have let go of its lock too, not just cleared its loading
        // flag.
        QVERIFY(!VelmoroProbe::LockHeldElsewhere(*_window));
        // Frees reader 0 for the next card, while the simulated card behind the connection still
        // exists.
        inserted.reset();

        // The next card loads.
        TaskWatch tasks(*_window);
        Insert(0, LoadableCard("ZorEidCard", 4));
        QVERIFY(tasks.WaitForFinished(1));
        QCOMPARE(tasks.errors, QStringList());
        QCOMPARE(Text(*_window, "leFirstName"), QString("Ana"));
    }

    void loadsOwnTextsAreNoEdits_data()
    {
        QTest::addColumn<bool>("switchLanguage");
        QTest::newRow("a load") << false;
        QTest::newRow("a language switch during the load") << true;
    }

    void loadsOwnTextsAreNoEdits()
    {
        QFETCH(bool, switchLanguage);
        // Watching starts before the card goes in, so the first text of the load is covered too.
        EditWatch edits(*_window);
        TaskWatch tasks(*_window);
        Insert(0, LoadableCard("ZorEidCard", 4));
        if (switchLanguage) {
            // Waits for the load to begin, so that the switch falls into it and not before it.
            QVERIFY(WaitFor([&] { return !tasks.started.isEmpty(); }));
            QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "hr")));
        }
        // The language switch starts a load of its own, hence two finished tasks.
        QVERIFY(tasks.WaitForFinished(switchLanguage ? 2 : 1));
        QCOMPARE(tasks.errors, QStringList());
        QCOMPARE(Text(*_window, "leBirthDate"), QString("4/23/1988"));
        // Every text the load put into a holder field arrived while it was loading ...
        QCOMPARE(edits.outsideLoad, QStringList());
        QVERIFY(!VelmoroProbe::IsLoading(*_window));
        // ... so the card's identity holds what the card holds, and nothing asks to be personalised.
        const auto identity =
            VelmoroProbe::CurrentCard(*_window)->Get<FileIdentity>("", ReadBehaviour::Cache);
        QVERIFY(identity != nullptr);
        // Still in the card's own form, although the field shows 4/23/1988. A field text taken for
        // an edit could have replaced it.
        QCOMPARE(QString::fromStdString(identity->BirthDate), QString("1988-04-23"));
        QCOMPARE(QString::fromStdString(identity->FirstName), QString("Ana"));
        QCOMPARE(QString::fromStdString(identity->Residence), QString("Ilica 1, Zagreb"));
        QVERIFY(!_window->findChild<QAction*>("actionPersonalizeCard")->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "en")));
        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*_window) && IsIdle(*_window); }));
    }

    // One window goes through the whole life of a card: loaded in English, loaded again for each
    // language switch, then removed. The counts of finished tasks add up over the test: 1 for the
    // insertion, 2 after the switch to Croatian, 3 after the switch back.
    void demoLikeCardEndToEnd()
    {
        const SimCardDescription card = DemoLikeCard();
        TaskWatch tasks(*_window);
        const auto inserted = Insert(0, card);
        QVERIFY(tasks.WaitForFinished(1));
        QCOMPARE(tasks.errors, QStringList());
        Velmoro& window = *_window;
        QCOMPARE(Text(window, "lProfileName"), QString("ZOR eID Card"));
        QCOMPARE(Text(window, "leFirstName"), QString("Ana"));
        QCOMPARE(Text(window, "leLastName"), QString::fromUtf8("Kovačić"));
        QCOMPARE(Text(window, "leOib"), QString("48151623425"));
        QCOMPARE(Text(window, "leBirthDate"), QString("4/23/1988"));
        QCOMPARE(Text(window, "leBirthPlace"), QString("Zagreb"));
        QCOMPARE(Text(window, "lCardNumber"), QString("112233445"));
        QCOMPARE(Text(window, "lIssueDate"), QString("2/1/2023"));
        QCOMPARE(Text(window, "lIssuer"), QString::fromUtf8("PU zagrebačka"));
        QVERIFY(Shown(window, "framePicture"));
        QCOMPARE(VelmoroProbe::Form(window).lPicture->pixmap().width(), 142);
        // The expected size is read from the card's own portrait file, as this test does not know
        // which picture DemoLikeCard uses.
        QCOMPARE(Text(window, "lPictureSize"), PictureSizeText(PortraitSize(card)));
        for (const char* group : {"AuthCert", "SignCert"}) {
            // Gives names such as lAuthCertValidTo, so both groups go through the same checks.
            const QByteArray prefix = QByteArray("l") + group;
            QCOMPARE(Text(window, prefix + "CertificateStatus"), QString("Exists"));
            QCOMPARE(Text(window, prefix + "PrivateKeyStatus"), QString("Exists"));
            // Checks only that a date with a four-digit year is shown; an empty label would not
            // parse.
            QVERIFY(QDate::fromString(Text(window, prefix + "ValidTo"), "M/d/yyyy").isValid());
        }
        QVERIFY(VelmoroProbe::Form(window).cbSignCertQualified->isChecked());
        QCOMPARE(SpinValue(window, "sbAuthPinRemTries"), 6);
        QCOMPARE(SpinValue(window, "sbSignPinRemTries"), 6);
        QCOMPARE(SpinValue(window, "sbPukRemTries"), 10);
        QCOMPARE(Text(window, "lCardStatusIconText"), QString("Activated"));
        QVERIFY(window.findChild<QAction*>("actionChangeIdentPin")->isEnabled());
        QVERIFY(window.findChild<QAction*>("actionChangeSignPin")->isEnabled());

        for (const QString language : {"en", "hr"}) {
            if (language == "hr") {
                QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "hr")));
                QVERIFY(tasks.WaitForFinished(2));
                // The translation is looked up at run time, after the switch, so it is the
                // Croatian text that is compared.
                QCOMPARE(Text(window, "lCardStatusIconText"), QCoreApplication::translate("Velmoro", "Activated"));
            }
            auto* tabs = window.findChild<QTabWidget*>("tabRoot");
            const char* const names[] = {"loaded-user-data", "loaded-certificates", "loaded-pins"};
            // The names follow the order of the tabs; moving a tab means moving its name.
            for (int tab = 0; tab < 3; ++tab) {
                tabs->setCurrentIndex(tab);
                // Lets the newly chosen page be laid out and painted before its picture is taken.
                QCoreApplication::processEvents();
                QVERIFY(SaveScreenshot(&window, language, names[tab]));
            }
            tabs->setCurrentIndex(0);
            auto* menu = window.findChild<QMenu*>("menuReader");
            // popup returns at once, where exec would block until the menu closes and leave no
            // chance for the picture.
            menu->popup(window.mapToGlobal(QPoint(60, 20)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            QVERIFY(SaveScreenshot(menu, language, "loaded-reader-menu"));
            menu->hide();
        }
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "en")));
        QVERIFY(tasks.WaitForFinished(3));

        Remove(inserted);
        // The window empties itself after the removal, so the checks below wait for its prompt
        // first.
        QVERIFY(WaitFor([&] { return ShownInfo(window) == "Please insert the card into reader"; }));
        QCOMPARE(Text(window, "leFirstName"), QString());
        QCOMPARE(Text(window, "lCardAtr"), QString());
        QCOMPARE(Text(window, "lPictureSize"), QString());
        QVERIFY(SameImage(VelmoroProbe::Form(window).lPicture->pixmap(), Placeholder));
        QCOMPARE(ToolButtons(window), 0);
    }

private:
    // Tests insert through here so that cleanup finds the card even when a check fails half way.
    // The caller gets a copy, which stays valid when the list changes.
    GuiRig::InsertedCard Insert(int reader, const SimCardDescription& description)
    {
        _cards.push_back(_rig->InsertCard(reader, description));
        return _cards.back();
    }
    // Drops the entry before the card is removed, so cleanup does not remove it again. The
    // argument must not refer into _cards, since erasing would shift or destroy it while it is
    // still needed.
    SimCardDescription Remove(const GuiRig::InsertedCard& card)
    {
        std::erase_if(_cards, [&](const GuiRig::InsertedCard& inserted) { return inserted.pid == card.pid; });
        return _rig->RemoveCard(card);
    }

    // The cards inserted through Insert and not yet removed.
    std::vector<GuiRig::InsertedCard> _cards;
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<Velmoro> _window;
    // Commands of one complete load; 0 until cardGoneDuringItsLoad has counted them, then kept for
    // its further rows.
    std::size_t _loadCommands = 0;
};

// Supplies main with the application object. The moc output is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(LoadTest)
#include "LoadTest.moc"
