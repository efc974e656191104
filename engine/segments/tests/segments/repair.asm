; Writes the repair mode word and "OK" at the start of the object. Where the service refuses
; the write (scans), that is reported as a detection.
bits 32
        mov     ebx, [edi+20]
        xor     ecx, ecx
        xor     edx, edx
        mov     ax, 0x4200
        call    [edi]
        mov     ebx, [edi+20]
        mov     ah, 0x40
        mov     cx, 2
        lea     edx, [edi+30]           ; the mode word of the record
        call    [edi]
        jc      .refused
        mov     ebx, [edi+20]
        mov     ah, 0x40
        mov     cx, 2
        lea     edx, [edi+200]          ; "OK"
        call    [edi]
        jc      .refused
        xor     esi, esi
        ret
.refused:
        lea     esi, [edi+128]
        ret
