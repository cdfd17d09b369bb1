; All five sound channels busy: both squares sweeping (up and down, put
; back every 16 frames), the triangle, the noise channel switching between
; its modes every 64 frames, and a looping DMC sample of 4081 bytes; the
; still screen of common.inc.
.include "common.inc"

.segment "ZEROPAGE"
ticks: .res 1

.segment "CODE"
setup:
    lda #$1F
    sta $4015
    lda #$BF            ; 50 %, constant volume 15
    sta $4000
    lda #$B3            ; sweep up: divider 4, shift 3
    sta $4001
    lda #$7F            ; 25 %
    sta $4004
    lda #$BB            ; sweep down
    sta $4005
    jsr restart_squares
    lda #$FF
    sta $4008
    lda #$40
    sta $400A
    lda #$01
    sta $400B
    lda #$3F
    sta $400C
    lda #$03            ; 32 cycles
    sta $400E
    lda #$08
    sta $400F
    lda #$4F            ; loop, fastest rate
    sta $4010
    lda #$40
    sta $4011
    lda #$00            ; the sample is the program itself, from $C000
    sta $4012
    lda #$FF
    sta $4013
    lda #$1F
    sta $4015
    rts

restart_squares:
    lda #$80
    sta $4002
    lda #$01
    sta $4003
    lda #$00
    sta $4006
    lda #$02
    sta $4007
    rts

nmi:
    pha
    inc ticks
    lda ticks
    and #$0F
    bne @done
    jsr restart_squares
    lda ticks
    and #$40
    asl a               ; bit 7: the short mode
    ora #$03
    sta $400E
@done:
    pla
    rti
