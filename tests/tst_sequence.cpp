// The upgrade run without a window, in virtual time: stages, milestones and
// failure exits, target selection, the block plan and the wait.

#include <QtTest>

#include <climits>

#include "i18n/text_keys.h"
#include "stage_faults.h"
#include "upgrade/block_transfer.h"
#include "upgrade/event_wait.h"
#include "upgrade/upgrade_check.h"
#include "upgrade/upgrade_sequence.h"
#include "upgrade_fakes.h"

namespace {

// Sixteen characters long, two more than the 14 units the untagged rule compares. The fixtures use
// it as the ident, as a device's id and, with "-2.05" added, as the image's ident.
const QString kTag = QStringLiteral("TRV-KOB-V1.1.0.0");

// Records what a run shows, one line per step, waits included.
class recording_host : public upgrade_host
{
public:
    // A second run on the same host adds to these lines instead of replacing them, so a test that
    // compares the whole log runs once per host.
    QStringList log;
    bool fileOk = true;
    void resetStatus() override { log << "reset"; }
    void beginRun() override { log << "begin"; }
    void showKey(text_key key) override { log << "key " + QString::fromUtf16(key); }
    void mark(int p) override { log << QString("mark %1").arg(p); }
    void showFailure() override { log << "failure"; }
    void showSuccess() override { log << "success"; }
    void setBar(int v) override { log << QString("bar %1").arg(v); }
    upgrade_file::run_file file;
    std::optional<upgrade_file::run_file> readUpgradeFile() override
    {
        // Logged before the outcome is known, so a failed read leaves the same "read" line as a
        // good one.
        log << "read";
        if (!fileOk)
            return std::nullopt;
        return file;
    }
    void waitMs(int ms) override
    {
        // Nothing sleeps here. The time counts for block pauses too, though they leave no line, so
        // the sum of the logged waits is less than `now` after a run that wrote blocks.
        now += ms;
        if (ms != transfer::kPauseMs)  // block pauses are checked on their own
            log << QString("wait %1").arg(ms);
    }
    qint64 now = 0;  // virtual time: every pause passed so far
};

struct run_fixture
{
    // Must stay declared above the three references below: they are bound to parts of host.file,
    // and members are initialised in order of declaration. Through them a test can change the file
    // after construction and the run still sees it.
    recording_host host;
    upgrade_image &image = host.file.image;
    QString &ident_text = host.file.ident_text;
    int32_t &tag_matched = host.file.tag_matched;
    fx::scripted_device device;

    // The default of 4100 bytes makes three blocks of 2000, 2000 and 100, so a normal run covers
    // both full blocks and a short last one.
    explicit run_fixture(int64_t payload = 4100)
    {
        image = fx::makeImage(kTag + "-2.05", payload);
        ident_text = kTag;
        tag_matched = 1;
        device.list = fx::makeList({{kTag.toUtf8(), fx::kAppPath, "aux-0"}});
    }
    run_result run(run_guard *guard = nullptr)
    {
        // The sequence is new at each call, but host and device keep their logs and state.
        upgrade_sequence seq(host, device, guard, fx::kBootIds);
        return seq.run();
    }
    // Makes the run fail as a row of stage_faults says.
    void apply(const QString &fault)
    {
        // An unreadable file is the host's fault; the device's faults are set by the call below.
        if (fault == "file")
            host.fileOk = false;
        stage_faults::apply(fault, device, image.payloadSize());
    }
};

// Everything shown up to the first test for the bootloader. Its waits are four of 1000 ms and one
// of 6000, so the erase comes at 10000 ms of virtual time.
const QStringList kPrelude = {"reset",     "begin",     "key 10009", "read",     "mark 2",
                              "key 10013", "mark 8",    "key 10015", "mark 10",  "key 10017",
                              "wait 1000", "mark 15",   "wait 1000", "mark 25",  "wait 1000",
                              "mark 35",   "wait 1000", "mark 45",   "wait 6000"};
// Everything shown once the bootloader is found. The logged waits are 1000 + 100 + 8000 = 9100 ms;
// with the prelude's 10000 and three unlogged block pauses of 20, a successful run ends at 19160
// ms.
const QStringList kAfterFound = {"mark 75",   "key 10019", "wait 1000", "mark 80", "key 10021",
                                 "mark 85",   "key 10023", "wait 100",  "mark 90", "key 10025",
                                 "wait 8000", "mark 100",  "key 10027", "success", "bar 100"};

}  // namespace

// Lets a list of entries be a column of test data and be fetched from it by QFETCH.
Q_DECLARE_METATYPE(QList<fx::entry_spec>)

class tst_sequence : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots. A slot whose name ends in _data fills the
    // rows for the test of the same name.
    void initTestCase();
    void successFirstPresenceTest();
    void guardHeldFromFirstToLastDeviceCall_data();
    void guardHeldFromFirstToLastDeviceCall();
    void refusedRunTouchesNoDevice();
    void hostHeldForTheRunInVirtualTime_data();
    void hostHeldForTheRunInVirtualTime();
    void successOnlyUnderFf13();
    void finishFailureStillSucceeds();
    void failureExits_data();
    void failureExits();
    void targetNotFirstEntry();
    void selection_data();
    void selection();
    void unterminatedFieldsStayInside();
    void blockPlan_data();
    void blockPlan();
    void lastBlockDecides_data();
    void lastBlockDecides();
    void waitZeroProcessesNothing();
    void waitOfADayOrMoreEnds_data();
    void waitOfADayOrMoreEnds();
    void waitLastsItsLength();
    void modalLoopHoldsWait();
    void waitAfterQuitSleeps();
    void manyShortWaitsAllReturn_data();
    void manyShortWaitsAllReturn();
    void deviceAfterRun_data();
    void deviceAfterRun();
};

void tst_sequence::initTestCase()
{
    lng::loadTables();
    // Some tests compare literal English, such as the conflict text of a refused run, so the
    // language must not depend on the machine.
    lng::selector = lng::English;
}

void tst_sequence::successFirstPresenceTest()
{
    run_fixture f;
    const run_result r = f.run();
    QCOMPARE(r.outcome, upgrade_outcome::Success);
    QCOMPARE(r.target, 0);
    // Comparing the whole log pins the order as well as the content: a mark moved across a wait
    // fails here even if both are still shown.
    QCOMPARE(f.host.log, kPrelude + kAfterFound);

    const QString boot = "HID\\Vid_258a&Pid_ff12";
    QCOMPARE(f.device.calls.first(), QString("devices"));
    QCOMPARE(f.device.calls.at(1), "reset " + fx::kAppPath + " aux-0");
    QCOMPARE(f.device.calls.at(2), "exist " + boot);
    QCOMPARE(f.device.calls.at(3), "erase " + boot);
    QCOMPARE(f.device.calls.at(4), "born " + boot + " 2000 0");
    // Call 5, the second block, is left to blockPlan. This is the third: 4100 - 2 * 2000 = 100
    // bytes at offset 4000. The check that follows names the whole 4100.
    QCOMPARE(f.device.calls.at(6), "born " + boot + " 100 4000");
    QCOMPARE(f.device.calls.at(7), "check " + boot + " 4100 1234abcd");
    QCOMPARE(f.device.calls.at(8), "finish " + boot);
    QCOMPARE(f.device.calls.at(9), "idClear " + boot + " aux-0");
    QCOMPARE(f.device.calls.size(), 10);
    QCOMPARE(QString::fromUtf16(r.boot_id), boot);
}

void tst_sequence::guardHeldFromFirstToLastDeviceCall_data()
{
    // clang-format off
    stage_faults::addColumnsAndRows();
    // A success needs every column that the failure rows have. The empty fault leaves the device
    // working, and idClear is then the last device call.
    QTest::newRow("success") << QString() << int(upgrade_outcome::Success) << "10027" << 100 << "idClear";
    // clang-format on
}

void tst_sequence::guardHeldFromFirstToLastDeviceCall()
{
    // The lock is taken before the devices are listed and let go after the
    // last device call, on every way out of the run.
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(QString, lastCall);
    run_fixture f;
    f.apply(fault);
    // The guard writes into the device's own list of calls, so one list shows its begin and end in
    // order with the device calls.
    fx::recording_guard guard(f.device.calls);
    QCOMPARE(int(f.run(&guard).outcome), outcome);
    QCOMPARE(f.device.calls.first(), QString("guard begin"));
    QCOMPARE(f.device.calls.at(1), QString("devices"));
    QCOMPARE(f.device.calls.last(), QString("guard end"));
    // With "guard end" last, the last device call is the one before it. Only its first word is
    // compared, so "idClear HID\... aux-0" counts as idClear.
    QCOMPARE(f.device.calls.at(f.device.calls.size() - 2).section(' ', 0, 0), lastCall);
    QCOMPARE(f.device.calls.count("guard begin"), 1);
    QCOMPARE(f.device.calls.count("guard end"), 1);
    // The stage under way is told as it is shown.
    QCOMPARE(guard.stages.first(), lng::text(keys::LookupDevice).trimmed());
}

void tst_sequence::refusedRunTouchesNoDevice()
{
    run_fixture f;
    fx::recording_guard guard(f.device.calls);
    guard.refuse = true;
    const run_result r = f.run(&guard);
    QCOMPARE(r.outcome, upgrade_outcome::AnotherRun);
    QCOMPARE(r.target, -1);
    QVERIFY(!r.library_result);
    // There is no "guard end" either: a guard that refused to begin has nothing to let go.
    QCOMPARE(f.device.calls, QStringList{"guard begin"});
    // The failure presentation at 0 %, with the conflict text.
    QCOMPARE(f.host.log, (QStringList{"reset", "begin", "key 10011", "failure"}));
    const plan::failure_exit *exit = plan::failureOf(upgrade_outcome::AnotherRun);
    QCOMPARE(exit->percent, 0);
    QCOMPARE(lng::text(exit->key).trimmed(), QString("Discover The Conflict Device!"));
}

void tst_sequence::hostHeldForTheRunInVirtualTime_data()
{
    // clang-format off
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("otherRun");
    QTest::addColumn<QStringList>("expected");
    // A run that finds the bootloader at the first test: 10 s for the switch,
    // 1 s after the erase, three 20 ms block pauses, 0.1 s after the check,
    // 8 s after the finish.
    QTest::newRow("success") << QString() << false << QStringList{"lock @0", "hold @0", "release @19160", "unlock @19160"};
    // The run stops at the erase itself, so the 1000 ms that follow a good erase are not added to
    // the 10000 of the switch.
    QTest::newRow("erase fails") << "erase" << false << QStringList{"lock @0", "hold @0", "release @10000", "unlock @10000"};
    // 10000 ms for the switch, then the two further waits of the search, 4000 and 5000, make
    // 19000.
    QTest::newRow("bootloader never comes") << "boot" << false << QStringList{"lock @0", "hold @0", "release @19000", "unlock @19000"};
    // A refused lock ends it: the machine is not held awake, and there is no release or unlock to
    // follow.
    QTest::newRow("another run holds the lock") << QString() << true << QStringList{"lock refused @0"};
    // clang-format on
}

void tst_sequence::hostHeldForTheRunInVirtualTime()
{
    QFETCH(QString, fault);
    QFETCH(bool, otherRun);
    QFETCH(QStringList, expected);
    run_fixture f;
    f.apply(fault);
    // The lines are stamped with the host's virtual clock, so the lock's and the hold's times can
    // be compared exactly.
    fx::timed_log log(f.host.now);
    fx::fake_lock lock(log);
    lock.taken_by_other = otherRun;
    fx::fake_awake awake(log);
    {
        host_run_guard guard(lock, awake);
        f.run(&guard);
        // Compared while the guard is still alive, so the release and unlock must come from the
        // end of the run and not from the guard's destructor. The comparison after the scope then
        // shows that the destructor does not repeat them.
        QCOMPARE(log.lines, expected);
    }
    QCOMPARE(log.lines, expected);  // nothing more to let go
    if (!otherRun)
        QCOMPARE(awake.reasons.first(), lng::text(keys::LookupDevice).trimmed());
}

void tst_sequence::successOnlyUnderFf13()
{
    run_fixture f;
    // The first two presence tests find nothing and the third succeeds. The ids are tried in the
    // order ff12, ff12, ff13, with a wait of 4000 ms and one of 5000 between them.
    f.device.presentAfterTests = 3;
    QCOMPARE(f.run().outcome, upgrade_outcome::Success);
    const QStringList search = {"wait 4000", "mark 55", "wait 5000", "mark 65"};
    QCOMPARE(f.host.log, kPrelude + search + kAfterFound);
    // Once found under ff13, the bootloader must be addressed by that id to the end, from the
    // erase to the identification clear; a later call that went back to ff12 would miss it.
    const QString ff12 = "HID\\Vid_258a&Pid_ff12", ff13 = "HID\\Vid_258a&Pid_ff13";
    QCOMPARE(f.device.calls.mid(2, 4),
             QStringList({"exist " + ff12, "exist " + ff12, "exist " + ff13, "erase " + ff13}));
    QVERIFY(f.device.calls.last().startsWith("idClear " + ff13));
}

void tst_sequence::finishFailureStillSucceeds()
{
    run_fixture f;
    // The finish call is refused, yet the run goes on to 100 % and shows success, so its answer
    // must not become a failure exit.
    f.device.finishOk = false;
    QCOMPARE(f.run().outcome, upgrade_outcome::Success);
    QCOMPARE(f.host.log.mid(f.host.log.size() - 4),
             QStringList({"mark 100", "key 10027", "success", "bar 100"}));
}

void tst_sequence::failureExits_data()
{
    stage_faults::addColumnsAndRows();
}

void tst_sequence::failureExits()
{
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(QString, key);
    QFETCH(int, percent);
    QFETCH(QString, lastCall);
    run_fixture f;
    if (fault == "file")
        f.host.fileOk = false;
    stage_faults::apply(fault, f.device, f.image.payloadSize());

    const run_result r = f.run();
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(f.host.log.last(), QString("failure"));
    // The failure's text must be set before the failure is shown, which puts its key second to
    // last in the log.
    QCOMPARE(f.host.log.at(f.host.log.size() - 2), "key " + key);
    QCOMPARE(f.host.log.count("failure"), 1);
    QVERIFY(!f.host.log.contains("success"));
    // The last mark is the percentage on show when the run fails. It starts at 0 for an exit that
    // comes before the first mark.
    int shown = 0;
    for (const QString &l : f.host.log)
        if (l.startsWith("mark "))
            shown = l.mid(5).toInt();
    QCOMPARE(shown, percent);
    // Nothing reaches the device after the failing stage.
    QCOMPARE(f.device.calls.last().section(' ', 0, 0), lastCall);
    // The library's answer to the failing call is kept; a stage that failed
    // without a device call has none.
    if (lastCall == "devices")
        QVERIFY(!r.library_result);
    else
        QCOMPARE(r.library_result, std::optional<int32_t>(fx::scripted_device::kFailCode));
}

void tst_sequence::targetNotFirstEntry()
{
    // The switch goes to the target with its own second text; the final
    // identification clear takes the first entry's.
    run_fixture f;
    f.device.list = fx::makeList({{"OTHER-DEVICE", "\\\\?\\hid#vid_1234&pid_0001#1", "aux-0"},
                                  {kTag.toUtf8(), fx::kAppPath, "aux-1"}});
    const run_result r = f.run();
    QCOMPARE(r.outcome, upgrade_outcome::Success);
    QCOMPARE(r.target, 1);
    QCOMPARE(f.device.calls.at(1), "reset " + fx::kAppPath + " aux-1");
    QCOMPARE(f.device.calls.last(), QString("idClear HID\\Vid_258a&Pid_ff12 aux-0"));
}

void tst_sequence::selection_data()
{
    // clang-format off
    QTest::addColumn<QList<fx::entry_spec>>("entries");
    // The count is given apart from the entries, so a row can make the list claim fewer or more
    // entries than it holds.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("fileIdent");
    QTest::addColumn<int>("expected");
    using E = fx::entry_spec;
    const QByteArray tag = kTag.toUtf8();
    const QString tagged = kTag + "-2.05";
    QTest::newRow("tag match at 1") << QList<E>{{"OTHER", fx::kAppPath, ""}, {tag, fx::kAppPath, ""}} << -1 << tagged << 1;
    QTest::newRow("lowest index wins") << QList<E>{{tag, fx::kAppPath, ""}, {tag, fx::kAppPath, ""}} << -1 << tagged << 0;
    // The bootloader rule outranks the tag rule: entry 0 matches the tag, but the bootloader's
    // path at 1 is taken. An index decides only between entries that match by the same rule.
    QTest::newRow("lower-case pid_ff12 at a higher index wins") << QList<E>{{tag, fx::kAppPath, ""}, {"x", fx::kBootPath, ""}} << -1 << tagged << 1;
    QTest::newRow("a bootloader under ff13 is found too") << QList<E>{{tag, fx::kAppPath, ""}, {"x", "\\\\?\\hid#vid_258a&pid_ff13#8&2b3c4d&0&0001", ""}} << -1 << tagged << 1;
    // The id "x" matches no tag, so the result rests on the path alone, and -1 means it was turned
    // down.
    QTest::newRow("VID_258A&PID_FF13 at the very start is not a bootloader") << QList<E>{{"x", "VID_258A&PID_FF13#abc", ""}} << -1 << tagged << -1;
    // The tag at 0 is there to fall back on: a result of 0 shows that the path at 1 was passed
    // over, where 1 would mean it was taken for a bootloader. Unlike ff12 in the next row but one
    // above the start-of-path case, ff13 counts only together with vid_258a.
    QTest::newRow("another maker's ff13 device is not a bootloader") << QList<E>{{tag, fx::kAppPath, ""}, {"x", "\\\\?\\hid#vid_1234&pid_ff13#8&2b3c4d&0&0001", ""}} << -1 << tagged << 0;
    QTest::newRow("any maker's ff12 device is a bootloader, as ever") << QList<E>{{tag, fx::kAppPath, ""}, {"x", "\\\\?\\hid#vid_1234&pid_ff12#8&2b3c4d&0&0001", ""}} << -1 << tagged << 1;
    QTest::newRow("PID_FF12 at the very start is not a bootloader") << QList<E>{{"x", "PID_FF12#abc", ""}} << -1 << tagged << -1;
    QTest::newRow("tag rule compares the whole length") << QList<E>{{tag + "X", fx::kAppPath, ""}} << -1 << tagged << -1;
    QTest::newRow("tag rule is case-sensitive") << QList<E>{{tag.toLower(), fx::kAppPath, ""}} << -1 << tagged << -1;
    // These rows use an ident that does not begin with kTag, so selection() passes 0 for the tag
    // match. A to N are the 14 units compared; "zz" and "-1.0" lie beyond them.
    QTest::newRow("14-unit rule ignores what follows") << QList<E>{{"ABCDEFGHIJKLMNzz", fx::kAppPath, ""}} << -1 << "ABCDEFGHIJKLMN-1.0" << 0;
    QTest::newRow("14-unit rule: 13 equal is not enough") << QList<E>{{"ABCDEFGHIJKLMz", fx::kAppPath, ""}} << -1 << "ABCDEFGHIJKLMN" << -1;
    // The first 14 units, "TRV-KOB-V1.1.0", are equal, so the ".9" and ".7" after them do not
    // matter.
    QTest::newRow("14-unit rule: tag with last two characters differing") << QList<E>{{"TRV-KOB-V1.1.0.9", fx::kAppPath, ""}} << -1 << "TRV-KOB-V1.1.0.7" << 0;
    // Five letters and nine zero units on both sides make up the 14. In the next row the sixth
    // unit is E against zero, so the longer id is refused.
    QTest::newRow("14-unit rule: a short ident compares its zero units") << QList<E>{{"SHORT", fx::kAppPath, ""}} << -1 << "SHORT" << 0;
    QTest::newRow("14-unit rule: a short ident against a longer id") << QList<E>{{"SHORTER", fx::kAppPath, ""}} << -1 << "SHORT" << -1;
    QTest::newRow("nothing attached") << QList<E>{} << 0 << tagged << -1;
    QTest::newRow("count 0 hides entries") << QList<E>{{tag, fx::kAppPath, ""}} << 0 << tagged << -1;
    QList<E> twenty;
    for (int i = 0; i < 19; ++i)
        twenty << E{"OTHER", fx::kAppPath, ""};
    twenty << E{tag, fx::kAppPath, ""};
    // The tagged entry sits at index 19, the last that may be read: a limit one lower would give
    // -1, and trusting the count of 65535 would read past the entries.
    QTest::newRow("count above 20 reads 20 entries") << twenty << 65535 << tagged << 19;
    // clang-format on
}

void tst_sequence::selection()
{
    QFETCH(QList<fx::entry_spec>, entries);
    QFETCH(int, count);
    QFETCH(QString, fileIdent);
    QFETCH(int, expected);
    const device_list list = fx::makeList(entries, count);
    const upgrade_image img = fx::makeImage(fileIdent, 10);
    // The rule under test follows from the ident: one that begins with the tag is passed as kTag
    // with 1, and any other is passed whole with 0.
    const bool tagged = fileIdent.startsWith("TRV-KOB-V1.1.0.0");
    QCOMPARE(selection::selectTarget(list, img, tagged ? kTag : fileIdent, tagged ? 1 : 0), expected);
}

void tst_sequence::unterminatedFieldsStayInside()
{
    // An id_text with no zero byte and a path with no zero unit are read
    // within their fields only (ASan would catch a read beyond them).
    auto list = std::make_unique<device_list>(fx::makeList({{"", "", ""}}));
    device_entry &e = list->entries[0];
    std::memset(e.id_text, 'A', sizeof e.id_text);
    // Fills 255 UTF-16 units, low byte first, which is 510 bytes with no zero unit among them.
    for (int i = 0; i < 255; ++i) {
        e.path[2 * i] = 'b';
        e.path[2 * i + 1] = 0;
    }
    const device_text path = device_text::fromField(e.path);
    QCOMPARE(path.toString(), QString(255, 'b'));
    const upgrade_image img = fx::makeImage(QString(1045, 'A').left(30), 0);
    // The id field reads as 1045 letters, so an ident of 1045 equals all of it. One of 1046 could
    // match only by a byte from beyond the field, and must give -1.
    QCOMPARE(selection::selectTarget(*list, img, QString(1045, 'A'), 1), 0);
    QCOMPARE(selection::selectTarget(*list, img, QString(1046, 'A'), 1), -1);
}

void tst_sequence::blockPlan_data()
{
    // clang-format off
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<QPoint>>("plan");  // (length, offset)
    QTest::newRow("empty payload") << qint64(0) << QList<QPoint>{{0, 0}};
    // A plan has size / 2000 + 1 blocks, the last taking what is left. For 4000 that is 2 + 1,
    // with nothing left for the third; for 0 it is a single empty block.
    QTest::newRow("exact multiple gets an empty last block") << qint64(4000) << QList<QPoint>{{2000, 0}, {2000, 2000}, {0, 4000}};
    QTest::newRow("one byte") << qint64(1) << QList<QPoint>{{1, 0}};
    // 32 full blocks cover 64000 bytes, and the remaining 65819 - 64000 = 1819 go into the 33rd.
    QList<QPoint> full;
    for (int i = 0; i < 32; ++i)
        full << QPoint(2000, i * 2000);
    full << QPoint(1819, 64000);
    QTest::newRow("full payload area") << qint64(65819) << full;
    // clang-format on
}

void tst_sequence::blockPlan()
{
    QFETCH(qint64, size);
    QFETCH(QList<QPoint>, plan);
    const upgrade_image img = fx::makeImage(kTag, size);
    fx::scripted_device dev;
    fx::virtual_waiter wait;
    QVERIFY(transfer::writeFirmware(dev, u"HID\\x", img, wait));
    QCOMPARE(dev.blocks.size(), plan.size());
    // One pause of 20 ms for each block, the last and the empty ones included.
    QCOMPARE(wait.pauses, QVector<int>(plan.size(), 20).toList());
    for (int i = 0; i < plan.size(); ++i) {
        QCOMPARE(dev.calls.at(i), QString("born HID\\x %1 %2").arg(plan[i].x()).arg(plan[i].y()));
        const data_block &b = dev.blocks.at(i);
        const int len = plan[i].x();
        // The length sent may be less than the block's 2000 bytes, so the payload is compared up
        // to it and the rest is checked for zeros below.
        QVERIFY(std::memcmp(b.bytes, img.payload + plan[i].y(), size_t(len)) == 0);
        for (int k = len; k < 2000; ++k)
            QVERIFY2(b.bytes[k] == 0, "bytes after the payload must be zero");
    }
}

void tst_sequence::lastBlockDecides_data()
{
    // clang-format off
    QTest::addColumn<int>("failing");
    QTest::addColumn<bool>("result");
    // The result is the last block's alone: a refusal of block 0 or 1 neither stops the writes nor
    // shows in the returned value.
    QTest::newRow("middle block fails") << 1 << true;
    QTest::newRow("last block fails") << 2 << false;
    QTest::newRow("first block fails") << 0 << true;
    // clang-format on
}

void tst_sequence::lastBlockDecides()
{
    QFETCH(int, failing);
    QFETCH(bool, result);
    // 5000 bytes make blocks of 2000, 2000 and 1000, so index 2 in the rows is the last.
    const upgrade_image img = fx::makeImage(kTag, 5000);
    fx::scripted_device dev;
    dev.failingBlocks = {failing};
    fx::virtual_waiter wait;
    QCOMPARE(transfer::writeFirmware(dev, u"id", img, wait), result);
    QCOMPARE(dev.blocks.size(), 3);  // every block is offered
}

void tst_sequence::waitZeroProcessesNothing()
{
    bool ran = false;
    // A timer of 0 ms fires at the next pass of the event loop, so it would set `ran` if either
    // wait below processed events, even once.
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    event_wait wait;
    wait.waitMs(0);
    wait.waitMs(-5);
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
}

namespace {
// A monotonic clock in virtual time that leaps 7 hours at each reading. A
// wait that never ends reads it without end; that is a fault, not a hang.
class leaping_clock : public monotonic_clock
{
public:
    qint64 now = 1'000;
    int readings = 0;
    qint64 nowMs() override
    {
        if (++readings > 1000)
            qFatal("the wait does not end after %d readings of the clock", readings);
        // The leap comes before the return, so the first reading is already 7 hours past the
        // starting value.
        now += qint64(7) * 3600 * 1000;
        return now;
    }
};
}  // namespace

void tst_sequence::waitOfADayOrMoreEnds_data()
{
    // clang-format off
    QTest::addColumn<int>("ms");
    QTest::newRow("23 h") << 23 * 3600 * 1000;
    QTest::newRow("24 h") << 24 * 3600 * 1000;
    // INT_MAX ms is about 596.5 hours, reached after 86 leaps of 7 hours, far below the 1000
    // readings that count as endless.
    QTest::newRow("the longest wait (INT_MAX ms)") << INT_MAX;
    // clang-format on
}

void tst_sequence::waitOfADayOrMoreEnds()
{
    QFETCH(int, ms);
    leaping_clock clock;
    event_wait wait(&clock);
    // Something to do at every pass, so that virtual time moves on.
    QTimer busy;
    busy.start(0);
    // The first reading the wait will get, and so its start. Ending at the first reading past the
    // length overshoots by less than one leap: 23 h ends at 28 h, 5 h over.
    const qint64 start = clock.now + qint64(7) * 3600 * 1000;
    wait.waitMs(ms);
    QVERIFY2(clock.now - start >= ms, "the wait ended early");
    QVERIFY2(clock.now - start < ms + qint64(7) * 3600 * 1000, "the wait went on after its end");
}

void tst_sequence::waitLastsItsLength()
{
    event_wait wait;
    int ticks = 0;
    QTimer t;
    connect(&t, &QTimer::timeout, [&ticks] { ++ticks; });
    t.start(10);
    QElapsedTimer e;
    e.start();
    wait.waitMs(150);
    QVERIFY(e.elapsed() >= 150);
    // 150 ms hold about 15 ticks of 10 ms; asking for 5 leaves room for a slow machine.
    QVERIFY2(ticks >= 5, "events are processed during the wait");
}

void tst_sequence::modalLoopHoldsWait()
{
    // A menu opened during a pause runs a loop of its own: the pause ends
    // only when the menu closes, even if its time ran out meanwhile.
    QStringList order;
    QTimer::singleShot(0, this, [&order] {
        QEventLoop menu;
        QTimer::singleShot(200, &menu, &QEventLoop::quit);
        menu.exec();
        order << "menu closed";
    });
    event_wait wait;
    // The menu opens from inside this wait and lasts 200 ms, so the 30 ms run out while its loop
    // is still running.
    wait.waitMs(30);
    order << "wait returned";
    QCOMPARE(order, QStringList({"menu closed", "wait returned"}));
}

void tst_sequence::waitAfterQuitSleeps()
{
    // Once the application has been asked to quit (a close from the window
    // manager, a session end), a new event loop returns at once. The wait
    // must still last its length, asleep rather than spinning.
    QCoreApplication::quit();
    event_wait wait;
    QElapsedTimer e;
    e.start();
    wait.waitMs(200);
    QVERIFY(e.elapsed() >= 200);
    // A wait that spun would count far more passes than this in 200 ms; a few are allowed for
    // stray wakes.
    QVERIFY2(wait.passes() <= 5, qPrintable(QString("woke %1 times").arg(wait.passes())));
    // Back to a normal state for whatever runs after this test.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    // Returns because the quit is already queued; without that timer the test would stay here.
    QCoreApplication::exec();
}

void tst_sequence::manyShortWaitsAllReturn_data()
{
    // clang-format off
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("count");
    QTest::newRow("1 ms") << 1 << 400;   // a block pause in the fast test build
    QTest::newRow("20 ms") << 20 << 60;  // a block pause
    // clang-format on
}

void tst_sequence::manyShortWaitsAllReturn()
{
    // The waits between blocks: on Windows a short timer's wake can get
    // lost, and a wait that relied on it alone would sleep for ever in the
    // middle of the writes (a hang here).
    QFETCH(int, ms);
    QFETCH(int, count);
    event_wait wait;
    QElapsedTimer e;
    e.start();
    for (int i = 0; i < count; ++i)
        wait.waitMs(ms);
    QVERIFY(e.elapsed() >= qint64(ms) * count);
    // Two passes a wait at most, 800 for the 1 ms row and 120 for the 20 ms row: the remedy for a
    // lost wake must not be constant polling.
    QVERIFY2(wait.passes() <= 2 * count, qPrintable(QString("woke %1 times").arg(wait.passes())));
}

void tst_sequence::deviceAfterRun_data()
{
    // clang-format off
    QTest::addColumn<QList<fx::entry_spec>>("before");
    QTest::addColumn<QList<fx::entry_spec>>("entries");
    QTest::addColumn<QString>("targetPath");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("index");
    using E = fx::entry_spec;
    using S = upgrade_check::device_state;
    const QByteArray tag = kTag.toUtf8();
    const QString other = "\\\\?\\hid#vid_1234&pid_0001#1";
    const QString second = "\\\\?\\hid#vid_258a&pid_0049&mi_01#7&1a2b3c&0&0001";
    const QList<E> fromApp{{tag, fx::kAppPath, ""}};
    const QList<E> fromBoot{{"TRV-KOB-BOOT", fx::kBootPath, ""}};
    // The path alone decides here: the id has become NEW-ID, which the file does not name, and the
    // device still counts as back.
    QTest::newRow("back under its path") << fromApp << QList<E>{{"X", other, ""}, {"NEW-ID", fx::kAppPath, ""}} << fx::kAppPath << int(S::Back) << 1;
    QTest::newRow("still in its bootloader") << fromApp << QList<E>{{"TRV-KOB-BOOT", fx::kBootPath, ""}} << fx::kAppPath << int(S::InBootloader) << 0;
    // A target that started in its bootloader has no application path to look for. The entry at 1
    // counts because it was not listed before and its id matches the file.
    QTest::newRow("recovered from the bootloader, new and named by the file") << fromBoot << QList<E>{{"X", other, ""}, {tag, fx::kAppPath, ""}} << fx::kBootPath << int(S::Back) << 1;
    QTest::newRow("a bootloader path is never back") << fromBoot << QList<E>{{"TRV-KOB-BOOT", fx::kBootPath, ""}} << fx::kBootPath << int(S::InBootloader) << 0;
    QTest::newRow("gone") << fromApp << QList<E>{{"X", other, ""}} << fx::kAppPath << int(S::Missing) << -1;
    // Another product left in its bootloader was the target; the device of
    // the file beside it was never touched and is no proof of anything.
    QTest::newRow("from a bootloader, an untouched device of the file") << QList<E>{{"TRV-KOB-BOOT", fx::kBootPath, ""}, {tag, second, ""}} << QList<E>{{"OTHER-PRODUCT-V2", other, ""}, {tag, second, ""}} << fx::kBootPath << int(S::Unknown) << -1;
    QTest::newRow("from a bootloader, nothing new") << fromBoot << QList<E>{} << fx::kBootPath << int(S::Unknown) << -1;
    // The target's own path is known, so its absence means missing, even though a device the file
    // names is still attached.
    QTest::newRow("from the application, another device of the file") << QList<E>{{tag, fx::kAppPath, ""}, {tag, second, ""}} << QList<E>{{tag, second, ""}} << fx::kAppPath << int(S::Missing) << -1;
    // clang-format on
}

void tst_sequence::deviceAfterRun()
{
    QFETCH(QList<fx::entry_spec>, before);
    QFETCH(QList<fx::entry_spec>, entries);
    QFETCH(QString, targetPath);
    QFETCH(int, state);
    QFETCH(int, index);
    const upgrade_image img = fx::makeImage(kTag + "-2.05", 10);
    const upgrade_check::device_after after =
        upgrade_check::judge(fx::makeList(before), fx::makeList(entries), targetPath.toStdU16String(), img,
                             kTag, 1);
    QCOMPARE(int(after.state), state);
    QCOMPARE(after.index, index);
    // With no device found there is no entry to compare the text with.
    if (index >= 0)
        QCOMPARE(after.id_text, QString::fromUtf8(entries.at(index).id_text));
}

// Supplies a QCoreApplication without a GUI: the timers and waits need its event handling, and
// waitAfterQuitSleeps quits and restarts its loop.
QTEST_GUILESS_MAIN(tst_sequence)
#include "tst_sequence.moc"
