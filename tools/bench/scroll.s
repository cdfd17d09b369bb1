; Scrolls one pixel right and one down every frame, so the fine scroll and
; the tile cache change all the time.
.include "common.inc"
.segment "CODE"
setup:
    ldx #0
    lda #$F0
@clear:
    sta $0200, x
    inx
    bne @clear
    lda #$02
    sta $4014
    rts
nmi:
    pha
    inc scrollx
    inc scrolly
    lda scrolly
    cmp #240
    bcc @ok
    lda #0
    sta scrolly
@ok:
    bit $2002
    lda scrollx
    sta $2005
    lda scrolly
    sta $2005
    pla
    rti
