// The single-instance guard, with the real program.

#include <QProcess>
#include <QtTest>

#include <signal.h>

class tst_single_instance : public QObject
{
    Q_OBJECT

private slots:
    void secondCopyLeavesAtOnce();
    void killedCopyDoesNotBlockNextStart();

private:
    QString program() const { return qEnvironmentVariable("ORVANTA_PROGRAM"); }
    bool startFirst(QProcess &p);
};

bool tst_single_instance::startFirst(QProcess &p)
{
    p.start(program(), QStringList());
    if (!p.waitForStarted(5000))
        return false;
    // The first copy holds the marker once it is up; it never exits by itself.
    return !p.waitForFinished(1500);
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

    first.terminate();
    first.waitForFinished(5000);
}

void tst_single_instance::killedCopyDoesNotBlockNextStart()
{
    QProcess first;
    QVERIFY(startFirst(first));
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));

    QProcess next;
    QVERIFY2(startFirst(next), "a new start must run after a killed copy");
    next.terminate();
    next.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(tst_single_instance)
#include "tst_single_instance.moc"
