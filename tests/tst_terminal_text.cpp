// Outside text as every program shows it on a terminal (src/abi/terminal_text.h):
// UTF-8 bytes of any kind and UTF-16 units of any kind, and Qt's messages,
// which the programs send through the same function.

#include <QtTest>

#include "host/host_process.h"
#include "terminal_text.h"

// Checks that control characters, direction overrides and invisible characters come out as visible
// escapes, while ordinary letters and emoji pass unchanged. Two table-driven tests feed one input
// per row, one to dc::terminalText for bytes and the other to host_process::terminalText for
// UTF-16, and compare with a literal result. QtTest pairs each with the slot of the same name plus
// _data, which runs first and fills the rows. The last test sends a real qWarning after
// host_process::escapeMessages and matches what comes out.
class tst_terminal_text : public QObject
{
    Q_OBJECT

private slots:
    void utf8_data();
    void utf8();
    void utf16_data();
    void utf16();
    void qtMessages();
};

void tst_terminal_text::utf8_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    // clang-format off
    QTest::newRow("plain text and a Windows path") << QByteArray("C:\\Users\\ann\\update.bin") << QByteArray("C:\\Users\\ann\\update.bin");
    QTest::newRow("letters outside ASCII stay")    << QByteArray("fw-\xe5\x8d\x87\xe7\xba\xa7-\xc3\xa9") << QByteArray("fw-\xe5\x8d\x87\xe7\xba\xa7-\xc3\xa9");
    // The literal is split before the b because a \x escape takes in every hex digit that follows,
    // so "\x07b" would be a single escape.
    QTest::newRow("a title sequence")              << QByteArray("a\x1b]0;owned\x07" "b") << QByteArray("a\\x1b]0;owned\\x07b");
    QTest::newRow("clear screen, CR, LF, tab")     << QByteArray("\x1b[2J\r\n\t") << QByteArray("\\x1b[2J\\x0d\\x0a\\x09");
    QTest::newRow("DEL and a C1 CSI")              << QByteArray("\x7f\xc2\x9b" "2J") << QByteArray("\\x7f\\x9b2J");
    QTest::newRow("right-to-left override")        << QByteArray("\xe2\x80\xae" "50.3") << QByteArray("\\u202e50.3");
    QTest::newRow("isolates and marks")            << QByteArray("\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c") << QByteArray("\\u2066\\u2069\\u200e\\u200f\\u061c");
    QTest::newRow("separators, BOM, zero width")   << QByteArray("\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xe2\x80\x8b") << QByteArray("\\u2028\\u2029\\ufeff\\u200b");
    QTest::newRow("soft hyphen")                   << QByteArray("a\xc2\xad" "b") << QByteArray("a\\xadb");
    // f3 a0 81 81 decodes as 0xC0000 + 0x20000 + 0x40 + 1 = U+E0041.
    QTest::newRow("a tag character")               << QByteArray("x\xf3\xa0\x81\x81") << QByteArray("x\\U000e0041");
    QTest::newRow("an emoji stays")                << QByteArray("\xf0\x9f\x98\x80") << QByteArray("\xf0\x9f\x98\x80");
    // Bytes that don't decode are escaped one by one, and the valid letters around them stay.
    QTest::newRow("bytes that are no UTF-8")       << QByteArray("a\xff" "b\x80") << QByteArray("a\\xffb\\x80");
    QTest::newRow("an overlong slash")             << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    // Decoded loosely, these three bytes would give 0x1b, so the overlong form must be refused,
    // not turned into an ESC.
    QTest::newRow("an overlong ESC")               << QByteArray("\xe0\x80\x9b") << QByteArray("\\xe0\\x80\\x9b");
    QTest::newRow("an encoded surrogate")          << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
    QTest::newRow("past U+10FFFF")                 << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
    QTest::newRow("cut short at the end")          << QByteArray("ok\xe2\x80") << QByteArray("ok\\xe2\\x80");
    // The ESC must not be swallowed as a continuation byte of the unfinished e2 sequence; it gets
    // its own escape.
    QTest::newRow("cut short by an ESC")           << QByteArray("\xe2\x1b[2J") << QByteArray("\\xe2\\x1b[2J");
    // The explicit length 3 keeps the bytes after the zero; without it QByteArray would stop at
    // "a".
    QTest::newRow("a zero byte")                   << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    // clang-format on
}

void tst_terminal_text::utf8()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    const std::string got = dc::terminalText(std::string_view(text.constData(), std::size_t(text.size())));
    QCOMPARE(QByteArray::fromStdString(got), shown);
    // Well-formed UTF-8 whatever came in: it decodes and encodes back the same.
    QCOMPARE(QString::fromUtf8(shown).toUtf8(), shown);
}

void tst_terminal_text::utf16_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("a version read backwards")  << QString("version ") + QChar(0x202E) + "50.3" << "version \\u202e50.3";
    QTest::newRow("controls and a C1 CSI")     << QString("A\x1b[31m\r") + QChar(0x9B) << "A\\x1b[31m\\x0d\\x9b";
    QTest::newRow("Chinese stays")             << QString::fromUtf8("\xe5\x8d\x87\xe7\xba\xa7") << QString::fromUtf8("\xe5\x8d\x87\xe7\xba\xa7");
    QTest::newRow("a pair stays whole")        << QString::fromUtf8("\xf0\x9f\x98\x80") << QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("a tag character, a pair")   << QString::fromUtf8("\xf3\xa0\x81\x81") << "\\U000e0041";
    // A surrogate without its partner has no UTF-8 form, so the unit itself is shown with four
    // digits.
    QTest::newRow("a lone low surrogate")      << QString("a") + QChar(0xDC80) + "b" << "a\\udc80b";
    QTest::newRow("a lone high surrogate last") << QString("a") + QChar(0xD800) << "a\\ud800";
    // U+FFFE is a byte-order mark with its bytes swapped; a conversion that looks for such a mark
    // could drop it or swap the units after it.
    QTest::newRow("a leading U+FFFE stays")    << QString(QChar(0xFFFE)) + "ab" << QString(QChar(0xFFFE)) + "ab";
    // clang-format on
}

void tst_terminal_text::utf16()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(host_process::terminalText(text), shown);
}

// Qt's messages (hidfw --verbose, the window's warnings) go out through the
// same function; a message of several lines keeps its line breaks.
void tst_terminal_text::qtMessages()
{
    host_process::escapeMessages();
    // The expected text must be registered before the warning is sent, and the test fails if no
    // message matches it.
    QTest::ignoreMessage(QtWarningMsg, "liborvanta_logind.so: /tmp/a\\x1b]0;owned\\x07\\u202eb: cannot open\n"
                                       "second line \\x1b[2J");
    qWarning("liborvanta_logind.so: %s: cannot open\nsecond line \x1b[2J", "/tmp/a\x1b]0;owned\x07\u202e"
                                                                           "b");
}

QTEST_GUILESS_MAIN(tst_terminal_text)
#include "tst_terminal_text.moc"
