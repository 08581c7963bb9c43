// hidfw devices: the attached devices of the simulated library, which is
// named as such, and a missing or unusable library told on stderr in one
// line.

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
    void namesTheSimulatedLibrary_data();
    void namesTheSimulatedLibrary();
    void missingLibrary_data();
    void missingLibrary();
    void unusableLibrary_data();
    void unusableLibrary();
    void failedListIsNoEmptyList_data();
    void failedListIsNoEmptyList();
};

using hidfw_test::program;
using hidfw_test::run;
using hidfw_test::run_output;

namespace {

// The simulated library beside the program under test, as hidfw names it:
// as the system writes a path (with \\ on Windows), in text and in JSON.
QString simulatedLibrary()
{
    return QDir::toNativeSeparators(
        QFileInfo(QFileInfo(program()).dir().filePath(library_location::deviceLibraryName()))
            .canonicalFilePath());
}

// The environment of a run on the simulated library with `scenario` (its
// default device when empty), written into `dir`.
QProcessEnvironment simulatedDevice(const QTemporaryDir &dir, const QByteArray &scenario)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LIBDC_SIM_STATE"));
    env.remove(QStringLiteral("LIBDC_SIM_SCENARIO"));
    if (!scenario.isEmpty()) {
        const QString file = dir.filePath(QStringLiteral("scenario.txt"));
        if (fixture::writeFile(file, scenario))
            env.insert(QStringLiteral("LIBDC_SIM_SCENARIO"), file);
    }
    return env;
}

QString simulatedNote()
{
    return QStringLiteral("hidfw: %1 is the simulated device library: its devices are simulated, and no real "
                          "device is touched.\n")
        .arg(simulatedLibrary());
}

}  // namespace

void tst_cmd_devices::listsAttachedDevices_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("scenario");  // empty: the library's default device
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");
    QTest::newRow("default device") << QByteArray() << "0\tTRV-KOB-V1.1.0.0\t\\\\?\\hid#vid_258a&pid_0049&mi_01#8&1f2e3d4c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}\n"
                                    << "";
    QTest::newRow("two devices, one in its bootloader") << QByteArray("[device]\nid_text = ABC\npath = \\\\?\\hid#first\n"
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
    QTest::newRow("bidirectional controls and separators written out") << QByteArray("[device]\nid_text = V\xe2\x80\xae" "50.3\xe2\x81\xa6x\n"
                                                                                     "path = \\\\?\\hid#\xe2\x80\xa8\xef\xbb\xbfx\n")
                                                                       << "0\tV\\u202e50.3\\u2066x\t\\\\?\\hid#\\u2028\\ufeffx\n"
                                                                       << "";
    // clang-format on
}

void tst_cmd_devices::listsAttachedDevices()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const run_output r = run({QStringLiteral("devices")}, simulatedDevice(dir, scenario));
    QCOMPARE(QString::fromUtf8(r.err), simulatedNote() + error);
    QCOMPARE(QString::fromUtf8(r.out), expected);
    QCOMPARE(r.exitCode, 0);
}

void tst_cmd_devices::listsAsJson()
{
    QTemporaryDir dir;
    const run_output r =
        run({QStringLiteral("devices"), QStringLiteral("--json")},
            simulatedDevice(dir, "[device]\nid_text = A\x1b[1mB\xe2\x80\xae\n[device]\nmode = boot\n"));
    QCOMPARE(r.exitCode, 0);
    const QByteArray out = r.out;
    // Written out as JSON escapes, as JSON gives them back.
    QVERIFY(!out.contains('\x1b') && !out.contains("\xe2\x80\xae"));
    QVERIFY2(out.contains(R"("id_text":"A\u001b[1mB\u202e")"), out.constData());
    const QJsonArray devices = QJsonDocument::fromJson(out).object().value("devices").toArray();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0].toObject().value("index").toInt(), 0);
    QCOMPARE(devices[0].toObject().value("id_text").toString(), QString("A\x1b[1mB") + QChar(0x202E));
    QCOMPARE(
        devices[0].toObject().value("path").toString(),
        QString(
            "\\\\?\\hid#vid_258a&pid_0049&mi_01#8&1f2e3d4c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"));
    QCOMPARE(devices[0].toObject().value("aux").toString(),
             QString("HID\\VID_258A&PID_0049&MI_01\\8&1F2E3D4C&0&0000"));
    QCOMPARE(devices[1].toObject().value("id_text").toString(), QString("TRV-KOB-BOOT"));
    QVERIFY(devices[1].toObject().value("path").toString().contains("pid_ff12"));
    // One calling convention on a 64-bit build; on 32-bit x86 what the calls showed.
    const QString convention = QJsonDocument::fromJson(out).object().value("calling_convention").toString();
    if (sizeof(void *) == 8)
        QCOMPARE(convention, QString("x64"));
    else
        QVERIFY2(convention == "cdecl" || convention == "stdcall", qPrintable(convention));
    // The library, named by its kind and file.
    const QJsonObject library = QJsonDocument::fromJson(out).object().value("library").toObject();
    QCOMPARE(library.value("kind").toString(), QString("simulated"));
    QCOMPARE(library.value("file").toString(), simulatedLibrary());
    QCOMPARE(QString::fromUtf8(r.err), simulatedNote());
}

void tst_cmd_devices::namesTheSimulatedLibrary_data()
{
    // clang-format off
    QTest::addColumn<QString>("language");  // LANGUAGE, under a UTF-8 locale
    QTest::addColumn<QString>("error");     // stderr, %1 the library
    QTest::newRow("English") << "en_US" << "hidfw: %1 is the simulated device library: its devices are simulated, and no real device is touched.\n"
                                           "hidfw: no device attached\n";
#ifndef Q_OS_WIN  // Wine takes the UI language from its own start, and the console's code page
    QTest::newRow("Chinese locale") << "zh_CN" << "hidfw: %1 是模拟设备库：其中的设备都是模拟的，不会触及任何真实设备。\n"
                                                 "hidfw: 没有连接设备\n";
#endif
    // clang-format on
}

// Whatever the language, a run on the simulated library says so, and in
// the user's language.
void tst_cmd_devices::namesTheSimulatedLibrary()
{
    QFETCH(QString, language);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QProcessEnvironment env = simulatedDevice(dir, "# nothing attached\n");
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), language);
    const run_output r = run({QStringLiteral("devices")}, env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.err), error.arg(simulatedLibrary()));
}

void tst_cmd_devices::missingLibrary_data()
{
    // clang-format off
    // The dynamic loader reads an empty entry of LD_LIBRARY_PATH as the
    // working directory.
    QTest::addColumn<QString>("libraryPath");  // null: unset
    QTest::newRow("LD_LIBRARY_PATH unset") << QString();
    QTest::newRow("LD_LIBRARY_PATH with an empty entry") << QString(":");
    QTest::newRow("LD_LIBRARY_PATH of .") << QString(".");
    // clang-format on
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
    // What is wrong, and where the library goes.
#ifdef Q_OS_WIN
    const QString where = QStringLiteral("libdc.dll beside hidfw.exe, in %1.");
#else
    const QString where = QStringLiteral("libdc.so for Linux into /usr/local/lib (or beside hidfw, in %1).");
#endif
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             QStringLiteral(
                 "hidfw: lost libdc.dll,Program cannot be used normally\nhidfw: Put the device maker's ")
                 + where.arg(QDir::toNativeSeparators(QFileInfo(copy).absolutePath())) + QLatin1Char('\n'));
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(p.exitCode(), 1);
}

// The first bytes of a library built for the other bitness: enough header
// for the loader to refuse it and for hidfw to say why.
QByteArray otherBitnessHeader()
{
    QByteArray b(512, '\0');
#ifdef Q_OS_WIN
    b.replace(0, 2, "MZ");
    b[0x3c] = char(0x80);
    b.replace(0x80, 4, QByteArray("PE\0\0", 4));
    const quint16 machine = sizeof(void *) == 8 ? 0x014c : 0x8664;
#else
    b.replace(0, 4,
              "\x7f"
              "ELF");
    b[4] = char(sizeof(void *) == 8 ? 1 : 2);
    b[5] = 1;
    b[6] = 1;
    const quint16 machine = sizeof(void *) == 8 ? 3 : 62;
#endif
    const int at = b.startsWith("MZ") ? 0x84 : 18;
    b[at] = char(machine & 0xff);
    b[at + 1] = char(machine >> 8);
    return b;
}

// The first bytes of a library for the other system, of this bitness: a
// Windows DLL put in as libdc.so, or the reverse.
QByteArray otherSystemHeader()
{
    QByteArray b(512, '\0');
#ifdef Q_OS_WIN
    b.replace(0, 4,
              "\x7f"
              "ELF");
    b[4] = char(sizeof(void *) == 8 ? 2 : 1);
#else
    b.replace(0, 2, "MZ");
    b[0x3c] = char(0x80);
    b.replace(0x80, 4, QByteArray("PE\0\0", 4));
    b[0x84] = char(sizeof(void *) == 8 ? 0x64 : 0x4c);
    b[0x85] = char(sizeof(void *) == 8 ? 0x86 : 0x01);
#endif
    return b;
}

void tst_cmd_devices::unusableLibrary_data()
{
    QTest::addColumn<QByteArray>("bytes");  // the library file's bytes, or empty: copy `source`
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("reason");  // hidfw's one line on stderr, from its start
    QTest::addColumn<QString>("next");    // the line after it, from its start
    const QString other = sizeof(void *) == 8 ? "32-bit" : "64-bit";
    const QString ours = sizeof(void *) == 8 ? "64-bit" : "32-bit";
    const QString name = library_location::deviceLibraryName();
    // clang-format off
#ifdef Q_OS_WIN
    const QString otherBitnessNext = "hidfw: A program loads only a library of its own bitness: take the zip";
    const QString foreign = QString("hidfw: %1 is a library for Linux, not a Windows library (a DLL)").arg(name);
    const QString place = "hidfw: Put the device maker's libdc.dll beside hidfw.exe";
#else
    const QString otherBitnessNext = QString("hidfw: Ask the device maker for a %1 libdc.so").arg(ours);
    const QString foreign = QString("hidfw: %1 is a Windows library (a DLL), not a library for Linux").arg(name);
    const QString place = "hidfw: Put the device maker's libdc.so for Linux into /usr/local/lib";
#endif
    QTest::newRow("built for the other bitness") << otherBitnessHeader() << QString() << QString("hidfw: %1 is a %2 library; this is the %3 build").arg(name, other, ours) << otherBitnessNext;
    QTest::newRow("made for the other system")   << otherSystemHeader() << QString() << foreign << place;
    QTest::newRow("not a library at all")        << QByteArray("MZ? no, just text\n") << QString() << QString("hidfw: %1 is not a library: ").arg(name) << place;
    QTest::newRow("lacks the reset")             << QByteArray() << QString(DC_NO_RESET_LIBRARY) << QString("hidfw: %1 lacks exports an upgrade needs: dcReset").arg(name) << "hidfw: It is not the device library this tool works with.";
    QTest::newRow("has none of the exports")     << QByteArray() << QString(DC_EMPTY_LIBRARY) << QString("hidfw: %1 lacks exports an upgrade needs: dcDevices, dcReset, dcDeviceExist, dcEraseRom, dcBornRom, dcCheckRom, dcFinishUpdateRom").arg(name) << "hidfw: It is not the device library this tool works with.";
    // clang-format on
}

// A library that is there but cannot serve is named, with why, in one line
// (never the missing library's text before it), and both commands that
// need it fail: never "no device attached" and exit 0.
void tst_cmd_devices::unusableLibrary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, source);
    QFETCH(QString, reason);
    QFETCH(QString, next);
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(program()).fileName());
    QVERIFY(QFile::copy(program(), copy));
    const QString library = dir.filePath(library_location::deviceLibraryName());
    if (bytes.isEmpty())
        QVERIFY2(QFile::copy(source, library), qPrintable(source));
    else
        QVERIFY(fixture::writeFile(library, bytes));
    for (const QStringList &args :
         {QStringList{"devices"}, QStringList{"upgrade", dir.filePath("update.bin")}}) {
        QProcess p;
        p.start(copy, args);
        QVERIFY(p.waitForFinished(30000));
        // Why, in one line, then what to do.
        const QStringList err = QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(err.size() == 2 && err.first().startsWith(reason) && err.last().startsWith(next),
                 qPrintable(err.join('\n')));
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QCOMPARE(p.exitCode(), 1);
    }
}

void tst_cmd_devices::failedListIsNoEmptyList_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("text") << QStringList{"devices"};
    QTest::newRow("JSON") << QStringList{"devices", "--json"};
}

// dcDevices that fails (here the simulated library's unusable scenario, 2
// for every call) lists nothing: that is no answer, not an empty list, and
// must not read as "no device attached" with exit 0.
void tst_cmd_devices::failedListIsNoEmptyList()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const run_output r = run(args, simulatedDevice(dir, "no_such_key = 1\n[device]\n"));
    QVERIFY2(r.err.contains("every call answers 2"), r.err.constData());
    QVERIFY2(!r.err.contains("no device attached"), r.err.constData());
    QVERIFY2(!r.out.contains(R"("devices":[])"), r.out.constData());
    QVERIFY(r.exitCode != 0);
}

QTEST_GUILESS_MAIN(tst_cmd_devices)
#include "tst_cmd_devices.moc"
