#pragma once
// Why a device library does not serve: a file of the wrong bitness (a
// 64-bit program cannot load a 32-bit library, nor the reverse), another
// load failure, or exports the upgrade needs that it lacks. The header of
// the file says which bitness it was built for (PE on Windows, ELF
// elsewhere), read within the file's bytes and never trusted further.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QLibrary;

namespace library_check {

enum class bitness { Unknown, Bits32, Bits64 };

// The bitness a library file's header declares; Unknown when it is neither
// a PE nor an ELF file, or too short to tell.
bitness headerBitness(const QByteArray &head);
bitness fileBitness(const QString &path);
// This program's.
bitness programBitness();

// Why `lib` (which failed to load) does not load, in one line; empty when
// its file does not exist (the library is missing, said elsewhere).
// `file` is the library's file as tried.
QString whyNotLoaded(const QString &file, const QString &systemMessage);

// The names among `needed` that `bound` (the exports the library has) lacks.
QStringList missing(const QStringList &bound, const QStringList &needed);

}  // namespace library_check
