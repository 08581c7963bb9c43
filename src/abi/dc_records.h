#pragma once
// Records exchanged with the device library: packed wire formats,
// little-endian, fields directly after each other. Texts inside records
// are kept as raw bytes and read through the helpers below, never through
// a misaligned pointer.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct device_entry
{
    unsigned char reserved[40];   // filled by the library, not read
    unsigned char id_text[1045];  // 8-bit identification string, zero-terminated within the field
    unsigned char aux[510];       // second device text, UTF-16LE, handed on unread
    unsigned char path[510];      // device path, UTF-16LE, zero-terminated
};

struct device_list
{
    uint16_t count;  // valid entries, at most kMaxEntries
    device_entry entries[20];

    static constexpr int kMaxEntries = 20;
};

struct usage_pair
{
    uint16_t usage;
    uint16_t usage_page;
};

struct usage_filter
{
    usage_pair pairs[20];
};

struct data_block
{
    unsigned char bytes[2000];
};

struct ask_reply
{
    unsigned char bytes[73];
};

#pragma pack(pop)

static_assert(sizeof(device_entry) == 2105, "device_entry is 2105 bytes");
static_assert(offsetof(device_entry, id_text) == 40, "id_text at 40");
static_assert(offsetof(device_entry, aux) == 1085, "aux at 1085");
static_assert(offsetof(device_entry, path) == 1595, "path at 1595");
static_assert(sizeof(device_list) == 42102, "device_list is 42102 bytes");
static_assert(offsetof(device_list, entries) == 2, "entries at 2");
static_assert(sizeof(usage_pair) == 4 && offsetof(usage_pair, usage_page) == 2, "usage pair");
static_assert(sizeof(usage_filter) == 80, "usage_filter is 80 bytes");
static_assert(sizeof(data_block) == 2000, "data_block is 2000 bytes");
static_assert(sizeof(ask_reply) == 73, "ask_reply is 73 bytes");
