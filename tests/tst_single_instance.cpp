// The single-instance guard, with the real program.

#include <QProcess>
#include <QtTest>

#ifdef Q_OS_WIN
#include <QSharedMemory>
#else
#include <QScopeGuard>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/single_instance.h"

class tst_single_instance : public QObject
{
    Q_OBJECT

private slots:
    void secondCopyLeavesAtOnce();
    void killedCopyDoesNotBlockNextStart();
    void otherUsersCopyNeitherBlocksNorIsBlocked();
    void otherUsersRuntimeFolderDoesNotStopStart();

private:
    QString program() const { return qEnvironmentVariable("ORVANTA_PROGRAM"); }
    bool startFirst(QProcess &p);
    bool startFirstAs(QProcess &p, const QString &user);
};

namespace {

#ifdef Q_OS_WIN
// Whether the marker segment named `key` exists. The probe is attached only
// for the moment it looks.
bool lockHeld(const QString &key)
{
    QSharedMemory probe(key);
    return probe.attach(QSharedMemory::ReadOnly);
}
#else
// Whether someone holds the lock on the marker file at `path`, seen from
// outside (/proc/locks), without taking a lock of our own that a starting
// copy could run into.
bool lockHeld(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QString inode = QStringLiteral(":%1").arg(qulonglong(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(' ');
        if (fields.size() > 5 && fields.at(1) == QLatin1String("FLOCK") && fields.at(5).endsWith(inode))
            return true;
    }
    return false;
}
#endif

// Waits until the copy `p` holds the marker at `path`; false when it ends first.
bool holdsMarker(QProcess &p, const QString &path)
{
    if (!p.waitForStarted(5000))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        if (p.state() != QProcess::Running)
            return false;
        if (lockHeld(path))
            return true;
        p.waitForFinished(20);
    }
    return false;
}

}  // namespace

// Runs the program as `user` (root only), with a clean environment.
bool tst_single_instance::startFirstAs(QProcess &p, const QString &user)
{
    p.start(QStringLiteral("setpriv"), {"--reuid=" + user, "--regid=nogroup", "--clear-groups", "--reset-env",
                                        "env", "QT_QPA_PLATFORM=offscreen", program()});
    // Without XDG_RUNTIME_DIR, the user's runtime folder is /tmp/runtime-<user>.
    return holdsMarker(p, QStringLiteral("/tmp/runtime-%1/orvanta_tools.lock").arg(user));
}

bool tst_single_instance::startFirst(QProcess &p)
{
    p.start(program(), QStringList());
    // The first copy holds the marker once it is up; it never exits by itself.
    return holdsMarker(p, single_instance().location());
}

void tst_single_instance::secondCopyLeavesAtOnce()
{
    QProcess first;
    QVERIFY(startFirst(first));

    QProcess second;
    QElapsedTimer t;
    t.start();
    second.start(program(), QStringList());
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(t.elapsed() < 4000, "the second copy must end at once");
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();  // the offscreen copy has no window to close on Windows
    first.waitForFinished(5000);
}

void tst_single_instance::killedCopyDoesNotBlockNextStart()
{
    QProcess first;
    QVERIFY(startFirst(first));
    first.kill();
    QVERIFY(first.waitForFinished(5000));

    QProcess next;
    QVERIFY2(startFirst(next), "a new start must run after a killed copy");
    next.kill();
    next.waitForFinished(5000);
}

void tst_single_instance::otherUsersCopyNeitherBlocksNorIsBlocked()
{
#ifdef Q_OS_WIN
    QSKIP("a copy as another user through setpriv: POSIX only, not on Windows");
#else
    if (::geteuid() != 0)
        QSKIP("only root can start a copy as another user");
#endif
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed");
    QProcess probe;
    probe.start(QStringLiteral("setpriv"),
                {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "test", "-x", program()});
    if (!probe.waitForFinished(5000) || probe.exitCode() != 0)
        QSKIP("the program is out of reach of the user nobody");

    QProcess mine;
    QVERIFY(startFirst(mine));
    // Another user's copy runs beside this user's one...
    QProcess theirs;
    QVERIFY2(startFirstAs(theirs, QStringLiteral("nobody")), "another user's copy must run");
    // ...and, killed, leaves nothing that blocks anyone.
    theirs.kill();
    QVERIFY(theirs.waitForFinished(5000));
    mine.kill();
    QVERIFY(mine.waitForFinished(5000));
    QProcess next;
    QVERIFY2(startFirst(next), "a start after another user's killed copy must run");
    QProcess theirsAgain;
    QVERIFY2(startFirstAs(theirsAgain, QStringLiteral("nobody")), "a start of theirs must run again");
    theirsAgain.kill();
    theirsAgain.waitForFinished(5000);
    next.kill();
    next.waitForFinished(5000);
}

void tst_single_instance::otherUsersRuntimeFolderDoesNotStopStart()
{
    // Without XDG_RUNTIME_DIR, Qt's runtime folder is $TMPDIR/runtime-$USER,
    // which another user can create first.
#ifdef Q_OS_WIN
    QSKIP("runtime folders and other users' files: POSIX only, not on Windows");
#else
    if (::geteuid() != 0)
        QSKIP("only root can make a folder that belongs to another user");
    QTemporaryDir tmp, home;
    const passwd *me = ::getpwuid(::geteuid());
    QVERIFY(me);
    const QString theirs =
        tmp.filePath(QStringLiteral("runtime-%1").arg(QString::fromLocal8Bit(me->pw_name)));
    QVERIFY(QDir().mkdir(theirs));
    QVERIFY(::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);
    QVERIFY(::chmod(QFile::encodeName(theirs).constData(), 0700) == 0);

    const QByteArray saved[] = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR"), qgetenv("HOME")};
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_RUNTIME_DIR", saved[0]);
        qputenv("TMPDIR", saved[1]);
        qputenv("HOME", saved[2]);
    });
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("HOME", QFile::encodeName(home.path()));

    single_instance first;
    QVERIFY2(first.acquire(), qPrintable("no marker at " + first.location()));
    QVERIFY2(!first.location().startsWith(tmp.path()), qPrintable(first.location()));
    // A copy that really runs still stops the next start.
    single_instance second;
    QVERIFY(!second.acquire());
#endif
}

QTEST_GUILESS_MAIN(tst_single_instance)
#include "tst_single_instance.moc"
