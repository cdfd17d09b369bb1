; Steady tones, one channel at a time, each for 60 frames from the first
; vertical-blank interrupt on: square 1 (period 253, 50 %), square 2
; (period 169, 25 %), the triangle (period 253), the noise channel in its
; short mode (period 64 cycles) and a looping one-byte DMC sample ($0F at
; rate 0); then silence. Volumes are the largest: 15, the DMC level 64-72.
.segment "HEADER"
    .byte "NES", $1A, 1, 1, $00, $00
    .res 8, 0

.segment "ZEROPAGE"
frame:   .res 1
section: .res 1

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #0
    sta $2000
    sta $2001
    sta frame
    lda #$FF
    sta section
    lda #$40
    sta $4017           ; four-step sequence, no frame interrupt
    bit $2002
@vbl:
    bit $2002
    bpl @vbl
    lda #$80
    sta $2000           ; vertical-blank interrupt on
@forever:
    jmp @forever

nmi:
    pha
    txa
    pha
    lda frame
    bne @count
    inc section
    jsr start_section
@count:
    inc frame
    lda frame
    cmp #60
    bne @done
    lda #0
    sta frame
@done:
    pla
    tax
    pla
irq:
    rti

start_section:
    ldx section
    lda #0
    sta $4015
    cpx #0
    bne :+
    lda #$01
    sta $4015
    lda #$BF            ; 50 %, length halted, constant volume 15
    sta $4000
    lda #$08            ; sweep off
    sta $4001
    lda #253
    sta $4002
    lda #$08
    sta $4003
    rts
:   cpx #1
    bne :+
    lda #$02
    sta $4015
    lda #$7F            ; 25 %
    sta $4004
    lda #$08
    sta $4005
    lda #169
    sta $4006
    lda #$08
    sta $4007
    rts
:   cpx #2
    bne :+
    lda #$04
    sta $4015
    lda #$FF            ; linear counter held at 127
    sta $4008
    lda #253
    sta $400A
    lda #$08
    sta $400B
    rts
:   cpx #3
    bne :+
    lda #$08
    sta $4015
    lda #$3F
    sta $400C
    lda #$84            ; short mode, 64 cycles
    sta $400E
    lda #$08
    sta $400F
    rts
:   cpx #4
    bne :+
    lda #$40            ; loop, rate 0 (428 cycles)
    sta $4010
    lda #64
    sta $4011
    lda #<((sample - $C000) / 64)
    sta $4012
    lda #0              ; one byte
    sta $4013
    lda #$10
    sta $4015
:   rts

.segment "SAMPLE"
sample:
    .byte $0F           ; four rising steps, four falling

.segment "VECTORS"
    .word nmi, reset, irq
