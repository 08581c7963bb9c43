// The host kept up on Linux: the logind inhibitor a run asks the system bus
// for. A bus that never answers, hangs up, or talks nonsense costs a run at
// most the bound and leaves nothing open; a real bus (a private dbus-daemon
// with a stand-in logind) gives an inhibitor that lasts until it is let go.

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "hidfw_runner.h"
#include "host/run_guard.h"

using inhibitor = system_host_awake::inhibitor;
Q_DECLARE_METATYPE(inhibitor)

// For QCOMPARE's message.
char *toString(const inhibitor &i)
{
    const char *names[] = {"Held", "NotOffered", "NoAnswer", "Refused"};
    return qstrdup(names[int(i)]);
}

namespace {

// Far above the bound: a hang guard, not a speed test.
constexpr qint64 kHangGuardMs = 5000;

// A Unix socket in `path` that plays a broken bus to whoever connects.
class fake_bus
{
public:
    enum mode {
        Silent,          // accepts and never answers
        ClosesAtOnce,    // accepts and hangs up
        Garbage,         // sends bytes that are no authentication line
        GarbageMessage,  // authenticates, then a message whose string runs past its end
        HugeMessage,     // authenticates, then a message announcing 2 GiB
    };

    fake_bus(const QString &path, mode m) : m(m)
    {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(sa.sun_path, name.constData(), size_t(name.size()));
        ok = listener >= 0 && size_t(name.size()) < sizeof sa.sun_path && ::pipe2(stop, O_CLOEXEC) == 0
             && ::bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0
             && ::listen(listener, 8) == 0;
        if (ok)
            thread = std::thread([this] { serve(); });
    }
    ~fake_bus()
    {
        if (thread.joinable()) {
            const char c = 0;
            (void)!::write(stop[1], &c, 1);
            thread.join();
        }
        for (const int fd : {listener, stop[0], stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    fake_bus(const fake_bus &) = delete;
    fake_bus &operator=(const fake_bus &) = delete;

    bool ok = false;

private:
    void serve()
    {
        std::vector<int> clients;
        for (;;) {
            pollfd p[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                break;
            if (p[1].revents)
                break;
            if (!(p[0].revents & POLLIN))
                continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (m == ClosesAtOnce) {
                ::close(fd);
                continue;
            }
            const QByteArray reply = answer();
            (void)!::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            clients.push_back(fd);  // open until the bus goes
        }
        for (const int fd : clients)
            ::close(fd);
    }

    QByteArray answer() const
    {
        const QByteArray authenticated = "OK 0123456789abcdef0123456789abcdef\r\nAGREE_UNIX_FD\r\n";
        switch (m) {
        case Garbage:
            // More than libdbus keeps of an unfinished authentication line
            // (16 KiB): less, and it waits for the rest, costing the bound.
            return QByteArray(64 * 1024, char(0xa5));
        case GarbageMessage:
            return authenticated
                   + QByteArray::fromHex("6c020001"  // little-endian method return, version 1
                                         "00000000"  // no body
                                         "01000000"  // serial 1
                                         "10000000"  // 16 bytes of header fields
                                         "04017300"  // the error name, a string
                                         "ffffff00"  // of 16 MiB
                                         "00000000"
                                         "00000000");
        case HugeMessage:
            return authenticated
                   + QByteArray::fromHex("6c020001"  // little-endian method return, version 1
                                         "ffffff7f"  // a body of 2 GiB
                                         "01000000"  // serial 1
                                         "00000000");
        default:
            return QByteArray();
        }
    }

    mode m;
    int listener = -1;
    int stop[2] = {-1, -1};
    std::thread thread;
};

// The process's open descriptors.
QSet<QString> openDescriptors()
{
    const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    return QSet<QString>(names.begin(), names.end());
}

// A bus of its own: dbus-daemon on a socket in a temporary folder, where
// anyone may own any name.
struct private_bus
{
    QTemporaryDir dir;
    QProcess daemon;
    QString address;

    bool start()
    {
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        fixture::writeFile(config,
                           QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                                          "Configuration 1.0//EN\"\n"
                                          " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                          "busconfig.dtd\">\n"
                                          "<busconfig>\n"
                                          "  <type>session</type>\n"
                                          "  <listen>unix:path=%1</listen>\n"
                                          "  <auth>EXTERNAL</auth>\n"
                                          "  <policy context=\"default\">\n"
                                          "    <allow send_destination=\"*\"/>\n"
                                          "    <allow receive_sender=\"*\"/>\n"
                                          "    <allow own=\"*\"/>\n"
                                          "  </policy>\n"
                                          "</busconfig>\n")
                               .arg(dir.filePath(QStringLiteral("bus")))
                               .toUtf8());
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(10000))
            return false;
        QByteArray line;
        while (!line.contains('\n') && daemon.waitForReadyRead(10000))
            line += daemon.readAllStandardOutput();
        address = QString::fromUtf8(line.trimmed());
        return !address.isEmpty();
    }
    ~private_bus()
    {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};

// The stand-in logind's lines so far, read until `line` shows (or `ms` pass).
bool waitForLine(QProcess &p, QByteArray &seen, const QByteArray &line, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!seen.split('\n').contains(line)) {
        if (t.elapsed() > ms || !p.waitForReadyRead(int(qMax<qint64>(1, ms - t.elapsed()))))
            return seen.split('\n').contains(line);
        seen += p.readAllStandardOutput();
    }
    return true;
}

}  // namespace

class tst_logind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void brokenBusCostsAtMostTheBound_data();
    void brokenBusCostsAtMostTheBound();
    void realBus_data();
    void realBus();
    void hidfwGoesOnWithoutAnswer_data();
    void hidfwGoesOnWithoutAnswer();
};

void tst_logind::initTestCase()
{
    // Without the module beside the test, hold() would ask nothing at all.
    QVERIFY2(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/liborvanta_logind.so")),
             "liborvanta_logind.so must be beside the test");
}

void tst_logind::cleanup()
{
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

void tst_logind::brokenBusCostsAtMostTheBound_data()
{
    // clang-format off
    QTest::addColumn<int>("mode");  // a fake_bus::mode, or -1 for no socket at all
    QTest::addColumn<inhibitor>("expected");
    QTest::newRow("accepts, never answers")      << int(fake_bus::Silent)         << inhibitor::NoAnswer;
    QTest::newRow("accepts, closes at once")     << int(fake_bus::ClosesAtOnce)   << inhibitor::Refused;
    QTest::newRow("no such socket")              << -1                            << inhibitor::NotOffered;
    QTest::newRow("answers garbage")             << int(fake_bus::Garbage)        << inhibitor::Refused;
    QTest::newRow("garbage after the handshake") << int(fake_bus::GarbageMessage) << inhibitor::Refused;
    QTest::newRow("a message of 2 GiB")          << int(fake_bus::HugeMessage)    << inhibitor::Refused;
    // clang-format on
}

// The whole conversation is bounded: connection, authentication, Hello and
// Inhibit. Whatever the bus does, hold() returns, the run goes on without an
// inhibitor, and no descriptor is left open.
void tst_logind::brokenBusCostsAtMostTheBound()
{
    QFETCH(int, mode);
    QFETCH(inhibitor, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("system_bus_socket"));
    QSet<QString> before;
    {
        std::unique_ptr<fake_bus> bus;
        if (mode >= 0) {
            bus = std::make_unique<fake_bus>(path, fake_bus::mode(mode));
            QVERIFY(bus->ok);
        }
        before = openDescriptors();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(path));
        system_host_awake awake;
        QElapsedTimer t;
        t.start();
        awake.hold(QString());
        const qint64 took = t.elapsed();
        QVERIFY2(took < kHangGuardMs, qPrintable(QStringLiteral("hold() took %1 ms").arg(took)));
        QCOMPARE(awake.inhibitorState(), expected);
        awake.release();
    }
    const QSet<QString> left = openDescriptors() - before;
    QVERIFY2(left.isEmpty(), qPrintable(QStringList(left.values()).join(QLatin1Char(' '))));
}

void tst_logind::realBus_data()
{
    // clang-format off
    QTest::addColumn<QString>("logind");  // the stand-in's mode, empty for none on the bus
    QTest::addColumn<inhibitor>("expected");
    QTest::newRow("logind answers") << "answers" << inhibitor::Held;
    QTest::newRow("logind silent")  << "silent"  << inhibitor::NoAnswer;
    QTest::newRow("logind refuses") << "refuses" << inhibitor::Refused;
    QTest::newRow("no logind")      << QString() << inhibitor::NotOffered;
    // clang-format on
}

// Through a real dbus-daemon: the inhibitor is asked for as the run needs
// it (block mode, sleep, shutdown, idle and the lid switch) and held until
// release(); a logind that never answers costs the bound, one that refuses
// or is not there gives no inhibitor.
void tst_logind::realBus()
{
    QFETCH(QString, logind);
    QFETCH(inhibitor, expected);
    private_bus bus;
    QVERIFY2(bus.start(), "dbus-daemon (scripts/deps.sh installs it) must start");
    QProcess fake;
    QByteArray seen;
    if (!logind.isEmpty()) {
        fake.start(qEnvironmentVariable("FAKE_LOGIND"), {bus.address, logind});
        QVERIFY2(waitForLine(fake, seen, "ready"), seen.constData());
    }
    const QSet<QString> before = openDescriptors();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
    {
        system_host_awake awake;
        QElapsedTimer t;
        t.start();
        awake.hold(QString());
        QVERIFY(t.elapsed() < kHangGuardMs);
        QCOMPARE(awake.inhibitorState(), expected);
        if (!logind.isEmpty())
            QVERIFY2(waitForLine(fake, seen,
                                 "inhibit sleep:shutdown:idle:handle-lid-switch|orvanta_tools|A firmware "
                                 "upgrade is being written to the device|block"),
                     seen.constData());
        if (expected == inhibitor::Held) {
            QVERIFY(!waitForLine(fake, seen, "released", 300));
            awake.release();
            QVERIFY2(waitForLine(fake, seen, "released"), seen.constData());
        }
    }
    QVERIFY((openDescriptors() - before).isEmpty());
    if (!logind.isEmpty()) {
        fake.kill();
        fake.waitForFinished(5000);
    }
}

void tst_logind::hidfwGoesOnWithoutAnswer_data()
{
    // clang-format off
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("note");
    QTest::newRow("text")  << "en" << false << "hidfw: no sleep inhibitor: the system bus did not answer within 2 s; the machine may sleep or shut down during the run";
    QTest::newRow("JSON")  << "en" << true  << "hidfw: no sleep inhibitor: the system bus did not answer within 2 s; the machine may sleep or shut down during the run";
    QTest::newRow("zh")    << "zh" << false << "hidfw: 没有防止休眠的锁：系统总线在 2 秒内没有应答；运行期间本机可能会休眠或关机";
    // clang-format on
}

// `hidfw upgrade` with a system bus that never answers: the run goes on,
// succeeds, and says once on stderr that nothing keeps the machine up.
void tst_logind::hidfwGoesOnWithoutAnswer()
{
    QFETCH(QString, language);
    QFETCH(bool, json);
    QFETCH(QString, note);
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("system_bus_socket"));
    fake_bus bus(socket, fake_bus::Silent);
    QVERIFY(bus.ok);
    hidfw_test::run_folder f(hidfw_test::kInstant + "[device]\n");
    QProcessEnvironment env = f.environment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket);
    env.remove("LC_ALL");
    env.insert("LANG", "C.UTF-8");
    QStringList args{"upgrade", f.path("update.bin"), "--lang", language};
    if (json)
        args << "--json";
    const hidfw_test::run_output r = hidfw_test::run(args, env, 30000);
    QVERIFY2(r.finished, "hidfw did not end");
    QCOMPARE(r.exitCode, 0);
    QVERIFY(f.flashHoldsImage());
    const QStringList err = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
    // Once, and in full.
    QCOMPARE(err.filter(note.left(16)), QStringList{note});
    if (json)
        QCOMPARE(hidfw_test::lastJson(r.out, "result").value("outcome").toString(),
                 QStringLiteral("success"));
}

QTEST_GUILESS_MAIN(tst_logind)
#include "tst_logind.moc"
