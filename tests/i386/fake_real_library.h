// The 18 exports of a fake real library in the calling convention
// FAKE_CONVENTION (cdecl or stdcall), for tst_recorder_i386.cpp: each notes
// in `got` what it was handed, fills the records it fills and answers
// answer(its index). Included once per convention, each time inside a
// namespace of its own, with `got`, answer() and the fill helpers in view.
// No include guard: it is meant to be included twice.

#define FAKE(name) __attribute__((noinline, FAKE_CONVENTION)) int32_t name

// Two arguments after the index pick the plain overload of note(), which clears `got`, keeps the
// pointer and gives back the answer, so nothing is left to do here.
FAKE(dcDeviceExist)(const char16_t *device)
{
    return note(dc::dcDeviceExist_index, device);
}

FAKE(dcDevices)(usage_filter filter, device_list *list, int32_t size)
{
    // begin() rather than note(), since there is no device text to keep. `g` is a reference to the
    // global `got`, so what is stored through it is what the test reads afterwards.
    got_call &g = begin(dc::dcDevices_index);
    g.filter = filter;
    g.p = list;
    g.x[0] = size;
    if (list)
        fillList(*list);
    return answer(g.index);
}

FAKE(dcOnDeviceEvent)(dc_event_callback *callback)
{
    got_call &g = begin(dc::dcOnDeviceEvent_index);
    g.callback = callback;
    // An arrival, at once, to the callback the variable holds.
    if (callback && *callback)
        g.callback_answer = (*callback)(kArrival) ? 1 : 0;
    return answer(g.index);
}

FAKE(dconDeviceData)()
{
    return answer(begin(dc::dconDeviceData_index).index);
}

FAKE(dcAsk)(const char16_t *device, const char16_t *second, int32_t code, ask_reply *reply, int32_t size)
{
    // note() must come first: it resets the whole of `got`, so a pointer stored before it would be
    // lost. Its return value is dropped here, and the same answer is worked out again from
    // `got.index` at the end.
    note(dc::dcAsk_index, device, second, code, size);
    got.p = reply;
    if (reply)
        fillReply(*reply);
    return answer(got.index);
}

FAKE(dcReset)
(const char16_t *device, const char16_t *second, int32_t code, uint16_t command, const void *data,
 int32_t length)
{
    note(dc::dcReset_index, device, second, code, command, length);
    got.p = data;
    return answer(got.index);
}

FAKE(dcNotify)
(const char16_t *device, const char16_t *second, int32_t code, uint16_t command, const void *data,
 int32_t length)
{
    note(dc::dcNotify_index, device, second, code, command, length);
    got.p = data;
    return answer(got.index);
}

FAKE(dcRead)
(const char16_t *device, const char16_t *second, int32_t code, data_block *block, int32_t a, int32_t b)
{
    // The block is const in the write exports and is only noted there. Here it is also filled,
    // with a pattern that depends on the export's index, so a block filled by dcReadProp cannot
    // pass for one filled by dcRead.
    note(dc::dcRead_index, device, second, code, a, b);
    got.p = block;
    if (block)
        fillBlock(*block, got.index);
    return answer(got.index);
}

FAKE(dcWrite)
(const char16_t *device, const char16_t *second, int32_t code, const data_block *block, int32_t a, int32_t b)
{
    note(dc::dcWrite_index, device, second, code, a, b);
    got.p = block;
    return answer(got.index);
}

FAKE(dcReadProp)
(const char16_t *device, const char16_t *second, int32_t code, data_block *block, int32_t a, int32_t b)
{
    note(dc::dcReadProp_index, device, second, code, a, b);
    got.p = block;
    if (block)
        fillBlock(*block, got.index);
    return answer(got.index);
}

FAKE(dcWriteProp)
(const char16_t *device, const char16_t *second, int32_t code, const data_block *block, int32_t a, int32_t b)
{
    note(dc::dcWriteProp_index, device, second, code, a, b);
    got.p = block;
    return answer(got.index);
}

FAKE(dcScriptOut)()
{
    return answer(begin(dc::dcScriptOut_index).index);
}

FAKE(dcIDWrite)
(const char16_t *device, const char16_t *second, int32_t code, int32_t part, const void *data, int32_t length)
{
    note(dc::dcIDWrite_index, device, second, code, part, length);
    got.p = data;
    return answer(got.index);
}

FAKE(dcRebootRom)()
{
    return answer(begin(dc::dcRebootRom_index).index);
}

FAKE(dcFinishUpdateRom)(const char16_t *device, const char16_t *second, int32_t code)
{
    return note(dc::dcFinishUpdateRom_index, device, second, code);
}

FAKE(dcCheckRom)(const char16_t *device, const char16_t *second, int32_t code, uint32_t size, uint32_t check)
{
    // Both numbers are unsigned and note() widens them to 64 bits, so a value above 0x7FFFFFFF is
    // kept as a positive number.
    return note(dc::dcCheckRom_index, device, second, code, size, check);
}

FAKE(dcBornRom)
(const char16_t *device, const char16_t *second, int32_t code, const data_block *block, int32_t length,
 int32_t offset)
{
    note(dc::dcBornRom_index, device, second, code, length, offset);
    got.p = block;
    return answer(got.index);
}

FAKE(dcEraseRom)(const char16_t *device, const char16_t *second, int32_t code)
{
    return note(dc::dcEraseRom_index, device, second, code);
}

#undef FAKE

// The trailing comma makes each expansion one array element. The unqualified name finds the
// function of the enclosing namespace before a global one of the same name.
#define FAKE_ADDRESS(name, params) reinterpret_cast<void *>(&name),
// The order is that of DC_EXPORTS, and __wrap_dlsym indexes this table by a name's position in
// dc::kExports, so the two orders have to agree.
void *const exports[] = {DC_EXPORTS(FAKE_ADDRESS)};
#undef FAKE_ADDRESS
