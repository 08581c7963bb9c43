#pragma once
// hidfw's text output: error lines, and outside text made safe for a terminal.

#include <QString>

class QTextStream;

namespace hidfw {

// Prints "hidfw: <message>" on stderr, control characters escaped.
void error(const QString &message);

// Text from a file or a device, safe to print on a terminal: control
// characters (an ESC starting a terminal sequence among them) are written
// as \xHH.
QString printable(const QString &text);

// Why hidfw writes nothing to `path`, or empty when it may: a symbolic link,
// dangling or not, is never written through, nor replaced (in a shared
// folder another user may have planted it, pointing at a file of yours).
// Every command that writes a file asks this first.
QString linkRefusal(const QString &path);

// How a stream of hidfw's output encodes its text. JSON is UTF-8 whatever
// the console or the locale, so that a JSON reader takes every line; text
// for people follows the console (its code page on a Windows console, the
// locale's encoding elsewhere).
enum class text_kind { Human, Json };
void setEncoding(QTextStream &out, text_kind kind);

}  // namespace hidfw
