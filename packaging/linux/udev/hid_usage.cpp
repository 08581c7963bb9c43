#include "hid_usage.h"

#include "dc_protocol.h"

namespace hid_usage {
namespace {

// An item's prefix byte: the low two bits give its data size (0, 1, 2 or 4
// bytes), the next two its type, the high four its tag. 0xFE starts a long
// item: a data size byte, a tag byte, then the data.
constexpr uint8_t kLongItem = 0xFE;
enum item_type : uint8_t { Main = 0, Global = 1, Local = 2 };
// Main items.
constexpr uint8_t kInput = 0x8, kCollection = 0xA, kEndCollection = 0xC;
// Global items.
constexpr uint8_t kUsagePage = 0x0, kPush = 0xA, kPop = 0xB;
// Local items.
constexpr uint8_t kUsage = 0x0, kUsageMinimum = 0x1, kUsageMaximum = 0x2;

constexpr uint32_t kApplication = 0x01;
constexpr uint32_t kKeyboardPage = 0x07;
// How deep Push may go, as in the kernel (HID_GLOBAL_STACK_SIZE).
constexpr int kGlobalStack = 4;

struct usage_pair
{
    uint32_t page, usage;
};
constexpr usage_pair kUpgradeCollections[] = {{dc::kAppUsagePage, dc::kUsage},
                                              {dc::kBootUsagePage, dc::kUsage}};

descriptor_facts failure(const char *why)
{
    descriptor_facts facts;
    facts.error = why;
    return facts;
}

}  // namespace

descriptor_facts readReportDescriptor(const uint8_t *data, size_t size)
{
    if (size == 0)
        return failure("empty");
    if (size > kMaxDescriptor)
        return failure("larger than 4096 bytes");
    descriptor_facts facts;
    uint32_t page = 0;  // the global Usage Page
    uint32_t pushed_pages[kGlobalStack];
    int pushed = 0;
    size_t depth = 0;
    // The local items since the last main item: the first Usage, which
    // names a collection, and whether one names the Keyboard page itself
    // (a 4-byte usage carries its page in the high half).
    bool have_usage = false;
    uint32_t first_usage = 0;
    size_t first_usage_size = 0;
    bool local_keys = false;

    size_t at = 0;
    while (at < size) {
        const uint8_t prefix = data[at];
        if (prefix == kLongItem) {
            if (size - at < 3 || size - at - 3 < data[at + 1])
                return failure("a long item runs past the end");
            at += 3 + size_t(data[at + 1]);
            continue;
        }
        const size_t length = (prefix & 3) == 3 ? 4 : prefix & 3;
        if (size - at - 1 < length)
            return failure("an item runs past the end");
        uint32_t value = 0;
        for (size_t i = 0; i < length; ++i)
            value |= uint32_t(data[at + 1 + i]) << (8 * i);
        at += 1 + length;
        const uint8_t type = (prefix >> 2) & 3, tag = prefix >> 4;

        if (type == Main) {
            if (tag == kCollection) {
                if (depth == 0 && value == kApplication && have_usage) {
                    const usage_pair named{first_usage_size == 4 ? first_usage >> 16 : page,
                                           first_usage & 0xFFFF};
                    for (const usage_pair &wanted : kUpgradeCollections)
                        facts.upgrade_collection |= named.page == wanted.page && named.usage == wanted.usage;
                }
                ++depth;
            } else if (tag == kEndCollection) {
                if (depth == 0)
                    return failure("an End Collection without its Collection");
                --depth;
            } else if (tag == kInput) {
                facts.reports_keys |= page == kKeyboardPage || local_keys;
            }
            // Local items belong to one main item.
            have_usage = false;
            local_keys = false;
        } else if (type == Global) {
            if (tag == kUsagePage) {
                // The kernel keeps a usage page's low 16 bits.
                page = value & 0xFFFF;
            } else if (tag == kPush) {
                if (pushed == kGlobalStack)
                    return failure("Push deeper than 4");
                pushed_pages[pushed++] = page;
            } else if (tag == kPop) {
                if (pushed == 0)
                    return failure("a Pop without its Push");
                page = pushed_pages[--pushed];
            }
        } else if (type == Local && (tag == kUsage || tag == kUsageMinimum || tag == kUsageMaximum)) {
            local_keys |= length == 4 && value >> 16 == kKeyboardPage;
            if (tag == kUsage && !have_usage) {
                have_usage = true;
                first_usage = value;
                first_usage_size = length;
            }
        }
    }
    if (depth != 0)
        return failure("a collection is not closed");
    return facts;
}

}  // namespace hid_usage
