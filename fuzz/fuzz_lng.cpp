// The text lookup over fuzzed tables and keys. The input's first line is the
// key, the other lines (terminators kept) the table, read as readTable does.

#include <QBuffer>

#include <cstdint>

#include "fuzz_check.h"
#include "i18n/lng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int eol = bytes.indexOf('\n');
    const QString key = QString::fromUtf8(eol < 0 ? bytes : bytes.left(eol));
    QByteArray rest = eol < 0 ? QByteArray() : bytes.mid(eol + 1);
    QBuffer buffer(&rest);
    buffer.open(QIODevice::ReadOnly);
    QStringList table;
    lng::readTable(buffer, table);
    // One string per line, each but the last ending with its line feed
    // (Qt 5 decodes a line only up to a zero byte).
    FUZZ_EXPECT(table.size() == rest.count('\n') + (rest.isEmpty() || rest.endsWith('\n') ? 0 : 1));
    const QList<QByteArray> raw = rest.split('\n');
    for (int i = 0; i + 1 < table.size(); ++i)
        FUZZ_EXPECT(raw[i].contains('\0') || table[i].endsWith(QLatin1Char('\n')));

    const QString found = lng::lookupIn(table, key);
    // A hit is the rest of a line that starts with the key.
    if (!found.isEmpty()) {
        bool fromALine = false;
        for (const QString &line : table)
            fromALine = fromALine || (line.startsWith(key) && line.endsWith(found));
        FUZZ_EXPECT(fromALine);
    }
    if (key.size() > 5)
        FUZZ_EXPECT(found.isEmpty());

    // The current language's table through lng::text, every selector value.
    lng::en_list = table;
    lng::cn_list = table;
    const std::u16string k = key.toStdU16String();
    for (int selector : {int(lng::English), int(lng::Chinese), 7}) {
        lng::selector = selector;
        const QString t = lng::text(k.c_str());
        if (key.size() < 5 && !k.empty() && k.find(char16_t(0)) == std::u16string::npos)
            FUZZ_EXPECT(t == key);
        else if (selector == 7)
            FUZZ_EXPECT(t.isEmpty());
    }
    lng::selector = lng::English;
    return 0;
}
