#pragma once
// What the process makes sure of before it trusts its surroundings: the
// three standard streams are open, what it logs shows no raw control, and the names it uses (command-line
// paths, the program's own folder) mean the same file after Qt has decoded
// them as they did on disk.

#include <QByteArray>
#include <QString>

namespace host_process {

// Qt's messages (the device events of hidfw --verbose, the warnings of the
// programs and of Qt itself) go out with the characters that could drive a
// terminal written out, as all outside text is (dc::terminalText); a line
// break between a message's lines stays one. Called first in main().
void escapeMessages();

// dc::terminalText of a QString: what the programs' printing of outside
// text comes down to.
QString terminalText(const QString &text);

// Opens the null device onto each of the standard descriptors 0, 1 and 2
// that is closed, so that no file the process opens later (the X connection,
// an event descriptor) takes one of them and gets writes meant for a stream.
// Called first in main(), before anything else opens a file.
void openMissingStandardStreams();

// True when the 8-bit name comes back byte for byte after decoding it in the
// locale's encoding and encoding it again. Bytes the encoding cannot decode
// turn into U+FFFD, and the name written back would be another file.
bool nameSurvivesLocale(const QByteArray &name);

// The index of the first of argv[1] to argv[argc - 1] that does not survive
// the locale's encoding, 0 when all do. On Windows the arguments come as
// UTF-16 and lose nothing: always 0.
int firstLostArgument(int argc, char *argv[]);

// The program's folder as Qt names it; empty when its name on disk does not
// survive the locale's encoding, and so would name another folder. Needs the
// application object.
QString programFolder();

// A program whose folder holds this file takes what it loads and reads
// beside it and nowhere else: the device library and update.bin (the Linux
// demo package, whose simulated library and demo file must never give way
// to the maker's library or the user's file).
inline constexpr char kOwnFolderOnly[] = "own-folder-only";
bool ownFolderOnly();

}  // namespace host_process
