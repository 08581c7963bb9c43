#pragma once
// hidfw's text output: error lines, and outside text made safe for a terminal.

#include <QString>

#include "console.h"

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

// What a stream of hidfw's output carries: text for people; text for people
// with a live line redrawn in place (hidfw upgrade on a terminal); JSON.
enum class text_kind { Human, Live, Json };

// How text reaches where a stream writes. JSON bytes are UTF-8 whatever the
// console or the locale, so that a JSON reader of a pipe or a file takes
// every line; text for people in bytes is in the locale's encoding (on
// Windows its ANSI code page). A Windows console gets both as UTF-16
// through WriteConsoleW, which shows every character whatever its code
// page: there a person reads, and a program that reads JSON reads it from a
// pipe or a file, byte for byte what it would get anywhere.
enum class text_writer { Bytes, WideConsole };
enum class text_encoding { Locale, Utf8, Utf16 };
// How the live line clears the rest of its line: a terminal's escape
// sequence, the Windows console's own call, or no live line at all.
enum class line_clearing { None, Escape, ConsoleCall };
struct output_route
{
    text_writer writer;
    text_encoding encoding;
    line_clearing live;
};

// The one decision: how `kind` of text goes to `where`.
output_route routeFor(console::sink where, text_kind kind);

// Sets up `out` (over stdout, stderr or a file) for `kind` of text as
// routeFor() decides for what its device writes to: the encoding, and on a
// Windows console a device of hidfw's own in place of the stream's, which
// hands the text to WriteConsoleW and lives as long as the process. For a
// live line on a Windows console it first asks the console to act on
// escape sequences. Returns the route taken.
output_route setEncoding(QTextStream &out, text_kind kind);

// `text` as the interruption handler writes it to stderr (console::notice).
console::notice noticeFor(const QString &text);

// Clears what is left of the line `out` writes on, after its text, as `how`
// says (never an escape sequence where it is not asked for).
void clearRestOfLine(QTextStream &out, line_clearing how);

}  // namespace hidfw
