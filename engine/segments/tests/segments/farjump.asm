; An indirect far jump through a register: no valid instruction, and one the emulator cannot
; translate (it would end the process), so the segment is refused.
bits 32
        xor     esi, esi
        db      0xFF, 0xEB              ; jmp far ebx
        ret
