#pragma once
// Running hidfw as a process, and a folder for one simulated device that
// outlives the runs: its update.bin, scenario, state file, trace and flash
// dump. Shared by every suite that runs the program.

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <zlib.h>

#include "sim_trace.h"
#include "upgrade_fixture.h"

namespace hidfw_test {

// The program under test, from the suite's environment: hidfw, or the build
// with shortened pauses where a suite runs whole upgrades.
inline QString program()
{
    return qEnvironmentVariable("HIDFW_PROGRAM");
}

// Each line of `out` that is a JSON object.
inline QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            lines << o;
    }
    return lines;
}

// The last JSON line of `out`, or the last one of `event` when given.
inline QJsonObject lastJson(const QByteArray &out, const QString &event = QString())
{
    QJsonObject last;
    for (const QJsonObject &o : jsonLines(out))
        if (event.isEmpty() || o.value("event").toString() == event)
            last = o;
    return last;
}

struct run_output
{
    bool finished = false;  // ended by itself within the time, not killed
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `programFile` with `args` to its end (at most `timeoutMs`, then it
// is killed), in `workingDir` when one is given.
inline run_output runProgram(const QString &programFile, const QStringList &args,
                             const QProcessEnvironment &env, int timeoutMs = 60000,
                             const QString &workingDir = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(programFile, args);
    run_output r;
    QElapsedTimer took;
    took.start();
    r.finished = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit;
    // How a run that did not end by itself ended, for the failure's message:
    // never started, crashed (on Windows: ended with an NTSTATUS error code)
    // or still running at the time limit.
    QByteArray how;
    if (!r.finished)
        how =
            QStringLiteral("[the program did not end by itself: %1 after %2 ms; QProcess error %3 (%4), exit "
                           "status %5, exit code %6]\n")
                .arg(p.state() != QProcess::NotRunning ? QStringLiteral("still running")
                                                       : QStringLiteral("ended"))
                .arg(took.elapsed())
                .arg(int(p.error()))
                .arg(p.errorString())
                .arg(int(p.exitStatus()))
                .arg(p.exitCode())
                .toUtf8();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (r.finished)
        r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = how + p.readAllStandardError();
    return r;
}

// The program under test, as runProgram.
inline run_output run(const QStringList &args,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                      int timeoutMs = 60000, const QString &workingDir = QString())
{
    return runProgram(program(), args, env, timeoutMs, workingDir);
}

// A device that answers at once: no delay for the bootloader or the return.
inline const QByteArray kInstant = "boot_delay_ms = 0\nreturn_delay_ms = 0\n";

// One simulated device in a folder of its own, with an update.bin that the
// tool accepts (5000 bytes of payload by default, ident TRV-KOB-V1.1.0.0-2.05).
struct run_folder
{
    static constexpr int kFlashSize = 65819;
    QTemporaryDir dir;
    QByteArray payload;
    QByteArray file;

    // `scenario`: the simulated device's scenario text, written as it is.
    explicit run_folder(const QByteArray &scenario = QByteArray(), int size = 5000)
    {
        payload.resize(size);
        for (int i = 0; i < size; ++i)
            payload[i] = char((i * 31 + 7) & 0xff);
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef *>(payload.constData()), uInt(size)));
        file = fixture::updateFile(4118, QStringLiteral("TRV-KOB-V1.1.0.0-2.05"), size, payload, crc);
        fixture::writeFile(path("update.bin"), file);
        if (!scenario.isEmpty())
            setScenario(scenario);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    void setScenario(const QByteArray &text) const { fixture::writeFile(path("scenario.txt"), text); }

    // The simulated library's variables for this folder.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LIBDC_SIM_SCENARIO", path("scenario.txt"));
        env.insert("LIBDC_SIM_TRACE", path("trace.txt"));
        env.insert("LIBDC_SIM_FLASH", path("flash.bin"));
        env.insert("LIBDC_SIM_STATE", path("state"));
        return env;
    }
    QStringList upgradeArgs() const { return {"upgrade", path("update.bin"), "--json", "--lang", "en"}; }

    // The calls of the device's trace, one line each (sim_trace.h).
    QStringList trace() const { return sim_trace::calls(path("trace.txt")); }
    // Why the trace's reader refuses it; empty when it reads (or there is
    // none). A check that a call is absent asks this first.
    QString traceError() const
    {
        QString why;
        sim_trace::calls(path("trace.txt"), &why);
        return why;
    }
    // On Windows a library still loaded from an earlier run may be appending
    // an event to the trace just then, and the file refuses removal for that
    // moment: tried again for up to 5 s.
    void clearTrace() const
    {
        QElapsedTimer waited;
        waited.start();
        while (!QFile::remove(path("trace.txt")) && QFile::exists(path("trace.txt"))
               && waited.elapsed() < 5000)
            QThread::msleep(10);
    }
    // The device holds the payload, erased bytes after it.
    bool flashHoldsImage() const
    {
        return fixture::readFile(path("flash.bin"))
               == payload + QByteArray(kFlashSize - payload.size(), char(0xFF));
    }
    bool fileUnchanged() const { return fixture::readFile(path("update.bin")) == file; }
};

}  // namespace hidfw_test
