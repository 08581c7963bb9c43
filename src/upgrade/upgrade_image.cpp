#include "upgrade_image.h"

#include <QtEndian>

int64_t upgrade_image::imageCode() const
{
    return qFromLittleEndian<qint64>(image_code);
}

int64_t upgrade_image::payloadSize() const
{
    return qFromLittleEndian<qint64>(payload_size);
}

uint32_t upgrade_image::checkValue() const
{
    return qFromLittleEndian<quint32>(check_value);
}

char16_t upgrade_image::identUnit(int i) const
{
    if (i < 0 || i >= kIdentUnits)
        return 0;
    return char16_t(qFromLittleEndian<quint16>(ident + 2 * i));
}

QString upgrade_image::identText() const
{
    QString s;
    for (int i = 0; i < kIdentUnits && identUnit(i) != 0; ++i)
        s.append(QChar(identUnit(i)));
    return s;
}
