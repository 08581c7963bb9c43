// The command-line tool, run for real: pack builds files the tool accepts,
// info judges files as the tool does, refusals leave nothing behind.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <zlib.h>

#include "hidfw_runner.h"
#include "posix_only.h"
#include "upgrade/upgrade_file.h"

namespace {

using hidfw_test::run;
using hidfw_test::run_output;

// The fixed seed gives the same bytes on each run, so a failure can be repeated. bounded(256)
// yields 0 to 255, so zero bytes and bytes above 0x7f turn up in the firmware too.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(gen.bounded(256));
    return b;
}

// The expected check value, computed on the test's side with zlib. For "123456789" it is
// 0xcbf43926, the number some rows below write out.
quint32 zlibCrc(const QByteArray &b)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size())));
}

}  // namespace

// Starts the hidfw program as a child process and judges it by exit code, standard output,
// standard error and the files it leaves. A test with a _data function runs once per row added
// there and fetches the columns by name and type, so a column and its QFETCH must change together.
// Cases that write files do so in a temporary folder of their own, which keeps them independent of
// each other. The fixture helpers build the upgrade files, both as input for info and as the
// expected result of pack.
class tst_hidfw : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void packThenInfo_data();
    void packThenInfo();
    void infoRefuses_data();
    void infoRefuses();
    void infoWarnsOfACheckValueThatIsNoCrc();
    void infoReportsWrongCheckValue();
    void refusalsLeaveNoFile_data();
    void refusalsLeaveNoFile();
    void packOutputs_data();
    void packOutputs();
    void notRegularFilesDoNotBlock_data();
    void notRegularFilesDoNotBlock();
    void commandLine_data();
    void commandLine();
    void helpFollowsTheLanguage_data();
    void helpFollowsTheLanguage();
    void valuesAreLiteral();
    void controlCharactersEscaped_data();
    void controlCharactersEscaped();
    void undecodableNamesAreRefused_data();
    void undecodableNamesAreRefused();
};

void tst_hidfw::initTestCase()
{
    // A failure here makes QtTest skip the other tests, so a missing program shows as one clear
    // message and not as a failure in each row.
    QVERIFY2(QFileInfo(hidfw_test::program()).isExecutable(), "HIDFW_PROGRAM must name the hidfw program");
}

void tst_hidfw::packThenInfo_data()
{
    // clang-format off
    QTest::addColumn<int>("firmwareSize");
    QTest::addColumn<QString>("ident");
    // An invalid QVariant stands for an ident without a known tag. The test turns it into JSON
    // null and expects tag_matched to be false.
    QTest::addColumn<QVariant>("tag");
    QTest::addColumn<QVariant>("version");

    QTest::newRow("first tag") << 40960 << "TRV-KOB-V1.1.0.0-2.05" << QVariant("TRV-KOB-V1.1.0.0") << QVariant("2.05");
    // Both upper limits at once: 65819 bytes of payload, and an ident of 16 + 1 + 12 = 29 units.
    // One more of either is refused in refusalsLeaveNoFile.
    QTest::newRow("full payload, 29-unit ident") << 65819 << "TRV-KOB-V1.1.0.1-1234567890ab" << QVariant("TRV-KOB-V1.1.0.1") << QVariant("1234567890ab");
    // The smallest payload. The quotes and the backslash in the ident must come through the JSON
    // output unchanged.
    QTest::newRow("one byte of firmware, no tag") << 1 << "bench \"board\" \\ 3" << QVariant() << QVariant();
    // clang-format on
}

void tst_hidfw::packThenInfo()
{
    QFETCH(int, firmwareSize);
    QFETCH(QString, ident);
    QFETCH(QVariant, tag);
    QFETCH(QVariant, version);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The size doubles as the seed, so each row has its own bytes.
    const QByteArray firmware = randomBytes(firmwareSize, quint32(firmwareSize));
    QVERIFY(fixture::writeFile(dir.filePath("fw.raw"), firmware));
    const QString out = dir.filePath("update.bin");

    const run_output pack = run({"pack", "--firmware", dir.filePath("fw.raw"), "--ident", ident, "-o", out});
    QVERIFY2(pack.exitCode == 0, pack.err.constData());

    // Byte for byte: image code, payload, ident, size, CRC-32, zeros elsewhere.
    const quint32 crc = zlibCrc(firmware);
    QCOMPARE(fixture::readFile(out), fixture::updateFile(4118, ident, firmwareSize, firmware, crc));
    upgrade_image image;
    // The upgrade code's own reader must accept the file as well, not just info.
    QVERIFY(upgrade_file::readImage(out, image).accepted());

    const run_output info = run({"info", out, "--json"});
    QCOMPARE(info.exitCode, 0);
    QJsonParseError perr;
    const QJsonObject o = QJsonDocument::fromJson(info.out, &perr).object();
    QVERIFY2(perr.error == QJsonParseError::NoError, info.out.constData());
    QCOMPARE(o.value("valid"), QJsonValue(true));
    QCOMPARE(o.value("reason"), QJsonValue(QJsonValue::Null));
    // The file has this length whatever the firmware size: a payload of 1 byte and one of 65819
    // both give 67200.
    QCOMPARE(o.value("size"), QJsonValue(67200));
    QCOMPARE(o.value("image_code"), QJsonValue(4118));
    QCOMPARE(o.value("ident"), QJsonValue(ident));
    QCOMPARE(o.value("tag_matched"), QJsonValue(tag.isValid()));
    QCOMPARE(o.value("tag"), QJsonValue::fromVariant(tag));
    QCOMPARE(o.value("version"), QJsonValue::fromVariant(version));
    QCOMPARE(o.value("payload_size"), QJsonValue(firmwareSize));
    // JSON numbers are doubles here, and a double holds any 32-bit value exactly. As an int, a CRC
    // from 0x80000000 up would come out negative.
    QCOMPARE(o.value("check_value"), QJsonValue(double(crc)));
    QCOMPARE(o.value("check_value_ok"), QJsonValue(true));
    QCOMPARE(o.value("warning"), QJsonValue(QJsonValue::Null));
    // The twelve keys compared above are all there may be. A new key has to be added here and to
    // the count in infoRefuses.
    QCOMPARE(o.size(), 12);

    const run_output text = run({"info", out});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.out.endsWith("accepted\n"));
}

// A file whose check value is not its payload's CRC-32 is accepted (the
// device judges it, not the tool), and info says plainly what will happen.
void tst_hidfw::infoWarnsOfACheckValueThatIsNoCrc()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("update.bin");
    // 0x1234 stands where the CRC-32 of "123456789", 0xcbf43926, would belong; the rest of the
    // file is well formed.
    QVERIFY(
        fixture::writeFile(path, fixture::updateFile(4118, "TRV-KOB-V1.1.0.0-2.05", 9, "123456789", 0x1234)));
    // The sentence looked for below is English, so the language is fixed. The warning goes to
    // stderr, while stdout still ends with the verdict.
    const run_output text = run({"info", path, "--lang", "en"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.out.endsWith("accepted\n"));
    QVERIFY2(text.err.contains(
                 "refuses this file after erasing its firmware, and the run then leaves the device in "
                 "its bootloader"),
             text.err.constData());
    const run_output json = run({"info", path, "--json"});
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(o.value("valid"), QJsonValue(true));
    QCOMPARE(o.value("check_value_ok"), QJsonValue(false));
    QVERIFY(o.value("warning").toString().startsWith("The check value is not the CRC-32 of the payload."));
}

void tst_hidfw::infoRefuses_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("file");  // null: no file
    QTest::addColumn<QString>("reason");   // the JSON's
    QTest::addColumn<QString>("said");     // on stderr
    // QJsonValue columns let a row expect either a number or null for the same key.
    QTest::addColumn<QJsonValue>("size");
    QTest::addColumn<QJsonValue>("imageCode");
    QTest::addColumn<QJsonValue>("checkValueOk");

    // What info reports for a value it could not get from the file.
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("not found") << QByteArray() << "not found" << "not found" << null << null << null;
    // The length is known, but a file of the wrong length is not looked into, so the image code
    // and the check value stay null.
    QTest::newRow("wrong size") << QByteArray(5746, '\0') << "not an upgrade file: an upgrade file has 67200 bytes, this one 5746" << "not an upgrade file: an upgrade file has 67200 bytes, this one 5746" << QJsonValue(5746) << null << null;
    // 4118 + 2^32 = 4294971414 has 4118 in its low 32 bits, so a comparison cut down to 32 bits
    // would accept it. The expected number is written as a double because it does not fit an int.
    // The payload is intact, so its check value still counts as right.
    QTest::newRow("wrong image code") << fixture::updateFile(4118 + (qint64(1) << 32), "TRV-KOB-V1.1.0.0-2.05", 9, "123456789", 0xcbf43926) << "wrong image code" << "not an upgrade file for this device: its image code is not 4118" << QJsonValue(67200) << QJsonValue(4294971414.0) << QJsonValue(true);
    // 65820 is one more than the largest payload. The image code can still be read, but without a
    // valid size there is no payload to compute a CRC over, hence null.
    QTest::newRow("payload size out of range") << fixture::updateFile(4118, "TRV-KOB-V1.1.0.0-2.05", 65820) << "payload size out of range" << "its payload size is out of range (1 to 65819 bytes)" << QJsonValue(67200) << QJsonValue(4118) << null;
    // clang-format on
}

void tst_hidfw::infoRefuses()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QFETCH(QString, said);
    QFETCH(QJsonValue, size);
    QFETCH(QJsonValue, imageCode);
    QFETCH(QJsonValue, checkValueOk);

    QTemporaryDir dir;
    const QString path = dir.filePath("update.bin");
    // Only a null array means no file. An empty but non-null one would be written as a file of 0
    // bytes.
    if (!file.isNull())
        QVERIFY(fixture::writeFile(path, file));

    // The option stands before the path here and after it in packThenInfo, so both orders are
    // covered.
    const run_output json = run({"info", "--json", path});
    QCOMPARE(json.exitCode, 1);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(o.value("valid"), QJsonValue(false));
    QCOMPARE(o.value("reason"), QJsonValue(reason));
    QCOMPARE(o.value("size"), size);
    QCOMPARE(o.value("image_code"), imageCode);
    QCOMPARE(o.value("check_value_ok"), checkValueOk);
    // A refused file gets as many keys as an accepted one; what could not be read is null, not
    // left out.
    QCOMPARE(o.size(), 12);

    // The text output has its own, longer wording: where the JSON reason is "wrong image code",
    // stderr also names the expected 4118.
    const run_output text = run({"info", path});
    QCOMPARE(text.exitCode, 1);
    // What is wrong, and what to do.
    QCOMPARE(QString::fromUtf8(text.err),
             QStringLiteral(
                 "hidfw: %1: %2\nhidfw: The tool refuses this file: use the update.bin made for the "
                 "device.\n")
                 .arg(QDir::toNativeSeparators(path), said));
}

void tst_hidfw::infoReportsWrongCheckValue()
{
    // The tool only passes the check value on, so a wrong one is not refused.
    QTemporaryDir dir;
    const QString path = dir.filePath("update.bin");
    const QByteArray payload("123456789");
    // One more than the real CRC-32, 0xcbf43926, so just the lowest bit differs.
    QVERIFY(fixture::writeFile(path, fixture::updateFile(4118, "x", 9, payload, 0xcbf43927)));
    const run_output r = run({"info", path, "--json"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value("check_value"), QJsonValue(double(0xcbf43927)));
    QCOMPARE(o.value("check_value_ok"), QJsonValue(false));
}

void tst_hidfw::refusalsLeaveNoFile_data()
{
    // clang-format off
    // "@" stands for the test's folder, which holds ok.raw (1000 bytes) and
    // big.raw (65820 bytes).
    QTest::addColumn<QStringList>("args");
    // 1 when the work is refused, 2 when the command line itself is wrong. The test derives the
    // JSON outcome and the usage text from this number.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // big.raw has 65820 bytes, one too many.
    QTest::newRow("firmware too large") << QStringList{"pack", "--firmware", "@/big.raw", "--ident", "x", "-o", "@/update.bin"} << 1 << "65819";
    // 16 units of tag, a dash and 13 more make 30, one over the limit.
    QTest::newRow("ident of 30 units") << QStringList{"pack", "--firmware", "@/ok.raw", "--ident", "TRV-KOB-V1.1.0.0-1234567890abc", "-o", "@/update.bin"} << 1 << "at most 29";
    QTest::newRow("firmware missing on disk") << QStringList{"pack", "--firmware", "@/none.raw", "--ident", "x", "-o", "@/update.bin"} << 1 << "cannot read";
    QTest::newRow("output folder missing") << QStringList{"pack", "--firmware", "@/ok.raw", "--ident", "x", "-o", "@/no/update.bin"} << 1 << "cannot write";
    QTest::newRow("no ident") << QStringList{"pack", "--firmware", "@/ok.raw", "-o", "@/update.bin"} << 2 << "--ident is missing";
    QTest::newRow("no output") << QStringList{"pack", "--firmware", "@/ok.raw", "--ident", "x"} << 2 << "-o FILE";
    // The option comes last, so there is no argument left to serve as its value.
    QTest::newRow("option without value") << QStringList{"pack", "--ident", "x", "-o", "@/update.bin", "--firmware"} << 2 << "Missing value after '--firmware'";
    // Here a value is given but has no characters, which gets a message of its own, unlike the
    // missing value above.
    QTest::newRow("empty value") << QStringList{"pack", "--firmware=", "--ident", "x", "-o", "@/update.bin"} << 2 << "--firmware needs a value";
    QTest::newRow("option given twice") << QStringList{"pack", "--firmware", "@/ok.raw", "--ident", "x", "--ident", "y", "-o", "@/update.bin"} << 2 << "--ident given twice";
    QTest::newRow("unknown option") << QStringList{"pack", "--firmware", "@/ok.raw", "--ident", "x", "-o", "@/update.bin", "--bogus"} << 2 << "unknown option '--bogus'";
    QTest::newRow("empty firmware") << QStringList{"pack", "--firmware", "@/empty.raw", "--ident", "x", "-o", "@/update.bin"} << 1 << "the firmware is empty";
    // Without a leading @ the path is used as it stands. The device node reads as empty, yet the
    // message must name its kind and not its size.
    QTest::newRow("firmware is a device node") << QStringList{"pack", "--firmware", "/dev/null", "--ident", "x", "-o", "@/update.bin"} << 1 << "not a readable regular file";
    // ok.raw has 1000 bytes and is no upgrade file either. Exit code 2 and a message about --lang
    // show that the options are judged before the file.
    QTest::newRow("upgrade with an empty --lang") << QStringList{"upgrade", "@/ok.raw", "--lang="} << 2 << "--lang needs a value";
    QTest::newRow("upgrade with an unknown language") << QStringList{"upgrade", "@/ok.raw", "--lang", "fr"} << 2 << "--lang takes en or zh";
    QTest::newRow("upgrade with an unknown language, JSON") << QStringList{"upgrade", "@/ok.raw", "--lang", "fr", "--json"} << 2 << "--lang takes en or zh";
    // The same refusal with the options in the other order and the value joined by an equals sign.
    QTest::newRow("replay with an unknown language, JSON") << QStringList{"replay", "@/ok.raw", "--json", "--lang=fr"} << 2 << "--lang takes en or zh";
    QTest::newRow("devices takes no argument") << QStringList{"devices", "@/ok.raw"} << 2 << "unexpected argument";
    QTest::newRow("info without file") << QStringList{"info", "--json"} << 2 << "FILE is missing";
    QTest::newRow("info with two files") << QStringList{"info", "@/ok.raw", "@/big.raw"} << 2 << "unexpected argument";
    // Even without a command, --json must give its one object on stdout.
    QTest::newRow("no command, an option") << QStringList{"--json"} << 2 << "no command given";
    QTest::newRow("unknown command") << QStringList{"frob", "--json"} << 2 << "unknown command 'frob'";
    // clang-format on
}

void tst_hidfw::refusalsLeaveNoFile()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(fixture::writeFile(dir.filePath("ok.raw"), randomBytes(1000, 1)));
    QVERIFY(fixture::writeFile(dir.filePath("big.raw"), randomBytes(65820, 2)));
    QVERIFY(fixture::writeFile(dir.filePath("empty.raw"), QByteArray()));
    // Anchored, so only an argument that begins with @ is changed. QFETCH made args a local copy,
    // so the table's row stays as it was.
    args.replaceInStrings(QRegularExpression("^@"), dir.path());

    const run_output r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    // Under --json the outcome is one JSON object on stdout; else nothing.
    if (args.contains("--json")) {
        const QList<QJsonObject> lines = hidfw_test::jsonLines(r.out);
        // Exactly one object: a second line would leave a caller unsure which one is the outcome.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().value("exit_code").toInt(), exitCode);
        // Exit code 2 goes with "usage-error" and 1 with "failed", whatever the command.
        QCOMPARE(lines.first().value("outcome").toString(),
                 QString(exitCode == 2 ? "usage-error" : "failed"));
        QVERIFY(lines.first().value("error").toString().contains(message));
        // A command that writes JSON lines ends them with its result line.
        if (args.first() == "upgrade" || args.first() == "replay")
            QCOMPARE(lines.first().value("event").toString(), QString("result"));
    } else {
        QVERIFY(r.out.isEmpty());
    }
    // The usage text belongs on stderr, also when --json has put the outcome on stdout.
    if (exitCode == 2)
        QVERIFY(r.err.contains("Usage: hidfw "));
    // Nothing written, not even a temporary file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"big.raw", "empty.raw", "ok.raw"}));
}

namespace {

// Name and bytes of every entry in a folder, links and special files by kind.
QStringList folderState(const QString &path)
{
    QStringList state;
    // QDir::System is needed for FIFOs and dangling links to be listed at all. Sorting by name
    // gives a fixed order, so two states can be compared as plain lists.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                 QDir::Name);
    for (const QFileInfo &e : entries) {
#ifdef Q_OS_WIN
        QString kind = e.isDir() ? "dir" : "file " + QString::number(qHash(fixture::readFile(e.filePath())));
#else
        // lstat describes the link itself; stat would follow it and report the target's kind.
        struct stat st;
        ::lstat(QFile::encodeName(e.filePath()).constData(), &st);
        // The kind is settled before anything is read, because opening a FIFO that has no writer
        // would block the test itself. A link is recorded by its target and a regular file by a
        // hash of its content, so a redirected link or an overwritten file changes the entry.
        QString kind = S_ISLNK(st.st_mode)    ? "link to " + e.symLinkTarget()
                       : S_ISFIFO(st.st_mode) ? "fifo"
                       : S_ISDIR(st.st_mode)
                           ? "dir"
                           : "file " + QString::number(qHash(fixture::readFile(e.filePath())));
#endif
        state << e.fileName() + ": " + kind;
    }
    return state;
}

}  // namespace

void tst_hidfw::packOutputs_data()
{
    // clang-format off
    // The folder holds fw.raw (1000 bytes) and whatever the row puts at -o.
    QTest::addColumn<QString>("output");  // what stands at out.bin
    QTest::addColumn<QString>("target");  // the -o argument, @ for the folder
    // Rows that refuse with true here show that --force does not lift that refusal.
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("new file") << "none"
                              << "@/out.bin" << false << 0 << "";
    QTest::newRow("existing file") << "file"
                                   << "@/out.bin" << false << 1 << "exists; --force replaces it";
    QTest::newRow("existing file, --force") << "file"
                                            << "@/out.bin" << true << 0 << "";
    // Writing here would destroy the input, so even --force must not allow it.
    QTest::newRow("the firmware itself") << "none"
                                         << "@/fw.raw" << true << 1 << "the firmware file itself";
    // The path reaches fw.raw by way of sub and back, so comparing the two paths as text would not
    // notice that they are one file.
    QTest::newRow("the firmware by another path") << "none"
                                                  << "@/./sub/../fw.raw" << true << 1 << "the firmware file itself";
    QTest::newRow("a FIFO") << "fifo"
                            << "@/out.bin" << true << 1 << "is not a regular file";
    QTest::newRow("a folder") << "dir"
                              << "@/out.bin" << true << 1 << "is not a regular file";
    // A link, planted in a shared folder by another user, is never written
    // through nor replaced: not even with --force.
    QTest::newRow("a link to another file, --force") << "link to victim"
                                                     << "@/out.bin" << true << 1 << "is a symbolic link";
    // The link is what gets named, not the firmware behind it: links are refused whatever they
    // point to.
    QTest::newRow("a link to the firmware") << "link to fw"
                                            << "@/out.bin" << true << 1 << "is a symbolic link";
    QTest::newRow("a link to a device node") << "link to null"
                                             << "@/out.bin" << true << 1 << "is a symbolic link";
    // The message is the one for links, though a folder given directly is refused as not being a
    // regular file.
    QTest::newRow("a link to a folder") << "link to sub"
                                        << "@/out.bin" << true << 1 << "is a symbolic link";
    // Checks that follow links report that nothing exists here, so a plain test for an existing
    // file would miss this case.
    QTest::newRow("a dangling link") << "dangling link"
                                     << "@/out.bin" << true << 1 << "is a symbolic link";
    // clang-format on
}

void tst_hidfw::packOutputs()
{
    QFETCH(QString, output);
    QFETCH(QString, target);
    QFETCH(bool, force);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The substring covers the "link to ..." rows and "dangling link" alike. On Windows
    // QFile::link makes a shortcut file, which is no symbolic link.
    if (output.contains("link") || output == "fifo")
        POSIX_ONLY("a FIFO or a symbolic link at the output path");

    QTemporaryDir dir;
    const QByteArray firmware = randomBytes(1000, 7);
    QVERIFY(fixture::writeFile(dir.filePath("fw.raw"), firmware));
    // The row that goes through sub/.. needs this folder, since a POSIX path resolves only if each
    // folder on it exists.
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    const QString out = dir.filePath("out.bin");
    const QByteArray old("an earlier file");
    // "none" matches no branch below and leaves the output path free.
    if (output == "file")
        QVERIFY(fixture::writeFile(out, old));
    else if (output == "link to fw")
        QVERIFY(QFile::link(dir.filePath("fw.raw"), out));
    else if (output == "link to victim")
        QVERIFY(fixture::writeFile(dir.filePath("victim.bin"), old)
                && QFile::link(dir.filePath("victim.bin"), out));
    else if (output == "link to sub")
        QVERIFY(QFile::link(dir.filePath("sub"), out));
#ifndef Q_OS_WIN
    else if (output == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(out).constData(), 0600), 0);
#endif
    else if (output == "link to null")
        QVERIFY(QFile::link("/dev/null", out));
    else if (output == "dir")
        QVERIFY(QDir(dir.path()).mkdir("out.bin"));
    else if (output == "dangling link")
        QVERIFY(QFile::link(dir.filePath("nowhere"), out));
    // Taken after the row's setup and before the run, so any difference later is hidfw's doing.
    const QStringList before = folderState(dir.path());

    QStringList args{"pack",
                     "--firmware",
                     dir.filePath("fw.raw"),
                     "--ident",
                     "TRV-KOB-V1.1.0.0-2.05",
                     "-o",
                     QString(target).replace('@', dir.path())};
    if (force)
        args << "--force";
    const run_output r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY(r.err.isEmpty());
        QCOMPARE(fixture::readFile(out),
                 fixture::updateFile(4118, "TRV-KOB-V1.1.0.0-2.05", 1000, firmware, zlibCrc(firmware)));
    } else {
        // One clear line, and everything as it was.
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        // A single line also means no usage text: these are refusals of the output file, not
        // errors in the command line.
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(r.out.isEmpty());
        // Catches a left-over temporary file, a replaced link and a changed target in one
        // comparison, because the victim file is an entry in the folder too.
        QCOMPARE(folderState(dir.path()), before);
        QCOMPARE(fixture::readFile(dir.filePath("fw.raw")), firmware);
    }
#ifndef Q_OS_WIN
    // With enough rights, a pack that replaced the link's target could have put a regular file in
    // place of the device node, so its kind is checked on the system itself.
    struct stat st;
    QCOMPARE(::stat("/dev/null", &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
#endif
}

void tst_hidfw::notRegularFilesDoNotBlock_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("command");
    // The same refusal ends with 1 from info and with 3 from upgrade.
    QTest::addColumn<int>("exitCode");
#ifdef Q_OS_WIN
    QTest::newRow("info, the NUL device") << "nul"
                                          << "info" << 1;
    QTest::newRow("info, a named pipe") << "pipe"
                                        << "info" << 1;
    QTest::newRow("upgrade, a named pipe") << "pipe"
                                           << "upgrade" << 3;
#else
    QTest::newRow("info, FIFO") << "fifo"
                                << "info" << 1;
    // The FIFO is hidden behind an ordinary file name, so the kind must be judged after following
    // the link.
    QTest::newRow("info, link to a FIFO") << "link"
                                          << "info" << 1;
    QTest::newRow("info, device node") << "null"
                                       << "info" << 1;
    QTest::newRow("upgrade, FIFO") << "fifo"
                                   << "upgrade" << 3;
#endif
    // clang-format on
}

void tst_hidfw::notRegularFilesDoNotBlock()
{
    QFETCH(QString, kind);
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QString path;
#ifdef Q_OS_WIN
    // A pipe with a server that never writes: a read from it would wait
    // for ever.
    const QString pipe = QStringLiteral("\\\\.\\pipe\\tst_hidfw-%1").arg(QCoreApplication::applicationPid());
    // The handle must stay open during the run, for without it the pipe's name would not exist and
    // hidfw would just report a missing file. One instance is allowed, enough for a single client.
    const HANDLE server =
        CreateNamedPipeW(reinterpret_cast<const wchar_t *>(pipe.utf16()), PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    // Closes the pipe on every way out, including the early return of a failed check.
    const auto closePipe = qScopeGuard([server] { CloseHandle(server); });
    path = kind == "nul" ? QStringLiteral("NUL") : pipe;
#else
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.bin");
    // Opening this for reading waits until some process opens it for writing, and here none ever
    // does. Only a check made before a blocking open can pass.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    path = fifo;
    if (kind == "link") {
        path = dir.filePath("update.bin");
        QVERIFY(QFile::link(fifo, path));
    } else if (kind == "null") {
        path = "/dev/null";
    }
#endif
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LIBDC_SIM_SCENARIO", "");
    const run_output r = run({command, path}, env, 10000);
    // Checked before the exit code, which says nothing about a process that did not end by itself.
    QVERIFY2(r.finished, "hidfw blocked on a file that is not a regular file");
    QCOMPARE(r.exitCode, exitCode);
    // The wording is the same for each command and kind of file; only the exit code differs.
    QVERIFY2(r.err.contains("cannot be read: it is no readable regular file"), "refused as unreadable");
}

void tst_hidfw::commandLine_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // what stdout must hold
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: hidfw <command> [arguments]";
    // ORVANTA_VERSION is a string literal, joined to its neighbours at compile time, so the row
    // expects the version this test was built with.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "hidfw " ORVANTA_VERSION "\n";
    for (const char *c : {"info", "pack", "upgrade", "devices"}) {
        // Each command must show its own usage line, not the general one of the first row.
        QTest::addRow("%s --help", c) << QStringList{c, "--help"} << 0 << QString("Usage: hidfw %1 ").arg(c);
        QTest::addRow("%s --version", c) << QStringList{c, "--version"} << 0 << "hidfw " ORVANTA_VERSION "\n";
    }
    // Run in the test's folder, which holds -dash.bin, a valid file.
    QTest::newRow("-- ends the options") << QStringList{"info", "--", "-dash.bin"} << 0 << "accepted";
    QTest::newRow("options before --") << QStringList{"info", "--json", "--", "-dash.bin"} << 0 << "\"valid\": true";
    // The leading dash makes the name an option, and an unknown one is a usage error.
    QTest::newRow("a file named like an option, without --") << QStringList{"info", "-dash.bin"} << 2 << "";
    // After -- the text --json is a file name. No such file exists in the folder, hence exit code
    // 1 and not the 2 of a usage error.
    QTest::newRow("unknown option after --") << QStringList{"info", "--", "--json"} << 1 << "";
    // clang-format on
}

void tst_hidfw::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QTemporaryDir dir;
    // 0x352441c2 is the CRC-32 of "abc", so the file is accepted and has a matching check value.
    QVERIFY(
        fixture::writeFile(dir.filePath("-dash.bin"), fixture::updateFile(4118, "x", 3, "abc", 0x352441c2)));
    // The working directory matters: only a relative name begins with the dash. A full path would
    // begin with the folder and never look like an option.
    const run_output r = run(args, QProcessEnvironment::systemEnvironment(), 30000, dir.path());
    QCOMPARE(r.exitCode, exitCode);
    const QString stdoutText = QString::fromUtf8(r.out);
    QVERIFY2(stdoutText.contains(out), qPrintable(stdoutText));
}

void tst_hidfw::helpFollowsTheLanguage_data()
{
    // clang-format off
    QTest::addColumn<QString>("language");  // LANGUAGE, under a UTF-8 locale
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("hidfw --help, Chinese locale") << "zh_CN" << QStringList{"--help"} << true;
    // The general help is not enough: each command has a help text of its own that needs
    // translating.
    for (const char *c : {"devices", "upgrade", "info", "pack", "replay", "redact"})
        QTest::addRow("%s --help, Chinese locale", c) << "zh_CN" << QStringList{c, "--help"} << true;
    // --lang wherever it stands, before the command or after it.
    QTest::newRow("--help --lang zh, English locale") << "en_US" << QStringList{"--help", "--lang", "zh"} << true;
    QTest::newRow("--lang zh --help, English locale") << "en_US" << QStringList{"--lang", "zh", "--help"} << true;
    // The language stands before the command here, so the search for the command has to step over
    // it.
    QTest::newRow("--lang=zh devices --help, English locale") << "en_US" << QStringList{"--lang=zh", "devices", "--help"} << true;
    QTest::newRow("devices --lang zh --help, English locale") << "en_US" << QStringList{"devices", "--lang", "zh", "--help"} << true;
    QTest::newRow("upgrade --help --lang zh, English locale") << "en_US" << QStringList{"upgrade", "--help", "--lang", "zh"} << true;
    // The spelling with one dash must count as well, both here before --help and in the next row
    // after it.
    QTest::newRow("upgrade -lang=zh --help, English locale") << "en_US" << QStringList{"upgrade", "-lang=zh", "--help"} << true;
    QTest::newRow("info --help -lang=zh, English locale") << "en_US" << QStringList{"info", "--help", "-lang=zh"} << true;
    // The reverse case: the option must win over a Chinese locale, not just over an English one.
    QTest::newRow("upgrade --lang en --help, Chinese locale") << "zh_CN" << QStringList{"upgrade", "--lang", "en", "--help"} << false;
    QTest::newRow("hidfw --help, English locale") << "en_US" << QStringList{"--help"} << false;
    // clang-format on
}

// hidfw's own sentences follow the language: under Chinese no English
// sentence is left in the help of the commands a user runs.
void tst_hidfw::helpFollowsTheLanguage()
{
#ifdef Q_OS_WIN
    QSKIP("the console's code page and the UI language: scripts/test-windows.sh runs hidfw.exe in Chinese");
#else
    QFETCH(QString, language);
    QFETCH(QStringList, args);
    QFETCH(bool, chinese);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both rank above LANG, so a value inherited from the caller's shell would override the one
    // set below.
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    // UTF-8 is needed for the Chinese text to reach stdout; the language itself comes from
    // LANGUAGE.
    env.insert("LANG", "C.UTF-8");
    env.insert("LANGUAGE", language);
    const run_output r = run(args, env);
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.startsWith(chinese ? QStringLiteral("用法：hidfw ") : QStringLiteral("Usage: hidfw ")),
             qPrintable(out));
    // Three English words in a row make an untranslated sentence; names,
    // options and placeholders never do.
    const QRegularExpression english(QStringLiteral("\\b[a-z]+ [a-z]+ [a-z]+\\b"));
    const QRegularExpressionMatch m = english.match(out);
    // Works in both directions: the English rows must match, which proves that the pattern does
    // find sentences, and the Chinese rows must not.
    QCOMPARE(m.hasMatch(), !chinese);
    if (chinese)
        QVERIFY2(!m.hasMatch(), qPrintable(m.captured()));
#endif
}

void tst_hidfw::valuesAreLiteral()
{
    // An option's value is taken as it stands, even when it looks like an option.
    QTemporaryDir dir;
    QVERIFY(fixture::writeFile(dir.filePath("fw.raw"), randomBytes(10, 3)));
    const QString out = dir.filePath("update.bin");
    // --lang too, though hidfw looks for the language before the command's parser.
    for (const QString ident : {"--verbose", "--lang"}) {
        // pack refuses an existing output without --force, so the first round's file has to go
        // before the second.
        QFile::remove(out);
        const run_output pack =
            run({"pack", "--firmware", dir.filePath("fw.raw"), "--ident", ident, "-o", out});
        QVERIFY2(pack.exitCode == 0, pack.err.constData());
        // Reading the ident back shows that the option name was stored as the value and was not
        // acted on.
        const run_output info = run({"info", "--json", out});
        QCOMPARE(QJsonDocument::fromJson(info.out).object().value("ident").toString(), ident);
    }
}

void tst_hidfw::controlCharactersEscaped_data()
{
    // clang-format off
    QTest::addColumn<QString>("ident");
    // The whole line as info prints it, label and padding included, so a change to the column
    // width shows up here too.
    QTest::addColumn<QString>("shown");
    // The escape byte must come out as the four visible characters \x1b; sent raw, it would turn
    // the terminal's text red.
    QTest::newRow("escape sequence") << QString("A\x1b[31mB") << "ident:         A\\x1b[31mB\n";
    // Printed raw, the carriage return would let "ok" overwrite the start of the line. It is
    // written as two hex digits, \x0d.
    QTest::newRow("carriage return") << QString("fake\rok") << "ident:         fake\\x0dok\n";
    // U+009B alone can start a terminal sequence, like ESC followed by a bracket, so escaping only
    // the characters below 0x20 would not be enough.
    QTest::newRow("C1 control") << QString("x") + QChar(0x9b) + "2J"
                                << "ident:         x\\x9b2J\n";
    // A version that would read "3.05".
    QTest::newRow("right-to-left override") << QString("TRV-KOB-V1.1.0.0-") + QChar(0x202E) + "50.3"
                                            << "version:       \\u202e50.3\n";
    QTest::newRow("isolates, marks, separators") << QString("a") + QChar(0x2066) + QChar(0x200F) + QChar(0x061C) + QChar(0x2028) + QChar(0xFEFF) + "b"
                                                 << "ident:         a\\u2066\\u200f\\u061c\\u2028\\ufeffb\n";
    // U+E0041 takes two UTF-16 units in a QString. It must come out as one escape of eight digits,
    // \U000e0041, not as two halves.
    QTest::newRow("a tag character") << QString("TRV-KOB-V1.1.0.0-2.05") + QString::fromUcs4(U"\U000E0041")
                                     << "version:       2.05\\U000e0041\n";
    // clang-format on
}

void tst_hidfw::controlCharactersEscaped()
{
    QFETCH(QString, ident);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString path = dir.filePath("update.bin");
    // The file is valid apart from its odd ident, so info accepts it and the escaping can be seen
    // in normal output.
    QVERIFY(fixture::writeFile(path, fixture::updateFile(4118, ident, 3, "abc", 0x352441c2)));
    const run_output text = run({"info", path});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(QString::fromUtf8(text.out).contains(shown), text.out.constData());
    // None of the row's characters that are written out reaches the output
    // as itself.
    const auto raw = [&ident](const QByteArray &out) {
        // Whole code points, so that a character made of two UTF-16 units is compared as one.
        const QVector<uint> shownChars = QString::fromUtf8(out).toUcs4();
        // Counts control characters and anything from 0x7f up that is neither letter nor digit. A
        // row must not contain a line feed, because the output's own line ends would then be taken
        // for it.
        for (const uint c : ident.toUcs4())
            if ((c < 0x20 || c >= 0x7f) && !QChar::isLetterOrNumber(c) && shownChars.contains(c))
                return true;
        return false;
    };
    QVERIFY2(!raw(text.out), text.out.constData());
    // JSON escapes them its own way and keeps the text exact.
    const run_output json = run({"info", "--json", path});
    // Parsing undoes the escapes, so the ident must come back exactly as it was put in the file.
    QCOMPARE(QJsonDocument::fromJson(json.out).object().value("ident").toString(), ident);
    QVERIFY2(!raw(json.out), json.out.constData());
    // A refused path is escaped in the error line too.
    const run_output missing = run({"info", dir.filePath(ident)});
    // The file of that name does not exist, which makes hidfw put the name into its error message.
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(!raw(missing.err), missing.err.constData());
}

void tst_hidfw::undecodableNamesAreRefused_data()
{
    // clang-format off
    // Each row runs in a fresh folder under a UTF-8 locale. In the shell,
    // $BAD is a name with the byte 0xff, which UTF-8 cannot decode, and $FFFD
    // the same name with U+FFFD in its place: what Qt would turn the first
    // into, and so the file that would be used instead.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("check");  // prints "ok" when nothing was touched
    // The content "precious" marks the file that must survive: if hidfw used the altered name,
    // --force would let it overwrite this one.
    const QString pack = "head -c 100 /dev/zero > fw.raw; printf precious > \"$FFFD.bin\"";
    // Arguments count from 1 after the program name: pack, --firmware, fw.raw, --ident, X, -o and
    // then the bad name as the seventh.
    QTest::newRow("pack -o a name that does not decode") << pack << "\"$HIDFW\" pack --firmware fw.raw --ident X -o \"$BAD.bin\" --force" << 2 << "argument 7 is not valid in the locale's encoding"
                                                         << "[ \"$(cat \"$FFFD.bin\")\" = precious ] && [ ! -e \"$BAD.bin\" ] && echo ok";
    // A valid upgrade file waits under the altered name, so using that name by mistake would end
    // in an accepted file and exit code 0.
    QTest::newRow("info on a name that does not decode") << "head -c 100 /dev/zero > fw.raw; \"$HIDFW\" pack --firmware fw.raw --ident TRV-KOB-V1.1.0.0-1 -o "
                                                            "\"$FFFD.bin\""
                                                         << "\"$HIDFW\" info \"$BAD.bin\"" << 2 << "argument 2 is not valid in the locale's encoding"
                                                         << "[ -s \"$FFFD.bin\" ] && echo ok";
    // Under --json the refusal is the command's one outcome object (the
    // result line for a command that writes lines), as any usage error's.
    QTest::newRow("info --json on a name that does not decode") << "" << "\"$HIDFW\" info \"$BAD.bin\" --json > out.json" << 2 << "argument 2 is not valid in the locale's encoding"
                                                                << "grep -q '\"exit_code\":2,\"outcome\":\"usage-error\"' out.json && echo ok";
    // The search text relies on the order of the keys: QJsonObject keeps them sorted, so event,
    // exit_code and outcome stand next to each other.
    QTest::newRow("upgrade --json of a name that does not decode") << "" << "\"$HIDFW\" upgrade \"$BAD.bin\" --json > out.json" << 2 << "argument 2 is not valid in the locale's encoding"
                                                                   << "grep -q '\"event\":\"result\",\"exit_code\":2,\"outcome\":\"usage-error\"' out.json && echo ok";
    // The program in a folder whose name does not decode, the device library
    // only in the sibling folder that Qt's name for it would mean.
    QTest::newRow("program folder that does not decode") << "mkdir \"$BAD\" \"$FFFD\" && cp \"$HIDFW\" \"$BAD/hidfw\" && cp \"$LIBDC\" \"$FFFD/libdc.so\" && "
                                                            "printf 'latency_ms = 0\\n' > scenario.txt"
                                                         << "LIBDC_SIM_TRACE=$PWD/trace.txt LIBDC_SIM_SCENARIO=$PWD/scenario.txt \"$BAD/hidfw\" devices" << 1 << "the name of the program's folder is not valid in the locale's encoding"
                                                         << "[ ! -e trace.txt ] && echo ok";
    // Exit code 1 and "failed", not a usage error: the command line is fine, only the place the
    // program runs from is not.
    QTest::newRow("devices --json in a program folder that does not decode") << "mkdir \"$BAD\" && cp \"$HIDFW\" \"$BAD/hidfw\""
                                                                             << "\"$BAD/hidfw\" devices --json > out.json" << 1 << "the name of the program's folder is not valid in the locale's encoding"
                                                                             << "grep -q '\"exit_code\":1,' out.json && grep -q '\"outcome\":\"failed\"' out.json && echo ok";
    // clang-format on
}

void tst_hidfw::undecodableNamesAreRefused()
{
#ifdef Q_OS_WIN
    QSKIP("names that are not valid in the locale's encoding: POSIX only, not on Windows (UTF-16 names)");
#else
    QFETCH(QString, setup);
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, check);
    QTemporaryDir dir;
    const QString program = qEnvironmentVariable("HIDFW_PROGRAM");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, so the byte 0xff is undecodable whatever the
    // caller's settings.
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("HIDFW", program);
    // The program folder row copies this library into its sibling folder; the other rows do not
    // use it.
    env.insert("LIBDC", QFileInfo(program).dir().filePath("libdc.so"));
    // Octal 377 is the byte 0xff, and 357 277 275 are EF BF BD, the UTF-8 form of U+FFFD. The
    // shell builds the names because a QString argument could not carry the bare 0xff.
    const QString names = "BAD=$(printf 'name\\377'); FFFD=$(printf 'name\\357\\277\\275'); ";
    // Runs a script in the test's folder with BAD and FFFD defined in front of it, and returns the
    // exit code and stdout. stderr is handed over only to a caller that asks for it.
    auto sh = [&](const QString &script, QByteArray *err = nullptr) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start("sh", {"-c", names + script});
        p.waitForFinished(30000);
        if (err)
            *err = p.readAllStandardError();
        return qMakePair(p.exitCode(), p.readAllStandardOutput());
    };
    // QTemporaryDir cannot name what it would have to remove.
    struct cleanup
    {
        // Called from the destructor, so the names are removed after a failed check as well.
        // removeNames is declared after dir and therefore destroyed before it, which leaves the
        // folder free of undecodable names when dir deletes itself.
        std::function<void()> run;
        ~cleanup() { run(); }
    } removeNames{[&] { sh("rm -rf -- \"$BAD\" \"$FFFD\" \"$BAD.bin\" \"$FFFD.bin\""); }};
    // A row without a setup runs just the two assignments, which succeed. A setup that fails stops
    // the test here, before it could pass for the wrong reason.
    QCOMPARE(sh(setup).first, 0);
    QByteArray err;
    // This local name hides hidfw_test::run for the rest of the function; here the program is
    // started through the shell.
    const auto run = sh(command, &err);
    QCOMPARE(run.first, exitCode);
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
    // The tests are chained with &&, so "ok" is printed only if all of them hold. Output of any
    // other kind fails as well.
    QCOMPARE(sh(check).second, QByteArray("ok\n"));
#endif
}

// No GUI application object is created, since only child processes are run, so the tests need no
// display.
QTEST_GUILESS_MAIN(tst_hidfw)
#include "tst_hidfw.moc"
