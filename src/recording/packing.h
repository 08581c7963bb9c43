#pragma once
// Numbers packed into a std::string, as the lines of a recording read whole
// keep their calls and device entries: a small number in one byte, so that
// what is kept takes about as much memory as its text.

#include <cstdint>
#include <string>

namespace recording::packing {

// Unsigned LEB128: seven bits a byte, low bits first.
inline void putNumber(std::string &out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(char(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    out.push_back(char(v));
}

inline void putSigned(std::string &out, int64_t v)
{
    putNumber(out, (uint64_t(v) << 1) ^ uint64_t(v >> 63));  // zigzag: small magnitudes stay short
}

// Reads what putNumber wrote; the bytes are the packer's own, never a file's.
class unpacker
{
public:
    explicit unpacker(const std::string &bytes) : p(bytes.data()), end(bytes.data() + bytes.size()) {}
    uint64_t number()
    {
        uint64_t v = 0;
        for (int shift = 0; p != end && shift < 64; shift += 7) {
            const unsigned char b = static_cast<unsigned char>(*p++);
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        return v;
    }
    unsigned char byte() { return p != end ? static_cast<unsigned char>(*p++) : 0; }
    int64_t signedNumber()
    {
        const uint64_t v = number();
        return int64_t(v >> 1) ^ -int64_t(v & 1);
    }

private:
    const char *p;
    const char *end;
};

}  // namespace recording::packing
