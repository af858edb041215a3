/*
 * Checks custom widgets, a flow layout, text elision and a hex validator by the numbers and pixels
 * they produce. Spinner tests render into a paint device that records vector shapes, so bar
 * geometry, rotation and opacity are compared without rasterising, and they send timer events by
 * hand to turn the figure a known number of steps. Elision tests instead compare rendered images
 * with those of a plain widget holding the expected text, because text() keeps the full string.
 * Functions ending in _data fill the table for the test of the same name, which then runs once per
 * row. Widgets are rendered directly or shown first, and results that depend on the event loop are
 * awaited with the QTRY macros.
 */
#include "resources/VelmoroResources.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QFlowLayout.h"
#include "widgets/QHexValidator.h"
#include "widgets/QInfoBox.h"
#include "widgets/QSpinner.h"
#include "widgets/TextElision.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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
    // State is copied into each shape, because the painter changes the engine's state between
    // shapes and only the values at the moment of drawing can be compared later.
    struct Shape
    {
        QPainterPath path;
        QTransform transform;
        QBrush brush;
        QPen pen;
        QPainter::RenderHints hints;
    };

    // Claiming every feature keeps QPainter from emulating any: paths arrive in their own
    // untransformed coordinates, and the rotation arrives separately through updateState.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    // Returning false here would make QPainter::begin fail, and nothing would be recorded.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // The painter reports only what changed since the last call, marked by dirty flags. Unmarked
    // values must keep what was stored before, so each part is copied only when its flag is set.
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
    // Polygons go through drawPath too, so that they land in the same list, in drawing order and
    // with the same state. addPolygon leaves the outline open unless the last point repeats the
    // first.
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

// A surface without pixels: it reports a size and a resolution of 96 dpi to the painter and sends
// all drawing to its recording engine.
class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(QSize size) : _size(size) {}
    ~RecordingDevice() override = default;

    QPaintEngine* paintEngine() const override { return &engine; }
    // Mutable because paintEngine() is const but has to hand out a pointer through which the
    // painter changes the engine.
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return _size.width();
        case PdmHeight: return _size.height();
        // At 96 dpi a pixel is 25.4 / 96 mm, written as 254 / 960 to stay in integers: 20 pixels
        // give 5080 / 960 = 5 mm.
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
        // Reached only for metrics that the switch does not list.
        return 0;
    }

private:
    QSize _size;
};

// Returns the shapes by value, since the device and its engine end with this function. The empty
// render flags leave out the window background and child widgets, so only the widget's own drawing
// is counted.
std::vector<RecordingEngine::Shape> Paint(QWidget& widget)
{
    RecordingDevice device(widget.size());
    widget.render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.engine.shapes;
}

// For a pure rotation m11 is the cosine and m12 the sine, and a translation does not disturb them.
// The result lies between -180 and 180, so a turn of 210 degrees reads as -150.
double RotationDegrees(const QTransform& transform)
{
    return std::atan2(transform.m12(), transform.m11()) * 180.0 / M_PI;
}

// Compares with a tolerance because sines and cosines reached by different calculations may differ
// in the last bits, which an exact comparison would reject. Only the six affine entries are
// compared.
bool SameTransform(const QTransform& a, const QTransform& b)
{
    const qreal values[][2] = {{a.m11(), b.m11()}, {a.m12(), b.m12()}, {a.m21(), b.m21()},
                               {a.m22(), b.m22()}, {a.dx(), b.dx()}, {a.dy(), b.dy()}};
    for (const auto& v : values)
        if (std::abs(v[0] - v[1]) > 1e-9)
            return false;
    return true;
}

// sendEvent delivers at once, without the event loop, so the figure has advanced by exactly this
// many steps on return. A running timer of the spinner adds none as long as the test processes no
// events in between.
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
    // Moves negative angles into the range up to 360, so -150 becomes 210. The small tolerance
    // keeps a rounding error just below zero from turning into almost 360. An angle can therefore
    // not be mistaken for the -1 of an empty painting.
    return angle < -1e-9 ? angle + 360 : angle;
}

// A widget of a fixed size, laid out at it.
QWidget* Box(int width, int height)
{
    // Created without a parent; adding it to a layout installed on a widget makes that widget its
    // owner.
    auto* box = new QWidget;
    box->setFixedSize(width, height);
    return box;
}

// What the widget paints itself, on white and without the background of
// the window it lies in.
QImage Painted(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without the fill two equal paintings could still
    // differ wherever the widget draws nothing.
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Whether the widget (with the elision in force) paints what the same kind
// of widget paints when it holds the expected text.
template <typename Widget>
bool PaintsAs(Widget& widget, const QString& expected)
{
    Widget reference;
    reference.setText(expected);
    // Enabled state and size both influence the picture: disabled text takes other colours, and
    // the size decides where the text lies. They must match before the pixels can be compared.
    reference.setEnabled(widget.isEnabled());
    reference.setFixedSize(widget.size());
    // The reference is never shown, so its style and font are settled explicitly before it is
    // drawn.
    reference.ensurePolished();
    return Painted(widget) == Painted(reference);
}

} // namespace

// Qt Test runs the private slots in order of declaration. Each test builds its own widgets, so
// none depends on what another left behind.
class WidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests, so that resource paths such as the help picture read in the info
    // box test can be resolved.
    void initTestCase() { RegisterVelmoroResources(); }

    // The centre is in widget coordinates, the bar relative to that centre before rotation. For 20
    // x 20 the bar (-1, -9, 2, 4) around (9, 9) covers x 8 to 10 and y 0 to 4, so it touches the
    // top edge. The centres agree with (side - 1) / 2 in whole numbers: 20 gives 9, 33 gives 16.
    void spinnerBars_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<QRectF>("bar");
        QTest::addColumn<double>("cornerRadius");
        QTest::newRow("20 x 20") << QSize(20, 20) << QPointF(9, 9) << QRectF(-1, -9, 2, 4) << 1.0;
        QTest::newRow("32 x 32") << QSize(32, 32) << QPointF(15, 15) << QRectF(-1, -15, 3, 8) << 1.0;
        // One pixel more than the row before, yet the bar is 2 wide instead of 3: the two rows pin
        // both sides of the size at which the proportions change.
        QTest::newRow("33 x 33 narrower bars") << QSize(33, 33) << QPointF(16, 16) << QRectF(-1, -16, 2, 8) << 1.0;
        QTest::newRow("64 x 64") << QSize(64, 64) << QPointF(31, 31) << QRectF(-2, -31, 4, 16) << 2.0;
        // The bar is the one of 20 x 20, while the centre follows each side on its own: 19 across,
        // 9 down.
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
        // The spinner is never started here, and a stopped one paints nothing unless this is set.
        spinner.setDisplayedWhenStopped(true);
        const std::vector<RecordingEngine::Shape> shapes = Paint(spinner);
        // A failed comparison leaves the test, so the loop below can index eight shapes without
        // running past the end.
        QCOMPARE(shapes.size(), size_t(8));

        QPainterPath expected;
        expected.addRoundedRect(bar, cornerRadius, cornerRadius, Qt::AbsoluteSize);
        // All bars share one path and differ only in transform and opacity. Bar 3 is turned by -90
        // degrees with alpha 1 - 3/12 = 0.75; the last, bar 7, by -210 degrees with alpha of about
        // 0.417.
        for (int i = 0; i < 8; ++i) {
            const RecordingEngine::Shape& shape = shapes[i];
            QVERIFY2(shape.path == expected, qPrintable(QString("bar %1").arg(i)));
            QVERIFY2(SameTransform(shape.transform, QTransform().translate(centre.x(), centre.y()).rotate(-30.0 * i)),
                     qPrintable(QString("bar %1").arg(i)));
            const QColor colour = shape.brush.color();
            QCOMPARE(shape.brush.style(), Qt::SolidPattern);
            // rgb() reports full opacity whatever the alpha, so this compares the colour alone;
            // the alpha has its own check below.
            QCOMPARE(colour.rgb(), QColor(10, 20, 30).rgb());
            // QColor stores alpha in 16 bits, in steps of about 0.000015, so it cannot match the
            // fraction exactly; the tolerance is wider than one step.
            QVERIFY2(std::abs(colour.alphaF() - (1.0 - i / 12.0)) < 1e-4,
                     qPrintable(QString("bar %1 alpha %2").arg(i).arg(colour.alphaF())));
            // An outline would widen the bars beyond the path compared above.
            QCOMPARE(shape.pen.style(), Qt::NoPen);
            QVERIFY(shape.hints.testFlag(QPainter::Antialiasing));
        }
    }

    // Nothing here runs the event loop, so the spinner's own timer adds no steps and every angle
    // follows from the ticks sent.
    void spinnerTurnsOnlyWhileAnimating()
    {
        QSpinner spinner;
        spinner.resize(20, 20);
        QVERIFY(!spinner.isAnimating());
        QVERIFY(Paint(spinner).empty());

        spinner.startAnimation();
        QVERIFY(spinner.isAnimating());
        QCOMPARE(Paint(spinner).size(), size_t(8));
        // Each step is 30 degrees, so 13 steps make 390, which must wrap to 30. Twelve would end
        // at 0 and look like no movement.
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
        // Stopping ends the timer, not the counting: an event sent by hand still turns the stopped
        // figure from 60 to 90 degrees.
        Tick(spinner, 1);
        QCOMPARE(LeadingBarAngle(spinner), 90.0);
    }

    // A new delay must not start a stopped spinner, and must not stop a running one. The property
    // and the setter are both used to show that they reach the same value.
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

    // The fixed policies and the equal height for width keep layouts from stretching the figure
    // out of its square; the rest are the defaults a new spinner starts with.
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
        // Qt shows children together with their parent unless they were hidden explicitly, so the
        // idle indicator has to hide itself to stay out of sight in a visible bar.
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
        // Moves the figure off its starting angle. Starting an animation again resets it to 0, so
        // the 30 degrees found after the second setIsBusy(true) show that no restart took place.
        Tick(*spinner, 1);
        // Busy again while busy: the spinner is not started over.
        indicator->setIsBusy(true);
        QCOMPARE(LeadingBarAngle(*spinner), 30.0);

        // Goes through the property system rather than the setter, which must hide the indicator
        // and stop its spinner just the same.
        QVERIFY(indicator->setProperty("isBusy", false));
        QVERIFY(!indicator->isVisible());
        QVERIFY(!spinner->isAnimating());

        // Idle again while idle changes nothing, not even a visibility set
        // from outside.
        indicator->show();
        // The state is already idle, so the call must return without hiding the indicator that was
        // just shown.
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
        // The order of the labels is not relied on: the one holding a picture is the icon, the
        // other the text.
        QLabel* icon = labels[0]->pixmap().isNull() ? labels[1] : labels[0];
        QLabel* text = icon == labels[0] ? labels[1] : labels[0];
        // Images of different formats never compare equal, so both are brought to the same one
        // first.
        QCOMPARE(QImage(icon->pixmap().toImage()).convertToFormat(QImage::Format_ARGB32),
                 QImage(":/Velmoro/Images/Help_32.png").convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(icon->minimumSize(), QSize(32, 32));
        QCOMPARE(text->text(), QString("Other"));
        // Measured against a fresh label, because the default font size depends on the platform.
        QCOMPARE(text->font().pointSizeF(), QLabel().font().pointSizeF() + 2.0);
    }

    // Items keep their order and preferred size; rows are as few as the
    // width allows and filled evenly; hidden items take no place.
    void flowLayoutRows_data()
    {
        QTest::addColumn<QList<int>>("widths"); // -1: a hidden item of width 60
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QPoint>>("places"); // of the shown items
        QTest::addColumn<int>("height");

        using Places = QList<QPoint>;
        QTest::newRow("one row") << QList<int>{50, 60, 70} << 200 << Places{{0, 0}, {56, 0}, {122, 0}} << 20;
        // 50 + 6 + 60 + 6 + 70 = 192, so the row fits with nothing to spare.
        QTest::newRow("exactly one row") << QList<int>{50, 60, 70} << 192 << Places{{0, 0}, {56, 0}, {122, 0}}
                                         << 20;
        // At 191 the third item moves down to y = 20 + 6 = 26, and the total height is 20 + 6 + 20
        // = 46.
        QTest::newRow("one pixel short") << QList<int>{50, 60, 70} << 191 << Places{{0, 0}, {56, 0}, {0, 26}} << 46;
        // Four items need 4 * 100 + 3 * 6 = 418 and would fit into 430, but five need 524. Two
        // rows are therefore the fewest, and they are filled three and two.
        QTest::newRow("even rows, not four and one")
            << QList<int>{100, 100, 100, 100, 100} << 430
            << Places{{0, 0}, {106, 0}, {212, 0}, {0, 26}, {106, 26}} << 46;
        // An item that fits nowhere still gets a row of its own at x = 0 and keeps its width.
        // Three rows and two gaps make 3 * 20 + 2 * 6 = 72.
        QTest::newRow("item wider than the row")
            << QList<int>{50, 300, 50} << 200 << Places{{0, 0}, {0, 26}, {0, 52}} << 72;
        // The item of 70 starts at 50 + 6 = 56: the hidden one costs neither its width nor a
        // second gap.
        QTest::newRow("hidden item") << QList<int>{50, -1, 70} << 200 << Places{{0, 0}, {56, 0}} << 20;
        QTest::newRow("nothing shown") << QList<int>{-1} << 200 << Places{} << 0;
    }

    // The area is never shown, so the positions come from the direct setGeometry call and not from
    // a layout pass. Calling heightForWidth first checks that the height announced agrees with the
    // rows then placed.
    void flowLayoutRows()
    {
        QFETCH(QList<int>, widths);
        QFETCH(int, width);
        QFETCH(QList<QPoint>, places);
        QFETCH(int, height);

        QWidget area;
        auto* layout = new QFlowLayout(&area);
        layout->setSpacing(6);
        layout->setContentsMargins(0, 0, 0, 0);
        QList<QWidget*> shown;
        for (int itemWidth : widths) {
            QWidget* box = Box(itemWidth < 0 ? 60 : itemWidth, 20);
            layout->addWidget(box);
            if (itemWidth < 0)
                box->hide();
            else
                shown << box;
        }
        QVERIFY(layout->hasHeightForWidth());
        QCOMPARE(layout->heightForWidth(width), height);
        layout->setGeometry(QRect(0, 0, width, height));
        QList<QPoint> found;
        for (const QWidget* box : shown)
            found << box->geometry().topLeft();
        QCOMPARE(found, places);
        for (const QWidget* box : shown)
            QCOMPARE(box->height(), 20);
    }

    // The layout never asks for more width than its widest item, and prefers
    // one row; margins count, as the form gives them.
    void flowLayoutSizes()
    {
        QWidget area;
        auto* layout = new QFlowLayout(&area);
        layout->setSpacing(6);
        layout->setContentsMargins(11, 11, 11, 11);
        // The heights differ on purpose, 25, 32 and 27, so that a row's height can be told from
        // that of a single item.
        for (int width : {50, 120, 70})
            layout->addWidget(Box(width, 20 + width / 10));
        QCOMPARE(layout->minimumSize(), QSize(120 + 22, 32 + 22));
        QCOMPARE(layout->sizeHint(), QSize(50 + 120 + 70 + 12 + 22, 32 + 22));
        // Without the margins 120 remain, and no two neighbours fit: 50 + 6 + 120 = 176 and 120 +
        // 6 + 70 = 196. Each item takes a row, with two gaps between the three.
        QCOMPARE(layout->heightForWidth(120 + 22), 25 + 6 + 32 + 6 + 27 + 22);
        QCOMPARE(layout->expandingDirections(), Qt::Orientations());

        // Taken out in order; what is left closes up.
        QLayoutItem* first = layout->takeAt(0);
        QVERIFY(first != nullptr);
        // takeAt hands the item over to the caller but leaves the widget with its parent, so both
        // are deleted here. The widget goes first, because it is reached through the item.
        delete first->widget();
        delete first;
        QCOMPARE(layout->count(), 2);
        QCOMPARE(layout->sizeHint().width(), 120 + 70 + 6 + 22);
        // With two items left, index 2 is just past the end; like a negative index it must give
        // null, which is how Qt's layout code recognises the end.
        QVERIFY(layout->takeAt(2) == nullptr);
        QVERIFY(layout->itemAt(-1) == nullptr);
    }

    // A frame with the layout, in a grid with a row that takes the rest, as
    // the window's card toolbar: the frame gets the rows its width needs.
    void flowLayoutFrameTakesItsRows()
    {
        QWidget window;
        auto* grid = new QGridLayout(&window);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        auto* frame = new QFrame;
        frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        // Lower than one row of 40, so the heights expected below can come only from the flow
        // layout.
        frame->setMinimumHeight(30);
        auto* flow = new QFlowLayout(frame);
        flow->setSpacing(6);
        flow->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < 4; ++i)
            flow->addWidget(Box(100, 40));
        grid->addWidget(frame, 0, 0);
        auto* rest = new QWidget;
        rest->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        grid->addWidget(rest, 1, 0);
        window.resize(250, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // 250 holds two boxes (206) but not three (312), so the frame needs two rows. The height
        // settles through layout events, hence the retrying comparison.
        QTRY_COMPARE(frame->height(), 40 + 6 + 40);
        window.resize(450, 400);
        // Four boxes and three gaps take 418 of the 450, so the frame must shrink back to one row
        // and leave the rest to the widget below.
        QTRY_COMPARE(frame->height(), 40);
        QCOMPARE(window.size(), QSize(450, 400));
    }

    // A label narrower than its text shows it elided, with its text as its
    // tool tip; its text stays; wide enough again, the tool tip goes.
    void labelElidesWhenNarrow()
    {
        const QString text = "Policijska uprava zagrebačka, Petrinjska 30";
        QWidget area;
        auto* layout = new QHBoxLayout(&area);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(text);
        ElideWhenNarrow(label);
        layout->addWidget(label);
        // The label gives way: the window may be narrower than its text.
        QVERIFY(area.minimumSizeHint().width() < label->fontMetrics().horizontalAdvance(text) / 2);
        area.resize(120, 30);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTRY_COMPARE(label->width(), 120);

        QCOMPARE(label->text(), text);
        const QString elided = label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width());
        // Guards the test itself: if the text fitted, elidedText would return it unchanged and the
        // comparison below would prove nothing about elision.
        QVERIFY(elided.endsWith(QChar(0x2026)));
        QVERIFY(PaintsAs(*label, elided));
        QCOMPARE(label->toolTip(), text);

        area.resize(label->sizeHint().width() + 10, 30);
        QTRY_COMPARE(label->width(), label->sizeHint().width() + 10);
        QVERIFY(PaintsAs(*label, text));
        QCOMPARE(label->toolTip(), QString());

        // A tool tip of the label's own stays what it is.
        label->setToolTip("Issuer");
        area.resize(120, 30);
        QTRY_COMPARE(label->width(), 120);
        // The label is 120 wide again, so the string elided earlier is still the expected one.
        QVERIFY(PaintsAs(*label, elided));
        QCOMPARE(label->toolTip(), QString("Issuer"));
    }

    // A path in a field the user does not type in: elided in the middle, so
    // that its start and its file stay in sight, and whole in the tool tip.
    void pathFieldElidesInTheMiddle()
    {
        const QString path = "/home/operator/personalisation/2024/batch-0017/jobs/eid-cards-0017.xml";
        QLineEdit edit;
        edit.setEnabled(false);
        // Installed before the text is set, so the elision has to follow later changes of text and
        // width.
        ElideWhenNarrow(&edit, Qt::ElideMiddle);
        edit.setText(path);
        edit.setFixedWidth(200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const QImage painted = Painted(edit);
        QCOMPARE(edit.text(), path);
        QCOMPARE(edit.toolTip(), path);

        // Drawn where the field draws its own text.
        QLineEdit reference;
        reference.setEnabled(false);
        reference.setFixedSize(edit.size());
        reference.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        QString shown;
        // The width a field leaves for its text depends on the style, so it is searched for:
        // starting at the full width, the path is elided ever shorter until a plain field paints
        // the same pixels. Without a match the string stays empty and the check after the loop
        // fails.
        for (int width = edit.width(); width > 0 && shown.isEmpty(); --width) {
            const QString candidate = edit.fontMetrics().elidedText(path, Qt::ElideMiddle, width);
            reference.setText(candidate);
            // setText leaves the cursor at the end, and a field scrolls to keep the cursor in
            // sight. A candidate slightly too wide would then be drawn with its start cut off.
            reference.setCursorPosition(0);
            if (Painted(reference) == painted)
                shown = candidate;
        }
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(shown.startsWith("/home/"));
        QVERIFY(shown.endsWith(".xml"));

        // The extra 40 pixels leave room for the field's frame and margins around the whole path.
        edit.setFixedWidth(edit.fontMetrics().horizontalAdvance(path) + 40);
        QTRY_COMPARE(edit.toolTip(), QString());
    }

    void hexValidation_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("position");

        // Held as int because the table's column is int, which needs no registered meta type.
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
        // The separator goes in before the third digit, and the position moves from 1 to 4, the
        // end of "AB:C".
        row("colon: third digit", ":", "ABC", ok, "AB:C", 4);
        // A trailing separator is removed again, so the text never ends in one; it comes back by
        // itself with the next digit.
        row("colon: typed separator dropped", ":", "AB:", ok, "AB", 1);
        row("colon: pairs", ":", "AB:CD", ok, "AB:CD", 1);
        // Four digits without a separator are accepted as they are: in this table a separator is
        // put in only where a single digit follows a pair.
        row("colon: digits only", ":", "ABCD", ok, "ABCD", 1);
        row("colon: single digit before it", ":", "A:B", bad, "A:B", 1);
        row("colon: third digit after pairs", ":", "AB:CDE", ok, "AB:CD:E", 7);
        row("colon: other separator", ":", "AB-CD", bad, "AB-CD", 1);
        // The point, like the plus and backslash below, has a meaning of its own in regular
        // expressions; these rows require it to be taken literally.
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

        // A null QChar means no separator. The empty case is handled apart because front() must
        // not be called on an empty string.
        const QHexValidator validator(nullptr, separator.isEmpty() ? QChar() : separator.front());
        int pos = 1;
        // validate takes the text and the position by reference and may rewrite both, so the
        // comparisons that follow look at the changed variables.
        QCOMPARE(int(validator.validate(input, pos)), state);
        QCOMPARE(input, output);
        QCOMPARE(pos, position);
    }
};

// Supplies main, which creates the application object that widgets need and runs the slots. The
// moc output is included below because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(WidgetsTest)
#include "WidgetsTest.moc"
