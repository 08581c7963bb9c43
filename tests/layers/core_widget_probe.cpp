// Must not build: the core has no widgets. The test core_has_no_widgets
// builds this against the core's include paths and expects the failure.
#include <QWidget>

#include "upgrade/upgrade_sequence.h"

QWidget *probe()
{
    return nullptr;
}
