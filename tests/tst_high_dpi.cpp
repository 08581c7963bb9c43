// The window on a scaled screen. label_fit (LABEL_FIT_PROGRAM) builds it as
// the program does under each scale and measures every text the labels and
// the upgrade button show, in both languages, against their room, and that
// each draws ink; the scale comes from Qt's variables, which a user may set
// and which still act beside the program's own high-DPI setting. This test
// itself runs at 2x, where the window must show the pictures' @2x versions,
// from the style sheet and from the code alike.

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "i18n/lng.h"
#include "ui/style.h"
#include "ui/tools.h"

namespace {

// Largest difference of any colour channel between two pictures of one size.
int maxDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = qMax(worst, qMax(qAbs(qRed(p) - qRed(q)),
                                     qMax(qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q)))));
        }
    return worst;
}

}  // namespace

class tst_high_dpi : public QObject
{
    Q_OBJECT

private slots:
    void textsFit_data();
    void textsFit();
    void sharpPictures_data();
    void sharpPictures();
};

void tst_high_dpi::textsFit_data()
{
    // clang-format off
    // The offscreen platform reports 100 DPI: with nothing set, Qt scales it
    // by 100/96. QT_SCREEN_SCALE_FACTORS replaces that factor,
    // QT_SCALE_FACTOR multiplies it, and either switch turns it off.
    // With the automatic scaling switched off, the screen's 100 DPI makes the
    // fonts 4 % larger than the window's room for them (as Windows' 144 DPI
    // did without scaling): those rows check the scale alone.
    QTest::addColumn<QString>("variables");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("texts");
    const double own = 100.0 / 96.0;
    QTest::newRow("the screen's own 100 DPI") << "" << own << true;
    QTest::newRow("125 % (QT_SCREEN_SCALE_FACTORS)") << "QT_SCREEN_SCALE_FACTORS=1.25" << 1.25 << true;
    QTest::newRow("150 % (QT_SCREEN_SCALE_FACTORS)") << "QT_SCREEN_SCALE_FACTORS=1.5" << 1.5 << true;
    QTest::newRow("200 % (QT_SCREEN_SCALE_FACTORS)") << "QT_SCREEN_SCALE_FACTORS=2" << 2.0 << true;
    QTest::newRow("QT_SCALE_FACTOR=2 over the screen's own") << "QT_SCALE_FACTOR=2" << 2 * own << true;
    QTest::newRow("QT_SCALE_FACTOR=1.5 over the screen's own") << "QT_SCALE_FACTOR=1.5" << 1.5 * own << true;
    QTest::newRow("automatic scaling off (QT_AUTO_SCREEN_SCALE_FACTOR=0): 1x") << "QT_AUTO_SCREEN_SCALE_FACTOR=0" << 1.0 << false;
    QTest::newRow("QT_SCALE_FACTOR=2, automatic scaling off (QT_ENABLE_HIGHDPI_SCALING=0)") << "QT_ENABLE_HIGHDPI_SCALING=0 QT_SCALE_FACTOR=2" << 2.0 << false;
    // clang-format on
}

void tst_high_dpi::textsFit()
{
    QFETCH(QString, variables);
    QFETCH(double, ratio);
    QFETCH(bool, texts);
#ifdef Q_OS_WIN
    // Qt's offscreen platform finds no fonts on Windows and draws no text;
    // scripts/test-windows.sh measures the texts at Windows' DPI settings.
    QSKIP("no fonts on the offscreen platform under Windows");
#endif

    const QString program = qEnvironmentVariable("LABEL_FIT_PROGRAM");
    QVERIFY2(!program.isEmpty(), "LABEL_FIT_PROGRAM not set");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                          "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI"})
        env.remove(QLatin1String(v));
    for (const QString &pair : variables.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));

    QProcess fit;
    fit.setProcessEnvironment(env);
    fit.setWorkingDirectory(QFileInfo(program).absolutePath());
    fit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fit.start(program, QStringList());
    QVERIFY(fit.waitForFinished(120000));
    const QStringList lines =
        QString::fromUtf8(fit.readAllStandardOutput()).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));

    // 500 x 300 device-independent pixels, `ratio` times as many physical ones.
    const QRegularExpressionMatch window =
        QRegularExpression(QStringLiteral("^window (\\d+) (\\d+) dpr ([0-9.]+)$")).match(lines.value(0));
    QVERIFY2(window.hasMatch(), qPrintable(lines.value(0)));
    QCOMPARE(window.captured(1).toInt(), 500);
    QCOMPARE(window.captured(2).toInt(), 300);
    QVERIFY2(qAbs(window.captured(3).toDouble() - ratio) < 1e-3, qPrintable(window.captured(3)));

    if (!texts)
        return;
    // Every text: 16 steps and 4 button captions in each language, 101
    // percentages, 2 version captions.
    QStringList bad;
    int measured = 0;
    QString end;
    for (const QString &line : lines.mid(1)) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("end "))) {
            end = line;
            continue;
        }
        ++measured;
        if (line.section(QLatin1Char(' '), 3, 3) != QLatin1String("ok"))
            bad << line;
    }
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
    QCOMPARE(measured, 2 * (16 + 4) + 101 + 2);
    QCOMPARE(end, QStringLiteral("end ok"));  // the measurement is whole
    QCOMPARE(fit.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fit.exitCode(), 0);
}

void tst_high_dpi::sharpPictures_data()
{
    // clang-format off
    // A part of the window, in device-independent pixels, and the @2x
    // picture that lies there over the @2x background (none: the background
    // alone).
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QString>("picture");
    QTest::newRow("background (palette, from the code): the caption") << QRect(4, 4, 290, 34) << "";
    QTest::newRow("pb_close (style sheet)") << QRect() << "close_normal";
    QTest::newRow("pb_minisize (style sheet)") << QRect() << "min_normal";
    QTest::newRow("pb_update's face below its caption (style sheet)") << QRect(17, 47, 100, 5) << "pb_normal";
    // clang-format on
}

void tst_high_dpi::sharpPictures()
{
    QFETCH(QRect, area);
    QFETCH(QString, picture);
    QCOMPARE(qApp->devicePixelRatio(), 2.0);

    ui_style::setFontFamilies();
    lng::loadTables();
    tools window;
    ui_style::setBackground(window, ui_style::picture(QStringLiteral(":/image/bg")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Where the area lies in the window (a button's area is in its own
    // coordinates; no area: the whole button).
    const char *button = picture == QLatin1String("close_normal") ? "pb_close"
                         : picture == QLatin1String("min_normal") ? "pb_minisize"
                                                                  : "pb_update";
    QPoint origin;
    if (!picture.isEmpty()) {
        auto *b = window.findChild<QWidget *>(QLatin1String(button));
        QVERIFY(b);
        origin = b->mapTo(&window, QPoint(0, 0));
        if (area.isNull())
            area = b->rect();
    }
    const QRect inWindow = area.translated(origin);

    const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(1000, 600));
    QImage expected = QImage(QStringLiteral(":/image/bg@2x")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(expected.size(), QSize(1000, 600));
    // Composed in device pixels (the reader gives an @2x file a ratio of 2).
    expected.setDevicePixelRatio(1);
    if (!picture.isEmpty()) {
        QImage pic(QStringLiteral(":/image/%1@2x").arg(picture));
        QVERIFY(!pic.isNull());
        pic.setDevicePixelRatio(1);
        QPainter p(&expected);
        p.drawImage(origin * 2, pic);
    }
    const QRect physical(inWindow.topLeft() * 2, inWindow.size() * 2);
    const int diff = maxDifference(shown.copy(physical), expected.copy(physical));
    QVERIFY2(diff <= 3, qPrintable(QStringLiteral("largest difference %1").arg(diff)));
}

int main(int argc, char *argv[])
{
    // The test's own window at 2x; label_fit gets each row's scale instead.
    qputenv("QT_SCREEN_SCALE_FACTORS", "2");
    ui_style::enableHighDpiScaling();
    QApplication app(argc, argv);
    app.setStyleSheet(ui_style::readStyleSheet());
    tst_high_dpi test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_high_dpi.moc"
