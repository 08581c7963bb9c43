// hidfw upgrade's presentation in virtual time: each outcome's exit code and
// closing JSON line, the text lines, and the device report after a run, in
// English and Chinese; hidfw's own table of sentences.

#include <QBuffer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include "console_host.h"
#include "hidfw_texts.h"
#include "output.h"
#include "stage_faults.h"
#include "upgrade_fakes.h"
#include "upgrade_fixture.h"

// Qt Test keeps each table cell in a QVariant, so an enum used with addColumn and QFETCH has to be
// declared as a metatype first. The macro specializes a Qt template and therefore must stand at
// global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(console::sink)
Q_DECLARE_METATYPE(hidfw::text_kind)
Q_DECLARE_METATYPE(hidfw::text_writer)
Q_DECLARE_METATYPE(hidfw::text_encoding)
Q_DECLARE_METATYPE(hidfw::line_clearing)

namespace {

const QString kIdent = QStringLiteral("TRV-KOB-V1.1.0.0-2.05");
// Shared by initTestCase, which builds the update file with this many payload bytes, and by
// outcomes, which hands the same number to stage_faults::apply. Both uses have to agree, so change
// the size here and not at one of them.
constexpr int kPayloadSize = 4100;

// What one run left behind: the raw bytes, the exit code and the JSON objects parsed from those
// bytes. In text mode `lines` stays empty, because no printed sentence parses as a JSON object;
// text tests read `out` instead.
struct console_run
{
    QByteArray out;
    int exitCode = -1;
    QList<QJsonObject> lines;

    // Scans to the end without stopping, so the latest object of that event wins. With no such
    // event it returns an empty object, whose values read as "" and 0; a run without its closing
    // line then fails a comparison such as exit_code 0 against 3.
    QJsonObject last(const QString &event) const
    {
        QJsonObject found;
        for (const QJsonObject &o : lines)
            if (o.value("event") == event)
                found = o;
        return found;
    }
};

// One run of the sequence with hidfw's presentation over a scripted device;
// `terminal`: as on a terminal, with the live line.
console_run runConsole(const QString &file, fx::scripted_device &device, bool json, bool terminal = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Declared before the host, like the buffer, because the host is given pointers to both and
    // locals are destroyed in reverse order.
    fx::virtual_waiter waiter;
    hidfw::console_host host(file, json, &buffer, &waiter);
    host.setLive(terminal);
    upgrade_sequence seq(host, device);
    const run_result result = seq.run();
    console_run r;
    // The code is worked out before finish() because finish() is given it to report; outcomes()
    // then compares the exit_code in the closing line with this same value.
    r.exitCode = plan::exitCodeOf(result.outcome);
    host.finish(result, r.exitCode, false, false);
    // Taken after finish(), so that the closing line is among the bytes.
    r.out = buffer.data();
    // The split leaves an empty piece after the final newline, and fromJson turns that piece, like
    // any text line, into an empty object that is skipped. A malformed JSON line would be dropped
    // here just as quietly, which is why encodingWhateverTheLocale() parses the raw lines again
    // itself.
    for (const QByteArray &line : r.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            r.lines << o;
    }
    return r;
}

}  // namespace

// Qt Test calls initTestCase() first, then the other slots in order of declaration, and feeds each
// test from the slot of the same name with _data added. The tests share one update file and two
// process-wide settings, lng::selector and the locale codec; a test that changes either has to put
// it back, since the later ones expect English.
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
    void lockRefusal_data();
    void lockRefusal();
    void chineseSentences();
    void ownTable();
    void readmeExplainsEveryFailure();
    void encodingWhateverTheLocale_data();
    void encodingWhateverTheLocale();
    void liveLineCountsDownPauses();
    void routes_data();
    void routes();
    void liveLineClearing_data();
    void liveLineClearing();

private:
    // Removed with its contents when the test object is destroyed. Tests only read update.bin from
    // it, and missing.bin is never created there, which outcomes() relies on.
    QTemporaryDir dir;
    QString file;
};

void tst_hidfw_console::initTestCase()
{
    // The tables have to be loaded before any lng::text lookup, and English is the state each test
    // starts from. A failure in this function makes Qt Test skip the remaining tests, so none of
    // them runs against an absent update file.
    lng::loadTables();
    lng::selector = lng::English;
    file = dir.filePath("update.bin");
    QByteArray payload(kPayloadSize, 'p');
    QVERIFY(fixture::writeFile(file, fixture::updateFile(4118, kIdent, payload.size(), payload, 0x1234)));
}

void tst_hidfw_console::outcomes_data()
{
    // The columns come from stage_faults too. QFETCH finds a column by its name and type, so the
    // four fetched in outcomes() must match what is declared there.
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
    // Applied after the list is filled in, so the fault acts on a device that is otherwise ready
    // for the upgrade.
    stage_faults::apply(fault, device, kPayloadSize);
    // The "file" fault lies in the path and not in the device: this row names a file that does not
    // exist and so ends with exit code 3 and the reason "not found".
    const console_run r = runConsole(fault == "file" ? dir.filePath("missing.bin") : file, device, true);

    // QMap::value gives {0, ""} for an outcome that is not in the map, so a new failure row does
    // not pass until its code and name are added above.
    QCOMPARE(r.exitCode, expected.value(outcome).first);
    const QJsonObject end = r.last("result");
    QCOMPARE(end.value("outcome").toString(), expected.value(outcome).second);
    QCOMPARE(end.value("exit_code").toInt(), r.exitCode);
    QCOMPARE(end.value("percent").toInt(), percent);
    QCOMPARE(end.value("key").toString(), key);
    // utf16() points into `key`, zero-terminated, and stays valid for this call because `key` is
    // not changed. The table's text is trimmed before comparing, so the JSON line must carry it
    // without surrounding white space.
    QCOMPARE(end.value("text").toString(),
             lng::text(reinterpret_cast<const char16_t *>(key.utf16())).trimmed());
    QCOMPARE(end.value("interrupted").toBool(), false);
    // Every failure names a next step.
    QVERIFY2(!end.value("next_step").toString().isEmpty(), qPrintable(fault));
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
    // The percentage is right-aligned in four columns: 0 gets three spaces before it, 75 two and
    // 100 one. SkipEmptyParts drops the piece after the last newline, and as the whole list is
    // compared, an extra, absent or reordered line fails.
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
    // The state travels as an int because device_state, unlike the enums at the top, is not
    // declared as a metatype; deviceReport() casts it back.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("shown");
    using S = upgrade_check::device_state;
    QTest::newRow("back, text") << false << int(S::Back) << "The device is back in application mode: NEW\\x1b[1m\n";
    QTest::newRow("bootloader, text") << false << int(S::InBootloader) << "The device did not recover: it is still in its bootloader. Run the upgrade again.\n";
    QTest::newRow("missing, text") << false << int(S::Missing) << "The device did not come back. If it does not show up, run the upgrade again.\n";
    QTest::newRow("back, JSON") << true << int(S::Back) << "{\"event\":\"device\",\"id_text\":\"NEW\\u001b[1m\",\"recovered\":true,\"state\":\"application\"}\n";
    // The JSON line gives the identity here although the sentence for the same state leaves it
    // out. With no device at hand, as in the missing and unknown rows, id_text is absent
    // altogether instead of empty. `recovered` is true only for the application state.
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
    // Missing and Unknown have no entry in the device list, hence index -1 and an empty identity;
    // the other two states point at entry 0 and carry the text with the escape character.
    after.index = after.state == upgrade_check::device_state::Missing
                          || after.state == upgrade_check::device_state::Unknown
                      ? -1
                      : 0;
    after.id_text = after.index >= 0 ? QStringLiteral("NEW\x1b[1m") : QString();
    host.reportDevice(after);
    QCOMPARE(QString::fromUtf8(buffer.data()), shown);
}

// Under the Chinese selector hidfw's own sentences are Chinese too, not
// only the step texts from the language tables.
void tst_hidfw_console::chineseSentences()
{
    // Text lines are in the locale's encoding (a console's code page on
    // Windows): UTF-8 here, unless a console says otherwise.
    QTextCodec *before = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    lng::selector = lng::Chinese;
    // A failing QCOMPARE and a QSKIP both return from the function at once, so the settings are
    // restored by a guard and not by statements at the end. Without it the later tests would run
    // in Chinese.
    const auto restore = qScopeGuard([before] {
        QTextCodec::setCodecForLocale(before);
        lng::selector = lng::English;
    });
    // This stream writes nothing. It lets setEncoding choose the codec for human-readable text,
    // and the test then decodes the runs' bytes with that same codec instead of assuming UTF-8.
    QTextStream probe;
    hidfw::setEncoding(probe, hidfw::text_kind::Human);
    QTextCodec *codec = probe.codec();
    if (!codec->canEncode(QStringLiteral("升级成功。")))
        QSKIP("the console's code page has no Chinese; scripts/test-windows.sh runs hidfw.exe in Chinese");
    fx::scripted_device device;
    device.list = fx::makeList({{"TRV-KOB-V1.1.0.0", fx::kAppPath, "aux"}});
    const console_run ok = runConsole(file, device, false);
    QCOMPARE(ok.exitCode, 0);
    const QStringList lines = codec->toUnicode(ok.out).split('\n', Qt::SkipEmptyParts);
    // The last two lines are the final step at 100% and the closing sentence. value() gives an
    // empty string when there are too few lines, so a short output fails the comparison instead of
    // asserting on the index.
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral(" 100%  ") + lng::text(keys::Success).trimmed());
    QCOMPARE(lines.last(), QStringLiteral("升级成功。"));

    // No device list is set on this one, so the run finds no target and ends with exit code 4.
    fx::scripted_device failing;
    const console_run failed = runConsole(file, failing, false);
    QCOMPARE(failed.exitCode, 4);
    QVERIFY2(codec->toUnicode(failed.out).endsWith(QStringLiteral("升级失败。\n")), failed.out.constData());

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    hidfw::console_host host(file, false, &buffer);
    upgrade_check::device_after after;
    after.state = upgrade_check::device_state::InBootloader;
    after.index = 0;
    host.reportDevice(after);
    QCOMPARE(codec->toUnicode(buffer.data()),
             QStringLiteral("设备没有恢复：它仍处于 bootloader 模式。请再运行一次升级。\n"));
}

void tst_hidfw_console::lockRefusal_data()
{
    QTest::addColumn<bool>("identified");  // it answered as a run of this tool
    QTest::addColumn<bool>("runsTool");    // the system shows one of the tool's programs
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("expected");
    // Which sentence applies depends on two questions. Did the holder answer as this tool, or does
    // the system show it running one of the tool's programs? If neither, it is `foreign`, even
    // when stopped. If so, `stopped` decides between `stoppedRun` and `running`. %1 takes the
    // details in the order pid, program, user, stopped, no answer, leaving out those that do not
    // apply.
    const QString running =
        "another upgrade is running on this machine (%1); no device was touched. Try again "
        "when it has ended.";
    // The pid is written out in the kill command as well as in the details, so a row that uses
    // this sentence has to keep pid 4242.
    const QString stoppedRun =
        "an upgrade that is stopped holds the machine's upgrade lock (%1); no device was "
        "touched. It may be part-way through writing a device: resume it (fg in its "
        "terminal, or kill -CONT 4242) and let it end; do not end it.";
    const QString foreign =
        "the machine's upgrade lock is held by a process that did not identify itself as an "
        "upgrade (%1); no device was touched. If no upgrade is running, find that process "
        "and end it, or ask an administrator to.";
    // clang-format off
    QTest::newRow("a run that answered")                << true  << true  << false << false << qint64(4242) << running.arg("pid 4242, hidfw, user ann");
    QTest::newRow("a run too busy to answer")           << false << true  << false << true  << qint64(4242) << running.arg("pid 4242, user ann, no answer");
    QTest::newRow("a stopped run")                      << false << true  << true  << true  << qint64(4242) << stoppedRun.arg("pid 4242, user ann, stopped, no answer");
    // Differs from the row above in runsTool alone, and that is enough to withdraw the advice to
    // resume: nothing shows that this process is an upgrade.
    QTest::newRow("a stopped process of another tool")  << false << false << true  << true  << qint64(4242) << foreign.arg("pid 4242, user ann, stopped, no answer");
    QTest::newRow("a process of another tool")          << false << false << false << false << qint64(4242) << foreign.arg("pid 4242, user ann");
    QTest::newRow("nothing known")                      << false << false << false << false << qint64(0)    << foreign.arg("pid and user unknown");
    // clang-format on
}

// What a refused run says of the lock's holder: only a run of this tool is
// an upgrade, and a stopped one is to be resumed, never ended.
void tst_hidfw_console::lockRefusal()
{
    QFETCH(bool, identified);
    QFETCH(bool, runsTool);
    QFETCH(bool, stopped);
    QFETCH(bool, silent);
    QFETCH(qint64, pid);
    QFETCH(QString, expected);
    lock_holder h;
    h.identified = identified;
    h.runs_tool = runsTool;
    h.stopped = stopped;
    h.silent = silent;
    h.pid = pid;
    // The user is filled in only along with a pid, and the program name only for a holder that
    // answered. With pid 0 and neither name, the details shrink to "pid and user unknown".
    if (pid > 0)
        h.user = "ann";
    if (identified)
        h.program = "hidfw";
    QCOMPARE(hidfw::lockRefusal(h), expected);
}

// Each row is one sentence, once, with the same placeholders in both
// languages, and really translated.
void tst_hidfw_console::ownTable()
{
    const QRegularExpression placeholder(QStringLiteral("%[0-9]"));
    // Sorted, because a translation may place %1 and %2 in another order. Repeats are kept, so
    // using %1 twice in one language and once in the other still counts as a difference.
    auto placeholders = [&placeholder](const QString &text) {
        QStringList found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            found << it.next().captured();
        found.sort();
        return found;
    };
    QSet<QString> seen;
    for (const hidfw::text_row *r = hidfw::textRowsBegin(); r != hidfw::textRowsEnd(); ++r) {
        const QString english = QString::fromUtf8(r->english);
        const QString chinese = QString::fromUtf8(r->chinese);
        // The English sentence is what tr() is called with to find a row, so a second row with the
        // same English would be ambiguous.
        QVERIFY2(!seen.contains(english), r->english);
        seen.insert(english);
        QCOMPARE(placeholders(chinese), placeholders(english));
        // One character from the range 4E00 to 9FFF is enough to pass; a row whose Chinese column
        // still holds the English sentence has none.
        QVERIFY2(chinese.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))), r->english);
        QCOMPARE(english.endsWith('\n'), chinese.endsWith('\n'));
    }
    // With an empty table the loop above would check nothing and pass, so a minimum size is
    // demanded as well.
    QVERIFY(seen.size() > 10);
    // A sentence outside the table stays as it is; the English selector
    // gives every sentence unchanged.
    lng::selector = lng::Chinese;
    QCOMPARE(hidfw::tr("no such sentence %1"), QStringLiteral("no such sentence %1"));
    QCOMPARE(hidfw::tr("Upgrade succeeded."), QStringLiteral("升级成功。"));
    lng::selector = lng::English;
    QCOMPARE(hidfw::tr("Upgrade succeeded."), QStringLiteral("Upgrade succeeded."));
}

// The bundles' README.txt takes each failure's texts from the tables
// (@en:KEY@, @zh:KEY@, filled in by scripts/windows-bundle.sh) and says what
// to do: every failure exit of the run, and the missing library, has its
// entry, and every key it names has a text in both tables.
void tst_hidfw_console::readmeExplainsEveryFailure()
{
    QFile f(QStringLiteral(ORVANTA_README_TEMPLATE));
    QVERIFY2(f.open(QIODevice::ReadOnly), ORVANTA_README_TEMPLATE);
    const QString readme = QString::fromUtf8(f.readAll());
    // The missing library is added by hand beside the keys of plan::kFailures; a failure added to
    // that table is picked up by the loop without a change here.
    QStringList keys{QString::fromUtf16(keys::LibraryMissing)};
    for (const plan::failure_exit &e : plan::kFailures)
        keys << QString::fromUtf16(e.key);
    for (const QString &key : keys) {
        // The double quotes are part of the search: the README must show the text as a quotation,
        // with the placeholder directly between the quotes. A bare placeholder elsewhere does not
        // count.
        QVERIFY2(readme.contains(QStringLiteral("\"@en:%1@\"").arg(key)), qPrintable(key));
        QVERIFY2(readme.contains(QStringLiteral("\"@zh:%1@\"").arg(key)), qPrintable(key));
    }
    const QRegularExpression named(QStringLiteral("@(en|zh):([0-9]{5})@"));
    int count = 0;
    // Goes through every placeholder in the README, including keys that are not failures, and
    // looks each up in the table of its own language. A mistyped key would otherwise leave an
    // empty text in the finished README.
    for (auto it = named.globalMatch(readme); it.hasNext(); ++count) {
        const QRegularExpressionMatch m = it.next();
        const QStringList &table = m.captured(1) == "en" ? lng::en_list : lng::cn_list;
        QVERIFY2(!lng::lookupIn(table, m.captured(2)).trimmed().isEmpty(), qPrintable(m.captured()));
    }
    // Each key was found above once in English and once in Chinese, so 7 keys mean at least 14
    // matches. Fewer would show that the pattern misses keys, for instance ones that are not five
    // digits long, and that their texts went unchecked.
    QVERIFY(count >= 2 * keys.size());
}

void tst_hidfw_console::encodingWhateverTheLocale_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::newRow("GBK, as a Chinese Windows") << QByteArray("GBK");
    QTest::newRow("UTF-8") << QByteArray("UTF-8");
    // No Chinese character exists in this encoding, so this row takes the else branch at the end
    // of the test.
    QTest::newRow("ISO-8859-1, no Chinese at all") << QByteArray("ISO-8859-1");
}

// JSON lines are UTF-8 whatever the locale's encoding; text lines are in it.
void tst_hidfw_console::encodingWhateverTheLocale()
{
    QFETCH(QByteArray, locale);
    QTextCodec *before = QTextCodec::codecForLocale();
    QTextCodec *codec = QTextCodec::codecForName(locale);
    QVERIFY(codec);
    QTextCodec::setCodecForLocale(codec);
    lng::selector = lng::Chinese;
    const auto restore = qScopeGuard([before] {
        QTextCodec::setCodecForLocale(before);
        lng::selector = lng::English;
    });
    const QString found = lng::text(keys::Success).trimmed();
    QVERIFY(found.contains(QChar(0x6210)));  // the table's Chinese text, not a fallback

    fx::scripted_device device;
    device.list = fx::makeList({{"TRV-KOB-V1.1.0.0", fx::kAppPath, "aux"}});
    const console_run json = runConsole(file, device, true);
    // The converter state counts the bytes that are not valid UTF-8. Without it toUnicode would
    // put replacement characters in their place and the fault could go unnoticed.
    QTextCodec::ConverterState state;
    const QString decoded =
        QTextCodec::codecForName("UTF-8")->toUnicode(json.out.constData(), json.out.size(), &state);
    QCOMPARE(state.invalidChars, 0);
    QVERIFY(!json.lines.isEmpty());
    // Parses the raw lines again, since runConsole() leaves out whatever is not a JSON object.
    for (const QByteArray &line : json.out.split('\n'))
        QVERIFY2(line.isEmpty() || QJsonDocument::fromJson(line).isObject(), line.constData());
    QCOMPARE(json.last("result").value("text").toString(), found);
    QVERIFY(decoded.contains(found));

    // A run works on the scripted device it is given, so the text run gets a fresh one with the
    // same list and does not start from what the JSON run left.
    fx::scripted_device again;
    again.list = device.list;
    const console_run text = runConsole(file, again, false);
    // Where the locale can express the sentence, decoding with its codec must give it back. Where
    // it cannot, the test asks just that the output has not fallen back to UTF-8 bytes.
    if (codec->canEncode(found))
        QVERIFY(codec->toUnicode(text.out).contains(found));
    else
        QVERIFY(!text.out.contains(found.toUtf8()));
}

// On a terminal the live line counts down each long pause; piped output
// (textLines) has none of it.
void tst_hidfw_console::liveLineCountsDownPauses()
{
    fx::scripted_device device;
    device.list = fx::makeList({{"TRV-KOB-V1.1.0.0", fx::kAppPath, "aux"}});
    const console_run r = runConsole(file, device, false, true);
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromUtf8(r.out);
    // The 6 s pause after the fourth second of the restart, from its start
    // to its end, at 45%.
    const QRegularExpression drawn(QStringLiteral("\r\\[[#.]{30}\\]  45%  waiting, ([0-9.]+) s left"));
    // Collects the seconds shown in each drawing of the 45% pause, in order of output. The pattern
    // wants a bar of exactly 30 cells, so a change of the bar's width shows up here as an empty
    // list.
    QList<double> left;
    for (auto it = drawn.globalMatch(out); it.hasNext();)
        left << it.next().captured(1).toDouble();
    QVERIFY2(left.size() >= 10, qPrintable(out.left(400)));
    QCOMPARE(left.first(), 6.0);
    QCOMPARE(left.last(), 0.0);
    // Strictly falling: a drawing that repeats the previous value fails as well as one that goes
    // up.
    for (int i = 1; i < left.size(); ++i)
        QVERIFY(left[i] < left[i - 1]);
    // Every printed line starts on a cleared line.
    QVERIFY(out.contains(QStringLiteral("\r\x1b[K  75%  Erase...\n")));
}

void tst_hidfw_console::routes_data()
{
    using console::sink;
    using hidfw::line_clearing;
    using hidfw::text_encoding;
    using hidfw::text_kind;
    using hidfw::text_writer;
    QTest::addColumn<sink>("where");
    QTest::addColumn<text_kind>("kind");
    QTest::addColumn<text_writer>("writer");
    QTest::addColumn<text_encoding>("encoding");
    QTest::addColumn<line_clearing>("live");
    // clang-format off
    QTest::newRow("file or pipe, text")             << sink::Stream        << text_kind::Human << text_writer::Bytes       << text_encoding::Locale << line_clearing::None;
    // Same route as plain text, because nothing is redrawn in a file. Among all rows a clearing
    // other than None appears only for the Live kind on a terminal or console.
    QTest::newRow("file or pipe, no live line")     << sink::Stream        << text_kind::Live  << text_writer::Bytes       << text_encoding::Locale << line_clearing::None;
    QTest::newRow("file or pipe, JSON")             << sink::Stream        << text_kind::Json  << text_writer::Bytes       << text_encoding::Utf8   << line_clearing::None;
    QTest::newRow("terminal, text")                 << sink::Terminal      << text_kind::Human << text_writer::Bytes       << text_encoding::Locale << line_clearing::None;
    QTest::newRow("terminal, live line")            << sink::Terminal      << text_kind::Live  << text_writer::Bytes       << text_encoding::Locale << line_clearing::Escape;
    QTest::newRow("terminal, JSON")                 << sink::Terminal      << text_kind::Json  << text_writer::Bytes       << text_encoding::Utf8   << line_clearing::None;
    QTest::newRow("console, text")                  << sink::Console       << text_kind::Human << text_writer::WideConsole << text_encoding::Utf16  << line_clearing::None;
    QTest::newRow("console without escapes, live")  << sink::Console       << text_kind::Live  << text_writer::WideConsole << text_encoding::Utf16  << line_clearing::ConsoleCall;
    // JSON turns into UTF-16 here, unlike in the stream and terminal rows, because a console is
    // written to in wide characters and not in bytes.
    QTest::newRow("console, JSON")                  << sink::Console       << text_kind::Json  << text_writer::WideConsole << text_encoding::Utf16  << line_clearing::None;
    QTest::newRow("console with escapes, live")     << sink::EscapeConsole << text_kind::Live  << text_writer::WideConsole << text_encoding::Utf16  << line_clearing::Escape;
    QTest::newRow("console with escapes, JSON")     << sink::EscapeConsole << text_kind::Json  << text_writer::WideConsole << text_encoding::Utf16  << line_clearing::None;
    // clang-format on
}

// The one decision of how text goes out: a Windows console gets UTF-16
// whatever the kind, bytes go in the locale's encoding, JSON bytes in
// UTF-8, and the live line clears with an escape sequence only where one
// is acted on.
void tst_hidfw_console::routes()
{
    QFETCH(console::sink, where);
    QFETCH(hidfw::text_kind, kind);
    QFETCH(hidfw::text_writer, writer);
    QFETCH(hidfw::text_encoding, encoding);
    QFETCH(hidfw::line_clearing, live);
    const hidfw::output_route route = hidfw::routeFor(where, kind);
    QCOMPARE(route.writer, writer);
    QCOMPARE(route.encoding, encoding);
    QCOMPARE(route.live, live);
}

void tst_hidfw_console::liveLineClearing_data()
{
    QTest::addColumn<hidfw::line_clearing>("clearing");
    QTest::addColumn<QByteArray>("drawn");    // the bar at 40%, drawn
    QTest::addColumn<QByteArray>("cleared");  // then cleared
    // Of the 30 cells, 40% fills 12 and leaves 18 dots. The leading carriage return moves back to
    // the start of the line, so each drawing overwrites the one before; the escape sequence in the
    // first row then erases what a longer drawing left to the right.
    const QByteArray bar = "\r[############..................]  40%";
    QTest::newRow("escape sequence")
        << hidfw::line_clearing::Escape << bar + "\x1b[K" << QByteArray("\r\x1b[K");
    // The console's call clears; the stream carries no escape sequence.
    QTest::newRow("console call") << hidfw::line_clearing::ConsoleCall << bar << QByteArray("\r");
}

void tst_hidfw_console::liveLineClearing()
{
    QFETCH(hidfw::line_clearing, clearing);
    QFETCH(QByteArray, drawn);
    QFETCH(QByteArray, cleared);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QTextStream out(&buffer);
    hidfw::live_line line(out);
    line.setClearing(clearing);
    line.draw(40);
    // The buffer is read without flushing the text stream first, so draw() and clear() have to
    // flush themselves; otherwise the live line would lag behind on a real terminal too.
    QCOMPARE(buffer.data(), drawn);
    line.clear();
    // The buffer accumulates, so the expected bytes are the drawing followed by the clearing.
    QCOMPARE(buffer.data(), drawn + cleared);
}

// Runs the tests under QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_hidfw_console)
#include "tst_hidfw_console.moc"
