#pragma once
// hidfw's own sentences in English and Simplified Chinese: its help, the
// usage errors, the closing line of a run and the report on the device
// after it, what it says of the device library. The language tables hold
// the step texts of a run and stay as they are; this small table of
// hidfw's sits beside them and follows the same language selector
// (lng::selector: --lang where a command takes it, else the user's UI
// language).
//
// A sentence is written in English where it is used and goes through
// tr(), which gives its Chinese row under the Chinese selector. A sentence
// without a row stays English.

#include <QString>

namespace hidfw {

// `english` in the current language.
QString tr(const char *english);
QString tr(const QString &english);

struct text_row
{
    const char *english;
    const char *chinese;  // UTF-8
};

// Every row of the table, for the tests.
const text_row *textRowsBegin();
const text_row *textRowsEnd();

}  // namespace hidfw
