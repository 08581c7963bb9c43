// orvanta-tools-hid-usage NODE: what 70-orvanta-tools.rules needs to know of
// the hidraw node whose sysfs folder is NODE (udev gives %S%p), read from
// sysfs alone and only from the node's own devices:
//   NODE/device          its HID device: the report descriptor
//   NODE/device/..       that device's USB interface: class, subclass, protocol
//   NODE/device/../..    that interface's USB device: the vendor
// never from anything above them, so a hub between the device and the
// computer counts for nothing. For IMPORT{program} it prints
//   ORVANTA_TOOLS_USB_VENDOR=258a
//   ORVANTA_TOOLS_USB_INTERFACE=030000      class, subclass and protocol
//   ORVANTA_TOOLS_HID_UPGRADE=1             hid_usage.h's facts, 1 or 0
//   ORVANTA_TOOLS_HID_KEYS=0
// and exits 0; when any of it cannot be read (not below a USB interface, a
// descriptor not well formed or over 4096 bytes) it says why on stderr,
// prints nothing and exits 1, and the rule grants nothing.

#include "hid_usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr size_t kMaxText = 4096;

// The path for a log line: control bytes as \xNN.
std::string printable(const std::string &text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out;
}

void complain(const std::string &path, const std::string &why)
{
    std::fprintf(stderr, "orvanta-tools-hid-usage: %s: %s\n", printable(path).c_str(), why.c_str());
}

// A whole regular file of at most limit bytes.
std::optional<std::string> readFile(const std::string &path, size_t limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        complain(path, std::strerror(errno));
        return std::nullopt;
    }
    std::string data;
    struct stat st;
    std::string error = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ? "not a regular file" : "";
    while (error.empty() && data.size() <= limit) {
        char buffer[1024];
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, limit + 1 - data.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = std::strerror(errno);
        else if (got == 0)
            break;
        else
            data.append(buffer, size_t(got));
    }
    close(fd);
    if (error.empty() && data.size() > limit)
        error = "larger than " + std::to_string(limit) + " bytes";
    if (!error.empty()) {
        complain(path, error);
        return std::nullopt;
    }
    return data;
}

// A sysfs attribute of `digits` lower-case hex digits and a line end.
std::optional<std::string> readHex(const std::string &path, size_t digits)
{
    std::optional<std::string> text = readFile(path, kMaxText);
    if (!text)
        return std::nullopt;
    if (!text->empty() && text->back() == '\n')
        text->pop_back();
    bool hex = text->size() == digits;
    for (const char c : *text)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!hex) {
        complain(path, "not " + std::to_string(digits) + " hex digits");
        return std::nullopt;
    }
    return text;
}

// Whether the uevent file of a sysfs folder says DEVTYPE=devtype.
bool hasDevtype(const std::string &folder, const char *devtype, const char *otherwise)
{
    const std::optional<std::string> uevent = readFile(folder + "/uevent", kMaxText);
    if (!uevent)
        return false;
    if (("\n" + *uevent + "\n").find(std::string("\nDEVTYPE=") + devtype + "\n") != std::string::npos)
        return true;
    complain(folder, otherwise);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: orvanta-tools-hid-usage SYSFS_FOLDER_OF_A_HIDRAW_NODE\n");
        return 2;
    }
    const std::string hid = std::string(argv[1]) + "/device";
    const std::string interface = hid + "/..";
    const std::string usb_device = interface + "/..";

    const std::optional<std::string> descriptor =
        readFile(hid + "/report_descriptor", hid_usage::kMaxDescriptor);
    if (!descriptor || !hasDevtype(interface, "usb_interface", "not a USB interface")
        || !hasDevtype(usb_device, "usb_device", "not a USB device"))
        return 1;
    const hid_usage::descriptor_facts facts =
        hid_usage::readReportDescriptor(reinterpret_cast<const uint8_t *>(descriptor->data()),
                                        descriptor->size());
    if (facts.error) {
        complain(hid + "/report_descriptor", facts.error);
        return 1;
    }
    std::string interface_kind;
    for (const char *attribute : {"bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol"}) {
        const std::optional<std::string> value = readHex(interface + "/" + attribute, 2);
        if (!value)
            return 1;
        interface_kind += *value;
    }
    const std::optional<std::string> vendor = readHex(usb_device + "/idVendor", 4);
    if (!vendor)
        return 1;

    const std::string out = "ORVANTA_TOOLS_USB_VENDOR=" + *vendor
                            + "\nORVANTA_TOOLS_USB_INTERFACE=" + interface_kind
                            + "\nORVANTA_TOOLS_HID_UPGRADE=" + (facts.upgrade_collection ? "1" : "0")
                            + "\nORVANTA_TOOLS_HID_KEYS=" + (facts.reports_keys ? "1" : "0") + "\n";
    return std::fputs(out.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
