#pragma once
// The facts behind why a device library does not serve: the bitness a
// library file was built for (a 64-bit program cannot load a 32-bit
// library, nor the reverse), and the exports the upgrade needs that it
// lacks. The header of the file says its bitness (PE on Windows, ELF
// elsewhere), read within the file's bytes and never trusted further.
// The programs put them into words.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace library_check {

enum class bitness { Unknown, Bits32, Bits64 };

// The bitness a library file's header declares; Unknown when it is neither
// a PE nor an ELF file, or too short to tell.
bitness headerBitness(const QByteArray &head);
bitness fileBitness(const QString &path);
// This program's.
bitness programBitness();

// The names among `needed` that `bound` (the exports the library has) lacks.
QStringList missing(const QStringList &bound, const QStringList &needed);

}  // namespace library_check
