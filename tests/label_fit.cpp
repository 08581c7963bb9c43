// Whether the window's texts fit their widgets and are drawn, at whatever
// scale the platform gives (QT_SCALE_FACTOR, Windows' DPI): builds the window
// as main() does, puts every text each label and the upgrade button can show
// into it, in both languages, and prints one line per text:
//
//   window 500 300 dpr 1.5
//   zh lb_progress 10009 ok need 144x16+0+10 room 291x26+0+5 ink 694 at 214x18+0+7 font "..." 11px
//
// `need` is the text's box across from the widget's font (QFontMetrics),
// `room` the widget's contents rectangle, both in device-independent
// pixels; `ink` counts the pixels the text changes against the widget left
// empty, `at` their box in device pixels. The status word is `ok`,
// `clipped` (the text's box leaves the room across, or its ink runs into
// the widget's top or bottom row) or `blank` (no ink: the font engine drew
// nothing). Exit 1 when any text is not `ok`.
//
//   label_fit --show en|zh   shows the window with its longest texts until
//                            ended, for a screenshot
//
// Needs the device library beside it (the window loads it).

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdio>

#include "i18n/lng.h"
#include "i18n/text_keys.h"
#include "ui/style.h"
#include "ui/tools.h"

namespace {

const text_key kStepKeys[] = {keys::LookupDevice,
                              keys::TargetNotFound,
                              keys::AnotherRun,
                              keys::FindFile,
                              keys::FileReadFailed,
                              keys::SwitchToBootloader,
                              keys::WaitForBootloader,
                              keys::BootloaderNotFound,
                              keys::Erase,
                              keys::EraseFailed,
                              keys::Write,
                              keys::WriteFailed,
                              keys::Check,
                              keys::CheckFailed,
                              keys::Reboot,
                              keys::Success};
const text_key kButtonKeys[] = {keys::Update, keys::Running, keys::Retry, keys::UpgradeAgain};
// The version caption as a demo update.bin gives it, and a long one.
const char *const kVersions[] = {"Ver:_2.05", "Ver:_1.1.0.0"};

struct Room
{
    QRect rect;  // where the text is laid out, widget coordinates
    int flags;
};

Room roomOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w)) {
        const int m = label->margin();
        return {label->contentsRect().adjusted(m, m, -m, -m), int(label->alignment())};
    }
    auto *button = qobject_cast<QPushButton *>(w);
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    return {button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button),
            Qt::AlignCenter | Qt::TextShowMnemonic};
}

QString textOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    return qobject_cast<QPushButton *>(w)->text();
}

void setTextOf(QWidget *w, const QString &text)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        label->setText(text);
    else
        qobject_cast<QPushButton *>(w)->setText(text);
}

// The text's box across, as the widget lays it out, from its font: its
// lines' advance. Table texts end in CR LF, which the widget lays out as a
// second, empty line.
QRect neededBox(const QFont &font, const Room &room, const QString &text)
{
    const QFontMetrics fm(font);
    QString inked = text;
    while (!inked.isEmpty() && (inked.endsWith(QLatin1Char('\n')) || inked.endsWith(QLatin1Char('\r'))))
        inked.chop(1);
    return fm.boundingRect(room.rect, room.flags, inked);
}

struct Ink
{
    int pixels = 0;
    QRect box;  // where they lie, in device pixels of the widget's area
    QSize area;
};

// The pixels of `w`'s area that `text` changes, with the window's background
// under it, against the same area with the widget empty.
Ink inkOf(QWidget *window, QWidget *w, const QString &text)
{
    const QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
    setTextOf(w, QString());
    const QImage empty = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    setTextOf(w, text);
    const QImage shown = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    Ink ink;
    ink.area = shown.size();
    if (empty.size() != shown.size())
        return ink;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = empty.pixel(x, y), b = shown.pixel(x, y);
            const int d =
                qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
            if (d > 48) {
                ++ink.pixels;
                ink.box |= QRect(x, y, 1, 1);
            }
        }
    return ink;
}

QString boxText(const QRect &r)
{
    return QStringLiteral("%1x%2%3%4%5%6")
        .arg(r.width())
        .arg(r.height())
        .arg(r.x() < 0 ? QString() : QStringLiteral("+"))
        .arg(r.x())
        .arg(r.y() < 0 ? QString() : QStringLiteral("+"))
        .arg(r.y());
}

// One text in one widget: prints its line, returns whether it is ok.
bool check(QWidget *window, QWidget *w, const char *language, const QString &id, const QString &text)
{
    const QString before = textOf(w);
    const Ink ink = inkOf(window, w, text);
    const Room room = roomOf(w);
    const QRect need = neededBox(w->font(), room, text);
    // Across, the font's measure within the contents rectangle. Up and down
    // the widget itself clips (lb_progress's CR LF lifts its line into the
    // margin the style sheet gives it), so there the ink must stay off the
    // widget's top and bottom rows: a glyph cut there runs into them.
    const bool fits = need.left() >= room.rect.left() && need.right() <= room.rect.right()
                      && (ink.pixels == 0 || (ink.box.top() > 0 && ink.box.bottom() < ink.area.height() - 1));
    const bool drawn = ink.pixels > 0;
    const char *status = !fits ? "clipped" : !drawn ? "blank" : "ok";
    std::printf("%s %s %s %s need %s room %s ink %d at %s font \"%s\" %dpx\n", language,
                qPrintable(w->objectName()), qPrintable(id), status, qPrintable(boxText(need)),
                qPrintable(boxText(room.rect)), ink.pixels, qPrintable(boxText(ink.box)),
                qPrintable(QFontInfo(w->font()).family()), QFontInfo(w->font()).pixelSize());
    setTextOf(w, before);
    return fits && drawn;
}

QString keyText(text_key key)
{
    return QString::fromUtf16(key);
}

// The longest text of each widget in the current language, for --show.
void showLongest(tools &window)
{
    auto longest = [](QWidget *w, const auto &keysList) {
        const QFontMetrics fm(w->font());
        QString best;
        for (text_key k : keysList) {
            const QString t = lng::text(k);
            if (fm.horizontalAdvance(t.trimmed()) > fm.horizontalAdvance(best.trimmed()))
                best = t;
        }
        return best;
    };
    const toolsClass &ui = window.form();
    ui.lb_progress->setText(longest(ui.lb_progress, kStepKeys));
    ui.pb_update->setText(lng::text(keys::Running));
    ui.lb_value->setText(QStringLiteral("100%"));
    ui.lb_fversion->setText(QString::fromLatin1(kVersions[1]));
    ui.progressbar->setValue(100);
}

}  // namespace

int main(int argc, char *argv[])
{
    ui_style::enableHighDpiScaling();
    QApplication app(argc, argv);
    // The offscreen platform has no desktop settings and gives 12 points;
    // X11 desktops and Windows give the window 8 or 9.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        QFont font = QApplication::font();
        font.setPointSize(9);
        QApplication::setFont(font);
    }
    ui_style::setFontFamilies();
    lng::loadTables();
    app.setStyleSheet(ui_style::readStyleSheet());

    tools window;
    ui_style::setBackground(window, ui_style::picture(QStringLiteral(":/image/bg")));

    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--show")) {
        lng::selector = args.at(2) == QLatin1String("zh") ? lng::Chinese : lng::English;
        showLongest(window);
        window.move(0, 0);
        window.show();
        return app.exec();
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: label_fit [--show en|zh]\n");
        return 2;
    }

    window.show();
    QApplication::processEvents();
    std::printf("window %d %d dpr %g\n", window.width(), window.height(), window.devicePixelRatioF());

    const toolsClass &ui = window.form();
    bool ok = true;
    for (int language : {int(lng::English), int(lng::Chinese)}) {
        lng::selector = language;
        const char *name = language == lng::Chinese ? "zh" : "en";
        for (text_key k : kStepKeys)
            ok = check(&window, ui.lb_progress, name, keyText(k), lng::text(k)) && ok;
        for (text_key k : kButtonKeys)
            ok = check(&window, ui.pb_update, name, keyText(k), lng::text(k)) && ok;
    }
    for (int value = 0; value <= 100; ++value) {
        const QString text = QString::number(value) + QLatin1Char('%');
        ok = check(&window, ui.lb_value, "any", text, text) && ok;
    }
    for (const char *version : kVersions)
        ok = check(&window, ui.lb_fversion, "any", QString::fromLatin1(version), QString::fromLatin1(version))
             && ok;
    // The last line says the measurement is whole: a run cut short (a crash)
    // shows by its absence.
    std::printf("end %s\n", ok ? "ok" : "failed");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
