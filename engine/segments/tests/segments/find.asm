; Reads four bytes at the start position through the file service; "EVIL" is a detection.
; The data block's record (EDI) gives the service, the start position, the context and the
; work buffer; the detection record stands at data offset 128.
bits 32
        mov     ebx, [edi+20]           ; service context
        mov     eax, [edi+4]            ; start position as CX:DX
        mov     edx, eax
        shr     eax, 16
        mov     ecx, eax
        mov     ax, 0x4200              ; seek from the start
        call    [edi]
        jc      .none
        mov     ebx, [edi+20]
        mov     ah, 0x3F                ; read 4 bytes into the work buffer
        mov     cx, 4
        mov     edx, [edi+24]
        call    [edi]
        jc      .none
        cmp     ax, 4
        jne     .none
        mov     edx, [edi+24]
        cmp     dword [edx], 'EVIL'
        jne     .none
        lea     esi, [edi+128]
        ret
.none:  xor     esi, esi
        ret
