#pragma once
// What a screen reader says of the window's controls that show no text: the
// language, minimise and close buttons and the progress bar; and the notice
// that the device is a simulated one. The language tables have no such
// texts and stay as they are; this small table of our own sits beside them
// and follows the same language selector.

#include <QString>

namespace accessible_texts {

enum class control { Language, Minimise, Close, Progress };

struct texts
{
    QString name;
    QString description;
};

// The control's name and description in the language of `selector`
// (lng::English or lng::Chinese).
texts of(control c, int selector);

// While the simulated device library is the one loaded, the window says so:
// `name` in its title band, `description` as its own accessible
// description, so that a simulated success is never taken for a real one.
texts simulatedLibrary(int selector);

}  // namespace accessible_texts
