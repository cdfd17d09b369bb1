; A still screen: background and a few sprites, nothing moves.
.include "common.inc"
.segment "CODE"
setup:
    ldx #0
@clear:
    lda #$F0
    sta $0200, x
    inx
    bne @clear
    ldx #0
@four:
    lda sprites, x
    sta $0200, x
    inx
    cpx #16
    bne @four
    lda #$02
    sta $4014
    rts
nmi:
    rti
sprites:
    .byte 40, $11, $00, 40,  80, $12, $21, 90,  120, $13, $42, 140,  160, $14, $83, 200
