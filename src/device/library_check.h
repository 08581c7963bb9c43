#pragma once
// The facts behind why a device library does not serve: the bitness a
// library file was built for (a 64-bit program cannot load a 32-bit
// library, nor the reverse), and the exports the upgrade needs that it
// lacks. The header of the file says its bitness (PE on Windows, ELF
// elsewhere), read within the file's bytes and never trusted further.
// The programs put them into words. And whether a library file exports a
// name, read from the file alone, before anything of it runs.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

namespace library_check {

enum class bitness { Unknown, Bits32, Bits64 };
// The kind of file a library file's header declares: a Linux library (ELF),
// a Windows one (PE), or neither.
enum class format { Unknown, Elf, Pe };

// The bitness a library file's header declares; Unknown when it is neither
// a PE nor an ELF file, or too short to tell.
bitness headerBitness(const QByteArray &head);
bitness fileBitness(const QString &path);
format headerFormat(const QByteArray &head);
format fileFormat(const QString &path);
// This platform's.
format programFormat();
// This program's.
bitness programBitness();

// Whether a library file's export table names an export.
enum class export_lookup {
    Found,       // exported under that very name
    Absent,      // a library that does not export it
    Unreadable,  // neither an ELF nor a PE library, or its tables lie outside the file
};

// Reads the export table from the file's bytes, never loading the library
// (which would run its constructors): for ELF the defined global symbols of
// the dynamic symbol table (found through the section headers), for PE the
// names of the export directory. Little-endian files only. Every offset,
// size and count is checked against the file's size before it is used, and
// each entry is read once: the cost grows with the file, never faster.
export_lookup findExport(QIODevice &file, const QByteArray &name);
// The same for a regular file; Unreadable for anything else.
export_lookup fileFindExport(const QString &path, const QByteArray &name);

// The names among `needed` that `bound` (the exports the library has) lacks.
QStringList missing(const QStringList &bound, const QStringList &needed);

}  // namespace library_check
