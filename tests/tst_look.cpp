// The look in a real X server: the real program's window, and the real
// window with the real style sheet and background, checked by sampling the
// screen against the pictures they should show.

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "i18n/lng.h"
#include "ui/style.h"
#include "ui/tools.h"

namespace {

const QSize windowSize(500, 300);
const QRgb band = qRgb(0x2E, 0x2E, 0x2E);

QImage grabScreen(const QRect &area = QRect())
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap shot = area.isNull()
                             ? screen->grabWindow(0)
                             : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

// The program's window is the only thing on the server's black root.
QRect paintedArea(const QImage &screen)
{
    QRect box;
    for (int y = 0; y < screen.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            if ((line[x] & 0xFFFFFF) != 0)
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// A picture as it should appear over the window background, with its
// top-left corner at `at` in window coordinates.
QImage overBackground(const QString &picture, const QPoint &at)
{
    const QImage pic(picture);
    QImage out = QImage(QStringLiteral(":/image/bg"))
                     .copy(QRect(at, pic.size()))
                     .convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    p.drawImage(0, 0, pic);
    return out;
}

// Largest difference of any colour channel between `shown`, moved by
// `shift`, and `expected`, over `areas` of `expected`.
int maxDifference(const QImage &shown, const QImage &expected, const QVector<QRect> &areas,
                  const QPoint &shift = QPoint())
{
    int worst = 0;
    for (const QRect &r : areas)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = shown.pixel(x + shift.x(), y + shift.y()), q = expected.pixel(x, y);
                worst = qMax(worst, qMax(qAbs(qRed(p) - qRed(q)),
                                         qMax(qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q)))));
            }
    return worst;
}

// Parts of a button to compare: pb_update's caption is left out.
QVector<QRect> comparedAreas(const QString &button, const QSize &size, int slack)
{
    if (button == QLatin1String("pb_update"))
        // Around the caption, which the table text's line end lifts by half a line.
        return {QRect(3, 18, 14, 33), QRect(117, 18, 14, 33), QRect(17, 18, 20, 7), QRect(97, 18, 20, 7),
                QRect(17, 47, 100, 5)};
    return {QRect(QPoint(0, 0), size).adjusted(slack, slack, -slack, -slack)};
}

// Whether the button `name` at `onScreen` shows `picture`, which the window
// lays over its background at `windowPos`. pb_lng has no border rule, so
// the style keeps the native button margins and its picture may sit a pixel
// off: it is looked for within `slack` pixels.
bool showsPicture(const QString &name, const QRect &onScreen, const QPoint &windowPos, const QString &picture,
                  int *difference)
{
    const int slack = name == QLatin1String("pb_lng") ? 2 : 0;
    const QImage shown = grabScreen(onScreen);
    const QImage expected = overBackground(picture, windowPos);
    const QVector<QRect> areas = comparedAreas(name, onScreen.size(), slack);
    *difference = 255;
    for (int dy = -slack; dy <= slack; ++dy)
        for (int dx = -slack; dx <= slack; ++dx)
            *difference = qMin(*difference, maxDifference(shown, expected, areas, QPoint(dx, dy)));
    return *difference <= 3;
}

// Moves the pointer to `global` as a mouse would, ending with a move inside
// the widget there. On Windows a push button shows its hover state only
// after a mouse-move event inside it, and moving the cursor (SetCursorPos)
// brings none under Wine: there the move is real input, in two steps, the
// first entering the widget and the second moving inside it.
void movePointer(const QPoint &global)
{
#ifdef Q_OS_WIN
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    for (const QPoint &p : {global - QPoint(2, 2), global}) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        // Absolute input runs from 0 to 65535 across the primary screen.
        in.mi.dx = LONG((qint64(p.x()) * 65536 + w / 2) / w);
        in.mi.dy = LONG((qint64(p.y()) * 65536 + h / 2) / h);
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        SendInput(1, &in, sizeof in);
        QTest::qWait(50);
    }
#endif
    QCursor::setPos(global);
}

}  // namespace

class tst_look : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realProgram();
    void realProgramWithClosedStderr();
    void frameSizeIcon();
    void buttonPictures_data();
    void buttonPictures();
    void noLightBackground();

private:
    std::unique_ptr<tools> openWindow();
    QPoint away() const { return QPoint(5, 5); }
};

namespace {
// The platform with real windows (on Windows, under Wine: an X server beneath).
#ifdef Q_OS_WIN
const QString kWindowPlatform = QStringLiteral("windows");
#else
const QString kWindowPlatform = QStringLiteral("xcb");
#endif
}  // namespace

void tst_look::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), kWindowPlatform);
    QVERIFY(QGuiApplication::primaryScreen()->depth() >= 24);
    qputenv("LANG", "en_US.UTF-8");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qApp->setStyleSheet(ui_style::readStyleSheet());
    QVERIFY(!qApp->styleSheet().isEmpty());
}

// The window as the entry point builds it: real sheet, background palette.
std::unique_ptr<tools> tst_look::openWindow()
{
    lng::loadTables();
    auto w = std::make_unique<tools>();
    ui_style::setBackground(*w, ui_style::picture(QStringLiteral(":/image/bg")));
    w->move(120, 90);
    movePointer(away());
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    QTest::qWait(50);
    return w;
}

void tst_look::realProgram()
{
    const QString program = qEnvironmentVariable("ORVANTA_PROGRAM");
    QVERIFY(!program.isEmpty());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    movePointer(screen.bottomRight() - QPoint(5, 5));

    QProcess prog;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), kWindowPlatform);
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    prog.setProcessEnvironment(env);
    prog.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    prog.start(program, QStringList());
    QVERIFY(prog.waitForStarted(5000));
    const auto stop = qScopeGuard([&prog] {
        prog.kill();
        prog.waitForFinished(5000);
    });

    // Frameless, 500 x 300, painted with the background: its title band
    // (away from the caption, the buttons and the simulated device's notice)
    // is flat #2E2E2E.
    const QPoint bandSamples[] = {{200, 4}, {300, 5}, {390, 36}, {150, 38}};
    QRect win;
    auto ready = [&] {
        if (prog.state() != QProcess::Running)
            return true;  // reported below
        const QImage shot = grabScreen();
        win = paintedArea(shot);
        if (win.size() != windowSize)
            return false;
        for (const QPoint &s : bandSamples)
            if ((shot.pixel(win.topLeft() + s) & 0xFFFFFF) != (band & 0xFFFFFF))
                return false;
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(ready(),
                              qPrintable(QStringLiteral("painted area %1,%2 %3x%4")
                                             .arg(win.x())
                                             .arg(win.y())
                                             .arg(win.width())
                                             .arg(win.height())),
                              15000);
    // A copy that ends at once found the single-instance marker taken.
    QVERIFY2(prog.state() == QProcess::Running,
             "the program ended: is another copy of it running on this machine?");

    // The program beside the simulated device library says so in its band,
    // in amber, between the caption and the buttons.
    const QImage shot = grabScreen(win);
    int amber = 0;
    for (int y = 8; y < 36; ++y)
        for (int x = 185; x < 410; ++x) {
            const QColor c(shot.pixel(x, y));
            amber += c.red() > 0xC0 && c.green() > 0x80 && c.green() < 0xD0 && c.blue() < 0x70;
        }
    QVERIFY2(amber > 50, qPrintable(QStringLiteral("%1 amber pixels in the band").arg(amber)));

    // The body below the band is darker than the band.
    for (const QPoint &s : {QPoint(50, 100), QPoint(450, 290), QPoint(30, 200)})
        QVERIFY2(qGray(shot.pixel(s)) < qGray(band), qPrintable(QColor(shot.pixel(s)).name()));

    // The upgrade button: its normal picture, the hover picture while the
    // cursor is over it, and back.
    const QString pb_update = QStringLiteral("pb_update");
    const QPoint at(190, 220);
    const QRect onScreen(win.topLeft() + at, QSize(134, 54));
    int diff = 0;
    QTRY_VERIFY2(showsPicture(pb_update, onScreen, at, QStringLiteral(":/image/pb_normal"), &diff),
                 qPrintable(QString::number(diff)));
    movePointer(onScreen.center());
    QTRY_VERIFY2(showsPicture(pb_update, onScreen, at, QStringLiteral(":/image/pb_hover"), &diff),
                 qPrintable(QString::number(diff)));
    movePointer(screen.bottomRight() - QPoint(5, 5));
    QTRY_VERIFY2(showsPicture(pb_update, onScreen, at, QStringLiteral(":/image/pb_normal"), &diff),
                 qPrintable(QString::number(diff)));
}

void tst_look::realProgramWithClosedStderr()
{
    // Started with stderr closed (`2>&-`), the program must still map its
    // window: no descriptor it opens (the X connection) may become stderr.
#ifdef Q_OS_WIN
    QSKIP("a descriptor closed by the shell: POSIX only, not on Windows");
#else
    const QString program = qEnvironmentVariable("ORVANTA_PROGRAM");
    QVERIFY(!program.isEmpty());
    QProcess prog;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), kWindowPlatform);
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    // As from a session without a runtime folder, about which Qt warns. The
    // single-instance marker then goes to the login's runtime folder or the
    // home folder: a home of its own keeps a window open elsewhere on the
    // machine from counting as another copy.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    env.insert(QStringLiteral("HOME"), home.path());
    const QString loginRuntime = QStringLiteral("/run/user/%1").arg(::geteuid());
    if (QFileInfo(loginRuntime).isDir())
        qWarning(
            "%s exists: the marker goes there, and a window open elsewhere for this user would stop this "
            "check",
            qPrintable(loginRuntime));
    prog.setProcessEnvironment(env);
    prog.start(QStringLiteral("sh"), {"-c", "exec \"$0\" 2>&-", program});
    QVERIFY(prog.waitForStarted(5000));
    const auto stop = qScopeGuard([&prog] {
        prog.kill();
        prog.waitForFinished(5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(prog.state() != QProcess::Running
                                 || paintedArea(grabScreen()).size() == windowSize,
                             15000);
    QVERIFY2(prog.state() == QProcess::Running,
             "the program ended: is another copy of it running on this machine?");
    QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/2").arg(prog.processId())),
             QStringLiteral("/dev/null"));
#endif
}

void tst_look::frameSizeIcon()
{
    const auto w = openWindow();
    QVERIFY(w);
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w->size(), windowSize);
    QCOMPARE(w->frameGeometry(), w->geometry());
    QVERIFY(w->windowIcon().availableSizes().contains(QSize(48, 48)));

    const QImage shot = grabScreen(w->geometry());
    QCOMPARE(shot.pixel(300, 20) & 0xFFFFFF, band & 0xFFFFFF);
    // The library beside this test is a stand-in for a vendor's: nothing
    // says the device is simulated.
    QVERIFY(!w->simulatedNotice());
    QVERIFY(w->accessibleDescription().isEmpty());
}

void tst_look::buttonPictures_data()
{
    // clang-format off
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("picture");
    const struct
    {
        const char *button, *prefix;
    } buttons[] = {{"pb_update", "pb_"}, {"pb_minisize", "min_"}, {"pb_close", "close_"}};
    for (const auto &b : buttons) {
        const QString prefix = QStringLiteral(":/image/") + QLatin1String(b.prefix);
        QTest::addRow("%s normal", b.button) << b.button << "normal" << prefix + QStringLiteral("normal");
        QTest::addRow("%s hover", b.button) << b.button << "hover" << prefix + QStringLiteral("hover");
        QTest::addRow("%s pressed", b.button) << b.button << "pressed" << prefix + QStringLiteral("press");
    }
    QTest::newRow("pb_update disabled") << "pb_update"
                                        << "disabled"
                                        << ":/image/pb_disabled";
    // The language button shows the same triangle in every state.
    for (const char *state : {"normal", "hover", "pressed"})
        QTest::addRow("pb_lng %s", state) << "pb_lng" << state << ":/image/combobox";
    // clang-format on
}

void tst_look::buttonPictures()
{
    QFETCH(QString, button);
    QFETCH(QString, state);
    QFETCH(QString, picture);

    const auto w = openWindow();
    QVERIFY(w);
    auto *b = w->findChild<QPushButton *>(button);
    QVERIFY(b);
    const QPoint windowPos = b->mapTo(w.get(), QPoint(0, 0));
    const QRect onScreen(b->mapToGlobal(QPoint(0, 0)), b->size());

    if (state == QLatin1String("hover"))
        movePointer(b->mapToGlobal(b->rect().center()));
    else if (state == QLatin1String("pressed"))
        b->setDown(true);
    else if (state == QLatin1String("disabled"))
        b->setEnabled(false);

    int diff = 0;
    QTRY_VERIFY2(showsPicture(button, onScreen, windowPos, picture, &diff),
                 qPrintable(QStringLiteral("largest difference %1").arg(diff)));
}

// No widget paints a light background: light pixels come from text and
// glyphs only, never from a whole widget.
void tst_look::noLightBackground()
{
    const auto w = openWindow();
    QVERIFY(w);
    w->form().lb_progress->setText(QStringLiteral("Lookup Upgrade Device..."));
    w->form().lb_fversion->setText(QStringLiteral("Ver:_1.1.0.0"));
    w->form().progressbar->setValue(40);
    QTest::qWait(100);

    const QImage shot = grabScreen(w->geometry());
    QList<QWidget *> widgets = w->findChildren<QWidget *>();
    widgets.prepend(w.get());
    int checked = 0;
    for (QWidget *c : qAsConst(widgets)) {
        if (!c->isVisible() || c->isWindow() != (c == w.get()))
            continue;
        const QRect r = QRect(c->mapTo(w.get(), QPoint(0, 0)), c->size()).adjusted(1, 1, -1, -1);
        int light = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                light += qGray(shot.pixel(x, y)) >= 0xB0;
        const double share = double(light) / (r.width() * r.height());
        QVERIFY2(share < 0.2,
                 qPrintable(QStringLiteral("%1: %2 of it is light").arg(c->objectName()).arg(share)));
        ++checked;
    }
    QCOMPARE(checked, 10);  // the window, frame_t and its three buttons, five widgets below
}

QTEST_MAIN(tst_look)
#include "tst_look.moc"
