// hidfw upgrade's presentation in virtual time: each outcome's exit code and
// closing JSON line, the text lines, and the device report after a run.

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include "console_host.h"
#include "stage_faults.h"
#include "upgrade_fakes.h"
#include "upgrade_fixture.h"

namespace {

const QString kIdent = QStringLiteral("TRV-KOB-V1.1.0.0-2.05");
constexpr int kPayloadSize = 4100;

struct console_run
{
    QByteArray out;
    int exitCode = -1;
    QList<QJsonObject> lines;

    QJsonObject last(const QString &event) const
    {
        QJsonObject found;
        for (const QJsonObject &o : lines)
            if (o.value("event") == event)
                found = o;
        return found;
    }
};

// One run of the sequence with hidfw's presentation over a scripted device.
console_run runConsole(const QString &file, fx::scripted_device &device, bool json)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    fx::virtual_waiter waiter;
    hidfw::console_host host(file, json, &buffer, &waiter);
    upgrade_sequence seq(host, device);
    const run_result result = seq.run();
    console_run r;
    r.exitCode = plan::exitCodeOf(result.outcome);
    host.finish(result, r.exitCode, false, false);
    r.out = buffer.data();
    for (const QByteArray &line : r.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            r.lines << o;
    }
    return r;
}

}  // namespace

class tst_hidfw_console : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void textLines();
    void deviceReport_data();
    void deviceReport();

private:
    QTemporaryDir dir;
    QString file;
};

void tst_hidfw_console::initTestCase()
{
    lng::loadTables();
    lng::selector = lng::English;
    file = dir.filePath("update.bin");
    QByteArray payload(kPayloadSize, 'p');
    QVERIFY(fixture::writeFile(file, fixture::updateFile(4118, kIdent, payload.size(), payload, 0x1234)));
}

void tst_hidfw_console::outcomes_data()
{
    stage_faults::addColumnsAndRows();
}

void tst_hidfw_console::outcomes()
{
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(QString, key);
    QFETCH(int, percent);
    // The exit codes and names are what scripts rely on: spelled out here.
    const QMap<int, QPair<int, QString>> expected = {
        {int(upgrade_outcome::FileUnusable), {3, "file"}},
        {int(upgrade_outcome::NoTarget), {4, "no-target"}},
        {int(upgrade_outcome::BootloaderNotFound), {5, "bootloader-not-found"}},
        {int(upgrade_outcome::EraseFailed), {6, "erase"}},
        {int(upgrade_outcome::WriteFailed), {7, "write"}},
        {int(upgrade_outcome::CheckFailed), {8, "check"}},
    };
    fx::scripted_device device;
    device.list = fx::makeList({{"TRV-KOB-V1.1.0.0", fx::kAppPath, "aux"}});
    stage_faults::apply(fault, device, kPayloadSize);
    const console_run r = runConsole(fault == "file" ? dir.filePath("missing.bin") : file, device, true);

    QCOMPARE(r.exitCode, expected.value(outcome).first);
    const QJsonObject end = r.last("result");
    QCOMPARE(end.value("outcome").toString(), expected.value(outcome).second);
    QCOMPARE(end.value("exit_code").toInt(), r.exitCode);
    QCOMPARE(end.value("percent").toInt(), percent);
    QCOMPARE(end.value("key").toString(), key);
    QCOMPARE(end.value("text").toString(),
             lng::text(reinterpret_cast<const char16_t *>(key.utf16())).trimmed());
    QCOMPARE(end.value("interrupted").toBool(), false);
    // The library's answer to the failing call, when there was one.
    if (fault == "file" || fault == "target")
        QVERIFY(end.value("library_result").isNull());
    else
        QCOMPARE(end.value("library_result").toInt(), int(fx::scripted_device::kFailCode));
    if (fault == "file")
        QCOMPARE(end.value("reason").toString(), QString("not found"));
}

void tst_hidfw_console::textLines()
{
    fx::scripted_device device;
    device.list = fx::makeList({{"TRV-KOB-V1.1.0.0", fx::kAppPath, "aux"}});
    const console_run r = runConsole(file, device, false);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts),
             QStringList({"   0%  Lookup Upgrade Device...", "   2%  Find Upgrade File...",
                          "   8%  Switch To Bootloader Mode....",
                          "  10%  Looking For Equipment.Please Wait....", "  75%  Erase...",
                          "  80%  Start Write Data", "  85%  Start Check Data...", "  90%  Reboot Device....",
                          " 100%  Success!", "Upgrade succeeded."}));
}

void tst_hidfw_console::deviceReport_data()
{
    // clang-format off
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("shown");
    using S = upgrade_check::device_state;
    QTest::newRow("back, text") << false << int(S::Back) << "The device is back in application mode: NEW\\x1b[1m\n";
    QTest::newRow("bootloader, text") << false << int(S::InBootloader) << "The device did not recover: it is still in its bootloader. Run the upgrade again.\n";
    QTest::newRow("missing, text") << false << int(S::Missing) << "The device did not come back. If it does not show up, run the upgrade again.\n";
    QTest::newRow("back, JSON") << true << int(S::Back) << "{\"event\":\"device\",\"id_text\":\"NEW\\u001b[1m\",\"recovered\":true,\"state\":\"application\"}\n";
    QTest::newRow("bootloader, JSON") << true << int(S::InBootloader) << "{\"event\":\"device\",\"id_text\":\"NEW\\u001b[1m\",\"recovered\":false,\"state\":\"bootloader\"}\n";
    QTest::newRow("missing, JSON") << true << int(S::Missing) << "{\"event\":\"device\",\"recovered\":false,\"state\":\"missing\"}\n";
    QTest::newRow("cannot tell, text") << false << int(S::Unknown)
                                       << "Cannot tell whether the upgraded device came back: no device listed "
                                          "now can be tied to this run.\n";
    QTest::newRow("cannot tell, JSON") << true << int(S::Unknown) << "{\"event\":\"device\",\"recovered\":false,\"state\":\"unknown\"}\n";
    // clang-format on
}

void tst_hidfw_console::deviceReport()
{
    QFETCH(bool, json);
    QFETCH(int, state);
    QFETCH(QString, shown);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    hidfw::console_host host(file, json, &buffer);
    upgrade_check::device_after after;
    after.state = upgrade_check::device_state(state);
    after.index = after.state == upgrade_check::device_state::Missing
                          || after.state == upgrade_check::device_state::Unknown
                      ? -1
                      : 0;
    after.id_text = after.index >= 0 ? QStringLiteral("NEW\x1b[1m") : QString();
    host.reportDevice(after);
    QCOMPARE(QString::fromUtf8(buffer.data()), shown);
}

QTEST_GUILESS_MAIN(tst_hidfw_console)
#include "tst_hidfw_console.moc"
