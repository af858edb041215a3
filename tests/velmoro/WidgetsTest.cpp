#include "resources/VelmoroResources.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QHexValidator.h"
#include "widgets/QInfoBox.h"
#include "widgets/QSpinner.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QStatusBar>
#include <QTimerEvent>
#include <QtTest>

#include <cmath>
#include <vector>

namespace {

// A paint device that records what is drawn on it: each filled path with the
// painter's transformation and brush at that moment.
class RecordingEngine : public QPaintEngine
{
public:
    struct Shape
    {
        QPainterPath path;
        QTransform transform;
        QBrush brush;
        QPen pen;
        QPainter::RenderHints hints;
    };

    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & DirtyTransform)
            _transform = state.transform();
        if (state.state() & DirtyBrush)
            _brush = state.brush();
        if (state.state() & DirtyPen)
            _pen = state.pen();
        if (state.state() & DirtyHints)
            _hints = state.renderHints();
    }
    void drawPath(const QPainterPath& path) override { shapes.push_back({path, _transform, _brush, _pen, _hints}); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override
    {
        QPolygonF polygon;
        for (int i = 0; i < count; ++i)
            polygon << points[i];
        QPainterPath path;
        path.addPolygon(polygon);
        drawPath(path);
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++pixmaps; }

    std::vector<Shape> shapes;
    int pixmaps = 0;

private:
    QTransform _transform;
    QBrush _brush;
    QPen _pen;
    QPainter::RenderHints _hints;
};

class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(QSize size) : _size(size) {}
    ~RecordingDevice() override = default;

    QPaintEngine* paintEngine() const override { return &engine; }
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return _size.width();
        case PdmHeight: return _size.height();
        case PdmWidthMM: return _size.width() * 254 / 960;
        case PdmHeightMM: return _size.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize _size;
};

std::vector<RecordingEngine::Shape> Paint(QWidget& widget)
{
    RecordingDevice device(widget.size());
    widget.render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.engine.shapes;
}

double RotationDegrees(const QTransform& transform)
{
    return std::atan2(transform.m12(), transform.m11()) * 180.0 / M_PI;
}

bool SameTransform(const QTransform& a, const QTransform& b)
{
    const qreal values[][2] = {{a.m11(), b.m11()}, {a.m12(), b.m12()}, {a.m21(), b.m21()},
                               {a.m22(), b.m22()}, {a.dx(), b.dx()}, {a.dy(), b.dy()}};
    for (const auto& v : values)
        if (std::abs(v[0] - v[1]) > 1e-9)
            return false;
    return true;
}

void Tick(QSpinner& spinner, int steps)
{
    for (int i = 0; i < steps; ++i) {
        // The spinner counts every timer event, whatever its id.
        QTimerEvent event(12345);
        QCoreApplication::sendEvent(&spinner, &event);
    }
}

// The leading bar's rotation; -1 when nothing is painted.
double LeadingBarAngle(QSpinner& spinner)
{
    const std::vector<RecordingEngine::Shape> shapes = Paint(spinner);
    if (shapes.empty())
        return -1;
    const double angle = RotationDegrees(shapes.front().transform);
    return angle < -1e-9 ? angle + 360 : angle;
}

} // namespace

class WidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { RegisterVelmoroResources(); }

    void spinnerBars_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<QRectF>("bar");
        QTest::addColumn<double>("cornerRadius");
        QTest::newRow("20 x 20") << QSize(20, 20) << QPointF(9, 9) << QRectF(-1, -9, 2, 4) << 1.0;
        QTest::newRow("32 x 32") << QSize(32, 32) << QPointF(15, 15) << QRectF(-1, -15, 3, 8) << 1.0;
        QTest::newRow("33 x 33 narrower bars") << QSize(33, 33) << QPointF(16, 16) << QRectF(-1, -16, 2, 8) << 1.0;
        QTest::newRow("64 x 64") << QSize(64, 64) << QPointF(31, 31) << QRectF(-2, -31, 4, 16) << 2.0;
        QTest::newRow("40 x 20 takes the smaller side") << QSize(40, 20) << QPointF(19, 9) << QRectF(-1, -9, 2, 4) << 1.0;
    }

    void spinnerBars()
    {
        QFETCH(QSize, size);
        QFETCH(QPointF, centre);
        QFETCH(QRectF, bar);
        QFETCH(double, cornerRadius);

        QSpinner spinner;
        spinner.resize(size);
        spinner.setColor(QColor(10, 20, 30));
        spinner.setDisplayedWhenStopped(true);
        const std::vector<RecordingEngine::Shape> shapes = Paint(spinner);
        QCOMPARE(shapes.size(), size_t(8));

        QPainterPath expected;
        expected.addRoundedRect(bar, cornerRadius, cornerRadius, Qt::AbsoluteSize);
        for (int i = 0; i < 8; ++i) {
            const RecordingEngine::Shape& shape = shapes[i];
            QVERIFY2(shape.path == expected, qPrintable(QString("bar %1").arg(i)));
            QVERIFY2(SameTransform(shape.transform, QTransform().translate(centre.x(), centre.y()).rotate(-30.0 * i)),
                     qPrintable(QString("bar %1").arg(i)));
            const QColor colour = shape.brush.color();
            QCOMPARE(shape.brush.style(), Qt::SolidPattern);
            QCOMPARE(colour.rgb(), QColor(10, 20, 30).rgb());
            QVERIFY2(std::abs(colour.alphaF() - (1.0 - i / 12.0)) < 1e-4,
                     qPrintable(QString("bar %1 alpha %2").arg(i).arg(colour.alphaF())));
            QCOMPARE(shape.pen.style(), Qt::NoPen);
            QVERIFY(shape.hints.testFlag(QPainter::Antialiasing));
        }
    }

    void spinnerTurnsOnlyWhileAnimating()
    {
        QSpinner spinner;
        spinner.resize(20, 20);
        QVERIFY(!spinner.isAnimating());
        QVERIFY(Paint(spinner).empty());

        spinner.startAnimation();
        QVERIFY(spinner.isAnimating());
        QCOMPARE(Paint(spinner).size(), size_t(8));
        Tick(spinner, 13);
        QCOMPARE(LeadingBarAngle(spinner), 30.0);

        // A second start restarts the figure and keeps running.
        spinner.startAnimation();
        QVERIFY(spinner.isAnimating());
        QCOMPARE(LeadingBarAngle(spinner), 0.0);

        Tick(spinner, 2);
        spinner.stopAnimation();
        QVERIFY(!spinner.isAnimating());
        QVERIFY(Paint(spinner).empty());
        // Shown when stopped, it keeps the last angle.
        spinner.setDisplayedWhenStopped(true);
        QCOMPARE(LeadingBarAngle(spinner), 60.0);
        Tick(spinner, 1);
        QCOMPARE(LeadingBarAngle(spinner), 90.0);
    }

    void spinnerDelayKeepsItsState()
    {
        QSpinner spinner;
        spinner.resize(20, 20);
        QCOMPARE(spinner.property("delay").toInt(), 75);
        spinner.setAnimationDelay(10);
        QVERIFY(!spinner.isAnimating());
        QCOMPARE(spinner.property("delay").toInt(), 10);

        spinner.startAnimation();
        QVERIFY(spinner.setProperty("delay", 5));
        QVERIFY(spinner.isAnimating());
        QCOMPARE(spinner.animationDelay(), 5);
        // The restarted timer drives the figure.
        QTRY_VERIFY_WITH_TIMEOUT(LeadingBarAngle(spinner) > 0, 5000);
    }

    void spinnerShape()
    {
        QSpinner spinner;
        QCOMPARE(spinner.sizeHint(), QSize(20, 20));
        QCOMPARE(spinner.heightForWidth(37), 37);
        QCOMPARE(spinner.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spinner.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spinner.focusPolicy(), Qt::NoFocus);
        QCOMPARE(spinner.property("color").value<QColor>(), QColor(Qt::black));
        QCOMPARE(spinner.property("displayedWhenStopped").toBool(), false);
    }

    void busyIndicatorStartsOnceAndHidesWhenIdle()
    {
        QStatusBar bar;
        auto* indicator = new QBusyIndicator;
        bar.addWidget(indicator, 0);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCoreApplication::processEvents();
        QVERIFY(!indicator->isVisible());
        QVERIFY(!indicator->isBusy());
        QCOMPARE(indicator->focusPolicy(), Qt::NoFocus);

        indicator->setBusyText("Loading Data...");
        QCOMPARE(indicator->property("busyText").toString(), QString("Loading Data..."));
        indicator->setIsBusy(true);
        QVERIFY(indicator->isVisible());
        QVERIFY(indicator->isBusy());
        QSpinner* spinner = indicator->findChild<QSpinner*>();
        QVERIFY(spinner);
        Tick(*spinner, 1);
        // Busy again while busy: the spinner is not started over.
        indicator->setIsBusy(true);
        QCOMPARE(LeadingBarAngle(*spinner), 30.0);

        QVERIFY(indicator->setProperty("isBusy", false));
        QVERIFY(!indicator->isVisible());
        QVERIFY(!spinner->isAnimating());

        // Idle again while idle changes nothing, not even a visibility set
        // from outside.
        indicator->show();
        indicator->setIsBusy(false);
        QVERIFY(indicator->isVisible());
    }

    void infoBoxStaysHiddenUntilShown()
    {
        QWidget area;
        auto* layout = new QGridLayout(&area);
        auto* box = new QInfoBox;
        layout->addWidget(box, 0, 0, 3, 1);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QCoreApplication::processEvents();
        QVERIFY(!box->isVisible());

        box->setText("Please insert the card into reader");
        QCOMPARE(box->text(), QString("Please insert the card into reader"));
        QVERIFY(box->setProperty("text", "Other"));
        QCOMPARE(box->text(), QString("Other"));

        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 2);
        QLabel* icon = labels[0]->pixmap().isNull() ? labels[1] : labels[0];
        QLabel* text = icon == labels[0] ? labels[1] : labels[0];
        QCOMPARE(QImage(icon->pixmap().toImage()).convertToFormat(QImage::Format_ARGB32),
                 QImage(":/Velmoro/Images/Help_32.png").convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(icon->minimumSize(), QSize(32, 32));
        QCOMPARE(text->text(), QString("Other"));
        QCOMPARE(text->font().pointSizeF(), QLabel().font().pointSizeF() + 2.0);
    }

    void hexValidation_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("position");

        const int ok = QValidator::Acceptable;
        const int bad = QValidator::Invalid;
        auto row = [](const char* name, const char* separator, const char* input, int state, const char* output,
                      int position) {
            QTest::newRow(name) << QString(separator) << QString(input) << state << QString(output) << position;
        };
        // Cursor positions start at 1; only a separator put in moves it.
        row("none: empty", "", "", ok, "", 1);
        row("none: digits of both cases", "", "0a1B", ok, "0a1B", 1);
        row("none: odd count", "", "ABC", ok, "ABC", 1);
        row("none: not a hex digit", "", "0G", bad, "0G", 1);
        row("none: blank", "", "0a 1B", bad, "0a 1B", 1);
        row("none: a separator", "", "AB:CD", bad, "AB:CD", 1);
        row("colon: third digit", ":", "ABC", ok, "AB:C", 4);
        row("colon: typed separator dropped", ":", "AB:", ok, "AB", 1);
        row("colon: pairs", ":", "AB:CD", ok, "AB:CD", 1);
        row("colon: digits only", ":", "ABCD", ok, "ABCD", 1);
        row("colon: single digit before it", ":", "A:B", bad, "A:B", 1);
        row("colon: third digit after pairs", ":", "AB:CDE", ok, "AB:CD:E", 7);
        row("colon: other separator", ":", "AB-CD", bad, "AB-CD", 1);
        row("point: third digit", ".", "ABC", ok, "AB.C", 4);
        row("point: pairs", ".", "AB.CD", ok, "AB.CD", 1);
        row("point: stands for itself", ".", "ABxCD", bad, "ABxCD", 1);
        row("point: no other character after pairs", ".", "ABxCDE", bad, "ABxCDE", 1);
        row("point: colon", ".", "AB:CD", bad, "AB:CD", 1);
        row("plus: pairs", "+", "AB+CD", ok, "AB+CD", 1);
        row("plus: third digit", "+", "AB+CDE", ok, "AB+CD+E", 7);
        row("backslash: pairs", "\\", "AB\\CD", ok, "AB\\CD", 1);
    }

    void hexValidation()
    {
        QFETCH(QString, separator);
        QFETCH(QString, input);
        QFETCH(int, state);
        QFETCH(QString, output);
        QFETCH(int, position);

        const QHexValidator validator(nullptr, separator.isEmpty() ? QChar() : separator.front());
        int pos = 1;
        QCOMPARE(int(validator.validate(input, pos)), state);
        QCOMPARE(input, output);
        QCOMPARE(pos, position);
    }
};

QTEST_MAIN(WidgetsTest)
#include "WidgetsTest.moc"
