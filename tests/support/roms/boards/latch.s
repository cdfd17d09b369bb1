; Boards 2, 3, 7, 11, 34 and 71 (assembled with -D BOARD=n): switches the
; program and pattern banks and the one-screen page, and appends what each
; window then shows to the results.
.include "common.inc"

.segment "ZEROPAGE"
restore: .res 1

.segment "FILE"

; Program banks: 16 of 8 KB (32 KB for board 3); the code lives in the
; last 16 KB, or for the 32 KB-switching boards in the upper half of 32 KB
; bank 0.
.if BOARD = 3
    INES 2, 4, BOARD, $00
    PRG_BANKS 0, 1, $8000
    CODE_BANK = 2
.elseif BOARD = 2 .or BOARD = 71
    INES 8, 1, BOARD, $00
    PRG_BANKS 0, 13, $8000
    CODE_BANK = 14
.else
    INES 8, 4, BOARD, $00
    PRG_BANKS 0, 1, $8000
    CODE_BANK = 2
.endif

.org $C000
    .byte CODE_BANK

; The switching boards' stub, copied to $0600: A = the value for the
; register at (temp); appends the first bytes of the four windows, then
; writes `restore` to the register. It runs from RAM, since a 32 KB switch
; takes its caller away.
STUB = $0600
stub_rom:
.org STUB
    ldy #0
    sta (temp), y
    ldy resptr
    lda $8000
    sta RESULTS, y
    lda $A000
    sta RESULTS + 1, y
    lda $C000
    sta RESULTS + 2, y
    lda $E000
    sta RESULTS + 3, y
    iny
    iny
    iny
    iny
    sty resptr
    ldy #0
    lda restore
    sta (temp), y
    rts
stub_end:
.org stub_rom + (stub_end - STUB)

; Switches with register `register` to `value`, restoring `after`.
.macro SWITCH register, value, after
    lda #<(register)
    sta temp
    lda #>(register)
    sta temp + 1
    lda #after
    sta restore
    lda #value
    jsr STUB
.endmacro

; Shows one-screen `mode` and writes `value` to $2000.
.macro SCREEN_WRITE register, mode, value
    lda #mode
    sta register
    SET_PPUADDR $2000
    lda #value
    sta PPUDATA
.endmacro

; Shows one-screen `mode` and appends $2000.
.macro SCREEN_READ register, mode
    lda #mode
    sta register
    READ_PPU $2000
    PUT
.endmacro

reset:
    ldx #$FF
    txs
    jsr init
    ldx #0
@copy:
    lda stub_rom, x
    sta STUB, x
    inx
    cpx #(stub_end - STUB)
    bne @copy

.if BOARD = 2
    ; 16 KB at $8000 from any address from $8000 up; $C000 fixed.
    SWITCH $8000, 3, 3
    SWITCH $FFFF, 5, 5
    SWITCH $8000, 9, 9     ; eight banks: 9 is 1
    SWITCH $8000, $FF, 0   ; 7, then back to 0
    jsr probe_prg
.elseif BOARD = 71
    SWITCH $C000, 3, 3
    SWITCH $FFFF, 6, 6
    SWITCH $8000, 2, 6     ; not a register
    SWITCH $A000, 2, 6
    ; Two one-screen pages at $9000.
    SCREEN_WRITE $9000, $10, $5A
    SCREEN_WRITE $9FFF, $00, $A5
    SCREEN_READ $9000, $10
    SCREEN_READ $9000, $00
.elseif BOARD = 7
    SWITCH $8000, 1, 0
    SWITCH $FFFF, 3, 0
    SWITCH $8000, 6, 0     ; four banks: 6 is 2
    SCREEN_WRITE $8000, $00, $5A
    SCREEN_WRITE $8000, $10, $A5
    SCREEN_READ $8000, $00
    SCREEN_READ $8000, $10
.elseif BOARD = 11
    SWITCH $8000, $21, $20  ; program bank 1, pattern bank 2
    jsr probe_chr
    SWITCH $8000, $33, $F0  ; both masked: 3, and pattern bank 15 is 3
    jsr probe_chr
.elseif BOARD = 34
    SWITCH $8000, 2, 0
    SWITCH $7FFD, 3, 0
    lda #5
    sta $7FFE
    lda #2
    sta $7FFF
    jsr probe_chr
    PUT_FROM $7FFE         ; the registers land in cartridge RAM too
    PUT_FROM $7FFF
.elseif BOARD = 3
    lda #2
    sta $8000
    jsr probe_chr
    lda #7
    sta $C000              ; four banks: 7 is 3
    jsr probe_chr
    jsr probe_prg
.endif
    jmp finish

nmi:
irq:
    rti

.include "routines.inc"
    .res $E000 - *, $FF

.org $E000
    .byte CODE_BANK + 1
    VECTORS $E000, nmi, reset, irq
.if CODE_BANK = 2 .and BOARD <> 3
    PRG_BANKS 4, 15, $8000
.endif

; Pattern ROM: numbered 1 KB pages.
.if BOARD = 2 .or BOARD = 71
    CHR_PAGES 0, 7
.else
    CHR_PAGES 0, 31
.endif
