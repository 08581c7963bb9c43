/*
 * Converts the record's integer and UTF-16 fields between stored little-endian bytes and native
 * values, with the same result whatever the host's byte order; each setter stores what its getter
 * reads back.
 */
#include "upgrade/upgrade_image.h"

// The record is packed, so its multi-byte fields sit at odd offsets: they are
// assembled byte by byte, never read through a wider pointer.

namespace {

uint64_t littleEndian(const unsigned char *bytes, int count)
{
    uint64_t v = 0;
    // Goes from the last byte, the most significant, down to the first: 40 1F gives 0x1F, then
    // 0x1F40 (8000).
    for (int i = count - 1; i >= 0; --i)
        v = (v << 8) | bytes[i];
    return v;
}

}  // namespace

int64_t upgrade_image::imageCode() const
{
    return static_cast<int64_t>(littleEndian(image_code, sizeof image_code));
}

int64_t upgrade_image::payloadSize() const
{
    return static_cast<int64_t>(littleEndian(payload_size, sizeof payload_size));
}

uint32_t upgrade_image::checkValue() const
{
    return static_cast<uint32_t>(littleEndian(check_value, sizeof check_value));
}

char16_t upgrade_image::identUnit(int i) const
{
    // An index outside the field reads as 0, just like the end of the text.
    if (i < 0 || i >= kIdentUnits)
        return 0;
    return static_cast<char16_t>(ident[2 * i] | (ident[2 * i + 1] << 8));
}

QString upgrade_image::identText() const
{
    QString text;
    // The bound ends a text that fills all 30 units and has no 0 after it.
    for (int i = 0; i < kIdentUnits; ++i) {
        const char16_t unit = identUnit(i);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

void upgrade_image::setImageCode(int64_t code)
{
    // Unsigned, so a negative code shifts as plain bits: -1 is stored as eight FF bytes.
    const auto v = static_cast<uint64_t>(code);
    for (size_t i = 0; i < sizeof image_code; ++i)
        image_code[i] = static_cast<unsigned char>(v >> (8 * i));
}

void upgrade_image::setPayloadSize(int64_t size)
{
    const auto v = static_cast<uint64_t>(size);
    for (size_t i = 0; i < sizeof payload_size; ++i)
        payload_size[i] = static_cast<unsigned char>(v >> (8 * i));
}

void upgrade_image::setCheckValue(uint32_t value)
{
    for (size_t i = 0; i < sizeof check_value; ++i)
        check_value[i] = static_cast<unsigned char>(value >> (8 * i));
}

void upgrade_image::setIdentUnit(int i, char16_t unit)
{
    // An index outside the field writes nothing; the ending 0 unit is the caller's to write.
    if (i < 0 || i >= kIdentUnits)
        return;
    ident[2 * i] = static_cast<unsigned char>(unit & 0xff);
    ident[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
}
