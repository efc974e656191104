; Finds nothing.
bits 32
        xor     esi, esi
        ret
