#pragma once
// Reading a UTF-16 text out of a device record. Record fields lie at odd
// offsets inside packed records, so they are read byte by byte, low byte
// first, and never past the field: a text that fills its field has no zero.

#include <cstddef>
#include <string>

namespace dc {

// The units of a UTF-16LE field up to its first zero unit or the field's
// end, whichever comes first. A last odd byte is not part of any unit.
inline std::u16string fieldText(const unsigned char *field, std::size_t field_bytes)
{
    std::u16string out;
    if (!field)
        return out;
    for (std::size_t i = 0; i + 1 < field_bytes; i += 2) {
        const char16_t unit = char16_t(field[i] | (field[i + 1] << 8));
        if (unit == 0)
            break;
        out.push_back(unit);
    }
    return out;
}

template <std::size_t N>
std::u16string fieldText(const unsigned char (&field)[N])
{
    return fieldText(field, N);
}

}  // namespace dc
