// Faults and recovery: what each fault of the device or the library leaves
// behind, and that the next run brings the device back. Every row runs the
// upgrade sequence against the simulated device in virtual time; the rows
// where the process itself matters (a failed check, a killed run) also run
// the real `hidfw` (with its pauses shortened). Every run leaves update.bin
// as it was; every successful one leaves the flash holding the payload
// followed by erased bytes.

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>

#include "device/devices_handler.h"
#include "device/library_location.h"
#include "device/record_texts.h"
#include "hidfw_runner.h"
#include "upgrade/library_device.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_sequence.h"

namespace {

using hidfw_test::run_folder;

enum class fault {
    None,
    KillAfterErase,  // the run ends (its process is killed) after the erase
    KillMidWrite,    // ... after the second block
    KillAfterCheck,  // ... after a passed check, before the finish
    StallErase,      // the library blocks 3 s in the erase
};

// The device's scenario for the next run: a quick device with `keys`,
// after the library's own keys in `head`.
QByteArray deviceScenario(const QByteArray &head, const QByteArray &keys)
{
    return head + hidfw_test::kInstant + "[device]\n" + keys;
}

// What a run shows, in virtual time (or a share of real time).
class matrix_host : public upgrade_host
{
public:
    explicit matrix_host(const QString &file) : path(file) {}
    QList<int> marks;
    QString key;
    double realShare = 0;

    void resetStatus() override { marks.clear(); }
    void beginRun() override {}
    void showKey(text_key k) override { key = QString::fromUtf16(k); }
    void mark(int p) override { marks << p; }
    void showFailure() override {}
    void showSuccess() override {}
    void setBar(int) override {}
    std::optional<upgrade_file::run_file> readUpgradeFile() override
    {
        const upgrade_file::loaded_file loaded = upgrade_file::loadForRun(path);
        if (!loaded.result.accepted())
            return std::nullopt;
        return loaded.file;
    }
    void waitMs(int ms) override
    {
        if (realShare > 0)
            QThread::msleep(ulong(ms * realShare));
    }

private:
    QString path;
};

// The device handler, cut off at a point as if the process had been killed
// there: from then on nothing more reaches the device.
class cut_device : public library_device
{
public:
    cut_device(devices_handler *h, fault f) : library_device(h), when(f) {}

    device_list devices() override
    {
        if (cut) {
            device_list none;
            std::memset(&none, 0, sizeof none);
            return none;
        }
        return library_device::devices();
    }
    void reset(const char16_t *d, const char16_t *s) override
    {
        if (!cut)
            library_device::reset(d, s);
    }
    bool deviceExist(const char16_t *d) override { return !cut && library_device::deviceExist(d); }
    bool eraseRom(const char16_t *d) override
    {
        if (cut)
            return false;
        if (when == fault::StallErase)
            QThread::msleep(3000);
        const bool ok = library_device::eraseRom(d);
        cut = when == fault::KillAfterErase;
        return ok;
    }
    bool bornRom(const char16_t *d, const data_block &b, int32_t length, int32_t offset) override
    {
        if (cut)
            return false;
        const bool ok = library_device::bornRom(d, b, length, offset);
        cut = when == fault::KillMidWrite && ++blocks == 2;
        return ok;
    }
    bool checkRom(const char16_t *d, uint32_t size, uint32_t check) override
    {
        if (cut)
            return false;
        const bool ok = library_device::checkRom(d, size, check);
        cut = when == fault::KillAfterCheck;
        return ok;
    }
    bool finishUpdateRom(const char16_t *d) override { return !cut && library_device::finishUpdateRom(d); }
    bool idClear(const char16_t *d, const char16_t *s) override
    {
        return !cut && library_device::idClear(d, s);
    }

private:
    fault when;
    bool cut = false;
    int blocks = 0;
};

// One row of the matrix: the device's fault and what the run must leave.
// A row names what differs; the defaults are a healthy device, no cut, a
// run not looked at (a killed run shows nothing) and no retry.
struct matrix_row
{
    QByteArray keys;           // the device's scenario keys in the faulty run
    fault when = fault::None;  // a cut or a stall in that run
    std::optional<upgrade_outcome> outcome;
    QString key;  // the text the run ends on
    int percent = 0;
    bool bootAfter = false;               // the device is left in its bootloader
    std::optional<QByteArray> retryKeys;  // the device in the next run
    bool replug = false;                  // it comes back in its bootloader for the retry
    double realShare = 0;                 // the share of real time the pauses take

    matrix_row &at(fault f)
    {
        when = f;
        return *this;
    }
    matrix_row &ends(upgrade_outcome o, const char *k, int p)
    {
        outcome = o;
        key = k;
        percent = p;
        return *this;
    }
    matrix_row &succeeds() { return ends(upgrade_outcome::Success, "10027", 100); }
    matrix_row &inBootloader()
    {
        bootAfter = true;
        return *this;
    }
    matrix_row &retry(const QByteArray &k)
    {
        retryKeys = k;
        return *this;
    }
    matrix_row &replugged()
    {
        replug = true;
        return retry("mode = boot\n");
    }
    matrix_row &inRealTime(double share)
    {
        realShare = share;
        return *this;
    }
};

struct matrix_result
{
    upgrade_outcome outcome{};
    QString key;
    int percent = 0;
    QList<int> marks;
    bool inBootloaderAfter = false;  // the device is listed under a bootloader path afterwards
    QString trace;                   // the library copy's trace
};

// One run of the sequence against a fresh instance of the simulated library
// (a copy of its file), which takes the device where the last run left it.
matrix_result runSequence(run_folder &f, fault when, double realShare = 0,
                          const QString &source = QStringLiteral(DC_SIM_LIBRARY))
{
    static int copies = 0;
    const QString library = f.path(QString("%1-%2").arg(++copies).arg(QFileInfo(source).fileName()));
    QFile::copy(source, library);
    const QProcessEnvironment env = f.environment();
    for (const QString &k : env.keys())
        if (k.startsWith("LIBDC_SIM_"))
            qputenv(k.toUtf8().constData(), env.value(k).toUtf8());
    // A trace of its own: an earlier copy that stays loaded for a while
    // (Windows) may still trace the device's events into its own.
    matrix_result r;
    r.trace = f.path(QString("%1-trace.txt").arg(copies));
    qputenv("LIBDC_SIM_TRACE", QFile::encodeName(r.trace));
    devices_handler handler(nullptr, library);
    matrix_host host(f.path("update.bin"));
    host.realShare = realShare;
    cut_device device(&handler, when);
    upgrade_sequence seq(host, device);
    r.outcome = seq.run().outcome;
    r.key = host.key;
    r.marks = host.marks;
    r.percent = host.marks.isEmpty() ? 0 : host.marks.last();
    const device_list after = handler.devices();
    r.inBootloaderAfter = record_texts::entryCount(after) == 1 && selection::inBootloader(after.entries[0]);
    return r;
}

}  // namespace

Q_DECLARE_METATYPE(fault)
Q_DECLARE_METATYPE(matrix_row)

class tst_recovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("default.debug=false"); }
    void init();
    void matrix_data();
    void matrix();
    void process_data();
    void process();
    void missingExport_data();
    void missingExport();
};

void tst_recovery::init()
{
    for (const char *k : {"LIBDC_SIM_SCENARIO", "LIBDC_SIM_STATE", "LIBDC_SIM_FLASH", "LIBDC_SIM_TRACE"})
        qunsetenv(k);
}

void tst_recovery::matrix_data()
{
    QTest::addColumn<matrix_row>("row");
    const QByteArray healthy, ff13("bootloader = ff13\n");
    const auto device = [](const QByteArray &keys) {
        matrix_row row;
        row.keys = keys;
        return row;
    };
    // clang-format off
    QTest::newRow("erase fails")        << device("erase_fails = 1\n").ends(upgrade_outcome::EraseFailed, "10020", 75).inBootloader().retry(healthy);
    // Only the last block's answer counts. Without its first block the device
    // takes no later one, so the last fails; a failed middle block shows in the check.
    QTest::newRow("first block fails")  << device("fail_blocks = 0\n").ends(upgrade_outcome::WriteFailed, "10022", 80).inBootloader().retry(healthy);
    QTest::newRow("middle block fails") << device("fail_blocks = 1\n").ends(upgrade_outcome::CheckFailed, "10024", 85).inBootloader().retry(healthy);
    QTest::newRow("last block fails")   << device("fail_blocks = 2\n").ends(upgrade_outcome::WriteFailed, "10022", 80).inBootloader().retry(healthy);
    QTest::newRow("check fails")        << device("check_fails = 1\n").ends(upgrade_outcome::CheckFailed, "10024", 85).inBootloader().retry(healthy);
    QTest::newRow("device vanishes after block 1")        << device("vanish_after_block = 1\n").ends(upgrade_outcome::WriteFailed, "10022", 80).replugged();
    QTest::newRow("device vanishes after the last block") << device("vanish_after_block = 2\n").ends(upgrade_outcome::CheckFailed, "10024", 85).replugged();
    // Real time at a tenth: the bootloader comes up 1.2 s after the switch,
    // between the first presence test (after 1 s) and the second (1.4 s).
    QTest::newRow("bootloader late")            << device("boot_delay_ms = 1200\n").succeeds().inRealTime(0.1);
    QTest::newRow("bootloader only under ff13") << device(ff13).succeeds();
    QTest::newRow("bootloader never")           << device("bootloader = never\n").ends(upgrade_outcome::BootloaderNotFound, "10018", 65);
    QTest::newRow("library blocks 3 s in the erase") << device(healthy).at(fault::StallErase).succeeds();
    for (const QByteArray &id : {healthy, ff13}) {
        const char *under = id.isEmpty() ? "ff12" : "ff13";
        QTest::addRow("killed after the erase, %s", under)  << device(id).at(fault::KillAfterErase).inBootloader().retry(id);
        QTest::addRow("killed mid-write, %s", under)        << device(id).at(fault::KillMidWrite).inBootloader().retry(id);
        QTest::addRow("killed after the check, %s", under)  << device(id).at(fault::KillAfterCheck).inBootloader().retry(id);
    }
    // clang-format on
}

void tst_recovery::matrix()
{
    QFETCH(matrix_row, row);

    run_folder f;
    f.setScenario(deviceScenario("", row.keys));
    const matrix_result first = runSequence(f, row.when, row.realShare);
    if (row.outcome) {
        QCOMPARE(int(first.outcome), int(*row.outcome));
        QCOMPARE(first.key, row.key);
        QCOMPARE(first.percent, row.percent);
    }
    QCOMPARE(first.inBootloaderAfter, row.bootAfter);
    // The presence tests: a second one after 4 s (55 %), a third under ff13 after 5 s more (65 %).
    if (row.keys.contains("ff13"))
        QVERIFY(first.marks.contains(55) && first.marks.contains(65));
    if (row.keys.contains("boot_delay_ms"))
        QVERIFY(first.marks.contains(55) && !first.marks.contains(65));
    if (first.outcome == upgrade_outcome::Success && row.outcome)
        QVERIFY2(f.flashHoldsImage(), "the flash holds the payload, erased bytes after it");
    QVERIFY(f.fileUnchanged());

    if (!row.retryKeys)
        return;
    // The next run, with the device healthy again, finds it in its
    // bootloader first and completes.
    if (row.replug)
        QFile::remove(f.path("state"));
    f.setScenario(deviceScenario("", *row.retryKeys));
    const matrix_result retry = runSequence(f, fault::None);
    QCOMPARE(int(retry.outcome), int(upgrade_outcome::Success));
    QCOMPARE(retry.percent, 100);
    QVERIFY(!retry.inBootloaderAfter);
    if (row.bootAfter || row.replug) {
        const QStringList resets = sim_trace::calls(retry.trace).filter(QRegularExpression("^dcReset "));
        QVERIFY2(!resets.isEmpty() && resets.first().contains(QRegularExpression("pid_ff1[23]")),
                 "the retry picked the device in its bootloader");
    }
    QVERIFY2(f.flashHoldsImage(), "the flash holds the payload, erased bytes after it");
    QVERIFY(f.fileUnchanged());
}

// The same faults with the real program: a failed check, or SIGKILL at the
// point; the next run of the program brings the device back.
void tst_recovery::process_data()
{
    QTest::addColumn<QByteArray>("keys");  // the device's scenario keys in the faulty run
    QTest::addColumn<fault>("when");
    const QByteArray healthy, ff13("bootloader = ff13\n");
    // clang-format off
    QTest::newRow("check fails") << QByteArray("check_fails = 1\n") << fault::None;
    for (const QByteArray &id : {healthy, ff13}) {
        const char *under = id.isEmpty() ? "ff12" : "ff13";
        QTest::addRow("killed after the erase, %s", under)  << id << fault::KillAfterErase;
        QTest::addRow("killed mid-write, %s", under)        << id << fault::KillMidWrite;
        QTest::addRow("killed after the check, %s", under)  << id << fault::KillAfterCheck;
    }
    // clang-format on
}

void tst_recovery::process()
{
    QFETCH(QByteArray, keys);
    QFETCH(fault, when);
    // A killed run's device is retried as it was; a failed check's, healthy.
    const QByteArray retryKeys = when == fault::None ? QByteArray() : keys;

    run_folder p;
    const QByteArray slow = when == fault::None ? QByteArray() : QByteArray("latency_ms = 20\n");
    // The finish is held for good, so the kill lands before it however slow
    // the host is at watching the output.
    const QByteArray hold = when == fault::KillAfterCheck ? QByteArray("finish_hangs = 1\n") : QByteArray();
    p.setScenario(deviceScenario(slow, keys + hold));
    QProcess run;
    run.setProcessEnvironment(p.environment());
    run.start(hidfw_test::program(), p.upgradeArgs());
    QVERIFY(run.waitForStarted());
    if (when == fault::None) {
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), 8);
    } else {
        // Watch for the point and kill the process there.
        const QByteArray step = "\"key\":\"10021\"";  // the write begins
        QByteArray out;
        bool reached = false;
        QElapsedTimer t;
        t.start();
        while (!reached && t.elapsed() < 30000) {
            // Read on in every case: a full pipe would stop the run short of its point.
            run.waitForReadyRead(2);
            out += run.readAllStandardOutput();
            if (when == fault::KillMidWrite || when == fault::KillAfterCheck) {
                const char *point = when == fault::KillMidWrite
                                        ? "^dcBornRom .* offset=2000 block=\\S+ ret=0$"
                                        : "^dcFinishUpdateRom .* ret=none$";
                reached = !p.trace().filter(QRegularExpression(point)).isEmpty();
            } else {
                reached = out.contains(step);
            }
        }
        QVERIFY(reached);
        run.kill();
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(p.traceError(), QString());
        QVERIFY(p.trace().filter(QRegularExpression("^dcFinishUpdateRom .* ret=-?[0-9]+$")).isEmpty());
    }
    p.clearTrace();
    p.setScenario(deviceScenario("", retryKeys));
    QProcess retry;
    retry.setProcessEnvironment(p.environment());
    retry.start(hidfw_test::program(), {"upgrade", p.path("update.bin"), "--verify"});
    QVERIFY(retry.waitForFinished(60000));
    QVERIFY2(retry.exitCode() == 0, retry.readAllStandardError().constData());
    QVERIFY(p.trace()
                .filter(QRegularExpression("^dcReset "))
                .first()
                .contains(QRegularExpression("pid_ff1[23]")));
    QVERIFY2(p.flashHoldsImage(), "the flash holds the payload, erased bytes after it");
    QVERIFY(p.fileUnchanged());
}

void tst_recovery::missingExport_data()
{
    // A library that lacks one export: the stage that needs it fails, the
    // rest goes as usual. One row for each trimmed copy the build makes
    // (DC_TRIMMED_EXPORTS, from sim/CMakeLists.txt); a copy without a row,
    // or a row without a copy, fails.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("bootAfter");
    QTest::addColumn<bool>("built");
    struct missing
    {
        const char *name;
        upgrade_outcome outcome;
        int percent;
        bool boot_after;
    };
    // clang-format off
    const missing rows[] = {
        {"dcDevices",         upgrade_outcome::NoTarget,           0,   false},
        {"dcOnDeviceEvent",   upgrade_outcome::Success,            100, false},
        {"dcReset",           upgrade_outcome::BootloaderNotFound, 65,  false},
        {"dcDeviceExist",     upgrade_outcome::BootloaderNotFound, 65,  true},
        {"dcEraseRom",        upgrade_outcome::EraseFailed,        75,  true},
        {"dcBornRom",         upgrade_outcome::WriteFailed,        80,  true},
        {"dcCheckRom",        upgrade_outcome::CheckFailed,        85,  true},
        // The finish's answer is not examined: the run says success, but the
        // device never left its bootloader.
        {"dcFinishUpdateRom", upgrade_outcome::Success,            100, true},
        {"dcIDWrite",         upgrade_outcome::Success,            100, false},
    };
    // clang-format on
    QStringList built = QString(DC_TRIMMED_EXPORTS).split(' ', Qt::SkipEmptyParts);
    for (const missing &m : rows) {
        QTest::newRow(m.name)
            << m.name << int(m.outcome) << m.percent << m.boot_after << built.contains(m.name);
        built.removeAll(m.name);
    }
    for (const QString &name : built)
        QTest::addRow("%s without a row", qPrintable(name)) << name << -1 << 0 << false << true;
}

void tst_recovery::missingExport()
{
    QFETCH(QString, name);
    QFETCH(int, outcome);
    QFETCH(int, percent);
    QFETCH(bool, bootAfter);
    QFETCH(bool, built);
    QVERIFY2(built, "a row for a copy the build does not make: DCSIM_TRIMMED_EXPORTS in sim/CMakeLists.txt");
    QVERIFY2(outcome >= 0, "a copy the build makes without a row here");
    run_folder f;
    f.setScenario(deviceScenario("", ""));
    const QString trimmed =
        QStringLiteral(DC_TRIMMED_DIR "/%1/").arg(name) + library_location::deviceLibraryName();
    QVERIFY(QFile::exists(trimmed));
    const matrix_result r = runSequence(f, fault::None, 0, trimmed);
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(r.percent, percent);
    if (name != "dcDevices")
        QCOMPARE(r.inBootloaderAfter, bootAfter);
    // The device writes its flash dump at the finish.
    if (r.outcome == upgrade_outcome::Success && name != "dcFinishUpdateRom")
        QVERIFY2(f.flashHoldsImage(), "the flash holds the payload, erased bytes after it");
    QVERIFY(f.fileUnchanged());
}

QTEST_GUILESS_MAIN(tst_recovery)
#include "tst_recovery.moc"
