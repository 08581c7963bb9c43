// Text tables: the resources byte for byte, the lookup rules, the start
// language.

#include <QFile>
#include <QtTest>

#include "i18n/lng.h"
#include "i18n/ui_language.h"

// Checks the two text tables byte for byte, the key lookup on them, and the steps that turn locale
// settings into a start language. Qt Test runs the slots in declaration order and calls each one
// that has a `_data` partner once per row, fetching columns by name. The tests share the global
// state of `lng`: both lists, filled by `initTestCase()`, and `selector`, which the lookup tests
// overwrite. The locale and language id functions get their input as arguments, so the tests' own
// environment plays no part in them.
class tst_lng : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tableResources_data();
    void tableResources();
    void lookup_data();
    void lookup();
    void secondLoadFillsFromEmpty();
    void duplicateKeyReturnsFirst();
    void selectorOutOfRangeGivesEmpty();
    void messagesLocale_data();
    void messagesLocale();
    void langId_data();
    void langId();
    void startLanguage_data();
    void startLanguage();
};

void tst_lng::initTestCase()
{
    // Must come first: `tableResources()` compares the loaded lists with the resource files and
    // does not load them itself.
    lng::loadTables();
}

void tst_lng::tableResources_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    // `bytes` is the raw file size, BOM and line ends included; `lines` is also the number of
    // entries expected in the loaded list.
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("second");
    QTest::newRow("english") << ":/LNG/ENlng" << 884 << 38 << "LNG = English\r\n";
    QTest::newRow("chinese") << ":/LNG/CNlng" << 1140 << 37 << QString::fromUtf8("LNG = 简体中文\r\n");
    // clang-format on
}

void tst_lng::tableResources()
{
    QFETCH(QString, path);
    QFETCH(int, bytes);
    QFETCH(int, lines);
    QFETCH(QString, second);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    QCOMPARE(all.size(), bytes);
    // The file opens with a UTF-8 byte order mark. The `[` ends the last hex escape, as it is no
    // hex digit.
    QVERIFY(all.startsWith("\xEF\xBB\xBF[LOCAL]\r\n"));
    QVERIFY(!all.endsWith("\n"));
    // The last line has no terminator, so 38 lines hold 37 line ends. Equal counts of CR LF and of
    // LF alone then prove that no LF stands without its CR.
    QCOMPARE(all.count("\r\n"), lines - 1);
    QCOMPARE(all.count('\n'), lines - 1);  // no bare LF anywhere

    const QStringList &list = path.endsWith("ENlng") ? lng::en_list : lng::cn_list;
    // Stops the row on a wrong size, so `at(1)` below stays within the list.
    QCOMPARE(list.size(), lines);
    QCOMPARE(list.at(1), second);
    // Loaded entries keep their CR LF, and the last one is left out because the file ends without
    // it.
    for (int i = 0; i < list.size() - 1; ++i)
        QVERIFY2(list.at(i).endsWith("\r\n"), qPrintable(QString::number(i)));
    QVERIFY(list.last().startsWith("20003="));
    QVERIFY(!list.last().endsWith("\n"));
}

void tst_lng::lookup_data()
{
    // clang-format off
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // Plain ints, because the column is declared as int and Qt Test insists on the exact type when
    // a row is filled.
    const int en = lng::English, cn = lng::Chinese;
    // A found value is everything after the `=`, line end included. An entry with an empty value
    // therefore yields "\r\n", which differs from the empty string an unknown key yields.
    QTest::newRow("en 10001") << en << "10001"
                              << "Update\r\n";
    QTest::newRow("cn 10001") << cn << "10001" << QString::fromUtf8("开始升级\r\n");
    QTest::newRow("en 20003 last line, no terminator") << en << "20003"
                                                       << "lost libdc.dll,Program cannot be used normally";
    QTest::newRow("cn 20003 fullwidth comma") << cn << "20003" << QString::fromUtf8("缺少libdc.dll，程序无法正常使用");
    QTest::newRow("en 10000 empty value") << en << "10000"
                                          << "\r\n";
    QTest::newRow("cn 10000 empty value") << cn << "10000"
                                          << "\r\n";
    QTest::newRow("en 10028 empty value") << en << "10028"
                                          << "\r\n";
    QTest::newRow("cn 10008 trailing blanks") << cn << "10008" << QString::fromUtf8("正在升级   \r\n");
    QTest::newRow("cn 10012 fullwidth exclamation") << cn << "10012" << QString::fromUtf8("没有找到匹配的设备！\r\n");
    QTest::newRow("cn 10017 ascii comma, ideographic stops") << cn << "10017" << QString::fromUtf8("正在查找设备,请等待。。。\r\n");
    QTest::newRow("en 10010") << en << "10010"
                              << "Target Device Not Found\r\n";
    QTest::newRow("cn 10010") << cn << "10010" << QString::fromUtf8("没有找到目标设备\r\n");
    QTest::newRow("en 10017") << en << "10017"
                              << "Looking For Equipment.Please Wait....\r\n";
    QTest::newRow("en 20000 after blank lines") << en << "20000"
                                                << "Version:\r\n";
    // A key of four characters is handed back as its own text, in either language and whether or
    // not it is a number. Five characters are looked up, and six give an empty string.
    QTest::newRow("four characters returned as is") << en << "1000"
                                                    << "1000";
    QTest::newRow("four characters, chinese") << cn << "abcd"
                                              << "abcd";
    QTest::newRow("empty key") << en << ""
                               << "";
    QTest::newRow("six characters") << en << "100011"
                                    << "";
    QTest::newRow("unknown key") << en << "99999"
                                 << "";
    // Five characters long, so it is not returned as is, and the blank is not trimmed to make it
    // "1000".
    QTest::newRow("key with blank") << en << "1000 "
                                    << "";
    // clang-format on
}

void tst_lng::lookup()
{
    QFETCH(int, language);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    lng::selector = language;
    // `utf16()` gives a zero-terminated pointer into `key`, valid while `key` is alive and
    // unchanged. The cast is needed because it points to `ushort`, not `char16_t`.
    QCOMPARE(lng::text(reinterpret_cast<text_key>(key.utf16())), expected);
}

// hidfw's help and the tests load the tables more than once.
void tst_lng::secondLoadFillsFromEmpty()
{
    // The stale line shows whether a load replaces the list. Appending would leave 38 + 1 + 38 =
    // 77 entries, and skipping a filled list would leave 39.
    lng::en_list << QStringLiteral("10008=stale\r\n");
    lng::loadTables();
    QCOMPARE(lng::en_list.size(), 38);
    QCOMPARE(lng::cn_list.size(), 37);
    QVERIFY(!lng::en_list.contains(QStringLiteral("10008=stale\r\n")));
}

void tst_lng::duplicateKeyReturnsFirst()
{
    // A table of its own, so neither the loaded lists nor `selector` matter here. The section line
    // is passed over, and the earlier of two equal keys wins.
    const QStringList table = {"[MAIN]\r\n", "10001=first\r\n", "10001=second\r\n"};
    QCOMPARE(lng::lookupIn(table, "10001"), QString("first\r\n"));
}

void tst_lng::selectorOutOfRangeGivesEmpty()
{
    // With no table for the selector, a five-character key gives an empty string, while a short
    // key still comes back as itself.
    lng::selector = 2;
    QCOMPARE(lng::text(u"10001"), QString());
    QCOMPARE(lng::text(u"100"), QString("100"));
    // The selector is global and would otherwise stay at 2 after this test.
    lng::selector = lng::English;
}

void tst_lng::messagesLocale_data()
{
    // clang-format off
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing set") << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "C";
    QTest::newRow("LANG only") << ""
                               << ""
                               << ""
                               << "zh_CN.UTF-8"
                               << "zh_CN.UTF-8";
    QTest::newRow("LC_MESSAGES over LANG") << ""
                                           << ""
                                           << "de_DE"
                                           << "zh_CN"
                                           << "de_DE";
    QTest::newRow("LC_ALL over all") << ""
                                     << "fr_FR"
                                     << "de_DE"
                                     << "zh_CN"
                                     << "fr_FR";
    // `LANGUAGE` is a colon-separated list of which the first entry is taken. It counts here
    // because `LANG` names a locale other than C.
    QTest::newRow("LANGUAGE list first") << "zh_CN:en"
                                         << ""
                                         << ""
                                         << "en_US"
                                         << "zh_CN";
    QTest::newRow("LANGUAGE ignored for C") << "zh_CN"
                                            << "C"
                                            << ""
                                            << ""
                                            << "C";
    // With the other three empty the locale is C, and that switches `LANGUAGE` off just as an
    // explicit C does in the row above.
    QTest::newRow("LANGUAGE ignored when nothing else set") << "zh_CN"
                                                            << ""
                                                            << ""
                                                            << ""
                                                            << "C";
    // clang-format on
}

void tst_lng::messagesLocale()
{
    QFETCH(QString, language);
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    QCOMPARE(uilang::messagesLocale(language, lcAll, lcMessages, lang), expected);
}

void tst_lng::langId_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("langid");
    // The encoding after the dot does not affect the id, nor does a modifier such as `@euro`
    // further down.
    QTest::newRow("zh_CN") << "zh_CN.UTF-8" << 0x0804;
    QTest::newRow("zh_TW") << "zh_TW.UTF-8" << 0x0404;
    QTest::newRow("zh_HK") << "zh_HK" << 0x0C04;
    QTest::newRow("zh_SG") << "zh_SG.GB2312" << 0x1004;
    // Only Simplified Chinese for the PRC starts in Chinese; the traditional
    // script maps to its own ids, as Windows names them.
    QTest::newRow("zh") << "zh" << 0x0804;
    QTest::newRow("zh_Hans") << "zh_Hans" << 0x0804;
    QTest::newRow("zh_Hans_CN") << "zh_Hans_CN.UTF-8" << 0x0804;
    QTest::newRow("zh-Hans-CN") << "zh-Hans-CN" << 0x0804;
    QTest::newRow("zh_Hans_SG") << "zh_Hans_SG" << 0x1004;
    QTest::newRow("zh_Hant") << "zh_Hant" << 0x7C04;
    QTest::newRow("zh_Hant_TW") << "zh_Hant_TW.UTF-8" << 0x0404;
    QTest::newRow("zh-Hant-HK") << "zh-Hant-HK" << 0x0C04;
    QTest::newRow("zh_Hant_MO") << "zh_Hant_MO" << 0x1404;
    // Script and region disagree here: the script wins, giving the same id as `zh_Hant` with no
    // region.
    QTest::newRow("zh_Hant_CN") << "zh_Hant_CN" << 0x7C04;
    QTest::newRow("en_US") << "en_US.UTF-8" << 0x0409;
    // The region is not kept for English: this gives 0x0409, not the 0x0809 that
    // `startLanguage_data()` uses for the UK.
    QTest::newRow("en_GB") << "en_GB" << 0x0409;
    QTest::newRow("en") << "en" << 0x0409;
    QTest::newRow("de_DE") << "de_DE.UTF-8" << 0x0407;
    QTest::newRow("fr_FR@euro") << "fr_FR@euro" << 0x040C;
    QTest::newRow("ja_JP") << "ja_JP.eucJP" << 0x0411;
    // C, POSIX and an empty locale count as US English, so a session without language settings
    // starts in English.
    QTest::newRow("C") << "C" << 0x0409;
    QTest::newRow("POSIX") << "POSIX" << 0x0409;
    QTest::newRow("C.UTF-8") << "C.UTF-8" << 0x0409;
    QTest::newRow("empty") << "" << 0x0409;
    // clang-format on
}

void tst_lng::langId()
{
    QFETCH(QString, locale);
    QFETCH(int, langid);
    // `QCOMPARE` wants both sides of one type, and the column is int.
    QCOMPARE(int(uilang::langIdForLocale(locale)), langid);
}

// A contract: the rule tests 0x0409 on its own, although its low byte (0x09)
// already says English; the 0x0409 row stays.
void tst_lng::startLanguage_data()
{
    // clang-format off
    QTest::addColumn<int>("langid");
    QTest::addColumn<int>("selector");
    QTest::newRow("0x0804 Chinese PRC") << 0x0804 << int(lng::Chinese);
    // The low byte, 0x04, is the same as in 0x0804. Testing the primary language alone would start
    // Taiwan, Hong Kong, Singapore and the neutral id in Chinese, so the whole id has to match.
    QTest::newRow("0x0404 Taiwan") << 0x0404 << int(lng::English);
    QTest::newRow("0x0C04 Hong Kong") << 0x0C04 << int(lng::English);
    QTest::newRow("0x1004 Singapore") << 0x1004 << int(lng::English);
    QTest::newRow("0x0409 English US") << 0x0409 << int(lng::English);
    QTest::newRow("0x0809 English UK") << 0x0809 << int(lng::English);
    // A language with no table of its own falls back to English.
    QTest::newRow("0x0407 German") << 0x0407 << int(lng::English);
    QTest::newRow("0x0004 Chinese neutral") << 0x0004 << int(lng::English);
    // clang-format on
}

void tst_lng::startLanguage()
{
    QFETCH(int, langid);
    QFETCH(int, selector);
    // The ids are 16 bits wide; each row's value fits, so the cast loses nothing.
    QCOMPARE(lng::selectorForLangId(quint16(langid)), selector);
}

// Runs with a core application only, so this test needs no display.
QTEST_GUILESS_MAIN(tst_lng)
#include "tst_lng.moc"
