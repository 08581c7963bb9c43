// The command-line tool, run for real: pack builds files the tool accepts,
// info judges files as the tool does, refusals leave nothing behind.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

#include "upgrade/upgrade_file.h"
#include "upgrade_fixture.h"

namespace {

struct run_result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

run_result hidfw(const QStringList &args)
{
    QProcess p;
    p.start(qEnvironmentVariable("HIDFW_PROGRAM"), args);
    run_result r;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(gen.bounded(256));
    return b;
}

quint32 zlibCrc(const QByteArray &b)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size())));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class tst_hidfw : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void packThenInfo_data();
    void packThenInfo();
    void infoRefuses_data();
    void infoRefuses();
    void infoReportsWrongCheckValue();
    void refusalsLeaveNoFile_data();
    void refusalsLeaveNoFile();
};

void tst_hidfw::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("HIDFW_PROGRAM")).isExecutable(),
             "HIDFW_PROGRAM must name the hidfw program");
}

void tst_hidfw::packThenInfo_data()
{
    QTest::addColumn<int>("firmwareSize");
    QTest::addColumn<QString>("ident");
    QTest::addColumn<QVariant>("tag");
    QTest::addColumn<QVariant>("version");

    QTest::newRow("first tag") << 40960 << "TRV-KOB-V1.1.0.0-2.05"
                               << QVariant("TRV-KOB-V1.1.0.0") << QVariant("2.05");
    QTest::newRow("full payload, 29-unit ident")
        << 65819 << "TRV-KOB-V1.1.0.1-1234567890ab" << QVariant("TRV-KOB-V1.1.0.1")
        << QVariant("1234567890ab");
    QTest::newRow("empty firmware, no tag") << 0 << "bench \"board\" \\ 3" << QVariant()
                                            << QVariant();
}

void tst_hidfw::packThenInfo()
{
    QFETCH(int, firmwareSize);
    QFETCH(QString, ident);
    QFETCH(QVariant, tag);
    QFETCH(QVariant, version);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray firmware = randomBytes(firmwareSize, quint32(firmwareSize));
    QVERIFY(fixture::writeFile(dir.filePath("fw.raw"), firmware));
    const QString out = dir.filePath("update.bin");

    const run_result pack = hidfw({"pack", "--firmware", dir.filePath("fw.raw"), "--ident", ident,
                                   "-o", out});
    QVERIFY2(pack.exitCode == 0, pack.err.constData());

    // Byte for byte: image code, payload, ident, size, CRC-32, zeros elsewhere.
    const quint32 crc = zlibCrc(firmware);
    QCOMPARE(readAll(out), fixture::updateFile(4118, ident, firmwareSize, firmware, crc));
    upgrade_image image;
    QVERIFY(upgrade_file::readImage(out, image).accepted());

    const run_result info = hidfw({"info", out, "--json"});
    QCOMPARE(info.exitCode, 0);
    QJsonParseError perr;
    const QJsonObject o = QJsonDocument::fromJson(info.out, &perr).object();
    QVERIFY2(perr.error == QJsonParseError::NoError, info.out.constData());
    QCOMPARE(o.value("valid"), QJsonValue(true));
    QCOMPARE(o.value("reason"), QJsonValue(QJsonValue::Null));
    QCOMPARE(o.value("size"), QJsonValue(67200));
    QCOMPARE(o.value("image_code"), QJsonValue(4118));
    QCOMPARE(o.value("ident"), QJsonValue(ident));
    QCOMPARE(o.value("tag_matched"), QJsonValue(tag.isValid()));
    QCOMPARE(o.value("tag"), QJsonValue::fromVariant(tag));
    QCOMPARE(o.value("version"), QJsonValue::fromVariant(version));
    QCOMPARE(o.value("payload_size"), QJsonValue(firmwareSize));
    QCOMPARE(o.value("check_value"), QJsonValue(double(crc)));
    QCOMPARE(o.value("check_value_ok"), QJsonValue(true));
    QCOMPARE(o.size(), 11);

    const run_result text = hidfw({"info", out});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.out.endsWith("accepted\n"));
}

void tst_hidfw::infoRefuses_data()
{
    QTest::addColumn<QByteArray>("file");  // null: no file
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QJsonValue>("size");
    QTest::addColumn<QJsonValue>("imageCode");
    QTest::addColumn<QJsonValue>("checkValueOk");

    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("not found") << QByteArray() << "not found" << null << null << null;
    QTest::newRow("wrong size") << QByteArray(67199, '\0') << "wrong size 67199"
                                << QJsonValue(67199) << null << null;
    QTest::newRow("wrong image code")
        << fixture::updateFile(4118 + (qint64(1) << 32), "TRV-KOB-V1.1.0.0-2.05", 0)
        << "wrong image code" << QJsonValue(67200) << QJsonValue(4294971414.0)
        << QJsonValue(true);
    QTest::newRow("payload size out of range")
        << fixture::updateFile(4118, "TRV-KOB-V1.1.0.0-2.05", 65820) << "payload size out of range"
        << QJsonValue(67200) << QJsonValue(4118) << null;
}

void tst_hidfw::infoRefuses()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QFETCH(QJsonValue, size);
    QFETCH(QJsonValue, imageCode);
    QFETCH(QJsonValue, checkValueOk);

    QTemporaryDir dir;
    const QString path = dir.filePath("update.bin");
    if (!file.isNull())
        QVERIFY(fixture::writeFile(path, file));

    const run_result json = hidfw({"info", "--json", path});
    QCOMPARE(json.exitCode, 1);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(o.value("valid"), QJsonValue(false));
    QCOMPARE(o.value("reason"), QJsonValue(reason));
    QCOMPARE(o.value("size"), size);
    QCOMPARE(o.value("image_code"), imageCode);
    QCOMPARE(o.value("check_value_ok"), checkValueOk);
    QCOMPARE(o.size(), 11);

    const run_result text = hidfw({"info", path});
    QCOMPARE(text.exitCode, 1);
    QCOMPARE(QString::fromUtf8(text.err), QStringLiteral("hidfw: %1: %2\n").arg(path, reason));
}

void tst_hidfw::infoReportsWrongCheckValue()
{
    // The tool only passes the check value on, so a wrong one is not refused.
    QTemporaryDir dir;
    const QString path = dir.filePath("update.bin");
    const QByteArray payload("123456789");
    QVERIFY(fixture::writeFile(path, fixture::updateFile(4118, "x", 9, payload, 0xcbf43927)));
    const run_result r = hidfw({"info", path, "--json"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value("check_value"), QJsonValue(double(0xcbf43927)));
    QCOMPARE(o.value("check_value_ok"), QJsonValue(false));
}

void tst_hidfw::refusalsLeaveNoFile_data()
{
    // "@" stands for the test's folder, which holds ok.raw (1000 bytes) and
    // big.raw (65820 bytes).
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("firmware too large")
        << QStringList{"pack", "--firmware", "@/big.raw", "--ident", "x", "-o", "@/update.bin"}
        << 1 << "65819";
    QTest::newRow("ident of 30 units")
        << QStringList{"pack", "--firmware", "@/ok.raw", "--ident",
                       "TRV-KOB-V1.1.0.0-1234567890abc", "-o", "@/update.bin"}
        << 1 << "at most 29";
    QTest::newRow("firmware missing on disk")
        << QStringList{"pack", "--firmware", "@/none.raw", "--ident", "x", "-o", "@/update.bin"}
        << 1 << "cannot read";
    QTest::newRow("output folder missing")
        << QStringList{"pack", "--firmware", "@/ok.raw", "--ident", "x", "-o", "@/no/update.bin"}
        << 1 << "cannot write";
    QTest::newRow("no ident")
        << QStringList{"pack", "--firmware", "@/ok.raw", "-o", "@/update.bin"} << 2
        << "--ident is missing";
    QTest::newRow("no output")
        << QStringList{"pack", "--firmware", "@/ok.raw", "--ident", "x"} << 2 << "-o FILE";
    QTest::newRow("option without value")
        << QStringList{"pack", "--ident", "x", "-o", "@/update.bin", "--firmware"} << 2
        << "needs a value";
    QTest::newRow("unknown option")
        << QStringList{"pack", "--firmware", "@/ok.raw", "--ident", "x", "-o", "@/update.bin",
                       "--force"}
        << 2 << "unknown option";
    QTest::newRow("info without file") << QStringList{"info", "--json"} << 2 << "FILE is missing";
    QTest::newRow("info with two files")
        << QStringList{"info", "@/ok.raw", "@/big.raw"} << 2 << "only one FILE";
}

void tst_hidfw::refusalsLeaveNoFile()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(fixture::writeFile(dir.filePath("ok.raw"), randomBytes(1000, 1)));
    QVERIFY(fixture::writeFile(dir.filePath("big.raw"), randomBytes(65820, 2)));
    args.replaceInStrings(QRegularExpression("^@"), dir.path());

    const run_result r = hidfw(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QVERIFY(r.out.isEmpty());
    if (exitCode == 2)
        QVERIFY(r.err.contains("Usage: hidfw "));
    // Nothing written, not even a temporary file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"big.raw", "ok.raw"}));
}

QTEST_GUILESS_MAIN(tst_hidfw)
#include "tst_hidfw.moc"
