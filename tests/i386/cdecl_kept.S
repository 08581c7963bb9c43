// int32_t cdecl_kept(const void *fn, const uint32_t *args, uint32_t count,
//                    uint32_t *broken)
//
// Calls fn as a __cdecl function with `count` 32-bit stack words (args[0]
// nearest the return address) and marks in every register the callee must
// keep, and returns fn's result. *broken gets which of them the callee did
// not keep: bit 0 %ebx, bit 1 %esi, bit 2 %edi, bit 3 %ebp, bit 4 the stack
// pointer (a __cdecl function leaves its arguments where they were: one
// that pops them, as __stdcall does, moves it). 0 when all were kept.
// Not reentrant: what it needs after the call is kept in static storage,
// since %ebp carries a mark.

    .text
    .globl cdecl_kept
    .type cdecl_kept, @function
cdecl_kept:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi

    movl 12(%ebp), %esi         // args
    movl 16(%ebp), %ecx         // count
    // The stack 16-byte aligned at the call, as compilers expect.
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
2:  movl %esp, kept_esp         // where the callee must leave it
    movl %ebp, kept_ebp
    movl 8(%ebp), %eax
    movl %eax, kept_fn
    movl $0x1b1b1b1b, %ebx
    movl $0x5e5e5e5e, %esi
    movl $0xd1d1d1d1, %edi
    movl $0xebebebeb, %ebp
    call *kept_fn
    xorl %ecx, %ecx
    cmpl $0x1b1b1b1b, %ebx
    je 3f
    orl $1, %ecx
3:  cmpl $0x5e5e5e5e, %esi
    je 4f
    orl $2, %ecx
4:  cmpl $0xd1d1d1d1, %edi
    je 5f
    orl $4, %ecx
5:  cmpl $0xebebebeb, %ebp
    je 6f
    orl $8, %ecx
6:  cmpl kept_esp, %esp
    je 7f
    orl $16, %ecx
7:  movl kept_ebp, %ebp
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp        // back to the saved registers, either way
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size cdecl_kept, . - cdecl_kept

    .local kept_esp, kept_ebp, kept_fn
    .comm kept_esp, 4, 4
    .comm kept_ebp, 4, 4
    .comm kept_fn, 4, 4
    .section .note.GNU-stack, "", @progbits
