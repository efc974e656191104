; Raises an interrupt of its own instead of calling the service.
bits 32
        mov     ah, 0x3F
        int     0x21
        xor     esi, esi
        ret
