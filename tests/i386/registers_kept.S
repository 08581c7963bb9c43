// uint32_t registers_kept(const void *fn, const uint32_t *args, uint32_t count,
//                         uint32_t *popped)
//
// Calls dc_call_i386 with marks in the callee-saved registers and returns
// which of them it failed to keep: bit 0 %ebx, bit 1 %esi, bit 2 %edi,
// bit 3 the stack pointer. 0 when all were kept.

    .text
    .globl registers_kept
    .type registers_kept, @function
registers_kept:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl $0x1b1b1b1b, %ebx
    movl $0x5e5e5e5e, %esi
    movl $0xd1d1d1d1, %edi
    subl $12, %esp              // the call below starts 16-byte aligned
    pushl 20(%ebp)
    pushl 16(%ebp)
    pushl 12(%ebp)
    pushl 8(%ebp)
    call dc_call_i386
    addl $28, %esp
    xorl %eax, %eax
    cmpl $0x1b1b1b1b, %ebx
    je 1f
    orl $1, %eax
1:  cmpl $0x5e5e5e5e, %esi
    je 2f
    orl $2, %eax
2:  cmpl $0xd1d1d1d1, %edi
    je 3f
    orl $4, %eax
3:  leal -12(%ebp), %ecx
    cmpl %ecx, %esp
    je 4f
    orl $8, %eax
    movl %ecx, %esp
4:  popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size registers_kept, . - registers_kept
    .section .note.GNU-stack, "", @progbits
