// End to end in real time: the window's upgrade button and `hidfw upgrade`,
// each against the simulated device library with the demo update.bin. The
// library's trace and its flash dump show what reached the device.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "device/devices_handler.h"
#include "hidfw_runner.h"
#include "i18n/lng.h"
#include "sim_trace.h"
#include "ui/tools.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_sequence.h"

// Runs the whole upgrade twice in real time, first by a click in the window inside this process
// and then through a hidfw child process, and holds both to the same checkDevice. initTestCase
// comes first: it reads the demo image that the checks compare against and puts a copy where the
// window looks for it. Each run points LIBDC_SIM_TRACE and LIBDC_SIM_FLASH at its own pair of
// files in dir, so the two never mix. checkDevice then compares the order and results of the
// traced calls, and the dumped flash with the image's payload.
class tst_e2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowUpgradesDevice();
    void hidfwUpgradesDevice();

private:
    // `after`: the calls expected after the identification clear.
    void checkDevice(const QString &traceFile, const QString &flashFile, const QStringList &after = {});

    QTemporaryDir dir;
    QString demo;
    // Filled once by initTestCase; its payload and payload size give checkDevice the expected
    // block count, size field and flash content.
    upgrade_image image{};
};

void tst_e2e::initTestCase()
{
    QVERIFY(dir.isValid());
    demo = qEnvironmentVariable("ORVANTA_DEMO_BIN");
    QVERIFY2(QFile::exists(demo), "the demo update.bin is built with the tool");
    QVERIFY(upgrade_file::readImage(demo, image).accepted());
    // The window reads update.bin next to its program file.
    const QString local = QCoreApplication::applicationDirPath() + "/update.bin";
    // QFile::copy does not overwrite, so a copy left by an earlier run would make the next line
    // fail.
    QFile::remove(local);
    QVERIFY(QFile::copy(demo, local));
    lng::loadTables();
}

// A failed check returns only from this helper, not from the test that called it, so both tests
// call it as their last statement.
void tst_e2e::checkDevice(const QString &traceFile, const QString &flashFile, const QStringList &after)
{
    QVERIFY(QFile::exists(traceFile));
    QString why;
    const QStringList lines = sim_trace::calls(traceFile, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QStringList calls;
    for (const QString &l : lines) {
        const QString name = l.section(' ', 0, 0);
        // A run of dcBornRom calls counts as one entry, since their number depends on the payload
        // size. Other repeats stay, so the two dcIDWrite calls both show.
        if (name != "dcOnDeviceEvent" && (calls.isEmpty() || calls.last() != name || name != "dcBornRom"))
            calls << name;
    }
    QCOMPARE(calls, QStringList({"dcDevices", "dcReset", "dcDeviceExist", "dcEraseRom", "dcBornRom",
                                 "dcCheckRom", "dcFinishUpdateRom", "dcIDWrite", "dcIDWrite"})
                        + after);
    // The event callback is registered once and never withdrawn, close included.
    QCOMPARE(lines.filter(QRegularExpression("^dcOnDeviceEvent ")),
             QStringList({"dcOnDeviceEvent callback=set ret=0"}));
    // Integer division plus one: 65819 bytes give 32 + 1 = 33 blocks, and an exact multiple such
    // as 4000 gives 2 + 1 = 3.
    const int blocks = int(image.payloadSize() / 2000 + 1);
    QCOMPARE(lines.filter(QRegularExpression("^dcBornRom ")).size(), blocks);
    for (const QString &l : lines.filter(
             QRegularExpression("^dc(Reset|DeviceExist|EraseRom|BornRom|CheckRom|FinishUpdateRom) ")))
        QVERIFY2(l.endsWith(" ret=0"), qPrintable(l));
    // The identification parts are cleared, part 2 first.
    const QStringList ids = lines.filter(QRegularExpression("^dcIDWrite "));
    // Both indexes exist, because the call order compared above holds exactly two dcIDWrite
    // entries.
    QVERIFY(ids.at(0).contains(" part=2 ") && ids.at(0).contains(" length=17"));
    QVERIFY(ids.at(1).contains(" part=1 ") && ids.at(1).contains(" length=40"));
    QVERIFY(lines.filter(QRegularExpression("^dcCheckRom "))
                .first()
                .contains(QString(" size=%1 ").arg(image.payloadSize())));

    QFile flash(flashFile);
    QVERIFY2(flash.open(QIODevice::ReadOnly), "the device wrote its flash at the finish");
    const QByteArray bytes = flash.readAll();
    const int n = int(image.payloadSize());
    QVERIFY(bytes.size() >= n);
    QVERIFY2(bytes.left(n) == QByteArray(reinterpret_cast<const char *>(image.payload), n),
             "the flash holds the payload byte for byte");
    // Also fixes the dump's length: payload plus 0xFF filler must come to 65819 bytes.
    QVERIFY2(bytes.mid(n) == QByteArray(65819 - n, char(0xFF)), "and nothing after it");
}

void tst_e2e::windowUpgradesDevice()
{
    // The library reads its trace and flash files when it is loaded.
    const QString trace = dir.filePath("window.trace"), flash = dir.filePath("window.flash");
    qputenv("LIBDC_SIM_TRACE", trace.toLocal8Bit());
    qputenv("LIBDC_SIM_FLASH", flash.toLocal8Bit());
    {
        tools w;
        w.show();
        QVERIFY(w.deviceHandler() && w.deviceHandler()->isLoaded());
        QCOMPARE(w.form().lb_fversion->text(), QString("Ver:_2.05"));
        QElapsedTimer t;
        t.start();
        // mouseClick runs the button's handler before it returns, and the outcome is read right
        // after it, so the whole run must happen inside the click.
        QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
        QCOMPARE(int(w.lastOutcome()), int(upgrade_outcome::Success));
        QVERIFY(t.elapsed() >= 19100);
        QCOMPARE(w.form().lb_progress->text(), lng::text(u"10027"));
        QCOMPARE(w.form().progressbar->value(), 100);
        QVERIFY(w.form().pb_update->isEnabled());
    }
    qunsetenv("LIBDC_SIM_TRACE");
    qunsetenv("LIBDC_SIM_FLASH");
    checkDevice(trace, flash);
}

void tst_e2e::hidfwUpgradesDevice()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LIBDC_SIM_TRACE", dir.filePath("hidfw.trace"));
    env.insert("LIBDC_SIM_FLASH", dir.filePath("hidfw.flash"));
    const hidfw_test::run_output r =
        hidfw_test::run({"upgrade", demo, "--json", "--lang", "en"}, env, 120000);
    QCOMPARE(r.exitCode, 0);
    QStringList keys;
    QJsonObject last;
    for (const QByteArray &line : r.out.split('\n')) {
        // A line feed at the end of the output makes split yield an empty last piece.
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QVERIFY2(!o.isEmpty(), line.constData());
        if (o.value("event") == "step")
            keys << o.value("key").toString();
        // After the loop this is the final line, which must be the result.
        last = o;
    }
    QCOMPARE(keys,
             QStringList({"10009", "10013", "10015", "10017", "10019", "10021", "10023", "10025", "10027"}));
    QCOMPARE(last.value("event").toString(), QString("result"));
    QCOMPARE(last.value("outcome").toString(), QString("success"));
    QCOMPARE(last.value("percent").toInt(), 100);
    // hidfw then lists the devices once more to see whether the device came back.
    checkDevice(dir.filePath("hidfw.trace"), dir.filePath("hidfw.flash"), {"dcDevices"});
}

QTEST_MAIN(tst_e2e)
#include "tst_e2e.moc"
