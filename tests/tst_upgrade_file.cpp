// Reading update.bin: the reader on its own and through the window, which
// looks for the file next to its program file (this test's own folder) and
// then in the user's and the machine's places; the documents that name
// those places.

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
#include "update_places.h"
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
    void searchOrder_data();
    void searchOrder();
    void noPlaceWithoutProgramFolder();
    void documentsNameThePlaces_data();
    void documentsNameThePlaces();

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

void tst_upgrade_file::searchOrder_data()
{
    QTest::addColumn<int>("index");
    for (const update_places::row &r : update_places::kRows)
        QTest::newRow(r.name) << int(&r - update_places::kRows);
}

// Which file the window takes when several places hold one, with the
// user's place from XDG_DATA_HOME and HOME (update_places.h, the rows
// tst_hidfw_run runs hidfw on); where it says it looked when none does.
void tst_upgrade_file::searchOrder()
{
    QFETCH(int, index);
    const update_places::row &r = update_places::kRows[index];
    if (const char *why = update_places::cannotRunHere(r))
        QSKIP(why);
    removeUpdateFile();
    QTemporaryDir base;
    const update_places::layout l =
        update_places::lay(r, QDir(base.path()).canonicalPath(), QCoreApplication::applicationDirPath());
    QVERIFY(l.write(r));

    // The row's environment and working directory, under a UTF-8 locale,
    // all given back at the end.
    struct restore
    {
        QByteArray xdg = qgetenv("XDG_DATA_HOME"), home = qgetenv("HOME");
        bool had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME"),
             had_home = qEnvironmentVariableIsSet("HOME");
        QString cwd = QDir::currentPath();
        QTextCodec *codec = QTextCodec::codecForLocale();
        ~restore()
        {
            had_xdg ? qputenv("XDG_DATA_HOME", xdg) : qunsetenv("XDG_DATA_HOME");
            had_home ? qputenv("HOME", home) : qunsetenv("HOME");
            QDir::setCurrent(cwd);
            QTextCodec::setCodecForLocale(codec);
            removeUpdateFile();
        }
    } restored;
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    l.applyHere();
    QVERIFY(QDir::setCurrent(l.work));

    const upgrade_file::file_search search = upgrade_file::findUpdateFile();
    QCOMPARE(search.places, l.places);
    QCOMPARE(search.taken, l.taken);

    // The window shows the taken file's identification as its version, and
    // when none is taken, names the places on stderr.
    QLabel *fversion = window->form().lb_fversion;
    fversion->setText(kPrevious);
#ifndef Q_OS_WIN
    // On Linux the window names the places on its stderr.
    if (l.taken.isEmpty()) {
        QString said =
            "orvanta_tools: no update.bin found; looked for " + l.places.join(", ") + ", in this order";
        if (r.held & update_places::WorkingDir)
            said +=
                "; the update.bin in the working directory is never taken: put it into one of those places";
        QTest::ignoreMessage(QtWarningMsg, qPrintable(said));
    }
#endif
    QVERIFY(!window->readUpgradeFile());  // every file is refused for its image code
    QCOMPARE(fversion->text(), l.taken.isEmpty() ? kPrevious : update_places::identOf(r.taken));
}

// A program folder whose name did not survive the locale: no place at all,
// not the user's or the machine's in its stead, and never the working
// directory (a relative "update.bin").
void tst_upgrade_file::noPlaceWithoutProgramFolder()
{
    const upgrade_file::place_environment env{"/data", "/home/ann"};
    QVERIFY(upgrade_file::updateFilePlaces(QString(), env).isEmpty());
    QVERIFY(upgrade_file::findUpdateFile(QStringList()).taken.isEmpty());
    QCOMPARE(upgrade_file::updateFilePlaces("/opt/tool", env).value(0), QString("/opt/tool/update.bin"));
}

void tst_upgrade_file::documentsNameThePlaces_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("section");  // the line that begins it; it ends at the next of its kind
    QTest::newRow("README: install on Linux") << "README.md"
                                              << "## Install on Linux";
    QTest::newRow("the window's manual page: FILES") << "packaging/linux/orvanta_tools.1.in"
                                                     << ".SH FILES";
}

// The documents name the places where the package's programs look for
// update.bin in the search's order, and tell no one to put a file into the
// package's own folder.
void tst_upgrade_file::documentsNameThePlaces()
{
#ifdef Q_OS_WIN
    QSKIP("the Linux package's documents");
#else
    QFETCH(QString, document);
    QFETCH(QString, section);
    const QString programs = "/usr/lib/orvanta-tools";
    // The places for the package's programs, with XDG_DATA_HOME set and
    // without it, written as the documents write them.
    const QStringList withXdg = upgrade_file::updateFilePlaces(programs, {"/XDG", "/HOME"});
    const QStringList withoutXdg = upgrade_file::updateFilePlaces(programs, {"", "/HOME"});
    QCOMPARE(withXdg.size(), 3);
    QStringList folders;
    for (const QString &place : {withXdg[0], withXdg[1], withoutXdg[1], withXdg[2]})
        folders << QFileInfo(place).path().replace("/XDG", "$XDG_DATA_HOME").replace("/HOME", "~");

    const QString text =
        QString::fromUtf8(fixture::readFile(QStringLiteral(ORVANTA_SOURCE_DIR "/") + document));
    const int from = text.indexOf(QRegularExpression("^" + QRegularExpression::escape(section) + "$",
                                                     QRegularExpression::MultilineOption));
    QVERIFY2(from >= 0, qPrintable(document + ": no " + section));
    const QString kind = section.left(section.indexOf(' ') + 1);
    const int to = text.indexOf("\n" + kind, from + 1);
    // Markdown's code marks and roff's \- and \(ti aside.
    const QString part =
        text.mid(from, to < 0 ? -1 : to - from).remove('`').replace("\\-", "-").replace("\\(ti", "~");
    int at = 0;
    for (const QString &folder : folders) {
        const int found = part.indexOf(folder, at);
        QVERIFY2(found >= 0,
                 qPrintable(
                     QStringLiteral("%1: %2 is not named after %3").arg(document, folder, part.mid(at, 60))));
        at = found + folder.size();
    }
    for (const QString &line : part.split('\n'))
        QVERIFY2(!(line.contains(QRegularExpression("\\b(cp|install|mv)\\b")) && line.contains(programs)),
                 qPrintable(document + ": a file put into the package's folder: " + line));
#endif
}

QTEST_MAIN(tst_upgrade_file)
#include "tst_upgrade_file.moc"
