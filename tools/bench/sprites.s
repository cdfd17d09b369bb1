; 64 moving sprites, many sharing lines (more than eight on some), copied
; by DMA every frame.
.include "common.inc"
.segment "CODE"
setup:
    ldx #0
@fill:
    txa               ; Y = 4 * index / 2, so pairs of rows crowd together
    lsr a
    lsr a
    asl a
    asl a
    asl a
    adc #16
    sta $0200, x
    txa
    sta $0201, x      ; tile
    and #$E3
    sta $0202, x      ; attributes: flips, priority, palette
    txa
    asl a
    sta $0203, x      ; X
    inx
    inx
    inx
    inx
    bne @fill
    lda #$02
    sta $4014
    rts
nmi:
    pha
    txa
    pha
    ldx #0
@move:
    inc $0203, x
    inx
    inx
    inx
    inx
    bne @move
    lda #$02
    sta $4014
    pla
    tax
    pla
    rti
