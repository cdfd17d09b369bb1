; Thirty writes to $2007 a frame while the picture is drawn, each refused
; with a warning in the log; assembled with -D QUIET the same writes go to
; RAM instead, which logs nothing.
.include "common.inc"
.segment "CODE"
setup:
    rts
nmi:
    pha
    txa
    pha
    ; Past the vertical blank (some 2300 cycles; this loop takes 2800), into
    ; the picture.
    ldx #0
@blank:
    nop
    nop
    nop
    inx
    bne @blank
    ; 30 writes, some 550 cycles apart, within the frame's 240 lines.
    ldx #30
@write:
.ifdef QUIET
    stx $0300
.else
    stx $2007
.endif
    ldy #108
@apart:
    dey
    bne @apart
    dex
    bne @write
    pla
    tax
    pla
    rti
