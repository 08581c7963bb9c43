#include "lng.h"

#include <QFile>

namespace lng {

QStringList cn_list;
QStringList en_list;
int selector = English;

QString lookupIn(const QStringList &table, const QString &key)
{
    for (const QString &line : table) {
        // left(5) is the whole line when it is shorter; a longer key never matches.
        if (line.left(5) == key)
            return line.mid(6);
    }
    return QString();
}

QString text(text_key key)
{
    const QString k = key ? QString::fromUtf16(key) : QString();
    if (k.size() < 5)
        return k;
    switch (selector) {
    case English:
        return lookupIn(en_list, k);
    case Chinese:
        return lookupIn(cn_list, k);
    default:
        return QString();
    }
}

void readTable(QIODevice &dev, QStringList &out)
{
    while (!dev.atEnd())
        out.append(QString::fromUtf8(dev.readLine()));
}

void loadTables()
{
    QFile cn(QStringLiteral(":/LNG/CNlng"));
    QFile en(QStringLiteral(":/LNG/ENlng"));
    // A table that cannot be opened is at its end at once and stays empty.
    cn.open(QIODevice::ReadOnly);
    en.open(QIODevice::ReadOnly);
    // Filled from empty: a second load gives the same lists, not two copies.
    cn_list.clear();
    en_list.clear();
    readTable(cn, cn_list);
    readTable(en, en_list);
}

int selectorForLangId(quint16 langid)
{
    if ((langid & 0xFF) == 0x09 || langid == 0x0409)
        return English;
    return langid == 0x0804 ? Chinese : English;
}

}  // namespace lng
