#pragma once
// Text from outside (file names, paths, environment values, recordings,
// device texts, a library's or the system's words) as every program here
// shows it on a terminal or in a log: a character that could drive the
// terminal or hide what it shows is written out, never sent as itself.
// Plain C++, below every layer: hidfw, the window, the simulated library,
// the recording library and dc_probe all show outside text through it.

#include <string>
#include <string_view>

namespace dc {

// True for a character that is never shown as itself: the controls (C0,
// DEL, C1: an ESC or a CSI starts a terminal sequence, a CR overwrites the
// line), the format characters (Unicode category Cf: the bidirectional
// controls such as U+202E, which would show "3.05" for "50.3", zero-width
// characters, the byte order mark, tags) and the line and paragraph
// separators U+2028 and U+2029.
bool hiddenCharacter(char32_t c);

// How such a character is written: \xHH below U+0100 (\x1b, \x9b),
// \uHHHH up to U+FFFF (\u202e, and a lone surrogate \udc80), \UHHHHHHHH
// beyond (\U000e0041); lower-case hex. Appended to `out`.
void appendEscape(std::string &out, char32_t c);

// UTF-8 text, any bytes: each hidden character written out, and each byte
// that does not belong to a well-formed UTF-8 sequence as \xHH. The result
// is well-formed UTF-8.
std::string terminalText(std::string_view utf8);

// UTF-16 text, any units: each hidden character written out, and each lone
// surrogate as \uHHHH. The result is well-formed UTF-16.
std::u16string terminalText(std::u16string_view utf16);

}  // namespace dc
