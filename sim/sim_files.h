#pragma once
// File operations the model needs where the platforms differ.

#include <string>

namespace dcsim {

// Puts `from` in the place of `to`, replacing it in one step (std::rename
// does not replace an existing file on Windows).
bool replace_file(const std::string &from, const std::string &to);

}  // namespace dcsim
