// The upgrade button in the window, with a scripted device in virtual time:
// what each outcome leaves on screen, the run in progress, the language
// switch during a wait, and the start-up status.

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QPropertyAnimation>
#include <QWindow>

#include <QtTest>
#include <sys/stat.h>

#include "host/run_guard.h"
#include "i18n/lng.h"
#include "stage_faults.h"
#include "ui/tools.h"
#include "upgrade/upgrade_sequence.h"
#include "upgrade_fakes.h"
#include "upgrade_fixture.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

// The same tag names the device in init() and starts the file's identity, so the default file and
// the scripted device belong together; each test adds its own version suffix, such as "-2.05".
const QString kTag = QStringLiteral("TRV-KOB-V1.1.0.0");

// The tests hand the window no path: it looks for update.bin beside the executable, so a test
// changes what the window reads by changing this one file.
QString updateBinPath()
{
    return QCoreApplication::applicationDirPath() + "/update.bin";
}

// The struct's bytes go to disk as they lie in memory, and Truncate drops whatever an earlier
// image left. A failed QVERIFY here leaves only this helper: the test is marked failed, but its
// body goes on.
void writeUpdateBin(const upgrade_image &img)
{
    QFile f(updateBinPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char *>(&img), sizeof img);
}

QString text(const char16_t *key)
{
    return lng::text(key);
}

}  // namespace

class tst_upgrade_window : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failureExits_data();
    void failureExits();
    void success();
    void runInProgress();
    void languageSwitchDuringWait();
    void retryAfterFailure();
    void startWithoutFile();
    void valueSlotAndAnimation();
    void textFromFileShownPlain_data();
    void textFromFileShownPlain();
    void closeRefusedDuringRun();
    void startWithFileThatIsNotRegular();
    void refusedWhileAnotherRunHoldsTheLock();
    void hidfwRefusedDuringTheWindowsRun();
    void guardHeldForTheWholeRun();

private:
    // 4100 payload bytes make the transfer end in a short block: success() finds three blocks, the
    // last one holding the 100 bytes from offset 4000.
    upgrade_image image = fx::makeImage(kTag + "-2.05", 4100);
    fx::scripted_device device;
    fx::virtual_waiter waiter;
    // The window gets pointers to the fixture's fakes, so a test can still set faults or onWait
    // after this call, as long as it does so before the click. Tests that never press the button
    // do without it.
    void attach(tools &w)
    {
        w.setDeviceOps(&device);
        w.setWaiter(&waiter);
    }
};

void tst_upgrade_window::initTestCase()
{
    // The application object already exists at this point, so this reaches only code that reads
    // the environment later, including the hidfw child process, which inherits it.
    qputenv("LANG", "en_US.UTF-8");
}

void tst_upgrade_window::init()
{
    lng::loadTables();
    // The selector is shared by the whole process and some tests switch to Chinese. Resetting it
    // keeps the English texts expected elsewhere independent of test order.
    lng::selector = lng::English;
    // The file must be in place before a test builds its window, because the window already reads
    // it while being constructed.
    writeUpdateBin(image);
    // A fresh device drops the recorded calls, the blocks and any fault set by the previous test.
    device = fx::scripted_device();
    device.list = fx::makeList({{kTag.toUtf8(), fx::kAppPath, "aux"}});
    // This also drops the previous test's onWait, whose lambda refers to local variables that no
    // longer exist.
    waiter = fx::virtual_waiter();
}

void tst_upgrade_window::cleanup()
{
    // Runs after failed tests too. The result is ignored because some tests have already removed
    // the file; a FIFO left at the path goes the same way.
    QFile::remove(updateBinPath());
}

void tst_upgrade_window::failureExits_data()
{
    stage_faults::addColumnsAndRows();
}

void tst_upgrade_window::failureExits()
{
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(QString, key);
    QFETCH(int, percent);
    // Only the first word of a recorded call is compared: "check HID\Vid_258a&Pid_ff12 2500
    // feedbeef" counts as "check".
    QFETCH(QString, lastCall);
    tools w;
    attach(w);
    // The file goes away after the window was built with a good one, so the failure comes from the
    // press and not from start-up.
    if (fault == "file")
        QFile::remove(updateBinPath());
    stage_faults::apply(fault, device, image.payloadSize());

    // The whole run happens inside this click: the waits are virtual, and the outcome can be read
    // on the next line.
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QCOMPARE(int(w.lastOutcome()), outcome);
    // Nothing reaches the device after the failing stage.
    QCOMPARE(device.calls.last().section(' ', 0, 0), lastCall);

    const toolsClass &ui = w.form();
    QCOMPARE(QString::fromUtf16(w.progressKey()), key);
    QCOMPARE(ui.lb_progress->text(), text(w.progressKey()));
    QCOMPARE(ui.lb_value->text(), QString("%1%").arg(percent));
    QCOMPARE(ui.progressbar->value(), percent);
    QCOMPARE(QString::fromUtf16(w.resultKey()), QString("10004"));
    QCOMPARE(ui.lb_result->text(), QString("Failed!\r\n"));
    // A palette keeps its colours per group, so both are checked: the red must stay when the
    // window loses focus.
    QCOMPARE(ui.lb_result->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(ui.lb_result->palette().color(QPalette::Inactive, QPalette::WindowText), QColor(255, 0, 0));
    // isHidden() asks for the label's own flag. The window is never shown here, so isVisible()
    // would be false for every widget and prove nothing.
    QVERIFY(ui.lb_result->isHidden());
    QCOMPARE(QString::fromUtf16(w.buttonKey()), QString("10005"));
    QCOMPARE(ui.pb_update->text(), QString("Upgrade...\r\n"));
    QVERIFY(ui.pb_update->isEnabled());
    QVERIFY(ui.pb_close->isEnabled());
    QCOMPARE(w.progressAnimation()->state(), QAbstractAnimation::Stopped);
}

void tst_upgrade_window::success()
{
    tools w;
    attach(w);
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    const toolsClass &ui = w.form();
    QCOMPARE(int(w.lastOutcome()), int(upgrade_outcome::Success));
    QCOMPARE(ui.lb_progress->text(), QString("Success!\r\n"));
    QCOMPARE(ui.lb_value->text(), QString("100%"));
    QCOMPARE(ui.progressbar->value(), 100);
    QCOMPARE(QString::fromUtf16(w.resultKey()), QString("10006"));
    QCOMPARE(ui.lb_result->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    QCOMPARE(QString::fromUtf16(w.buttonKey()), QString("10007"));
    QCOMPARE(ui.pb_update->text(), QString("Upgrade\r\n"));
    QVERIFY(ui.pb_update->isEnabled() && ui.pb_close->isEnabled());
    QCOMPARE(w.progressAnimation()->state(), QAbstractAnimation::Stopped);
    // The transfer sent the file's payload.
    QCOMPARE(device.blocks.size(), 3);
    // The first two blocks cover 4000 of the 4100 bytes, so the third must begin at payload offset
    // 4000. Only its 100 payload bytes are compared.
    QVERIFY(std::memcmp(device.blocks[2].bytes, image.payload + 4000, 100) == 0);
}

void tst_upgrade_window::runInProgress()
{
    tools w;
    attach(w);
    bool checked = false;
    // Called from within the run, on the same stack as the click, at each wait. The 6000 ms wait
    // serves as the point to look at a run under way.
    waiter.onWait = [&](int ms) {
        if (ms != 6000)
            return;
        const toolsClass &ui = w.form();
        QVERIFY(!ui.pb_update->isEnabled());
        QVERIFY(!ui.pb_close->isEnabled());
        QCOMPARE(QString::fromUtf16(w.buttonKey()), QString("10008"));
        QCOMPARE(ui.pb_update->text(), QString("Upgrade...\r\n"));
        QCOMPARE(w.progressAnimation()->state(), QAbstractAnimation::Running);
        QCOMPARE(w.progressAnimation()->easingCurve().type(), QEasingCurve::OutCubic);
        QCOMPARE(w.progressAnimation()->duration(), 10000);
        QCOMPARE(ui.lb_result->text(), QString("\r\n"));
        // Reached only if every check above held, since a failed one returns from the lambda.
        // Without the flag, a run that never waited 6000 ms would pass unchecked.
        checked = true;
    };
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QVERIFY(checked);
}

void tst_upgrade_window::languageSwitchDuringWait()
{
    tools w;
    attach(w);
    QString stepShown, captionShown, valueShown;
    waiter.onWait = [&](int ms) {
        if (ms != 6000)
            return;
        // Window and caller share a thread, so the slot runs before invokeMethod returns and the
        // labels already hold the new language on the next line.
        QMetaObject::invokeMethod(&w, "slotLngCN");
        stepShown = w.form().lb_progress->text();
        captionShown = w.form().pb_update->text();
        valueShown = w.form().lb_value->text();
    };
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QCOMPARE(stepShown, QString::fromUtf8("正在查找设备,请等待。。。\r\n"));
    QCOMPARE(captionShown, QString::fromUtf8("正在升级   \r\n"));
    // The switch must translate the texts but leave the percentage reached so far alone.
    QCOMPARE(valueShown, QString("45%"));
    // The run went on in Chinese.
    QCOMPARE(w.form().lb_progress->text(), QString::fromUtf8("升级设备完成。。。。。\r\n"));
}

void tst_upgrade_window::retryAfterFailure()
{
    tools w;
    attach(w);
    device.eraseOk = false;
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QCOMPARE(int(w.lastOutcome()), int(upgrade_outcome::EraseFailed));

    // A replaced file and a recovered device: the next press starts afresh.
    const upgrade_image other = fx::makeImage(kTag + "-3.00", 2500, 0xfeedbeef);
    writeUpdateBin(other);
    device.eraseOk = true;
    // The fake keeps recording across runs, so without clearing, the checks below could be met by
    // calls of the first run.
    device.calls.clear();
    device.blocks.clear();
    device.presenceTests = 0;
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QCOMPARE(int(w.lastOutcome()), int(upgrade_outcome::Success));
    QCOMPARE(device.calls.first(), QString("devices"));
    // The new size and checksum show that the press read the replaced file again: the old image
    // had 4100 bytes, this one has 2500.
    QVERIFY(device.calls.contains("check HID\\Vid_258a&Pid_ff12 2500 feedbeef"));
    // The label takes the part after the tag, with the dash shown as an underscore: "-3.00"
    // becomes "_3.00".
    QCOMPARE(w.form().lb_fversion->text(), QString("Ver:_3.00"));
}

void tst_upgrade_window::startWithoutFile()
{
    // Must come before the window is built, since its constructor sets the status checked here;
    // nothing is pressed in this test.
    QFile::remove(updateBinPath());
    tools w;
    const toolsClass &ui = w.form();
    QCOMPARE(QString::fromUtf16(w.progressKey()), QString("10014"));
    QCOMPARE(ui.lb_progress->text(), QString("Upgrade File Read Failed!\r\n"));
    QCOMPARE(ui.lb_result->text(), QString("\r\n"));
    QCOMPARE(ui.lb_value->text(), QString("0%"));
    QVERIFY(ui.pb_update->isEnabled());
    QCOMPARE(ui.pb_update->text(), QString("Update\r\n"));
    QCOMPARE(w.progressAnimation()->state(), QAbstractAnimation::Stopped);

    QMetaObject::invokeMethod(&w, "slotLngCN");
    QCOMPARE(ui.lb_progress->text(), QString::fromUtf8("升级文件读取失败。。。。。\r\n"));
    QCOMPARE(ui.pb_update->text(), QString::fromUtf8("开始升级\r\n"));
    QCOMPARE(ui.lb_value->text(), QString("0%"));
}

void tst_upgrade_window::valueSlotAndAnimation()
{
    tools w;
    QMetaObject::invokeMethod(&w, "on_valueChanged", Q_ARG(int, 7));
    QCOMPARE(w.form().lb_value->text(), QString("7%"));

    // The sweeping bar never writes the percentage; a finished sweep starts the next.
    QPropertyAnimation *anim = w.progressAnimation();
    // 200 ms of waiting spans about three sweeps of 60 ms, so an animation still running
    // afterwards must have been restarted.
    anim->setDuration(60);
    // KeepWhenStopped leaves the object alive after a sweep; it is used again below.
    anim->start(QAbstractAnimation::KeepWhenStopped);
    QTest::qWait(200);
    QCOMPARE(anim->state(), QAbstractAnimation::Running);
    QCOMPARE(w.form().lb_value->text(), QString("7%"));
    anim->stop();
    QCOMPARE(anim->state(), QAbstractAnimation::Stopped);
}

void tst_upgrade_window::textFromFileShownPlain_data()
{
    // clang-format off
    QTest::addColumn<QString>("ident");
    QTest::newRow("markup") << "<h1><font color=red>X</font>";
    // As rich text this would read /dev/zero until memory runs out.
    QTest::newRow("image") << "<img src=/dev/zero>";
    // clang-format on
}

void tst_upgrade_window::textFromFileShownPlain()
{
    QFETCH(QString, ident);
    writeUpdateBin(fx::makeImage(ident, 100));
    tools w;
    w.show();
    QLabel *version = w.form().lb_fversion;
    // An identity without the usual tag is shown whole, with no "Ver:" in front.
    QCOMPARE(version->text(), ident);
    for (QLabel *label : w.findChildren<QLabel *>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
    // Drawn as written: as wide as its characters, not as a heading or a picture.
    const QImage drawn = w.grab().toImage();
    QVERIFY(!drawn.isNull());
    QVERIFY(version->sizeHint().width() >= version->fontMetrics().horizontalAdvance(ident));
}

void tst_upgrade_window::closeRefusedDuringRun()
{
    tools w;
    attach(w);
    // The native window must exist, otherwise windowHandle() is null, and isVisible() below needs
    // a shown window.
    w.show();
    bool refused = false;
    waiter.onWait = [&](int ms) {
        if (ms != 6000)
            return;
        // The window manager's close (Alt+F4, the taskbar) and a programmatic one.
        QCloseEvent fromSystem;
        QCoreApplication::sendEvent(w.windowHandle(), &fromSystem);
        // A close event starts out accepted, so finding it not accepted means the window refused
        // it. close() likewise returns false on refusal.
        refused = !fromSystem.isAccepted() && !w.close() && w.isVisible() && w.upgradeRunning();
    };
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QVERIFY(refused);
    // The run went on to its end, and the window closes now.
    QCOMPARE(int(w.lastOutcome()), int(upgrade_outcome::Success));
    QVERIFY(device.calls.contains("finish HID\\Vid_258a&Pid_ff12"));
    QVERIFY(!w.upgradeRunning());
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
}

void tst_upgrade_window::startWithFileThatIsNotRegular()
{
#ifdef Q_OS_WIN
    QSKIP("a FIFO at the update.bin path: POSIX only, not on Windows");
#else
    // init() has put a regular file there, and mkfifo fails on a path that exists.
    QFile::remove(updateBinPath());
    QCOMPARE(::mkfifo(QFile::encodeName(updateBinPath()).constData(), 0600), 0);
    tools w;  // would wait for a writer forever if the FIFO were opened plainly
    QCOMPARE(QString::fromUtf16(w.progressKey()), QString("10014"));
    QCOMPARE(w.form().lb_progress->text(), QString("Upgrade File Read Failed!\r\n"));
#endif
}

void tst_upgrade_window::refusedWhileAnotherRunHoldsTheLock()
{
    // Another run (hidfw, another user's window) holds the machine's lock:
    // the window's run touches no device and shows the conflict at 0 %.
    // The other holder has a thread of its own: a Windows mutex is taken
    // again by the thread that holds it.
    QSemaphore taken, done;
    bool acquired = false;
    std::unique_ptr<QThread> other(QThread::create([&] {
        machine_run_lock lock(QStringLiteral("hidfw"));
        acquired = lock.acquire();
        // Released whether or not the lock was obtained, so the main thread cannot hang; it reads
        // acquired only after this signal.
        taken.release();
        done.acquire();
    }));
    other->start();
    taken.acquire();
    QVERIFY(acquired);
    // A failing check returns early while the thread still waits on done, and destroying a running
    // QThread aborts the program. Declared after the thread, this runs before the thread object is
    // destroyed.
    const auto stop = qScopeGuard([&] {
        if (other->isRunning()) {
            done.release();
            other->wait();
        }
    });
    tools w;
    attach(w);
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    const toolsClass &ui = w.form();
    QCOMPARE(int(w.lastOutcome()), int(upgrade_outcome::AnotherRun));
    QVERIFY(device.calls.isEmpty());
    QCOMPARE(QString::fromUtf16(w.progressKey()), QString("10011"));
    QCOMPARE(ui.lb_progress->text(), QString("Discover The Conflict Device!\r\n"));
    QCOMPARE(ui.lb_value->text(), QString("0%"));
    QCOMPARE(ui.progressbar->value(), 0);
    QCOMPARE(QString::fromUtf16(w.resultKey()), QString("10004"));
    QVERIFY(ui.pb_update->isEnabled() && ui.pb_close->isEnabled());

    // Once the other run has ended, the next press runs.
    done.release();
    // The lock is a local of the thread's function, so it is surely gone only once the thread has
    // ended.
    other->wait();
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QCOMPARE(int(w.lastOutcome()), int(upgrade_outcome::Success));
}

void tst_upgrade_window::hidfwRefusedDuringTheWindowsRun()
{
    // While the window's run waits for the bootloader, a hidfw run against
    // the simulated device is refused before its first library call; the
    // idle window before and after holds nothing.
    const QString hidfw = qEnvironmentVariable("HIDFW_PROGRAM");
    QVERIFY2(QFileInfo(hidfw).isExecutable(), "HIDFW_PROGRAM must name the quick hidfw");
    QTemporaryDir dir;
    const QByteArray payload(3000, 'x');
    fixture::writeFile(dir.filePath("update.bin"),
                       fixture::updateFile(4118, kTag + "-2.05", payload.size(), payload, 0));
    fixture::writeFile(dir.filePath("scenario.txt"), "boot_delay_ms = 0\n[device]\n");
    // Blocks until the child process ends, so when called from onWait the window's run stands
    // still at that wait with its lock held.
    auto runHidfw = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LIBDC_SIM_SCENARIO", dir.filePath("scenario.txt"));
        env.insert("LIBDC_SIM_TRACE", dir.filePath("trace.txt"));
        p.setProcessEnvironment(env);
        p.start(hidfw, {"upgrade", dir.filePath("update.bin"), "--json"});
        p.waitForFinished(60000);
        return p.exitCode();
    };
    tools w;
    attach(w);
    // Stays -1 if the 6000 ms wait never comes, so the comparison with 10 fails instead of passing
    // by accident.
    int during = -1;
    waiter.onWait = [&](int ms) {
        if (ms == 6000)
            during = runHidfw();
    };
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QCOMPARE(int(w.lastOutcome()), int(upgrade_outcome::Success));
    QCOMPARE(during, 10);
    // The simulated library would write its trace here, so a missing file shows that the refusal
    // came first.
    QVERIFY2(!QFile::exists(dir.filePath("trace.txt")), "the refused run reached the library");
    // The window, idle again, does not stand in the way.
    machine_run_lock probe(QStringLiteral("probe"));
    QVERIFY(probe.acquire());
}

void tst_upgrade_window::guardHeldForTheWholeRun()
{
    // The host is held from before the first device call to after the last,
    // and let go on the way out.
    tools w;
    attach(w);
    // The guard records into the device's own call list, which puts its begin and end in one
    // sequence with the device calls and makes their order checkable.
    fx::recording_guard guard(device.calls);
    w.setRunGuard(&guard);
    QTest::mouseClick(w.form().pb_update, Qt::LeftButton);
    QCOMPARE(device.calls.first(), QString("guard begin"));
    QCOMPARE(device.calls.last(), QString("guard end"));
    QVERIFY(!guard.stages.isEmpty());
    // The guard receives the stage text without the line ending that the label's "Success!\r\n"
    // carries.
    QCOMPARE(guard.stages.last(), QString("Success!"));
}

QTEST_MAIN(tst_upgrade_window)
#include "tst_upgrade_window.moc"
