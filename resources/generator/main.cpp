// Draws the window's pictures into resources/image. The PNGs are committed,
// so the build never runs this; re-run it after changing a drawing (see
// README.md beside this file).

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Shared palette of the dark theme.
const QColor band(0x2E, 0x2E, 0x2E);
const QColor glyphLight(0xB8, 0xB8, 0xB8);
const QColor accent(0x59, 0x8B, 0xC7);
const QColor accentDark(0x47, 0x74, 0xB8);

// A transparent picture of w x h device-independent pixels, `scale` times
// as many device pixels: a painter on it draws scaled (its device pixel
// ratio), so every drawing below stays in the 1x coordinates.
QImage canvas(int w, int h, int scale)
{
    QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    return img;
}

// ---------------------------------------------------------------- icon

// A gear with a round opening in which a green circular arrow turns.
void paintGear(QPainter &p, const QRectF &box)
{
    p.save();
    p.translate(box.center());
    const qreal s = box.width() / 48.0;
    p.scale(s, s);

    QPainterPath gear;
    gear.addEllipse(QPointF(0, 0), 17.0, 17.0);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-4.6, -23.0, 9.2, 10.0), 2.0, 2.0);
        gear = gear.united(QTransform().rotate(i * 45.0 + 22.5).map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(0, 0), 12.0, 12.0);
    gear = gear.subtracted(hole);

    QLinearGradient metal(-18, -22, 18, 22);
    metal.setColorAt(0.0, QColor(0xD4, 0xD9, 0xDE));
    metal.setColorAt(0.5, QColor(0x9A, 0xA2, 0xAB));
    metal.setColorAt(1.0, QColor(0x5E, 0x66, 0x70));
    p.setPen(QPen(QColor(0x2A, 0x2E, 0x33), 1.2));
    p.setBrush(metal);
    p.drawPath(gear);

    // Bevel: a faint light ring just inside the teeth.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1.0));
    p.drawEllipse(QPointF(0, 0), 15.6, 15.6);

    // The opening, dark, with a soft inner shade.
    QRadialGradient well(QPointF(0, -3), 13);
    well.setColorAt(0.0, QColor(0x34, 0x38, 0x3D));
    well.setColorAt(1.0, QColor(0x1C, 0x1F, 0x22));
    p.setPen(QPen(QColor(0x22, 0x25, 0x29), 1.0));
    p.setBrush(well);
    p.drawEllipse(QPointF(0, 0), 12.0, 12.0);

    // The green circular arrow: an arc of 280 degrees with its head.
    QLinearGradient green(0, -9, 0, 9);
    green.setColorAt(0.0, QColor(0x7B, 0xE0, 0x6E));
    green.setColorAt(1.0, QColor(0x2F, 0xA8, 0x3C));
    const qreal r = 7.2;
    const qreal startDeg = 120.0;  // Qt angles: counter-clockwise from 3 o'clock
    const qreal spanDeg = -285.0;  // clockwise
    QPen arcPen(QBrush(green), 3.2, Qt::SolidLine, Qt::FlatCap);
    p.setPen(arcPen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), int(startDeg * 16), int(spanDeg * 16));

    const qreal endRad = qDegreesToRadians(startDeg + spanDeg);
    const QPointF end(r * qCos(endRad), -r * qSin(endRad));
    // Direction of travel (clockwise) at the end of the arc.
    const QPointF dir(qSin(endRad), qCos(endRad));
    const QPointF normal(-dir.y(), dir.x());
    QPolygonF head;
    head << end + dir * 4.2 << end + normal * 4.0 << end - normal * 4.0;
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawPolygon(head);
    p.restore();
}

QImage deskIcon(int size, int scale)
{
    QImage img = canvas(size, size, scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    paintGear(p, QRectF(0, 0, size, size));
    return img;
}

// ---------------------------------------------------------- background

QImage background(int scale)
{
    const int s = scale;
    QImage img(500 * s, 300 * s, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(s);
    img.fill(band);

    // A fine woven texture over a slight top-to-bottom shade.
    static const int weave[4][4] = {
        {3, 0, 1, 0},
        {0, 2, 0, 1},
        {1, 0, 3, 0},
        {0, 1, 0, 2},
    };
    // Device pixels: at 2x each texel of the weave is a 2 x 2 block, so
    // the texture looks the same at either scale.
    for (int py = 42 * s; py < 300 * s; ++py) {
        const int y = py / s;
        const int base = 0x20 - (y - 42) * 4 / 258;
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(py));
        for (int px = 0; px < 500 * s; ++px) {
            const int v = base + weave[y & 3][(px / s) & 3];
            line[px] = qRgb(v, v, v);
        }
    }
    // The edge under the title band.
    for (int px = 0; px < 500 * s; ++px)
        for (int d = 0; d < s; ++d) {
            img.setPixel(px, 40 * s + d, qRgb(0x16, 0x16, 0x16));
            img.setPixel(px, 41 * s + d, qRgb(0x1A, 0x1A, 0x1A));
        }

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintGear(p, QRectF(12, 11, 18, 18));

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    const QFontInfo info(font);
    if (info.family() != QLatin1String("DejaVu Sans"))
        std::fprintf(stderr, "warning: caption drawn with %s, not DejaVu Sans\n", qPrintable(info.family()));
    p.setFont(font);
    p.setPen(QColor(0xD2, 0xD2, 0xD2));
    p.drawText(QRect(38, 0, 300, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Firmware Upgrade"));
    return img;
}

// ------------------------------------------------------ upgrade button

enum class ButtonState { Normal, Hover, Press, Disabled };

// The face sits in the lower 38 rows: the button's caption is pushed 16
// pixels down, so the face is centred on the caption.
QImage upgradeButton(ButtonState state, int scale)
{
    QImage img = canvas(134, 54, scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face(1.5, 17.5, 131.0, 35.0);
    const qreal radius = 5.0;

    // Soft shadow under the face.
    if (state != ButtonState::Disabled) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 70));
        p.drawRoundedRect(face.translated(0, 1.2), radius, radius);
    }

    QLinearGradient fill(0, face.top(), 0, face.bottom());
    QColor border;
    QColor highlight(255, 255, 255, 0);
    switch (state) {
    case ButtonState::Normal:
        fill.setColorAt(0.0, QColor(0x3E, 0x3E, 0x3E));
        fill.setColorAt(1.0, QColor(0x30, 0x30, 0x30));
        border = QColor(0x16, 0x16, 0x16);
        highlight.setAlpha(30);
        break;
    case ButtonState::Hover:
        fill.setColorAt(0.0, QColor(0x4B, 0x4D, 0x50));
        fill.setColorAt(1.0, QColor(0x3A, 0x3B, 0x3D));
        border = accent;
        highlight.setAlpha(40);
        break;
    case ButtonState::Press:
        fill.setColorAt(0.0, QColor(0x24, 0x25, 0x27));
        fill.setColorAt(1.0, QColor(0x30, 0x31, 0x33));
        border = accentDark;
        break;
    case ButtonState::Disabled:
        fill.setColorAt(0.0, QColor(0x2B, 0x2B, 0x2B));
        fill.setColorAt(1.0, QColor(0x28, 0x28, 0x28));
        border = QColor(0x20, 0x20, 0x20);
        break;
    }
    p.setPen(QPen(border, 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(face, radius, radius);

    if (highlight.alpha() > 0) {
        p.setPen(QPen(highlight, 1.0));
        p.drawLine(QPointF(face.left() + radius, face.top() + 1.0),
                   QPointF(face.right() - radius, face.top() + 1.0));
    }
    if (state == ButtonState::Press) {
        // Pressed in: a shade along the top inside edge.
        p.setPen(QPen(QColor(0, 0, 0, 90), 2.0));
        p.drawLine(QPointF(face.left() + radius, face.top() + 1.5),
                   QPointF(face.right() - radius, face.top() + 1.5));
    }
    p.end();

    if (state == ButtonState::Disabled) {
        QImage dim = canvas(134, 54, scale);
        QPainter d(&dim);
        d.setOpacity(0.6);
        d.drawImage(0, 0, img);
        return dim;
    }
    return img;
}

// ------------------------------------------------------ title glyphs

enum class Shade { Normal, Hover, Press };

using GlyphPainter = std::function<void(QPainter &, const QColor &)>;

// A 22 x 22 title-bar glyph. Normal: a light glyph on nothing, so it reads
// on the dark band. Hover and press put it on an ever darker square (red
// for close), so each shade is darker than the last on a light ground.
QImage titleGlyph(const GlyphPainter &glyph, Shade shade, bool danger, int scale)
{
    QImage img = canvas(22, 22, scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ground(0, 0, 0, 0);
    QColor ink = glyphLight;
    switch (shade) {
    case Shade::Normal:
        break;
    case Shade::Hover:
        ground = danger ? QColor(0xD0, 0x45, 0x45) : QColor(0, 0, 0, 90);
        ink = QColor(0xF2, 0xF2, 0xF2);
        break;
    case Shade::Press:
        ground = danger ? QColor(0x98, 0x2C, 0x2C) : QColor(0, 0, 0, 150);
        ink = QColor(0xD6, 0xD6, 0xD6);
        break;
    }
    if (ground.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(ground);
        p.drawRoundedRect(QRectF(0.5, 0.5, 21, 21), 3.5, 3.5);
    }
    glyph(p, ink);
    return img;
}

void paintMinimise(QPainter &p, const QColor &ink)
{
    p.fillRect(QRect(6, 10, 10, 2), ink);
}

void paintMaximise(QPainter &p, const QColor &ink)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawRect(6, 6, 9, 9);
    p.fillRect(QRect(6, 6, 10, 2), ink);  // heavier top edge, like a title
}

void paintRestore(QPainter &p, const QColor &ink)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // Back window: only the parts the front one does not cover.
    p.drawLine(9, 5, 16, 5);
    p.drawLine(16, 5, 16, 12);
    p.drawLine(9, 5, 9, 8);
    p.drawLine(14, 12, 16, 12);
    p.fillRect(QRect(9, 5, 8, 2), ink);
    // Front window.
    p.drawRect(5, 9, 8, 8);
    p.fillRect(QRect(5, 9, 9, 2), ink);
}

void paintClose(QPainter &p, const QColor &ink)
{
    p.setPen(QPen(ink, 1.7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 7), QPointF(15, 15));
    p.drawLine(QPointF(15, 7), QPointF(7, 15));
}

QImage comboTriangle(int scale)
{
    QImage img = canvas(22, 22, scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF tri;
    // One row above the glyphs' centre line: pb_lng keeps the native button
    // margins (it has no border rule), which push its picture a row down.
    tri << QPointF(6.0, 8.0) << QPointF(16.0, 8.0) << QPointF(11.0, 13.5);
    p.setPen(Qt::NoPen);
    p.setBrush(glyphLight);
    p.drawPolygon(tri);
    return img;
}

// ------------------------------------------------------- progress bar

QImage progressGroove(int scale)
{
    QImage img = canvas(305, 12, scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 12);
    g.setColorAt(0.0, QColor(0x1E, 0x1E, 0x1E));
    g.setColorAt(0.5, QColor(0x2B, 0x2B, 0x2B));
    g.setColorAt(1.0, QColor(0x1E, 0x1E, 0x1E));
    p.setPen(QPen(QColor(0x12, 0x12, 0x12), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 304, 11), 5.5, 5.5);
    p.setPen(QPen(QColor(255, 255, 255, 14), 1.0));
    p.drawLine(QPointF(6, 11.5), QPointF(299, 11.5));
    return img;
}

QImage progressChunk(int scale)
{
    QImage img = canvas(297, 8, scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 8);
    g.setColorAt(0.0, QColor(0x6F, 0xA0, 0xD8));
    g.setColorAt(0.45, accent);
    g.setColorAt(1.0, accentDark);
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, 297, 8), 4, 4);
    p.fillPath(bar, g);
    p.setClipPath(bar);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1.0));
    p.drawLine(QPointF(0, 0.5), QPointF(297, 0.5));
    return img;
}

bool save(const QDir &dir, const QString &name, const QImage &img)
{
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    // Straight (not premultiplied) 8-bit RGBA, as the PNGs store it.
    if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The programs' icon for Windows (their file icon in Explorer): one .ico
// holding the gear at the sizes Windows asks for, each stored as PNG.
bool saveIcon(const QDir &dir, const QString &name)
{
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    const int count = int(sizeof sizes / sizeof sizes[0]);
    QList<QByteArray> pngs;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!deskIcon(size, 1).convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
            return false;
        pngs << png;
    }
    QByteArray ico;
    QDataStream out(&ico, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(count);  // reserved, type: icon, entries
    quint32 offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        const quint8 side = sizes[i] >= 256 ? 0 : quint8(sizes[i]);  // 0 means 256
        out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32) << quint32(pngs[i].size())
            << offset;
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        out.writeRawData(png.constData(), png.size());
    QFile file(dir.filePath(name + QStringLiteral(".ico")));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() != 2 || args.at(1).startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", qPrintable(QFileInfo(args.value(0)).fileName()));
        return 2;
    }
    const QDir out(args.at(1));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }

    struct Glyph
    {
        const char *name;
        GlyphPainter paint;
        bool danger;
    };
    const Glyph glyphs[] = {
        {"min", paintMinimise, false},
        {"max", paintMaximise, false},
        {"med", paintRestore, false},
        {"close", paintClose, true},
    };

    bool ok = saveIcon(out, QStringLiteral("app"));
    // Each picture at 1x (name.png) and 2x (name@2x.png), which Qt takes in
    // its place on a screen scaled above 1 (high-DPI pixmaps).
    for (int scale : {1, 2}) {
        const QString at = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
        ok = ok && save(out, QStringLiteral("bg") + at, background(scale))
             && save(out, QStringLiteral("desk_icon") + at, deskIcon(48, scale))
             && save(out, QStringLiteral("pb_normal") + at, upgradeButton(ButtonState::Normal, scale))
             && save(out, QStringLiteral("pb_hover") + at, upgradeButton(ButtonState::Hover, scale))
             && save(out, QStringLiteral("pb_press") + at, upgradeButton(ButtonState::Press, scale))
             && save(out, QStringLiteral("pb_disabled") + at, upgradeButton(ButtonState::Disabled, scale))
             && save(out, QStringLiteral("combobox") + at, comboTriangle(scale))
             && save(out, QStringLiteral("progressbarBG") + at, progressGroove(scale))
             && save(out, QStringLiteral("progressbarSkin") + at, progressChunk(scale));
        for (const Glyph &g : glyphs) {
            const QString base = QString::fromLatin1(g.name);
            ok = ok
                 && save(out, base + QStringLiteral("_normal") + at,
                         titleGlyph(g.paint, Shade::Normal, g.danger, scale))
                 && save(out, base + QStringLiteral("_hover") + at,
                         titleGlyph(g.paint, Shade::Hover, g.danger, scale))
                 && save(out, base + QStringLiteral("_press") + at,
                         titleGlyph(g.paint, Shade::Press, g.danger, scale));
        }
    }
    return ok ? 0 : 1;
}
