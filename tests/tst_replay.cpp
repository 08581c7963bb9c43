// Recordings: the reader, replay in the simulated library through
// `hidfw replay`, edited and broken recordings, and `hidfw redact`.
// Every recording in tests/fixtures/recordings/ (NAME.jsonl with NAME.expect
// beside it) is a row of `recordings`.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "device/library_location.h"
#include "hidfw_runner.h"
#include "recording/recording_reader.h"
#include "sim_trace.h"

using namespace hidfw_test;

namespace {

QByteArray recordingFile(const QString &name)
{
    return fixture::readFile(QStringLiteral(":/recordings/") + name);
}

// The simulated library's trace: each call with its answer.
QStringList traced(const run_folder &folder)
{
    return sim_trace::calls(folder.path("trace.txt"));
}

// The exports called, from the simulated library's trace.
QStringList tracedExports(const run_folder &folder)
{
    QStringList out;
    for (const QString &l : traced(folder))
        out << l.section(' ', 0, 0);
    return out;
}

QStringList recordedExports(const QByteArray &text)
{
    recording::parsed rec;
    std::string why;
    if (!recording::parse_recording(text.toStdString(), rec, why))
        return {QString::fromStdString(why)};
    QStringList out;
    for (const recording::line &l : rec.lines)
        if (l.kind == recording::line_kind::call)
            out << QString::fromStdString(l.call.exportName());
    return out;
}

// `hidfw replay` of `recording` (text) in `folder`, whose update.bin is the
// recorded run's, with the folder's trace and flash.
run_output replay(const run_folder &folder, const QByteArray &recording, int timeoutMs = 30000)
{
    fixture::writeFile(folder.path("rec.jsonl"), recording);
    folder.clearTrace();
    QProcessEnvironment env = folder.environment();
    return run({"replay", folder.path("rec.jsonl"), "--file", folder.path("update.bin"), "--json", "--lang",
                "en", "--trace", folder.path("trace.txt"), "--flash", folder.path("flash.bin")},
               env, timeoutMs);
}

QByteArray edited(QByteArray text, const QByteArray &pattern, const QByteArray &replacement)
{
    const QString before = QString::fromUtf8(text);
    QString after = before;
    after.replace(QRegularExpression(QString::fromUtf8(pattern)), QString::fromUtf8(replacement));
    return after == before ? QByteArray() : after.toUtf8();
}

}  // namespace

class tst_replay : public QObject
{
    Q_OBJECT

private slots:
    void recordings_data();
    void recordings();
    void edits_data();
    void edits();
    void unreadable_data();
    void unreadable();
    void reader_data();
    void reader();
    void roundTrip();
    void memoryNearTheFileSize_data();
    void memoryNearTheFileSize();
    void chunks();
    void unreadableInTheLibrary();
    void libraryBeside_data();
    void libraryBeside();
    void redact();
    void redactKeepsWhatARunMatches_data();
    void redactKeepsWhatARunMatches();
    void redactClearsWhatTheDeviceReturned();
    void redactLeavesNothingWhenTheDiskIsFull();
    void identificationPastItsZeroReplaysAlike();
    void redactedTextPastItsZeroReplaysAlike_data();
    void redactedTextPastItsZeroReplaysAlike();
    void replayWritesOnlyWhereTold();
    void replayWritesNoLinkPlantedDuringIt();
};

void tst_replay::recordings_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = QDir(":/recordings").entryList({"*.jsonl"}, QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString &n : names)
        QTest::newRow(qPrintable(n)) << n.chopped(6);
}

// A recorded run replayed: the same calls in the same order, the outcome
// the .expect file names, and for a success the same flash.
void tst_replay::recordings()
{
    QFETCH(QString, name);
    QMap<QString, QString> expect;
    for (const QByteArray &l : recordingFile(name + ".expect").split('\n'))
        if (l.contains('='))
            expect.insert(QString::fromUtf8(l.split('=').at(0)).trimmed(),
                          QString::fromUtf8(l.split('=').at(1)).trimmed());
    QVERIFY2(expect.contains("exit"), "the .expect file names the exit code");
    run_folder folder;
    if (QFile::exists(":/recordings/" + name + ".bin"))
        fixture::writeFile(folder.path("update.bin"), recordingFile(name + ".bin"));
    const QByteArray text = recordingFile(name + ".jsonl");
    const run_output r = replay(folder, text);
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, expect.value("exit").toInt());
    QCOMPARE(lastJson(r.out, "result").value("exit_code").toInt(), r.exitCode);
    if (expect.contains("ends")) {
        // Cut inside a call (it never returned, or the recorder was killed
        // there): said when read, replayed up to that call, then an end of
        // its own, with no verdict on the upgrade.
        const QString exportName = expect.value("ends").section(',', 0, 0).trimmed();
        const QString line = expect.value("ends").section(',', 1).trimmed();
        const QString note = lastJson(r.out, "note").value("text").toString();
        QVERIFY2(note.contains("the call to " + exportName + " on " + line), qPrintable(note));
        const QString ended = lastJson(r.out, "recording_ended").value("text").toString();
        QVERIFY2(ended.contains(line) && ended.contains(exportName), qPrintable(ended));
        QCOMPARE(lastJson(r.out, "result").value("outcome").toString(), QString("recording_ended"));
        QVERIFY2(r.err.contains("libdc-sim: replay ended"), r.err.constData());
        QCOMPARE(tracedExports(folder).mid(0, recordedExports(text).size()), recordedExports(text));
    }
    if (r.exitCode != 11 && r.exitCode != 12) {
        QVERIFY2(!r.err.contains("diverged"), r.err.constData());
        QCOMPARE(tracedExports(folder), recordedExports(text));
    }
    if (expect.contains("device"))
        QCOMPARE(lastJson(r.out, "device").value("state").toString(), expect.value("device"));
    if (expect.value("flash") == "image")
        QVERIFY(folder.flashHoldsImage());
}

void tst_replay::edits_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastExport");  // the last call that reached the library
    // clang-format off
    QTest::newRow("the erase fails")              << QByteArray(R"((?<="id":5,"result":)0)") << QByteArray("4") << 6 << "dcEraseRom";
    QTest::newRow("the bootloader never appears") << QByteArray(R"((?<="id":4,"result":)0)") << QByteArray("1") << 11 << "dcDeviceExist";
    QTest::newRow("the last block is refused")    << QByteArray(R"((?<="id":8,"result":)0)") << QByteArray("3") << 7 << "dcBornRom";
    QTest::newRow("the check fails")              << QByteArray(R"((?<="id":9,"result":)0)") << QByteArray("5") << 8 << "dcCheckRom";
    QTest::newRow("a block at another offset")    << QByteArray(R"("offset":2000)") << QByteArray(R"("offset":2002)") << 11 << "dcBornRom";
    QTest::newRow("a block with other bytes")     << QByteArray(R"("hex":"07)") << QByteArray(R"("hex":"08)") << 11 << "dcBornRom";
    QTest::newRow("the erase is never called")    << QByteArray(R"("export":"dcEraseRom")") << QByteArray(R"("export":"dcFinishUpdateRom")") << 11 << "dcEraseRom";
    // clang-format on
}

// A recording edited so that the device answers otherwise: the run follows
// the new answer, or shows where it left the recording.
void tst_replay::edits()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, replacement);
    QFETCH(int, exitCode);
    QFETCH(QString, lastExport);
    run_folder folder;
    const QByteArray text = edited(recordingFile("linux-success.jsonl"), pattern, replacement);
    QVERIFY2(!text.isEmpty(), "the edit applies");
    const run_output r = replay(folder, text);
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, exitCode);
    const QStringList calls = tracedExports(folder);
    QVERIFY(!calls.isEmpty());
    if (exitCode == 11) {
        // Both sides shown, on stderr and in the output.
        const QJsonObject d = lastJson(r.out, "divergence");
        const QString text = d.value("text").toString();
        QVERIFY(text.contains("recorded "));
        QVERIFY(text.contains("; actual " + lastExport));
        QVERIFY(r.err.contains("replay diverged"));
        // The diverging call, as the trace shows it too, and every later one
        // answer 1.
        const QString actual = text.section("; actual ", -1);
        const QStringList all = traced(folder);
        int at = 0;
        while (at < all.size() && !all[at].startsWith(actual + " "))
            ++at;
        QVERIFY2(at < all.size(), qPrintable(actual + "\n" + all.join('\n')));
        for (const QString &l : all.mid(at))
            QVERIFY2(l.endsWith("ret=1"), qPrintable(l));
    } else {
        QVERIFY(lastJson(r.out, "divergence").isEmpty());
        QCOMPARE(calls.last(), lastExport);
    }
}

void tst_replay::unreadable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QByteArray good = recordingFile("linux-success.jsonl");
    const int cut = good.indexOf("\"export\":\"dcEraseRom\"");
    // clang-format off
    // A full disk: whole lines up to the first of the two calls that clear
    // the device's identification after the upgrade, then nothing.
    const int upgradeEnd = good.indexOf("{\"n\":29,");
    QTest::newRow("killed mid-write")  << good.left(cut) << 12 << "line 13 is torn (no line end): dropped";
    QTest::newRow("disk full")         << good.left(upgradeEnd) << 12 << "the recording ends before this call (it was cut short): dcIDWrite";
    QTest::newRow("newer version")     << QByteArray(good).replace("\"version\":1", "\"version\":2") << 1 << "format version 2 is newer than this reader's version 1";
    QTest::newRow("garbage")           << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\n", 11) << 1 << "not a recording";
    QTest::newRow("empty")             << QByteArray() << 1 << "not a recording: the file is empty";
    QTest::newRow("a line missing")    << QByteArray(good).replace("{\"n\":5,", "{\"n\":6,") << 1 << "line 5: \"n\" is 6 where 5 was due";
    // clang-format on
}

// A recording that cannot be replayed, or that ends early: a clear message,
// no crash.
void tst_replay::unreadable()
{
    QFETCH(QByteArray, text);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    run_folder folder;
    const run_output r = replay(folder, text);
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    if (exitCode == 1)
        QVERIFY(traced(folder).isEmpty());  // no device call was made
    if (exitCode == 12) {
        // The outcome agrees with the exit code: no verdict on the upgrade.
        const QJsonObject result = lastJson(r.out, "result");
        QCOMPARE(result.value("outcome").toString(), QString("recording_ended"));
        QCOMPARE(result.value("exit_code").toInt(), 12);
        const run_output text =
            run({"replay", folder.path("rec.jsonl"), "--file", folder.path("update.bin"), "--lang", "en"},
                folder.environment());
        QCOMPARE(text.exitCode, 12);
        QCOMPARE(text.out.trimmed().split('\n').last(),
                 QByteArray("No verdict on the upgrade: the recording ends before the run does."));
    }
}

void tst_replay::reader_data()
{
    QTest::addColumn<QByteArray>("body");  // the lines after the header
    QTest::addColumn<QString>("error");    // empty: read
    const QByteArray l2 = R"({"n":2,"ms":1.5,"thread":1,"e":)";
    // clang-format off
    QTest::newRow("lone surrogate kept")   << l2 + R"("call","id":1,"export":"dcDeviceExist","args":{"device":"a\ud800b"}})" << "";
    QTest::newRow("8-bit id_text")         << l2 + R"("call","id":1,"export":"dcDevices","args":{"filter":[[1,65440]],"size":42102}})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0,"out":{"list":{"count":1,"entries":[{"id_text":"\u00ff\u0001","aux":"","path":"p"}]}}})" << "";
    QTest::newRow("id_text above 8 bits")  << l2 + R"("call","id":1,"export":"dcDevices","args":{"filter":[],"size":1}})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0,"out":{"list":{"count":1,"entries":[{"id_text":"\u0100","aux":"","path":""}]}}})" << "line 3: \"id_text\" holds a character above U+00FF";
    QTest::newRow("path longer than field")<< l2 + R"("call","id":1,"export":"dcDevices","args":{"filter":[],"size":1}})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0,"out":{"list":{"count":1,"entries":[{"id_text":"","aux":"","path":")" + QByteArray(256, 'x') + R"("}]}}})" << "line 3: \"path\" longer than its field (255)";
    QTest::newRow("result out of range")   << l2 + R"("call","id":1,"export":"dcRebootRom"})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":2147483648})" << "line 3: \"result\" out of range";
    QTest::newRow("code out of range")     << l2 + R"("event","code":65536})" << "line 2: \"code\" out of range";
    QTest::newRow("ret without call")      << l2 + R"("ret","id":3,"result":0})" << "line 2: ret for call id 3, which has no call";
    QTest::newRow("second ret")            << l2 + R"("call","id":1,"export":"dcRebootRom"})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0})" "\n" R"({"n":4,"ms":2,"thread":1,"e":"ret","id":1,"result":0})" << "line 4: a second ret for call id 1";
    QTest::newRow("unknown export")        << l2 + R"("call","id":1,"export":"dcFormat"})" << "line 2: \"dcFormat\" is not an export";
    QTest::newRow("block too long")        << l2 + R"("call","id":1,"export":"dcBornRom","args":{"device":"d","second":"","code":4118,"length":5,"offset":0,"block":{"length":2001,"crc32":0}}})" << "line 2: \"length\" out of range (0 to 2000)";
    QTest::newRow("upper-case hex")        << l2 + R"("call","id":1,"export":"dcRead","args":{"device":"d","second":"","code":4118,"a":0,"b":1}})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0,"out":{"block":"AB"}})" << "line 3: \"block\" is not lower-case hex";
    // Each kind of argument outside its C type's range.
    QTest::newRow("u16 above its range")   << l2 + R"("call","id":1,"export":"dcReset","args":{"device":"d","second":"","code":4118,"command":65536,"length":0}})" << "line 2: \"command\" out of range (0 to 65535)";
    QTest::newRow("u16 below its range")   << l2 + R"("call","id":1,"export":"dcNotify","args":{"device":"d","second":"","code":4118,"command":-1,"length":0}})" << "line 2: \"command\" out of range (0 to 65535)";
    QTest::newRow("i32 above its range")   << l2 + R"("call","id":1,"export":"dcEraseRom","args":{"device":"d","second":"","code":2147483648}})" << "line 2: \"code\" out of range (-2147483648 to 2147483647)";
    QTest::newRow("i32 below its range")   << l2 + R"("call","id":1,"export":"dcBornRom","args":{"device":"d","second":"","code":4118,"length":0,"offset":-2147483649,"block":{"length":0,"crc32":0}}})" << "line 2: \"offset\" out of range (-2147483648 to 2147483647)";
    QTest::newRow("u32 above its range")   << l2 + R"("call","id":1,"export":"dcCheckRom","args":{"device":"d","second":"","code":4118,"size":4294967296,"check":0}})" << "line 2: \"size\" out of range (0 to 4294967295)";
    QTest::newRow("u32 below its range")   << l2 + R"("call","id":1,"export":"dcCheckRom","args":{"device":"d","second":"","code":4118,"size":1,"check":-1}})" << "line 2: \"check\" out of range (0 to 4294967295)";
    QTest::newRow("filter above u16")      << l2 + R"("call","id":1,"export":"dcDevices","args":{"filter":[[1,65536]],"size":42102}})" << "line 2: \"filter\" out of range (0 to 65535)";
    QTest::newRow("ID part too long")      << l2 + R"("call","id":1,"export":"dcIDWrite","args":{"device":"d","second":"","code":4118,"part":1,"length":41,"data":{"length":41,"crc32":0}}})" << "line 2: \"length\" out of range (0 to 40)";
    QTest::newRow("bytes beyond length")   << l2 + R"("call","id":1,"export":"dcBornRom","args":{"device":"d","second":"","code":4118,"length":2,"offset":0,"block":{"length":2,"crc32":0,"hex":"010203"}}})" << "line 2: \"hex\" longer than its field (4)";
    // Calls are numbered from 1 in their order.
    QTest::newRow("call id skipped")       << l2 + R"("call","id":2,"export":"dcRebootRom"})" << "line 2: call id 2 where 1 was due";
    QTest::newRow("call id twice")         << l2 + R"("call","id":1,"export":"dcRebootRom"})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"call","id":1,"export":"dcRebootRom"})" << "line 3: call id 1 given twice";
    // A device entry's field keeps what follows its text's zero.
    QTest::newRow("bytes after id_text")   << l2 + R"("call","id":1,"export":"dcDevices","args":{"filter":[],"size":42102}})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0,"out":{"list":{"count":1,"entries":[{"id_text":"AB\u0000CD","aux":"x\u0000y","path":"p"}]}}})" << "";
    QTest::newRow("four decimals")         << QByteArray(R"({"n":2,"ms":1.2345,"thread":1,"e":"unload"})") << "line 2: \"ms\" out of range";
    QTest::newRow("member twice")          << QByteArray(R"({"n":2,"n":2,"ms":1,"thread":1,"e":"unload"})") << "line 2: not a JSON object: a member given twice";
    QTest::newRow("nested too deep")       << R"({"n":2,"ms":1,"thread":1,"e":"unload","x":)" + QByteArray(40, '[') + QByteArray(40, ']') + "}" << "line 2: not a JSON object: nested too deep";
    QTest::newRow("bad UTF-8")             << QByteArray(R"({"n":2,"ms":1,"thread":1,"e":"unload","x":")" "\xc0\xaf" R"("})") << "line 2: not a JSON object: not UTF-8";
    // What the recorder writes for a null pointer: dcOnDeviceEvent's variable,
    // a record to fill, a written block (nothing handed on).
    QTest::newRow("null callback variable")  << l2 + R"("call","id":1,"export":"dcOnDeviceEvent","args":{"callback":null}})" << "";
    QTest::newRow("null reply record")       << l2 + R"("call","id":1,"export":"dcAsk","args":{"device":"d","second":"","code":4118,"size":73}})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":1,"out":{"reply":null}})" << "";
    QTest::newRow("null device list")        << l2 + R"("call","id":1,"export":"dcDevices","args":{"filter":[],"size":0}})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":1,"out":{"list":null}})" << "";
    QTest::newRow("null block to read into") << l2 + R"("call","id":1,"export":"dcRead","args":{"device":"d","second":"","code":4118,"a":0,"b":1}})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":1,"out":{"block":null}})" << "";
    QTest::newRow("null written block")      << l2 + R"("call","id":1,"export":"dcWrite","args":{"device":"d","second":"","code":4118,"a":0,"b":1,"block":{"length":0,"crc32":0}}})" << "";
    QTest::newRow("part of a written block") << l2 + R"("call","id":1,"export":"dcWrite","args":{"device":"d","second":"","code":4118,"a":0,"b":1,"block":{"length":1999,"crc32":0}}})" << "line 2: \"block\" is neither the whole block (2000) nor none (0)";
    QTest::newRow("calling convention")    << l2 + R"("call","id":1,"export":"dcRebootRom"})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0,"convention":"stdcall"})" << "";
    QTest::newRow("unknown convention")    << l2 + R"("call","id":1,"export":"dcRebootRom"})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0,"convention":"fastcall"})" << "line 3: \"convention\" is none of x64, cdecl, stdcall";
    QTest::newRow("convention not a text") << l2 + R"("call","id":1,"export":"dcRebootRom"})" "\n" R"({"n":3,"ms":2,"thread":1,"e":"ret","id":1,"result":0,"convention":1})" << "line 3: \"convention\" is not a text";
    QTest::newRow("unknown members kept out") << QByteArray(R"({"n":2,"ms":1,"thread":1,"e":"unload","later":{"a":[1,2]}})") << "";
    QTest::newRow("torn last line")        << QByteArray(R"({"n":2,"ms":1,"thread":1,"e":"unl)") << "";
    // clang-format on
}

// The reader's rules, on small recordings.
void tst_replay::reader()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    const QByteArray header =
        R"({"format":"orvanta-dc-recording","version":1,"n":1,"os":"linux","bits":64,"bytes":false})"
        "\n";
    const QByteArray text = header + body + (body.endsWith("unl") ? "" : "\n");
    recording::parsed rec;
    std::string why;
    const bool ok = recording::parse_recording(text.toStdString(), rec, why);
    if (error.isEmpty()) {
        QVERIFY2(ok, why.c_str());
        if (body.endsWith("unl")) {
            QCOMPARE(rec.lines.size(), std::size_t(1));
            QCOMPARE(QString::fromStdString(rec.notice), QString("line 2 is torn (no line end): dropped"));
        }
        if (body.contains("a\\ud800b"))
            QVERIFY(rec.lines[1].call.unpack().args[0].second.text
                    == std::u16string(u"a\xd800"
                                      u"b"));
        if (body.contains("\"convention\""))
            QCOMPARE(rec.lines[2].convention(), std::string("stdcall"));
        if (body.contains("AB\\u0000CD")) {
            QCOMPARE(rec.lines[2].detail().list.entries[0].id_text(), std::string("AB\0CD", 5));
            QVERIFY(rec.lines[2].detail().list.entries[0].aux() == std::u16string(u"x\0y", 3));
        }
        if (body.contains("\\u00ff\\u0001"))
            QCOMPARE(rec.lines[2].detail().list.entries[0].id_text(), std::string("\xff\x01"));
        if (body.contains(":null}")) {
            // Nothing filled: the replay leaves the record as the program gave it.
            const recording::line &last = rec.lines.back();
            QVERIFY(!last.has_list && !last.has_reply && !last.has_block);
            if (last.kind == recording::line_kind::call)
                QCOMPARE(int(last.call.unpack().args[0].second.k), int(recording::arg::kind::null));
        }
    } else {
        QVERIFY(!ok);
        QVERIFY2(QString::fromStdString(why).startsWith(error), why.c_str());
        QVERIFY(rec.lines.empty());
    }
}

// What the reader takes, written back, reads the same.
void tst_replay::memoryNearTheFileSize_data()
{
    QTest::addColumn<QByteArray>("line");  // N: the line's number, I: a call's id
    QTest::addColumn<double>("most");      // the most heap the lines may hold, per byte of text
    // clang-format off
    QTest::newRow("the shortest calls") << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"call","id":I,"export":"dcReset","args":{"device":"","second":"","code":0,"command":0,"length":0}})") << 1.0;
    QTest::newRow("calls of a run")     << QByteArray(R"({"n":N,"ms":10021.412,"thread":1,"e":"call","id":I,"export":"dcDeviceExist","args":{"device":"HID\\Vid_258a&Pid_ff12"}})") << 1.5;
    QTest::newRow("events")             << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"event","code":0})") << 2.0;
    QTest::newRow("rets with their convention") << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"call","id":I,"export":"dcScriptOut"})" "\n" R"({"n":N,"ms":0,"thread":1,"e":"ret","id":I,"result":0,"convention":"x64"})") << 2.0;
    QTest::newRow("asks with empty replies")    << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"call","id":I,"export":"dcAsk","args":{"device":"","second":"","code":0,"size":0}})" "\n" R"({"n":N,"ms":0,"thread":1,"e":"ret","id":I,"result":0,"out":{"reply":""}})") << 2.0;
    QTest::newRow("lists of short entries")     << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"call","id":I,"export":"dcDevices","args":{"filter":[],"size":0}})" "\n" R"({"n":N,"ms":0,"thread":1,"e":"ret","id":I,"result":0,"out":{"list":{"count":0,"entries":[{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""},{"id_text":"a","aux":"","path":""}]}}})") << 2.0;
    QTest::newRow("loads with many exports")   << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"load","ok":true,"exports":["","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","","",""]})") << 2.0;
    QTest::newRow("loads that failed")         << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"load","ok":false,"error":""})") << 2.0;
    QTest::newRow("asks with one-byte replies") << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"call","id":I,"export":"dcAsk","args":{"device":"","second":"","code":0,"size":0}})" "\n" R"({"n":N,"ms":0,"thread":1,"e":"ret","id":I,"result":0,"out":{"reply":"01"}})") << 2.0;
    QTest::newRow("lists without entries")     << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"call","id":I,"export":"dcDevices","args":{"filter":[],"size":0}})" "\n" R"({"n":N,"ms":0,"thread":1,"e":"ret","id":I,"result":0,"out":{"list":{"count":0,"entries":[]}}})") << 2.0;
    QTest::newRow("unloads")                   << QByteArray(R"({"n":N,"ms":0,"thread":1,"e":"unload"})") << 2.0;
    // clang-format on
}

// A recording read whole holds its lines in about as much memory as its
// text takes: a long recording must not take many times the file's size.
void tst_replay::memoryNearTheFileSize()
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("the heap in use is read from glibc's allocator");
#else
    QFETCH(QByteArray, line);
    QFETCH(double, most);
    std::string text =
        R"({"format":"orvanta-dc-recording","version":1,"n":1,"os":"linux","bits":64,"bytes":false})"
        "\n";
    // A row of several lines (a call and its ret) numbers each line in turn.
    int n = 2;
    for (int i = 1; i <= 20000; ++i)
        for (const QByteArray &one : line.split('\n'))
            text += QByteArray(one)
                        .replace("\"n\":N", "\"n\":" + QByteArray::number(n++))
                        .replace("\"id\":I", "\"id\":" + QByteArray::number(i))
                        .toStdString()
                    + '\n';
    const std::size_t before = mallinfo2().uordblks;
    recording::parsed rec;
    std::string why;
    QVERIFY2(recording::parse_recording(text, rec, why), why.c_str());
    const double held = double(mallinfo2().uordblks - before) / double(text.size());
    QVERIFY2(held <= most, qPrintable(QStringLiteral("%1 bytes held per byte of text").arg(held)));
#endif
}

void tst_replay::roundTrip()
{
    for (const QString &n : QDir(":/recordings").entryList({"*.jsonl"})) {
        recording::parsed a, b;
        std::string why;
        QVERIFY2(recording::parse_recording(recordingFile(n).toStdString(), a, why), why.c_str());
        std::string again;
        for (const recording::line &l : a.lines)
            again += recording::serialise(l);
        QVERIFY2(recording::parse_recording(again, b, why), why.c_str());
        std::string third;
        for (const recording::line &l : b.lines)
            third += recording::serialise(l);
        QCOMPARE(third, again);
    }
}

// Read a few bytes at a time, as a file may give them, a recording is read
// as it is whole; a read that fails is said, not taken for a cut recording.
void tst_replay::chunks()
{
    const std::string text = recordingFile("linux-success.jsonl").toStdString();
    std::string whole;
    recording::parsed a;
    std::string why;
    QVERIFY2(recording::parse_recording(text, a, why), why.c_str());
    for (const recording::line &l : a.lines)
        whole += recording::serialise(l);
    for (const std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(97)}) {
        std::size_t at = 0;
        recording::parsed b;
        QVERIFY2(recording::parse_recording(
                     [&](char *into, std::size_t room) {
                         const std::size_t n = std::min({step, room, text.size() - at});
                         std::memcpy(into, text.data() + at, n);
                         at += n;
                         return std::ptrdiff_t(n);
                     },
                     b, why),
                 why.c_str());
        std::string again;
        for (const recording::line &l : b.lines)
            again += recording::serialise(l);
        QCOMPARE(again, whole);
        QVERIFY(b.complete);
    }
    std::size_t at = 0;
    recording::parsed c;
    QVERIFY(!recording::parse_recording(
        [&](char *into, std::size_t room) {
            if (at >= 500)
                return std::ptrdiff_t(-1);
            const std::size_t n = std::min<std::size_t>(room, 100);
            std::memcpy(into, text.data() + at, n);
            at += n;
            return std::ptrdiff_t(n);
        },
        c, why));
    QCOMPARE(why, std::string("cannot read the file"));
}

// The simulated library itself, given a recording it cannot read: every
// export answers 2, and stderr says why once.
void tst_replay::unreadableInTheLibrary()
{
    run_folder folder;
    fixture::writeFile(folder.path("rec.jsonl"), "not a recording\n");
    QProcessEnvironment env = folder.environment();
    env.insert("LIBDC_SIM_REPLAY", folder.path("rec.jsonl"));
    const run_output r = run(folder.upgradeArgs(), env);
    QVERIFY(r.finished);
    QCOMPARE(r.err.count("cannot be replayed, every call answers 2: not a recording"), 1);
    const QStringList trace = traced(folder);
    QVERIFY(trace.size() >= 2);
    for (const QString &l : trace)
        QVERIFY2(l.endsWith("ret=2"), qPrintable(l));
}

void tst_replay::libraryBeside_data()
{
    QTest::addColumn<QString>("library");  // the file put beside hidfw; empty: none, "text": not a library
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");  // on stderr
    const QString other = QString("%1 is not the simulated device library; hidfw replay drives no other");
    // clang-format off
    QTest::newRow("none")                              << QString()                   << 1 << QString("hidfw: lost libdc.dll,Program cannot be used normally\n");
    QTest::newRow("one that runs code when loaded")    << QString(DC_MARKING_LIBRARY) << 1 << other;
    QTest::newRow("not a library")                     << QString("text")             << 1 << other;
    QTest::newRow("the simulated one")                 << QString(DC_SIM_LIBRARY)    << 0 << QString("is the simulated device library");
    // clang-format on
}

// hidfw replay reads from the library file beside it whether it is the
// simulated one, and loads it only then: another library's code never runs
// (its mark is never written), and no library at all is named as missing.
void tst_replay::libraryBeside()
{
    QFETCH(QString, library);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    run_folder folder;
    const QString copy = folder.path(QFileInfo(program()).fileName());
    QVERIFY(QFile::copy(program(), copy));
    const QString beside = folder.path(library_location::deviceLibraryName());
    if (library == "text")
        QVERIFY(fixture::writeFile(beside, "not a library\n"));
    else if (!library.isEmpty())
        QVERIFY(QFile::copy(library, beside));
    fixture::writeFile(folder.path("rec.jsonl"), recordingFile("linux-success.jsonl"));
    QProcessEnvironment env = folder.environment();
    const QString mark = folder.path("mark");
    env.insert("ORVANTA_TEST_MARK", mark);
    const run_output r =
        runProgram(copy,
                   {"replay", folder.path("rec.jsonl"), "--file", folder.path("update.bin"), "--lang", "en"},
                   env);
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, exitCode);
    const QString line = said.contains("%1") ? said.arg(library_location::deviceLibraryName()) : said;
    QVERIFY2(r.err.contains(line.toUtf8()), r.err.constData());
    QVERIFY2(!QFile::exists(mark), "the library beside hidfw was loaded");
    if (library == DC_MARKING_LIBRARY) {
        // Loaded, it does leave its mark.
        qputenv("ORVANTA_TEST_MARK", QFile::encodeName(mark));
        QLibrary loaded(library);
        QVERIFY2(loaded.load(), qPrintable(loaded.errorString()));
        QVERIFY(QFile::exists(mark));
        qunsetenv("ORVANTA_TEST_MARK");
    }
}

// A redacted recording names no device and replays with the same outcome;
// an existing output is never replaced.
void tst_replay::redact()
{
    run_folder folder;
    const QByteArray original = recordingFile("linux-success.jsonl");
    fixture::writeFile(folder.path("in.jsonl"), original);
    const QString out = folder.path("out.jsonl");
    const run_output r = run({"redact", folder.path("in.jsonl"), out, "--file", folder.path("update.bin")});
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    const QByteArray redacted = fixture::readFile(out);
    for (const char *secret : {"8&1f2e3d4c&0&0000", "8&1F2E3D4C&0&0000", "4d1e55b2-f16f", "\"hex\""}) {
        QVERIFY2(original.contains(secret), secret);
        QVERIFY2(!redacted.contains(secret), secret);
    }
    // What the run reads stays: the ids in the paths, the file's ident.
    QVERIFY(redacted.contains("vid_258a&pid_0049&mi_01"));
    QVERIFY(redacted.contains("HID\\\\VID_258A&PID_0049&MI_01\\\\REDACTED&"));
    QVERIFY(redacted.contains("HID\\\\Vid_258a&Pid_ff12"));
    QVERIFY(redacted.contains("TRV-KOB-V1.1.0.0"));
    // So does the real library's calling convention.
    QVERIFY(original.contains(R"("e":"ret","id":1,"result":0,"convention":"x64")"));
    QVERIFY(redacted.contains(R"("e":"ret","id":1,"result":0,"convention":"x64")"));

    const run_output again = replay(folder, redacted);
    QVERIFY2(again.finished, again.err.constData());
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(tracedExports(folder), recordedExports(original));

    const run_output refused =
        run({"redact", folder.path("in.jsonl"), out, "--file", folder.path("update.bin")});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.err.contains("exists; not replaced"));
    QCOMPARE(fixture::readFile(out), redacted);

#ifndef Q_OS_WIN
    // Nor written through a link, dangling or not.
    const QString link = folder.path("link.jsonl");
    for (const QString &target : {out, folder.path("nowhere.jsonl")}) {
        QFile::remove(link);
        QVERIFY(QFile::link(target, link));
        const run_output linked =
            run({"redact", folder.path("in.jsonl"), link, "--file", folder.path("update.bin")});
        QCOMPARE(linked.exitCode, 1);
        QVERIFY2(linked.err.contains("is a symbolic link"), linked.err.constData());
        QCOMPARE(QFile::symLinkTarget(link), target);
    }
    QCOMPARE(fixture::readFile(out), redacted);
    QVERIFY(!QFile::exists(folder.path("nowhere.jsonl")));

    // OUT's name on the line that says so is written out: it cannot set
    // the terminal's title nor turn its text around.
    const QString hostile = folder.path(QStringLiteral("out\x1b]0;owned\x07") + QChar(0x202E) + ".jsonl");
    const run_output named =
        run({"redact", folder.path("in.jsonl"), hostile, "--file", folder.path("update.bin")});
    QCOMPARE(named.exitCode, 0);
    QCOMPARE(fixture::readFile(hostile), redacted);
    QVERIFY2(named.out.startsWith(
                 "wrote " + QFile::encodeName(folder.path("out\\x1b]0;owned\\x07\\u202e.jsonl")) + ": "),
             named.out.constData());
    QVERIFY(!named.out.contains('\x1b') && !named.out.contains('\x07')
            && !named.out.contains("\xe2\x80\xae"));
#endif
}

void tst_replay::redactKeepsWhatARunMatches_data()
{
    QTest::addColumn<QString>("ident");      // the file's identification string
    QTest::addColumn<QByteArray>("idText");  // the device's, in the recording
    QTest::addColumn<bool>("reserved");      // the entries' reserved bytes are not zero
    QTest::addColumn<QByteArray>("kept");    // the device's text in the copy
    const QByteArray serial = " SN:0042-7781-ALICE";
    // clang-format off
    QTest::newRow("with a tag, the tag alone")               << "TRV-KOB-V1.1.0.0-2.05" << QByteArray("TRV-KOB-V1.1.0.0")          << true  << QByteArray("TRV-KOB-V1.1.0.0");
    QTest::newRow("with a tag, a serial after it")           << "TRV-KOB-V1.1.0.0-2.05" << "TRV-KOB-V1.1.0.0" + serial            << true  << QByteArray("redacted-id-1");
    QTest::newRow("without a tag, a serial after the text")  << "ACME-KB-FW-V2.0"       << "ACME-KB-FW-V2.0" + serial             << true  << QByteArray("ACME-KB-FW-V2.");
    QTest::newRow("without a tag, the text alone")           << "ACME-KB-FW-V2.0"       << QByteArray("ACME-KB-FW-V2.0")           << false << QByteArray("ACME-KB-FW-V2.");
    // A short text's zero and what follows it are compared too.
    QTest::newRow("without a tag, a serial past a short text") << "ACME-KB"             << R"(ACME-KB\u0000\u0000\u0000\u0000\u0000\u0000\u0000)" + serial << false << QByteArray("ACME-KB");
    QTest::newRow("without a tag, bytes right after its zero") << "ACME-KB"             << QByteArray(R"(ACME-KB\u0000XY)")         << false << QByteArray("redacted-id-1");
    // clang-format on
}

// The copy holds of a device's identification text only the part a run
// matches against the file (nothing after it), and none of the library's
// reserved bytes; it replays as the original does.
void tst_replay::redactKeepsWhatARunMatches()
{
    QFETCH(QString, ident);
    QFETCH(QByteArray, idText);
    QFETCH(bool, reserved);
    QFETCH(QByteArray, kept);
    run_folder folder;
    const quint32 crc = quint32(
        crc32(0, reinterpret_cast<const Bytef *>(folder.payload.constData()), uInt(folder.payload.size())));
    fixture::writeFile(folder.path("update.bin"),
                       fixture::updateFile(4118, ident, folder.payload.size(), folder.payload, crc));
    QByteArray original = recordingFile("linux-success.jsonl");
    QCOMPARE(original.count(R"("id_text":"TRV-KOB-V1.1.0.0")"), 2);
    original.replace(R"("id_text":"TRV-KOB-V1.1.0.0")", R"("id_text":")" + idText + '"');
    QCOMPARE(original.count(R"(,"reserved":"8a254900a0ff01")"), 2);
    if (!reserved)
        original.replace(R"(,"reserved":"8a254900a0ff01")", "");
    fixture::writeFile(folder.path("in.jsonl"), original);
    const QString out = folder.path("out.jsonl");
    const run_output r = run({"redact", folder.path("in.jsonl"), out, "--file", folder.path("update.bin")});
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    const QByteArray redacted = fixture::readFile(out);

    recording::parsed rec;
    std::string why;
    QVERIFY2(recording::parse_recording(redacted.toStdString(), rec, why), why.c_str());
    int entries = 0;
    for (const recording::line &l : rec.lines) {
        for (const recording::list_entry &e : l.detail().list.entries) {
            ++entries;
            QCOMPARE(QByteArray::fromStdString(e.id_text()), kept);
            QVERIFY(e.reserved().empty());
        }
    }
    QCOMPARE(entries, 2);
    for (const char *secret : {"SN:", "0042-7781", "ALICE", "reserved", "8a254900a0ff01"})
        QVERIFY2(!redacted.contains(secret), secret);

    // The same run either way: the target found (or not) alike.
    const run_output before = replay(folder, original);
    const QStringList calledBefore = tracedExports(folder);
    const run_output after = replay(folder, redacted);
    QVERIFY2(before.finished && after.finished, after.err.constData());
    QVERIFY2(!after.err.contains("diverged"), after.err.constData());
    QCOMPARE(after.exitCode, before.exitCode);
    QCOMPARE(tracedExports(folder), calledBefore);
}

// What the device returned, in a reply or a block it filled, is not in the
// copy: the bytes are cleared, the record keeps its size, and the copy still
// replays call for call.
void tst_replay::redactClearsWhatTheDeviceReturned()
{
    run_folder folder;
    QByteArray serial;
    for (const char c : QByteArray("SERIAL-XYZ-987"))
        serial += QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    const QByteArray l = R"({"n":%1,"ms":1,"thread":1,"e":)";
    auto line = [&](int n, const QByteArray &rest) {
        return QString::fromUtf8(l).arg(n).toUtf8() + rest + '\n';
    };
    const QByteArray original =
        R"({"format":"orvanta-dc-recording","version":1,"n":1,"os":"linux","bits":64,"bytes":false})"
        "\n"
        + line(
            2,
            R"("call","id":1,"export":"dcReadProp","args":{"device":"d","second":"","code":4118,"a":0,"b":1}})")
        + line(3, R"("ret","id":1,"result":0,"out":{"block":"00)" + serial + R"("}})")
        + line(4,
               R"("call","id":2,"export":"dcAsk","args":{"device":"d","second":"","code":4118,"size":73}})")
        + line(5, R"("ret","id":2,"result":0,"out":{"reply":"01)" + serial + R"("}})")
        + line(
            6,
            R"("call","id":3,"export":"dcRead","args":{"device":"d","second":"","code":4118,"a":2,"b":3}})")
        + line(7, R"("ret","id":3,"result":7,"out":{"block":")" + serial + R"("}})")
        + line(8, R"("unload"})");
    recording::parsed before;
    std::string why;
    QVERIFY2(recording::parse_recording(original.toStdString(), before, why), why.c_str());
    fixture::writeFile(folder.path("in.jsonl"), original);
    const QString out = folder.path("out.jsonl");
    const run_output r = run({"redact", folder.path("in.jsonl"), out, "--file", folder.path("update.bin")});
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    const QByteArray redacted = fixture::readFile(out);
    QVERIFY2(!redacted.contains(serial), redacted.constData());
    recording::parsed after;
    QVERIFY2(recording::parse_recording(redacted.toStdString(), after, why), why.c_str());
    QCOMPARE(after.lines.size(), before.lines.size());
    for (std::size_t i = 0; i < after.lines.size(); ++i) {
        const recording::line &a = after.lines[i];
        const recording::line &b = before.lines[i];
        // The same answers, the records still filled, with nothing in them.
        QCOMPARE(a.result, b.result);
        QCOMPARE(a.has_reply, b.has_reply);
        QCOMPARE(a.has_block, b.has_block);
        QVERIFY(a.detail().returned.empty());
        QCOMPARE(recording::describe(a.call.unpack()).substr(0, 10),
                 recording::describe(b.call.unpack()).substr(0, 10));
    }
}

// A copy that cannot be written whole leaves nothing behind, and the
// command can be run again once there is room.
void tst_replay::redactLeavesNothingWhenTheDiskIsFull()
{
#ifdef Q_OS_WIN
    QSKIP("a file size limit is how the test fills the disk: POSIX only");
#else
    run_folder folder;
    fixture::writeFile(folder.path("in.jsonl"), recordingFile("linux-success.jsonl"));
    const QString out = folder.path("out.jsonl");
    const QStringList args{"redact", folder.path("in.jsonl"), out, "--file", folder.path("update.bin")};
    // Files of at most 4 blocks of 512 bytes: the write fails as on a full
    // disk (the signal that would end the process instead is ignored).
    QStringList shell{"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"", program()};
    const run_output full = runProgram("/bin/sh", shell + args, QProcessEnvironment::systemEnvironment());
    QVERIFY2(full.finished, full.err.constData());
    QCOMPARE(full.exitCode, 1);
    QVERIFY2(full.err.contains("cannot be written"), full.err.constData());
    QCOMPARE(QDir(folder.path(".")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({"in.jsonl", "update.bin"}));
    const run_output again = run(args);
    QVERIFY2(again.finished && again.exitCode == 0, again.err.constData());
    QVERIFY(QFile::exists(out));
#endif
}

// A device whose identification is short, with bytes after its zero: the
// first 14 bytes the run compares are all in the recording, so its replay
// picks the device the real run picked (here the second one: the bytes after
// the first one's zero keep it from matching the file).
void tst_replay::identificationPastItsZeroReplaysAlike()
{
    run_folder folder(kInstant
                      + "[device]\nid_text = ACME-KB\nid_after = 58595a\n[device]\nid_text = ACME-KB\n");
    const quint32 crc = quint32(
        crc32(0, reinterpret_cast<const Bytef *>(folder.payload.constData()), uInt(folder.payload.size())));
    fixture::writeFile(folder.path("update.bin"),
                       fixture::updateFile(4118, "ACME-KB", folder.payload.size(), folder.payload, crc));
    const run_output real = run(folder.upgradeArgs(), folder.environment());
    QVERIFY2(real.finished && real.exitCode == 0, real.err.constData());
    const QByteArray recorded = fixture::readFile(folder.path("trace.txt"));
    QVERIFY2(recorded.contains(R"("id_text":"ACME-KB\u0000XYZ")"), recorded.constData());

    const run_output replayed = replay(folder, recorded);
    QVERIFY2(replayed.finished, replayed.err.constData());
    QVERIFY2(!replayed.err.contains("diverged"), replayed.err.constData());
    QCOMPARE(replayed.exitCode, real.exitCode);
    QCOMPARE(lastJson(replayed.out, "device"), lastJson(real.out, "device"));
}

void tst_replay::redactedTextPastItsZeroReplaysAlike_data()
{
    QTest::addColumn<QByteArray>("pattern");  // a listed entry's text field, up to its terminator
    // clang-format off
    QTest::newRow("aux")  << QByteArray(R"(("aux":"HID\\\\VID_258A&PID_0049&MI_01\\\\8&1F2E3D4C&0&0000))");
    QTest::newRow("path") << QByteArray(R"(("path":"\\\\\\\\\?\\\\hid#vid_258a&pid_0049&mi_01#8&1f2e3d4c&0&0000#\{4d1e55b2-f16f-11cf-88cb-001111000030\}))");
    // clang-format on
}

// A device text field of a listed entry may hold bytes after its
// terminator (the reader keeps them); the program hands on the text up to
// the terminator. The redacted copy must still replay as the original does,
// and hold none of those bytes.
void tst_replay::redactedTextPastItsZeroReplaysAlike()
{
    QFETCH(QByteArray, pattern);
    run_folder folder;
    const QByteArray original =
        edited(recordingFile("linux-success.jsonl"), pattern, QByteArray(R"(\1\u0000SERIAL-4711)"));
    QVERIFY2(!original.isEmpty(), "the pattern is in the recording");
    const run_output real = replay(folder, original);
    QVERIFY2(real.finished && real.exitCode == 0, real.err.constData());

    fixture::writeFile(folder.path("in.jsonl"), original);
    const QString out = folder.path("out.jsonl");
    const run_output r = run({"redact", folder.path("in.jsonl"), out, "--file", folder.path("update.bin")});
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    const QByteArray redacted = fixture::readFile(out);
    QVERIFY(!redacted.contains("SERIAL-4711"));
    const run_output again = replay(folder, redacted);
    QVERIFY2(again.finished, again.err.constData());
    QVERIFY2(!again.err.contains("diverged"), again.err.constData());
    QCOMPARE(again.exitCode, real.exitCode);
}

// A replay started where an upgrade's variables are set (its scenario,
// trace, flash dump and state) leaves their files as they are: it writes
// only where its own --trace and --flash say.
void tst_replay::replayWritesOnlyWhereTold()
{
    run_folder folder;
    fixture::writeFile(folder.path("rec.jsonl"), recordingFile("linux-success.jsonl"));
    const QByteArray kept = "an upgrade's file\n";
    const QStringList upgrades = {"scenario.txt", "trace.txt", "flash.bin", "state"};
    for (const QString &name : upgrades)
        fixture::writeFile(folder.path(name), kept);
    const QStringList args = {"replay", folder.path("rec.jsonl"), "--file", folder.path("update.bin"),
                              "--json"};

    const run_output untold = run(args, folder.environment());
    QVERIFY2(untold.finished && untold.exitCode == 0, untold.err.constData());
    const run_output told = run(args
                                    + QStringList{"--trace", folder.path("replay-trace.txt"), "--flash",
                                                  folder.path("replay-flash.bin")},
                                folder.environment());
    QVERIFY2(told.finished && told.exitCode == 0, told.err.constData());
    for (const QString &name : upgrades)
        QVERIFY2(fixture::readFile(folder.path(name)) == kept, qPrintable(name));
    QCOMPARE(sim_trace::calls(folder.path("replay-trace.txt")).size(),
             recordedExports(recordingFile("linux-success.jsonl")).size());
    QCOMPARE(fixture::readFile(folder.path("replay-flash.bin")),
             folder.payload + QByteArray(run_folder::kFlashSize - folder.payload.size(), char(0xFF)));

#ifndef Q_OS_WIN
    // Nor through a symbolic link, as no command of hidfw writes.
    QVERIFY(QFile::link(folder.path("trace.txt"), folder.path("link")));
    const run_output linked = run(args + QStringList{"--trace", folder.path("link")}, folder.environment());
    QCOMPARE(linked.exitCode, 1);
    QVERIFY2(linked.err.contains("is a symbolic link"), linked.err.constData());
    QCOMPARE(fixture::readFile(folder.path("trace.txt")), kept);
#endif
}

// The trace a replay appends to is named on its command line and refused
// when it is a link; a link put in its place while the replay runs (in a
// folder another user may write) must not be written through either: the
// file it points at stays as it is.
void tst_replay::replayWritesNoLinkPlantedDuringIt()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links of POSIX");
#else
    run_folder folder;
    fixture::writeFile(folder.path("rec.jsonl"), recordingFile("linux-success.jsonl"));
    const QByteArray kept = "another user's file\n";
    fixture::writeFile(folder.path("theirs.txt"), kept);
    QProcess replay;
    replay.setProcessEnvironment(folder.environment());
    replay.start(program(), {"replay", folder.path("rec.jsonl"), "--file", folder.path("update.bin"),
                             "--real-time", "--json", "--trace", folder.path("replay-trace.txt")});
    const auto ended = qScopeGuard([&] {
        replay.kill();
        replay.waitForFinished(5000);
    });
    // The reset is traced; the device's arrival a second later is not yet.
    QTRY_VERIFY_WITH_TIMEOUT(fixture::readFile(folder.path("replay-trace.txt")).contains("\"dcReset\""),
                             30000);
    // Put in place by a rename, which replaces the name at once: the replay
    // may write its next line at any moment.
    QVERIFY(QFile::link(folder.path("theirs.txt"), folder.path("planted")));
    QCOMPARE(::rename(QFile::encodeName(folder.path("planted")).constData(),
                      QFile::encodeName(folder.path("replay-trace.txt")).constData()),
             0);
    // The next call's trace line finds the link, and the library says so.
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += replay.readAllStandardError()).contains("a symbolic link"), 20000);
    QCOMPARE(fixture::readFile(folder.path("theirs.txt")), kept);
#endif
}

QTEST_GUILESS_MAIN(tst_replay)
#include "tst_replay.moc"
