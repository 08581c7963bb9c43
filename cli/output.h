#pragma once
// hidfw's text output: error lines, and outside text made safe for a terminal.

#include <QString>

class QJsonObject;
class QTextStream;

namespace hidfw {

// Prints "hidfw: <message>" on stderr, the whole message made printable().
void error(const QString &message);

// Text from outside (a file, a device, a recording, the environment, a
// library's words), safe to print on a terminal: every character that could
// drive the terminal or hide what it shows (controls such as an ESC that
// starts a terminal sequence, bidirectional controls such as U+202E, line
// separators) is written out as \xHH or \uHHHH (dc::terminalText, the one
// escaping function of every program here).
QString printable(const QString &text);

// `o` as one line of JSON, with the same characters written as \uHHHH
// escapes: the same JSON for a reader, nothing hidden for a terminal.
QString jsonLine(const QJsonObject &o);

// Why hidfw writes nothing to `path`, or empty when it may: a symbolic link,
// dangling or not, is never written through, nor replaced (in a shared
// folder another user may have planted it, pointing at a file of yours).
// Every command that writes a file asks this first.
QString linkRefusal(const QString &path);

// A file's path as the system writes it (with `\` on Windows), made
// printable(): every path hidfw prints in text goes through it. JSON takes
// QDir::toNativeSeparators() alone, and jsonLine() escapes.
QString shownPath(const QString &path);

// How a stream of hidfw's output encodes its text. JSON is UTF-8 whatever
// the console or the locale, so that a JSON reader takes every line; text
// for people follows the console (its code page on a Windows console, the
// locale's encoding elsewhere).
enum class text_kind { Human, Json };
void setEncoding(QTextStream &out, text_kind kind);

}  // namespace hidfw
