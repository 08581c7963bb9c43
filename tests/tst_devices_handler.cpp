// The device handler against the simulated device library: what reaches the
// library (read back from the library's trace), libraries that lack an
// export, no library at all, the event line, and the simulated device's own
// rules and faults.

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include <zlib.h>

#include "app/startup.h"
#include "device/devices_handler.h"
#include "device/record_texts.h"
#include "i18n/lng.h"

namespace {

const char16_t kBoot12[] = u"HID\\Vid_258a&Pid_ff12";
const char16_t kBoot13[] = u"HID\\Vid_258a&Pid_ff13";
constexpr int kFlashSize = 65819;

// Every delay of the device at 0: the bootloader and the return to the
// application are there at the next call. kQuick only sets the defaults for
// the devices that follow; kQuickDevice adds one device.
const char kQuick[] = "boot_delay_ms = 0\nreturn_delay_ms = 0\n";
const char kQuickDevice[] = "boot_delay_ms = 0\nreturn_delay_ms = 0\n[device]\n";

QString crcArea(const QByteArray &bytes)
{
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()),
                            uInt(bytes.size()));
    return QStringLiteral("%1:%2").arg(bytes.size()).arg(qulonglong(crc), 8, 16, QLatin1Char('0'));
}

uint32_t crcOf(const QByteArray &bytes)
{
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()),
                          uInt(bytes.size())));
}

data_block blockOf(const QByteArray &bytes)
{
    data_block block;
    std::memset(&block, 0, sizeof block);
    std::memcpy(block.bytes, bytes.constData(), size_t(qMin(bytes.size(), int(sizeof block))));
    return block;
}

QByteArray pattern(int size, int seed = 3)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

QByteArray bytesOf(const device_list &list)
{
    return QByteArray(reinterpret_cast<const char *>(&list), int(sizeof list));
}

// A simulated device of its own: a private copy of the library (a copy is
// loaded as a separate instance, with its own device), with its own
// scenario and trace. A null scenario means the library's default device.
struct sim_device
{
    QTemporaryDir dir;
    QString library;
    QString trace;

    explicit sim_device(const char *scenario, const QString &source = QStringLiteral(DC_SIM_LIBRARY))
    {
        library = dir.filePath(QStringLiteral("libdc.so"));
        trace = dir.filePath(QStringLiteral("trace.txt"));
        QFile::copy(source, library);
        if (scenario) {
            const QString file = dir.filePath(QStringLiteral("scenario.txt"));
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write(scenario);
            qputenv("LIBDC_SIM_SCENARIO", QFile::encodeName(file));
        } else {
            qunsetenv("LIBDC_SIM_SCENARIO");
        }
        qputenv("LIBDC_SIM_TRACE", QFile::encodeName(trace));
    }

    std::unique_ptr<devices_handler> handler()
    {
        return std::make_unique<devices_handler>(nullptr, devices_handler::missing_notice::None,
                                                 library);
    }

    QStringList lines() const
    {
        QFile f(trace);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Trace lines from index `from` on.
    QStringList linesFrom(int from) const { return lines().mid(from); }
};

// The first attached device's path and aux, as the upgrade hands them on.
struct first_entry
{
    std::u16string path;
    std::u16string aux;
    QString pathText() const { return QString::fromStdU16String(path); }
    QString auxText() const { return QString::fromStdU16String(aux); }
};

first_entry firstEntry(devices_handler &h)
{
    const device_list list = h.devices();
    first_entry e;
    if (record_texts::entryCount(list) > 0) {
        e.path = record_texts::pathText(list.entries[0]);
        e.aux = record_texts::text16(list.entries[0].aux, sizeof list.entries[0].aux);
    }
    return e;
}

// Sends the first attached device into its bootloader.
void enterBootloader(devices_handler &h)
{
    const first_entry app = firstEntry(h);
    h.reset(app.path.c_str(), app.aux.c_str());
}

// Whether a library file is still mapped into this process.
bool mapped(const QString &library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QFile::encodeName(QFileInfo(library).canonicalFilePath()));
}

QMutex eventMutex;
QStringList capturedEvents;

void captureEvents(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtDebugMsg && msg.startsWith(QLatin1String("OnDeviceEvent"))) {
        QMutexLocker lock(&eventMutex);
        capturedEvents << msg;
    }
}

}  // namespace

class tst_devices_handler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadsFromProgramFolder();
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
    void unloadsWhileArrivalPending();
    void deviceRules_data();
    void deviceRules();
    void faults_data();
    void faults();
    void latencyPerCall();
    void stateOutlivesLibraryInstance();
};

void tst_devices_handler::initTestCase()
{
    if (lng::en_list.isEmpty())
        startup::loadLanguageTables();
}

void tst_devices_handler::init()
{
    lng::selector = lng::English;
    qunsetenv("LIBDC_SIM_STATE");
    qunsetenv("LIBDC_SIM_FLASH");
    qunsetenv("LIBDC_SIM_SCENARIO");
    qunsetenv("LIBDC_SIM_TRACE");
}

void tst_devices_handler::loadsFromProgramFolder()
{
    // The build puts a libdc.so beside this test's program file.
    devices_handler h;
    QVERIFY(h.isLoaded());
    QCOMPARE(h.libraryFile(), QCoreApplication::applicationDirPath() + QStringLiteral("/libdc.so"));
    QCOMPARE(record_texts::entryCount(h.devices()), 1);
}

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
    QVERIFY(!path.toUpper().contains(QLatin1String("PID_FF12")));
    QCOMPARE(sim.lines(), QStringList({"dcOnDeviceEvent callback=set ret=0",
                                       "dcDevices filter=1:65440,1:65450 size=42102 count=1 ret=0"}));
}

void tst_devices_handler::devicesWithNothingAttachedAllZero()
{
    sim_device sim("# nothing attached\n");
    auto h = sim.handler();
    QCOMPARE(bytesOf(h->devices()), QByteArray(42102, '\0'));
    QCOMPARE(sim.lines().last(), QStringLiteral("dcDevices filter=1:65440,1:65450 size=42102 count=0 ret=0"));
}

void tst_devices_handler::resetSendsBootloaderCommand()
{
    sim_device sim(kQuickDevice);
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    QVERIFY(!h->deviceExist(kBoot12));
    const int before = sim.lines().size();
    h->reset(app.path.c_str(), app.aux.c_str());
    QCOMPARE(sim.linesFrom(before),
             QStringList(QStringLiteral("dcReset device=%1 second=%2 code=4118 command=1 "
                                        "data=0:00000000 length=0 ret=0")
                             .arg(app.pathText(), app.auxText())));
    // The device restarted into its bootloader.
    QVERIFY(h->deviceExist(kBoot12));
    QVERIFY(!h->deviceExist(app.path.c_str()));
    const QString bootPath = QString::fromStdU16String(record_texts::pathText(h->devices().entries[0]));
    QVERIFY(bootPath.toUpper().contains(QLatin1String("PID_FF12")));
}

void tst_devices_handler::codeAndSecondTextOfEveryCall()
{
    sim_device sim(kQuickDevice);
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    const char16_t *second = u"second text";
    const QString passedOn = QStringLiteral("second%20text");
    const data_block block = blockOf(pattern(2000));

    h->ask(app.path.c_str(), second);
    h->notify(app.path.c_str(), second, 0x34, 0x12);
    h->write(app.path.c_str(), block, 0, 10);
    h->read(app.path.c_str(), 0, 10);
    h->writeProp(app.path.c_str(), block, 0, 10);
    h->readProp(app.path.c_str(), 0, 10);
    h->idWrite(app.path.c_str(), second, nullptr, nullptr);
    h->idClear(app.path.c_str(), second);
    h->reset(app.path.c_str(), second);
    QVERIFY(h->eraseRom(kBoot12));
    QVERIFY(h->bornRom(kBoot12, block, 2000, 0));
    QVERIFY(h->checkRom(kBoot12, 2000, crcOf(pattern(2000))));
    QVERIFY(h->finishUpdateRom(kBoot12));

    const QMap<QString, QString> expected = {
        {"dcAsk", passedOn},      {"dcNotify", passedOn},    {"dcWrite", ""},
        {"dcRead", ""},           {"dcWriteProp", ""},       {"dcReadProp", ""},
        {"dcIDWrite", passedOn},  {"dcReset", passedOn},     {"dcEraseRom", ""},
        {"dcBornRom", ""},        {"dcCheckRom", ""},        {"dcFinishUpdateRom", ""},
    };
    QSet<QString> seen;
    for (const QString &line : sim.lines()) {
        const QString name = line.section(QLatin1Char(' '), 0, 0);
        if (!expected.contains(name))
            continue;
        seen.insert(name);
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
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("rets");
    QTest::newRow("both written") << QByteArray() << true << QStringList{"0", "0"};
    QTest::newRow("part 2 fails") << QByteArray("id_fail_parts = 2\n") << true << QStringList{"4", "0"};
    QTest::newRow("part 1 fails") << QByteArray("id_fail_parts = 1\n") << false << QStringList{"0", "4"};
}

void tst_devices_handler::idClear()
{
    QFETCH(QByteArray, failing);
    QFETCH(bool, result);
    QFETCH(QStringList, rets);
    const QByteArray scenario = QByteArray("[device]\n") + failing;
    sim_device sim(scenario.constData());
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    const int before = sim.lines().size();
    QCOMPARE(h->idClear(app.path.c_str(), app.aux.c_str()), result);
    const QString head = QStringLiteral("dcIDWrite device=%1 second=%2 code=4118 ").arg(app.pathText(), app.auxText());
    QCOMPARE(sim.linesFrom(before),
             QStringList({head + "part=2 data=" + crcArea(QByteArray(17, '\0')) + " length=17 ret=" + rets[0],
                          head + "part=1 data=" + crcArea(QByteArray(40, '\0')) + " length=40 ret=" + rets[1]}));
}

void tst_devices_handler::idWrite_data()
{
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("all written") << QByteArray() << true << QStringList{"1", "2", "3"};
    QTest::newRow("part 1 fails: nothing more") << QByteArray("id_fail_parts = 1\n") << false << QStringList{"1"};
    QTest::newRow("part 2 fails") << QByteArray("id_fail_parts = 2\n") << false << QStringList{"1", "2", "3"};
    QTest::newRow("part 3 not examined") << QByteArray("id_fail_parts = 3\n") << true << QStringList{"1", "2", "3"};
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
    QCOMPARE(h->idWrite(app.path.c_str(), app.aux.c_str(),
                        reinterpret_cast<const unsigned char *>(part1.constData()), nullptr),
             result);
    const QStringList lines = sim.linesFrom(before);
    QCOMPARE(lines.size(), parts.size());
    const QStringList areas = {crcArea(part1) + " length=40", crcArea(QByteArray(17, '\0')) + " length=17",
                               crcArea(QByteArray(14, '\0')) + " length=14"};
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(lines[i].startsWith(QStringLiteral("dcIDWrite device=%1 second=%2 code=4118 part=%3 data=%4 ret=")
                                         .arg(app.pathText(), app.auxText(), parts[i], areas[i])),
                 qPrintable(lines[i]));
    }
}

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
    QTemporaryDir empty;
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
            s.modal = QApplication::activeModalWidget() == box;
            s.format = box->textFormat();
            boxes << s;
            box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start();
    devices_handler h(nullptr, devices_handler::missing_notice::Box, empty.filePath("libdc.so"));
    watcher.stop();

    QCOMPARE(boxes.size(), 1);
    const seen_box &b = boxes.first();
    QCOMPARE(b.title, lng::text(u"20002"));
    QCOMPARE(b.text, lng::text(u"20003"));
    QCOMPARE(b.okText, lng::text(u"20001"));
    QCOMPARE(b.title.trimmed(), QStringLiteral("error"));
    QCOMPARE(b.text.trimmed(), QStringLiteral("lost libdc.dll,Program cannot be used normally"));
    QCOMPARE(b.okText.trimmed(), QStringLiteral("ok"));
    QCOMPARE(b.icon, QMessageBox::Critical);
    QCOMPARE(b.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(b.buttonCount, 1);
    QVERIFY(!b.hasParent);
    QVERIFY(b.flags.testFlag(Qt::Dialog));
    QVERIFY(b.flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(b.modal);
    QCOMPARE(b.format, Qt::PlainText);
    // The box is gone once closed.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QMessageBox *>(w));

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
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&reply), int(sizeof reply)), QByteArray(73, '\0'));
    const data_block r1 = h.read(kBoot12, 0, 10);
    const data_block r2 = h.readProp(kBoot12, 0, 10);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&r1), 2000), QByteArray(2000, '\0'));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&r2), 2000), QByteArray(2000, '\0'));
}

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
                box->done(0);
            }
        }
    });
    watcher.start();
    devices_handler h(nullptr, devices_handler::missing_notice::None, empty.filePath("libdc.so"));
    QTest::qWait(50);
    watcher.stop();
    QCOMPARE(boxes, 0);
    QVERIFY(!h.isLoaded());
    QCOMPARE(record_texts::entryCount(h.devices()), 0);
}

void tst_devices_handler::eventLines()
{
    {
        QMutexLocker lock(&eventMutex);
        capturedEvents.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureEvents);
    QVERIFY(devices_handler::deviceEventCallback(65535));

    // Registered with the library: its own thread reports the device leaving
    // and its bootloader arriving.
    sim_device sim("boot_delay_ms = 50\n[device]\n");
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    h->reset(app.path.c_str(), app.aux.c_str());
    auto lines = [] {
        QMutexLocker lock(&eventMutex);
        return capturedEvents;
    };
    QTRY_COMPARE(lines(), QStringList({"OnDeviceEvent 65535", "OnDeviceEvent 32772", "OnDeviceEvent 32768"}));
    QVERIFY(mapped(sim.library));
    h.reset();
    qInstallMessageHandler(previous);
    QVERIFY(!mapped(sim.library));
}

void tst_devices_handler::unloadsWhileArrivalPending()
{
    // The library's thread waits for an arrival far ahead; unloading the
    // library must stop it at once rather than wait or run on unmapped code.
    sim_device sim("boot_delay_ms = 600000\n[device]\n");
    auto h = sim.handler();
    const first_entry app = firstEntry(*h);
    h->reset(app.path.c_str(), app.aux.c_str());
    QVERIFY(mapped(sim.library));
    h.reset();
    QVERIFY(!mapped(sim.library));
}

void tst_devices_handler::deviceRules_data()
{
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
    QTest::newRow("length 2001") << true << 2001 << 0 << false << kFlashSize << false << true;
    QTest::newRow("negative length") << true << -1 << 0 << false << kFlashSize << false << true;
    QTest::newRow("last bytes of the flash") << true << 2000 << 63819 << true << kFlashSize << false << true;
    QTest::newRow("range past the end") << true << 2000 << 63820 << false << kFlashSize << false << true;
    QTest::newRow("empty block at the end") << true << 0 << 65819 << true << kFlashSize << false << true;
    QTest::newRow("negative offset") << true << 10 << -2000 << false << kFlashSize << false << true;
    QTest::newRow("check value wrong") << true << 2000 << 0 << true << kFlashSize << true << false;
    QTest::newRow("check a prefix") << true << 2000 << 0 << true << 1000 << false << true;
    QTest::newRow("check past the flash") << true << 0 << 0 << true << kFlashSize + 1 << false << false;
}

void tst_devices_handler::deviceRules()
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
    QCOMPARE(h->bornRom(kBoot12, blockOf(data), length, offset), written);

    QByteArray flash(kFlashSize, char(0xFF));
    if (written)
        flash.replace(offset, length, data.left(length));
    uint32_t check = crcOf(flash.left(qMin(checkSize, kFlashSize)));
    if (checkValueWrong)
        check ^= 1;
    QCOMPARE(h->checkRom(kBoot12, uint32_t(checkSize), check), checked);
}

void tst_devices_handler::faults_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("healthy") << QByteArray("[device]\n")
                             << "ff12=1 ff13=0 erase=1 b0=1 b1=1 b2=1 check=1 finish=1 app=1";
    QTest::newRow("no device") << QByteArray()
                               << "ff12=0 ff13=0 erase=0 b0=0 b1=0 b2=0 check=0 finish=0 app=0";
    QTest::newRow("bootloader only as ff13") << QByteArray("bootloader = ff13\n[device]\n")
                                             << "ff12=0 ff13=1 erase=1 b0=1 b1=1 b2=1 check=1 finish=1 app=1";
    QTest::newRow("bootloader never") << QByteArray("bootloader = never\n[device]\n")
                                      << "ff12=0 ff13=0 erase=0 b0=0 b1=0 b2=0 check=0 finish=0 app=0";
    QTest::newRow("erase fails") << QByteArray("erase_fails = 1\n[device]\n")
                                 << "ff12=1 ff13=0 erase=0 b0=0 b1=0 b2=0 check=0 finish=1 app=1";
    QTest::newRow("block 1 fails") << QByteArray("fail_blocks = 1\n[device]\n")
                                   << "ff12=1 ff13=0 erase=1 b0=1 b1=0 b2=1 check=0 finish=1 app=1";
    QTest::newRow("check fails") << QByteArray("check_fails = yes\n[device]\n")
                                 << "ff12=1 ff13=0 erase=1 b0=1 b1=1 b2=1 check=0 finish=1 app=1";
    QTest::newRow("finish fails") << QByteArray("finish_fails = 1\n[device]\n")
                                  << "ff12=1 ff13=0 erase=1 b0=1 b1=1 b2=1 check=1 finish=0 app=0";
    QTest::newRow("vanishes after block 0") << QByteArray("[device]\nvanish_after_block = 0\n")
                                            << "ff12=1 ff13=0 erase=1 b0=1 b1=0 b2=0 check=0 finish=0 app=0";
}

// A short upgrade of 6000 bytes, step by step, as a line of results.
void tst_devices_handler::faults()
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
    const QString actual = QStringLiteral("ff12=%1 ff13=%2 erase=%3 b0=%4 b1=%5 b2=%6 check=%7 finish=%8 app=%9")
                               .arg(ff12).arg(ff13).arg(erased).arg(blocks[0]).arg(blocks[1])
                               .arg(blocks[2]).arg(checked).arg(finished).arg(backInApp);
    QCOMPARE(actual, outcome);
}

void tst_devices_handler::latencyPerCall()
{
    sim_device sim("latency_ms = 40\n[device]\n");
    auto h = sim.handler();
    QElapsedTimer timer;
    timer.start();
    h->deviceExist(u"x");
    h->deviceExist(u"x");
    QVERIFY(timer.elapsed() >= 80);
}

void tst_devices_handler::stateOutlivesLibraryInstance()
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

QTEST_MAIN(tst_devices_handler)
#include "tst_devices_handler.moc"
