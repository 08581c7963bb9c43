#pragma once
// Text and checksum helpers of the simulated device library. Device texts
// arrive as UTF-16 pointers that may sit at odd addresses inside packed
// records, so they are always read byte by byte.

#include <cstddef>
#include <cstdint>
#include <string>

namespace dcsim {

// Reads a zero-terminated UTF-16 text, at most max_units units (an export's
// text argument read as a field of that size).
std::u16string read_text(const char16_t *text, std::size_t max_units = 4096);

std::u16string from_utf8(const std::string &text);

// Device names compare without regard to ASCII letter case, as Windows does.
bool same_name(const std::u16string &a, const std::u16string &b);

uint32_t crc32_of(const void *data, std::size_t size);

// One report on stderr, written at once: "libdc-sim: " and `line`, then
// each line of `more`, every one of them as a terminal may show it
// (dc::terminalText: a control or a bidirectional control in a path, a
// recording or a scenario is written out, a line break inside `line`
// too). Every line the library says goes through here.
void say(const std::string &line, const std::string &more = std::string());

}  // namespace dcsim
