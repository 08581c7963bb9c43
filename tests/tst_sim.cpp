// The simulated device library on its own terms: its device rules and
// faults, the scenario and its errors, the state file, its event thread at
// unload, and the reader of UTF-16 record fields it shares with the tool.
// Driven through the device handler where the tool would send the same, and
// through the exports directly for what the tool never sends.

#include <QElapsedTimer>
#include <QLibrary>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "dc_text.h"
#include "sim_device.h"

namespace {

// The library's exports called directly, for what the handler never sends
// (a non-empty second text to a flash command, the exports it does not use).
// Each is bound by name, under its own name.
struct dc_exports
{
    QLibrary lib;
#define DC_TEST_EXPORT(name, params) name##_t name = nullptr;
    DC_EXPORTS(DC_TEST_EXPORT)
#undef DC_TEST_EXPORT

    explicit dc_exports(const QString &file) : lib(file)
    {
        lib.load();
#define DC_TEST_BIND(name, params) bind(name, #name);
        DC_EXPORTS(DC_TEST_BIND)
#undef DC_TEST_BIND
    }
    ~dc_exports()
    {
        lib.unload();
    }
    bool complete() const
    {
#define DC_TEST_BOUND(name, params) &&name
        return true DC_EXPORTS(DC_TEST_BOUND);
#undef DC_TEST_BOUND
    }

private:
    template <typename F>
    void bind(F &f, const char *name)
    {
        f = reinterpret_cast<F>(lib.resolve(name));
    }
};

// What this process writes on stderr (the library's reports) while alive.
class stderr_capture
{
public:
    stderr_capture()
    {
        file.open();
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    ~stderr_capture() { restore(); }
    QString text()
    {
        restore();
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

// The `ret` of every trace line of one export, space-separated.
QString retsOf(const QStringList &lines, const QString &name)
{
    QStringList rets;
    for (const QString &l : lines) {
        if (l.startsWith(name + QLatin1Char(' ')))
            rets << l.section(QStringLiteral(" ret="), -1);
    }
    return rets.join(QLatin1Char(' '));
}

// Where the first listed device is: "app <id_text>", "boot ff12" or "boot ff13".
QString firstListed(devices_handler &h)
{
    const device_list list = h.devices();
    if (record_texts::entryCount(list) != 1)
        return QStringLiteral("%1 devices").arg(record_texts::entryCount(list));
    const QString path = QString::fromStdU16String(record_texts::pathText(list.entries[0])).toLower();
    const QString id = QString::fromStdString(record_texts::idText(list.entries[0]));
    if (path.contains(QLatin1String("pid_ff12")) || path.contains(QLatin1String("pid_ff13")))
        return QStringLiteral("boot ") + path.mid(path.indexOf(QLatin1String("pid_ff1")) + 4, 4)
               + QLatin1Char(' ') + id;
    return QStringLiteral("app ") + id;
}

// The recordings of a trace that several copies of the library appended to
// at once, their lines interleaved: each line goes to the recording whose
// next line number it carries (the test keeps the copies' numbers apart),
// and each recording is then read with the recording reader. False with
// why: a line that is no recording's next, or a recording the reader
// refuses (a line cut in two by another's).
bool interleavedRuns(const QString &path, std::vector<recording::parsed> &out, QString &why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("no trace");
        return false;
    }
    static const QRegularExpression kNumber(QStringLiteral("\"n\":(\\d+)"));
    QList<QByteArray> texts;
    QList<qint64> next;
    int last = -1;
    int lineNo = 0;
    for (const QByteArray &l : f.readAll().split('\n')) {
        ++lineNo;
        if (l.isEmpty())
            continue;
        const QRegularExpressionMatch m = kNumber.match(QString::fromUtf8(l));
        const qint64 n = m.hasMatch() ? m.captured(1).toLongLong() : -1;
        int run = -1;
        if (n == 1) {
            texts << QByteArray();
            next << 1;
            run = texts.size() - 1;
        } else if (last >= 0 && next[last] == n) {
            run = last;  // a copy that wrote on its own goes on
        }
        for (int r = 0; run == -1 && n > 1 && r < next.size(); ++r)
            if (next[r] == n)
                run = r;
        for (int r = run + 1; run >= 0 && run != last && r < next.size(); ++r)
            if (next[r] == n)
                run = -2;  // no telling whose it is
        if (run < 0) {
            why = QStringLiteral("file line %1 (n %2) is no recording's next line").arg(lineNo).arg(n);
            return false;
        }
        texts[run] += l + '\n';
        next[run] = n + 1;
        last = run;
    }
    for (const QByteArray &text : texts) {
        recording::parsed rec;
        std::string error;
        if (!recording::parse_recording(text.toStdString(), rec, error)) {
            why = QString::fromStdString(error);
            return false;
        }
        out.push_back(std::move(rec));
    }
    return true;
}

}  // namespace

class tst_sim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fieldText_data();
    void fieldText();
    void fullPathFieldStopsAtItsEnd();
    void unloadsWhileArrivalPending();
    void deviceRules_data();
    void deviceRules();
    void faults_data();
    void faults();
    void blockOrderAndFlash_data();
    void blockOrderAndFlash();
    void secondTextRefused_data();
    void secondTextRefused();
    void finishOutcome_data();
    void finishOutcome();
    void bootLinger_data();
    void bootLinger();
    void badScenario_data();
    void badScenario();
    void latencyPerCall();
    void stateOutlivesLibraryInstance();
    void badStateFile_data();
    void badStateFile();
    void stateWrittenByRename();
    void sharedTraceKeepsLinesWhole();
    void outsideTextEscaped_data();
    void outsideTextEscaped();
};

void tst_sim::init()
{
    qunsetenv("LIBDC_SIM_REPLAY");
    qunsetenv("LIBDC_SIM_STATE");
    qunsetenv("LIBDC_SIM_FLASH");
    qunsetenv("LIBDC_SIM_SCENARIO");
    qunsetenv("LIBDC_SIM_TRACE");
}

void tst_sim::fieldText_data()
{
    QTest::addColumn<QByteArray>("bytes");  // the field and what lies after it
    QTest::addColumn<int>("fieldBytes");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("up to the zero unit")                << QByteArray("A\0B\0\0\0C\0", 8) << 8 << "AB";
    QTest::newRow("full field: never past its end")     << QByteArray("A\0B\0C\0\0\0", 8) << 4 << "AB";
    QTest::newRow("odd size: the last byte is no unit") << QByteArray("A\0B\0C\0\0\0", 8) << 5 << "AB";
    QTest::newRow("low byte first")                     << QByteArray("\x34\x12\0\0", 4)     << 4 << QString(QChar(0x1234));
    QTest::newRow("a zero low byte does not end it")    << QByteArray("\0A\0\0", 4)           << 4 << QString(QChar(0x4100));
    QTest::newRow("zero at the start")                  << QByteArray("\0\0A\0", 4)           << 4 << "";
    QTest::newRow("empty field")                        << QByteArray("A\0", 2)               << 0 << "";
    // clang-format on
}

void tst_sim::fieldText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, fieldBytes);
    QFETCH(QString, text);
    const std::u16string read =
        dc::fieldText(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(fieldBytes));
    QCOMPARE(QString::fromStdU16String(read), text);
}

// A path that fills its field, as the last field of an entry, right before
// the next entry's bytes: the text ends with the field.
void tst_sim::fullPathFieldStopsAtItsEnd()
{
    auto list = std::make_unique<device_list>();
    std::memset(list.get(), 'B', sizeof *list);
    for (std::size_t i = 0; i < sizeof list->entries[0].path; i += 2) {
        list->entries[0].path[i] = 'A';
        list->entries[0].path[i + 1] = 0;
    }
    const QString expected(int(sizeof list->entries[0].path / 2), QLatin1Char('A'));
    QCOMPARE(QString::fromStdU16String(dc::fieldText(list->entries[0].path)), expected);
    QCOMPARE(QString::fromStdU16String(record_texts::pathText(list->entries[0])), expected);
}

void tst_sim::unloadsWhileArrivalPending()
{
    // The library's thread waits for an arrival far ahead; unloading the
    // library must stop it at once rather than wait or run on unmapped code.
    sim_device sim("boot_delay_ms = 600000\n[device]\n");
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    h->reset(app.path.c_str(), app.aux.c_str());
    QVERIFY(mapped(sim.library));
    h.reset();
    // On Windows a thread still handing over the removal event holds the
    // library for those few milliseconds; it must not wait for the arrival.
    QTRY_VERIFY_WITH_TIMEOUT(!mapped(sim.library), 2000);
}

void tst_sim::deviceRules_data()
{
    // clang-format off
    QTest::addColumn<bool>("erasedBefore");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("checkSize");
    QTest::addColumn<bool>("checkValueWrong");
    QTest::addColumn<bool>("checked");
    // The check runs over the flash as the write should have left it.
    QTest::newRow("write before erase") << false << 2000 << 0 << false << kFlashSize << false << true;
    QTest::newRow("full block") << true << 2000 << 0 << true << kFlashSize << false << true;
    QTest::newRow("short block writes its length only") << true << 5 << 10 << true << kFlashSize << false << true;
    QTest::newRow("short block at 0") << true << 5 << 0 << true << kFlashSize << false << true;
    QTest::newRow("length 2001") << true << 2001 << 0 << false << kFlashSize << false << true;
    QTest::newRow("negative length") << true << -1 << 0 << false << kFlashSize << false << true;
    QTest::newRow("last bytes of the flash") << true << 2000 << 63819 << true << kFlashSize << false << true;
    QTest::newRow("range past the end") << true << 2000 << 63820 << false << kFlashSize << false << true;
    QTest::newRow("empty block at the end") << true << 0 << 65819 << true << kFlashSize << false << true;
    QTest::newRow("negative offset") << true << 10 << -2000 << false << kFlashSize << false << true;
    QTest::newRow("check value wrong") << true << 2000 << 0 << true << kFlashSize << true << false;
    QTest::newRow("check a prefix") << true << 1000 << 0 << true << 1000 << false << true;
    // The flash past the checked size must still be erased.
    QTest::newRow("check shorter than the written bytes") << true << 2000 << 0 << true << 1000 << false << false;
    QTest::newRow("check past the flash") << true << 0 << 0 << true << kFlashSize + 1 << false << false;
    // clang-format on
}

void tst_sim::deviceRules()
{
    QFETCH(bool, erasedBefore);
    QFETCH(int, length);
    QFETCH(int, offset);
    QFETCH(bool, written);
    QFETCH(int, checkSize);
    QFETCH(bool, checkValueWrong);
    QFETCH(bool, checked);
    sim_device sim(kQuickDevice);
    auto h = sim.handler();
    enterBootloader(*h);
    QVERIFY(h->eraseRom(kBoot12));
    if (!erasedBefore) {
        // A new start of the bootloader asks for a new erase; the flash stays erased.
        h->reset(kBoot12, u"");
        QVERIFY(h->deviceExist(kBoot12));
    }
    const QByteArray data = pattern(2000);
    // Blocks start at offset 0: an empty first block lets the row's block
    // land anywhere after it.
    h->bornRom(kBoot12, blockOf(data), 0, 0);
    QCOMPARE(h->bornRom(kBoot12, blockOf(data), length, offset), written);

    QByteArray flash(kFlashSize, char(0xFF));
    if (written)
        flash.replace(offset, length, data.left(length));
    uint32_t check = crcOf(flash.left(qMin(checkSize, kFlashSize)));
    if (checkValueWrong)
        check ^= 1;
    QCOMPARE(h->checkRom(kBoot12, uint32_t(checkSize), check), checked);
}

void tst_sim::faults_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("healthy") << QByteArray("[device]\n") << "ff12=1 ff13=0 erase=1 b0=1 b1=1 b2=1 check=1 finish=1 app=1 boot=0";
    // A finish without a passing check restarts the bootloader, not the application.
    QTest::newRow("no device") << QByteArray() << "ff12=0 ff13=0 erase=0 b0=0 b1=0 b2=0 check=0 finish=0 app=0 boot=0";
    QTest::newRow("bootloader only as ff13") << QByteArray("bootloader = ff13\n[device]\n") << "ff12=0 ff13=1 erase=1 b0=1 b1=1 b2=1 check=1 finish=1 app=1 boot=0";
    QTest::newRow("bootloader never") << QByteArray("bootloader = never\n[device]\n") << "ff12=0 ff13=0 erase=0 b0=0 b1=0 b2=0 check=0 finish=0 app=0 boot=0";
    QTest::newRow("erase fails") << QByteArray("erase_fails = 1\n[device]\n") << "ff12=1 ff13=0 erase=0 b0=0 b1=0 b2=0 check=0 finish=1 app=0 boot=1";
    QTest::newRow("block 1 fails") << QByteArray("fail_blocks = 1\n[device]\n") << "ff12=1 ff13=0 erase=1 b0=1 b1=0 b2=1 check=0 finish=1 app=0 boot=1";
    QTest::newRow("check fails") << QByteArray("check_fails = yes\n[device]\n") << "ff12=1 ff13=0 erase=1 b0=1 b1=1 b2=1 check=0 finish=1 app=0 boot=1";
    QTest::newRow("finish fails") << QByteArray("finish_fails = 1\n[device]\n") << "ff12=1 ff13=0 erase=1 b0=1 b1=1 b2=1 check=1 finish=0 app=0 boot=1";
    QTest::newRow("vanishes after block 0") << QByteArray("[device]\nvanish_after_block = 0\n") << "ff12=1 ff13=0 erase=1 b0=1 b1=0 b2=0 check=0 finish=0 app=0 boot=0";
    // clang-format on
}

// A short upgrade of 6000 bytes, step by step, as a line of results.
void tst_sim::faults()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, outcome);
    const QByteArray text = QByteArray(kQuick) + scenario;
    sim_device sim(text.constData());
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    h->reset(app.path.c_str(), app.aux.c_str());
    const bool ff12 = h->deviceExist(kBoot12);
    const bool ff13 = h->deviceExist(kBoot13);
    const char16_t *boot = ff13 && !ff12 ? kBoot13 : kBoot12;
    const bool erased = h->eraseRom(boot);
    const QByteArray payload = pattern(6000);
    bool blocks[3];
    for (int i = 0; i < 3; ++i)
        blocks[i] = h->bornRom(boot, blockOf(payload.mid(2000 * i, 2000)), 2000, 2000 * i);
    const bool checked = h->checkRom(boot, 6000, crcOf(payload));
    const bool finished = h->finishUpdateRom(boot);
    const device_list after = h->devices();
    const bool backInApp = record_texts::entryCount(after) == 1 && !app.path.empty()
                           && record_texts::pathText(after.entries[0]) == app.path;
    const bool inBoot = record_texts::entryCount(after) == 1
                        && QString::fromStdU16String(record_texts::pathText(after.entries[0]))
                               .contains(QLatin1String("pid_ff1"));
    const QString actual =
        QStringLiteral("ff12=%1 ff13=%2 erase=%3 b0=%4 b1=%5 b2=%6 check=%7 finish=%8 app=%9 boot=%10")
            .arg(ff12)
            .arg(ff13)
            .arg(erased)
            .arg(blocks[0])
            .arg(blocks[1])
            .arg(blocks[2])
            .arg(checked)
            .arg(finished)
            .arg(backInApp)
            .arg(inBoot);
    QCOMPARE(actual, outcome);
}

void tst_sim::blockOrderAndFlash_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("lenient");
    // "offset+length" per dcBornRom; a trailing * sends other bytes; E erases.
    QTest::addColumn<QString>("writes");
    QTest::addColumn<int>("checkSize");
    QTest::addColumn<QString>("bornRets");
    QTest::addColumn<int>("checkRet");
    QTest::newRow("whole blocks, empty last block") << QByteArray() << "0+2000 2000+2000 4000+0" << 4000 << "0 0 0" << 0;
    QTest::newRow("short last block") << QByteArray() << "0+2000 2000+1000" << 3000 << "0 0" << 0;
    QTest::newRow("reverse order") << QByteArray() << "2000+2000 0+2000" << 4000 << "3 0" << 5;
    QTest::newRow("first block not at 0") << QByteArray() << "10+5" << 15 << "3" << 5;
    QTest::newRow("overlap") << QByteArray() << "0+2000 1000+2000" << 3000 << "0 3" << 5;
    QTest::newRow("rewritten block") << QByteArray() << "0+2000 0+2000*" << 2000 << "0 3" << 5;
    QTest::newRow("rewrite after a new erase") << QByteArray() << "0+2000 E 0+2000*" << 2000 << "0 0" << 0;
    // The last block sent whole: junk after the payload.
    QTest::newRow("long last block") << QByteArray() << "0+2000 2000+2000" << 3000 << "0 0" << 5;
    QTest::newRow("reverse order, order relaxed") << QByteArray("order") << "2000+2000 0+2000" << 4000 << "0 0" << 0;
    // Without an erase a rewrite only clears bits: the flash holds neither version.
    QTest::newRow("rewrite, order relaxed") << QByteArray("order") << "0+2000 0+2000*" << 2000 << "0 0" << 5;
    QTest::newRow("rewrite, order and flash relaxed") << QByteArray("order,flash") << "0+2000 0+2000*" << 2000 << "0 0" << 0;
    QTest::newRow("long last block, tail relaxed") << QByteArray("tail") << "0+2000 2000+2000" << 3000 << "0 0" << 0;
    // clang-format on
}

// The check value is what the tool believes it wrote: every write applied
// over the one before.
void tst_sim::blockOrderAndFlash()
{
    QFETCH(QByteArray, lenient);
    QFETCH(QString, writes);
    QFETCH(int, checkSize);
    QFETCH(QString, bornRets);
    QFETCH(int, checkRet);
    const QByteArray scenario = QByteArray(kQuickDevice) + "lenient = " + lenient + "\n";
    sim_device sim(scenario.constData());
    auto h = sim.handler();
    enterBootloader(*h);
    QVERIFY(h->eraseRom(kBoot12));
    const QByteArray first = pattern(kFlashSize + 2000, 3), other = pattern(kFlashSize + 2000, 90);
    QByteArray meant(kFlashSize, char(0xFF));
    const int before = sim.lines().size();
    for (const QString &w : writes.split(QLatin1Char(' '))) {
        if (w == QLatin1String("E")) {
            QVERIFY(h->eraseRom(kBoot12));
            continue;
        }
        const int offset = w.section(QLatin1Char('+'), 0, 0).toInt();
        const int length = w.section(QLatin1Char('+'), 1).remove(QLatin1Char('*')).toInt();
        const QByteArray block = (w.endsWith(QLatin1Char('*')) ? other : first).mid(offset, 2000);
        h->bornRom(kBoot12, blockOf(block), length, offset);
        meant.replace(offset, length, block.left(length));
    }
    h->checkRom(kBoot12, uint32_t(checkSize), crcOf(meant.left(checkSize)));
    const QStringList lines = sim.linesFrom(before);
    QCOMPARE(retsOf(lines, QStringLiteral("dcBornRom")), bornRets);
    QCOMPARE(retsOf(lines, QStringLiteral("dcCheckRom")), QString::number(checkRet));
}

void tst_sim::secondTextRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("relaxed");
    QTest::addColumn<int>("ret");
    for (const char *command : {"erase", "born", "check", "finish"}) {
        QTest::addRow("%s", command) << command << false << 2;
        QTest::addRow("%s, second relaxed", command) << command << true << 0;
    }
    // clang-format on
}

void tst_sim::secondTextRefused()
{
    QFETCH(QString, command);
    QFETCH(bool, relaxed);
    QFETCH(int, ret);
    const QByteArray scenario = QByteArray(kQuickDevice) + (relaxed ? "lenient = second\n" : "");
    sim_device sim(scenario.constData());
    auto h = sim.handler();
    enterBootloader(*h);
    QVERIFY(h->eraseRom(kBoot12));
    dc_exports dc(sim.library);
    QVERIFY(dc.complete());
    const char16_t *second = u"HID\\VID_258A&PID_FF12\\9&2A3B4C5D&0&0000";
    const data_block block = blockOf(pattern(2000));
    // A passing check first, so that a finish that takes brings the application back.
    if (command == QLatin1String("finish"))
        QVERIFY(h->checkRom(kBoot12, 0, crcOf(QByteArray())));
    int32_t r = -1;
    if (command == QLatin1String("erase"))
        r = dc.dcEraseRom(kBoot12, second, kDeviceCode);
    else if (command == QLatin1String("born"))
        r = dc.dcBornRom(kBoot12, second, kDeviceCode, &block, 2000, 0);
    else if (command == QLatin1String("check"))
        r = dc.dcCheckRom(kBoot12, second, kDeviceCode, 0, 0);
    else
        r = dc.dcFinishUpdateRom(kBoot12, second, kDeviceCode);
    QCOMPARE(r, ret);
    // A refused finish leaves the bootloader where it is.
    if (command == QLatin1String("finish"))
        QCOMPARE(h->deviceExist(kBoot12), !relaxed);
}

void tst_sim::finishOutcome_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("steps");  // after the erase and one block at 0
    QTest::addColumn<QString>("listed");
    const QByteArray newId = "new_id_text = TRV-KOB-V1.1.0.1-2.06\n";
    QTest::newRow("check passed: the new identification") << newId << "good"
                                                          << "app TRV-KOB-V1.1.0.1-2.06";
    QTest::newRow("check passed, no new identification") << QByteArray() << "good"
                                                         << "app TRV-KOB-V1.1.0.0";
    QTest::newRow("check failed") << newId << "bad"
                                  << "boot ff12 TRV-KOB-BOOT";
    QTest::newRow("check failed, ff13") << QByteArray("bootloader = ff13\n") + newId << "bad"
                                        << "boot ff13 TRV-KOB-BOOT";
    QTest::newRow("never checked") << newId << ""
                                   << "boot ff12 TRV-KOB-BOOT";
    QTest::newRow("passed, then failed") << newId << "good bad"
                                         << "boot ff12 TRV-KOB-BOOT";
    QTest::newRow("erased after a passing check") << newId << "good erase"
                                                  << "boot ff12 TRV-KOB-BOOT";
    QTest::newRow("check fails by scenario") << QByteArray("check_fails = 1\n") + newId << "good"
                                             << "boot ff12 TRV-KOB-BOOT";
    QTest::newRow("finish relaxed: back without the new identification") << QByteArray("lenient = finish\n") + newId << "bad"
                                                                         << "app TRV-KOB-V1.1.0.0";
    // clang-format on
}

void tst_sim::finishOutcome()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, steps);
    QFETCH(QString, listed);
    const QByteArray text = QByteArray(kQuickDevice) + scenario;
    sim_device sim(text.constData());
    auto h = sim.handler();
    enterBootloader(*h);
    const char16_t *boot = h->deviceExist(kBoot13) ? kBoot13 : kBoot12;
    QVERIFY(h->eraseRom(boot));
    const QByteArray data = pattern(2000);
    QVERIFY(h->bornRom(boot, blockOf(data), 2000, 0));
    for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("erase"))
            QVERIFY(h->eraseRom(boot));
        else
            h->checkRom(boot, 2000, crcOf(data) ^ (step == QLatin1String("bad") ? 1u : 0u));
    }
    QVERIFY(h->finishUpdateRom(boot));
    QCOMPARE(firstListed(*h), listed);
    // It stays there: a bricked application area never comes back by itself.
    QTest::qWait(50);
    QCOMPARE(firstListed(*h), listed);
}

void tst_sim::bootLinger_data()
{
    // clang-format off
    QTest::addColumn<int>("lingerMs");
    QTest::newRow("no linger") << 0;
    QTest::newRow("lingers 300 ms") << 300;
    // clang-format on
}

void tst_sim::bootLinger()
{
    QFETCH(int, lingerMs);
    const QByteArray scenario =
        QByteArray(kQuickDevice) + "boot_linger_ms = " + QByteArray::number(lingerMs) + "\n";
    sim_device sim(scenario.constData());
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    enterBootloader(*h);
    const QByteArray data = pattern(2000);
    QVERIFY(h->eraseRom(kBoot12));
    QVERIFY(h->bornRom(kBoot12, blockOf(data), 2000, 0));
    QVERIFY(h->checkRom(kBoot12, 2000, crcOf(data)));
    QVERIFY(h->finishUpdateRom(kBoot12));
    QVERIFY(h->deviceExist(app.path.c_str()));
    // The tool's last step: clearing the identification at the bootloader id.
    const bool lingers = lingerMs > 0;
    QCOMPARE(h->deviceExist(kBoot12), lingers);
    QCOMPARE(h->idClear(kBoot12, app.aux.c_str()), lingers);
    // Only presence and identification answer there; the flash commands do not.
    QVERIFY(!h->eraseRom(kBoot12));
    QCOMPARE(firstListed(*h), QStringLiteral("app TRV-KOB-V1.1.0.0"));
    if (lingers)
        QTRY_VERIFY_WITH_TIMEOUT(!h->deviceExist(kBoot12), lingerMs + 2000);
}

void tst_sim::badScenario_data()
{
    QTest::addColumn<QByteArray>("scenario");  // empty: the scenario path is a folder
    QTest::addColumn<QString>("report");
    QTest::newRow("unknown key")
        << QByteArray("[device]\nboot_dealy_ms = 5\n") << "line 2: unknown key \"boot_dealy_ms\"";
    QTest::newRow("bad value")
        << QByteArray("# fast\nboot_delay_ms = soon\n[device]\n") << "line 2: bad value for boot_delay_ms";
    QTest::newRow("bad boolean")
        << QByteArray("[device]\ncheck_fails = maybe\n") << "line 2: bad value for check_fails";
    QTest::newRow("bytes after the identification not hex")
        << QByteArray("[device]\nid_after = 5x\n") << "line 2: bad value for id_after";
    QTest::newRow("more bytes after the identification than its field")
        << QByteArray("[device]\nid_after = ") + QByteArray(2 * 1045, 'a') + "\n"
        << "line 2: bad value for id_after";
    QTest::newRow("no equals sign")
        << QByteArray("[device]\n\nmode app\n") << "line 3: not a key = value line";
    QTest::newRow("latency after a device")
        << QByteArray("[device]\nlatency_ms = 5\n") << "line 2: latency_ms only before the first [device]";
    QTest::newRow("unknown relaxed rule")
        << QByteArray("lenient = flash,orders\n[device]\n") << "line 1: lenient takes";
    QTest::newRow("21 devices") << QByteArray("[device]\n").repeated(21) << "line 21: more than 20 devices";
    QTest::newRow("unreadable") << QByteArray() << "cannot read the file";
    // A number out of its key's range is refused by name, never cut to fit
    // (2^32 would otherwise be block 0).
    // clang-format off
    QTest::newRow("block index over 32 bits")   << QByteArray("[device]\nfail_blocks = 4294967296\n")        << "line 2: fail_blocks out of range (0 to 32)";
    QTest::newRow("block past the flash")       << QByteArray("[device]\nfail_blocks = 1, 33\n")             << "line 2: fail_blocks out of range (0 to 32)";
    QTest::newRow("vanish before block -1")     << QByteArray("[device]\nvanish_after_block = -2\n")         << "line 2: vanish_after_block out of range (-1 to 32)";
    QTest::newRow("identification part 0")      << QByteArray("[device]\nid_fail_parts = 0\n")               << "line 2: id_fail_parts out of range (1 to 3)";
    QTest::newRow("usage page over 16 bits")    << QByteArray("usage_page = 0x10000\n[device]\n")            << "line 1: usage_page out of range (0 to 65535)";
    QTest::newRow("usage over 16 bits")         << QByteArray("[device]\nusage = 65537\n")                   << "line 2: usage out of range (0 to 65535)";
    QTest::newRow("negative delay")             << QByteArray("boot_delay_ms = -1\n[device]\n")              << "line 1: boot_delay_ms out of range (0 to 3600000)";
    QTest::newRow("linger past an hour")        << QByteArray("[device]\nboot_linger_ms = 3600001\n")        << "line 2: boot_linger_ms out of range (0 to 3600000)";
    QTest::newRow("latency beyond 64 bits")     << QByteArray("latency_ms = 99999999999999999999\n[device]\n") << "line 1: latency_ms out of range (0 to 600000)";
    // clang-format on
}

void tst_sim::badScenario()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, report);
    sim_device sim(scenario.isEmpty() ? "" : scenario.constData());
    if (scenario.isEmpty())
        qputenv("LIBDC_SIM_SCENARIO", QFile::encodeName(sim.dir.path()));
    stderr_capture err;
    dc_exports dc(sim.library);
    QVERIFY(dc.complete());
    // Every export answers 2, even for the device a good scenario would have.
    const char16_t *app =
        u"\\\\?\\hid#vid_258a&pid_0049&mi_01#8&1f2e3d4c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    device_list list;
    std::memset(&list, 0, sizeof list);
    usage_filter filter;
    std::memset(&filter, 0, sizeof filter);
    filter.pairs[0] = {1, 0xFFA0};
    dc_event_callback cb = &devices_handler::deviceEventCallback;
    ask_reply reply;
    data_block block = blockOf(pattern(2000));
    const QVector<int32_t> rets = {
        dc.dcDeviceExist(app),
        dc.dcDevices(filter, &list, int32_t(sizeof list)),
        dc.dcOnDeviceEvent(&cb),
        dc.dconDeviceData(),
        dc.dcAsk(app, u"", kDeviceCode, &reply, int32_t(sizeof reply)),
        dc.dcReset(app, u"", kDeviceCode, 1, nullptr, 0),
        dc.dcNotify(app, u"", kDeviceCode, 1, nullptr, 0),
        dc.dcRead(app, u"", kDeviceCode, &block, 0, 10),
        dc.dcWrite(app, u"", kDeviceCode, &block, 0, 10),
        dc.dcReadProp(app, u"", kDeviceCode, &block, 0, 10),
        dc.dcWriteProp(app, u"", kDeviceCode, &block, 0, 10),
        dc.dcScriptOut(),
        dc.dcIDWrite(app, u"", kDeviceCode, 1, block.bytes, 40),
        dc.dcRebootRom(),
        dc.dcFinishUpdateRom(kBoot12, u"", kDeviceCode),
        dc.dcCheckRom(kBoot12, u"", kDeviceCode, 0, 0),
        dc.dcBornRom(kBoot12, u"", kDeviceCode, &block, 2000, 0),
        dc.dcEraseRom(kBoot12, u"", kDeviceCode),
    };
    QCOMPARE(rets, QVector<int32_t>(18, 2));
    QCOMPARE(record_texts::entryCount(list), 0);
    const QString text = err.text();
    QVERIFY2(text.contains(QLatin1String("libdc-sim: scenario ")), qPrintable(text));
    QVERIFY2(text.contains(report), qPrintable(text));
    QCOMPARE(sim.lines().filter(QStringLiteral(" ret=2")).size(), 18);
}

void tst_sim::latencyPerCall()
{
    sim_device sim("latency_ms = 40\n[device]\n");
    auto h = sim.handler();
    QElapsedTimer timer;
    timer.start();
    h->deviceExist(u"x");
    h->deviceExist(u"x");
    QVERIFY(timer.elapsed() >= 80);
}

void tst_sim::stateOutlivesLibraryInstance()
{
    QTemporaryDir dir;
    qputenv("LIBDC_SIM_STATE", QFile::encodeName(dir.filePath("state")));
    qputenv("LIBDC_SIM_FLASH", QFile::encodeName(dir.filePath("flash.bin")));
    const QByteArray data = pattern(2000);
    std::u16string appPath;
    {
        sim_device first(kQuickDevice);
        auto h = first.handler();
        appPath = firstEntry(*h).path;
        enterBootloader(*h);
        QVERIFY(h->eraseRom(kBoot12));
        QVERIFY(h->bornRom(kBoot12, blockOf(data), 2000, 0));
    }
    // Another instance of the library finds the device as the first one left it.
    sim_device second(kQuickDevice);
    auto h = second.handler();
    QVERIFY(h->deviceExist(kBoot12));
    QByteArray flash(kFlashSize, char(0xFF));
    flash.replace(0, 2000, data);
    QVERIFY(h->checkRom(kBoot12, kFlashSize, crcOf(flash)));
    QVERIFY(h->finishUpdateRom(kBoot12));
    QFile dump(dir.filePath("flash.bin"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QCOMPARE(dump.readAll(), flash);
    QVERIFY(h->deviceExist(appPath.c_str()));
}

void tst_sim::badStateFile_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("keep");           // bytes of the good state file kept; -1 all
    QTest::addColumn<QByteArray>("header");  // replaces the first line when set
    QTest::addColumn<QByteArray>("from");    // replaced by `to` when set; else `to` appended
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("report");     // empty: the state is used
    const QByteArray none;
    QTest::newRow("intact") << QByteArray(kQuickDevice) << -1 << none << none << none << "";
    QTest::newRow("torn in the flash") << QByteArray(kQuickDevice) << 40000 << none << none << none << "device 0: flash cut short";
    QTest::newRow("torn in the device line") << QByteArray(kQuickDevice) << 30 << none << none << none << "device 0: cut short";
    QTest::newRow("empty") << QByteArray(kQuickDevice) << 0 << none << none << none << "header";
    QTest::newRow("foreign header") << QByteArray(kQuickDevice) << -1 << QByteArray("something else 1") << none << none << "header";
    QTest::newRow("another number of devices") << QByteArray(kQuickDevice) + "[device]\n" << -1 << none << none << none << "written for 1 devices, the scenario has 2";
    QTest::newRow("device line of another index") << QByteArray(kQuickDevice) << -1 << none << QByteArray("\ndevice 0 ") << QByteArray("\ndevice 1 ") << "device 0: bad device line";
    QTest::newRow("id of half a byte") << QByteArray(kQuickDevice) << -1 << none << QByteArray("\nid ") << QByteArray("\nid 0") << "device 0: bad id line";
    QTest::newRow("a part under another name") << QByteArray(kQuickDevice) << -1 << none << QByteArray("\npart2 ") << QByteArray("\npart9 ") << "device 0: bad identification parts";
    QTest::newRow("bytes after the last device") << QByteArray(kQuickDevice) << -1 << none << none << QByteArray("x") << "bytes after the last device";
    // clang-format on
}

void tst_sim::badStateFile()
{
    QFETCH(QByteArray, scenario);
    QFETCH(int, keep);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, report);
    QTemporaryDir dir;
    const QString state = dir.filePath("state");
    qputenv("LIBDC_SIM_STATE", QFile::encodeName(state));
    {
        sim_device first(kQuickDevice);
        auto h = first.handler();
        enterBootloader(*h);
        QVERIFY(h->eraseRom(kBoot12));
    }
    QFile f(state);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    if (keep >= 0)
        bytes.truncate(keep);
    if (!header.isEmpty())
        bytes.replace(0, bytes.indexOf('\n'), header);
    if (!from.isEmpty()) {
        QVERIFY2(bytes.contains(from), from.constData());
        bytes.replace(from, to);
    } else {
        bytes.append(to);
    }
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();

    sim_device second(scenario.constData());
    stderr_capture err;
    auto h = second.handler();
    const QString listed = firstListed(*h);
    const QString text = err.text();
    if (report.isEmpty()) {
        QCOMPARE(text, QString());
        QCOMPARE(listed, QStringLiteral("boot ff12 TRV-KOB-BOOT"));
    } else {
        QVERIFY2(text.contains(QStringLiteral("libdc-sim: state file %1 not used (").arg(state)),
                 qPrintable(text));
        QVERIFY2(text.contains(report), qPrintable(text));
        // Started from the scenario's fresh state: the device in application mode.
        QVERIFY2(listed.startsWith(QLatin1String("app ")) || listed == QLatin1String("2 devices"),
                 qPrintable(listed));
        QVERIFY(!h->deviceExist(kBoot12));
    }
}

void tst_sim::stateWrittenByRename()
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state");
    qputenv("LIBDC_SIM_STATE", QFile::encodeName(state));
    sim_device sim(kQuickDevice);
    auto h = sim.handler();
    enterBootloader(*h);
#ifdef Q_OS_WIN
    // (Windows gives no inode numbers, and a file held open there cannot be
    // replaced.)
    QVERIFY(h->eraseRom(kBoot12));
#else
    // The old file stays open, so that its inode number cannot be given to
    // a later file (the state may be written more than once meanwhile).
    QFile old(state);
    QVERIFY(old.open(QIODevice::ReadOnly));
    const QByteArray oldText = old.readAll();
    QVERIFY(h->eraseRom(kBoot12));
    // A new file took the old one's place, and the old one was never
    // written into.
    struct stat before
    {};
    struct stat after
    {};
    QCOMPARE(::fstat(old.handle(), &before), 0);
    QCOMPARE(::stat(QFile::encodeName(state).constData(), &after), 0);
    QVERIFY(before.st_ino != after.st_ino);
    QVERIFY(old.seek(0));
    QCOMPARE(old.readAll(), oldText);
#endif
    // No temporary is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"state"});
}

// Copies of the library appending to one trace at once, each line longer
// than stdio's 4096-byte buffer (a dcBornRom's call line holds its 2000
// bytes in hex): every line arrives whole, in one write.
void tst_sim::sharedTraceKeepsLinesWhole()
{
    constexpr int kCopies = 4;
    constexpr int kCalls = 60;
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    std::vector<std::unique_ptr<sim_device>> sims;
    std::vector<std::unique_ptr<dc_exports>> libs;
    for (int i = 0; i < kCopies; ++i) {
        sims.push_back(std::make_unique<sim_device>(kQuickDevice));
        qputenv("LIBDC_SIM_TRACE", QFile::encodeName(trace));
        libs.push_back(std::make_unique<dc_exports>(sims.back()->library));
        QVERIFY(libs.back()->complete());
        // Calls of its own first, one after the other: each copy's line
        // numbers in the run below lie apart from the others'.
        for (int k = 0; k < 1 + i * (kCalls + 1); ++k)
            QCOMPARE(libs.back()->dcDeviceExist(u"none"), 1);
    }
    data_block block = blockOf(pattern(2000));
    std::vector<std::thread> threads;
    for (auto &lib : libs)
        threads.emplace_back([&lib, &block] {
            // Refused (no device in its bootloader), traced all the same.
            for (int k = 0; k < kCalls; ++k)
                lib->dcBornRom(kBoot12, u"", kDeviceCode, &block, 2000, 0);
        });
    for (std::thread &t : threads)
        t.join();
    libs.clear();

    std::vector<recording::parsed> runs;
    QString why;
    QVERIFY2(interleavedRuns(trace, runs, why), qPrintable(why));
    QCOMPARE(int(runs.size()), kCopies);
    int born = 0;
    for (const sim_trace::traced_call &c : sim_trace::callsOf(runs)) {
        if (c.call->call.exportIndex() == dc::dcBornRom_index) {
            ++born;
            QVERIFY(c.ret);
        }
    }
    QCOMPARE(born, kCopies * kCalls);
    // The lines were longer than stdio's buffer.
    QFile f(trace);
    QVERIFY(f.open(QIODevice::ReadOnly));
    int longest = 0;
    for (const QByteArray &l : f.readAll().split('\n'))
        longest = qMax(longest, l.size());
    QVERIFY(longest > 4096);
}

void tst_sim::outsideTextEscaped_data()
{
    // What the library says on stderr of a path, a recording or a scenario
    // it was given, in a folder whose name holds an ESC sequence, a BEL and
    // a right-to-left override (on Windows, which takes no controls in a
    // name, a right-to-left override and an isolate): `%2` stands for that
    // folder written out.
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QByteArray>("content");  // the file's, when it is made
    QTest::addColumn<QString>("said");
    // clang-format off
    QTest::newRow("a scenario that is not there")     << "LIBDC_SIM_SCENARIO" << QByteArray()                          << "libdc-sim: scenario %2 is unusable, every call answers 2:";
    QTest::newRow("a key of a scenario")              << "LIBDC_SIM_SCENARIO" << QByteArray("a\x1b[2J\xe2\x80\xae = 1\n") << "line 1: unknown key \"a\\x1b[2J\\u202e\"";
    QTest::newRow("a recording that is not there")    << "LIBDC_SIM_REPLAY"   << QByteArray()                          << "libdc-sim: recording %2 cannot be replayed, every call answers 2: cannot read the file";
    QTest::newRow("a recording torn at its end")      << "LIBDC_SIM_REPLAY"   << QByteArray("torn")                    << "libdc-sim: recording %2: ";
    QTest::newRow("a state file in a missing folder") << "LIBDC_SIM_STATE"    << QByteArray()                          << "libdc-sim: state file %2/state not written (%2/state.tmp: ";
    QTest::newRow("a trace in a missing folder")      << "LIBDC_SIM_TRACE"    << QByteArray()                          << "libdc-sim: trace %2/trace not written (";
    // clang-format on
}

void tst_sim::outsideTextEscaped()
{
    QFETCH(QString, variable);
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    sim_device sim(kQuickDevice);
#ifdef Q_OS_WIN
    // Windows names hold no controls; the format characters they may hold.
    const QString hostile = QStringLiteral("a") + QChar(0x202E) + QStringLiteral("b") + QChar(0x2066) + "c";
    const QString shown = QStringLiteral("a\\u202eb\\u2066c");
#else
    const QString hostile = QStringLiteral("a\x1b]0;owned\x07"
                                           "b")
                            + QChar(0x202E) + QStringLiteral("c");
    const QString shown = QStringLiteral("a\\x1b]0;owned\\x07b\\u202ec");
#endif
    QString path = sim.dir.filePath(hostile);
    if (variable.endsWith(QLatin1String("STATE")) || variable.endsWith(QLatin1String("TRACE")))
        path +=
            variable.endsWith(QLatin1String("STATE")) ? QStringLiteral("/state") : QStringLiteral("/trace");
    if (content == "torn") {
        // A recording of no call, its last line without its end.
        content = "{\"format\":\"orvanta-dc-recording\",\"version\":1,\"n\":1,\"os\":\"linux\",\"bits\":64,"
                  "\"recorder\":\"1.0.0\",\"library\":\"libdc.real.so\",\"started\":\"2026-12-16T13:41:38Z\","
                  "\"bytes\":false}\n"
                  "{\"n\":2,\"ms\":0.1,\"thread\":1,\"e\":\"unload\"";
    }
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
#ifdef Q_OS_WIN
    // As UTF-16, which the library reads: the code page would lose U+202E.
    SetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(variable.utf16()),
                            reinterpret_cast<LPCWSTR>(path.utf16()));
#else
    qputenv(variable.toLatin1().constData(), QFile::encodeName(path));
#endif
    stderr_capture err;
    {
        // A change of the device: the state is written.
        auto h = sim.handler();
        enterBootloader(*h);
    }
    const QString text = err.text();
    const QString expected =
        QString(said).replace(QLatin1String("%2"), sim.dir.path() + QLatin1Char('/') + shown);
    QVERIFY2(text.contains(expected), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1Char('\x1b')) && !text.contains(QLatin1Char('\x07'))
                 && !text.contains(QChar(0x202E)),
             qPrintable(text));
}

QTEST_GUILESS_MAIN(tst_sim)
#include "tst_sim.moc"
