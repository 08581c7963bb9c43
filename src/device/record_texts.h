#pragma once
// Reads the texts of a device_list entry byte by byte: the fields lie at odd
// offsets, so they are never read through a char16_t pointer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dc_records.h"
#include "dc_text.h"

namespace record_texts {

// The list's count, never more than the entries the record has room for.
inline int entryCount(const device_list &list)
{
    unsigned char bytes[2];
    std::memcpy(bytes, &list, sizeof bytes);
    const int count = bytes[0] | (bytes[1] << 8);
    return count < device_list::kMaxEntries ? count : device_list::kMaxEntries;
}

// id_text up to its zero byte, never beyond the field.
inline std::string idText(const device_entry &entry)
{
    const unsigned char *p = entry.id_text;
    const void *zero = std::memchr(p, 0, sizeof entry.id_text);
    const std::size_t n =
        zero ? std::size_t(static_cast<const unsigned char *>(zero) - p) : sizeof entry.id_text;
    return std::string(reinterpret_cast<const char *>(p), n);
}

// A UTF-16LE field up to its zero unit, never beyond the field.
inline std::u16string text16(const unsigned char *field, std::size_t field_bytes)
{
    return dc::fieldText(field, field_bytes);
}

inline std::u16string pathText(const device_entry &entry)
{
    return text16(entry.path, sizeof entry.path);
}

}  // namespace record_texts
