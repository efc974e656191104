; Counts its calls in its own data block; the second call of a session is a detection.
bits 32
        inc     dword [edi+192]
        cmp     dword [edi+192], 2
        jne     .none
        lea     esi, [edi+128]
        ret
.none:  xor     esi, esi
        ret
