// The restart point and the shared tail of both roads: placement test, the
// move out of the kernel's way, boot_got and the zero-initialised area, then
// decompression and the kernel entry.
//
// Register roles: r4 = kernel destination (bit 0: caches deferred),
// r7 = machine number, r8 = boot data, sp = running stack top T; the SPSR's
// mode field is HYP when the image was entered in HYP mode.
//
// Everything from here on is moved with the image: the section starts on the
// 32-byte boundary that the move copies from.
#include "boot/boot_image.h"

        .syntax unified
        .arm
        .section .boot.restart, "ax", %progbits

// boot_recheck_placement: runs at the first place and once more in the copy.
        .global boot_recheck_placement
        .type   boot_recheck_placement, %function
boot_recheck_placement:
        ldr     r0, .Lstack_top                 // 1. sp = T; r5 = E
.Lstack_top_pc:
        add     sp, pc, r0
        ldr     r0, .Ldata_end
.Ldata_end_pc:
        add     r5, pc, r0
        bl      boot_read_kernel_length         // 2. r0 = L
        adds    r6, r4, r0                      //    K = r4 + L, the kernel's end,
        bcs     .Lhalt_kernel_end               //    must not pass 4 GiB
        add     r1, sp, #(BOOT_HEAP_SIZE + BOOT_PAGE_DIR_SIZE)
        cmp     r4, r1                          // 3. kernel and its page table
        bhs     boot_apply_relocation           //    above stack and heap
        adr     r1, boot_apply_relocation       // 4. kernel ends below the code
        cmp     r6, r1                          //    still to run
        bls     boot_apply_relocation
        // 5. fall through to boot_copy_away with K in r6 and E in r5.
        .size   boot_recheck_placement, . - boot_recheck_placement

// boot_copy_away: copies [S, E) to just above the kernel's end K (r6) and
// restarts in the copy. Does not return.
        .global boot_copy_away
        .type   boot_copy_away, %function
boot_copy_away:
        adds    r6, r6, #BOOT_RELOC_SLACK       // 1. N, a 256-byte boundary
        bcs     .Lhalt_move_base
        bic     r6, r6, #0xff
        adr     r0, boot_recheck_placement      //    N + (T + heap - S), the copy's
        bic     r0, r0, #31                     //    heap end, must not pass 4 GiB
        sub     r0, sp, r0                      //    (its code, data, zero-
        add     r0, r0, #BOOT_HEAP_SIZE         //    initialised area and stack
        adds    r0, r0, r6                      //    all lie below it)
        bcs     .Lhalt_moved_image
        mrs     r0, spsr                        // 3. HYP entry: the vector base
        and     r0, r0, #PSR_MODE_MASK          //    names the copy's table first
        cmp     r0, #PSR_MODE_HYP
        bne     1f
        ldr     r0, .Lhyp_trap_table
.Lhyp_trap_table_pc:
        add     r0, pc, r0
        adr     r1, boot_recheck_placement
        bic     r1, r1, #31
        sub     r0, r0, r1
        add     r0, r0, r6
        bl      boot_hyp_point_vectors          //    changes r0 and r1
1:      adr     lr, boot_recheck_placement      // 2. S
        bic     lr, lr, #31
        sub     r0, r5, lr                      // 4. Z = E - S, whole 32-byte blocks
        add     r0, r0, #31
        bic     r0, r0, #31
        add     r5, lr, r0                      //    source end
        add     r6, r6, r0                      //    destination end
2:      ldmdb   r5!, {r0-r3, r9-r12}            //    top down: the destination
        stmdb   r6!, {r0-r3, r9-r12}            //    lies above the source
        cmp     r5, lr
        bhi     2b
        sub     r5, r6, lr                      // 5. delta = N - S
        mov     r0, r6
        add     r1, sp, r5
        bl      boot_cache_clean_range          //    keeps r5
        adr     r0, boot_recheck_placement      // 6. restart in the copy
        add     pc, r0, r5
        .size   boot_copy_away, . - boot_copy_away

// A damaged length word whose placement sums pass 4 GiB: halt before
// anything is moved or written, each sum with its own message.
.Lhalt_kernel_end:
        ldr     r0, .Lmsg_kernel_end
.Lmsg_kernel_end_pc:
        add     r0, pc, r0
        b       boot_halt_with_message
.Lhalt_move_base:
        ldr     r0, .Lmsg_move_base
.Lmsg_move_base_pc:
        add     r0, pc, r0
        b       boot_halt_with_message
.Lhalt_moved_image:
        ldr     r0, .Lmsg_moved_image
.Lmsg_moved_image_pc:
        add     r0, pc, r0
        b       boot_halt_with_message
.Lmsg_kernel_end:
        .word   boot_msg_kernel_end - (.Lmsg_kernel_end_pc + 8)
.Lmsg_move_base:
        .word   boot_msg_move_base - (.Lmsg_move_base_pc + 8)
.Lmsg_moved_image:
        .word   boot_msg_moved_image - (.Lmsg_moved_image_pc + 8)

// boot_read_kernel_length: r0 = the decompressed length, read byte-wise from
// the running length word. Changes r1-r3.
        .type   boot_read_kernel_length, %function
boot_read_kernel_length:
        ldr     r0, .Llength_word
.Llength_word_pc:
        add     r3, pc, r0
        ldrb    r0, [r3]
        ldrb    r1, [r3, #1]
        ldrb    r2, [r3, #2]
        ldrb    r3, [r3, #3]
        orr     r0, r0, r1, lsl #8
        orr     r0, r0, r2, lsl #16
        orr     r0, r0, r3, lsl #24
        mov     pc, lr
        .size   boot_read_kernel_length, . - boot_read_kernel_length

// boot_layout_table follows this section; the linker script writes it, since
// it knows the link addresses without leaving a relocation behind: [0] its own
// link address, [1]/[2] the zero-initialised area, [3]/[4] boot_got. Its
// running address minus word [0] is the load offset.

// boot_adjust_got: brings every slot of boot_got to the running place.
// boot_got_base holds the load offset that the slots currently carry, so a
// GOT that is already right is left alone and a moved copy is adjusted once
// more by the move's distance. Callable from C; no stack.
// Out: r0 = load offset. Changes r1-r3, r12.
        .global boot_adjust_got
        .type   boot_adjust_got, %function
boot_adjust_got:
        ldr     r3, .Llayout_table
.Llayout_table_pc:
        add     r3, pc, r3
        ldr     r0, [r3]
        sub     r0, r3, r0                      // load offset
        ldr     r12, .Lgot_base
.Lgot_base_pc:
        add     r12, pc, r12
        ldr     r1, [r12]
        subs    r1, r0, r1                      // still to add to every slot
        moveq   pc, lr
        str     r0, [r12]
        ldr     r2, [r3, #12]
        ldr     r3, [r3, #16]
        add     r2, r2, r0                      // running bounds of boot_got
        add     r3, r3, r0
1:      cmp     r2, r3
        ldrlo   r12, [r2]
        addlo   r12, r12, r1
        strlo   r12, [r2], #4
        blo     1b
        mov     pc, lr
        .size   boot_adjust_got, . - boot_adjust_got

// boot_apply_relocation: boot_got and the zero-initialised area. Entered from
// boot_recheck_placement and by the firmware hand-off with r4, r7, r8, sp and
// the SPSR set.
        .global boot_apply_relocation
        .type   boot_apply_relocation, %function
boot_apply_relocation:
        bl      boot_adjust_got                 // 1.-2. r0 = load offset
        ldr     r1, .Llayout_table2
.Llayout_table2_pc:
        add     r1, pc, r1
        ldr     r2, [r1, #4]
        ldr     r3, [r1, #8]
        add     r2, r2, r0
        add     r3, r3, r0
        mov     r0, #0                          // 3. four words per step; may pass
        mov     r1, #0                          //    the end by up to 12 bytes,
        mov     r5, #0                          //    into the unused stack bottom
        mov     r6, #0
1:      cmp     r2, r3
        stmialo r2!, {r0, r1, r5, r6}
        blo     1b
        // fall through
        .size   boot_apply_relocation, . - boot_apply_relocation

// boot_finish_and_enter: deferred caches, decompression, clean, caches off,
// kernel entry (directly, or through HYP mode).
        .global boot_finish_and_enter
        .type   boot_finish_and_enter, %function
boot_finish_and_enter:
        tst     r4, #BOOT_CACHES_DEFERRED       // 1.
        beq     1f
        bic     r4, r4, #BOOT_CACHES_DEFERRED
        bl      boot_cache_enable
1:      mov     r0, r4                          // 2. heap [T, T + 64 KiB)
        mov     r1, sp
        add     r2, sp, #BOOT_HEAP_SIZE
        mov     r3, r7
        bl      boot_unpack_kernel
        bl      boot_read_kernel_length         // 3.
        add     r1, r4, r0                      // 4. clean over the kernel
        mov     r0, r4
        bl      boot_cache_clean_range
        bl      boot_cache_disable              // 5.
        mrs     r0, spsr                        // 6.
        and     r0, r0, #PSR_MODE_MASK
        cmp     r0, #PSR_MODE_HYP
        bne     boot_jump_to_kernel
        ldr     r0, .Lkernel_entry_vectors      // 7. into HYP mode at the
.Lkernel_entry_vectors_pc:                      //    kernel-entry vectors
        add     r0, pc, r0
        bl      boot_hyp_point_vectors
        .arch   armv7-a
        .arch_extension virt
        hvc     #0
        .arch   armv4
2:      b       2b
        .size   boot_finish_and_enter, . - boot_finish_and_enter

        // PC-relative literals: target minus the pc value read at the add.
.Lstack_top:
        .word   boot_stack_top - (.Lstack_top_pc + 8)
.Ldata_end:
        .word   boot_data_end - (.Ldata_end_pc + 8)
.Lhyp_trap_table:
        .word   boot_hyp_trap_table - (.Lhyp_trap_table_pc + 8)
.Llength_word:
        .word   boot_payload_end - 4 - (.Llength_word_pc + 8)
.Lgot_base:
        .word   boot_got_base - (.Lgot_base_pc + 8)
.Lkernel_entry_vectors:
        .word   boot_kernel_entry_vectors - (.Lkernel_entry_vectors_pc + 8)
.Llayout_table:
        .word   boot_layout_table - (.Llayout_table_pc + 8)
.Llayout_table2:
        .word   boot_layout_table - (.Llayout_table2_pc + 8)

// The load offset that the slots of boot_got carry (0: link addresses).
        .section .boot.got_base, "aw", %progbits
        .balign 4
        .global boot_got_base
boot_got_base:
        .word   0
