#pragma once
// The state file (LIBDC_SIM_STATE): each device's state kept across
// processes, as a real device outlives the tool. A header line, then per
// device a line with its mode, flash progress and timing, its identification
// string and three identification parts in hex, and "flash N" followed by
// N raw bytes.

#include <string>
#include <vector>

#include "sim_model.h"

namespace dcsim {

// The state file's text for `states`, and back. parse_state() fills `out`
// only when the whole text is good, else says why.
std::string format_state(const std::vector<device_state> &states);
bool parse_state(const std::string &text, std::size_t count, std::vector<device_state> &out,
                 std::string &why);

// Reads the file at `path` into `states` when it is there and good; says on
// stderr why a file that is there was not used. False when the file cannot
// be read at all (not a regular file, no permission): then it is not
// written either.
bool load_state(const std::string &path, std::vector<device_state> &states);
// Writes the file so that a reader never sees half of it; false with the
// file that could not be written and why.
bool save_state(const std::string &path, const std::vector<device_state> &states, std::string &why);

}  // namespace dcsim
