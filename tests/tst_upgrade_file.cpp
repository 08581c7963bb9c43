// Reading update.bin: the reader on its own and through the window, which
// looks for the file next to its program file (this test's own folder).

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

#include <cstring>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <zlib.h>

#include "posix_only.h"
#include "ui/tools.h"
#include "upgrade/upgrade_file.h"
#include "upgrade_fixture.h"

using upgrade_file::read_status;
Q_DECLARE_METATYPE(read_status)

namespace {

// What stands at the update.bin path: anything but a regular file (or a
// link to one) is refused at once, without blocking on a FIFO.
enum class setup { File, NoFile, Directory, Fifo, Socket, DeviceNode, LinkToFifo, LinkToFile };

const QString kPrevious = QStringLiteral("previous text");
const QString kTag0 = QStringLiteral("TRV-KOB-V1.1.0.0");
const QString kTag1 = QStringLiteral("TRV-KOB-V1.1.0.1");

QString updatePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/update.bin");
}

void removeUpdateFile()
{
    QFile::remove(updatePath());
    QDir().rmdir(updatePath());
}

#ifndef Q_OS_WIN
// A listening Unix socket at `path`.
bool bindSocket(const QByteArray &path, int &fd)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
           && ::listen(fd, 1) == 0;
}
#endif

// A payload area of "123456789" and then 'x' up to its end.
QByteArray crcArea()
{
    return QByteArray("123456789") + QByteArray(65819 - 9, 'x');
}

QByteArray validFile(const QString &ident, qint64 payloadSize = 100)
{
    return fixture::updateFile(4118, ident, payloadSize);
}

}  // namespace

Q_DECLARE_METATYPE(setup)

class tst_upgrade_file : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void read_data();
    void read();
    void replacedFileIsReadAnew();
    void payloadCrc_data();
    void payloadCrc();

private:
    tools *window = nullptr;
};

void tst_upgrade_file::initTestCase()
{
    window = new tools;
    QCOMPARE(window->tagMatched(), 0);
    QVERIFY(window->identText().isEmpty());
}

void tst_upgrade_file::cleanupTestCase()
{
    delete window;
    removeUpdateFile();
}

void tst_upgrade_file::read_data()
{
    // clang-format off
    QTest::addColumn<setup>("how");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<read_status>("status");
    QTest::addColumn<int>("tagMatched");
    QTest::addColumn<QString>("identText");
    // A null label: the label keeps its previous text.
    QTest::addColumn<QString>("label");

    const QByteArray good = validFile(kTag0 + "-2.05");
    const QString keep;

    // Rows with a tag come before rows without one: each read starts afresh.
    QTest::newRow("first tag with version") << setup::File << good << read_status::Ok << 1 << kTag0 << "Ver:_2.05";
    QTest::newRow("no file") << setup::NoFile << QByteArray() << read_status::NotFound << 0 << QString() << keep;
    QTest::newRow("a folder in its place") << setup::Directory << QByteArray() << read_status::Unreadable << 0 << QString() << keep;
    QTest::newRow("a FIFO in its place") << setup::Fifo << QByteArray() << read_status::Unreadable << 0 << QString() << keep;
    QTest::newRow("a socket in its place") << setup::Socket << QByteArray() << read_status::Unreadable << 0 << QString() << keep;
    QTest::newRow("a link to a device node") << setup::DeviceNode << QByteArray() << read_status::Unreadable << 0 << QString() << keep;
    QTest::newRow("a link to a FIFO") << setup::LinkToFifo << QByteArray() << read_status::Unreadable << 0 << QString() << keep;
    QTest::newRow("a link to a good file") << setup::LinkToFile << good << read_status::Ok << 1 << kTag0 << "Ver:_2.05";
    QTest::newRow("67199 bytes") << setup::File << good.left(67199) << read_status::WrongSize << 0 << QString() << keep;
    QTest::newRow("67201 bytes") << setup::File << good + '\x16' << read_status::WrongSize << 0 << QString() << keep;
    QTest::newRow("empty file") << setup::File << QByteArray("") << read_status::WrongSize << 0 << QString() << keep;
    QTest::newRow("second tag with version") << setup::File << validFile(kTag1 + " 2.05") << read_status::Ok << 1 << kTag1 << "Ver:_2.05";
    QTest::newRow("all zeros") << setup::File << QByteArray(67200, '\0') << read_status::WrongImageCode << 0 << ""
                               << "";
    QTest::newRow("4118 with a non-zero high half") << setup::File << fixture::updateFile(4118 + (qint64(1) << 32), kTag1 + "_3.00", 10) << read_status::WrongImageCode << 1 << kTag1 << "Ver:_3.00";
    QTest::newRow("first tag in lower case") << setup::File << validFile("trv-kob-v1.1.0.0-2.05") << read_status::Ok << 0 << "trv-kob-v1.1.0.0-2.05"
                                             << "trv-kob-v1.1.0.0-2.05";
    QTest::newRow("shorter than a tag") << setup::File << validFile("TRV-KOB-V1.1.0.") << read_status::Ok << 0 << "TRV-KOB-V1.1.0."
                                        << "TRV-KOB-V1.1.0.";
    QTest::newRow("tag and separator only") << setup::File << validFile(kTag0 + "-") << read_status::Ok << 1 << kTag0 << "Ver:_";
    // The payload size behind the field is 0x28, a '(' if read as a unit.
    QTest::newRow("no 0 unit in 30 units") << setup::File << validFile("0123456789abcdefghijklmnopqrst", 0x28) << read_status::Ok << 0 << "0123456789abcdefghijklmnopqrst"
                                           << "0123456789abcdefghijklmnopqrst";
    QTest::newRow("units after the 0 unit") << setup::File << validFile(QStringLiteral("ABC") + QChar(0) + "DEF") << read_status::Ok << 0 << "ABC"
                                            << "ABC";
    QTest::newRow("units above 0xff") << setup::File << validFile(QString::fromUtf8("固件 ÿ€")) << read_status::Ok << 0 << QString::fromUtf8("固件 ÿ€") << QString::fromUtf8("固件 ÿ€");
    QTest::newRow("payload size -1") << setup::File << validFile(kTag0 + "-2.05", -1) << read_status::PayloadSizeOutOfRange << 1 << kTag0 << "Ver:_2.05";
    // An empty image could only erase the device.
    QTest::newRow("payload size 0") << setup::File << validFile(kTag0 + "-2.05", 0) << read_status::PayloadSizeOutOfRange << 1 << kTag0 << "Ver:_2.05";
    QTest::newRow("payload size 1") << setup::File << validFile(kTag0 + "-2.05", 1) << read_status::Ok << 1 << kTag0 << "Ver:_2.05";
    QTest::newRow("payload size 65819") << setup::File << validFile(kTag0 + "-2.05", 65819) << read_status::Ok << 1 << kTag0 << "Ver:_2.05";
    QTest::newRow("payload size 65820") << setup::File << validFile("custom", 65820) << read_status::PayloadSizeOutOfRange << 0 << "custom"
                                        << "custom";
    QTest::newRow("payload size with a high half") << setup::File << validFile("custom", qint64(1) << 32) << read_status::PayloadSizeOutOfRange << 0 << "custom"
                                                   << "custom";
    // clang-format on
}

void tst_upgrade_file::read()
{
    QFETCH(setup, how);
    QFETCH(QByteArray, file);
    QFETCH(read_status, status);
    QFETCH(int, tagMatched);
    QFETCH(QString, identText);
    QFETCH(QString, label);

    removeUpdateFile();
    QTemporaryDir elsewhere;
    int socketFd = -1;
    const QByteArray path = QFile::encodeName(updatePath());
    const QString fifo = elsewhere.filePath("fifo");
    switch (how) {
    case setup::File:
        QVERIFY(fixture::writeFile(updatePath(), file));
        break;
    case setup::NoFile:
        break;
    case setup::Directory:
        QVERIFY(QDir().mkdir(updatePath()));
        break;
#ifdef Q_OS_WIN
    case setup::Fifo:
    case setup::Socket:
    case setup::DeviceNode:
    case setup::LinkToFifo:
        Q_UNUSED(fifo)
        Q_UNUSED(path)
        Q_UNUSED(socketFd)
        POSIX_ONLY("a FIFO, a socket or a device node at the update.bin path");
        break;
#else
    case setup::Fifo:
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        break;
    case setup::Socket:
        QVERIFY(bindSocket(path, socketFd));
        break;
    case setup::DeviceNode:
        QVERIFY(QFile::link("/dev/null", updatePath()));
        break;
    case setup::LinkToFifo:
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(fifo, updatePath()));
        break;
#endif
    case setup::LinkToFile:
        // QFile::link makes a shortcut there, not a link the reader follows.
        POSIX_ONLY("a symbolic link at the update.bin path");
        QVERIFY(fixture::writeFile(elsewhere.filePath("real.bin"), file));
        QVERIFY(QFile::link(elsewhere.filePath("real.bin"), updatePath()));
        break;
    }

    // The reader replaces the image only when the size is right.
    upgrade_image image;
    std::memset(static_cast<void *>(&image), 0xab, sizeof image);
    const upgrade_file::read_result result = upgrade_file::readImage(updatePath(), image);
    QCOMPARE(result.status, status);
    if (how == setup::File || how == setup::LinkToFile)
        QCOMPARE(result.file_size, qint64(file.size()));
    if (result.imageRead())
        QVERIFY(std::memcmp(&image, file.constData(), sizeof image) == 0);
    else
        QVERIFY(std::all_of(reinterpret_cast<const uchar *>(&image),
                            reinterpret_cast<const uchar *>(&image) + sizeof image,
                            [](uchar c) { return c == 0xab; }));
    QCOMPARE(upgrade_file::reasonText(result).isEmpty(), status == read_status::Ok);
#ifndef Q_OS_WIN
    if (socketFd >= 0)
        ::close(socketFd);
#endif

    // The window.
    QLabel *fversion = window->form().lb_fversion;
    fversion->setText(kPrevious);
    QCOMPARE(window->readUpgradeFile(), status == read_status::Ok);
    QCOMPARE(fversion->text(), label.isNull() ? kPrevious : label);
    if (result.imageRead()) {
        QCOMPARE(window->tagMatched(), tagMatched);
        QCOMPARE(window->identText(), identText);
        QVERIFY(std::memcmp(&window->upgradeImage(), file.constData(), sizeof image) == 0);
    }
}

void tst_upgrade_file::replacedFileIsReadAnew()
{
    removeUpdateFile();
    QByteArray first = fixture::updateFile(4118, kTag0 + "-1.00", 4, "AAAA");
    QVERIFY(fixture::writeFile(updatePath(), first));
    QVERIFY(window->readUpgradeFile());
    QCOMPARE(window->form().lb_fversion->text(), QStringLiteral("Ver:_1.00"));

    QByteArray second = fixture::updateFile(4118, "other board 7", 3, "BBB");
    QVERIFY(fixture::writeFile(updatePath(), second));
    QVERIFY(window->readUpgradeFile());
    QCOMPARE(window->form().lb_fversion->text(), QStringLiteral("other board 7"));
    QCOMPARE(window->tagMatched(), 0);
    QCOMPARE(window->identText(), QStringLiteral("other board 7"));
    QCOMPARE(window->upgradeImage().payloadSize(), qint64(3));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(window->upgradeImage().payload), 4),
             QByteArray("BBB\0", 4));

    // Taken away again: the read fails and the label stays.
    removeUpdateFile();
    QVERIFY(!window->readUpgradeFile());
    QCOMPARE(window->form().lb_fversion->text(), QStringLiteral("other board 7"));
}

void tst_upgrade_file::payloadCrc_data()
{
    // clang-format off
    QTest::addColumn<qint64>("payloadSize");
    QTest::addColumn<bool>("inRange");
    QTest::addColumn<quint32>("crc");

    const QByteArray area = crcArea();
    const auto whole = quint32(crc32(0, reinterpret_cast<const Bytef *>(area.constData()), 65819));

    QTest::newRow("check string") << qint64(9) << true << quint32(0xcbf43926);
    QTest::newRow("empty") << qint64(0) << false << quint32(0);
    QTest::newRow("one byte") << qint64(1) << true << quint32(0x83dcefb7);
    QTest::newRow("whole area") << qint64(65819) << true << whole;
    QTest::newRow("-1") << qint64(-1) << false << quint32(0);
    QTest::newRow("65820") << qint64(65820) << false << quint32(0);
    // clang-format on
}

void tst_upgrade_file::payloadCrc()
{
    QFETCH(qint64, payloadSize);
    QFETCH(bool, inRange);
    QFETCH(quint32, crc);

    const QByteArray file = fixture::updateFile(4118, "x", payloadSize, crcArea());
    upgrade_image image;
    std::memcpy(static_cast<void *>(&image), file.constData(), sizeof image);
    const std::optional<uint32_t> got = upgrade_file::payloadCrc(image);
    QCOMPARE(got.has_value(), inRange);
    if (inRange)
        QCOMPARE(*got, crc);
}

QTEST_MAIN(tst_upgrade_file)
#include "tst_upgrade_file.moc"
