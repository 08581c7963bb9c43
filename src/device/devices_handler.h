#pragma once
// The tool's only gateway to the device: loads the device library, binds
// its 18 exports by name and offers one operation per device command.
// An operation whose export is missing calls nothing and fails (false, or a
// zero-filled record).

#include <QLibrary>
#include <QObject>
#include <QStringList>

#include <optional>

#include "dc_api.h"
#include "device/library_kind.h"
#include "i18n/lng.h"
#include "library_call.h"

class devices_handler : public QObject
{
    Q_OBJECT

public:
    // library_file names the library to load (tests); empty: the program's
    // folder, then the system's standard locations. A library that cannot be
    // loaded leaves isLoaded() false and every operation failing; telling the
    // user is the caller's (the window's box, hidfw's error line).
    explicit devices_handler(QObject *parent = nullptr, const QString &library_file = QString());
    ~devices_handler() override;

    bool isLoaded() const { return lib.isLoaded(); }
    QString libraryFile() const { return lib.fileName(); }
    // Why the library did not load (the system's words); empty when it did.
    QString loadError() const { return load_error; }
    // The library was the recording library (recorder/) with no real
    // library serving behind it: not loaded, loadError() says why.
    bool recorderWithoutReal() const { return recorder_without_real; }
    // The exports the loaded library has, by name.
    QStringList boundExports() const;
    // Which library it is: the vendor's or the simulated one (None when
    // nothing loaded).
    library_kind::kind libraryKind() const { return kind; }

    QString getLngText(text_key key) const;

    // Used by the upgrade.
    bool deviceExist(const char16_t *device);
    device_list devices();
    void reset(const char16_t *device, const char16_t *second);
    bool eraseRom(const char16_t *device);
    bool bornRom(const char16_t *device, data_block block, int32_t length, int32_t offset);
    bool checkRom(const char16_t *device, uint32_t size, uint32_t check);
    bool finishUpdateRom(const char16_t *device);
    bool idClear(const char16_t *device, const char16_t *second);

    // Bound and wrapped, unused by the upgrade.
    bool idWrite(const char16_t *device, const char16_t *second, const unsigned char *part1,
                 const unsigned char *part2);
    ask_reply ask(const char16_t *device, const char16_t *second);
    bool notify(const char16_t *device, const char16_t *second, uint8_t low, uint8_t high);
    data_block read(const char16_t *device, int32_t a, int32_t b);
    bool write(const char16_t *device, const data_block &block, int32_t a, int32_t b);
    data_block readProp(const char16_t *device, int32_t a, int32_t b);
    bool writeProp(const char16_t *device, const data_block &block, int32_t a, int32_t b);

    // The calling convention the library's exports showed (32-bit x86: how
    // far a call moved the stack); Unknown before the first call.
    library_call::convention callingConvention() const { return seen_convention; }

    // What the library answered to the last call of an operation the
    // upgrade uses; empty when that operation made no call.
    std::optional<int32_t> lastResult() const { return last_result; }

    // Writes the debug line for a device event; always true.
    static bool deviceEventCallback(uint16_t event_code);

private:
    // The 18 bound exports, p_<export>, null when the library lacks one.
#define DC_HANDLER_EXPORT(name, params) name##_t p_##name = nullptr;
    DC_EXPORTS(DC_HANDLER_EXPORT)
#undef DC_HANDLER_EXPORT

    template <typename... P, typename... A>
    int32_t invoke(int32_t (*fn)(P...), A... args)
    {
        return library_call::call(fn, seen_convention, args...);
    }

    QLibrary lib;
    QString load_error;
    bool recorder_without_real = false;
    library_kind::kind kind = library_kind::kind::None;
    library_call::convention seen_convention = library_call::convention::Unknown;
    std::optional<int32_t> last_result;

    int32_t note(int32_t result)
    {
        last_result = result;
        return result;
    }

    void bindExports();
};
