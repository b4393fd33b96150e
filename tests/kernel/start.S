@ Entry of the probe kernel. The second stage enters here with r0 = argc, r1 = argv,
@ r2 = BootInfo and sp = the stack it computed. The registers go to probe_main untouched as
@ arguments; the probe then runs on a stack of its own inside its image (.stack), so that
@ nothing it does writes beyond its image: the ksyms block and the file-system image behind it
@ stay intact while they are being checked. No memory is written before the checks start.

        .syntax unified
        .arm
        .section .text.start, "ax"
        .globl  _start
_start:
        mov     r3, sp
        ldr     sp, =__stack_top
        bl      probe_main
1:
        b       1b
        .ltorg

@ Odd-sized data at the ends of segments, byte aligned, so that the linker script decides where
@ a segment's file part and its memory end off a word boundary. The probe checks these bytes
@ and those around them: a word store that clears the aligned word would take them.
        .section .probe_tail, "aw"
        .globl  probe_data_tail
probe_data_tail:
        .byte   0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7
        .size   probe_data_tail, 7

        .section .probe_last, "aw"
        .globl  probe_last
probe_last:
        .byte   0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7
        .size   probe_last, 7

        .section .probe_odd_bss, "aw", %nobits
        .globl  probe_odd_bss
probe_odd_bss:
        .space  5
        .size   probe_odd_bss, 5
