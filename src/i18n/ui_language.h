#pragma once
// The user's UI language as a Windows language id (LANGID).
//
// On Windows this asks the system; elsewhere it maps the user's locale
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) to the id Windows would report.

#include <QString>
#include <QtGlobal>

namespace uilang {

quint16 userUiLanguageId();

// The locale name the C library would use for messages, from the four
// variables (empty strings for unset ones). "C" when none is set.
QString messagesLocale(const QString &language, const QString &lcAll, const QString &lcMessages,
                       const QString &lang);

// Windows language id for a POSIX locale name such as "zh_CN.UTF-8".
quint16 langIdForLocale(const QString &locale);

}  // namespace uilang
