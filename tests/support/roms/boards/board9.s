; Board 9: switches the program bank and the latch banks, appends what the
; windows show, then shows a picture whose rows switch pattern banks
; halfway: tile $FD at column 10 flips the $0000 latch to its $FD bank and
; tile $FE at column 31 flips it back. Tile $01 is solid colour 2 in the
; $FE bank (7) and solid colour 1 in the $FD bank (9), so each row shows
; colour 2 in columns 0-9 and colour 1 in columns 11-30, when the picture
; unit reports its fetches to the board.
.include "common.inc"

.segment "FILE"
    INES 8, 16, 9, $00
    PRG_BANKS 0, 13, $8000

.org $C000
    .byte 14
reset:
    ldx #$FF
    txs
    jsr init
    lda #5
    sta $A000
    jsr probe_prg
    jsr probe_chr          ; reset: banks 4 and 0
    lda #7
    sta $C000              ; latch 0 is $FE: shows at once
    lda #9
    sta $B000              ; only stored
    lda #3
    sta $E000
    lda #5
    sta $D000
    jsr probe_chr
    ; Nametable $2000: every row $01 x 10, $FD, $01 x 20, $FE.
    SET_PPUADDR $2000
    ldy #30
@row:
    ldx #0
@col:
    lda row, x
    sta PPUDATA
    inx
    cpx #32
    bne @col
    dey
    bne @row
    lda #0
    ldx #64
@attributes:
    sta PPUDATA
    dex
    bne @attributes
    SET_PPUADDR $3F00
    ldx #0
@palette:
    lda palette, x
    sta PPUDATA
    inx
    cpx #4
    bne @palette
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    sta PPUCTRL            ; background from $0000
    lda #$0A               ; background, with its left column
    sta PPUMASK
    jmp finish

nmi:
irq:
    rti

row:
    .byte $01, $01, $01, $01, $01, $01, $01, $01, $01, $01, $FD
    .byte $01, $01, $01, $01, $01, $01, $01, $01, $01, $01
    .byte $01, $01, $01, $01, $01, $01, $01, $01, $01, $01, $FE
palette:
    .byte $0F, $16, $2A, $12

.include "routines.inc"
    .res $E000 - *, $FF
.org $E000
    .byte 15
    VECTORS $E000, nmi, reset, irq

; 32 banks of 4 KB: numbered pages; tile $01 solid colour 1 in bank 9,
; solid colour 2 in bank 7.
.repeat 32, bank
    .repeat 4, page
        .if page = 0 .and bank = 9
            .res 16, 0
            .res 8, $FF
            .res 8, $00
            .res SIGNATURE - 32, 0
        .elseif page = 0 .and bank = 7
            .res 16, 0
            .res 8, $00
            .res 8, $FF
            .res SIGNATURE - 32, 0
        .else
            .res SIGNATURE, 0
        .endif
        .byte bank * 4 + page
        .res $400 - SIGNATURE - 1, 0
    .endrepeat
.endrepeat
