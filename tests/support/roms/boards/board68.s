; Board 68: switches the program bank and the 2 KB pattern banks and
; appends what the windows show; then takes its nametables from pattern
; ROM pages 128 (tile $01 everywhere, solid colour 1) and 129 (tile $02,
; solid colour 2), tries to write tile $03 over the first row (the write
; is lost: it appends what $2000 then holds), and every frame switches the
; $2000 nametable from page 128 to page 129 when sprite 0 (line 100, X 128)
; hits: lines 0-100 show colour 1, the rest colour 2.
.include "common.inc"

.segment "FILE"
    INES 8, 32, 68, $00
    PRG_BANKS 0, 13, $8000

.org $C000
    .byte 14
reset:
    ldx #$FF
    txs
    jsr init
    lda #3
    sta $F000
    jsr probe_prg
    lda #5
    sta $8000
    lda #9
    sta $9000
    lda #$41
    sta $A000
    lda #$7F
    sta $B000
    jsr probe_chr
    lda #0
    sta $8000              ; pages 0-7 again
    lda #1
    sta $9000
    lda #2
    sta $A000
    lda #3
    sta $B000
    ; ROM nametables: 128, 129, 128, 129.
    lda #0
    sta $C000
    lda #1
    sta $D000
    lda #$10
    sta $E000
    SET_PPUADDR $2000
    lda #$03
    ldx #32
@row:
    sta PPUDATA
    dex
    bne @row
    READ_PPU $2005
    PUT
    SET_PPUADDR $3F00
    ldx #0
@palette:
    lda palette, x
    sta PPUDATA
    inx
    cpx #20
    bne @palette
    ; Sprite 0 solid at (128, line 100), the others off screen.
    lda #0
    sta OAMADDR
    ldx #0
@oam:
    lda #$F0
    sta $2004
    inx
    bne @oam
    lda #0
    sta OAMADDR
    lda #99
    sta $2004
    lda #$01
    sta $2004
    lda #$00
    sta $2004
    lda #128
    sta $2004
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #$08               ; background $0000, sprites $1000
    sta PPUCTRL
    lda #$1E
    sta PPUMASK
    lda #$A5
    sta DONE
frame:
    ; In vertical blank the top nametable is page 128 again.
@vblank:
    bit PPUSTATUS
    bpl @vblank
    lda #0
    sta $C000
@clear:
    bit PPUSTATUS
    bvs @clear
@hit:
    bit PPUSTATUS
    bvc @hit
    lda #1
    sta $C000
    jmp frame

nmi:
irq:
    rti

palette:
    .byte $0F, $16, $2A, $12, $0F, $16, $2A, $12, $0F, $16, $2A, $12, $0F, $16, $2A, $12
    .byte $0F, $30, $30, $30

.include "routines.inc"
    .res $E000 - *, $FF
.org $E000
    .byte 15
    VECTORS $E000, nmi, reset, irq

; 256 pages of 1 KB. Pages 128 and 129 are nametables (tile $01 or $02
; and attribute 0); every other page has tiles $01-$03 solid in colours
; 1-3 and its number at the signature offset.
.repeat 256, page
    .if page = 128 .or page = 129
        .res 960, page - 127
        .res 64, 0
    .else
        .res 16, 0
        .res 8, $FF
        .res 8, $00
        .res 8, $00
        .res 8, $FF
        .res 16, $FF
        .res SIGNATURE - 64, 0
        .byte page
        .res $400 - SIGNATURE - 1, 0
    .endif
.endrepeat
