; Reads memory that is not there.
bits 32
        mov     eax, [0xDEAD0000]
        xor     esi, esi
        ret
