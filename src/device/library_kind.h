#pragma once
// What kind of device library a program has loaded: the vendor's, or the
// simulated one that ships for trying the tool without hardware. Told here
// alone, from the library's exports, so that every program and command
// names a stand-in the same way and none takes it for a real device.

#include <QString>

class QLibrary;

namespace library_kind {

enum class kind {
    None,       // nothing loaded
    Vendor,     // a device library that is none of ours
    Simulated,  // the simulated device library (sim/): no real device behind it
};

// The kind of `lib`, by the exports only one of ours has; None when it is
// not loaded.
kind of(QLibrary &lib);

// The kind's name in hidfw's JSON and in logs: "none", "vendor", "simulated".
const char *nameOf(kind k);

}  // namespace library_kind
