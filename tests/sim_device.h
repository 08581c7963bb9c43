#pragma once
// A simulated device of a test's own, and the helpers around it: a private
// copy of the simulated library per case, its scenario and trace, the first
// listed device, bytes and CRCs as the library traces them.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

#include <zlib.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "dc_api.h"
#include "device/devices_handler.h"
#include "device/library_location.h"
#include "device/record_texts.h"
#include "sim_trace.h"

inline constexpr char16_t kBoot12[] = u"HID\\Vid_258a&Pid_ff12";
inline constexpr char16_t kBoot13[] = u"HID\\Vid_258a&Pid_ff13";
inline constexpr int kFlashSize = 65819;

// Every delay of the device at 0: the bootloader and the return to the
// application are there at the next call. kQuick only sets the defaults for
// the devices that follow; kQuickDevice adds one device.
inline constexpr char kQuick[] = "boot_delay_ms = 0\nreturn_delay_ms = 0\n";
inline constexpr char kQuickDevice[] = "boot_delay_ms = 0\nreturn_delay_ms = 0\n[device]\n";

inline QString crcArea(const QByteArray &bytes)
{
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1:%2").arg(bytes.size()).arg(qulonglong(crc), 8, 16, QLatin1Char('0'));
}

inline uint32_t crcOf(const QByteArray &bytes)
{
    return uint32_t(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

inline data_block blockOf(const QByteArray &bytes)
{
    data_block block;
    std::memset(&block, 0, sizeof block);
    std::memcpy(block.bytes, bytes.constData(), size_t(qMin(bytes.size(), int(sizeof block))));
    return block;
}

inline QByteArray pattern(int size, int seed = 3)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

inline QByteArray bytesOf(const device_list &list)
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
        library = dir.filePath(library_location::deviceLibraryName());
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

    std::unique_ptr<devices_handler> handler() { return std::make_unique<devices_handler>(nullptr, library); }

    // The calls of the trace, one line each (sim_trace.h).
    QStringList lines() const { return sim_trace::calls(trace); }

    // Calls from index `from` on.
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

inline first_entry firstEntry(devices_handler &h)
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
inline void enterBootloader(devices_handler &h)
{
    const first_entry app = firstEntry(h);
    h.reset(app.path.c_str(), app.aux.c_str());
}

// Whether a library file is still mapped into this process.
inline bool mapped(const QString &library)
{
#ifdef Q_OS_WIN
    return GetModuleHandleW(reinterpret_cast<LPCWSTR>(
               QDir::toNativeSeparators(QFileInfo(library).absoluteFilePath()).utf16()))
           != nullptr;
#endif
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QFile::encodeName(QFileInfo(library).canonicalFilePath()));
}
