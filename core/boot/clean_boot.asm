; Clean diskette boot sector written by orxRepairDisketteBootSector. The repair fills in the
; parameter block, the volume serial, the two texts and the text addresses at 0x1D2 and 0x1DC.
;
; At boot it reads sector 1 of drive 0 through the diskette service (int 40h, so a resident virus
; hooking int 13h cannot hide the real sector) and compares it with the running copy. Equal, or
; unreadable: show the removal text, wait for a key, boot the next device. Different: show the
; warning after every key, never boot.
        bits 16
        org 0x7C00

start:  jmp near boot                   ; E9 A6 01
        db "KELMOR 7"
bpb:    dw 512                          ; bytes per sector
        db 1                            ; sectors per cluster
        dw 1                            ; reserved sectors
        db 2                            ; FATs
        dw 224                          ; root entries
        dw 2880                         ; total sectors
        db 0xF0                         ; media
        dw 9                            ; sectors per FAT
        dw 18                           ; sectors per track
        dw 2                            ; heads
        dd 0                            ; hidden sectors
        dd 0                            ; large total sectors
        db 0                            ; drive number
        db 0
        db 0x29                         ; extended boot signature
        dd 0                            ; volume serial
        db "QUARN!-v750"
        db "FAT12   "
texts:  db "This diskette has a changed boot sector.", 13, 10, 0
        db "Remove the diskette and press a key.", 13, 10, 0
        times 0x1A8 - ($ - $$) db 0xFF
        db 0

boot:   xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        mov ds, ax
        mov es, ax
        mov ax, 0x0201                  ; read one sector
        mov bx, 0x7E00                  ; to 0000:7E00
        mov cx, 0x0001                  ; cylinder 0, sector 1
        cwd                             ; head 0, drive 0
        int 0x40
        jc removal
        mov si, 0x7C00
        mov di, 0x7E00
        mov cx, 256
        cld
        repe cmpsw
        je removal
        times 0x1D1 - ($ - $$) nop
warning:
        mov si, texts                   ; operand at 0x1D2: the warning text
        mov bp, si                      ; the flag: show the warning after every key
        jmp short show
removal:
        xor bp, bp
        times 0x1DB - ($ - $$) nop
        mov si, texts                   ; operand at 0x1DC: the removal text
show:   call print
        xor ax, ax
        int 0x16                        ; wait for a key
        test bp, bp
        jz next
        mov si, bp
        jmp short show
next:   int 0x19                        ; boot the next device

print:  lodsb
        test al, al
        jz .done
        mov ah, 0x0E                    ; teletype, page 0, attribute 7
        mov bx, 0x0007
        int 0x10
        jmp short print
.done:  ret

        times 0x1FE - ($ - $$) db 0
        db 0x55, 0xAA
