#include "device/library_kind.h"

#include <QLibrary>

#include "dc_api.h"

namespace library_kind {

kind of(QLibrary &lib)
{
    if (!lib.isLoaded())
        return kind::None;
    // The simulated library's replay status is an export no vendor library has.
    if (lib.resolve(kSimReplayStatusExport))
        return kind::Simulated;
    return kind::Vendor;
}

const char *nameOf(kind k)
{
    switch (k) {
    case kind::None:
        return "none";
    case kind::Vendor:
        return "vendor";
    case kind::Simulated:
        return "simulated";
    }
    return "none";
}

}  // namespace library_kind
