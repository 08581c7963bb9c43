#include "output.h"

#include <QTextStream>

namespace hidfw {

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void error(const QString &message)
{
    QTextStream(stderr) << "hidfw: " << printable(message) << '\n';
}

}  // namespace hidfw
