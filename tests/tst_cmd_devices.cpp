// hidfw devices: the attached devices of the simulated library, and the
// missing library told on stderr.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "device/library_location.h"
#include "hidfw_runner.h"

class tst_cmd_devices : public QObject
{
    Q_OBJECT

private slots:
    void listsAttachedDevices_data();
    void listsAttachedDevices();
    void listsAsJson();
    void missingLibrary_data();
    void missingLibrary();
};

using hidfw_test::program;
using hidfw_test::run;
using hidfw_test::run_output;

void tst_cmd_devices::listsAttachedDevices_data()
{
    QTest::addColumn<QByteArray>("scenario");  // empty: the library's default device
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");
    QTest::newRow("default device")
        << QByteArray()
        << "0\tTRV-KOB-V1.1.0.0\t\\\\?\\hid#vid_258a&pid_0049&mi_01#8&1f2e3d4c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}\n"
        << "";
    QTest::newRow("two devices, one in its bootloader")
        << QByteArray("[device]\nid_text = ABC\npath = \\\\?\\hid#first\n"
                      "[device]\nmode = boot\n")
        << "0\tABC\t\\\\?\\hid#first\n"
           "1\tTRV-KOB-BOOT\t\\\\?\\hid#vid_258a&pid_ff12#9&2a3b4c5d&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}\n"
        << "";
    QTest::newRow("other usage page not listed") << QByteArray("[device]\nusage_page = 0xFF00\n") << ""
                                                 << "hidfw: no device attached\n";
    QTest::newRow("nothing attached") << QByteArray("# none\n") << ""
                                      << "hidfw: no device attached\n";
    QTest::newRow("control characters escaped") << QByteArray("[device]\nid_text = A\x1b]0;owned\x07"
                                                              "B\npath = \\\\?\\hid#\x1b[2Jx\n")
                                                << "0\tA\\x1b]0;owned\\x07B\t\\\\?\\hid#\\x1b[2Jx\n"
                                                << "";
}

void tst_cmd_devices::listsAttachedDevices()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LIBDC_SIM_STATE"));
    env.remove(QStringLiteral("LIBDC_SIM_SCENARIO"));
    if (!scenario.isEmpty()) {
        QFile f(dir.filePath("scenario.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(scenario);
        env.insert(QStringLiteral("LIBDC_SIM_SCENARIO"), f.fileName());
    }
    const run_output r = run({QStringLiteral("devices")}, env);
    QCOMPARE(QString::fromUtf8(r.err), error);
    QCOMPARE(QString::fromUtf8(r.out), expected);
    QCOMPARE(r.exitCode, 0);
}

void tst_cmd_devices::listsAsJson()
{
    QTemporaryDir dir;
    QFile f(dir.filePath("scenario.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[device]\nid_text = A\x1b[1mB\n[device]\nmode = boot\n");
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LIBDC_SIM_STATE"));
    env.insert(QStringLiteral("LIBDC_SIM_SCENARIO"), f.fileName());
    const run_output r = run({QStringLiteral("devices"), QStringLiteral("--json")}, env);
    QCOMPARE(r.exitCode, 0);
    const QByteArray out = r.out;
    QVERIFY(!out.contains('\x1b'));
    const QJsonArray devices = QJsonDocument::fromJson(out).object().value("devices").toArray();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0].toObject().value("index").toInt(), 0);
    QCOMPARE(devices[0].toObject().value("id_text").toString(), QString("A\x1b[1mB"));
    QCOMPARE(
        devices[0].toObject().value("path").toString(),
        QString(
            "\\\\?\\hid#vid_258a&pid_0049&mi_01#8&1f2e3d4c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"));
    QCOMPARE(devices[0].toObject().value("aux").toString(),
             QString("HID\\VID_258A&PID_0049&MI_01\\8&1F2E3D4C&0&0000"));
    QCOMPARE(devices[1].toObject().value("id_text").toString(), QString("TRV-KOB-BOOT"));
    QVERIFY(devices[1].toObject().value("path").toString().contains("pid_ff12"));
}

void tst_cmd_devices::missingLibrary_data()
{
    // The dynamic loader reads an empty entry of LD_LIBRARY_PATH as the
    // working directory.
    QTest::addColumn<QString>("libraryPath");  // null: unset
    QTest::newRow("LD_LIBRARY_PATH unset") << QString();
    QTest::newRow("LD_LIBRARY_PATH with an empty entry") << QString(":");
    QTest::newRow("LD_LIBRARY_PATH of .") << QString(".");
}

void tst_cmd_devices::missingLibrary()
{
    QFETCH(QString, libraryPath);
    // A copy of hidfw alone in a folder, run from the folder that does hold
    // the device library: the working directory is never searched.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(program()).fileName());
    QVERIFY(QFile::copy(program(), copy));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    if (!libraryPath.isNull())
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPath);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QFileInfo(program()).absolutePath());
    QVERIFY(QFile::exists(p.workingDirectory() + QLatin1Char('/') + library_location::deviceLibraryName()));
    p.start(copy, {QStringLiteral("devices")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             QStringLiteral("hidfw: lost libdc.dll,Program cannot be used normally\n"));
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(p.exitCode(), 1);
}

QTEST_GUILESS_MAIN(tst_cmd_devices)
#include "tst_cmd_devices.moc"
