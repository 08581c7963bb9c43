#include "device/library_check.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace library_check {

namespace {

// Reads a little-endian value at `at`, or nothing past the end.
template <typename T>
bool readAt(const QByteArray &b, qint64 at, T &value)
{
    if (at < 0 || at + qint64(sizeof(T)) > b.size())
        return false;
    value = qFromLittleEndian<T>(b.constData() + at);
    return true;
}

}  // namespace

bitness headerBitness(const QByteArray &head)
{
    // ELF: the class byte after the magic.
    if (head.startsWith("\x7f"
                        "ELF")
        && head.size() > 4)
        return head.at(4) == 1 ? bitness::Bits32 : head.at(4) == 2 ? bitness::Bits64 : bitness::Unknown;
    // PE: "MZ", the offset of "PE\0\0" at 0x3c, then the machine.
    if (!head.startsWith("MZ"))
        return bitness::Unknown;
    quint32 pe = 0;
    quint16 machine = 0;
    if (!readAt(head, 0x3c, pe) || !readAt(head, qint64(pe) + 4, machine)
        || head.mid(int(pe), 4) != QByteArray("PE\0\0", 4))
        return bitness::Unknown;
    switch (machine) {
    case 0x014c:  // i386
        return bitness::Bits32;
    case 0x8664:  // x86-64
    case 0xaa64:  // ARM64
        return bitness::Bits64;
    default:
        return bitness::Unknown;
    }
}

bitness fileBitness(const QString &path)
{
    QFile f(path);
    // The headers lie in the first few kilobytes; a regular file only.
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return bitness::Unknown;
    return headerBitness(f.read(4096));
}

bitness programBitness()
{
    return sizeof(void *) == 4 ? bitness::Bits32 : bitness::Bits64;
}

QStringList missing(const QStringList &bound, const QStringList &needed)
{
    QStringList lacking;
    for (const QString &name : needed)
        if (!bound.contains(name))
            lacking << name;
    return lacking;
}

}  // namespace library_check
