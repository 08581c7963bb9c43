// The recorder's forwarding on 32-bit x86, run where plain i386 code can
// run (built with g++ -m32 -static, run under qemu-i386), in front of a
// fake real library whose 18 exports are __cdecl or __stdcall (the first
// argument says which). The recorder's own sources are built in; its
// lookup of the real library (dladdr, dlopen, dlsym, dlclose) is wrapped
// by the linker (--wrap) to serve the fake's table. Each export is called
// as the tool may call it, as __cdecl with marks in the registers the
// callee must keep (cdecl_kept.S), and the test checks that every argument
// reached the fake unchanged, that its result and the records it filled
// came back, that the recorder left the caller's registers and stack as a
// __cdecl function must, and that the recording says the fake's
// convention once, on the ret of the first call with arguments.
//
//   tst_recorder_i386 cdecl|stdcall RECORDING

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "dc_functions.h"
#include "library_call.h"
#include "recorder.h"
#include "recording/recording_reader.h"

// Makes the call as a cdecl caller would and returns the export's result. `broken` receives 0 when
// the registers and the stack pointer came back as they were, and other bits when not.
extern "C" int32_t cdecl_kept(const void *fn, const uint32_t *args, uint32_t count, uint32_t *broken);

namespace {

int failures = 0;
int passes = 0;

void expect(bool ok, const char *what, const char *check)
{
    if (ok) {
        ++passes;
    } else {
        ++failures;
        std::printf("FAIL: %s: %s\n", what, check);
    }
}

// Declared ahead of the fake's inclusion, because the fake's dcOnDeviceEvent sends this code. The
// test then looks for it in the program's callback and again in the recording.
constexpr uint16_t kArrival = 0x8004;

// What the fake's last export was handed.
struct got_call
{
    // -1 matches no export, so a `got` that no call has touched fails the index check.
    int index = -1;
    const char16_t *device = nullptr;
    const char16_t *second = nullptr;
    int64_t code = 0;
    // 64 bits wide so that signed and unsigned arguments both keep their value: 0xFEDCBA98 stays
    // 4275878552 instead of turning into -19088744.
    int64_t x[3] = {};        // the numbers after `code`, in their order
    const void *p = nullptr;  // the record or data area
    usage_filter filter{};
    dc_event_callback *callback = nullptr;
    // -1 means the callback was not called; 0 and 1 are its false and true.
    int callback_answer = -1;
};
// There is only one, and the next export called overwrites it, so its checks have to come before
// the next call.
got_call got;

got_call &begin(int index)
{
    // Starting from a fresh record keeps a field that this export does not set from showing the
    // value of an earlier call.
    got = got_call();
    got.index = index;
    return got;
}

// Each export's own answer: a lost or swapped result shows.
int32_t answer(int index)
{
    // The sign alternates and the size grows with the index, so no two exports share an answer and
    // none is 0: index 0 gives 1000003, index 1 gives -2000006. Index 17 gives -18000054, well
    // within 32 bits.
    return (index % 2 ? -1 : 1) * 1000003 * (index + 1);
}

int32_t note(int index, const char16_t *device)
{
    begin(index).device = device;
    return answer(index);
}

// Takes the exports that have two texts and a code. The numbers after the code go to x[0], x[1]
// and so on in the order passed; `x` has room for three.
template <typename... N>
int32_t note(int index, const char16_t *device, const char16_t *second, int32_t code, N... numbers)
{
    got_call &g = begin(index);
    g.device = device;
    g.second = second;
    g.code = code;
    // The extra 0 keeps the array from having no elements when an export has no numbers after its
    // code, as with dcEraseRom. It is not copied.
    const int64_t n[] = {int64_t(numbers)..., 0};
    for (std::size_t i = 0; i < sizeof...(N); ++i)
        g.x[i] = n[i];
    return answer(index);
}

// Writes only the count, two texts and one byte of the first entry and leaves the rest alone, so
// two lists compare equal only if both started out the same. The test uses zeroed static ones.
void fillList(device_list &list)
{
    list.count = 3;
    const char id[] = "TRV-FAKE-I386";
    // sizeof takes the terminating zero along, here and for the path below.
    std::memcpy(list.entries[0].id_text, id, sizeof id);
    const char16_t path[] = u"\\\\?\\hid#vid_258a&pid_ff11#fake";
    std::memcpy(list.entries[0].path, path, sizeof path);
    list.entries[0].reserved[0] = 0x8a;
}

void fillReply(ask_reply &reply)
{
    // Byte i is i * 3 + 1, cut to 8 bits. The recording check at the end relies on this formula
    // for byte 72, which is 217.
    for (std::size_t i = 0; i < sizeof reply.bytes; ++i)
        reply.bytes[i] = static_cast<unsigned char>(i * 3 + 1);
}

void fillBlock(data_block &block, int index)
{
    // The | 1 makes every byte odd and so never 0; a byte that was not written in a zeroed block
    // therefore shows. The index shifts the pattern from one export to another.
    for (std::size_t i = 0; i < sizeof block.bytes; ++i)
        block.bytes[i] = static_cast<unsigned char>((i * 7 + std::size_t(index)) | 1);
}

namespace cdecl_fake {
// The header pastes this word into each function's attribute. The namespace around it lets the
// same function names and the table `exports` exist twice.
#define FAKE_CONVENTION cdecl
#include "fake_real_library.h"
#undef FAKE_CONVENTION
}  // namespace cdecl_fake

namespace stdcall_fake {
#define FAKE_CONVENTION stdcall
#include "fake_real_library.h"
#undef FAKE_CONVENTION
}  // namespace stdcall_fake

// The fake real library the recorder finds beside itself.
const char kOwnFile[] = "/fake/recorder/libdc.so";
// The recorder has to arrive at this name from kOwnFile, which __wrap_dladdr gives it;
// __wrap_dlopen accepts no other path.
const char kRealFile[] = "/fake/recorder/libdc.real.so";
// The table of the convention chosen on the command line. Its address also serves as the library
// handle between __wrap_dlopen and __wrap_dlsym.
void *const *fake_exports = nullptr;
int opened = 0;

// The program's callback.
int heard = 0;
uint16_t heard_code = 0;
// Returns true so that the answer can be followed on its way back: the fake turns it into 1, and
// the recording must hold it as well.
bool programCallback(uint16_t code)
{
    ++heard;
    heard_code = code;
    return true;
}

// Calls a recorder export as the tool may: __cdecl, its arguments as the
// stack holds them, and checks the registers and the stack it left.
template <typename... P, typename... A>
int32_t call(const char *what, int32_t (*fn)(P...), A... args)
{
    // Without it, a call with too few or too many values would fail less clearly, in the expansion
    // of the two packs below.
    static_assert(sizeof...(P) == sizeof...(A), "one value per parameter");
    // Zeroed, so the unused upper half of a 16-bit argument's word is 0. The longest call is
    // dcDevices, with 20 words of filter, a pointer and a size: 22 of the 32.
    uint32_t words[32] = {};
    std::size_t n = 0;
    (
        [&](auto value) {
            // Each value is first converted to its parameter's type, so a plain nullptr or int
            // gets the right size, and is then rounded up to whole words: 2 bytes take one word,
            // 80 bytes take 20. The comma fold runs from left to right, which keeps the arguments
            // in order.
            std::memcpy(words + n, &value, sizeof value);
            n += (sizeof value + 3) / 4;
        }(static_cast<P>(args)),
        ...);
    // Not 0, so the check also fails if cdecl_kept never writes it.
    uint32_t broken = 0xdead;
    const int32_t result = cdecl_kept(reinterpret_cast<const void *>(fn), words, uint32_t(n), &broken);
    if (broken != 0)
        std::printf("  %s: registers and stack pointer not kept: %#x\n", what, broken);
    expect(broken == 0, what, "the caller's callee-saved registers and stack pointer kept (__cdecl)");
    return result;
}

}  // namespace

extern "C" {

// Whatever address is asked about, the answer is the recorder's own made-up path. A result other
// than 0 means success for dladdr.
int __wrap_dladdr(const void *, Dl_info *info)
{
    std::memset(info, 0, sizeof *info);
    info->dli_fname = kOwnFile;
    return 1;
}

void *__wrap_dlopen(const char *path, int)
{
    // Any other path fails as a missing library would, and only a match counts in `opened`.
    if (std::strcmp(path, kRealFile) != 0)
        return nullptr;
    ++opened;
    // The cast is needed only because a handle is a plain void pointer; nothing writes to the
    // table through it.
    return const_cast<void **>(fake_exports);
}

void *__wrap_dlsym(void *handle, const char *name)
{
    if (handle != fake_exports)
        return nullptr;
    // The position of the name in dc::kExports picks the function. If that order differed from the
    // table's, the call would land in another export and the index check in `saw` would report it.
    for (int i = 0; i < recorder::kExportCount; ++i)
        if (std::strcmp(dc::kExports[i].name, name) == 0)
            return fake_exports[i];
    return nullptr;  // dcrecRealLibrary: not a recorder
}

int __wrap_dlclose(void *)
{
    return 0;
}

}  // extern "C"

int main(int argc, char **argv)
{
    // Wrong usage ends with 2, so it can be told from failed checks, which end with 1.
    if (argc != 3 || (std::strcmp(argv[1], "cdecl") != 0 && std::strcmp(argv[1], "stdcall") != 0)) {
        std::fprintf(stderr, "usage: tst_recorder_i386 cdecl|stdcall RECORDING\n");
        return 2;
    }
    const bool stdcall = std::strcmp(argv[1], "stdcall") == 0;
    // The table, the file and the environment variable are all set up before the first recorder
    // export is called.
    fake_exports = stdcall ? stdcall_fake::exports : cdecl_fake::exports;
    const char *const convention = stdcall ? "stdcall" : "cdecl";
    // An older recording under this name must not be read back as the result of this run. The
    // result is ignored, since there may be no such file.
    std::remove(argv[2]);
    setenv("ORVANTA_DC_RECORDING", argv[2], 1);
    std::printf("the recorder in front of a __%s library\n", convention);

    using namespace dc;
    static const char16_t kDevice[] =
        u"\\\\?\\hid#vid_258a&pid_ff11#7&1b2c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    static const char16_t kSecond[] = u"HID\\VID_258A&PID_FF11\\7&1B2C&0&0000";
    // Filled by `saw` in call order and compared at the end with the calls found in the recording.
    std::vector<int> called;
    // The fake saw export `index` with these values, and its answer came back.
    auto saw = [&](const char *what, int32_t result, int index, const char16_t *device,
                   const char16_t *second, int64_t code, std::vector<int64_t> x, const void *p) {
        called.push_back(index);
        expect(got.index == index, what, "the call reached its export");
        expect(result == answer(index), what, "the real library's result came back");
        // Compares the pointers, not the characters: the recorder has to pass on the caller's own
        // pointers, and a copy with equal text would fail.
        expect(got.device == device && got.second == second, what, "the texts handed on unchanged");
        expect(got.code == code, what, "the code handed on unchanged");
        // Pads the expected numbers with zeros up to the three that `got` holds, so a call must
        // also not have set a number that is not listed.
        x.resize(3);
        expect(std::equal(x.begin(), x.end(), got.x), what, "the numbers handed on unchanged");
        expect(got.p == p, what, "the record or data pointer handed on unchanged");
    };

    // The first call has no arguments, so it makes the recorder open the library but cannot show
    // the convention. That is left to dcDeviceExist, the next call.
    int32_t r = call("dconDeviceData", &::dconDeviceData);
    saw("dconDeviceData", r, dconDeviceData_index, nullptr, nullptr, 0, {}, nullptr);
    expect(opened == 1, "dconDeviceData", "the real library opened beside the recorder");

    r = call("dcDeviceExist", &::dcDeviceExist, kDevice);
    saw("dcDeviceExist", r, dcDeviceExist_index, kDevice, nullptr, 0, {}, nullptr);

    usage_filter filter{};
    // Both halves of each pair change with i, so a filter that arrives shifted or cut short
    // differs in the memcmp below.
    for (int i = 0; i < 20; ++i)
        filter.pairs[i] = {uint16_t(i * 3 + 1), uint16_t(0xFF00 + i)};
    static device_list list{};
    r = call("dcDevices", &::dcDevices, filter, &list, 42102);
    saw("dcDevices", r, dcDevices_index, nullptr, nullptr, 0, {42102}, &list);
    expect(std::memcmp(&got.filter, &filter, sizeof filter) == 0, "dcDevices",
           "the filter handed on by value");
    static device_list want_list{};
    fillList(want_list);
    // Compares the whole record, including the parts that fillList leaves at zero, so a stray
    // write by the recorder would show too.
    expect(std::memcmp(&list, &want_list, sizeof list) == 0, "dcDevices", "the list filled");

    dc_event_callback variable = &programCallback;
    r = call("dcOnDeviceEvent", &::dcOnDeviceEvent, &variable);
    // The pointer is expected to be null because the fake keeps this argument in `got.callback`
    // and not in `got.p`.
    saw("dcOnDeviceEvent", r, dcOnDeviceEvent_index, nullptr, nullptr, 0, {}, nullptr);
    // The fake must have been given another variable than the program's, one that holds a
    // callback, since the recorder puts its own in between.
    expect(got.callback && got.callback != &variable && *got.callback, "dcOnDeviceEvent",
           "the real library got the recorder's callback");
    // The fake calls back while registering, so the count is already 1 here. The two answers show
    // that the recorder's callback passed the event on and returned what the program said.
    expect(heard == 1 && heard_code == kArrival && got.callback_answer == 1, "dcOnDeviceEvent",
           "the arrival reached the program's callback, and its answer the real library");

    ask_reply reply{};
    r = call("dcAsk", &::dcAsk, kDevice, kSecond, 4118, &reply, 73);
    saw("dcAsk", r, dcAsk_index, kDevice, kSecond, 4118, {73}, &reply);
    ask_reply want_reply{};
    fillReply(want_reply);
    expect(std::memcmp(&reply, &want_reply, sizeof reply) == 0, "dcAsk", "the reply filled");

    const unsigned char data[17] = {1, 2, 3};
    r = call("dcReset", &::dcReset, kDevice, kSecond, 4118, uint16_t(0xBEEF), data, 17);
    saw("dcReset", r, dcReset_index, kDevice, kSecond, 4118, {0xBEEF, 17}, data);
    // Null pointers, a negative code and a length of 0 have to go through unchanged as well.
    r = call("dcNotify", &::dcNotify, kDevice, nullptr, -5, uint16_t(0x0102), nullptr, 0);
    saw("dcNotify", r, dcNotify_index, kDevice, nullptr, -5, {0x0102, 0}, nullptr);

    static data_block block{};
    static data_block want_block{};
    r = call("dcRead", &::dcRead, kDevice, kSecond, 4118, &block, 7, -9);
    saw("dcRead", r, dcRead_index, kDevice, kSecond, 4118, {7, -9}, &block);
    fillBlock(want_block, dcRead_index);
    expect(std::memcmp(&block, &want_block, sizeof block) == 0, "dcRead", "the block filled");
    // The largest and the smallest 32-bit number. The block still holds what dcRead put there, so
    // only a new fill gives the pattern expected below.
    r = call("dcReadProp", &::dcReadProp, kDevice, kSecond, 4118, &block, 0x7FFFFFFF, INT32_MIN);
    saw("dcReadProp", r, dcReadProp_index, kDevice, kSecond, 4118, {0x7FFFFFFF, INT32_MIN}, &block);
    fillBlock(want_block, dcReadProp_index);
    expect(std::memcmp(&block, &want_block, sizeof block) == 0, "dcReadProp", "the block filled");

    static data_block written{};
    for (std::size_t i = 0; i < sizeof written.bytes; ++i)
        written.bytes[i] = static_cast<unsigned char>(i);
    r = call("dcWrite", &::dcWrite, kDevice, kSecond, 4118, &written, 11, 12);
    saw("dcWrite", r, dcWrite_index, kDevice, kSecond, 4118, {11, 12}, &written);
    r = call("dcWriteProp", &::dcWriteProp, kDevice, kSecond, 4118, &written, -1, 65536);
    saw("dcWriteProp", r, dcWriteProp_index, kDevice, kSecond, 4118, {-1, 65536}, &written);

    r = call("dcScriptOut", &::dcScriptOut);
    saw("dcScriptOut", r, dcScriptOut_index, nullptr, nullptr, 0, {}, nullptr);
    r = call("dcRebootRom", &::dcRebootRom);
    saw("dcRebootRom", r, dcRebootRom_index, nullptr, nullptr, 0, {}, nullptr);

    r = call("dcIDWrite", &::dcIDWrite, kDevice, kSecond, 4118, 3, data, 40);
    saw("dcIDWrite", r, dcIDWrite_index, kDevice, kSecond, 4118, {3, 40}, data);
    r = call("dcFinishUpdateRom", &::dcFinishUpdateRom, kDevice, kSecond, 4118);
    saw("dcFinishUpdateRom", r, dcFinishUpdateRom_index, kDevice, kSecond, 4118, {}, nullptr);
    // The first number has its top bit set; if it were widened as a signed value anywhere on the
    // way, it would arrive negative.
    r = call("dcCheckRom", &::dcCheckRom, kDevice, kSecond, 4118, 0xFEDCBA98u, 0x12345678u);
    saw("dcCheckRom", r, dcCheckRom_index, kDevice, kSecond, 4118, {0xFEDCBA98ll, 0x12345678}, nullptr);
    r = call("dcBornRom", &::dcBornRom, kDevice, kSecond, 4118, &written, 2000, 3 * 65536);
    saw("dcBornRom", r, dcBornRom_index, kDevice, kSecond, 4118, {2000, 3 * 65536}, &written);
    r = call("dcEraseRom", &::dcEraseRom, kDevice, kSecond, -4118);
    saw("dcEraseRom", r, dcEraseRom_index, kDevice, kSecond, -4118, {}, nullptr);

    // The recording: every call with its result, and the convention said
    // once, on the ret of the first call with arguments (dcDeviceExist).
    FILE *f = std::fopen(argv[2], "rb");
    std::string text;
    if (f) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    recording::parsed rec;
    std::string why;
    const bool read = recording::parse_recording(text, rec, why);
    if (!read)
        std::printf("  %s: %s\n", argv[2], why.c_str());
    expect(read, "the recording", "read back");
    // `read` is tested first, so the first line is looked at only when the recording could be
    // parsed.
    expect(read && rec.lines[0].detail().header().bits == 32, "the recording", "a 32-bit recorder's");
    std::vector<int> recorded;
    std::vector<std::string> said;
    int said_at = -1, events = 0;
    for (const recording::line &l : rec.lines) {
        if (l.kind == recording::line_kind::load)
            expect(l.ok && l.detail().exports.size() == 18, "the recording", "the real library loaded");
        // Only an arrival with a recorded answer of true counts, and exactly one is expected, from
        // dcOnDeviceEvent.
        if (l.kind == recording::line_kind::event)
            events += l.code == kArrival && l.has_result && l.event_result;
        if (l.kind != recording::line_kind::call)
            continue;
        const recording::call_args call = l.call.unpack();
        const int index = l.call.exportIndex();
        recorded.push_back(index);
        // Has to be checked before `ret_index` is used as an index. The call is already in
        // `recorded`, so the order check still covers it.
        if (l.ret_index == recording::kNoLine) {
            expect(false, call.export_name.c_str(), "its ret recorded");
            continue;
        }
        const recording::line &ret = rec.lines[l.ret_index];
        expect(ret.result == answer(index), call.export_name.c_str(), "its result recorded");
        // A ret line without a convention gives an empty text. Every one that has it is collected,
        // so a second mention fails the check for exactly one.
        if (!ret.convention().empty()) {
            said.push_back(ret.convention());
            said_at = index;
        }
        if (index == dcCheckRom_index) {
            const recording::arg *size = call.find("size");
            // Compared with a 64-bit constant, so the recording must hold the positive value and
            // not its signed reading.
            expect(size && size->number == 0xFEDCBA98ll, "dcCheckRom", "its size recorded as handed");
        }
        if (index == dcAsk_index)
            expect(ret.has_reply && ret.detail().returned.size() == 73
                       && ret.detail().returned[72] == 72 * 3 + 1,
                   "dcAsk", "the reply recorded");
    }
    expect(recorded == called, "the recording", "every call, in order");
    expect(events == 1, "the recording", "the arrival with the program's answer");
    // The size is checked before said[0] is read. dconDeviceData came earlier in the recording but
    // has no arguments, so its ret must not name a convention.
    expect(said.size() == 1 && said[0] == convention && said_at == dcDeviceExist_index, "the recording",
           "the convention said once, on the first call with arguments");
    if (!said.empty())
        std::printf("  convention recorded: %s (on %s)\n", said[0].c_str(), dc::kExports[said_at].name);

    std::printf("__%s: %d passed, %d failed\n", convention, passes, failures);
    return failures == 0 ? 0 : 1;
}
