#pragma once
// Start-up steps of the entry point that need no window.

#include <QString>

class QApplication;

namespace startup {

// Reads both language tables from the resources into the program-wide lists.
void loadLanguageTables();
// Reads the style sheet from the resources (empty when it cannot be read).
QString readStyleSheet();

}  // namespace startup
