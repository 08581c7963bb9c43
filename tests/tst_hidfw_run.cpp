// Whole `hidfw upgrade` runs as processes, against the simulated device, with
// the pauses 20 times shorter: what a closed pipe, signals and a device left
// in its bootloader do to a run. The device's trace and flash show what
// reached it; update.bin must never change.

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <csignal>

#ifndef Q_OS_WIN
#include <cstddef>
#include <cstring>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "device/library_location.h"
#include "hidfw_runner.h"
#include "host/run_guard.h"
#include "posix_only.h"
#include "update_places.h"

namespace {

using namespace hidfw_test;

// A device that answers quickly, but not at once, so that a signal can land
// between the run's steps.
const QByteArray kQuick = "boot_delay_ms = 100\nreturn_delay_ms = 100\n";

}  // namespace

class tst_hidfw_run : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closedPipeDoesNotStopRun();
    void interruptionAfterSwitchIsDeferred_data();
    void interruptionAfterSwitchIsDeferred();
    void interruptionBeforeSwitchStopsAtOnce();
    void deviceLeftInBootloaderIsRecovered_data();
    void deviceLeftInBootloaderIsRecovered();
    void reportsWhetherDeviceCameBack_data();
    void reportsWhetherDeviceCameBack();
    void failureSaysWhatToDo_data();
    void failureSaysWhatToDo();
    void namesTheSimulatedLibrary_data();
    void namesTheSimulatedLibrary();
    void secondRunIsRefused_data();
    void secondRunIsRefused();
    void lockGoesWithAKilledHolder();
    void blockedHolderIsNamed();
    void foreignHolderIsNotTakenForARun_data();
    void foreignHolderIsNotTakenForARun();
    void forgedSocketLineIsNotTaken();
    void connectedSquatterNamesNoOtherProcess();
    void handedOnListenerIsNotTakenForADeadPid();
    void replayTakesNoLock();
    void secondInterruptionEndsAtOnce_data();
    void secondInterruptionEndsAtOnce();
    void outputEncodings_data();
    void outputEncodings();
    void closedStreamsGetTheNullDevice_data();
    void closedStreamsGetTheNullDevice();
    void searchOrder_data();
    void searchOrder();
    void simulatorFileNotWritable_data();
    void simulatorFileNotWritable();
};

void tst_hidfw_run::initTestCase()
{
    QVERIFY2(QFileInfo(program()).isExecutable(), "HIDFW_PROGRAM must name the quick hidfw");
}

void tst_hidfw_run::closedPipeDoesNotStopRun()
{
    // `hidfw upgrade ... | head -1`: the reader goes after the first line.
    POSIX_ONLY("the pipeline runs in bash");
    run_folder f(kQuick + "[device]\n");
    QProcess p;
    p.setProcessEnvironment(f.environment());
    p.start("bash", QStringList{"-c", "\"$@\" | head -1 >/dev/null; exit ${PIPESTATUS[0]}", "_", program()}
                        + f.upgradeArgs());
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList trace = f.trace();
    QVERIFY(!trace.filter(QRegularExpression("^dcCheckRom .* ret=0$")).isEmpty());
    QVERIFY(!trace.filter(QRegularExpression("^dcFinishUpdateRom .* ret=0$")).isEmpty());
    QVERIFY(f.flashHoldsImage());
    QVERIFY(f.fileUnchanged());
}

void tst_hidfw_run::interruptionAfterSwitchIsDeferred_data()
{
    // clang-format off
    QTest::addColumn<int>("sig");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("notice");  // a line of stderr, whole
#ifdef Q_OS_WIN
    POSIX_ONLY("signals");
#else
    const QString english = "hidfw: interrupted: the upgrade goes on to its end first, to keep the device usable; press Ctrl-C again to stop at once (the device may then be left in its bootloader)";
    QTest::newRow("SIGINT") << int(SIGINT) << "en" << english;
    QTest::newRow("SIGTERM") << int(SIGTERM) << "en" << english;
    QTest::newRow("SIGHUP") << int(SIGHUP) << "en" << english;
    QTest::newRow("SIGINT, in Chinese") << int(SIGINT) << "zh" << QString::fromUtf8("hidfw: 已中断：升级会先进行到底，以保持设备可用；再按一次 Ctrl-C 会立即停止（设备可能因此停留在引导程序模式）");
#endif
    // clang-format on
}

void tst_hidfw_run::interruptionAfterSwitchIsDeferred()
{
#ifndef Q_OS_WIN
    QFETCH(int, sig);
    QFETCH(QString, lang);
    QFETCH(QString, notice);
    run_folder f(kQuick + "[device]\n");
    QProcess p;
    QProcessEnvironment env = f.environment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    QStringList args = f.upgradeArgs();
    args.last() = lang;  // --lang's value
    p.start(program(), args);
    QVERIFY(p.waitForStarted());
    // Once the device has been told to switch into its bootloader.
    QByteArray out;
    while (!out.contains("\"key\":\"10017\"") && p.waitForReadyRead(10000))
        out += p.readAllStandardOutput();
    QVERIFY2(out.contains("\"key\":\"10017\""), out.constData());
    ::kill(pid_t(p.processId()), sig);
    QVERIFY(p.waitForFinished(60000));
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();

    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + sig);
    QCOMPARE(QString::fromUtf8(err).split('\n').count(notice), 1);
    const QJsonObject result = lastJson(out);
    QCOMPARE(result.value("outcome").toString(), QString("success"));
    QCOMPARE(result.value("interrupted").toBool(), true);
    QCOMPARE(result.value("exit_code").toInt(), 128 + sig);
    QVERIFY(f.flashHoldsImage());
    QVERIFY(f.fileUnchanged());
#endif
}

void tst_hidfw_run::interruptionBeforeSwitchStopsAtOnce()
{
    // Every library call takes a second: the signal comes while the devices
    // are listed, before anything was sent to the device.
#ifdef Q_OS_WIN
    POSIX_ONLY("signals");
#else
    run_folder f(kQuick + "latency_ms = 1000\n[device]\n");
    QProcess p;
    p.setProcessEnvironment(f.environment());
    p.start(program(), f.upgradeArgs());
    QVERIFY(p.waitForStarted());
    QTest::qWait(300);
    ::kill(pid_t(p.processId()), SIGINT);
    QElapsedTimer t;
    t.start();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QVERIFY2(t.elapsed() < 900, "the run stopped at once");
    QCOMPARE(f.traceError(), QString());
    QVERIFY(f.trace().filter(QRegularExpression("^dcReset ")).isEmpty());
    QVERIFY(f.fileUnchanged());
#endif
}

void tst_hidfw_run::deviceLeftInBootloaderIsRecovered_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("scenario");
    QTest::newRow("under ff12") << QByteArray("[device]\nmode = boot\n");
    QTest::newRow("under ff13") << QByteArray("[device]\nmode = boot\nbootloader = ff13\n");
    // clang-format on
}

void tst_hidfw_run::deviceLeftInBootloaderIsRecovered()
{
    QFETCH(QByteArray, scenario);
    run_folder f(kQuick + scenario);
    QProcess p;
    p.setProcessEnvironment(f.environment());
    p.start(program(), f.upgradeArgs());
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(lastJson(p.readAllStandardOutput()).value("outcome").toString(), QString("success"));
    QVERIFY(f.flashHoldsImage());
    QVERIFY(f.fileUnchanged());
}

void tst_hidfw_run::reportsWhetherDeviceCameBack_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("state");
    QTest::newRow("back") << QByteArray("[device]\n") << true << 0 << "application";
    // The finish fails and the bootloader stays: the window would still say
    // "Success!", so without --verify the exit code stays 0.
    QTest::newRow("stuck in its bootloader") << QByteArray("[device]\nfinish_fails = 1\n") << false << 0 << "bootloader";
    QTest::newRow("stuck in its bootloader, --verify") << QByteArray("[device]\nfinish_fails = 1\n") << true << 9 << "bootloader";
    QTest::newRow("not back in time, --verify") << QByteArray("[device]\nreturn_delay_ms = 5000\n") << true << 9 << "missing";
    // Another product left in its bootloader is the target, as the rule
    // says; the device of the file beside it was never touched.
    QTest::newRow("another product was the target, --verify") << QByteArray("[device]\nid_text = OTHER-PRODUCT-V2\nmode = boot\n[device]\n") << true << 9 << "unknown";
    // clang-format on
}

void tst_hidfw_run::reportsWhetherDeviceCameBack()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, verify);
    QFETCH(int, exitCode);
    QFETCH(QString, state);
    run_folder f(kQuick + scenario);
    QProcess p;
    p.setProcessEnvironment(f.environment());
    p.start(program(), f.upgradeArgs() + (verify ? QStringList("--verify") : QStringList()));
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), exitCode);
    const QJsonObject report = lastJson(p.readAllStandardOutput(), "device");
    QCOMPARE(report.value("state").toString(), state);
    QCOMPARE(report.value("recovered").toBool(), state == "application");
    if (state == "application")
        QCOMPARE(report.value("id_text").toString(), QString("TRV-KOB-V1.1.0.0"));
    QVERIFY(f.flashHoldsImage());
    QVERIFY(f.fileUnchanged());
}

void tst_hidfw_run::failureSaysWhatToDo_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("what");  // on stderr after the run, in text
    QTest::addColumn<QString>("next");  // the next step: on stderr in text, in the JSON result
    QTest::newRow("no target") << QByteArray("[device]\nid_text = OTHER-PRODUCT-V2\n") << 4 << "No attached device carries the file's identification" << "Plug the device in";
    QTest::newRow("erase fails: in its bootloader") << QByteArray("[device]\nerase_fails = 1\n") << 6 << "The device could not erase its firmware." << "The device is in its bootloader now, without working firmware. Run the upgrade again";
    QTest::newRow("check fails: in its bootloader") << QByteArray("[device]\ncheck_fails = 1\n") << 8 << "The device refused the written firmware" << "hidfw info FILE says whether its check value";
    QTest::newRow("vanishes during the write") << QByteArray("[device]\nvanish_after_block = 0\n") << 7 << "The device did not take a block" << "The device is no longer listed: it may have been unplugged";
    QTest::newRow("the bootloader never appears") << QByteArray("[device]\nbootloader = never\n") << 5 << "no bootloader device appeared" << "The device is no longer listed";
    // clang-format on
}

// After a failure hidfw says what happened, as far as it knows, and what to
// do: where the run left the device decides the next step.
void tst_hidfw_run::failureSaysWhatToDo()
{
    QFETCH(QByteArray, scenario);
    QFETCH(int, exitCode);
    QFETCH(QString, what);
    QFETCH(QString, next);
    for (const bool json : {false, true}) {
        const run_folder f(kQuick + scenario);  // a device as the scenario has it, each time
        const run_output r =
            run(json ? f.upgradeArgs() : QStringList{"upgrade", f.path("update.bin"), "--lang", "en"},
                f.environment());
        QVERIFY2(r.finished, r.err.constData());
        QCOMPARE(r.exitCode, exitCode);
        if (json) {
            QVERIFY2(lastJson(r.out, "result").value("next_step").toString().contains(next),
                     r.out.constData());
        } else {
            QVERIFY2(r.err.contains(what.toUtf8()), r.err.constData());
            QVERIFY2(r.err.contains(next.toUtf8()), r.err.constData());
            QVERIFY(r.out.endsWith("Upgrade failed.\n"));
        }
    }
}

void tst_hidfw_run::namesTheSimulatedLibrary_data()
{
    // clang-format off
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("note");     // stderr's first line, %1 the library
    QTest::addColumn<QString>("closing");  // stdout's last line
    QTest::newRow("text, English") << "en" << false << "hidfw: %1 is the simulated device library: its devices are simulated, and no real device is touched." << "Upgrade succeeded.";
#ifndef Q_OS_WIN  // the console's code page: scripts/test-windows.sh runs hidfw.exe in Chinese
    QTest::newRow("text, --lang zh") << "zh" << false << "hidfw: %1 是模拟设备库：其中的设备都是模拟的，不会触及任何真实设备。" << "升级成功。";
#endif
    QTest::newRow("JSON") << "en" << true << QString() << QString();
    // clang-format on
}

// A run on the simulated library says so before it begins, in text on
// stderr and in JSON as its first line, so that no one takes its success
// for a real device's.
void tst_hidfw_run::namesTheSimulatedLibrary()
{
    QFETCH(QString, language);
    QFETCH(bool, json);
    QFETCH(QString, note);
    QFETCH(QString, closing);
    run_folder f(kQuick + "[device]\n");
    QProcessEnvironment env = f.environment();
    env.remove("LC_ALL");
    env.insert("LANG", "C.UTF-8");
    QStringList args{"upgrade", f.path("update.bin"), "--lang", language};
    if (json)
        args << "--json";
    const run_output r = run(args, env);
    QCOMPARE(r.exitCode, 0);
    // As the system writes it (with \\ on Windows), in text and in JSON.
    const QString library = QDir::toNativeSeparators(
        QFileInfo(QFileInfo(program()).dir().filePath(library_location::deviceLibraryName()))
            .canonicalFilePath());
    if (json) {
        const QList<QJsonObject> lines = jsonLines(r.out);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(),
                 (QJsonObject{{"event", "library"}, {"kind", "simulated"}, {"file", library}}));
        QVERIFY(r.err.isEmpty());
        return;
    }
    const QStringList err = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(err.value(0), note.arg(library));
    const QStringList out = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(out.value(out.size() - 1), closing);
}

namespace {

// Reads the child's output until `marker` shows; false when it ends first.
bool readUntil(QProcess &p, QByteArray &out, const char *marker)
{
    while (!out.contains(marker) && p.waitForReadyRead(20000))
        out += p.readAllStandardOutput();
    return out.contains(marker);
}

#ifndef Q_OS_WIN
// Starts a run whose erase never returns, and reads its output up to the erase.
bool startHungRun(QProcess &p, const run_folder &f, QByteArray &out)
{
    p.setProcessEnvironment(f.environment());
    p.start(program(), f.upgradeArgs());
    return readUntil(p, out, "\"key\":\"10019\"");
}
#endif

}  // namespace

void tst_hidfw_run::secondRunIsRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("secondUser");
    QTest::newRow("same user") << QString();
#ifndef Q_OS_WIN
    QTest::newRow("another user") << QString("nobody");
#endif
    // clang-format on
}

void tst_hidfw_run::secondRunIsRefused()
{
    // Two runs against one device: the second starts while the first waits
    // for the bootloader, when the device sits in it (and would be its target).
    QFETCH(QString, secondUser);
    run_folder f(kQuick + "[device]\n");
    if (!secondUser.isEmpty()) {
#ifndef Q_OS_WIN
        if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("a run as another user needs root and setpriv");
        QFile::setPermissions(f.dir.path(), QFileDevice::ReadOther | QFileDevice::WriteOther
                                                | QFileDevice::ExeOther | QFileDevice::ReadOwner
                                                | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess probe;
        probe.start("setpriv",
                    {"--reuid=" + secondUser, "--regid=nogroup", "--clear-groups", "test", "-x", program()});
        if (!probe.waitForFinished(5000) || probe.exitCode() != 0)
            QSKIP("the program is out of reach of the other user");
#endif
    }
    QProcess first;
    first.setProcessEnvironment(f.environment());
    first.start(program(), f.upgradeArgs());
    QByteArray out;
    QVERIFY2(readUntil(first, out, "\"key\":\"10017\""), out.constData());

    QProcessEnvironment env = f.environment();
    env.insert("LIBDC_SIM_TRACE", f.path("trace-second.txt"));
    QProcess second;
    second.setProcessEnvironment(env);
    if (secondUser.isEmpty())
        second.start(program(), f.upgradeArgs());
    else
        second.start("setpriv",
                     QStringList{"--reuid=" + secondUser, "--regid=nogroup", "--clear-groups", program()}
                         + f.upgradeArgs());
    QVERIFY(second.waitForFinished(20000));
    const QByteArray err = second.readAllStandardError();
    QCOMPARE(second.exitCode(), 10);
    QVERIFY2(err.contains(QString("another upgrade is running on this machine (pid %1, hidfw, user ")
                              .arg(first.processId())
                              .toUtf8()),
             err.constData());
    const QJsonObject result = lastJson(second.readAllStandardOutput());
    QCOMPARE(result.value("outcome").toString(), QString("another-run"));
    QCOMPARE(result.value("key").toString(), QString("10011"));
    QCOMPARE(result.value("percent").toInt(), 0);
    // Not even a listing reached the device.
    QVERIFY(!QFile::exists(f.path("trace-second.txt")));

    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(lastJson(out + first.readAllStandardOutput()).value("outcome").toString(), QString("success"));
    QVERIFY(f.flashHoldsImage());
    QVERIFY(f.fileUnchanged());
}

void tst_hidfw_run::lockGoesWithAKilledHolder()
{
    // A run killed for good (its erase never returns) leaves no lock behind.
#ifdef Q_OS_WIN
    POSIX_ONLY("signals");
#else
    run_folder f(kQuick + "[device]\nerase_hangs = 1\n");
    QProcess p;
    QByteArray out;
    QVERIFY2(startHungRun(p, f, out), out.constData());
    machine_run_lock probe(QStringLiteral("probe"));
    QVERIFY(!probe.acquire());
    QVERIFY2(probe.holder().text().startsWith(QString("pid %1, hidfw, user ").arg(p.processId())),
             qPrintable(probe.holder().text()));
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(10000));
    QVERIFY(probe.acquire());
    probe.release();
#endif
}

namespace {

#ifndef Q_OS_WIN
QString userName(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// A process that is no run of this tool and takes the lock's name first: a
// child of the test that binds it and, as asked, listens, names itself,
// answers every connection with `says` (its "%pid" its own pid), and runs
// as another user.
struct name_squatter
{
    pid_t pid = -1;
    ~name_squatter()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool start(bool listens, const QByteArray &comm, const QByteArray &says, const QString &user)
    {
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (!user.isEmpty()) {
            const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
            if (!pw)
                return false;
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray name(machine_run_lock::kName);
        std::memcpy(a.sun_path + 1, name.constData(), size_t(name.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls: the test has threads.
            ::close(ready[0]);
            if (!user.isEmpty()
                && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
                    || ::setresuid(uid, uid, uid) != 0))
                ::_exit(1);
            if (!comm.isEmpty())
                ::prctl(PR_SET_NAME, comm.constData());
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr *>(&a), length) != 0
                || (listens && ::listen(s, 8) != 0))
                ::_exit(1);
            // Formatted by hand: a child of a threaded process may not allocate.
            char said[512];
            size_t n = 0;
            const char *words = says.constData();
            const size_t length = size_t(says.size());
            for (size_t i = 0; i < length && n < sizeof said;) {
                if (length - i < 4 || std::memcmp(words + i, "%pid", 4) != 0) {
                    said[n++] = words[i++];
                    continue;
                }
                char digits[16];
                int d = 0;
                for (long v = ::getpid(); v > 0 && d < 16; v /= 10)
                    digits[d++] = char('0' + v % 10);
                while (d > 0 && n < sizeof said)
                    said[n++] = digits[--d];
                i += 4;
            }
            const char taken = 1;
            if (::write(ready[1], &taken, 1) != 1)
                ::_exit(1);
            for (;;) {
                const int c = listens && !says.isEmpty() ? ::accept(s, nullptr, nullptr) : ::pause();
                if (c >= 0) {
                    if (::write(c, said, n) < 0)
                        ::_exit(1);
                    ::close(c);
                }
            }
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char taken = 0;
        const bool ok = pid > 0 && ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &taken, 1) == 1;
        ::close(ready[0]);
        return ok;
    }
};

// Root with setpriv runs a program as another user, if the user can reach it.
bool canRunAs(const QString &user, const run_folder &f)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        return false;
    QFile::setPermissions(f.dir.path(), QFileDevice::ReadOther | QFileDevice::WriteOther
                                            | QFileDevice::ExeOther | QFileDevice::ReadOwner
                                            | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess probe;
    probe.start("setpriv", {"--reuid=" + user, "--regid=nogroup", "--clear-groups", "test", "-x", program()});
    return probe.waitForFinished(5000) && probe.exitCode() == 0;
}
#endif

}  // namespace

void tst_hidfw_run::blockedHolderIsNamed()
{
    // The holder's run is inside an erase that never returns; it names itself
    // to every refused run all the same, however many come.
#ifdef Q_OS_WIN
    POSIX_ONLY("signals, peer credentials");
#else
    run_folder f(kQuick + "[device]\nerase_hangs = 1\n");
    QProcess holder;
    QByteArray out;
    QVERIFY2(startHungRun(holder, f, out), out.constData());
    const auto end = qScopeGuard([&] {
        ::kill(pid_t(holder.processId()), SIGCONT);
        holder.kill();
        holder.waitForFinished(5000);
    });
    QTRY_VERIFY(!f.trace().filter(QRegularExpression("^dcEraseRom .* ret=none$")).isEmpty());
    const QString me = userName(::geteuid());
    QStringList named, identified;
    for (int i = 0; i < 12; ++i) {
        const run_output r = run(f.upgradeArgs(), f.environment());
        QCOMPARE(r.exitCode, 10);
        const QJsonObject result = lastJson(r.out, "result");
        named << result.value("holder").toString();
        identified << result.value("holder_identified").toVariant().toString();
        QVERIFY2(r.err.contains("another upgrade is running on this machine (pid "), r.err.constData());
    }
    const QString holderText = QString("pid %1, hidfw, user %2").arg(holder.processId()).arg(me);
    QCOMPARE(named, QStringList(QVector<QString>(12, holderText).toList()));
    QCOMPARE(identified, QStringList(QVector<QString>(12, "true").toList()));

    // Stopped, the holder cannot answer: the run says what the system tells,
    // and does not wait long for it. The system shows a run of this tool,
    // which may be part-way through writing the device: it is to be
    // resumed, never ended.
    ::kill(pid_t(holder.processId()), SIGSTOP);
    QTRY_VERIFY(fixture::readFile(QString("/proc/%1/stat").arg(holder.processId())).contains(") T "));
    QElapsedTimer took;
    took.start();
    const run_output r = run(f.upgradeArgs(), f.environment());
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(r.exitCode, 10);
    const QJsonObject result = lastJson(r.out, "result");
    const QString said = QString("pid %1, user %2, stopped, no answer").arg(holder.processId()).arg(me);
    QCOMPARE(result.value("holder").toString(), said);
    QCOMPARE(result.value("holder_identified").toBool(), false);
    QVERIFY2(r.err.contains(
                 QString("hidfw: an upgrade that is stopped holds the machine's upgrade lock (%1); no "
                         "device was touched. It may be part-way through writing a device: resume it "
                         "(fg in its terminal, or kill -CONT %2) and let it end; do not end it.")
                     .arg(said)
                     .arg(holder.processId())
                     .toUtf8()),
             r.err.constData());
    QVERIFY2(!r.err.contains("end that process") && !r.err.contains("find that process"), r.err.constData());
    QVERIFY(!r.err.contains("did not identify itself"));
#endif
}

void tst_hidfw_run::foreignHolderIsNotTakenForARun_data()
{
    // clang-format off
    QTest::addColumn<bool>("listens");
    QTest::addColumn<QByteArray>("comm");        // the name it gives itself
    QTest::addColumn<QByteArray>("says");        // to each connection; %pid: its own pid
    QTest::addColumn<QString>("holderUser");     // it runs as (empty: as the test)
    QTest::addColumn<QString>("refusedUser");    // the refused run runs as
    QTest::addColumn<QString>("holder");         // what the run says of it; %pid, %user: the squatter's
    QTest::addColumn<bool>("identified");        // taken for a run of this tool
#ifdef Q_OS_WIN
    POSIX_ONLY("abstract Unix socket names");
#else
    const QByteArray greeting(machine_run_lock::kGreeting);
    const QByteArray lie = greeting + "pid 1, hidfw\n";
    QTest::newRow("bound, not listening") << false << QByteArray() << QByteArray() << "" << "" << "pid %pid, user %user" << false;
    QTest::newRow("listening, silent") << true << QByteArray() << QByteArray() << "" << "" << "pid %pid, user %user, no answer" << false;
    QTest::newRow("listening, calls itself hidfw") << true << QByteArray("hidfw") << QByteArray() << "" << "" << "pid %pid, user %user, no answer" << false;
    QTest::newRow("listening, greets for another pid") << true << QByteArray("hidfw") << lie << "" << "" << "pid %pid, user %user" << false;
    QTest::newRow("listening, another protocol") << true << QByteArray() << QByteArray("SSH-2.0-OpenSSH_9.6\r\n") << "" << "" << "pid %pid, user %user" << false;
    // Its own pid, and words after the program that would read as a user.
    QTest::newRow("greets with more words than a program") << true << QByteArray() << greeting + "pid %pid, hidfw, user root, user x\n" << "" << "" << "pid %pid, user %user" << false;
    QTest::newRow("greets with a user of its choice") << true << QByteArray() << greeting + "pid %pid, hidfw, user root\n" << "" << "" << "pid %pid, user %user" << false;
    QTest::newRow("greets as a program of another tool") << true << QByteArray() << greeting + "pid %pid, sshd\n" << "" << "" << "pid %pid, user %user" << false;
    QTest::newRow("another user, listening, calls itself hidfw") << true << QByteArray("hidfw") << QByteArray() << "nobody" << "" << "pid %pid, user nobody, no answer" << false;
    QTest::newRow("another user, bound") << false << QByteArray() << QByteArray() << "nobody" << "" << "pid %pid, user nobody" << false;
    QTest::newRow("another user, greets as root") << true << QByteArray() << greeting + "pid %pid, hidfw, user root, user x\n" << "nobody" << "" << "pid %pid, user nobody" << false;
    // Its descriptors are out of the refused run's sight: the user is the
    // socket's owner, from the kernel's socket diagnostics.
    QTest::newRow("bound, seen by another user") << false << QByteArray() << QByteArray() << "" << "nobody" << "user %user" << false;
    // A run's own words are all it may say; the user is the system's.
    QTest::newRow("another user, greets as hidfw") << true << QByteArray() << greeting + "pid %pid, hidfw\n" << "nobody" << "" << "pid %pid, hidfw, user nobody" << true;
#endif
    // clang-format on
}

// A process that is no run of this tool holds the lock's name: every run is
// still refused (exit 10), and says what the system knows of that process;
// it calls it an upgrade only when it answered with a run's words and its
// own pid, and never takes a user from what it said.
void tst_hidfw_run::foreignHolderIsNotTakenForARun()
{
#ifndef Q_OS_WIN
    QFETCH(bool, listens);
    QFETCH(QByteArray, comm);
    QFETCH(QByteArray, says);
    QFETCH(QString, holderUser);
    QFETCH(QString, refusedUser);
    QFETCH(QString, holder);
    QFETCH(bool, identified);
    run_folder f(kQuick + "[device]\n");
    for (const QString &user : {holderUser, refusedUser})
        if (!user.isEmpty() && !canRunAs(user, f))
            QSKIP("a process of another user needs root and setpriv");
    name_squatter squatter;
    QVERIFY(squatter.start(listens, comm, says, holderUser));
    const QString expected = QString(holder)
                                 .replace("%pid", QString::number(squatter.pid))
                                 .replace("%user", holderUser.isEmpty() ? userName(::geteuid()) : holderUser);

    QElapsedTimer took;
    took.start();
    const run_output r =
        refusedUser.isEmpty()
            ? run(f.upgradeArgs(), f.environment())
            : runProgram("setpriv",
                         QStringList{"--reuid=" + refusedUser, "--regid=nogroup", "--clear-groups", program()}
                             + f.upgradeArgs(),
                         f.environment());
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(r.exitCode, 10);
    const QJsonObject result = lastJson(r.out, "result");
    QCOMPARE(result.value("outcome").toString(), QString("another-run"));
    QCOMPARE(result.value("holder").toString(), expected);
    QCOMPARE(result.value("holder_identified").toBool(), identified);
    const QString line =
        identified ? QString("hidfw: another upgrade is running on this machine (%1); no device was touched.")
                   : QString("hidfw: the machine's upgrade lock is held by a process that did not identify "
                             "itself as an upgrade (%1); no device was touched. If no upgrade is running, "
                             "find that process and end it, or ask an administrator to.");
    QVERIFY2(r.err.contains(line.arg(expected).toUtf8()), r.err.constData());
    QCOMPARE(r.err.contains("another upgrade is running"), identified);
    QVERIFY(!QFile::exists(f.path("trace.txt")));
#endif
}

// /proc/net/unix prints an abstract name as it is, a line end too: a
// squatter that binds the lock's name without listening can bind a second
// name that prints as a line of its own, a socket listening under the lock's
// name with the inode of another process's socket. The refused run cannot
// tell the two lines apart: it names neither, and never that other process.
void tst_hidfw_run::forgedSocketLineIsNotTaken()
{
#ifndef Q_OS_WIN
    run_folder f(kQuick + "[device]\n");
    name_squatter squatter;
    QVERIFY(squatter.start(false, QByteArray(), QByteArray(), QString()));
    // The other process's socket: one of the test's own, listening.
    const auto bindAbstract = [](int s, const QByteArray &name) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, name.constData(), size_t(name.size()));
        return ::bind(s, reinterpret_cast<const sockaddr *>(&a),
                      socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size())))
               == 0;
    };
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int forger = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(other);
        ::close(forger);
    });
    struct stat st;
    QVERIFY(bindAbstract(other, "orvanta_tools.test.other") && ::listen(other, 1) == 0
            && ::fstat(other, &st) == 0);
    const QByteArray forged = "x\n0000000000000000: 00000002 00000000 00010000 0001 01 "
                              + QByteArray::number(quint64(st.st_ino)) + " @" + machine_run_lock::kName;
    QVERIFY(bindAbstract(forger, forged));

    const run_output r = run(f.upgradeArgs(), f.environment());
    QCOMPARE(r.exitCode, 10);
    const QJsonObject result = lastJson(r.out, "result");
    QCOMPARE(result.value("holder").toString(), QString("pid and user unknown"));
    QCOMPARE(result.value("holder_identified").toBool(), false);
#endif
}

#ifndef Q_OS_WIN
namespace {
socklen_t abstractName(sockaddr_un &a, const QByteArray &name)
{
    a = sockaddr_un{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, name.constData(), size_t(name.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
}
}  // namespace
#endif

// The lock's name bound by a child's stream socket that is connected
// elsewhere (its /proc/net/unix line is in state 03), and a forged line
// naming a socket of this test process: the refused run must not name this
// process, which holds nothing.
void tst_hidfw_run::connectedSquatterNamesNoOtherProcess()
{
#ifndef Q_OS_WIN
    run_folder f(kQuick + "[device]\n");
    sockaddr_un a;
    const int elsewhere = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(
        ::bind(elsewhere, reinterpret_cast<sockaddr *>(&a), abstractName(a, "orvanta_tools.test.elsewhere"))
            == 0
        && ::listen(elsewhere, 4) == 0);
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct stat st;
    QVERIFY(::fstat(other, &st) == 0);
    const int forger = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const QByteArray forged = "x\n0000000000000000: 00000002 00000000 00010000 0001 01 "
                              + QByteArray::number(quint64(st.st_ino)) + " @" + machine_run_lock::kName;
    QVERIFY(::bind(forger, reinterpret_cast<sockaddr *>(&a), abstractName(a, forged)) == 0);
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        sockaddr_un b;
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(s, reinterpret_cast<sockaddr *>(&b), abstractName(b, machine_run_lock::kName)) != 0)
            ::_exit(1);
        sockaddr_un c;
        if (::connect(s, reinterpret_cast<sockaddr *>(&c), abstractName(c, "orvanta_tools.test.elsewhere"))
            != 0)
            ::_exit(1);
        const char one = 1;
        if (::write(ready[1], &one, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    char one = 0;
    const bool started = ::read(ready[0], &one, 1) == 1;
    const auto cleanup = qScopeGuard([&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(elsewhere);
        ::close(other);
        ::close(forger);
        ::close(ready[0]);
        ::close(ready[1]);
    });
    QVERIFY(started);
    const run_output r = run(f.upgradeArgs(), f.environment());
    QCOMPARE(r.exitCode, 10);
    const QString holder = lastJson(r.out, "result").value("holder").toString();
    QVERIFY2(!holder.contains(QStringLiteral("pid %1").arg(::getpid())), qPrintable(holder));
#endif
}

// A listener handed on to a child, its maker gone: the kernel still gives
// the maker's pid as the peer's. Words in the dead maker's name must not
// pass for the system's word on who holds the lock.
void tst_hidfw_run::handedOnListenerIsNotTakenForADeadPid()
{
#ifndef Q_OS_WIN
    run_folder f(kQuick + "[device]\n");
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t maker = ::fork();
    if (maker == 0) {
        sockaddr_un a;
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(s, reinterpret_cast<sockaddr *>(&a), abstractName(a, machine_run_lock::kName)) != 0
            || ::listen(s, 8) != 0)
            ::_exit(1);
        const pid_t makerPid = ::getpid();
        if (::fork() == 0) {
            char said[128];
            const int n = std::snprintf(said, sizeof said, "%spid %d, hidfw\n", machine_run_lock::kGreeting,
                                        int(makerPid));
            pid_t kept = ::getpid();
            if (::write(ready[1], &kept, sizeof kept) != ssize_t(sizeof kept))
                ::_exit(1);
            for (;;) {
                const int c = ::accept(s, nullptr, nullptr);
                if (c >= 0) {
                    if (::write(c, said, size_t(n)) < 0) {
                    }
                    ::close(c);
                }
            }
        }
        ::_exit(0);
    }
    pid_t keeper = 0;
    const bool started = ::read(ready[0], &keeper, sizeof keeper) == ssize_t(sizeof keeper);
    ::waitpid(maker, nullptr, 0);
    const auto cleanup = qScopeGuard([&] {
        if (keeper > 0)
            ::kill(keeper, SIGKILL);
        ::close(ready[0]);
        ::close(ready[1]);
    });
    QVERIFY(started);
    const run_output r = run(f.upgradeArgs(), f.environment());
    QCOMPARE(r.exitCode, 10);
    const QJsonObject result = lastJson(r.out, "result");
    const QString holder = result.value("holder").toString();
    QVERIFY2(!holder.contains(QStringLiteral("pid %1,").arg(maker))
                 && !result.value("holder_identified").toBool(),
             qPrintable(holder));
#endif
}

void tst_hidfw_run::replayTakesNoLock()
{
    // A replay drives only the simulated library: one under way (the
    // window's recorded upgrade at its recorded pace, stretched to about a
    // minute) blocks no real upgrade...
    run_folder replayed;
    const QString recorded = QString::fromUtf8(fixture::readFile(":/recordings/windows-upgrade.jsonl"));
    QString stretched;
    int from = 0;
    for (auto it = QRegularExpression(QStringLiteral("\"ms\":([0-9.]+)")).globalMatch(recorded);
         it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        stretched += recorded.mid(from, m.capturedStart(1) - from)
                     + QString::number(m.captured(1).toDouble() * 3, 'f', 3);
        from = m.capturedEnd(1);
    }
    stretched += recorded.mid(from);
    fixture::writeFile(replayed.path("window.jsonl"), stretched.toUtf8());
    fixture::writeFile(replayed.path("window.bin"), fixture::readFile(":/recordings/windows-upgrade.bin"));
    QProcess replay;
    replay.setProcessEnvironment(replayed.environment());
    replay.start(program(), {"replay", replayed.path("window.jsonl"), "--file", replayed.path("window.bin"),
                             "--real-time", "--json", "--lang", "en", "--trace", replayed.path("trace.txt")});
    QTRY_VERIFY_WITH_TIMEOUT(!replayed.trace().isEmpty(), 20000);
    run_folder f(kQuick + "[device]\n");
    const run_output r = run(f.upgradeArgs(), f.environment());
    QCOMPARE(replay.state(), QProcess::Running);
    replay.kill();
    replay.waitForFinished(5000);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(lastJson(r.out, "result").value("outcome").toString(), QString("success"));
    QVERIFY(f.flashHoldsImage());

    // ... and a held lock does not stop a replay.
    machine_run_lock probe(QStringLiteral("probe"));
    QVERIFY(probe.acquire());
    fixture::writeFile(replayed.path("rec.jsonl"), fixture::readFile(":/recordings/linux-success.jsonl"));
    replayed.clearTrace();
    const run_output again = run({"replay", replayed.path("rec.jsonl"), "--file", replayed.path("update.bin"),
                                  "--json", "--lang", "en"},
                                 replayed.environment());
    QVERIFY2(again.exitCode == 0, again.err.constData());
    QCOMPARE(lastJson(again.out, "result").value("outcome").toString(), QString("success"));
}

void tst_hidfw_run::secondInterruptionEndsAtOnce_data()
{
    // clang-format off
    QTest::addColumn<int>("firstSig");
    QTest::addColumn<int>("secondSig");
#ifdef Q_OS_WIN
    POSIX_ONLY("signals");
#else
    QTest::newRow("INT, INT") << int(SIGINT) << int(SIGINT);
    QTest::newRow("INT, TERM") << int(SIGINT) << int(SIGTERM);
    QTest::newRow("HUP, INT") << int(SIGHUP) << int(SIGINT);
#endif
    // clang-format on
}

void tst_hidfw_run::secondInterruptionEndsAtOnce()
{
    // The erase never returns: the deferred interruption would wait for ever.
#ifndef Q_OS_WIN
    QFETCH(int, firstSig);
    QFETCH(int, secondSig);
    run_folder f(kQuick + "[device]\nerase_hangs = 1\n");
    QProcess p;
    QByteArray out;
    QVERIFY2(startHungRun(p, f, out), out.constData());
    QTRY_VERIFY(!f.trace().filter(QRegularExpression("^dcEraseRom .* ret=none$")).isEmpty());
    ::kill(pid_t(p.processId()), firstSig);
    QVERIFY2(!p.waitForFinished(300), "the first interruption is deferred");
    ::kill(pid_t(p.processId()), secondSig);
    QVERIFY2(p.waitForFinished(5000), "the second interruption ends the process");
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + secondSig);
    QCOMPARE(err.count("the upgrade goes on to its end first"), 1);
    QVERIFY2(err.contains("may be left in its bootloader"), err.constData());
    QVERIFY2(err.contains("run the upgrade again to recover it"), err.constData());
    QVERIFY(f.fileUnchanged());
#endif
}

void tst_hidfw_run::outputEncodings_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("toFile");  // stdout to a file, else a pipe
    // clang-format off
    QTest::newRow("text to a file") << false << true;
    QTest::newRow("text to a pipe") << false << false;
    QTest::newRow("JSON to a pipe") << true  << false;
    QTest::newRow("JSON to a file") << true  << true;
    // clang-format on
}

// Text for people goes to a file or a pipe in the locale's encoding, JSON in
// UTF-8 whatever the locale; and the refused file is named as the system
// writes a path. Under Wine a child takes the session's locale (its ANSI
// code page, such as windows-1252), whatever its LANG: the test's own.
// Under a Chinese locale there (GBK) scripts/test-windows.sh runs hidfw.exe.
void tst_hidfw_run::outputEncodings()
{
    QFETCH(bool, json);
    QFETCH(bool, toFile);
    run_folder f(kInstant + "[device]\n");
    QProcessEnvironment env = f.environment();
#ifdef Q_OS_WIN
    QTextCodec *encoding = QTextCodec::codecForLocale();
#else
    env.insert("LC_ALL", "C.UTF-8");
    QTextCodec *encoding = QTextCodec::codecForName("UTF-8");
#endif
    const QString missing = f.path("missing.bin");
    QStringList args{"upgrade", missing, "--lang", "zh"};
    if (json)
        args << "--json";
    QProcess p;
    p.setProcessEnvironment(env);
    const QString outFile = f.path("out.txt");
    if (toFile)
        p.setStandardOutputFile(outFile);
    p.start(program(), args);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 3);
    const QByteArray out = toFile ? fixture::readFile(outFile) : p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    // The table's text for an unreadable file, and hidfw's closing line.
    const QString refused = QStringLiteral("升级文件读取失败。。。。。");
    if (json) {
        QTextCodec::ConverterState state;
        QTextCodec::codecForName("UTF-8")->toUnicode(out.constData(), out.size(), &state);
        QCOMPARE(state.invalidChars, 0);
        QCOMPARE(lastJson(out, "result").value("text").toString(), refused);
        return;
    }
    QVERIFY2(out.contains(encoding->fromUnicode(refused)), out.constData());
    QVERIFY2(out.endsWith(encoding->fromUnicode(QStringLiteral("升级失败。")) + '\n'), out.constData());
    QVERIFY2(err.contains(encoding->fromUnicode(QDir::toNativeSeparators(missing) + QStringLiteral(": "))),
             err.constData());
}

void tst_hidfw_run::closedStreamsGetTheNullDevice_data()
{
    // clang-format off
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<int>("fd");
#ifdef Q_OS_WIN
    POSIX_ONLY("descriptors closed by the shell");
#else
    QTest::newRow("stdin closed") << "<&-" << 0;
    QTest::newRow("stdout closed") << ">&-" << 1;
    QTest::newRow("stderr closed") << "2>&-" << 2;
    QTest::newRow("all three closed") << "<&- >&- 2>&-" << 1;
#endif
    // clang-format on
}

void tst_hidfw_run::closedStreamsGetTheNullDevice()
{
    // What the closed descriptor is while the run waits for the device: the
    // null device, never one the process opened for itself.
#ifndef Q_OS_WIN
    QFETCH(QString, redirect);
    QFETCH(int, fd);
    run_folder f(kQuick + "[device]\n");
    QProcess p;
    p.setProcessEnvironment(f.environment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start("sh",
            QStringList{"-c", QString("exec \"$0\" \"$@\" %1").arg(redirect), program()} + f.upgradeArgs());
    QVERIFY(p.waitForStarted());
    const QString link = QString("/proc/%1/fd/%2").arg(p.processId()).arg(fd);
    // Once the device library has been loaded (the trace has its first call).
    QTRY_VERIFY_WITH_TIMEOUT(!f.trace().isEmpty(), 20000);
    QCOMPARE(QFile::symLinkTarget(link), QString("/dev/null"));
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(f.flashHoldsImage());
#endif
}

void tst_hidfw_run::searchOrder_data()
{
    QTest::addColumn<int>("index");
    for (const update_places::row &r : update_places::kRows)
        QTest::newRow(r.name) << int(&r - update_places::kRows);
}

// Without FILE, hidfw takes the file the window takes (update_places.h, the
// rows tst_upgrade_file runs the window on), never the working directory's;
// when no place holds one, it names them all, in order, in its text and in
// its JSON result, and says how to take the working directory's.
void tst_hidfw_run::searchOrder()
{
    QFETCH(int, index);
    const update_places::row &r = update_places::kRows[index];
    if (const char *why = update_places::cannotRunHere(r))
        QSKIP(why);
    run_folder f(kInstant + "[device]\n");
    QTemporaryDir base;
    const QString root = QDir(base.path()).canonicalPath();
    const QString programDir = root + "/program";
    QVERIFY(QDir().mkpath(programDir));
    const QFileInfo built(program());
    const QString copy = programDir + "/" + built.fileName();
    const QString library = library_location::deviceLibraryName();
    QVERIFY(QFile::copy(built.filePath(), copy));
    QVERIFY(QFile::copy(built.dir().filePath(library), programDir + "/" + library));
    const update_places::layout l = update_places::lay(r, root, programDir);
    QVERIFY(l.write(r));
    QProcessEnvironment env = f.environment();
    env.insert("LC_ALL", "C.UTF-8");
    l.apply(env);

    QStringList places;
    for (const QString &place : l.places)
        places << QDir::toNativeSeparators(place);
    const QString looked = "no update.bin found; looked for " + places.join(", ") + ", in this order";
    const QString workingDir =
        "the update.bin in the working directory is never taken; to use it, name it: hidfw upgrade ./update.bin";
    const bool cwdHolds = r.held & update_places::WorkingDir;
    for (const bool json : {false, true}) {
        QStringList args{"upgrade", "--lang", "en"};
        if (json)
            args << "--json";
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(l.work);
#ifdef Q_OS_WIN
        p.start(copy, args);
#else
        p.start("sh", QStringList{"-c", update_places::kShell, "sh", copy} + args);
#endif
        QVERIFY2(p.waitForFinished(60000), qPrintable(p.errorString()));
        QCOMPARE(p.exitCode(), 3);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QStringList err = QString::fromUtf8(p.readAllStandardError()).split('\n');
        if (json) {
            const QString reason = lastJson(out.toUtf8(), "result").value("reason").toString();
            if (!l.taken.isEmpty())
                QCOMPARE(reason, QString("wrong image code"));  // the JSON's reason keeps its key
            else
                QCOMPARE(reason, cwdHolds ? looked + "; " + workingDir : looked);
        } else if (!l.taken.isEmpty()) {
            QVERIFY2(err.contains("hidfw: " + QDir::toNativeSeparators(l.taken)
                                  + ": not an upgrade file for this device: its image code is not 4118"),
                     qPrintable(err.join('\n')));
        } else {
            QVERIFY2(err.contains("hidfw: " + looked), qPrintable(err.join('\n')));
            QCOMPARE(err.contains("hidfw: " + workingDir), cwdHolds);
        }
    }
    QCOMPARE(f.traceError(), QString());
    QVERIFY(f.trace().filter(QRegularExpression("^dcEraseRom")).isEmpty());
}

void tst_hidfw_run::simulatorFileNotWritable_data()
{
    // A file of the simulated library that names something it cannot or
    // must not write: said once on stderr, and the run goes on without it.
    // `said`: the line, %1 standing for the path.
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>(
        "kind");  // fifo, folder, device (/dev/full; NUL on Windows), read-only, missing folder
    QTest::addColumn<QString>("said");
#ifdef Q_OS_WIN
    const QString denied, missing;  // the system's words, in the system's language
#else
    const QString denied = "Permission denied)", missing = "No such file or directory)";
#endif
    // clang-format off
    QTest::newRow("trace: a FIFO")           << "LIBDC_SIM_TRACE" << "fifo"           << "libdc-sim: trace %1 not written (a FIFO, not a regular file); the library goes on without a trace";
    QTest::newRow("trace: a folder")         << "LIBDC_SIM_TRACE" << "folder"         << "libdc-sim: trace %1 not written (a folder, not a regular file); the library goes on without a trace";
    QTest::newRow("trace: a device")         << "LIBDC_SIM_TRACE" << "device"         << "libdc-sim: trace %1 not written (a device, not a regular file); the library goes on without a trace";
    QTest::newRow("trace: a read-only file") << "LIBDC_SIM_TRACE" << "read-only"      << "libdc-sim: trace %1 not written (" + denied;
    QTest::newRow("trace: no such folder")   << "LIBDC_SIM_TRACE" << "missing folder" << "libdc-sim: trace %1 not written (" + missing;
    QTest::newRow("flash: a FIFO")           << "LIBDC_SIM_FLASH" << "fifo"           << "libdc-sim: flash dump %1 not written (a FIFO, not a regular file); the library goes on without one";
    QTest::newRow("flash: a read-only file") << "LIBDC_SIM_FLASH" << "read-only"      << "libdc-sim: flash dump %1 not written (" + denied;
    QTest::newRow("state: a FIFO")           << "LIBDC_SIM_STATE" << "fifo"           << "libdc-sim: state file %1 not used (a FIFO, not a regular file); starting afresh, and the state lasts as long as the process";
    QTest::newRow("state: a folder")         << "LIBDC_SIM_STATE" << "folder"         << "libdc-sim: state file %1 not used (a folder, not a regular file); starting afresh, and the state lasts as long as the process";
    QTest::newRow("state: no such folder")   << "LIBDC_SIM_STATE" << "missing folder" << "libdc-sim: state file %1 not written (%1.tmp: " + missing;
    // clang-format on
}

void tst_hidfw_run::simulatorFileNotWritable()
{
    QFETCH(QString, variable);
    QFETCH(QString, kind);
    QFETCH(QString, said);
    run_folder f(kInstant + "[device]\n");
    QString target = f.path(kind);
    QString programFile = program();
    QStringList args = f.upgradeArgs();
    if (kind == "fifo") {
        POSIX_ONLY("FIFOs");
#ifndef Q_OS_WIN
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
#endif
    } else if (kind == "device") {
#ifdef Q_OS_WIN
        target = QStringLiteral("NUL");
#else
        target = QStringLiteral("/dev/full");
#endif
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(target));
    } else if (kind == "missing folder") {
        target = f.path("missing/file");
    } else {
        QVERIFY(fixture::writeFile(target, "kept"));
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadOther));
#ifdef Q_OS_WIN
        // Wine run as root writes a read-only file all the same.
        if (QFile probe(target); probe.open(QIODevice::WriteOnly | QIODevice::Append))
            QSKIP("this system lets the user write a read-only file");
#else
        // Root writes a read-only file all the same, but not without the
        // capability to override file permissions.
        if (::geteuid() == 0) {
            if (QStandardPaths::findExecutable("setpriv").isEmpty())
                QSKIP("a read-only file for root needs setpriv");
            args.prepend(programFile);
            args.prepend("--bounding-set=-dac_override,-dac_read_search");
            programFile = QStandardPaths::findExecutable("setpriv");
        }
#endif
    }
    QProcessEnvironment env = f.environment();
    env.insert(variable, target);
    const run_output r = runProgram(programFile, args, env, 30000);
    // Never waits on the file; the upgrade takes its course.
    QVERIFY2(r.finished, r.err.constData());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QStringList lines;
    for (const QString &l : QString::fromUtf8(r.err).split('\n'))
        if (l.startsWith("libdc-sim:"))
            lines << l;
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QString(said).replace("%1", target)), qPrintable(lines[0]));
    if (variable != "LIBDC_SIM_FLASH")
        QVERIFY(f.flashHoldsImage());
    if (variable != "LIBDC_SIM_TRACE")
        QVERIFY(!f.trace().filter(QRegularExpression("^dcFinishUpdateRom .* ret=0$")).isEmpty());
    if (kind == "read-only")
        QCOMPARE(fixture::readFile(target), QByteArray("kept"));
}

QTEST_GUILESS_MAIN(tst_hidfw_run)
#include "tst_hidfw_run.moc"
