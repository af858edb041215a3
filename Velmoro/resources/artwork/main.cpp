// Build-time renderer of the application's images:
//   velmoro_artwork svg <source.svg> <width> <height> <out.png> [<canvas width>]
//     (with a canvas width the picture lies at the right of a wider,
//     otherwise transparent image)
//   velmoro_artwork letter <regular.ttf> <bold.ttf> <heading.svg> <out.png>

#include "LetterTemplate.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <exception>

namespace {

// Returns the exit status, so that callers can report and leave in one statement.
int Fail(const QString& message)
{
    std::fprintf(stderr, "velmoro_artwork: %s\n", qPrintable(message));
    return 1;
}

int RenderSvg(const QString& source, int width, int height, int canvasWidth, const QString& target)
{
    QSvgRenderer renderer(source);
    if (!renderer.isValid())
        return Fail("cannot read " + source);
    QImage image(canvasWidth, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Flush with the right edge: width 100 on a canvas of 160 starts at x 60, and equal widths
    // start at 0.
    renderer.render(&painter, QRectF(canvasWidth - width, 0, width, height));
    painter.end();
    if (!image.save(target, "PNG"))
        return Fail("cannot write " + target);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to precede the application object, which picks its platform plugin when constructed;
    // offscreen lets the tool run without a display, and a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();

    if ((arguments.size() == 6 || arguments.size() == 7) && arguments[1] == "svg") {
        bool widthOk = false;
        bool heightOk = false;
        // Starts true because without a seventh argument nothing sets it and the canvas takes the
        // picture's width.
        bool canvasOk = true;
        const int width = arguments[3].toInt(&widthOk);
        const int height = arguments[4].toInt(&heightOk);
        const int canvasWidth = arguments.size() == 7 ? arguments[6].toInt(&canvasOk) : width;
        // Refusing a canvas narrower than the picture keeps the left offset in RenderSvg from
        // going negative.
        if (!widthOk || !heightOk || !canvasOk || width <= 0 || height <= 0 || canvasWidth < width)
            return Fail("bad size " + arguments.mid(3).join(" "));
        return RenderSvg(arguments[2], width, height, canvasWidth, arguments[5]);
    }
    if (arguments.size() == 6 && arguments[1] == "letter") {
        // A font or heading image that cannot be loaded throws; caught here, it becomes a message
        // and exit status 1.
        try {
            const QImage page = LetterTemplate(arguments[2], arguments[3], arguments[4]).Draw();
            if (!page.save(arguments[5], "PNG"))
                return Fail("cannot write " + arguments[5]);
            return 0;
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }
    // Reached with an unknown command or a wrong number of arguments.
    return Fail("usage: velmoro_artwork svg <source.svg> <width> <height> <out.png> [<canvas width>] | "
                "letter <regular.ttf> <bold.ttf> <heading.svg> <out.png>");
}
