/*
 * Checks the English and Croatian translation catalogues in two forms: as LoadCatalogue returns
 * them for the running program, and as .ts files in the source tree. Lookups through the loaded
 * catalogue cover fixed wordings, consistent naming and the buttons of a real message box. The .ts
 * files are parsed as plain XML by small helpers, which find the messages to look up and those
 * that lack a translation. The last test runs the update script on copies of both files and
 * compares the result with the originals.
 */
#include "VelmoroTestSupport.h"
#include "resources/VelmoroResources.h"
#include "translations/StandardButtonTexts.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// What Summarise gathers from one .ts file. The defaults also stand for a file that could not be
// opened, so a caller has to check language or messages before it trusts an empty unfinished list.
struct CatalogueSummary
{
    QString language;
    int messages = 0;
    QStringList unfinished; // context/source of each entry without a finished translation
};

// Walks the file as a flat run of start elements, whatever their nesting. The latest context and
// source are remembered, because a translation element follows both of them in a .ts file.
CatalogueSummary Summarise(const QString& path)
{
    CatalogueSummary summary;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return summary;
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    while (!xml.atEnd()) {
        // False here means an end element or the end of the input, not that the walk is over;
        // atEnd decides that, and it also turns true on malformed XML.
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == u"TS")
            summary.language = xml.attributes().value("language").toString();
        else if (xml.name() == u"name")
            context = xml.readElementText();
        else if (xml.name() == u"message")
            ++summary.messages;
        else if (xml.name() == u"source")
            source = xml.readElementText();
        else if (xml.name() == u"translation") {
            const QString type = xml.attributes().value("type").toString();
            // Any type attribute counts as not finished, whatever its text is. Child elements are
            // included because plural translations keep their text in nested elements, which
            // readElementText treats as an error by default. In context VelmoroClass an empty
            // "Exit" gives "VelmoroClass/Exit", and one with type "unfinished" gives
            // "VelmoroClass/Exit (unfinished)".
            if (!type.isEmpty() || xml.readElementText(QXmlStreamReader::IncludeChildElements).isEmpty())
                summary.unfinished << context + "/" + source + (type.isEmpty() ? "" : " (" + type + ")");
        }
    }
    return summary;
}

// Context and source of every message of the catalogue whose source contains text.
QList<QPair<QString, QString>> MessagesWith(const QString& path, const QString& text)
{
    QList<QPair<QString, QString>> found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return found;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == u"name")
            context = xml.readElementText();
        else if (xml.name() == u"source") {
            const QString source = xml.readElementText();
            // The match is case-sensitive and may lie anywhere in the source, so menu entries and
            // longer sentences are found too.
            if (source.contains(text))
                found.append({context, source});
        }
    }
    return found;
}

// A file that cannot be opened reads as empty.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class CatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the resources are registered before any
    // catalogue is loaded.
    void initTestCase() { RegisterVelmoroResources(); }

    void bothCataloguesLoadFromTheResources()
    {
        const std::unique_ptr<QTranslator> english = LoadCatalogue("en");
        // QVERIFY leaves the test function on failure, so a null catalogue is not dereferenced
        // below.
        QVERIFY(english);
        // English shows the source texts: its catalogue holds no messages.
        QVERIFY(english->translate("VelmoroClass", "Exit").isEmpty());
        QVERIFY(english->translate("QPlatformTheme", "OK").isEmpty());

        const std::unique_ptr<QTranslator> croatian = LoadCatalogue("hr");
        QVERIFY(croatian);
        // The catalogue is requested as "hr" but carries the full locale name from its .ts file.
        QCOMPARE(croatian->language(), QString("hr_HR"));
        QVERIFY(!croatian->isEmpty());
    }

    // Qt Test runs croatianWordings once for each row. The column names and types here must match
    // its QFETCH lines.
    void croatianWordings_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("croatian");
        const char* const rows[][3] = {
            {"VelmoroClass", "English", "Engleski"},
            {"VelmoroClass", "Croatian", "Hrvatski"},
            {"VelmoroClass", "Application", "Aplikacija"},
            {"VelmoroClass", "Reader", "Čitač"},
            {"VelmoroClass", "Card", "Kartica"},
            {"VelmoroClass", "Certificates", "Certifikati"},
            {"VelmoroClass", "Exit", "Izlaz"},
            {"QDialogButtonBox", "OK", "U redu"},
            {"QDialogButtonBox", "Cancel", "Odustani"},
            {"QPlatformTheme", "OK", "U redu"},
            {"QPlatformTheme", "Cancel", "Odustani"},
            {"QPlatformTheme", "&Yes", "&Da"},
            {"QPlatformTheme", "&No", "&Ne"},
        };
        for (const auto& row : rows)
            QTest::newRow(qPrintable(QString(row[0]) + "/" + row[1]))
                << QString(row[0]) << QString(row[1]) << QString::fromUtf8(row[2]);
    }

    void croatianWordings()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, croatian);
        const std::unique_ptr<QTranslator> catalogue = LoadCatalogue("hr");
        QVERIFY(catalogue);
        // A missing entry translates to an empty string, so it fails here like a wrong wording.
        QCOMPARE(catalogue->translate(qPrintable(context), qPrintable(source)), croatian);
    }

    // The identification PIN has one name in Croatian wherever it is named,
    // in the window, its menus and the PIN dialog.
    void identificationPinHasOneCroatianName()
    {
        const auto messages =
            MessagesWith(QString(ZOR_VELMORO_SOURCES) + "/translations/velmoro_hr.ts", "Identification PIN");
        // Without a minimum, an unreadable file or a renamed source text would give an empty list
        // and the loop would pass without checking anything.
        QVERIFY(messages.size() >= 4);
        const std::unique_ptr<QTranslator> catalogue = LoadCatalogue("hr");
        QVERIFY(catalogue);
        // The .ts file supplies only the keys; the wording comes from the loaded catalogue, which
        // is what users see.
        for (const auto& [context, source] : messages) {
            const QString croatian = catalogue->translate(qPrintable(context), qPrintable(source));
            QVERIFY2(croatian.contains("za identifikaciju"), qPrintable(context + "/" + source + ": " + croatian));
        }
    }

    // Qt 6 asks "QPlatformTheme" for the standard buttons' texts; both
    // contexts must give the same Croatian.
    void standardButtonsTranslatedInBothContexts()
    {
        const std::unique_ptr<QTranslator> catalogue = LoadCatalogue("hr");
        QVERIFY(catalogue);
        for (const StandardButtonText& text : StandardButtonTexts) {
            const QString theme = catalogue->translate("QPlatformTheme", text.source);
            // Checked before the comparison, since two missing translations would be equal empty
            // strings.
            QVERIFY2(!theme.isEmpty(), text.source);
            QCOMPARE(catalogue->translate("QDialogButtonBox", text.source), theme);
        }
    }

    void croatianMessageBoxButtons()
    {
        const std::unique_ptr<QTranslator> catalogue = LoadCatalogue("hr");
        QVERIFY(catalogue);
        // Has to come before the box: Qt looks up the text of a standard button when the button is
        // created. The box need not be shown for that.
        InstalledTranslator installed(catalogue.get());
        QMessageBox box(QMessageBox::Information, "Informacije", "Tekst",
                        QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("U redu"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("Odustani"));
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QString("&Da"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QString("&Ne"));
    }

    // The catalogues are kept with lupdate over the application's sources:
    // after it, every Croatian entry is translated and nothing in the files
    // changes. On a failure, run the build target velmoro_lupdate, translate
    // what it lists as unfinished and commit both files.
    void lupdateFindsTheCataloguesComplete()
    {
        // lupdate rewrites the files it is given, so it works on copies and the source tree stays
        // as it is.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString committed = QString(ZOR_VELMORO_SOURCES) + "/translations/";
        for (const char* file : {"velmoro_en.ts", "velmoro_hr.ts"})
            QVERIFY(QFile::copy(committed + file, scratch.filePath(file)));

        QProcess lupdate;
        // Error output is merged in, so the failure message below shows everything the script
        // printed.
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        lupdate.start("bash", {committed + "update-catalogues.sh", ZOR_LUPDATE, ZOR_VELMORO_SOURCES, scratch.path()});
        // Allows two minutes. It also returns false if bash could not be started.
        QVERIFY(lupdate.waitForFinished(120000));
        // The exit code means something only after a normal exit, so both are tested.
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
                 lupdate.readAll().constData());

        const CatalogueSummary croatian = Summarise(scratch.filePath("velmoro_hr.ts"));
        QCOMPARE(croatian.language, QString("hr_HR"));
        // Rules out a summary that has no unfinished entries merely because nothing was read.
        QVERIFY(croatian.messages > 0);
        // Source texts that lupdate has just added appear here by name, which says more than the
        // file comparison further down.
        QVERIFY2(croatian.unfinished.isEmpty(), qPrintable("unfinished: " + croatian.unfinished.join(", ")));
        const CatalogueSummary english = Summarise(scratch.filePath("velmoro_en.ts"));
        QCOMPARE(english.messages, 0);

        // Byte for byte, so it also catches changes that leave every entry translated, such as
        // moved source locations where the files record them.
        for (const char* file : {"velmoro_en.ts", "velmoro_hr.ts"})
            QVERIFY2(Contents(scratch.filePath(file)) == Contents(committed + file),
                     qPrintable(QString(file) + " differs from what lupdate makes of it"));
    }
};

QTEST_MAIN(CatalogueTest)
#include "CatalogueTest.moc"
