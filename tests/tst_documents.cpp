// What the documents quote, checked against the tables the code uses: the
// README's table of the run against a run of the sequence, its table of
// failures against the plan's exits and the text tables, every hidfw
// command and option a user document names against hidfw's command table,
// and docs/hidfw.md's exit codes against the codes the commands end with.
// A document that quotes a text, percentage, exit code or option the code
// does not use there fails here.

#include <QtTest>

#include <set>

#include "commands.h"
#include "exit_codes.h"
#include "i18n/lng.h"
#include "i18n/text_keys.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_plan.h"
#include "upgrade/upgrade_sequence.h"
#include "upgrade_fakes.h"

namespace {

const QString kTag = QStringLiteral("TRV-KOB-V1.1.0.0");

QString sourceFile(const char *relative)
{
    QFile f(QStringLiteral(ORVANTA_SOURCE_DIR "/") + QLatin1String(relative));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// The rows of the Markdown table whose header line starts with `header`:
// each row's cells, trimmed.
QList<QStringList> tableAfter(const QString &document, const QString &header)
{
    QList<QStringList> rows;
    const QStringList lines = document.split(QLatin1Char('\n'));
    int at = -1;
    for (int i = 0; i < lines.size() && at < 0; ++i)
        if (lines[i].startsWith(header))
            at = i + 2;  // past the header and its |---| line
    for (int i = at; at >= 0 && i < lines.size() && lines[i].startsWith(QLatin1Char('|')); ++i) {
        QStringList cells = lines[i].split(QLatin1Char('|'));
        cells.removeFirst();
        cells.removeLast();
        for (QString &c : cells)
            c = c.trimmed();
        rows << cells;
    }
    return rows;
}

// The English texts a run shows at each percentage: the step shown when the
// bar reaches it (the text stays until the next one).
class shown_host : public upgrade_host
{
public:
    QMap<int, QSet<QString>> texts;  // percentage -> texts shown while there
    void resetStatus() override {}
    void beginRun() override {}
    void showKey(text_key key) override
    {
        current = lng::text(key).trimmed();  // a table's text keeps its line end
        texts[percent] << current;
    }
    void mark(int p) override
    {
        percent = p;
        texts[p] << current;
    }
    void showFailure() override {}
    void showSuccess() override {}
    void setBar(int) override {}
    upgrade_file::run_file file;
    std::optional<upgrade_file::run_file> readUpgradeFile() override { return file; }
    void waitMs(int) override {}

private:
    int percent = 0;
    QString current;
};

// Percentages as a document writes them: "0", "2, 8", "10 to 45".
QList<int> percentages(const QString &cell)
{
    QList<int> out;
    for (const QString &part : cell.split(QLatin1Char(','))) {
        const QStringList range = part.trimmed().split(QStringLiteral(" to "));
        for (const QString &n : range)
            out << n.trimmed().toInt();
    }
    return out;
}

// hidfw's options and commands, every name they go by.
std::set<QString> optionNames()
{
    std::set<QString> names;
    const auto add = [&](const hidfw::option_spec &o) {
        for (const QString &n : QString::fromLatin1(o.names).split(QLatin1Char(',')))
            if (n.size() > 1)
                names.insert(QStringLiteral("--") + n);
    };
    for (const hidfw::option_spec &o : hidfw::commonOptions())
        add(o);
    for (const hidfw::command_spec &c : hidfw::commands())
        for (const hidfw::option_spec &o : c.options)
            if (!o.hidden)
                add(o);
    return names;
}

}  // namespace

class tst_documents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void runTableIsTheRun();
    void failureTableIsThePlan();
    void hidfwCommandsAndOptionsExist_data();
    void hidfwCommandsAndOptionsExist();
    void exitCodesAreTheCommands();
    void synopsisIsTheUsage();
    void jsonOutcomesDocumented_data();
    void jsonOutcomesDocumented();
    void fileReasonsDocumented();
    void readmeTxtQuotesShownTexts();
};

void tst_documents::initTestCase()
{
    lng::loadTables();
    lng::selector = lng::English;
    QVERIFY2(!sourceFile("README.md").isEmpty(), ORVANTA_SOURCE_DIR "/README.md");
}

// README.md's "| % | step shown |" table: each percentage is one the run
// reaches, and each text is shown at one of its row's percentages, in a
// run that finds the bootloader at once and in one that finds it late.
void tst_documents::runTableIsTheRun()
{
    QMap<int, QSet<QString>> shown;
    for (const bool late : {false, true}) {
        shown_host host;
        host.file.image = fx::makeImage(kTag + "-2.05", 4100);
        host.file.ident_text = kTag;
        host.file.tag_matched = 1;
        fx::scripted_device device;
        device.list = fx::makeList({{kTag.toUtf8(), fx::kAppPath, "aux-0"}});
        if (late)
            device.presentAfterTests = 3;
        upgrade_sequence seq(host, device, nullptr, fx::kBootIds);
        QCOMPARE(seq.run().outcome, upgrade_outcome::Success);
        for (auto it = host.texts.cbegin(); it != host.texts.cend(); ++it)
            shown[it.key()] += it.value();
    }
    const QList<QStringList> rows = tableAfter(sourceFile("README.md"), QStringLiteral("| % | step shown |"));
    QVERIFY(rows.size() >= 5);
    std::set<int> documented;
    for (const QStringList &row : rows) {
        QVERIFY2(row.size() == 3, qPrintable(row.join('|')));
        const QList<int> at = percentages(row[0]);
        for (int p : at) {
            QVERIFY2(shown.contains(p), qPrintable(QStringLiteral("%1 %: no run reaches it").arg(p)));
            documented.insert(p);
        }
        // Texts are separated by ", " (a text never holds one).
        for (const QString &text : row[1].split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
            bool somewhere = false;
            for (int p : at)
                somewhere |= shown.value(p).contains(text);
            QVERIFY2(somewhere, qPrintable(QStringLiteral("\"%1\" is not shown at %2 %").arg(text, row[0])));
        }
    }
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        QVERIFY2(documented.count(it.key()) || (it.key() > 10 && it.key() < 45),
                 qPrintable(QStringLiteral("%1 % is missing from the table").arg(it.key())));
}

// README.md's "| text (Chinese) | where | exit |" table: each row's
// English and Chinese texts are one key's, shown at the plan's percentage
// for it, with hidfw's exit code for it; the missing library is exit 1.
void tst_documents::failureTableIsThePlan()
{
    const QList<QStringList> rows =
        tableAfter(sourceFile("README.md"), QStringLiteral("| text (Chinese) | where | exit |"));
    QVERIFY(rows.size() >= 8);
    std::set<int> codes;
    for (const QStringList &row : rows) {
        QVERIFY2(row.size() == 4, qPrintable(row.join('|')));
        const int open = row[0].indexOf(QStringLiteral(" ("));
        QVERIFY2(open > 0 && row[0].endsWith(QLatin1Char(')')), qPrintable(row[0]));
        const QString english = row[0].left(open);
        const QString chinese = row[0].mid(open + 2).chopped(1);
        const int exit = row[2].toInt();
        codes.insert(exit);
        lng::selector = lng::English;
        if (english == lng::text(keys::LibraryMissing).trimmed()) {
            lng::selector = lng::Chinese;
            QCOMPARE(chinese, lng::text(keys::LibraryMissing).trimmed());
            QCOMPARE(exit, int(hidfw::ExitFailed));
            continue;
        }
        const plan::failure_exit *found = nullptr;
        for (const plan::failure_exit &f : plan::kFailures)
            if (lng::text(f.key).trimmed() == english)
                found = &f;
        QVERIFY2(found, qPrintable(QStringLiteral("\"%1\" is no failure's text").arg(english)));
        lng::selector = lng::Chinese;
        QCOMPARE(chinese, lng::text(found->key).trimmed());
        QCOMPARE(row[1], QStringLiteral("%1 %").arg(found->percent));
        QCOMPARE(exit, found->exit_code);
    }
    lng::selector = lng::English;
    for (const plan::failure_exit &f : plan::kFailures)
        QVERIFY2(codes.count(f.exit_code), qPrintable(QStringLiteral("exit %1 is missing").arg(f.exit_code)));
}

void tst_documents::hidfwCommandsAndOptionsExist_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("README.md") << "README.md";
    QTest::newRow("docs/hidfw.md") << "docs/hidfw.md";
    QTest::newRow("docs/reporting.md") << "docs/reporting.md";
    QTest::newRow("README.txt") << "packaging/README.txt.in";
}

// In a user document, every `hidfw COMMAND` names a command, and every
// --option on a line that names hidfw is one of its options.
void tst_documents::hidfwCommandsAndOptionsExist()
{
    QFETCH(QString, document);
    const QString text = sourceFile(qPrintable(document));
    QVERIFY(!text.isEmpty());
    const std::set<QString> options = optionNames();
    std::set<QString> commands;
    for (const hidfw::command_spec &c : hidfw::commands())
        commands.insert(QString::fromLatin1(c.name));
    const QRegularExpression command(QStringLiteral("\\bhidfw(?:\\.exe)? ([a-z]+)\\b"));
    const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*"));
    int named = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("hidfw")))
            continue;
        for (auto it = command.globalMatch(line); it.hasNext();) {
            const QString name = it.next().captured(1);
            // Prose: "hidfw does", "hidfw is", ...; a command stands in code.
            if (!line.contains(QStringLiteral("`hidfw ") + name)
                && !line.contains(QStringLiteral("hidfw.exe ")))
                continue;
            ++named;
            QVERIFY2(commands.count(name), qPrintable(QStringLiteral("no command %1: %2").arg(name, line)));
        }
        for (auto it = option.globalMatch(line); it.hasNext();) {
            const QString name = it.next().captured(0);
            QVERIFY2(options.count(name), qPrintable(QStringLiteral("no option %1: %2").arg(name, line)));
        }
    }
    QVERIFY2(named > 0 || document.endsWith(QLatin1String(".in")), "the document names no command");
}

// docs/hidfw.md's table of exit codes holds every code a command ends with,
// and no other.
void tst_documents::exitCodesAreTheCommands()
{
    std::set<QString> used;
    for (const hidfw::command_spec &c : hidfw::commands())
        for (const hidfw::exit_meaning &e : hidfw::exitsOf(c))
            used.insert(hidfw::exitCodeText(e.code).remove(QLatin1Char(' ')));
    std::set<QString> documented;
    for (const QStringList &row : tableAfter(sourceFile("docs/hidfw.md"), QStringLiteral("| exit code |")))
        documented.insert(QString(row.value(0)).remove(QLatin1Char(' ')));
    QCOMPARE(QStringList(documented.begin(), documented.end()), QStringList(used.begin(), used.end()));
}

// README.txt quotes the window's texts by key (@en:KEY@, filled from the
// tables by the build): each one a text the window shows, never one of the
// result label's, which stays hidden.
void tst_documents::readmeTxtQuotesShownTexts()
{
    const QString text = sourceFile("packaging/README.txt.in");
    QVERIFY(!text.isEmpty());
    std::set<QString> shown;
    for (text_key k :
         {keys::Update, keys::Retry, keys::UpgradeAgain, keys::Running, keys::LookupDevice, keys::FindFile,
          keys::SwitchToBootloader, keys::WaitForBootloader, keys::Erase, keys::Write, keys::Check,
          keys::Reboot, keys::Success, keys::BoxOk, keys::BoxTitle, keys::LibraryMissing})
        shown.insert(QString::fromUtf16(k));
    for (const plan::failure_exit &f : plan::kFailures)
        shown.insert(QString::fromUtf16(f.key));
    int quoted = 0;
    const QRegularExpression key(QStringLiteral("@(?:en|zh):(\\d{5})@"));
    for (auto it = key.globalMatch(text); it.hasNext(); ++quoted) {
        const QString k = it.next().captured(1);
        QVERIFY2(shown.count(k),
                 qPrintable(QStringLiteral("README.txt quotes %1, a text the window never shows").arg(k)));
    }
    QVERIFY(quoted > 0);
}

// docs/hidfw.md's first block of command lines: each command's usage line,
// as hidfw --help prints it, every command once.
void tst_documents::synopsisIsTheUsage()
{
    const QString text = sourceFile("docs/hidfw.md");
    const int from = text.indexOf(QStringLiteral("```sh\n")) + 6;
    const QStringList written = text.mid(from, text.indexOf(QStringLiteral("```"), from) - from)
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList usage;
    for (const hidfw::command_spec &c : hidfw::commands())
        usage << hidfw::usageOf(c);
    QStringList sorted = written;
    sorted.sort();
    usage.sort();
    QCOMPARE(sorted, usage);
}

void tst_documents::jsonOutcomesDocumented_data()
{
    QTest::addColumn<QString>("name");
    // What every command with --json ends with when it fails outside a run:
    // the outcome, and the members its object holds (hidfw::printOutcome).
    QTest::newRow("a usage error's outcome") << hidfw::usageExit().name;
    QTest::newRow("a failure's outcome") << hidfw::failedExit(nullptr).name;
    QTest::newRow("the error member") << QStringLiteral("error");
    QTest::newRow("the next step member") << QStringLiteral("next_step");
}

// docs/hidfw.md names each outcome and member a JSON failure can carry.
void tst_documents::jsonOutcomesDocumented()
{
    QFETCH(QString, name);
    QVERIFY2(sourceFile("docs/hidfw.md").contains(QLatin1Char('`') + name + QLatin1Char('`')),
             qPrintable(name + QStringLiteral(" is not in docs/hidfw.md")));
}

// The reasons docs/hidfw.md quotes for a refused file (info's JSON `reason`,
// upgrade's) are those the code gives, a size written N.
void tst_documents::fileReasonsDocumented()
{
    const QString doc = sourceFile("docs/hidfw.md").simplified();
    using upgrade_file::read_status;
    for (const read_status s : {read_status::NotFound, read_status::Unreadable, read_status::WrongSize,
                                read_status::WrongImageCode, read_status::PayloadSizeOutOfRange}) {
        const QString reason =
            upgrade_file::reasonText({s, 4321}).replace(QStringLiteral("4321"), QStringLiteral("N"));
        QVERIFY2(doc.contains(QLatin1Char('`') + reason + QLatin1Char('`')),
                 qPrintable(reason + QStringLiteral(" is not in docs/hidfw.md")));
    }
}

QTEST_GUILESS_MAIN(tst_documents)
#include "tst_documents.moc"
