// The udev rule and its helper (packaging/linux/udev): the report
// descriptor's reading, and the rule as systemd's own udev runs it, with the
// helper, on fake devices laid out as sysfs shows them (tests/udev_test.sh
// runs `udevadm test` in a mount namespace of its own). ORVANTA_UDEV_DIR
// names the folder of the rule and helper under test: the build's, or an
// installed package's /usr/lib/udev (scripts/test-package.sh).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <functional>
#include <memory>

#include "dc_protocol.h"
#include "hid_usage.h"

namespace {

// The values are ints so that computed ones such as `page >> 8` fit the braces without a narrowing
// error. Each is cut to its low 8 bits, so callers split wider numbers into bytes themselves.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// A top-level application collection named by a usage page and usage, with
// an 8-byte input report.
QByteArray collection(int page, int usage, int kind = 0x01)
{
    // HID items store data low byte first, so page 0xFFA0 becomes 06 A0 FF. `kind` 0x01 makes an
    // application collection and 0x00 a physical one. The logical maximum 255 takes a 2-byte item,
    // as a single FF would read as -1. The first 8 bytes are the page, the usage and the opening
    // of the collection; a row of descriptor_data() cuts there with left(8).
    return bytes({0x06, page & 0xFF, page >> 8, 0x0A, usage & 0xFF, usage >> 8, 0xA1, kind,
                  0x15, 0x00,        0x26,      0xFF, 0x00,         0x75,       0x08, 0x95,
                  0x08, 0x09,        0x01,      0x81, 0x02,         0xC0});
}
// Both collections have the same usage, so only the usage page tells application mode from the
// bootloader.
const QByteArray kApplicationMode = collection(dc::kAppUsagePage, dc::kUsage);
const QByteArray kBootloader = collection(dc::kBootUsagePage, dc::kUsage);
// The boot keyboard and mouse of the HID class's own example descriptors.
const QByteArray kKeyboard =
    bytes({0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
           0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
           0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
           0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0});
const QByteArray kMouse = bytes({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
                                 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
                                 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
                                 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0});
// The usages 0 to 0x3FF are one 16-bit array field under report ID 3. Rows put this in front of
// another collection to check that reading does not stop at the first one.
const QByteArray kConsumer =
    bytes({0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x03,
           0x19, 0x00, 0x2A, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0});
// Keys as a bitmap (n-key rollover) in a report of their own.
const QByteArray kNkroKeys =
    bytes({0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x04, 0x05, 0x07, 0x19, 0x00, 0x29,
           0x77, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x78, 0x81, 0x02, 0xC0});

// `descriptor` grown to `size` bytes by Usage Page items put first, which
// the collections after them set again.
QByteArray padded(const QByteArray &descriptor, int size)
{
    // `size` must not be below the descriptor's own size, since nothing is ever cut off.
    QByteArray out;
    // The filler items are 2 bytes long, so an odd gap needs one single byte first. The 22-byte
    // application collection grown to 4097 leaves 4075: this byte and 2037 items. Grown to 4096 it
    // leaves 4074, which is 2037 items and no extra byte.
    if ((size - descriptor.size()) % 2)
        out += char(0x04);  // a Usage Page item without data
    // `out` already counts the odd byte, so the loop ends exactly on the wanted length.
    while (out.size() < size - descriptor.size())
        out += bytes({0x05, 0x01});
    return out + descriptor;
}

// The vendor and the bootloader's product ids, read from kBootloaderIds as
// the build reads them for the rule.
struct protocol_ids
{
    QByteArray vendor;
    QByteArrayList bootloaders;
};
protocol_ids protocolIds()
{
    protocol_ids ids;
    // The hexadecimal digits may be in either case in the source text; the ids are brought to
    // lower case below.
    const QRegularExpression id(QStringLiteral("Vid_([0-9a-f]{4})&Pid_([0-9a-f]{4})"),
                                QRegularExpression::CaseInsensitiveOption);
    for (const char16_t *text : dc::kBootloaderIds) {
        // A text that does not match gives empty captures rather than an error. It would leave an
        // empty vendor or an empty entry in the list.
        const QRegularExpressionMatch m = id.match(QString::fromUtf16(text));
        // Each pass overwrites the vendor, so the ids are taken to share one and the last text
        // decides. Lower case is how sysfs writes idVendor and idProduct.
        ids.vendor = m.captured(1).toLower().toLatin1();
        // The order of kBootloaderIds is kept, and devices_data() relies on it when it takes
        // entries 0 and 1.
        ids.bootloaders << m.captured(2).toLower().toLatin1();
    }
    return ids;
}
// Filled before main() runs, where a failed match cannot be reported as a test failure.
// initTestCase() therefore checks the result before any row uses it.
const protocol_ids kIds = protocolIds();
// The rows with this product id expect no uaccess on the USB device node, even when the descriptor
// is the bootloader's.
const QByteArray kAppProduct = "0049";

// A fake USB HID device with one interface, as sysfs shows it.
struct fake_device
{
    // The defaults describe a device whose hidraw node should get uaccess, so a row changes only
    // the property it is about.
    QByteArray vendor = kIds.vendor;
    QByteArray product = kAppProduct;
    // Two hexadecimal digits for each part: 030000 is HID without a boot protocol, 030101 the boot
    // keyboard and 030102 the boot mouse.
    QByteArray interface = "030000";  // its class, subclass and protocol
    QByteArray descriptor = kApplicationMode;
    QByteArray hub;            // the vendor of a hub between it and the computer, if any
    bool virtual_hid = false;  // a HID device of no USB interface (uhid) that claims these ids
    // When false, only the binary `descriptors` file is left out. The interface folder keeps its
    // bInterface attribute files, so the interface can still be read there.
    bool usb_descriptors =
        true;  // its USB descriptors can be read (udev's usb_id reads its interfaces there)
};

}  // namespace

// QTest can carry only registered types in a data column. The macro has to stand at global scope,
// outside the unnamed namespace that holds the type.
Q_DECLARE_METATYPE(fake_device)

class tst_udev_rule : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this slot first, and skips all the other tests if it fails. A slot ending in
    // _data supplies the rows for the slot of the same name.
    void initTestCase();
    void descriptor_data();
    void descriptor();
    void devices_data();
    void devices();
    void ruleKeys();

private:
    // Set once by initTestCase() and only read afterwards.
    QString udev_dir;
};

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A short write counts as a failure too, so a truncated attribute does not pass for a complete
    // one. The parent folder must exist already.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A folder of the fake sysfs with its uevent and attributes.
bool writeFolder(const QString &path, const QList<QPair<QString, QByteArray>> &files)
{
    // mkpath() also succeeds on a folder that exists, and makes missing parents, so nested folders
    // can be written in turn.
    if (!QDir().mkpath(path))
        return false;
    for (const auto &f : files)
        if (!writeFile(path + '/' + f.first, f.second))
            return false;
    return true;
}

// A relative symbolic link, as sysfs makes them.
bool link(const QString &target, const QString &name)
{
    // The path is worked out from the folder that holds the link, not from the working directory.
    // The subsystem link of devices/pci0000:00/0000:00:14.0/usb1 becomes ../../../../bus/usb. It
    // stays inside the tree wherever the tree is mounted, which an absolute path into the
    // temporary folder would not.
    const QString relative = QFileInfo(name).dir().relativeFilePath(target);
    // symlink() fails if the name is taken, so each link can be made only once in a tree. The
    // folder that holds it must exist by then.
    return ::symlink(QFile::encodeName(relative).constData(), QFile::encodeName(name).constData()) == 0;
}

// The USB descriptors file of a device: device, configuration, and per
// interface the interface, HID and endpoint descriptors (udev's usb_id
// reads the interfaces from it).
QByteArray usbDescriptors(const QByteArray &vendor, const QByteArray &product, const QByteArray &interface)
{
    // The ids are hexadecimal text and go into the descriptor low byte first: "1d6b" is stored as
    // 6B 1D.
    const int v = vendor.toInt(nullptr, 16), p = product.toInt(nullptr, 16);
    // The six digits are split in pairs, so "030102" gives class 3, subclass 1 and protocol 2.
    const int c = interface.mid(0, 2).toInt(nullptr, 16), s = interface.mid(2, 2).toInt(nullptr, 16),
              r = interface.mid(4, 2).toInt(nullptr, 16);
    // Every descriptor begins with its own length, by which a reader steps to the next. The
    // configuration's 34 is the total from itself to the end: 9 for the configuration, 9 for the
    // interface, 9 for HID and 7 for the endpoint. It has to change along with any descriptor
    // added or resized here.
    return bytes({0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, v & 0xFF, v >> 8, p & 0xFF, p >> 8, 0x00,
                  0x01, 0x01, 0x02, 0x00, 0x01})
           + bytes({0x09, 0x02, 34, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32})
           + bytes({0x09, 0x04, 0x00, 0x00, 0x01, c, s, r, 0x00})
           + bytes({0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x40, 0x00})
           + bytes({0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x01});
}

// A USB device folder and its one interface's, with no device node: udev
// then makes none.
bool writeUsbDevice(const QString &sys, const QString &folder, const QByteArray &vendor,
                    const QByteArray &product, const QByteArray &interface, bool descriptors = true)
{
    const QString name = QFileInfo(folder).fileName();
    // The interface folder repeats the device's name with configuration 1 and interface 0, so 1-1
    // holds 1-1:1.0. writeDevice() builds the same name again to hang the HID device below it, and
    // the two must agree.
    const QString interface_folder = folder + '/' + name + ":1.0";
    QList<QPair<QString, QByteArray>> files{{"uevent", "DEVTYPE=usb_device\n"},
                                            {"idVendor", vendor + '\n'},
                                            {"idProduct", product + '\n'}};
    // Without this file udev cannot list the device's interfaces, which is what the row for a
    // bootloader of unknown interfaces needs.
    if (descriptors)
        files.append({"descriptors", usbDescriptors(vendor, product, interface)});
    // The chain stops at the first failure. Its order matters: each folder has to be written
    // before the subsystem link can be made inside it.
    return writeFolder(folder, files) && link(sys + "/bus/usb", folder + "/subsystem")
           && writeFolder(interface_folder, {{"uevent", "DEVTYPE=usb_interface\n"},
                                             {"bInterfaceNumber", "00\n"},
                                             {"bInterfaceClass", interface.mid(0, 2) + '\n'},
                                             {"bInterfaceSubClass", interface.mid(2, 2) + '\n'},
                                             {"bInterfaceProtocol", interface.mid(4, 2) + '\n'}})
           && link(sys + "/bus/usb", interface_folder + "/subsystem");
}

struct fake_paths
{
    // These are the names that udev and the test script use for a device, so they begin with
    // /devices and not with the temporary folder.
    QString hidraw, usb;  // devpaths (below /sys); usb is empty for a virtual HID device
};

// Writes the device under sys the way sysfs shows it: a root hub, the
// hub if any, the device, its interface, its HID device and the hidraw node.
bool writeDevice(const QString &sys, const fake_device &d, fake_paths &paths)
{
    // These folders are the targets of the subsystem links. udev takes a device's subsystem from
    // the last part of that target, so a link to bus/usb makes it "usb".
    for (const char *folder : {"bus/usb", "bus/hid", "class/hidraw", "class/misc"})
        if (!QDir().mkpath(sys + '/' + folder))
            return false;
    // The root hub is there in every tree, with a vendor id of its own, so a USB device always has
    // a parent of the hub class above it.
    const QString root_hub = sys + "/devices/pci0000:00/0000:00:14.0/usb1";
    if (!writeUsbDevice(sys, root_hub, "1d6b", "0002", "090000"))
        return false;
    // Without a hub the device itself sits at port 1-1. With one, the hub takes 1-1 and the device
    // moves to 1-1.2 below it, which makes the hub an ancestor of the hidraw node.
    QString usb = root_hub + "/1-1";
    if (!d.hub.isEmpty()) {
        if (!writeUsbDevice(sys, usb, d.hub, "0608", "090000"))
            return false;
        usb += "/1-1.2";
    }
    // This is the interface folder that writeUsbDevice() makes below. A virtual device replaces
    // it, because it has no interface.
    QString hid_parent = usb + '/' + QFileInfo(usb).fileName() + ":1.0";
    if (d.virtual_hid) {
        // The HID device keeps its name and ids and hangs below uhid instead. Only its parents
        // then show that it is no USB device.
        hid_parent = sys + "/devices/virtual/misc/uhid";
        if (!writeFolder(hid_parent, {{"uevent", "DEVNAME=uhid\n"}})
            || !link(sys + "/class/misc", hid_parent + "/subsystem"))
            return false;
    } else if (!writeUsbDevice(sys, usb, d.vendor, d.product, d.interface, d.usb_descriptors)) {
        return false;
    }
    // 0003 is the USB bus number. The HID folder writes the ids in upper case, unlike idVendor;
    // vendor 1234 and product 0049 give 0003:1234:0049.0001. A virtual device gets the same form,
    // which is how it claims to be a USB one.
    const QByteArray hid_name = "0003:" + d.vendor.toUpper() + ':' + d.product.toUpper() + ".0001";
    const QString hid = hid_parent + '/' + hid_name;
    const QString hidraw = hid + "/hidraw/hidraw0";
    // HID_ID pads each id to eight digits, as in 0003:00001234:00000049. The report descriptor is
    // written as raw bytes without a newline, since an extra byte would be read as another item.
    if (!writeFolder(hid, {{"uevent",
                            "HID_ID=0003:0000" + d.vendor.toUpper() + ":0000" + d.product.toUpper() + '\n'},
                           {"report_descriptor", d.descriptor}})
        || !link(sys + "/bus/hid", hid + "/subsystem")
        || !writeFolder(hidraw, {{"uevent", "DEVNAME=hidraw0\n"}})
        || !link(sys + "/class/hidraw", hidraw + "/subsystem") || !link(hid, hidraw + "/device"))
        return false;
    // Cutting off the length of `sys` leaves the leading slash, as in /devices/pci0000:00 and so
    // on.
    paths.hidraw = hidraw.mid(sys.size());
    // For a virtual device `usb` names a folder that was never written, so it must not be handed
    // to udev.
    paths.usb = d.virtual_hid ? QString() : usb.mid(sys.size());
    return true;
}

struct udev_run
{
    QString error;                      // the run itself failed
    QMap<QString, QStringList> output;  // per devpath, udevadm's lines
};

udev_run runUdev(const QString &sys, const QString &udev_dir, const QStringList &devpaths)
{
    udev_run run;
    QProcess p;
    // udev's messages about the rule and its report on the device may come on different channels.
    // Merging them lets complaints() and the error text see both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(UDEV_TEST_SCRIPT), QStringList{sys, udev_dir} + devpaths);
    // waitForFinished() is also false when the script could not be started, so a missing script
    // ends here as well as one that runs longer than 60 seconds.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // A script that timed out is still running. It is killed and waited for, so that it does
        // not outlive the test or hold on to the tree in the temporary folder.
        p.kill();
        p.waitForFinished(5000);
        run.error = QStringLiteral("udev_test.sh: exit %1, %2")
                        .arg(p.exitCode())
                        .arg(QString::fromLocal8Bit(p.readAll()));
        return run;
    }
    QString current;
    for (const QString &line : QString::fromLocal8Bit(p.readAll()).split('\n')) {
        // A line "== " followed by a devpath opens that device's part of the output. The key is
        // the text after the three characters, which has to equal the devpath passed in for
        // devices() to find it. Lines before the first such heading are kept under an empty key.
        if (line.startsWith(QLatin1String("== ")))
            current = line.mid(3);
        else
            run.output[current] << line;
    }
    return run;
}

// Whether udev's properties for the device carry the uaccess tag.
bool tagged(const QStringList &output)
{
    // CURRENT_TAGS holds the tags set by this event, while TAGS also keeps those of earlier ones.
    // The list has a colon on both sides of each tag, as in :seat:uaccess:, so the colons in the
    // search keep a longer tag name from matching. No such line means no tags.
    for (const QString &line : output)
        if (line.startsWith(QLatin1String("CURRENT_TAGS=")))
            return line.contains(QLatin1String(":uaccess:"));
    return false;
}

// udev's complaints about the rule file while it reads it: lines that begin
// with the file's path (what it does for a device begins with the device).
QStringList complaints(const QStringList &output)
{
    QStringList out;
    for (const QString &line : output)
        if (line.startsWith('/') && line.contains(QLatin1String("70-orvanta-tools.rules:")))
            out << line;
    return out;
}

QString ruleFile(const QString &udev_dir)
{
    return udev_dir + QStringLiteral("/rules.d/70-orvanta-tools.rules");
}

}  // namespace

void tst_udev_rule::initTestCase()
{
    // An unset variable fails the test instead of skipping it, so a run that was not set up cannot
    // pass unnoticed.
    udev_dir = qEnvironmentVariable("ORVANTA_UDEV_DIR");
    QVERIFY2(!udev_dir.isEmpty(), "ORVANTA_UDEV_DIR names the folder of the rule and helper under test");
    QVERIFY2(QFileInfo(ruleFile(udev_dir)).isFile(), qPrintable(ruleFile(udev_dir)));
    // isFile() would not be enough here: udev has to run the helper, so a file that lost its
    // execute permission must fail too.
    QVERIFY2(QFileInfo(udev_dir + "/orvanta-tools-hid-usage").isExecutable(), qPrintable(udev_dir));
    // Four digits show that the last text in kBootloaderIds matched; a text without a match would
    // leave this empty.
    QCOMPARE(kIds.vendor.size(), 4);
    // devices_data() takes entries 0 and 1 without checking the length.
    QVERIFY(kIds.bootloaders.size() >= 2);
}

void tst_udev_rule::descriptor_data()
{
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<bool>("upgrade");  // a collection the upgrade asks for
    QTest::addColumn<bool>("keys");
    // The text is compared whole, so a change of wording in the reader needs the same change here.
    // Every row with an error expects both flags to be false, even where a complete upgrade
    // collection comes before the fault.
    QTest::addColumn<QString>("error");  // empty: well formed

    const QByteArray app = kApplicationMode;
    // clang-format off
    QTest::newRow("application mode: 0xFFA0, usage 1")    << app                                                   << true  << false << "";
    QTest::newRow("bootloader: 0xFFAA, usage 1")          << kBootloader                                           << true  << false << "";
    QTest::newRow("after other collections")              << kConsumer + kMouse + app                              << true  << false << "";
    // The low two bits of an item's first byte give its data length, and the value 3 means 4
    // bytes. 07 is thus the same Usage Page item as 05 and 06, with the page 0x0000FFA0.
    QTest::newRow("usage page in a 4-byte item")          << bytes({0x07, 0xA0, 0xFF, 0x00, 0x00, 0x09, 0x01, 0xA1, 0x01, 0xC0}) << true << false << "";
    // A 4-byte usage carries its own page in the high half: 0xFFA00001 is usage 1 on page 0xFFA0.
    // It overrides the current page, which is 1 here.
    QTest::newRow("usage with its page in 4 bytes")       << bytes({0x05, 0x01, 0x0B, 0x01, 0x00, 0xA0, 0xFF, 0xA1, 0x01, 0xC0}) << true << false << "";
    // A short usage gets its page when the collection opens, not where the usage stands, so a page
    // set after it still counts.
    QTest::newRow("usage before its usage page")          << bytes({0x09, 0x01, 0x06, 0xA0, 0xFF, 0xA1, 0x01, 0xC0}) << true << false << "";
    // Push saves page 0xFFA0, page 1 replaces it, and Pop brings 0xFFA0 back before the usage. A
    // reader that ignored the stack would see usage 1 on page 1.
    QTest::newRow("page restored by Pop")                 << bytes({0x06, 0xA0, 0xFF, 0xA4, 0x05, 0x01, 0xB4, 0x09, 0x01, 0xA1, 0x01, 0xC0}) << true << false << "";
    // FE starts a long item, followed by its data length 1, its tag and one data byte. That byte
    // is C0, which would count as an End Collection without its Collection if it were read as an
    // item.
    QTest::newRow("long item skipped by its length")      << bytes({0xFE, 0x01, 0x00, 0xC0}) + app                 << true  << false << "";
    // The limit itself is still accepted; the last row, one byte longer, is refused.
    QTest::newRow("4096 bytes")                           << padded(app, 4096)                                     << true  << false << "";
    QTest::newRow("0xFFA0 with another usage")            << collection(dc::kAppUsagePage, 2)                      << false << false << "";
    QTest::newRow("another vendor-defined page")          << collection(0xFF00, 1)                                 << false << false << "";
    // The inner collection is complete and has the right page and usage, but it stands inside one
    // of page 0xFF00. Only a top-level collection counts.
    QTest::newRow("0xFFA0 not at the top")                << bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}) + app + bytes({0xC0}) << false << false << "";
    QTest::newRow("0xFFA0 as a physical collection")      << collection(dc::kAppUsagePage, dc::kUsage, 0x00)       << false << false << "";
    QTest::newRow("0xFFA0 collection without a usage")    << bytes({0x06, 0xA0, 0xFF, 0xA1, 0x01, 0xC0})           << false << false << "";
    // A 4-byte item's data: read as 3 bytes, its last would open the collection.
    QTest::newRow("a 4-byte item's data is no item")      << bytes({0x06, 0xA0, 0xFF, 0x09, 0x01, 0x27, 0x00, 0x00, 0x00, 0xA1, 0x01, 0xC0}) << false << false << "";
    // The 8 data bytes are the opening of the application-mode collection. Read as items, they
    // would open it and leave it unclosed.
    QTest::newRow("a long item's data is no item")        << bytes({0xFE, 0x08, 0x00}) + app.left(8) + kConsumer   << false << false << "";
    QTest::newRow("boot keyboard")                        << kKeyboard                                             << false << true  << "";
    QTest::newRow("boot mouse")                           << kMouse                                                << false << false << "";
    QTest::newRow("0xFFA0 beside keys (n-key rollover)")  << kConsumer + kNkroKeys + app                           << true  << true  << "";
    // Keys are found by the page of the input field, here 7, and not by the collection around it.
    QTest::newRow("keys in a vendor-defined collection")  << bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x75, 0x08, 0x95, 0x06, 0x81, 0x00, 0xC0}) << false << true << "";
    // 1B and 2B are Usage Minimum and Maximum with 4 bytes of data: 0x00070000 to 0x00070065. The
    // current page stays 0xFF00, so only the high halves show that these are keys.
    QTest::newRow("key usages with their page in 4 bytes")<< bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x1B, 0x00, 0x00, 0x07, 0x00, 0x2B, 0x65, 0x00, 0x07, 0x00, 0x75, 0x08, 0x95, 0x06, 0x81, 0x00, 0xC0}) << false << true << "";
    // The kernel keeps a usage page's low 16 bits (complete_usage): 0x00010007 is the keyboard's.
    QTest::newRow("keys under a 4-byte usage page 0x00010007")<< bytes({0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x07, 0x07, 0x00, 0x01, 0x00, 0x19, 0x00, 0x29, 0x65, 0x75, 0x08, 0x95, 0x06, 0x81, 0x00, 0xC0}) << true << true << "";
    // 91 is an Output item: the data goes from the computer to the device. The keyboard page alone
    // does not make a device report keys.
    QTest::newRow("LED output on the keyboard's own page")<< bytes({0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x05, 0x07, 0x75, 0x08, 0x95, 0x01, 0x91, 0x02, 0xC0}) << true << false << "";

    QTest::newRow("empty")                                << QByteArray()                                          << false << false << "empty";
    QTest::newRow("2-byte item cut short")                << bytes({0x06, 0xA0})                                   << false << false << "an item runs past the end";
    QTest::newRow("4-byte item cut short")                << bytes({0x0B, 0x01, 0x00, 0xA0})                       << false << false << "an item runs past the end";
    // The one byte cut off is the closing C0, so every item is whole and only the nesting is
    // wrong.
    QTest::newRow("cut inside the collection")            << app.left(app.size() - 1)                              << false << false << "a collection is not closed";
    QTest::newRow("long item cut short")                  << app + bytes({0xFE, 0x05, 0x00, 0x01, 0x02})           << false << false << "a long item runs past the end";
    // A long item needs a length byte and a tag byte before its data. Here the tag is missing, so
    // the reader must check the header before it uses the length.
    QTest::newRow("long item's header cut short")         << app + bytes({0xFE, 0x05})                             << false << false << "a long item runs past the end";
    QTest::newRow("End Collection first")                 << bytes({0xC0}) + app                                   << false << false << "an End Collection without its Collection";
    QTest::newRow("Pop without Push")                     << bytes({0xB4}) + app                                   << false << false << "a Pop without its Push";
    // The fifth Push is already the error, whether or not a Pop follows.
    QTest::newRow("Push deeper than the kernel's 4")      << bytes({0xA4, 0xA4, 0xA4, 0xA4, 0xA4}) + app           << false << false << "Push deeper than 4";
    QTest::newRow("4097 bytes")                           << padded(app, 4097)                                     << false << false << "larger than 4096 bytes";
    // clang-format on
}

void tst_udev_rule::descriptor()
{
    QFETCH(QByteArray, descriptor);
    QFETCH(bool, upgrade);
    QFETCH(bool, keys);
    QFETCH(QString, error);
    // A buffer of exactly the descriptor's size, so that the sanitizer sees
    // a read past its end.
    const size_t size = size_t(descriptor.size());
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    std::copy(descriptor.cbegin(), descriptor.cend(), data.get());
    const hid_usage::descriptor_facts facts = hid_usage::readReportDescriptor(data.get(), size);
    // A null error means the descriptor is well formed. It is turned into an empty string so that
    // one column serves both cases and a mismatch prints the text.
    QCOMPARE(QString::fromLatin1(facts.error ? facts.error : ""), error);
    QCOMPARE(facts.upgrade_collection, upgrade);
    QCOMPARE(facts.reports_keys, keys);
}

void tst_udev_rule::devices_data()
{
    QTest::addColumn<fake_device>("device");
    // Only a part of the helper's output has to match, so a row names the one line that matters to
    // it and the helper may print others.
    QTest::addColumn<QString>("helper");  // in what the helper prints on the node, alone
    QTest::addColumn<bool>("hidraw");     // the hidraw node gets uaccess
    QTest::addColumn<bool>("usb");        // the USB device node gets uaccess

    // Rows named ff12 and ff13 take their product ids by position, so they follow the order in
    // kBootloaderIds.
    const QByteArray vendor = kIds.vendor, ff12 = kIds.bootloaders[0], ff13 = kIds.bootloaders[1];
    // Starts from the default device and applies the row's change at once. The rows' lambdas can
    // therefore capture the ids above by reference.
    const auto device = [](std::function<void(fake_device &)> change) {
        fake_device d;
        change(d);
        return d;
    };
    // clang-format off
    QTest::newRow("keyboard's boot interface")                 << device([](fake_device &d) { d.interface = "030101"; d.descriptor = kKeyboard; })               << "ORVANTA_TOOLS_HID_KEYS=1\n"         << false << false;
    QTest::newRow("mouse's boot interface")                    << device([](fake_device &d) { d.interface = "030102"; d.descriptor = kMouse; })                  << "ORVANTA_TOOLS_USB_INTERFACE=030102\n" << false << false;
    // The helper does find the upgrade collection here, yet the node must stay without uaccess.
    // Finding the collection is not enough for the rule to tag a node.
    QTest::newRow("boot keyboard interface with 0xFFA0 too")   << device([](fake_device &d) { d.interface = "030101"; d.descriptor = kKeyboard + kApplicationMode; }) << "ORVANTA_TOOLS_HID_UPGRADE=1\n"   << false << false;
    QTest::newRow("boot mouse interface with 0xFFA0 too")      << device([](fake_device &d) { d.interface = "030102"; d.descriptor = kMouse + kApplicationMode; }) << "ORVANTA_TOOLS_HID_UPGRADE=1\n"     << false << false;
    // The interface is 030000, not a boot keyboard, so the keys can be seen only in the report
    // descriptor.
    QTest::newRow("0xFFA0 beside keys (n-key rollover)")       << device([](fake_device &d) { d.descriptor = kConsumer + kNkroKeys + kApplicationMode; })       << "ORVANTA_TOOLS_HID_KEYS=1\n"         << false << false;
    QTest::newRow("application mode: 0xFFA0")                  << device([](fake_device &d) { d.descriptor = kConsumer + kApplicationMode; })                   << "ORVANTA_TOOLS_HID_UPGRADE=1\n"      << true  << false;
    // The bootloader's usage page under the application's product id opens the hidraw node alone;
    // the USB device node also depends on the product id.
    QTest::newRow("0xFFAA")                                    << device([](fake_device &d) { d.descriptor = kBootloader; })                                    << "ORVANTA_TOOLS_HID_UPGRADE=1\n"      << true  << false;
    QTest::newRow("bootloader ff12")                           << device([&](fake_device &d) { d.product = ff12; d.descriptor = kBootloader; })                 << "ORVANTA_TOOLS_HID_UPGRADE=1\n"      << true  << true;
    QTest::newRow("bootloader ff13")                           << device([&](fake_device &d) { d.product = ff13; d.descriptor = kBootloader; })                 << "ORVANTA_TOOLS_HID_UPGRADE=1\n"      << true  << true;
    // udev cannot learn which other interfaces the device has, so the USB node, which would open
    // all of them, gets no tag. The hidraw node belongs to one known interface and still does.
    QTest::newRow("bootloader of unknown interfaces")          << device([&](fake_device &d) { d.product = ff12; d.descriptor = kBootloader; d.usb_descriptors = false; }) << "ORVANTA_TOOLS_HID_UPGRADE=1\n" << true << false;
    QTest::newRow("bootloader id with a boot keyboard")        << device([&](fake_device &d) { d.product = ff12; d.interface = "030101"; d.descriptor = kKeyboard; }) << "ORVANTA_TOOLS_HID_KEYS=1\n"   << false << false;
    QTest::newRow("0xFFA0 with another usage")                 << device([](fake_device &d) { d.descriptor = collection(dc::kAppUsagePage, 2); })               << "ORVANTA_TOOLS_HID_UPGRADE=0\n"      << false << false;
    QTest::newRow("another vendor, the same usage page")       << device([](fake_device &d) { d.vendor = "1234"; })                                             << "ORVANTA_TOOLS_USB_VENDOR=1234\n"    << false << false;
    QTest::newRow("another vendor's ff12")                     << device([&](fake_device &d) { d.vendor = "1234"; d.product = ff12; d.descriptor = kBootloader; }) << "ORVANTA_TOOLS_USB_VENDOR=1234\n" << false << false;
    // The hub above carries the vendor's id. A rule that matched any parent's attributes would
    // take this device for the vendor's own.
    QTest::newRow("another vendor behind the vendor's hub")    << device([&](fake_device &d) { d.vendor = "1234"; d.hub = vendor; })                            << "ORVANTA_TOOLS_USB_VENDOR=1234\n"    << false << false;
    QTest::newRow("another vendor's ff12 behind its hub")      << device([&](fake_device &d) { d.vendor = "1234"; d.product = ff12; d.hub = vendor; d.descriptor = kBootloader; }) << "ORVANTA_TOOLS_USB_VENDOR=1234\n" << false << false;
    // The reverse case: a foreign hub in between must not hide the device's own vendor id, which
    // is the nearest one above the interface.
    QTest::newRow("the device behind another vendor's hub")    << device([](fake_device &d) { d.hub = "05e3"; })                                                << QString::fromLatin1("ORVANTA_TOOLS_USB_VENDOR=" + vendor + "\n") << true << false;
    // The message carries no ORVANTA_TOOLS_ property, so devices() expects the helper to exit with
    // 1 here, as in the rows with a faulty descriptor.
    QTest::newRow("virtual HID device claiming the ids")       << device([](fake_device &d) { d.virtual_hid = true; })                                          << "not a USB interface"                << false << false;
    QTest::newRow("descriptor cut inside an item")             << device([](fake_device &d) { d.descriptor = kApplicationMode.left(2); })                       << "an item runs past the end"          << false << false;
    QTest::newRow("descriptor not well formed")                << device([](fake_device &d) { d.descriptor = bytes({0xC0}) + kApplicationMode; })              << "an End Collection without its Collection" << false << false;
    QTest::newRow("0xFFA0 beside keys under page 0x00010007")  << device([](fake_device &d) { d.descriptor = bytes({0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x07, 0x07, 0x00, 0x01, 0x00, 0x19, 0x00, 0x29, 0x65, 0x75, 0x08, 0x95, 0x06, 0x81, 0x00, 0xC0}); }) << "ORVANTA_TOOLS_HID_KEYS=1\n" << false << false;
    QTest::newRow("descriptor of 4096 bytes")                  << device([](fake_device &d) { d.descriptor = padded(kApplicationMode, 4096); })                 << "ORVANTA_TOOLS_HID_UPGRADE=1\n"      << true  << false;
    // One byte over the limit has to end in an error. Reading only the first 4096 bytes could miss
    // items that come after them.
    QTest::newRow("descriptor of 4097 bytes")                  << device([](fake_device &d) { d.descriptor = padded(kApplicationMode, 4097); })                 << "report_descriptor: larger than 4096 bytes" << false << false;
    // clang-format on
}

void tst_udev_rule::devices()
{
    QFETCH(fake_device, device);
    QFETCH(QString, helper);
    QFETCH(bool, hidraw);
    QFETCH(bool, usb);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sys = dir.filePath("sys");
    fake_paths paths;
    QVERIFY2(writeDevice(sys, device, paths), "the fake device's tree");

    // The helper alone on the node, as udev calls it.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The helper gets the full path in the temporary folder, because this call runs outside the
    // script's mount namespace.
    p.start(udev_dir + "/orvanta-tools-hid-usage", {sys + paths.hidraw});
    QVERIFY(p.waitForFinished(10000));
    const QString said = QString::fromLocal8Bit(p.readAll());
    QVERIFY2(said.contains(helper), qPrintable(said));
    // Printing properties and exiting with 0 must go together. A run that gives only a message,
    // such as "not a USB interface", has to exit with 1.
    QCOMPARE(p.exitCode(), said.contains(QLatin1String("ORVANTA_TOOLS_")) ? 0 : 1);

    // The rule, run by udev.
    QStringList devpaths{paths.hidraw};
    // A virtual device has no USB node, so only its hidraw node is tested.
    if (!paths.usb.isEmpty())
        devpaths << paths.usb;
    const udev_run run = runUdev(sys, udev_dir, devpaths);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    for (const QString &devpath : devpaths) {
        // A devpath without output gives an empty list, which the check for SUBSYSTEM below turns
        // into a failure.
        const QStringList &output = run.output.value(devpath);
        QVERIFY2(complaints(output).isEmpty(), qPrintable(complaints(output).join('\n')));
        // Proves that udev really loaded the device as the right kind. Without this, empty output
        // would count as "not tagged", and every row that expects no uaccess would pass.
        QVERIFY2(output.contains(QLatin1String("SUBSYSTEM=") + (devpath == paths.usb ? "usb" : "hidraw")),
                 qPrintable(devpath + ":\n" + output.join('\n')));
        // Compared in both directions, so a tag that should not be there fails the row just as a
        // missing one does.
        QVERIFY2(tagged(output) == (devpath == paths.usb ? usb : hidraw),
                 qPrintable(devpath + ":\n" + output.join('\n')));
    }
}

// The rule matches the device's own attributes only: no key that would
// also match a parent (a hub of the vendor above another maker's device),
// and no mode, group or owner that would give the device to everyone.
void tst_udev_rule::ruleKeys()
{
    QFile f(ruleFile(udev_dir));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The word boundaries keep the singular keys allowed: ATTR, SUBSYSTEM and TAG match the device
    // itself, while ATTRS, SUBSYSTEMS and TAGS also search its parents.
    const QRegularExpression forbidden(
        QStringLiteral("\\b(ATTRS|SUBSYSTEMS|KERNELS|DRIVERS|TAGS|MODE|GROUP|OWNER)\\b"));
    int rules = 0;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        // Comment lines are skipped, so the rule file may mention a forbidden key in its
        // explanations. Each line is checked by itself, so a rule continued over several lines is
        // covered in full.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ++rules;
        QVERIFY2(!forbidden.match(line).hasMatch(), qPrintable(line));
    }
    // A file that is empty or holds only comments would otherwise pass without a single check.
    QVERIFY(rules > 0);
}

// Runs the tests under a QCoreApplication, so they need no display. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_udev_rule)
#include "tst_udev_rule.moc"
