// The upgrade file reader over arbitrary bytes, then a whole upgrade run in
// virtual time over a device that checks every block: in order, inside the
// payload, carrying the payload's bytes and zeros after them.
//
// Input: the bytes of update.bin. Inputs of another size are also turned
// into an image: bytes 0..3 the payload size (below 70000, so some are out of
// range), byte 4 the device's behaviour, byte 5 a failing block, the rest
// the start of the payload.

#include <cstdint>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_image.h"
#include "upgrade/upgrade_sequence.h"

namespace {

class quiet_host : public upgrade_host
{
public:
    bool fileOk = true;
    upgrade_file::run_file file;
    void resetStatus() override {}
    void beginRun() override {}
    void showKey(text_key) override {}
    void mark(int) override {}
    void showFailure() override {}
    void showSuccess() override {}
    void setBar(int) override {}
    std::optional<upgrade_file::run_file> readUpgradeFile() override
    {
        if (!fileOk)
            return std::nullopt;
        return file;
    }
    void waitMs(int) override {}
};

bool isBootId(const char16_t *id)
{
    return id == kBootloaderIds[0] || id == kBootloaderIds[1];
}

class checking_device : public upgrade_device
{
public:
    const upgrade_image &image;
    device_list list{};
    int presentFrom = 1;  // presence test that first answers; 0 never
    bool eraseOk = true, checkOk = true;
    int failingBlock = -1;

    int presenceTests = 0, blocks = 0;
    bool erased = false, checkPassed = false, finished = false, checkSeen = false;
    int64_t next = 0;  // where the next block must start

    explicit checking_device(const upgrade_image &img) : image(img) { std::memset(&list, 0, sizeof list); }

    device_list devices() override { return list; }
    void reset(const char16_t *, const char16_t *) override {}
    bool deviceExist(const char16_t *) override
    {
        ++presenceTests;
        return presentFrom != 0 && presenceTests >= presentFrom;
    }
    bool eraseRom(const char16_t *d) override
    {
        FUZZ_EXPECT(isBootId(d));
        erased = eraseOk;
        next = 0;
        return eraseOk;
    }
    bool bornRom(const char16_t *d, const data_block &b, int32_t length, int32_t offset) override
    {
        FUZZ_EXPECT(isBootId(d));
        FUZZ_EXPECT(erased);
        const int64_t size = image.payloadSize();
        FUZZ_EXPECT(length >= 0 && length <= 2000);
        FUZZ_EXPECT(offset == next);  // in order, no gap, no overlap
        FUZZ_EXPECT(int64_t(offset) + length <= size);
        FUZZ_EXPECT(int64_t(offset) + length <= upgrade_image::kPayloadCapacity);
        FUZZ_EXPECT(std::memcmp(b.bytes, image.payload + offset, size_t(length)) == 0);
        for (int i = length; i < 2000; ++i)
            FUZZ_EXPECT(b.bytes[i] == 0);
        next = int64_t(offset) + length;
        return blocks++ != failingBlock;
    }
    bool checkRom(const char16_t *d, uint32_t size, uint32_t check) override
    {
        FUZZ_EXPECT(isBootId(d));
        FUZZ_EXPECT(!checkSeen);
        checkSeen = true;
        FUZZ_EXPECT(int64_t(size) == image.payloadSize());
        FUZZ_EXPECT(next == image.payloadSize());  // every byte was offered
        FUZZ_EXPECT(check == image.checkValue());
        checkPassed = checkOk;
        return checkOk;
    }
    bool finishUpdateRom(const char16_t *d) override
    {
        FUZZ_EXPECT(isBootId(d));
        FUZZ_EXPECT(checkPassed);  // never finish over a failed check
        finished = true;
        return true;
    }
    bool idClear(const char16_t *, const char16_t *) override
    {
        FUZZ_EXPECT(finished);
        return true;
    }
};

// The file bytes go through the reader by name, as update.bin would.
upgrade_file::read_result readBytes(const uint8_t *data, size_t size, upgrade_image &image)
{
    static const int fd = memfd_create("update.bin", 0);
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    FUZZ_EXPECT(fd >= 0);
    FUZZ_EXPECT(ftruncate(fd, 0) == 0);
    FUZZ_EXPECT(size == 0 || pwrite(fd, data, size, 0) == ssize_t(size));
    return upgrade_file::readImage(path, image);
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static upgrade_image image;
    std::memset(&image, 0xAB, sizeof image);
    const upgrade_file::read_result read = readBytes(data, size, image);
    bool fileOk = false;
    if (size == size_t(upgrade_image::kFileSize)) {
        FUZZ_EXPECT(read.imageRead());
        FUZZ_EXPECT(std::memcmp(&image, data, size) == 0);
        const bool good = image.imageCode() == upgrade_image::kImageCode && image.payloadSize() > 0
                          && image.payloadSize() <= upgrade_image::kPayloadCapacity;
        FUZZ_EXPECT(read.accepted() == good);
        fileOk = read.accepted();
    } else {
        FUZZ_EXPECT(read.status == upgrade_file::read_status::WrongSize);
        FUZZ_EXPECT(read.file_size == int64_t(size));
        // A refused file leaves the image alone.
        for (size_t i = 0; i < sizeof image; i += 997)
            FUZZ_EXPECT(reinterpret_cast<const unsigned char *>(&image)[i] == 0xAB);
        if (size < 6)
            return 0;
        std::memset(&image, 0, sizeof image);
        image.setImageCode(upgrade_image::kImageCode);
        image.setPayloadSize(int64_t(le32(data) % 70000));
        const size_t n = std::min(size - 6, size_t(upgrade_image::kPayloadCapacity));
        std::memcpy(image.payload, data + 6, n);
        if (auto crc = upgrade_file::payloadCrc(image))
            image.setCheckValue(*crc);
        fileOk = upgrade_file::payloadSizeInRange(image.payloadSize());
    }

    const uint8_t flags = size > 4 ? data[4] : 0;
    quiet_host host;
    host.fileOk = fileOk;
    host.file.image = image;
    host.file.ident_text = QStringLiteral("TRV-KOB-V1.1.0.0");
    host.file.tag_matched = 1;
    checking_device device(image);
    device.list.count = 1;
    std::memcpy(device.list.entries[0].id_text, "TRV-KOB-V1.1.0.0", 16);
    device.presentFrom = flags & 3;
    device.eraseOk = !(flags & 4);
    device.checkOk = !(flags & 8);
    device.failingBlock = (flags & 16) && size > 5 ? data[5] % 40 : -1;
    upgrade_sequence seq(host, device);
    const upgrade_outcome outcome = seq.run().outcome;
    FUZZ_EXPECT((outcome == upgrade_outcome::Success) == device.finished);
    if (!fileOk)
        FUZZ_EXPECT(outcome == upgrade_outcome::FileUnusable && device.blocks == 0);
    return 0;
}
