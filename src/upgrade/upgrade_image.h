#pragma once
// update.bin: a packed record of exactly 67200 bytes, little-endian. The
// image is kept byte for byte as the file; fields are read through the
// accessors, which never look outside their field.

#include <cstddef>
#include <cstdint>

#include <QString>

#include "dc_protocol.h"

#pragma pack(push, 1)
struct upgrade_image
{
    static constexpr int kFileSize = 67200;
    static constexpr int kPayloadCapacity = dc::kMaxPayload;
    static constexpr int kIdentUnits = 30;
    static constexpr int64_t kImageCode = dc::kDeviceCode;

    unsigned char image_code[8];
    unsigned char reserved0[256];
    unsigned char payload[kPayloadCapacity];
    unsigned char ident[kIdentUnits * 2];  // UTF-16LE, ended by a 0 unit
    unsigned char payload_size[8];
    unsigned char check_value[4];
    unsigned char reserved1[1045];

    int64_t imageCode() const;
    int64_t payloadSize() const;
    uint32_t checkValue() const;
    // Code unit i (0..29) of the identification string, as stored.
    char16_t identUnit(int i) const;
    // The identification string up to its first 0 unit, at most 30 units.
    QString identText() const;

    // Writers, for building a file; each stays inside its field.
    void setImageCode(int64_t code);
    void setPayloadSize(int64_t size);
    void setCheckValue(uint32_t value);
    void setIdentUnit(int i, char16_t unit);
};
#pragma pack(pop)

static_assert(sizeof(upgrade_image) == 67200, "update.bin is 67200 bytes");
static_assert(offsetof(upgrade_image, payload) == 264, "payload at 264");
static_assert(offsetof(upgrade_image, ident) == 66083, "ident at 66083");
static_assert(offsetof(upgrade_image, payload_size) == 66143, "payload_size at 66143");
static_assert(offsetof(upgrade_image, check_value) == 66151, "check_value at 66151");
static_assert(offsetof(upgrade_image, reserved1) == 66155, "reserved tail at 66155");
