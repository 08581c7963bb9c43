// int32_t dc_call_i386(const void *fn, const uint32_t *args, uint32_t count,
//                      uint32_t *popped)
//
// Calls fn with `count` 32-bit stack words (args[0] nearest the return
// address) on 32-bit x86, whatever the callee's convention: a __cdecl
// function leaves its arguments to the caller, a __stdcall one pops them
// itself. The stack pointer before the call is kept in %ebx (callee-saved
// in both conventions) and restored from the frame afterwards, so either
// is right. *popped (when not null) gets how many bytes the callee popped:
// 0 for __cdecl, 4 * count for __stdcall. The result is in %eax in both.

#if defined(_WIN32) || defined(__CYGWIN__)
#define SYMBOL(name) _##name
#else
#define SYMBOL(name) name
#endif

    .text
    .globl SYMBOL(dc_call_i386)
#if !defined(_WIN32) && !defined(__CYGWIN__)
    .type SYMBOL(dc_call_i386), @function
    // Not an export of the shared libraries that link it.
    .hidden SYMBOL(dc_call_i386)
#endif
SYMBOL(dc_call_i386):
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi

    movl 12(%ebp), %esi         // args
    movl 16(%ebp), %ecx         // count
    // Leave the stack 16-byte aligned at the call, as compilers expect.
    leal 0(,%ecx,4), %eax
    movl %esp, %edx
    subl %eax, %edx
    andl $-16, %edx
    addl %eax, %edx
    movl %edx, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, %ebx             // the stack pointer the callee starts from
    call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx             // what the callee popped
    movl 20(%ebp), %edx
    testl %edx, %edx
    jz 3f
    movl %ecx, (%edx)
3:  leal -12(%ebp), %esp        // back to the saved registers, either way
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

#if !defined(_WIN32) && !defined(__CYGWIN__)
    .size SYMBOL(dc_call_i386), . - SYMBOL(dc_call_i386)
    .section .note.GNU-stack, "", @progbits
#endif
