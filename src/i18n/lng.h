#pragma once
// The two built-in language tables and the text lookup.
//
// A table is held exactly as read: one string per line, line terminator
// (CR LF) included, header and blank lines too. A text key is five decimal
// digits; its text is everything after "KKKKK=" on the first line that starts
// with the key, terminator included.

#include <QString>
#include <QStringList>

class QIODevice;

// A text key: a constant UTF-16 string such as u"10010".
using text_key = const char16_t *;

namespace lng {

enum : int { English = 0, Chinese = 1 };

// Program-wide state: filled before the window exists, emptied by its destructor.
extern QStringList cn_list;
extern QStringList en_list;
extern int selector;  // English or Chinese; nothing else is ever stored

// Text of `key` in the current language (see the rules in lng.cpp).
QString text(text_key key);
// The same rule over a given list, for a table that is not the current one.
QString lookupIn(const QStringList &table, const QString &key);

// Appends every line of `dev` (terminators kept, decoded as UTF-8) to `out`.
void readTable(QIODevice &dev, QStringList &out);

// Reads both built-in tables (the resources ":/LNG/CNlng" and ":/LNG/ENlng")
// into the program-wide lists, which it empties first. A table that cannot
// be opened stays empty.
void loadTables();

// Selector for a Windows UI language id: Chinese only for 0x0804 exactly.
int selectorForLangId(quint16 langid);

}  // namespace lng
