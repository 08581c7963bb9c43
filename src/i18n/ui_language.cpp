/*
 * Turns the user's language setting into a numeric Windows language id. On Windows the system call
 * answers directly; elsewhere the environment variables are first reduced to one locale name,
 * which is then split into language, script and country and mapped to an id. The two steps take
 * plain strings and read no environment themselves, so they give the same result for the same
 * input.
 */
#include "ui_language.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <QHash>

namespace uilang {

namespace {

// Primary language ids of the most common languages (winnt.h LANG_*).
const QHash<QString, quint16> &primaryIds()
{
    static const QHash<QString, quint16> ids = {
        {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
        {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
        {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14},
        {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D},
        {"th", 0x1E}, {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26},
        {"lt", 0x27}, {"vi", 0x2A}, {"hi", 0x39}, {"ms", 0x3E},
    };
    return ids;
}

constexpr quint16 kEnglishUS = 0x0409;
constexpr quint16 kCustomUnspecified = 0x1000;

}  // namespace

QString messagesLocale(const QString &language, const QString &lcAll, const QString &lcMessages,
                       const QString &lang)
{
    // An empty variable counts as unset, so LC_ALL="" with LANG="de_DE" gives de_DE.
    QString locale = !lcAll.isEmpty() ? lcAll : !lcMessages.isEmpty() ? lcMessages : lang;
    if (locale.isEmpty())
        locale = QStringLiteral("C");
    // LANGUAGE is a priority list, honoured unless the locale is the plain C one.
    const bool plain = locale == QLatin1String("C") || locale == QLatin1String("POSIX");
    if (!plain) {
        // Only the first entry counts: "de:en" gives de, while ":en" starts with an empty entry
        // and leaves the locale in force.
        const QString first = language.section(QLatin1Char(':'), 0, 0);
        if (!first.isEmpty())
            return first;
    }
    return locale;
}

quint16 langIdForLocale(const QString &locale)
{
    // The codeset goes first, then the modifier, so "ca_ES@euro" becomes ca_ES and "C.UTF-8"
    // becomes C, which the next test catches.
    QString name = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return kEnglishUS;
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QStringList parts = name.split(QLatin1Char('_'));
    const QString language = parts.value(0).toLower();
    // language[_Script][_COUNTRY]: a script is four letters (zh_Hant_TW).
    QString script, country;
    for (int i = 1; i < parts.size(); ++i) {
        // A four-letter part is a script only before a country has been found; parts left over
        // after both are ignored.
        if (parts[i].size() == 4 && script.isEmpty() && country.isEmpty())
            script = parts[i].toLower();
        else if (country.isEmpty())
            country = parts[i].toUpper();
    }

    if (language == QLatin1String("en"))
        return kEnglishUS;
    // Country is tested before script, so zh_Hans_TW still gives 0x0404.
    if (language == QLatin1String("zh")) {
        if (country == QLatin1String("TW"))
            return 0x0404;
        if (country == QLatin1String("HK"))
            return 0x0C04;
        if (country == QLatin1String("SG"))
            return 0x1004;
        if (country == QLatin1String("MO"))
            return 0x1404;
        // Traditional script without one of those countries: Chinese (Traditional).
        if (script == QLatin1String("hant"))
            return 0x7C04;
        // Of the ids returned here, only this one makes lng::selectorForLangId choose Chinese.
        return 0x0804;  // zh, zh_CN, zh_Hans, zh_Hans_CN: Simplified Chinese, PRC
    }
    const quint16 primary = primaryIds().value(language, 0);
    if (primary == 0)
        return kCustomUnspecified;
    // The country plays no part here: pt_BR and pt_PT both give 0x0400 | 0x16 = 0x0416.
    return quint16((0x01 << 10) | primary);  // SUBLANG_DEFAULT
}

quint16 userUiLanguageId()
{
#ifdef Q_OS_WIN
    return GetUserDefaultUILanguage();
#else
    return langIdForLocale(messagesLocale(qEnvironmentVariable("LANGUAGE"), qEnvironmentVariable("LC_ALL"),
                                          qEnvironmentVariable("LC_MESSAGES"), qEnvironmentVariable("LANG")));
#endif
}

}  // namespace uilang
