; Never returns.
bits 32
.again: inc     eax
        jmp     .again
