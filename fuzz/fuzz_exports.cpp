// A library file's export table read from arbitrary bytes (ELF and PE),
// as hidfw replay reads the library beside it before it would load it:
// never outside the bytes (ASan), and a name reported as exported is in
// them.

#include <QBuffer>

#include <cstdint>

#include "device/library_check.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    for (const char *name : {"dcsimReplayStatus", "dcDevices"}) {
        const library_check::export_lookup found = library_check::findExport(file, name);
        FUZZ_EXPECT(found != library_check::export_lookup::Found || bytes.contains(QByteArray(name) + '\0'));
    }
    return 0;
}
