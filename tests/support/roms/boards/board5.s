; Board 5: the program windows after reset and in mode 3, 1 KB pattern
; banks, the multiplier, extension RAM, cartridge RAM protection, and a
; picture: every nametable is the fill table (tile $01, palette 1) and
; 8x16 sprites make the background read the board's background set, where
; tile $01 is solid colour 2 (in the main pages it is colour 1). The line
; interrupt at line 120 switches the nametables to the picture unit's RAM
; (tile $00, blank) until the next vertical blank, so lines 0-120 show
; palette 1's colour 2 and the rest the backdrop. The sound registers are
; written every frame.
.include "common.inc"

.segment "ZEROPAGE"
status:    .res 1
lastcount: .res 1

.segment "FILE"
    INES 8, 16, 5, $00
    PRG_BANKS 0, 13, $8000

.org $C000
    .byte 14
reset:
    ldx #$FF
    txs
    jsr init
    jsr probe_prg          ; the last 16 KB twice
    lda #3
    sta $5100
    lda #$83
    sta $5114
    lda #$84
    sta $5115
    lda #$8E
    sta $5116              ; the banks the code runs in
    lda #$8F
    sta $5117
    jsr probe_prg
    lda #3
    sta $5101
    ldx #0
@chr:
    lda chr_banks, x
    sta $5120, x
    inx
    cpx #8
    bne @chr
    jsr probe_chr
    ; Multiplier.
    lda #7
    sta $5205
    lda #9
    sta $5206
    PUT_FROM $5205
    PUT_FROM $5206
    lda #$FF
    sta $5205
    sta $5206
    PUT_FROM $5205
    PUT_FROM $5206
    ; Extension RAM: written in mode 2, lost in mode 0.
    lda #2
    sta $5104
    lda #$3C
    sta $5C00
    lda #0
    sta $5104
    lda #$77
    sta $5C01
    lda #2
    sta $5104
    PUT_FROM $5C00
    PUT_FROM $5C01
    ; Cartridge RAM: writable while the protect registers hold 2 and 1.
    lda #$11
    sta $6000              ; locked since power-on
    lda #2
    sta $5102
    lda #1
    sta $5103
    lda #$42
    sta $6001
    lda #0
    sta $5103
    lda #$99
    sta $6002              ; locked again
    PUT_FROM $6000
    PUT_FROM $6001
    PUT_FROM $6002
    ; The picture: main pages 0-7 (tile $01 colour 1), the set from 4 KB
    ; bank 5 (tile $01 colour 2).
    lda #1
    sta $5101
    lda #0
    sta $5123
    lda #1
    sta $5127
    lda #$20
    sta PPUCTRL            ; the set is written with 8x16 sprites on
    lda #5
    sta $512B
    lda #$01
    sta $5106
    lda #$01
    sta $5107
    lda #$FF
    sta $5105
    SET_PPUADDR $3F00
    ldx #0
@palette:
    lda palette, x
    sta PPUDATA
    inx
    cpx #8
    bne @palette
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #120
    sta $5203
    lda #$80
    sta $5204
    lda #$A0               ; vertical-blank interrupt, 8x16 sprites
    sta PPUCTRL
    lda #$0A
    sta PPUMASK
    ; Count the line interrupts of two whole frames.
@first:
    lda frames
    beq @first
    cli
@wait:
    lda frames
    cmp #3
    bne @wait
    PUT_FROM lastcount
    PUT_FROM status
    jmp finish

nmi:
    pha
    lda #$FF
    sta $5105
    lda irqcount
    sta lastcount
    lda #0
    sta irqcount
    lda #$30
    sta $5000
    sta $5015
    inc frames
    pla
    rti

irq:
    pha
    lda $5204
    sta status
    lda #$00
    sta $5105
    inc irqcount
    pla
    rti

chr_banks:
    .byte 9, 8, 7, 6, 5, 4, 3, $82
palette:
    .byte $0F, $16, $2A, $12, $0F, $21, $19, $30

.include "routines.inc"
    .res $E000 - *, $FF
.org $E000
    .byte 15
    VECTORS $E000, nmi, reset, irq

; 128 pages of 1 KB: tile $01 solid colour 2 in pages 20-23 (4 KB bank
; 5), solid colour 1 elsewhere.
.repeat 128, page
    .res 16, 0
    .if page >= 20 .and page < 24
        .res 8, $00
        .res 8, $FF
    .else
        .res 8, $FF
        .res 8, $00
    .endif
    .res SIGNATURE - 32, 0
    .byte page
    .res $400 - SIGNATURE - 1, 0
.endrepeat
