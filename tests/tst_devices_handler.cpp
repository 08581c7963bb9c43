// The device handler against the simulated device library: what reaches the
// library (read back from the library's trace), libraries that lack an
// export, no library at all, and the event line. The simulated device's own
// rules and faults are tst_sim's.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "dc_api.h"
#include "device/library_check.h"
#include "i18n/lng.h"
#include "sim_device.h"
#include "ui/missing_library.h"

namespace {

// Guards capturedEvents, because the library reports events on its own thread while the test reads
// and clears the list on the main thread.
QMutex eventMutex;
QStringList capturedEvents;

// A Qt message handler that keeps debug messages starting with OnDeviceEvent. It does not pass
// anything on to the handler it replaced, so other messages are dropped while it is installed. It
// can run on the library's thread, hence the lock around the append.
void captureEvents(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtDebugMsg && msg.startsWith(QLatin1String("OnDeviceEvent"))) {
        QMutexLocker lock(&eventMutex);
        capturedEvents << msg;
    }
}

}  // namespace

// QtTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without that ending, which then runs once for each
// row.
class tst_devices_handler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadsFromProgramFolder();
    void libraryKind_data();
    void libraryKind();
    void headerBitness_data();
    void headerBitness();
    void exportTable_data();
    void exportTable();
    void exportTableOfBuiltLibraries();
    void bindsAndListsDevices();
    void devicesWithNothingAttachedAllZero();
    void resetSendsBootloaderCommand();
    void codeAndSecondTextOfEveryCall();
    void idClear_data();
    void idClear();
    void idWrite_data();
    void idWrite();
    void libraryWithoutOnDeviceEvent();
    void libraryWithoutReset();
    void missingLibraryShowsBoxThenFails();
    void missingLibraryWithoutNotice();
    void eventLines();
    void upgradeTraceIsARecording();
};

void tst_devices_handler::initTestCase()
{
    // The tables have to be in place before missingLibraryShowsBoxThenFails() compares the box
    // with lng::text(), so they are loaded once, ahead of the tests.
    lng::loadTables();
}

// Runs before each test and before each row of a table, so neither a chosen language nor a
// simulator variable left in the environment carries over from one run to the next.
void tst_devices_handler::init()
{
    lng::selector = lng::English;
    qunsetenv("LIBDC_SIM_STATE");
    qunsetenv("LIBDC_SIM_FLASH");
    qunsetenv("LIBDC_SIM_SCENARIO");
    qunsetenv("LIBDC_SIM_TRACE");
}

// With no path given, the handler has to work out the library's place itself: the program's folder
// plus the platform's library name. One listed device shows that the library found there also
// answers, with no scenario set.
void tst_devices_handler::loadsFromProgramFolder()
{
    // The build puts the library beside this test's program file.
    devices_handler h;
    QVERIFY(h.isLoaded());
    QCOMPARE(h.libraryFile(), QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                  + library_location::deviceLibraryName());
    QCOMPARE(record_texts::entryCount(h.devices()), 1);
}

void tst_devices_handler::libraryKind_data()
{
    // clang-format off
    QTest::addColumn<QString>("file");
    // The enum travels as an int because QtTest can store an int column without the type being
    // registered with Qt's meta-object system. The test converts the handler's answer the same way
    // before comparing.
    QTest::addColumn<int>("kind");
    QTest::newRow("the simulated library") << QString(DC_SIM_LIBRARY) << int(library_kind::kind::Simulated);
    QTest::newRow("a trimmed copy of it") << QString(DC_NO_RESET_LIBRARY) << int(library_kind::kind::Simulated);
    // Any library that loads without the simulator's own export is taken for the vendor's.
    QTest::newRow("another library") << QString(DC_EMPTY_LIBRARY) << int(library_kind::kind::Vendor);
    QTest::newRow("nothing loaded") << QString("/nonexistent/libdc.so") << int(library_kind::kind::None);
    // clang-format on
}

void tst_devices_handler::libraryKind()
{
    QFETCH(QString, file);
    QFETCH(int, kind);
    devices_handler h(nullptr, file);
    QCOMPARE(int(h.libraryKind()), kind);
    // Ties the two answers together: a handler counts as loaded exactly when its kind is something
    // other than None.
    QCOMPARE(h.isLoaded(), kind != int(library_kind::kind::None));
}

// Checks what a fresh handler does by itself with the simulator's default device: it registers the
// event callback first, then lists. The exact trace also shows that isLoaded() does not reach the
// library.
void tst_devices_handler::bindsAndListsDevices()
{
    sim_device sim(nullptr);
    auto h = sim.handler();
    QVERIFY(h->isLoaded());
    const device_list list = h->devices();
    QCOMPARE(record_texts::entryCount(list), 1);
    QCOMPARE(QString::fromStdString(record_texts::idText(list.entries[0])),
             QStringLiteral("TRV-KOB-V1.1.0.0"));
    const QString path = QString::fromStdU16String(record_texts::pathText(list.entries[0]));
    QVERIFY(path.startsWith(QLatin1String("\\\\?\\hid#vid_258a&pid_0049")));
    // PID_FF12 is the mark of the bootloader's path, as resetSendsBootloaderCommand() shows after
    // a restart, so here it must be missing. The path is upper-cased first because its letters may
    // come in either case.
    QVERIFY(!path.toUpper().contains(QLatin1String("PID_FF12")));
    QCOMPARE(sim.lines(), QStringList({"dcOnDeviceEvent callback=set ret=0",
                                       "dcDevices filter=1:65440,1:65450 size=42102 count=1 ret=0"}));
}

void tst_devices_handler::devicesWithNothingAttachedAllZero()
{
    sim_device sim("# nothing attached\n");
    auto h = sim.handler();
    // The whole 42102-byte record is compared, not just its count, so any byte left unset in an
    // unused entry fails the test. The trace line below has ret=0: finding nothing attached is a
    // success with count 0, not an error.
    QCOMPARE(bytesOf(h->devices()), QByteArray(42102, '\0'));
    QCOMPARE(sim.lines().last(), QStringLiteral("dcDevices filter=1:65440,1:65450 size=42102 count=0 ret=0"));
}

void tst_devices_handler::resetSendsBootloaderCommand()
{
    sim_device sim(kQuickDevice);
    auto h = sim.handler();
    // The entry is taken before the reset, because its path stops existing once the device
    // restarts. firstEntry() makes a dcDevices call of its own, which is why the trace is measured
    // only after it.
    const first_entry app = firstEntry(*h);
    QVERIFY(!h->deviceExist(kBoot12));
    // Remembers how long the trace is now, so that linesFrom() returns just what the next call
    // adds and the set-up calls above stay out of the comparison.
    const int before = sim.lines().size();
    h->reset(app.path.c_str(), app.aux.c_str());
    // The caller gives just the path and the second text. The code 4118, command 1 and length 0
    // are added by the handler, and one reset must produce exactly one library call.
    QCOMPARE(sim.linesFrom(before),
             QStringList(QStringLiteral("dcReset device=%1 second=%2 code=4118 command=1 length=0 ret=0")
                             .arg(app.pathText(), app.auxText())));
    // The device restarted into its bootloader.
    QVERIFY(h->deviceExist(kBoot12));
    // Application and bootloader are two faces of one device with different paths: when kBoot12
    // appears, the application path must be gone. There is no wait in between, so the test depends
    // on kQuickDevice restarting before the next query.
    QVERIFY(!h->deviceExist(app.path.c_str()));
    const QString bootPath = QString::fromStdU16String(record_texts::pathText(h->devices().entries[0]));
    QVERIFY(bootPath.toUpper().contains(QLatin1String("PID_FF12")));
}

// Makes each kind of call once, then reads the trace to see which of them pass the caller's second
// text on and which send an empty one. The calls to the application path come first, because
// reset() replaces that path by kBoot12, where the four ROM calls go.
void tst_devices_handler::codeAndSecondTextOfEveryCall()
{
    sim_device sim(kQuickDevice);
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    // The space in the text is deliberate: the trace writes it as %20, so the text stays one field
    // and the line can still be split at spaces.
    const char16_t *second = u"second text";
    const QString passedOn = QStringLiteral("second%20text");
    const data_block block = blockOf(pattern(2000));

    h->ask(app.path.c_str(), second);
    // The two bytes are joined as 0x34 + 0x12 * 256 = 0x1234, which is the command=4660 looked for
    // at the end. Two different bytes are needed, since equal ones would look the same in either
    // order.
    h->notify(app.path.c_str(), second, 0x34, 0x12);
    h->write(app.path.c_str(), block, 0, 10);
    h->read(app.path.c_str(), 0, 10);
    h->writeProp(app.path.c_str(), block, 0, 10);
    h->readProp(app.path.c_str(), 0, 10);
    h->idWrite(app.path.c_str(), second, nullptr, nullptr);
    // idClear() has no library call of its own: it shows up as further dcIDWrite lines, so the one
    // dcIDWrite entry in the table below covers both it and idWrite().
    h->idClear(app.path.c_str(), second);
    h->reset(app.path.c_str(), second);
    QVERIFY(h->eraseRom(kBoot12));
    QVERIFY(h->bornRom(kBoot12, block, 2000, 0));
    QVERIFY(h->checkRom(kBoot12, 2000, crcOf(pattern(2000))));
    QVERIFY(h->finishUpdateRom(kBoot12));

    const QMap<QString, QString> expected = {
        {"dcAsk", passedOn}, {"dcNotify", passedOn}, {"dcWrite", ""},         {"dcRead", ""},
        {"dcWriteProp", ""}, {"dcReadProp", ""},     {"dcIDWrite", passedOn}, {"dcReset", passedOn},
        {"dcEraseRom", ""},  {"dcBornRom", ""},      {"dcCheckRom", ""},      {"dcFinishUpdateRom", ""},
    };
    // Collects the names that really occurred. Without the size check after the loop, a call that
    // never reached the library would leave no line to examine and would pass unnoticed.
    QSet<QString> seen;
    for (const QString &line : sim.lines()) {
        const QString name = line.section(QLatin1Char(' '), 0, 0);
        if (!expected.contains(name))
            continue;
        seen.insert(name);
        // The field is matched with the space before it and the code after it, so an empty second
        // text is matched exactly: " second= code=4118 " does not fit a line that carries any text
        // there.
        QVERIFY2(line.contains(QStringLiteral(" second=%1 code=4118 ").arg(expected.value(name))),
                 qPrintable(line));
        QVERIFY2(line.endsWith(QLatin1String(" ret=0")), qPrintable(line));
    }
    QCOMPARE(seen.size(), expected.size());
    // The command word is built low byte first.
    QVERIFY(sim.lines().filter(QStringLiteral("dcNotify")).first().contains(QLatin1String(" command=4660 ")));
}

void tst_devices_handler::idClear_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<bool>("result");
    // The library's return values in the order of the calls, and part 2 is written before part 1.
    // So {"4", "0"} means part 2 failed and part 1 went through.
    QTest::addColumn<QStringList>("rets");
    QTest::newRow("both written") << QByteArray() << true << QStringList{"0", "0"};
    // The result follows part 1 alone: a failed part 2 still gives true, while a failed part 1
    // gives false. In both cases the other part is written as well.
    QTest::newRow("part 2 fails") << QByteArray("id_fail_parts = 2\n") << true << QStringList{"4", "0"};
    QTest::newRow("part 1 fails") << QByteArray("id_fail_parts = 1\n") << false << QStringList{"0", "4"};
    // clang-format on
}

void tst_devices_handler::idClear()
{
    QFETCH(QByteArray, failing);
    QFETCH(bool, result);
    QFETCH(QStringList, rets);
    // The failing part is a key of the [device] section, so it has to come after that heading. The
    // text is held in a local so that the pointer from constData() stays valid as long as the
    // simulator object.
    const QByteArray scenario = QByteArray("[device]\n") + failing;
    sim_device sim(scenario.constData());
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    const int before = sim.lines().size();
    QCOMPARE(h->idClear(app.path.c_str(), app.aux.c_str()), result);
    const QString head =
        QStringLiteral("dcIDWrite device=%1 second=%2 code=4118 ").arg(app.pathText(), app.auxText());
    // Clearing means writing zeros: 17 bytes for part 2, then 40 for part 1. Comparing the whole
    // list also shows that a failure of the first write does not stop the second.
    QCOMPARE(sim.linesFrom(before),
             QStringList(
                 {head + "part=2 length=17 data=" + crcArea(QByteArray(17, '\0')) + " ret=" + rets[0],
                  head + "part=1 length=40 data=" + crcArea(QByteArray(40, '\0')) + " ret=" + rets[1]}));
}

void tst_devices_handler::idWrite_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<bool>("result");
    // The parts that must appear in the trace, in order. Unlike idClear(), writing starts with
    // part 1 and stops there if it fails. After a failed part 2, part 3 is still sent but the
    // result is false, and a failure of part 3 does not change the result.
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("all written") << QByteArray() << true << QStringList{"1", "2", "3"};
    QTest::newRow("part 1 fails: nothing more") << QByteArray("id_fail_parts = 1\n") << false << QStringList{"1"};
    QTest::newRow("part 2 fails") << QByteArray("id_fail_parts = 2\n") << false << QStringList{"1", "2", "3"};
    QTest::newRow("part 3 not examined") << QByteArray("id_fail_parts = 3\n") << true << QStringList{"1", "2", "3"};
    // clang-format on
}

void tst_devices_handler::idWrite()
{
    QFETCH(QByteArray, failing);
    QFETCH(bool, result);
    QFETCH(QStringList, parts);
    const QByteArray scenario = QByteArray("[device]\n") + failing;
    sim_device sim(scenario.constData());
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    const QByteArray part1 = pattern(40, 11);
    const int before = sim.lines().size();
    // Part 1 is given as 40 bytes and part 2 as null. The null must reach the library as 17 zero
    // bytes, and part 3, for which the caller has no argument here, as 14 zero bytes.
    QCOMPARE(h->idWrite(app.path.c_str(), app.aux.c_str(),
                        reinterpret_cast<const unsigned char *>(part1.constData()), nullptr),
             result);
    const QStringList lines = sim.linesFrom(before);
    // Must come before the loop, which uses the line number as an index into parts and areas.
    // QCOMPARE leaves the test on a mismatch, so a trace with extra lines cannot index past the
    // end.
    QCOMPARE(lines.size(), parts.size());
    const QStringList areas = {"length=40 data=" + crcArea(part1),
                               "length=17 data=" + crcArea(QByteArray(17, '\0')),
                               "length=14 data=" + crcArea(QByteArray(14, '\0'))};
    for (int i = 0; i < lines.size(); ++i) {
        // The comparison stops at " ret=" because the value after it depends on which part the row
        // makes fail. All four values go into one arg() call, so a percent sign followed by digits
        // in an earlier value is not taken for a later place marker.
        QVERIFY2(lines[i].startsWith(QStringLiteral("dcIDWrite device=%1 second=%2 code=4118 part=%3 %4 ret=")
                                         .arg(app.pathText(), app.auxText(), parts[i], areas[i])),
                 qPrintable(lines[i]));
    }
}

// The event export is optional. Without it the handler still loads, lists and finds devices, and
// the first trace line is then dcDevices, where bindsAndListsDevices() sees the registration.
void tst_devices_handler::libraryWithoutOnDeviceEvent()
{
    sim_device sim(nullptr, QStringLiteral(DC_NO_EVENT_LIBRARY));
    auto h = sim.handler();
    QVERIFY(h->isLoaded());
    const first_entry app = firstEntry(*h);
    QVERIFY(h->deviceExist(app.path.c_str()));
    QCOMPARE(sim.lines().filter(QStringLiteral("dcOnDeviceEvent")), QStringList());
    QCOMPARE(sim.lines().first().section(QLatin1Char(' '), 0, 0), QStringLiteral("dcDevices"));
}

// With dcReset missing, reset() does nothing and has no result to tell the caller so. A caller can
// notice it only by looking for the bootloader, as the end of this test does.
void tst_devices_handler::libraryWithoutReset()
{
    sim_device sim(kQuickDevice, QStringLiteral(DC_NO_RESET_LIBRARY));
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    const int before = sim.lines().size();
    h->reset(app.path.c_str(), app.aux.c_str());
    QCOMPARE(sim.linesFrom(before), QStringList());
    // Nothing was sent: the device is still in application mode, and the
    // other operations still reach the library.
    QVERIFY(h->deviceExist(app.path.c_str()));
    QVERIFY(!h->deviceExist(kBoot12));
    QVERIFY(h->idClear(app.path.c_str(), app.aux.c_str()));
}

void tst_devices_handler::missingLibraryShowsBoxThenFails()
{
    // A new folder has nothing in it, so the path built from it below names no file and loading
    // fails whatever libraries the machine has.
    QTemporaryDir empty;
    // A copy of what the box looked like, since the box itself is gone when the checks run. The
    // defaults differ from the expected values (a parent, not modal, no icon, no buttons), so a
    // field that was not filled in fails its check.
    struct seen_box
    {
        QString title, text, okText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        int buttonCount = 0;
        bool hasParent = true;
        Qt::WindowFlags flags;
        bool modal = false;
        Qt::TextFormat format = Qt::AutoText;
    };
    QList<seen_box> boxes;
    QTimer watcher;
    watcher.setInterval(10);
    // showNotice() does not return until its box is closed, so the box is examined from a timer
    // that fires in the box's own event loop. The lambda just collects values: a QVERIFY inside it
    // would return from the lambda and not from the test.
    connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            seen_box s;
            s.title = box->windowTitle();
            s.text = box->text();
            s.icon = box->icon();
            s.buttons = box->standardButtons();
            s.buttonCount = box->buttons().size();
            s.okText = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->text() : QString();
            s.hasParent = box->parentWidget() != nullptr;
            s.flags = box->windowFlags();
            // Compared with the application's active modal widget, which shows that the box really
            // blocks input at this moment and not merely that it has a modal setting.
            s.modal = QApplication::activeModalWidget() == box;
            s.format = box->textFormat();
            boxes << s;
            // Closes the box as a user would, which ends its event loop and lets showNotice()
            // return. Without the click the test would wait here for good.
            box->button(QMessageBox::Ok)->click();
        }
    });
    // Started before the handler is built, so a box opened by the constructor would be seen too
    // and would raise the count of boxes from 1 to 2.
    watcher.start();
    // The handler only reports the missing library; the window shows the box.
    devices_handler h(nullptr, empty.filePath(library_location::deviceLibraryName()));
    QVERIFY(!h.isLoaded());
    missing_library::showNotice();
    watcher.stop();

    QCOMPARE(boxes.size(), 1);
    const seen_box &b = boxes.first();
    // The first three comparisons tie the box to the language tables exactly, spaces included. The
    // trimmed ones after them pin the English wording itself, which would otherwise go unchecked
    // if a table entry changed. They need the English that init() selects.
    QCOMPARE(b.title, lng::text(u"20002"));
    QCOMPARE(b.text, lng::text(u"20003"));
    QCOMPARE(b.okText, lng::text(u"20001"));
    QCOMPARE(b.title.trimmed(), QStringLiteral("error"));
    QCOMPARE(b.text.trimmed(), QStringLiteral("lost libdc.dll,Program cannot be used normally"));
    QCOMPARE(b.okText.trimmed(), QStringLiteral("ok"));
    QCOMPARE(b.icon, QMessageBox::Critical);
    QCOMPARE(b.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // standardButtons() leaves out buttons added with a text of their own, so the number of
    // buttons is checked separately to show that OK is the only one.
    QCOMPARE(b.buttonCount, 1);
    QVERIFY(!b.hasParent);
    QVERIFY(b.flags.testFlag(Qt::Dialog));
    QVERIFY(b.flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(b.modal);
    QCOMPARE(b.format, Qt::PlainText);
    // The box is gone once closed.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QMessageBox *>(w));

    // From here on, each operation is tried on a handler without a library. Those with a yes or no
    // answer must say false, and those that return a record must return it filled with zeros. For
    // reset(), which returns nothing, it is enough that the call comes back.
    QVERIFY(!h.isLoaded());
    const data_block block = blockOf(pattern(2000));
    QVERIFY(!h.deviceExist(kBoot12));
    QCOMPARE(bytesOf(h.devices()), QByteArray(42102, '\0'));
    h.reset(u"x", u"");
    QVERIFY(!h.eraseRom(kBoot12));
    QVERIFY(!h.bornRom(kBoot12, block, 2000, 0));
    QVERIFY(!h.checkRom(kBoot12, 0, 0));
    QVERIFY(!h.finishUpdateRom(kBoot12));
    QVERIFY(!h.idClear(kBoot12, u""));
    QVERIFY(!h.idWrite(kBoot12, u"", nullptr, nullptr));
    QVERIFY(!h.notify(kBoot12, u"", 1, 0));
    QVERIFY(!h.write(kBoot12, block, 0, 0));
    QVERIFY(!h.writeProp(kBoot12, block, 0, 0));
    const ask_reply reply = h.ask(kBoot12, u"");
    // Reads the reply as plain bytes, so all its fields are checked at once, and the length
    // comparison also fixes the record's size at 73 bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&reply), int(sizeof reply)), QByteArray(73, '\0'));
    const data_block r1 = h.read(kBoot12, 0, 10);
    const data_block r2 = h.readProp(kBoot12, 0, 10);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&r1), 2000), QByteArray(2000, '\0'));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&r2), 2000), QByteArray(2000, '\0'));
}

// The counterpart of the test above: building a handler without a library, and not calling
// showNotice(), must leave the screen empty. The failure shows just in isLoaded() and in an empty
// device list.
void tst_devices_handler::missingLibraryWithoutNotice()
{
    QTemporaryDir empty;
    int boxes = 0;
    QTimer watcher;
    watcher.setInterval(10);
    connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                ++boxes;
                // Closes an unexpected box whatever buttons it has, so that the test fails on the
                // count below and does not hang.
                box->done(0);
            }
        }
    });
    watcher.start();
    devices_handler h(nullptr, empty.filePath(library_location::deviceLibraryName()));
    // Runs the event loop for about five of the watcher's 10 ms intervals. Without it the timer
    // could not fire, and a box opened without blocking would go unseen.
    QTest::qWait(50);
    watcher.stop();
    QCOMPARE(boxes, 0);
    QVERIFY(!h.isLoaded());
    QCOMPARE(record_texts::entryCount(h.devices()), 0);
}

void tst_devices_handler::eventLines()
{
    {
        // The list is global and init() does not touch it, so it is emptied here before the
        // message handler begins to add to it.
        QMutexLocker lock(&eventMutex);
        capturedEvents.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureEvents);
    // Calls the callback directly, without a library. It must answer true and log its number,
    // which becomes the first of the three lines expected below. The library has no part in this
    // one, so 65535 is missing from the trace at the end.
    QVERIFY(devices_handler::deviceEventCallback(65535));

    // Registered with the library: its own thread reports the device leaving
    // and its bootloader arriving.
    sim_device sim("boot_delay_ms = 50\n[device]\n");
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    h->reset(app.path.c_str(), app.aux.c_str());
    // Returns a copy made under the lock, so the comparison works on a list the library's thread
    // can no longer change.
    auto lines = [] {
        QMutexLocker lock(&eventMutex);
        return capturedEvents;
    };
    // The events arrive later and from another thread, with the bootloader delayed by 50 ms, so
    // the comparison is repeated until it holds or times out. The order matters: 32772 for the
    // device leaving, then 32768 for the bootloader arriving.
    QTRY_COMPARE(lines(), QStringList({"OnDeviceEvent 65535", "OnDeviceEvent 32772", "OnDeviceEvent 32768"}));
    QVERIFY(mapped(sim.library));
    // This is the smart pointer's reset(), which destroys the handler and lets the library go. It
    // is not the handler's reset() that restarts the device. The message handler is put back after
    // it, so an event logged during unloading is still captured.
    h.reset();
    qInstallMessageHandler(previous);
    QVERIFY(!mapped(sim.library));
    // The registration is never withdrawn: one dcOnDeviceEvent, at the start.
    QCOMPARE(sim.lines().filter(QStringLiteral("dcOnDeviceEvent")),
             QStringList({"dcOnDeviceEvent callback=set ret=0"}));
    // The library traced the events it delivered, with the callback's answer.
    std::vector<recording::parsed> runs;
    QString why;
    QVERIFY2(sim_trace::runs(sim.trace, runs, &why), qPrintable(why));
    // The library was loaded once and let go once, which must give a single run in the trace.
    QCOMPARE(int(runs.size()), 1);
    QStringList events;
    for (const recording::line &l : runs[0].lines) {
        if (l.kind == recording::line_kind::event)
            events << QStringLiteral("%1 %2").arg(l.code).arg(
                l.has_result ? (l.event_result ? "true" : "false") : "none");
    }
    QCOMPARE(events, QStringList({"32772 true", "32768 true"}));
}

// The trace of an upgrade made through the handler is a whole recording
// that the recording reader takes as it is, and it holds the calls the
// handler made, with the records the library filled.
void tst_devices_handler::upgradeTraceIsARecording()
{
    // Follows the full upgrade in the order the device needs: restart into the bootloader, erase,
    // write the blocks, check, finish, and then clear the ID of the application. The trace is read
    // after the handler is gone, so that it can include the unload.
    sim_device sim(kQuickDevice);
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    h->reset(app.path.c_str(), app.aux.c_str());
    QVERIFY(h->deviceExist(kBoot12));
    QVERIFY(h->eraseRom(kBoot12));
    const QByteArray image = pattern(4500, 21);
    // 4500 bytes go out in steps of 2000: offsets 0, 2000 and 4000 with lengths 2000, 2000 and
    // 500. mid() shortens the last piece by itself, and the true length is passed beside the
    // block.
    for (int offset = 0; offset < image.size(); offset += 2000) {
        const QByteArray block = image.mid(offset, 2000);
        QVERIFY(h->bornRom(kBoot12, blockOf(block), block.size(), offset));
    }
    // The check value covers the whole image of 4500 bytes, not the last block.
    QVERIFY(h->checkRom(kBoot12, uint32_t(image.size()), crcOf(image)));
    QVERIFY(h->finishUpdateRom(kBoot12));
    // Uses the application path again, which does not exist while the bootloader runs, so this
    // step has to follow finishUpdateRom().
    QVERIFY(h->idClear(app.path.c_str(), app.aux.c_str()));
    h.reset();
#ifdef Q_OS_WIN
    // Windows: the library's event thread may keep it loaded a while after
    // the handler let it go; the trace then has no unload yet.
    const bool unloaded = !mapped(sim.library);
#else
    QVERIFY(!mapped(sim.library));
    const bool unloaded = true;
#endif

    std::vector<recording::parsed> runs;
    QString why;
    QVERIFY2(sim_trace::runs(sim.trace, runs, &why), qPrintable(why));
    QCOMPARE(int(runs.size()), 1);
    const recording::parsed &rec = runs[0];
    QCOMPARE(rec.cut_call, recording::kNoLine);  // every call returned
    // A recording counts as complete and free of notices once the unload is in it, so both checks
    // are skipped when the library is still loaded.
    if (unloaded) {
        QVERIFY2(rec.notice.empty(), rec.notice.c_str());
        QVERIFY(rec.complete);
    }
    QCOMPARE(int(rec.lines[1].kind), int(recording::line_kind::load));
    QVERIFY(rec.lines[1].ok);
    QCOMPARE(int(rec.lines[1].detail().exports.size()), 18);

    const QString boot = QString::fromStdU16String(kBoot12);
    // The calls to the bootloader carry an empty second text, while reset() and idClear() pass on
    // the one from the device list. That is why two different beginnings are needed.
    const QString flash = QStringLiteral("device=%1 second= code=4118 ").arg(boot);
    const QString app_id =
        QStringLiteral("device=%1 second=%2 code=4118 ").arg(app.pathText(), app.auxText());
    // Every library call of the upgrade in order, with nothing left out, so an extra or repeated
    // call fails as well. The dcDevices line comes from firstEntry(), and idClear() gives the last
    // two lines, part 2 before part 1.
    const QStringList expected = {
        "dcOnDeviceEvent callback=set ret=0",
        "dcDevices filter=1:65440,1:65450 size=42102 count=1 ret=0",
        "dcReset " + app_id + "command=1 length=0 ret=0",
        "dcDeviceExist device=" + boot + " ret=0",
        "dcEraseRom " + flash + "ret=0",
        "dcBornRom " + flash + "length=2000 offset=0 block=" + crcArea(image.mid(0, 2000)) + " ret=0",
        "dcBornRom " + flash + "length=2000 offset=2000 block=" + crcArea(image.mid(2000, 2000)) + " ret=0",
        "dcBornRom " + flash + "length=500 offset=4000 block=" + crcArea(image.mid(4000)) + " ret=0",
        "dcCheckRom " + flash + QStringLiteral("size=4500 check=%1 ret=0").arg(crcOf(image)),
        "dcFinishUpdateRom " + flash + "ret=0",
        "dcIDWrite " + app_id + "part=2 length=17 data=" + crcArea(QByteArray(17, '\0')) + " ret=0",
        "dcIDWrite " + app_id + "part=1 length=40 data=" + crcArea(QByteArray(40, '\0')) + " ret=0",
    };
    QCOMPARE(sim.lines(), expected);

    // The list the library filled, as the ret's record.
    const std::vector<sim_trace::traced_call> calls = sim_trace::callsOf(runs);
    // Index 1 is the dcDevices call, as the list compared just above has shown: index 0 is the
    // registration of the callback.
    QVERIFY(calls[1].ret && calls[1].ret->has_list);
    const recording::device_list_out &list = calls[1].ret->detail().list;
    QCOMPARE(int(list.entries.size()), 1);
    QCOMPARE(QString::fromStdU16String(list.entries[0].path()), app.pathText());
    QCOMPARE(QString::fromStdU16String(list.entries[0].aux()), app.auxText());
    QCOMPARE(QString::fromStdString(list.entries[0].id_text()), QStringLiteral("TRV-KOB-V1.1.0.0"));
    // The written blocks' bytes, kept by the trace: the image, block by block.
    QByteArray written;
    for (const sim_trace::traced_call &c : calls) {
        if (c.call->call.exportIndex() == dc::dcBornRom_index) {
            const recording::call_args call = c.call->call.unpack();
            const recording::area &a = call.find("block")->block;
            QVERIFY(a.has_bytes);
            QByteArray bytes(reinterpret_cast<const char *>(a.bytes.data()), int(a.bytes.size()));
            // The trace may hold fewer bytes than the area's length. The rest is filled up with
            // zeros here, so each block gets its full length back and the next one is joined at
            // the right place.
            bytes.append(QByteArray(int(a.length) - bytes.size(), '\0'));
            written += bytes;
        }
    }
    // Joining in call order is enough to rebuild the image, because the offsets checked above rise
    // without gaps: 0, 2000, 4000.
    QCOMPARE(written, image);
}

namespace {

// A PE file's first bytes: "MZ", the header's offset at 0x3c, "PE\0\0" and
// the machine there.
QByteArray peHead(quint32 at, quint16 machine, int size = 512)
{
    QByteArray b(size, '\0');
    b.replace(0, 2, "MZ");
    for (int i = 0; i < 4; ++i)
        b[0x3c + i] = char((at >> (8 * i)) & 0xff);
    // An offset beyond the buffer leaves the signature and machine unwritten, so the file just
    // points outside itself. With at = 0x7ffffff0 and 512 bytes, nothing but the field at 0x3c is
    // set.
    if (at + 6 <= quint32(size)) {
        b.replace(int(at), 4, QByteArray("PE\0\0", 4));
        b[int(at) + 4] = char(machine & 0xff);
        b[int(at) + 5] = char(machine >> 8);
    }
    return b;
}

}  // namespace

void tst_devices_handler::headerBitness_data()
{
    using library_check::bitness;
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("bits");
    // clang-format off
    QTest::newRow("PE i386")                    << peHead(0x80, 0x014c)            << int(bitness::Bits32);
    QTest::newRow("PE x86-64")                  << peHead(0x80, 0x8664)            << int(bitness::Bits64);
    QTest::newRow("PE of another machine")      << peHead(0x80, 0x01c4)            << int(bitness::Unknown);
    QTest::newRow("PE header past the end")     << peHead(0x7ffffff0, 0x014c)      << int(bitness::Unknown);
    // The cut at 0x85 keeps the signature at 0x80 to 0x83 and the machine's low byte at 0x84, but
    // loses its high byte. Half a machine number must not be taken for an answer.
    QTest::newRow("PE machine cut off")         << peHead(0x80, 0x014c).left(0x85) << int(bitness::Unknown);
    // The four bytes at 0x3c are all 'x', which gives the offset 0x78787878, far past the 102
    // bytes there are.
    QTest::newRow("MZ without PE")              << QByteArray("MZ").append(QByteArray(100, 'x')) << int(bitness::Unknown);
    // The literal is split after \x7f because E is a hexadecimal digit and would otherwise be read
    // as part of the escape. The byte after the magic is the class: 1 for 32 bits, 2 for 64.
    QTest::newRow("ELF 32-bit")                 << QByteArray("\x7f" "ELF\x01\x01\x01", 7) << int(bitness::Bits32);
    QTest::newRow("ELF 64-bit")                 << QByteArray("\x7f" "ELF\x02\x01\x01", 7) << int(bitness::Bits64);
    // The length is given explicitly because the class byte is zero, and a QByteArray made from a
    // plain C string would end before it.
    QTest::newRow("ELF of no class")            << QByteArray("\x7f" "ELF\x00", 5)         << int(bitness::Unknown);
    QTest::newRow("ELF magic alone")            << QByteArray("\x7f" "ELF")                 << int(bitness::Unknown);
    QTest::newRow("empty")                      << QByteArray()                              << int(bitness::Unknown);
    // clang-format on
}

// What a library file's header says of its bitness, read within its bytes.
void tst_devices_handler::headerBitness()
{
    QFETCH(QByteArray, head);
    QFETCH(int, bits);
    QCOMPARE(int(library_check::headerBitness(head)), bits);
}

namespace {

// Writes a number low byte first at a given offset, whatever the machine's own byte order, and
// lengthens the buffer if it would not fit. peLibrary() uses that growth to build its tables piece
// by piece.
template <typename T>
void put(QByteArray &b, int at, T value)
{
    if (at + int(sizeof(T)) > b.size())
        b.resize(at + int(sizeof(T)));
    qToLittleEndian(value, b.data() + at);
}

// The defaults describe an ordinary export (defined, global, visible), so {name} alone is enough.
// Section 5 does not exist in the files built here: what counts is that the number is not 0. The
// test rows use visibility 2 for hidden and 3 for protected.
struct elf_symbol
{
    QByteArray name;
    quint16 section = 5;  // 0: undefined, an import
    quint8 binding = 1;   // 0 local, 1 global, 2 weak
    quint8 visibility = 0;
};

// Where elfLibrary()'s string table begins.
constexpr int kElfStrings = 0x100;

// A little-endian ELF library with only what the export reader reads: the
// header, the string table at kElfStrings, the dynamic symbol table after
// it (a null symbol first), and three section headers after that (null,
// .dynsym linked to 2, .dynstr).
QByteArray elfLibrary(bool wide, const QList<elf_symbol> &symbols)
{
    // The table begins with a zero byte, so offset 0 is the empty name that the null symbol uses.
    // The first real name starts at 1, and after "dcDevices" with its zero the next starts at 11.
    QByteArray strings(1, '\0');
    QList<quint32> nameAt;
    for (const elf_symbol &symbol : symbols) {
        nameAt << quint32(strings.size());
        strings += symbol.name + '\0';
    }
    // Rounds up to a multiple of 8 for the symbol table. With 11 bytes of strings: 256 + 11 + 7 =
    // 274, 274 / 8 = 34, and 34 * 8 = 272.
    const int symbolsAt = (kElfStrings + strings.size() + 7) / 8 * 8;
    const int symbolSize = wide ? 24 : 16;
    // One more than the given symbols, for the null symbol in front. Its bytes stay zero from the
    // constructor, as the loop below starts writing at the second place.
    const int symbolsSize = (symbols.size() + 1) * symbolSize;
    QByteArray b(symbolsAt + symbolsSize, '\0');
    b.replace(0, 7,
              QByteArray("\x7f"
                         "ELF\x00\x01\x01",
                         7));
    // Fills in the class byte that the literal left as zero. It also explains the explicit length
    // 7 there, since the zero would otherwise end the string early.
    b[4] = char(wide ? 2 : 1);
    b.replace(kElfStrings, strings.size(), strings);
    for (int i = 0; i < symbols.size(); ++i) {
        const int at = symbolsAt + (i + 1) * symbolSize;
        put<quint32>(b, at, nameAt[i]);
        // The binding sits in the upper four bits and the type in the lower four, so a global
        // function is 1 << 4 | 2 = 0x12. The 32-bit and 64-bit symbols hold the same fields in a
        // different order, hence the pairs of offsets.
        b[at + (wide ? 4 : 12)] = char(symbols[i].binding << 4 | 2);  // a function
        b[at + (wide ? 5 : 13)] = char(symbols[i].visibility);
        put<quint16>(b, at + (wide ? 6 : 14), symbols[i].section);
    }
    const int headers = b.size();
    const int headerSize = wide ? 64 : 40;
    b.resize(headers + 3 * headerSize);
    auto section = [&](int i, quint32 type, quint64 offset, quint64 size, quint32 link, quint64 entsize) {
        const int at = headers + i * headerSize;
        put<quint32>(b, at + 4, type);
        if (wide) {
            put<quint64>(b, at + 24, offset);
            put<quint64>(b, at + 32, size);
            put<quint32>(b, at + 40, link);
            put<quint64>(b, at + 56, entsize);
        } else {
            put<quint32>(b, at + 16, quint32(offset));
            put<quint32>(b, at + 20, quint32(size));
            put<quint32>(b, at + 24, link);
            put<quint32>(b, at + 36, quint32(entsize));
        }
    };
    // Type 11 is the dynamic symbol table and type 3 a string table. The 2 passed as link tells
    // the reader which section holds the symbols' names.
    section(1, 11, quint64(symbolsAt), quint64(symbolsSize), 2, quint64(symbolSize));
    section(2, 3, kElfStrings, quint64(strings.size()), 0, 0);
    if (wide) {
        // The file header's three fields that lead to the section headers: their offset, the size
        // of one and their number. A 32-bit file has the same three at 0x20, 0x2e and 0x30.
        put<quint64>(b, 0x28, quint64(headers));
        put<quint16>(b, 0x3a, quint16(headerSize));
        put<quint16>(b, 0x3c, 3);
    } else {
        put<quint32>(b, 0x20, quint32(headers));
        put<quint16>(b, 0x2e, quint16(headerSize));
        put<quint16>(b, 0x30, 3);
    }
    return b;
}

// The offset of section header `i` of an elfLibrary() of 64 bits.
int elfSection(const QByteArray &b, int i)
{
    return int(qFromLittleEndian<quint64>(b.constData() + 0x28)) + i * 64;
}

// The offset of symbol `i` (0: the null symbol) of an elfLibrary() of 64 bits.
int elfSymbol(const QByteArray &b, int i)
{
    // Section 1 is the dynamic symbol table, its file offset is the field at 24 of its header, and
    // a 64-bit symbol takes 24 bytes.
    return int(qFromLittleEndian<quint64>(b.constData() + elfSection(b, 1) + 24)) + i * 24;
}

// Takes the bytes by value, so each row damages its own copy and the good file it starts from
// stays as it was for the next row.
QByteArray edited(QByteArray b, const std::function<void(QByteArray &)> &edit)
{
    edit(b);
    return b;
}

// Where the parts of peLibrary() lie.
constexpr int kPeHeader = 0x80;
constexpr int kPeRaw = 0x400;       // the one section's bytes in the file
// An address inside the section becomes a file offset by taking off kPeRva and adding kPeRaw: the
// export directory at 0x1000 lies at 0x400 in the file.
constexpr quint32 kPeRva = 0x1000;  // and in memory
// The optional header follows the 4 bytes of signature and the 20 bytes of file header: 0x80 + 24
// = 0x98.
constexpr int kPeOptional = kPeHeader + 24;

// A PE library (PE32+ when `wide`) with one section holding the export
// directory: its functions, names and ordinals (one function per name, in
// order), then the names.
QByteArray peLibrary(bool wide, const QList<QByteArray> &names)
{
    QByteArray b(kPeRaw, '\0');
    b.replace(0, 2, "MZ");
    put<quint32>(b, 0x3c, kPeHeader);
    b.replace(kPeHeader, 4, QByteArray("PE\0\0", 4));
    put<quint16>(b, kPeHeader + 4, wide ? 0x8664 : 0x014c);
    put<quint16>(b, kPeHeader + 6, 1);  // sections
    const quint16 optionalSize = wide ? 240 : 224;
    put<quint16>(b, kPeHeader + 20, optionalSize);
    put<quint16>(b, kPeOptional, wide ? 0x20b : 0x10b);
    // The number of data directories, with the directories right after it, the export directory
    // first. It lies at 108 in PE32+ and at 92 in PE32. With 16 entries of 8 bytes that gives the
    // header sizes 240 and 224 set above.
    const int countAt = kPeOptional + (wide ? 108 : 92);
    put<quint32>(b, countAt, 16);
    put<quint32>(b, countAt + 4, kPeRva);  // the export directory
    put<quint32>(b, countAt + 8, 40);
    QByteArray raw(40, '\0');
    const auto n = quint32(names.size());
    // The three tables follow the 40-byte directory without gaps. For three names the functions
    // are at 0x1028, the names' addresses at 0x1034, the ordinals at 0x1040 and the texts from
    // 0x1046.
    const quint32 functions = kPeRva + 40, nameTable = functions + 4 * n, ordinals = nameTable + 4 * n;
    quint32 text = ordinals + 2 * n;
    put<quint32>(raw, 20, n);
    put<quint32>(raw, 24, n);
    put<quint32>(raw, 28, functions);
    put<quint32>(raw, 32, nameTable);
    put<quint32>(raw, 36, ordinals);
    for (quint32 i = 0; i < n; ++i) {
        // No code lies at these addresses. They just have to differ from 0, because a function
        // address of 0 means that the name is not exported, as one of the rows below checks.
        put<quint32>(raw, int(functions - kPeRva + 4 * i), 0x2000 + i);
        put<quint32>(raw, int(nameTable - kPeRva + 4 * i), text);
        put<quint16>(raw, int(ordinals - kPeRva + 2 * i), quint16(i));
        const QByteArray name = names[int(i)] + '\0';
        // In the first round this makes room for the whole of the three tables, whose later
        // entries are filled in by later rounds, so that the first name lands at its address. From
        // then on the buffer already ends where the next name begins.
        raw.resize(int(text - kPeRva));
        raw += name;
        text += quint32(name.size());
    }
    raw.resize(int(text - kPeRva));
    // The section table starts right after the optional header, whose size depends on the format.
    // Its one entry ties the section's address to its place in the file.
    const int table = kPeOptional + optionalSize;
    b.replace(table, 6, ".edata");
    put<quint32>(b, table + 8, quint32(raw.size()));
    put<quint32>(b, table + 12, kPeRva);
    put<quint32>(b, table + 16, quint32(raw.size()));
    put<quint32>(b, table + 20, kPeRaw);
    return b + raw;
}

// The offset in a peLibrary() of the export directory's field at `at`.
constexpr int peExports(int at)
{
    return kPeRaw + at;
}

}  // namespace

void tst_devices_handler::exportTable_data()
{
    using library_check::export_lookup;
    QTest::addColumn<QByteArray>("file");
    // The rows separate two kinds of damage. A table that cannot be read as a whole gives
    // Unreadable, while a single bad entry (a name, ordinal or function out of range) is passed
    // over and gives Absent.
    QTest::addColumn<int>("lookup");
    const QByteArray want = kSimReplayStatusExport;
    const QList<elf_symbol> ours{{"dcDevices"}, {want}, {"dcReset"}};
    const QByteArray elf = elfLibrary(true, ours);
    const QByteArray pe = peLibrary(true, {"dcDevices", want, "dcReset"});
    const int dynsym = elfSection(elf, 1);
    // Many symbols that all name one long string without an end: each is
    // compared no further than the name looked for.
    QList<elf_symbol> many;
    // Reading each name to the end of the table would cost about 100000 * 100000 byte comparisons,
    // which the time limit in exportTable() is there to catch.
    for (int i = 0; i < 100000; ++i)
        many << elf_symbol{"d"};
    QByteArray endless = elfLibrary(true, many);
    const auto stringsSize =
        int(qFromLittleEndian<quint64>(endless.constData() + elfSection(endless, 2) + 32));
    // Overwrites the whole table, including the zero bytes between the names, so that every name
    // runs on to the end of the table.
    endless.replace(kElfStrings, stringsSize, QByteArray(stringsSize, 'd'));
    // clang-format off
    QTest::newRow("ELF 64, exported")                    << elf << int(export_lookup::Found);
    QTest::newRow("ELF 32, exported")                    << elfLibrary(false, ours) << int(export_lookup::Found);
    QTest::newRow("ELF, weak")                           << elfLibrary(true, {{want, 5, 2}}) << int(export_lookup::Found);
    QTest::newRow("ELF, protected")                      << elfLibrary(true, {{want, 5, 1, 3}}) << int(export_lookup::Found);
    // The last name begins with the whole name looked for and goes on with "2", so a comparison
    // that stopped at the length of the wanted name would wrongly find it.
    QTest::newRow("ELF, other names")                    << elfLibrary(true, {{"dcDevices"}, {"dcsimReplay"}, {want + "2"}}) << int(export_lookup::Absent);
    QTest::newRow("ELF, imported")                       << elfLibrary(true, {{want, 0}}) << int(export_lookup::Absent);
    QTest::newRow("ELF, local")                          << elfLibrary(true, {{want, 5, 0}}) << int(export_lookup::Absent);
    QTest::newRow("ELF, hidden")                         << elfLibrary(true, {{want, 5, 1, 2}}) << int(export_lookup::Absent);
    QTest::newRow("ELF, no dynamic symbols")             << edited(elf, [&](QByteArray &b) { put<quint32>(b, dynsym + 4, 2); }) << int(export_lookup::Absent);
    QTest::newRow("ELF, many names of no end")           << endless << int(export_lookup::Absent);
    QTest::newRow("ELF, big-endian")                     << edited(elf, [](QByteArray &b) { b[5] = 2; }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, of no class")                    << edited(elf, [](QByteArray &b) { b[4] = 0; }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, header alone")                   << elf.left(16) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, cut in the section headers")     << elf.left(elf.size() - 10) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, cut in the symbols")             << elf.left(elfSymbol(elf, 1) + 6) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, no section headers")             << edited(elf, [](QByteArray &b) { put<quint64>(b, 0x28, 0); }) << int(export_lookup::Unreadable);
    // The offset is so close to the largest 64-bit number that adding the size of the headers
    // wraps round to a small value. A bounds check made on the sum would let it through.
    QTest::newRow("ELF, section headers past the end")   << edited(elf, [](QByteArray &b) { put<quint64>(b, 0x28, ~quint64(0) - 8); }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, 65535 section headers")          << edited(elf, [](QByteArray &b) { put<quint16>(b, 0x3c, 0xffff); }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, section headers too small")      << edited(elf, [](QByteArray &b) { put<quint16>(b, 0x3a, 8); }) << int(export_lookup::Unreadable);
    // ELF allows a section count of 0 in the file header, with the real number in the size field
    // of the first section header. The 3 put there must be followed, so the export is still found.
    QTest::newRow("ELF, count in the first section")     << edited(elf, [&](QByteArray &b) { put<quint16>(b, 0x3c, 0); put<quint64>(b, elfSection(b, 0) + 32, 3); }) << int(export_lookup::Found);
    QTest::newRow("ELF, a huge count in the first")      << edited(elf, [&](QByteArray &b) { put<quint16>(b, 0x3c, 0); put<quint64>(b, elfSection(b, 0) + 32, ~quint64(0)); }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, symbols past the end")           << edited(elf, [&](QByteArray &b) { put<quint64>(b, dynsym + 24, quint64(b.size())); }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, a huge symbol table")            << edited(elf, [&](QByteArray &b) { put<quint64>(b, dynsym + 32, ~quint64(0) / 2); }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, symbols of another size")        << edited(elf, [&](QByteArray &b) { put<quint64>(b, dynsym + 56, 16); }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, strings in no section")          << edited(elf, [&](QByteArray &b) { put<quint32>(b, dynsym + 40, 77); }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, strings in the symbols")         << edited(elf, [&](QByteArray &b) { put<quint32>(b, dynsym + 40, 1); }) << int(export_lookup::Unreadable);
    QTest::newRow("ELF, strings past the end")           << edited(elf, [&](QByteArray &b) { put<quint64>(b, elfSection(b, 2) + 24, quint64(b.size()) - 4); }) << int(export_lookup::Unreadable);
    // Cuts the string table just before the wanted name's closing zero: 1 byte for the empty name,
    // 10 for "dcDevices" with its zero, then the name alone. A name that does not end inside the
    // table is no match.
    QTest::newRow("ELF, the name's end past the strings") << edited(elf, [&](QByteArray &b) { put<quint64>(b, elfSection(b, 2) + 32, quint64(1 + 10 + want.size())); }) << int(export_lookup::Absent);
    // Symbol 2 is the wanted one, after the null symbol and dcDevices.
    QTest::newRow("ELF, a name past the strings")        << edited(elf, [&](QByteArray &b) { put<quint32>(b, elfSymbol(b, 2), 0x7fffffff); }) << int(export_lookup::Absent);
    QTest::newRow("PE32+, exported")                     << pe << int(export_lookup::Found);
    QTest::newRow("PE32, exported")                      << peLibrary(false, {"dcDevices", want}) << int(export_lookup::Found);
    QTest::newRow("PE, other names")                     << peLibrary(true, {"dcDevices", "dcsimReplay", want + "2"}) << int(export_lookup::Absent);
    QTest::newRow("PE, no exports")                      << peLibrary(true, {}) << int(export_lookup::Absent);
    QTest::newRow("PE, no export directory")             << edited(pe, [](QByteArray &b) { put<quint32>(b, kPeOptional + 112, 0); }) << int(export_lookup::Absent);
    QTest::newRow("PE, no directories")                  << edited(pe, [](QByteArray &b) { put<quint32>(b, kPeOptional + 108, 0); }) << int(export_lookup::Absent);
    // Reaches the second ordinal: 40 bytes of directory, 12 of functions, 12 of name addresses and
    // 2 for the first ordinal. The value 9 lies outside the three functions there are.
    QTest::newRow("PE, the name's ordinal out of range") << edited(pe, [](QByteArray &b) { put<quint16>(b, peExports(40 + 12 + 12 + 2), 9); }) << int(export_lookup::Absent);
    QTest::newRow("PE, the name's function 0")           << edited(pe, [](QByteArray &b) { put<quint32>(b, peExports(40 + 4), 0); }) << int(export_lookup::Absent);
    QTest::newRow("PE, a name outside the sections")     << edited(pe, [](QByteArray &b) { put<quint32>(b, peExports(40 + 12 + 4), 0x90000000); }) << int(export_lookup::Absent);
    QTest::newRow("PE, a huge number of names")          << edited(pe, [](QByteArray &b) { put<quint32>(b, peExports(24), 0xffffffff); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, a huge number of functions")      << edited(pe, [](QByteArray &b) { put<quint32>(b, peExports(20), 0xffffffff); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, names past the section")          << edited(pe, [](QByteArray &b) { put<quint32>(b, peExports(32), kPeRva + 0x7ffffff0); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, exports outside the sections")    << edited(pe, [](QByteArray &b) { put<quint32>(b, kPeOptional + 112, 0x50000); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, a section past the end")          << edited(pe, [](QByteArray &b) { put<quint32>(b, kPeOptional + 240 + 20, 0x7ffffff0); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, 97 sections")                     << edited(pe, [](QByteArray &b) { put<quint16>(b, kPeHeader + 6, 97); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, 65535 sections")                  << edited(pe, [](QByteArray &b) { put<quint16>(b, kPeHeader + 6, 0xffff); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, optional header too small")       << edited(pe, [](QByteArray &b) { put<quint16>(b, kPeHeader + 20, 100); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, of another magic")                << edited(pe, [](QByteArray &b) { put<quint16>(b, kPeOptional, 0x107); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, header past the end")             << edited(pe, [](QByteArray &b) { put<quint32>(b, 0x3c, 0x7ffffff0); }) << int(export_lookup::Unreadable);
    QTest::newRow("PE, cut in the headers")              << pe.left(kPeHeader + 30) << int(export_lookup::Unreadable);
    // Leaves the 40-byte directory whole but just 10 of the 12 bytes of the function table, so the
    // cut is met after the directory has been read.
    QTest::newRow("PE, cut in the exports")              << pe.left(kPeRaw + 50) << int(export_lookup::Unreadable);
    QTest::newRow("MZ without PE")                       << QByteArray("MZ").append(QByteArray(100, 'x')) << int(export_lookup::Unreadable);
    QTest::newRow("text")                                << QByteArray("not a library at all\n") << int(export_lookup::Unreadable);
    QTest::newRow("empty")                               << QByteArray() << int(export_lookup::Unreadable);
    // clang-format on
}

// Whether a library file exports the simulated library's mark, read from
// its bytes: never outside them (ASan), and in time that grows with the
// file alone.
void tst_devices_handler::exportTable()
{
    QFETCH(QByteArray, file);
    QFETCH(int, lookup);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QElapsedTimer took;
    took.start();
    QCOMPARE(int(library_check::findExport(buffer, kSimReplayStatusExport)), lookup);
    // Bounds the time and not just the answer: the row with 100000 endless names would give the
    // right result even by a slow search.
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
}

// The built libraries, ELF here and PE in the Windows build: the simulated
// one has its mark and every export, a trimmed copy lacks the one it lacks,
// and a library of ours without the device library's exports has neither.
void tst_devices_handler::exportTableOfBuiltLibraries()
{
    using library_check::export_lookup;
    using library_check::fileFindExport;
    QCOMPARE(fileFindExport(DC_SIM_LIBRARY, kSimReplayStatusExport), export_lookup::Found);
    // Uses the program's own list of exports, so an export added there but not built into the
    // simulated library fails here under its name.
    for (const dc::export_entry &e : dc::kExports)
        QVERIFY2(fileFindExport(DC_SIM_LIBRARY, e.name) == export_lookup::Found, e.name);
    QCOMPARE(fileFindExport(DC_NO_RESET_LIBRARY, "dcReset"), export_lookup::Absent);
    QCOMPARE(fileFindExport(DC_NO_RESET_LIBRARY, "dcDevices"), export_lookup::Found);
    QCOMPARE(fileFindExport(DC_EMPTY_LIBRARY, kSimReplayStatusExport), export_lookup::Absent);
    // Finding this export shows that the file can be read, so the Absent above it means a missing
    // name and not a failed reading.
    QCOMPARE(fileFindExport(DC_EMPTY_LIBRARY, "notADeviceLibrary"), export_lookup::Found);
    // A folder in place of a file must be answered with Unreadable, not with Absent.
    QCOMPARE(fileFindExport(QFileInfo(DC_SIM_LIBRARY).absolutePath(), kSimReplayStatusExport),
             export_lookup::Unreadable);
}

// The program needs a full QApplication, not just a core application, because two of the tests
// look for message boxes among its top-level widgets.
QTEST_MAIN(tst_devices_handler)
#include "tst_devices_handler.moc"
