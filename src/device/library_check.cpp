/*
 * Tells from a library file's bytes its format, its bitness and whether it exports a given name.
 * The header questions look only at the first 4096 bytes, held in memory, while the export search
 * seeks through the whole file by way of file_bytes, which refuses a range outside it. findExport
 * picks the ELF or the PE walk by the magic bytes. In both walks a table that cannot be followed
 * gives Unreadable, and one followed to its end without a match gives Absent. programFormat and
 * programBitness give the running program's side of the comparison, and missing compares plain
 * lists of names.
 */
#include "device/library_check.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <functional>

namespace library_check {

namespace {

// Reads a little-endian value at `at`, or nothing past the end.
template <typename T>
bool readAt(const QByteArray &b, qint64 at, T &value)
{
    // The sum is made in 64 bits, so an offset near 0xffffffff taken from a header cannot wrap
    // round and pass.
    if (at < 0 || at + qint64(sizeof(T)) > b.size())
        return false;
    value = qFromLittleEndian<T>(b.constData() + at);
    return true;
}

// A file's bytes, read where asked and never past its end.
class file_bytes
{
public:
    // The size is taken once, and every later bound is checked against it. The device is held by
    // reference and must outlive this object.
    explicit file_bytes(QIODevice &d) : dev(d), total(d.size()) {}
    qint64 size() const { return total; }
    // Whether `n` bytes from `at` lie in the file.
    bool holds(qint64 at, qint64 n) const { return at >= 0 && n >= 0 && at <= total && n <= total - at; }
    bool read(qint64 at, qint64 n, QByteArray &out)
    {
        if (!holds(at, n) || !dev.seek(at))
            return false;
        out = dev.read(n);
        // A short read counts as a failure, so after true the callers may index all n bytes of
        // out.
        return out.size() == n;
    }
    template <typename T>
    bool value(qint64 at, T &v)
    {
        QByteArray b;
        if (!read(at, qint64(sizeof(T)), b))
            return false;
        v = qFromLittleEndian<T>(b.constData());
        return true;
    }
    // Calls `each` with every one of `count` entries of `size` bytes from
    // `at`, a block at a time, until it returns false; false when the
    // entries do not all lie in the file.
    bool entries(qint64 at, qint64 count, qint64 size, const std::function<bool(const char *)> &each)
    {
        // holds(at, 0) comes first so that total - at is not negative. Dividing the room left,
        // rather than multiplying count by size, keeps a huge count from overflowing.
        if (size <= 0 || count < 0 || !holds(at, 0) || count > (total - at) / size)
            return false;
        // For 24-byte entries a block is 65536 / 24 = 2730 entries. The lower limit of 1 serves
        // entries larger than a block.
        const qint64 perBlock = std::max<qint64>(1, 65536 / size);
        for (qint64 i = 0; i < count; i += perBlock) {
            const qint64 n = std::min(perBlock, count - i);
            QByteArray block;
            // The block is a copy and each read seeks anew, so `each` may read elsewhere in the
            // file without disturbing the walk.
            if (!read(at + i * size, n * size, block))
                return false;
            for (qint64 j = 0; j < n; ++j)
                if (!each(block.constData() + j * size))
                    return true;
        }
        return true;
    }
    // Whether the bytes at `at` are `name` and its terminating zero.
    bool nameAt(qint64 at, const QByteArray &name)
    {
        QByteArray b;
        // Comparing the zero too keeps a longer name from matching: looking for "read" does not
        // accept "readProp".
        return read(at, name.size() + 1, b) && b == QByteArray(name).append('\0');
    }

private:
    QIODevice &dev;
    qint64 total;
};

// Makes no bounds check: the caller must pass an entry with at least at + sizeof(T) bytes.
template <typename T>
T field(const char *entry, int at)
{
    return qFromLittleEndian<T>(entry + at);
}

// ELF: the first dynamic symbol table (SHT_DYNSYM) and its string table
// (its sh_link), through the section headers.
export_lookup elfExport(file_bytes &f, const QByteArray &name)
{
    QByteArray ident;
    if (!f.read(0, 16, ident) || ident.at(5) != 1)  // little-endian
        return export_lookup::Unreadable;
    // The class byte, 2 for 64-bit and 1 for 32-bit, decides every offset and entry size used
    // below.
    const bool wide = ident.at(4) == 2;
    if (!wide && ident.at(4) != 1)
        return export_lookup::Unreadable;
    quint64 shoff = 0;
    quint16 shentsize = 0, shnum = 0;
    if (wide) {
        if (!f.value(0x28, shoff) || !f.value(0x3a, shentsize) || !f.value(0x3c, shnum))
            return export_lookup::Unreadable;
    } else {
        quint32 off = 0;
        if (!f.value(0x20, off) || !f.value(0x2e, shentsize) || !f.value(0x30, shnum))
            return export_lookup::Unreadable;
        shoff = off;
    }
    const qint64 headerSize = wide ? 64 : 40;
    // Checking shoff against the file's size first keeps its later casts to qint64 from turning
    // negative. An entry may be larger than headerSize but not smaller, as sectionOf reads fields
    // up to that length.
    if (shoff == 0 || shoff > quint64(f.size()) || shentsize < headerSize)
        return export_lookup::Unreadable;
    struct section
    {
        quint32 type = 0, link = 0;
        quint64 offset = 0, size = 0, entsize = 0;
    };
    auto sectionOf = [wide](const char *e) {
        section s;
        s.type = field<quint32>(e, 4);
        if (wide) {
            s.offset = field<quint64>(e, 24);
            s.size = field<quint64>(e, 32);
            s.link = field<quint32>(e, 40);
            s.entsize = field<quint64>(e, 56);
        } else {
            s.offset = field<quint32>(e, 16);
            s.size = field<quint32>(e, 20);
            s.link = field<quint32>(e, 24);
            s.entsize = field<quint32>(e, 36);
        }
        return s;
    };
    auto sectionAt = [&](quint64 i, section &s) {
        QByteArray e;
        if (!f.read(qint64(shoff + i * shentsize), headerSize, e))
            return false;
        s = sectionOf(e.constData());
        return true;
    };
    // Past 0xff00 sections the count is in the first section's size.
    quint64 count = shnum;
    section first;
    if (count == 0) {
        if (!sectionAt(0, first))
            return export_lookup::Unreadable;
        // When this size is zero as well, the walk below visits nothing and the answer is Absent.
        count = first.size;
    }
    // With 2000 bytes left after shoff and 64-byte headers, 2000 / 64 allows at most 31 sections.
    // This also bounds i * shentsize in sectionAt.
    if (count > quint64(f.size() - qint64(shoff)) / shentsize)
        return export_lookup::Unreadable;
    section dynsym;
    bool found = false;
    if (!f.entries(qint64(shoff), qint64(count), shentsize, [&](const char *e) {
            const section s = sectionOf(e);
            if (s.type != 11)  // SHT_DYNSYM
                return true;
            dynsym = s;
            found = true;
            return false;
        }))
        return export_lookup::Unreadable;
    if (!found)
        return export_lookup::Absent;  // no dynamic symbols: nothing exported
    section strings;
    const qint64 symbolSize = wide ? 24 : 16;
    // The link is a section index from the file, so it is checked against count before use. A
    // 64-bit offset or size too large for qint64 turns negative in the cast, and holds refuses it.
    if (dynsym.link >= count || !sectionAt(dynsym.link, strings) || strings.type != 3  // SHT_STRTAB
        || dynsym.entsize != quint64(symbolSize) || !f.holds(qint64(dynsym.offset), qint64(dynsym.size))
        || !f.holds(qint64(strings.offset), qint64(strings.size)))
        return export_lookup::Unreadable;
    bool exported = false;
    const auto symbols = qint64(dynsym.size) / symbolSize;
    if (!f.entries(qint64(dynsym.offset), symbols, symbolSize, [&](const char *e) {
            const quint32 at = field<quint32>(e, 0);
            // The two classes order a symbol's fields differently: in 64-bit files info, other and
            // index follow the name directly, in 32-bit files they come after value and size.
            const auto info = quint8(e[wide ? 4 : 12]);
            const auto other = quint8(e[wide ? 5 : 13]);
            const quint16 index = field<quint16>(e, wide ? 6 : 14);
            // An info byte of 0x12 gives binding 1, a global symbol; the low half is its type,
            // which is not looked at. Of the visibilities, 0 (default) and 3 (protected) can be
            // seen from outside, and index 0 marks a symbol the library imports.
            const int binding = info >> 4;
            const int visibility = other & 3;
            // Defined, global, weak or unique, and seen from outside.
            if (index == 0 || (binding != 1 && binding != 2 && binding != 10)
                || (visibility != 0 && visibility != 3))
                return true;
            // A name that would run past the string table skips this symbol only. In a table of
            // 100 bytes an 8-letter name can start at 91 at the latest, since 91 + 8 + 1 = 100.
            if (quint64(at) + quint64(name.size()) + 1 > strings.size)
                return true;
            exported = f.nameAt(qint64(strings.offset) + at, name);
            return !exported;
        }))
        return export_lookup::Unreadable;
    return exported ? export_lookup::Found : export_lookup::Absent;
}

// PE: the names of the export directory, each with an ordinal that names a
// function; relative addresses go through the section table to the file.
export_lookup peExport(file_bytes &f, const QByteArray &name)
{
    quint32 pe = 0;
    QByteArray signature;
    if (!f.value(0x3c, pe) || !f.read(pe, 4, signature) || signature != QByteArray("PE\0\0", 4))
        return export_lookup::Unreadable;
    const qint64 coff = qint64(pe) + 4;
    // The optional header follows the 20-byte COFF header. Its size comes from the file, and both
    // the directory checks and the start of the section table depend on that size.
    const qint64 optional = coff + 20;
    quint16 sectionCount = 0, optionalSize = 0, magic = 0;
    if (!f.value(coff + 2, sectionCount) || !f.value(coff + 16, optionalSize) || !f.value(optional, magic))
        return export_lookup::Unreadable;
    // PE32 and PE32+: where the number of directories and the directories lie.
    const qint64 countAt = magic == 0x10b ? 92 : magic == 0x20b ? 108 : -1;
    if (countAt < 0)
        return export_lookup::Unreadable;
    quint32 directories = 0, exportRva = 0;
    if (countAt + 4 > optionalSize || !f.value(optional + countAt, directories))
        return export_lookup::Unreadable;
    if (directories == 0)
        return export_lookup::Absent;
    // The export directory is the first.
    if (countAt + 4 + 8 > optionalSize || !f.value(optional + countAt + 4, exportRva))
        return export_lookup::Unreadable;
    if (exportRva == 0)
        return export_lookup::Absent;
    // The Windows loader takes no more than 96 sections.
    if (sectionCount > 96)
        return export_lookup::Unreadable;
    struct section
    {
        quint32 address, rawSize, rawAt;
    };
    QVector<section> sections;
    // The captured vector is filled here and must be complete before offsetOf is first called.
    if (!f.entries(optional + optionalSize, sectionCount, 40, [&](const char *e) {
            sections.append({field<quint32>(e, 12), field<quint32>(e, 16), field<quint32>(e, 20)});
            return true;
        }))
        return export_lookup::Unreadable;
    // The file offset of `length` bytes at `rva`, all in one section's bytes
    // in the file; -1 when they are not.
    auto offsetOf = [&](quint32 rva, qint64 length) -> qint64 {
        // With a section at address 0x1000, rawSize 0x200 and rawAt 0x400, 40 bytes at rva 0x1050
        // end at 0x78 within the section and lie at file offset 0x450. Testing rva < address first
        // keeps the unsigned subtraction from wrapping.
        for (const section &s : sections) {
            if (rva < s.address || length < 0 || qint64(rva - s.address) + length > qint64(s.rawSize))
                continue;
            const qint64 at = qint64(s.rawAt) + (rva - s.address);
            return f.holds(at, length) ? at : -1;
        }
        return -1;
    };
    const qint64 directory = offsetOf(exportRva, 40);
    quint32 functions = 0, names = 0, functionsRva = 0, namesRva = 0, ordinalsRva = 0;
    if (directory < 0 || !f.value(directory + 20, functions) || !f.value(directory + 24, names)
        || !f.value(directory + 28, functionsRva) || !f.value(directory + 32, namesRva)
        || !f.value(directory + 36, ordinalsRva))
        return export_lookup::Unreadable;
    // A library may export by ordinal alone; it then has no names to match.
    if (names == 0)
        return export_lookup::Absent;
    // The counts are widened before multiplying: 0x40000000 names times 4 would wrap to 0 in 32
    // bits and pass the check.
    const qint64 namesAt = offsetOf(namesRva, qint64(names) * 4);
    const qint64 ordinalsAt = offsetOf(ordinalsRva, qint64(names) * 2);
    const qint64 functionsAt = offsetOf(functionsRva, qint64(functions) * 4);
    if (namesAt < 0 || ordinalsAt < 0 || functionsAt < 0)
        return export_lookup::Unreadable;
    bool exported = false;
    qint64 i = 0;
    if (!f.entries(namesAt, names, 4, [&](const char *e) {
            const qint64 at = offsetOf(field<quint32>(e, 0), name.size() + 1);
            quint16 ordinal = 0;
            quint32 function = 0;
            // The name at position 2 has its ordinal at ordinalsAt + 4; an ordinal of 5 then leads
            // to the function at functionsAt + 20. A name outside the sections, an ordinal out of
            // range or a zero function address leaves this entry unmatched, and the search goes
            // on.
            exported = at >= 0 && f.nameAt(at, name) && f.value(ordinalsAt + 2 * i, ordinal)
                       && ordinal < functions && f.value(functionsAt + 4 * qint64(ordinal), function)
                       && function != 0;
            // Counts on every call, matched or not, because the callback is not told its position
            // and the ordinals run parallel to the names.
            ++i;
            return !exported;
        }))
        return export_lookup::Unreadable;
    return exported ? export_lookup::Found : export_lookup::Absent;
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
    // The machine is read before the signature is compared: its success shows that pe lies inside
    // head, so int(pe) is only reached with a usable offset.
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
    // A PE signature that starts beyond byte 4090 leaves the machine outside these bytes and gives
    // Unknown.
    return headerBitness(f.read(4096));
}

// The machine and class bytes are not looked at, so a file can have a known format and still an
// Unknown bitness.
format headerFormat(const QByteArray &head)
{
    if (head.startsWith("\x7f"
                        "ELF"))
        return format::Elf;
    quint32 pe = 0;
    if (head.startsWith("MZ") && readAt(head, 0x3c, pe) && qint64(pe) + 4 <= head.size()
        && head.mid(int(pe), 4) == QByteArray("PE\0\0", 4))
        return format::Pe;
    return format::Unknown;
}

format fileFormat(const QString &path)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return format::Unknown;
    return headerFormat(f.read(4096));
}

format programFormat()
{
#ifdef _WIN32
    return format::Pe;
#else
    return format::Elf;
#endif
}

bitness programBitness()
{
    return sizeof(void *) == 4 ? bitness::Bits32 : bitness::Bits64;
}

export_lookup findExport(QIODevice &file, const QByteArray &name)
{
    // The tables are reached by seeking, which a sequential device cannot do. An empty name is
    // refused before any reading.
    if (!file.isOpen() || file.isSequential() || name.isEmpty())
        return export_lookup::Unreadable;
    file_bytes f(file);
    QByteArray magic;
    if (!f.read(0, 4, magic))
        return export_lookup::Unreadable;
    if (magic
        == "\x7f"
           "ELF")
        return elfExport(f, name);
    if (magic.startsWith("MZ"))
        return peExport(f, name);
    return export_lookup::Unreadable;
}

export_lookup fileFindExport(const QString &path, const QByteArray &name)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return export_lookup::Unreadable;
    return findExport(f, name);
}

QStringList missing(const QStringList &bound, const QStringList &needed)
{
    // Keeps the order of needed, and a name listed there twice is reported twice. The comparison
    // is case-sensitive.
    QStringList lacking;
    for (const QString &name : needed)
        if (!bound.contains(name))
            lacking << name;
    return lacking;
}

}  // namespace library_check
