; Boot segment: its record holds the address and length of the object's first bytes; "BOOT"
; at the start is a detection.
bits 32
        mov     edx, [edi]
        cmp     dword [edi+4], 4
        jb      .none
        cmp     dword [edx], 'BOOT'
        jne     .none
        lea     esi, [edi+128]
        ret
.none:  xor     esi, esi
        ret
