; Answers with a detection record outside its memory.
bits 32
        mov     esi, 0x7FFF0000
        ret
