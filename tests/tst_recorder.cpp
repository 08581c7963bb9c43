// The recording library: its writer's lines (docs/recording.md), and whole
// `hidfw upgrade` runs through the recorder over the simulated library
// (renamed libdc.real.so beside it), compared with the same runs straight
// on the simulated library: the outcome, the stages and the flash are the
// same, and the recording holds every call the library's trace shows, with
// its result, and the device events.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <zlib.h>

#include "dc_api.h"
#include "hidfw_runner.h"
#include "recording/recording_reader.h"
#include "recording/recording_writer.h"
#include "sim_trace.h"

namespace {

using namespace hidfw_test;

// A recording read back: every complete line as an object, and what came
// after the last '\n'.
struct recording_file
{
    QList<QJsonObject> lines;
    int unparsed = 0;  // complete lines that are not JSON objects
    QByteArray torn;

    explicit recording_file(const QString &path)
    {
        QList<QByteArray> parts = fixture::readFile(path).split('\n');
        torn = parts.takeLast();
        for (const QByteArray &line : parts) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                ++unparsed;
            else
                lines << doc.object();
        }
    }
    QList<QJsonObject> of(const QString &kind) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : lines)
            if (o.value("e").toString() == kind)
                out << o;
        return out;
    }
    // Each call's export and result (-1: no ret), in the order of the calls.
    QStringList calls() const
    {
        QHash<int, int> results;
        for (const QJsonObject &r : of("ret"))
            results.insert(r.value("id").toInt(), r.value("result").toInt());
        QStringList out;
        for (const QJsonObject &c : of("call"))
            out << c.value("export").toString() + ' '
                       + QString::number(results.value(c.value("id").toInt(), -1));
        return out;
    }
};

// The run's stages as hidfw reports them: each JSON line's event and
// stage, and the outcome.
QStringList stages(const QByteArray &out)
{
    QStringList s;
    for (const QJsonObject &o : jsonLines(out))
        s << o.value("event").toString() + ':' + o.value("stage").toString() + ':'
                 + o.value("outcome").toString();
    return s;
}

// What stands behind the recorder as libdc.real.so.
enum real_library { Simulated, NoReal, WithoutExports, LinkToRecorder, CopyOfRecorder };

// The recorder as libdc.so in `folder`, with `real` behind it.
bool layRecorder(const QString &folder, real_library real)
{
    const QDir dir(folder);
    if (!QFile::copy(DC_RECORDER_LIBRARY, dir.filePath("libdc.so")))
        return false;
    const QString behind = dir.filePath("libdc.real.so");
    switch (real) {
    case Simulated:
        return QFile::copy(DC_SIM_LIBRARY, behind);
    case NoReal:
        return true;
    case WithoutExports:
        return QFile::copy(DC_EMPTY_LIBRARY, behind);
    case LinkToRecorder:
        return QFile::link("libdc.so", behind);
    case CopyOfRecorder:
        return QFile::copy(DC_RECORDER_LIBRARY, behind);
    }
    return false;
}

// The rows of the recorder without a real library that serves: what it
// says of the real file, after its path.
void noRealLibraryRows()
{
    QTest::addColumn<int>("real");
    QTest::addColumn<QString>("why");
    // clang-format off
    QTest::newRow("no real library")         << int(NoReal)         << "cannot open shared object file";
    QTest::newRow("none of the exports")     << int(WithoutExports) << "it has none of the device library's exports";
    QTest::newRow("a link to the recorder")  << int(LinkToRecorder) << "it is the recording library (this one, or a copy of it), not the real one";
    QTest::newRow("a copy of the recorder")  << int(CopyOfRecorder) << "it is the recording library (this one, or a copy of it), not the real one";
    // clang-format on
}

// A folder with the programs for one run: hidfw, and either the simulated
// library as libdc.so or the recorder as libdc.so with `real` behind it.
struct program_folder
{
    QTemporaryDir dir;
    enum kind { Direct, Recorded };

    explicit program_folder(kind k, real_library real = Simulated)
    {
        QVERIFY(QFile::copy(program(), path("hidfw")));
        QFile::setPermissions(path("hidfw"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (k == Direct)
            QVERIFY(QFile::copy(DC_SIM_LIBRARY, path("libdc.so")));
        else
            QVERIFY(layRecorder(dir.path(), real));
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    run_output run(const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 60000) const
    {
        return runProgram(path("hidfw"), args, env, timeoutMs);
    }
};

QProcessEnvironment recordingTo(const run_folder &f, const QString &recording)
{
    QProcessEnvironment env = f.environment();
    env.insert("ORVANTA_DC_RECORDING", recording);
    env.remove("ORVANTA_DC_RECORD_BYTES");
    return env;
}

const QByteArray kScenario = kInstant + "[device]\n";

// Sets variables of this process for one case, and puts them back after it:
// the library loaded in the test reads them, and so would later runs.
struct process_environment
{
    QMap<QByteArray, std::optional<QByteArray>> before;

    void set(const char *name, const QString &value)
    {
        keep(name);
        qputenv(name, QFile::encodeName(value));
    }
    void unset(const char *name)
    {
        keep(name);
        qunsetenv(name);
    }
    // The variables of the simulated library of `f`, none of a replay's,
    // and the recording into `recording`.
    void forRun(const run_folder &f, const QString &recording)
    {
        const QProcessEnvironment env = f.environment();
        for (const char *name :
             {"LIBDC_SIM_SCENARIO", "LIBDC_SIM_TRACE", "LIBDC_SIM_FLASH", "LIBDC_SIM_STATE"})
            set(name, env.value(name));
        unset("LIBDC_SIM_REPLAY");
        unset("ORVANTA_DC_RECORD_BYTES");
        set("ORVANTA_DC_RECORDING", recording);
    }
    ~process_environment()
    {
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    void keep(const char *name)
    {
        if (!before.contains(name))
            before.insert(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                : std::nullopt);
    }
};

template <typename F>
F bound(QLibrary &lib, const char *name)
{
    return reinterpret_cast<F>(lib.resolve(name));
}

// A recording read by the replay's reader; empty with `why` when refused.
recording::parsed readBack(const QString &path, std::string &why)
{
    recording::parsed rec;
    recording::parse_recording(fixture::readFile(path).toStdString(), rec, why);
    return rec;
}

}  // namespace

class tst_recorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void texts_data();
    void texts();
    void records();
    void lines();
    void wholeUpgrade_data();
    void wholeUpgrade();
    void recordedRunReplays_data();
    void recordedRunReplays();
    void killedMidRun_data();
    void killedMidRun();
    void realLibrary_data();
    void realLibrary();
    void withoutRealLibraryRefused_data();
    void withoutRealLibraryRefused();
    void longFolder();
    void outsideTextEscaped();
    void nullPointers();
    void cannotRecord_data();
    void cannotRecord();
    void neverOverwrites_data();
    void neverOverwrites();
};

void tst_recorder::initTestCase()
{
    QVERIFY2(QFileInfo(program()).isExecutable(), "HIDFW_PROGRAM must name the quick hidfw");
}

// ---------------------------------------------------------------- the writer

void tst_recorder::texts_data()
{
    QTest::addColumn<QString>("units");  // what the device text holds
    QTest::addColumn<QByteArray>("json");
    // clang-format off
    QTest::newRow("printable ASCII as it is")   << QString("TRV-KOB V1") << QByteArray(R"("TRV-KOB V1")");
    QTest::newRow("quote and backslash escaped") << QString("a\"b\\c")   << QByteArray(R"("a\"b\\c")");
    QTest::newRow("controls as \\u")            << QString("a\tb\x7f")  << QByteArray(R"("a\u0009b\u007f")");
    QTest::newRow("non-ASCII as its units")     << QString::fromUtf8("é中") << QByteArray(R"("\u00e9\u4e2d")");
    QTest::newRow("a lone surrogate survives")  << QString(QChar(0xD800)) + "x" << QByteArray(R"("\ud800x")");
    QTest::newRow("empty")                      << QString("")           << QByteArray(R"("")");
    QTest::newRow("cut at what a reader takes") << QString(5000, 'a')       << '"' + QByteArray(4096, 'a') + '"';
    // clang-format on
}

void tst_recorder::texts()
{
    QFETCH(QString, units);
    QFETCH(QByteArray, json);
    const std::u16string text(reinterpret_cast<const char16_t *>(units.utf16()), std::size_t(units.size()));
    const std::string line = recording::json_object().text16("t", text.c_str()).json();
    QCOMPARE(QByteArray::fromStdString(line), "{\"t\":" + json + "}");
    // A JSON reader gets the same units back, as many as a recording holds.
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    QCOMPARE(o.value("t").toString(), units.left(int(recording::kMaxTextUnits)));
}

void tst_recorder::records()
{
    // A device list: the count as the library left it, the entries up to the
    // last one that is not all zero, 8-bit and UTF-16 fields up to their
    // terminator, the whole field without one.
    device_list list{};
    list.count = 25;
    device_entry &first = list.entries[0];
    std::memcpy(first.id_text, "TRV\xff\x01", 5);
    first.path[0] = 'p';
    first.path[2] = 0x00;
    first.path[3] = 0xD8;  // a lone surrogate
    first.reserved[1] = 0x0b;
    std::memset(list.entries[2].aux, 'A', sizeof list.entries[2].aux);  // no terminator
    std::memset(list.entries[2].id_text, 'i', sizeof list.entries[2].id_text);
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray::fromStdString(recording::deviceList(list))).object();
    QCOMPARE(o.value("count").toInt(), 25);
    const QJsonArray entries = o.value("entries").toArray();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].toObject().value("id_text").toString(), QString("TRV") + QChar(0xFF) + QChar(1));
    QCOMPARE(entries[0].toObject().value("path").toString(), QString("p") + QChar(0xD800));
    QCOMPARE(entries[0].toObject().value("aux").toString(), QString(""));
    QCOMPARE(entries[0].toObject().value("reserved").toString(), QString("000b"));
    QVERIFY(!entries[1].toObject().contains("reserved"));
    QCOMPARE(entries[1].toObject().value("id_text").toString(), QString(""));
    QCOMPARE(entries[2].toObject().value("aux").toString(), QString(255, QChar(0x4141)));
    QCOMPARE(entries[2].toObject().value("id_text").toString(), QString(1045, 'i'));

    // The filter, trailing empty pairs left off (an empty pair inside kept).
    usage_filter filter{};
    filter.pairs[0] = {1, 0xFFA0};
    filter.pairs[2] = {1, 0xFFAA};
    auto devicesArgs = [](const usage_filter &f) {
        return QByteArray::fromStdString(recording::argsJson(
            recording::callOf<dc::dcDevices_index>(false, f, static_cast<device_list *>(nullptr),
                                                   int32_t(7))));
    };
    QCOMPARE(devicesArgs(filter), QByteArray(R"({"filter":[[1,65440],[0,0],[1,65450]],"size":7})"));
    QCOMPARE(devicesArgs(usage_filter{}), QByteArray(R"({"filter":[],"size":7})"));

    // A written block: length and zlib's CRC-32, the bytes when kept
    // (trailing zeros left off).
    const unsigned char bytes[6] = {0xde, 0xad, 0, 0xbe, 0, 0};
    auto areaJson = [](const unsigned char *data, bool keep) {
        std::string out;
        recording::appendArg(out, recording::areaArg(data, 6, keep));
        return QByteArray::fromStdString(out);
    };
    const QJsonObject kept = QJsonDocument::fromJson(areaJson(bytes, true)).object();
    QCOMPARE(kept.value("length").toInt(), 6);
    QCOMPARE(qint64(kept.value("crc32").toDouble()), qint64(crc32(0, bytes, 6)));
    QCOMPARE(kept.value("hex").toString(), QString("dead00be"));
    const QJsonObject lean = QJsonDocument::fromJson(areaJson(bytes, false)).object();
    QVERIFY(!lean.contains("hex"));
    QCOMPARE(lean.value("crc32"), kept.value("crc32"));
    // None behind a null pointer.
    QCOMPARE(areaJson(nullptr, true), QByteArray(R"({"length":0,"crc32":0,"hex":""})"));
}

void tst_recorder::lines()
{
    // Numbered from 1 without gaps, milliseconds with three decimals
    // whatever the locale, call ids from 1.
    recording::line_writer w;
    recording::header_info info{"linux", 64, "1.0.0", "libdc.real.so", "2026-12-16T13:41:38Z", false};
    const QJsonObject header = QJsonDocument::fromJson(QByteArray::fromStdString(w.header(info))).object();
    QCOMPARE(header.value("format").toString(), QString("orvanta-dc-recording"));
    QCOMPARE(header.value("version").toInt(), 1);
    QCOMPARE(header.value("n").toInt(), 1);
    const int id = w.nextCallId();
    QCOMPARE(id, 1);
    const char16_t *device = u"D", *second = nullptr;
    const std::string call =
        w.call({10021412, 1}, id,
               recording::callOf<dc::dcEraseRom_index>(false, device, second, int32_t(4118)));
    QCOMPARE(QByteArray::fromStdString(call),
             QByteArray(R"({"n":2,"ms":10021.412,"thread":1,"e":"call","id":1,"export":"dcEraseRom",)"
                        R"("args":{"device":"D","second":null,"code":4118}})"));
    const std::string ret = w.ret({10021530, 1}, id, -2);
    QCOMPARE(QByteArray::fromStdString(ret),
             QByteArray(R"({"n":3,"ms":10021.530,"thread":1,"e":"ret","id":1,"result":-2})"));
    const bool answered = true;
    QCOMPARE(QByteArray::fromStdString(w.event({5, 2}, 2, &answered)),
             QByteArray(R"({"n":4,"ms":0.005,"thread":2,"e":"event","code":2,"result":true})"));
    QCOMPARE(QByteArray::fromStdString(w.event({6, 2}, 0x8000, nullptr)),
             QByteArray(R"({"n":5,"ms":0.006,"thread":2,"e":"event","code":32768})"));
    const QJsonObject failed =
        QJsonDocument::fromJson(QByteArray::fromStdString(w.loadFailed({0, 1}, std::string("no \"x\"\n"))))
            .object();
    QCOMPARE(failed.value("ok").toBool(true), false);
    QCOMPARE(failed.value("error").toString(), QString("no \"x\"\n"));
    QCOMPARE(failed.value("n").toInt(), 6);
    // The system's words about a long path: cut to what a reader takes.
    for (const std::string &line : {w.loadFailed({0, 1}, std::string(5000, 'p')),
                                    w.loadFailed({0, 1}, std::u16string(5000, u'\x4e2d'))}) {
        const QString error =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object().value("error").toString();
        QCOMPARE(error.size(), int(recording::kMaxErrorUnits));
        QVERIFY(error.endsWith("..."));
    }
    // The calling convention a call showed, before the record it filled.
    recording::line_writer w2;
    const unsigned char reply[] = {0x0a, 0x0b};
    recording::json_object out;
    out.hex("reply", reply, sizeof reply);
    QCOMPARE(
        QByteArray::fromStdString(w2.ret({1000, 1}, 1, 0, &out, "stdcall")),
        QByteArray(
            R"({"n":1,"ms":1.000,"thread":1,"e":"ret","id":1,"result":0,"convention":"stdcall","out":{"reply":"0a0b"}})"));
}

// ---------------------------------------------------------------- whole runs

void tst_recorder::wholeUpgrade_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("failing");  // the export whose failure ends the run, with its result
    // clang-format off
    QTest::newRow("success")         << kScenario                                << QString();
    QTest::newRow("erase fails")     << kInstant + "[device]\nerase_fails = 1\n" << QString("dcEraseRom 4");
    QTest::newRow("a block refused") << kInstant + "[device]\nfail_blocks = 1\n" << QString("dcBornRom 4");
    // clang-format on
}

void tst_recorder::wholeUpgrade()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, failing);

    // Straight on the simulated library.
    run_folder plain(scenario);
    program_folder direct(program_folder::Direct);
    const run_output expected = direct.run(plain.upgradeArgs(), plain.environment());
    QVERIFY(expected.finished);

    // Through the recorder, on a fresh device of the same scenario.
    run_folder recorded(scenario);
    program_folder through(program_folder::Recorded);
    const QString file = recorded.path("recording.jsonl");
    const run_output got = through.run(recorded.upgradeArgs(), recordingTo(recorded, file));
    QVERIFY(got.finished);
    // Neither run was turned away by another run on this machine.
    QVERIFY2(!stages(expected.out).join(' ').contains("another-run"), expected.err.constData());

    QCOMPARE(got.exitCode, expected.exitCode);
    QCOMPARE(stages(got.out), stages(expected.out));
    QCOMPARE(got.err, expected.err);
    QCOMPARE(fixture::readFile(recorded.path("flash.bin")), fixture::readFile(plain.path("flash.bin")));
    // The same calls with the same arguments and answers reached the device.
    QCOMPARE(sim_trace::calls(recorded.path("trace.txt")), sim_trace::calls(plain.path("trace.txt")));
    QVERIFY(recorded.fileUnchanged());
    if (failing.isEmpty())
        QVERIFY(recorded.flashHoldsImage());

    const recording_file r(file);
    QCOMPARE(r.unparsed, 0);
    QVERIFY(r.torn.isEmpty());
    QCOMPARE(r.lines.first().value("format").toString(), QString("orvanta-dc-recording"));
    QCOMPARE(r.lines.first().value("library").toString(), QString("libdc.real.so"));
    QCOMPARE(r.lines.first().value("bytes").toBool(true), false);
    for (int i = 0; i < r.lines.size(); ++i)
        QCOMPARE(r.lines[i].value("n").toInt(), i + 1);
    QCOMPARE(r.of("load").size(), 1);
    QCOMPARE(r.of("load").first().value("ok").toBool(), true);
    QCOMPARE(r.of("load").first().value("exports").toArray().size(), 18);
    QCOMPARE(r.lines.last().value("e").toString(), QString("unload"));
    // The real library's calling convention, said once: on the first ret
    // (on 64-bit every call shows it).
    QList<QJsonObject> said;
    for (const QJsonObject &o : r.of("ret"))
        if (o.contains("convention"))
            said << o;
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.first().value("convention").toString(), QString("x64"));
    QCOMPARE(said.first().value("id").toInt(), 1);
    // Every call of the device's trace, in order, with its arguments and
    // answer: the simulated library's trace is a recording too.
    QCOMPARE(sim_trace::calls(file), sim_trace::calls(recorded.path("trace.txt")));
    // The device's events, each with the program's answer.
    const QList<QJsonObject> events = r.of("event");
    QVERIFY(!events.isEmpty());
    for (const QJsonObject &e : events) {
        QVERIFY(e.value("code").toInt() == 0x8000 || e.value("code").toInt() == 0x8004);
        QVERIFY(e.value("result").isBool());
        QVERIFY(e.value("thread").toInt() > 1);
    }
    if (!failing.isEmpty()) {
        // The failure, and the run's last call with its answer.
        const QStringList calls = r.calls();
        QVERIFY2(calls.contains(failing), qPrintable(calls.join('\n')));
        const QStringList traced = sim_trace::calls(recorded.path("trace.txt"));
        QVERIFY(!traced.isEmpty());
        QCOMPARE(sim_trace::calls(file).last(), traced.last());
    } else {
        // The blocks with their length and CRC-32 over the bytes handed on.
        const QList<QJsonObject> calls = r.of("call");
        QByteArray sent;
        for (const QJsonObject &c : calls) {
            if (c.value("export").toString() != "dcBornRom")
                continue;
            const QJsonObject block = c.value("args").toObject().value("block").toObject();
            const int length = c.value("args").toObject().value("length").toInt();
            QCOMPARE(block.value("length").toInt(), length);
            const QByteArray part = recorded.payload.mid(sent.size(), length);
            QCOMPARE(qint64(block.value("crc32").toDouble()),
                     qint64(crc32(0, reinterpret_cast<const Bytef *>(part.constData()), uInt(part.size()))));
            sent += part;
        }
        QCOMPARE(sent, recorded.payload);
    }
}

void tst_recorder::recordedRunReplays_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("exitCode");
    // The faults and recoveries of a run, each recorded once (5000 bytes of
    // payload: blocks 0 to 2).
    // clang-format off
    QTest::newRow("success")                  << kScenario                                               << 0;
    QTest::newRow("no device")                << kInstant                                                << 4;
    QTest::newRow("bootloader never appears") << kInstant + "[device]\nbootloader = never\n"             << 5;
    QTest::newRow("bootloader under ff13")    << kInstant + "[device]\nbootloader = ff13\n"              << 0;
    QTest::newRow("erase fails")              << kInstant + "[device]\nerase_fails = 1\n"                << 6;
    QTest::newRow("first block refused")      << kInstant + "[device]\nfail_blocks = 0\n"                << 7;
    QTest::newRow("last block refused")       << kInstant + "[device]\nfail_blocks = 2\n"                << 7;
    QTest::newRow("check fails")              << kInstant + "[device]\ncheck_fails = 1\n"                << 8;
    QTest::newRow("finish fails")             << kInstant + "[device]\nfinish_fails = 1\n"               << 0;
    QTest::newRow("gone after a block")       << kInstant + "[device]\nvanish_after_block = 1\n"         << 7;
    QTest::newRow("left in its bootloader")   << kInstant + "[device]\nmode = boot\n"                    << 0;
    // clang-format on
}

// A run recorded through the recorder and replayed by `hidfw replay`
// without the scenario: the same calls with the same answers, the same
// stages and outcome, the same flash.
void tst_recorder::recordedRunReplays()
{
    QFETCH(QByteArray, scenario);
    QFETCH(int, exitCode);

    run_folder recorded(scenario);
    program_folder through(program_folder::Recorded);
    const QString file = recorded.path("recording.jsonl");
    const run_output got = through.run(recorded.upgradeArgs(), recordingTo(recorded, file));
    QVERIFY(got.finished);
    QVERIFY2(!got.out.contains("another-run"), got.err.constData());
    QCOMPARE(got.exitCode, exitCode);
    const recording_file r(file);
    QCOMPARE(r.unparsed, 0);
    QCOMPARE(sim_trace::calls(file), sim_trace::calls(recorded.path("trace.txt")));

    // The replay knows nothing of the scenario: only the recording.
    QTemporaryDir replayDir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys())
        if (name.startsWith("LIBDC_SIM_") || name.startsWith("ORVANTA_DC_"))
            env.remove(name);
    program_folder replayer(program_folder::Direct);
    const run_output replayed =
        replayer.run({"replay", file, "--file", recorded.path("update.bin"), "--json", "--lang", "en",
                      "--trace", replayDir.filePath("trace.txt"), "--flash", replayDir.filePath("flash.bin")},
                     env);
    QVERIFY2(replayed.finished, replayed.err.constData());
    QVERIFY2(!replayed.err.contains("diverged"), replayed.err.constData());
    QCOMPARE(replayed.exitCode, got.exitCode);

    // What each run showed: every step, milestone, device state and outcome.
    auto shown = [](const QByteArray &out) {
        QStringList s;
        for (const QJsonObject &o : jsonLines(out))
            s << QStringList{o.value("event").toString(), o.value("key").toString(),
                             QString::number(o.value("percent").toInt(-1)), o.value("outcome").toString(),
                             o.value("state").toString()}
                     .join(':');
        return s;
    };
    QCOMPARE(shown(replayed.out), shown(got.out));
    // The replaying library's trace holds the recorded calls and answers.
    QCOMPARE(sim_trace::calls(replayDir.filePath("trace.txt")), sim_trace::calls(file));
    QCOMPARE(fixture::readFile(replayDir.filePath("flash.bin")),
             fixture::readFile(recorded.path("flash.bin")));
}

void tst_recorder::killedMidRun_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("killAt");  // killed once the recording shows this call
    QTest::addColumn<bool>("bytes");
    // clang-format off
    QTest::newRow("inside a hung erase")       << kInstant + "[device]\nerase_hangs = 1\n" << QString("dcEraseRom") << false;
    QTest::newRow("while blocks are written")  << "latency_ms = 20\n" + kScenario            << QString("dcBornRom")  << true;
    // clang-format on
}

void tst_recorder::killedMidRun()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, killAt);
    QFETCH(bool, bytes);
    run_folder f(scenario, 60000);
    program_folder through(program_folder::Recorded);
    const QString file = f.path("recording.jsonl");
    QProcessEnvironment env = recordingTo(f, file);
    if (bytes)
        env.insert("ORVANTA_DC_RECORD_BYTES", "1");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(through.path("hidfw"), f.upgradeArgs());
    QVERIFY(p.waitForStarted());
    const QByteArray mark = "\"export\":\"" + killAt.toUtf8() + '"';
    QTRY_VERIFY_WITH_TIMEOUT(fixture::readFile(file).contains(mark), 30000);
    p.kill();
    QVERIFY(p.waitForFinished(10000));

    const recording_file r(file);
    QCOMPARE(r.unparsed, 0);
    QVERIFY(r.lines.size() >= 3);
    QCOMPARE(r.lines.first().value("n").toInt(), 1);
    // At most one torn line: whatever follows the last '\n' has no '\n'.
    QVERIFY(!r.torn.contains('\n'));
    QVERIFY(r.of("unload").isEmpty());
    if (killAt == "dcEraseRom") {
        // The call that never returned is the last line, without its ret.
        QCOMPARE(r.lines.last().value("e").toString(), QString("call"));
        QCOMPARE(r.lines.last().value("export").toString(), killAt);
        QVERIFY(r.torn.isEmpty());
    } else {
        // Every block call that made it whole holds its bytes.
        int blocks = 0;
        for (const QJsonObject &c : r.of("call")) {
            if (c.value("export").toString() != killAt)
                continue;
            ++blocks;
            QVERIFY(!c.value("args").toObject().value("block").toObject().value("hex").toString().isEmpty());
        }
        QVERIFY(blocks > 0);
    }
}

void tst_recorder::realLibrary_data()
{
    noRealLibraryRows();
    QTest::newRow("the simulated library") << int(Simulated) << QString();
}

// The recorder as any program sees it: its mark says whether a real library
// serves and, if not, why; without one every call answers 1, at once (never
// handed on to a recorder, itself or another), and is recorded.
void tst_recorder::realLibrary()
{
    QFETCH(int, real);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(layRecorder(dir.path(), real_library(real)));
    run_folder f(kScenario);
    const QString file = f.path("recording.jsonl");
    process_environment env;
    env.forRun(f, file);

    QLibrary lib(dir.filePath("libdc.so"));
    QVERIFY2(lib.load(), qPrintable(lib.errorString()));
    const auto mark = bound<dcrecRealLibrary_t>(lib, kRecorderMarkerExport);
    const auto devices = bound<dcDevices_t>(lib, "dcDevices");
    QVERIFY(mark && devices);
    char text[4096];
    std::memset(text, 'x', sizeof text);
    const int32_t serves = mark(text, int32_t(sizeof text));
    char small[8];
    std::memset(small, 'x', sizeof small);
    mark(small, int32_t(sizeof small));
    usage_filter filter{};
    filter.pairs[0] = {1, 0xFFA0};
    device_list list{};
    const int32_t listed = devices(filter, &list, int32_t(sizeof list));
    QVERIFY(lib.unload());

    const QString realFile = dir.filePath("libdc.real.so");
    if (why.isEmpty()) {
        QCOMPARE(serves, 1);
        QCOMPARE(text[0], '\0');
        QCOMPARE(listed, 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(list.entries[0].id_text)),
                 QByteArray("TRV-KOB-V1.1.0.0"));
    } else {
        QCOMPARE(serves, 0);
        const QString said = QString::fromUtf8(text);
        QVERIFY2(said.startsWith(realFile + ": ") && said.contains(why), qPrintable(said));
        // Cut with its zero to the room given.
        QCOMPARE(QByteArray(small), QByteArray(text).left(7));
        QCOMPARE(listed, 1);
    }

    std::string error;
    const recording::parsed r = readBack(file, error);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(r.lines.size(), std::size_t(5));  // header, load, call, ret, unload
    const recording::line &load = r.lines[1];
    QCOMPARE(int(load.kind), int(recording::line_kind::load));
    if (why.isEmpty()) {
        QVERIFY(load.ok);
        QCOMPARE(load.detail().exports.size(), std::size_t(18));
    } else if (load.ok) {
        QVERIFY(load.detail().exports.empty());
    } else {
        QVERIFY2(QString::fromStdU16String(load.detail().error).startsWith(realFile),
                 qPrintable(QString::fromStdU16String(load.detail().error)));
    }
    QCOMPARE(QString::fromStdString(r.lines[2].call.exportName()), QString("dcDevices"));
    QCOMPARE(r.lines[3].result, listed);
    QCOMPARE(int(r.lines.back().kind), int(recording::line_kind::unload));
}

void tst_recorder::withoutRealLibraryRefused_data()
{
    noRealLibraryRows();
}

// hidfw through a recorder without a real library that serves: the library
// cannot serve, said as for any such library (exit 1, nothing touched),
// naming the recorder and the real file, with the recorder's own line once;
// never "no device" nor a crash.
void tst_recorder::withoutRealLibraryRefused()
{
    QFETCH(int, real);
    QFETCH(QString, why);
    program_folder through(program_folder::Recorded, real_library(real));
    const QString realFile = through.path("libdc.real.so");
    for (const bool upgrade : {false, true}) {
        run_folder f(kScenario);
        const QString file = f.path("recording.jsonl");
        const run_output got =
            through.run(upgrade ? f.upgradeArgs() : QStringList{"devices"}, recordingTo(f, file), 30000);
        QVERIFY2(got.finished, got.err.right(2000).constData());
        QCOMPARE(got.exitCode, 1);
        // Under --json the end is one JSON object too; without it, nothing.
        if (upgrade) {
            const QJsonObject end = lastJson(got.out);
            QCOMPARE(end.value("outcome").toString(), QString("failed"));
            QCOMPARE(end.value("exit_code").toInt(), 1);
            QVERIFY(end.value("error").toString().contains(realFile));
        } else {
            QCOMPARE(got.out, QByteArray());
        }
        // The recorder's line, hidfw's, and what to do.
        const QStringList err = QString::fromUtf8(got.err).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(err.size(), 3);
        const QString recorderLine =
            "libdc recorder: no real library, every call answers 1: " + realFile + ": " + why;
        const QString hidfwLine =
            "hidfw: libdc.so is the recording library, and its real library does not serve: " + realFile
            + ": " + why;
        QVERIFY2(err[0].startsWith(recorderLine), qPrintable(err.join('\n')));
        QVERIFY2(err[1].startsWith(hidfwLine), qPrintable(err.join('\n')));
        // No device call was made, and what was recorded reads.
        QVERIFY(!QFile::exists(f.path("trace.txt")));
        std::string error;
        const recording::parsed r = readBack(file, error);
        QVERIFY2(error.empty(), error.c_str());
        for (const recording::line &l : r.lines)
            QVERIFY(l.kind != recording::line_kind::call);
    }
}

// A recorder in a folder whose path is near the longest the system takes:
// the load error names it, and the recording still reads.
void tst_recorder::longFolder()
{
    QTemporaryDir base;
    QString folder = base.path();
    const int length = 4041;
    while (folder.size() < length) {
        folder += '/' + QString(qMin(200, length - folder.size() - 1), 'd');
        if (folder.size() == length - 1)  // no room for a name after the '/'
            folder.chop(2);
        QVERIFY(QDir().mkpath(folder));
    }
    QCOMPARE(folder.size(), length);
    QVERIFY(QFile::copy(program(), folder + "/hidfw"));
    QFile::setPermissions(folder + "/hidfw", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(layRecorder(folder, NoReal));

    run_folder f(kScenario);
    const QString file = f.path("recording.jsonl");
    const run_output got = runProgram(folder + "/hidfw", {"devices"}, recordingTo(f, file), 30000);
    QVERIFY(got.finished);
    QCOMPARE(got.exitCode, 1);
    std::string error;
    const recording::parsed r = readBack(file, error);
    QVERIFY2(error.empty(), error.c_str());
    const QString said = QString::fromStdU16String(r.lines.at(1).detail().error);
    QCOMPARE(said.size(), int(recording::kMaxErrorUnits));
    QVERIFY(said.startsWith(folder + "/libdc.real.so"));
    QVERIFY(said.endsWith("..."));
}

// The recorder's lines name folders and files of the machine and give the
// system's words: in a folder whose name holds an ESC sequence, a BEL and a
// right-to-left override, they reach stderr written out, as hidfw's own
// line does.
void tst_recorder::outsideTextEscaped()
{
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("a\x1b]0;owned\x07"
                                                        "b")
                                         + QChar(0x202E) + "c");
    const QString shown = base.filePath(QStringLiteral("a\\x1b]0;owned\\x07b\\u202ec"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(program(), folder + "/hidfw"));
    QFile::setPermissions(folder + "/hidfw", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(layRecorder(folder, NoReal));

    run_folder f(kScenario);
    QProcessEnvironment env = recordingTo(f, folder + "/missing/recording.jsonl");
    env.insert("LC_ALL", "C.UTF-8");
    const run_output got = runProgram(folder + "/hidfw", {"devices"}, env, 30000);
    QVERIFY(got.finished);
    QCOMPARE(got.exitCode, 1);
    const QString err = QString::fromUtf8(got.err);
    QVERIFY2(err.contains("libdc recorder: nothing is recorded: cannot create " + shown
                          + "/missing/recording.jsonl"),
             qPrintable(err));
    QVERIFY2(err.contains("libdc recorder: no real library, every call answers 1: " + shown
                          + "/libdc.real.so: "),
             qPrintable(err));
    QVERIFY2(err.contains("hidfw: libdc.so is the recording library, and its real library does not serve: "
                          + shown),
             qPrintable(err));
    QVERIFY2(!got.err.contains('\x1b') && !got.err.contains('\x07') && !got.err.contains("\xe2\x80\xae"),
             got.err.constData());
}

namespace {

// Calls with a null pointer where the program could pass one: the answers.
QList<int32_t> nullPointerCalls(QLibrary &lib)
{
    QList<int32_t> out;
    usage_filter filter{};
    filter.pairs[0] = {1, 0xFFA0};
    out << bound<dcOnDeviceEvent_t>(lib, "dcOnDeviceEvent")(nullptr);
    out << bound<dcDevices_t>(lib, "dcDevices")(filter, nullptr, 0);
    out << bound<dcAsk_t>(lib, "dcAsk")(u"d", u"", kDeviceCode, nullptr, 73);
    out << bound<dcRead_t>(lib, "dcRead")(u"d", u"", kDeviceCode, nullptr, 0, 1);
    out << bound<dcWrite_t>(lib, "dcWrite")(u"d", u"", kDeviceCode, nullptr, 0, 1);
    out << bound<dcBornRom_t>(lib, "dcBornRom")(u"d", u"", kDeviceCode, nullptr, 0, 0);
    out << bound<dcDeviceExist_t>(lib, "dcDeviceExist")(nullptr);
    return out;
}

}  // namespace

// Null pointers as the recorder writes them (docs/recording.md): the reader
// takes them, and the replay answers the same calls in step.
void tst_recorder::nullPointers()
{
    QTemporaryDir dir;
    QVERIFY(layRecorder(dir.path(), Simulated));
    run_folder f(kScenario);
    const QString file = f.path("recording.jsonl");
    process_environment env;
    env.forRun(f, file);
    QLibrary recorder(dir.filePath("libdc.so"));
    QVERIFY2(recorder.load(), qPrintable(recorder.errorString()));
    const QList<int32_t> recorded = nullPointerCalls(recorder);
    QVERIFY(recorder.unload());

    const QByteArray text = fixture::readFile(file);
    for (const char *written : {R"("callback":null)", R"("list":null)", R"("reply":null)", R"("block":null)",
                                R"("block":{"length":0,"crc32":0})", R"("device":null)"})
        QVERIFY2(text.contains(written), written);
    std::string error;
    const recording::parsed r = readBack(file, error);
    QVERIFY2(error.empty(), error.c_str());

    QTemporaryDir replayDir;
    QVERIFY(QFile::copy(DC_SIM_LIBRARY, replayDir.filePath("libdc.so")));
    env.set("LIBDC_SIM_REPLAY", file);
    env.set("LIBDC_SIM_TRACE", replayDir.filePath("trace.txt"));
    env.unset("LIBDC_SIM_SCENARIO");
    env.unset("LIBDC_SIM_STATE");
    QLibrary sim(replayDir.filePath("libdc.so"));
    QVERIFY2(sim.load(), qPrintable(sim.errorString()));
    const QList<int32_t> replayed = nullPointerCalls(sim);
    char said[1024] = {};
    int32_t left = -1;
    const int32_t status = bound<dcsimReplayStatus_t>(sim, kSimReplayStatusExport)(said, sizeof said, &left);
    QVERIFY(sim.unload());
    QVERIFY2(status == 1, said);  // in step
    QCOMPARE(left, 0);
    QCOMPARE(replayed, recorded);
}

void tst_recorder::cannotRecord_data()
{
    QTest::addColumn<QString>("where");  // ORVANTA_DC_RECORDING, under the run's folder
    QTest::addColumn<bool>("fifo");
    // clang-format off
    QTest::newRow("folder missing")     << QString("missing/recording.jsonl") << false;
    QTest::newRow("under a plain file") << QString("update.bin/recording.jsonl") << false;
    QTest::newRow("a FIFO")             << QString("fifo") << true;
    // clang-format on
}

void tst_recorder::cannotRecord()
{
    QFETCH(QString, where);
    QFETCH(bool, fifo);
    run_folder f(kScenario);
    program_folder through(program_folder::Recorded);
    if (fifo)
        QCOMPARE(mkfifo(QFile::encodeName(f.path(where)).constData(), 0600), 0);
    const run_output got = through.run(f.upgradeArgs(), recordingTo(f, f.path(where)));
    // The upgrade goes through as it would without the recorder.
    QVERIFY(got.finished);
    QCOMPARE(got.exitCode, 0);
    QVERIFY(f.flashHoldsImage());
    QCOMPARE(got.err.count("libdc recorder: nothing is recorded"), 1);
    QVERIFY2(got.err.contains(QFile::encodeName(f.path(where))), got.err.constData());
    QCOMPARE(QDir(f.dir.path()).entryList({"*.jsonl", "fifo-*"}), QStringList());
}

void tst_recorder::neverOverwrites_data()
{
    QTest::addColumn<QStringList>("present");  // files there before the run
    QTest::addColumn<QString>("named");        // ORVANTA_DC_RECORDING
    QTest::addColumn<QString>("expected");     // the recording made (a pattern)
    // clang-format off
    QTest::newRow("a file")          << QStringList{"r.jsonl"}              << QString("r.jsonl")  << QString("^r-1\\.jsonl$");
    QTest::newRow("a file and its -1") << QStringList{"r.jsonl", "r-1.jsonl"} << QString("r.jsonl")  << QString("^r-2\\.jsonl$");
    QTest::newRow("no extension")    << QStringList{"rec"}                  << QString("rec")      << QString("^rec-1$");
    QTest::newRow("a folder")        << QStringList{}                       << QString(".")        << QString("^orvanta-dc-\\d{8}-\\d{6}-\\d+\\.jsonl$");
    QTest::newRow("a new name")      << QStringList{}                       << QString("new.jsonl") << QString("^new\\.jsonl$");
    // clang-format on
}

void tst_recorder::neverOverwrites()
{
    QFETCH(QStringList, present);
    QFETCH(QString, named);
    QFETCH(QString, expected);
    run_folder f(kScenario);
    QTemporaryDir out;
    for (const QString &name : present)
        fixture::writeFile(out.filePath(name), "kept " + name.toUtf8());
    program_folder through(program_folder::Recorded);
    const run_output got = through.run({"devices"}, recordingTo(f, out.filePath(named)));
    QVERIFY(got.finished);
    QCOMPARE(got.exitCode, 0);
    for (const QString &name : present)
        QCOMPARE(fixture::readFile(out.filePath(name)), "kept " + name.toUtf8());
    QStringList made;
    for (const QString &name : QDir(out.path()).entryList(QDir::Files))
        if (!present.contains(name))
            made << name;
    QCOMPARE(made.size(), 1);
    QVERIFY2(QRegularExpression(expected).match(made.first()).hasMatch(), qPrintable(made.first()));
    const recording_file r(out.filePath(made.first()));
    QCOMPARE(r.calls().filter("dcDevices 0").size(), 1);
    QFileInfo info(out.filePath(made.first()));
    QCOMPARE(info.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
}

QTEST_GUILESS_MAIN(tst_recorder)
#include "tst_recorder.moc"
