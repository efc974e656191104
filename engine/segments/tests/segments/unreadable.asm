; Cannot read the object.
bits 32
        mov     esi, -1
        ret
