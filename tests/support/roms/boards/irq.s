; Boards 16, 21, 25, 69 and 91 (assembled with -D BOARD=n): switches the
; program and pattern banks and the mirroring and appends what they show
; (board 69 also its $6000 window), then counts the interrupts of two whole
; frames. Each vertical blank arms the counter and each interrupt
; acknowledges and arms it again: boards 16 and 69 every 20 lines (2200
; cycles), 21 and 25 every 20 lines (latch 236), 91 every eight lines of
; 0-240.
.include "common.inc"

.segment "ZEROPAGE"
lastcount: .res 1

.segment "FILE"
    INES 8, 16, BOARD, $00
    PRG_BANKS 0, 14, $8000

; Arms the counter; used by the vertical blank and the interrupt.
.macro ARM
.if BOARD = 16
    lda #<2200
    sta $800B
    lda #>2200
    sta $800C
    lda #1
    sta $800A
.elseif BOARD = 69
    lda #14
    sta $8000
    lda #<2200
    sta $A000
    lda #15
    sta $8000
    lda #>2200
    sta $A000
    lda #13
    sta $8000
    lda #$81
    sta $A000
.elseif BOARD = 21 .or BOARD = 25
    lda #236
    sta $F000
    lda #2
    sta $F002
.elseif BOARD = 91
    sta $7002
    sta $7003
.endif
.endmacro

; Board 69's command and parameter.
.macro COMMAND command, value
    lda #command
    sta $8000
    lda #value
    sta $A000
.endmacro

.macro POKE address, value
    lda #value
    sta address
.endmacro

.org $E000
    .byte 15
reset:
    ldx #$FF
    txs
    jsr init
.if BOARD = 16
    POKE $8008, 3
    jsr probe_prg
    POKE $8000, 9
    POKE $6001, 8
    POKE $7FF2, 7
    POKE $8007, $85        ; 128 pages: 5
    jsr probe_chr
    POKE $8009, 0          ; vertical
    jsr probe_mirroring
    POKE $7FF9, 1          ; horizontal
    jsr probe_mirroring
.elseif BOARD = 21 .or BOARD = 25
    POKE $8000, 5
    POKE $A000, 6
    jsr probe_prg
    POKE $B000, 3
    POKE $B002, 1          ; page 0: $13
    POKE $B001, 5
    POKE $B003, 2          ; page 1: $25
    POKE $E004, 8          ; page 7: only the low half
    jsr probe_chr
    POKE $9000, 0          ; vertical
    jsr probe_mirroring
    POKE $9000, 1          ; horizontal
    jsr probe_mirroring
.elseif BOARD = 69
    COMMAND 9, 3
    COMMAND 10, 4
    COMMAND 11, 5
    jsr probe_prg
    COMMAND 0, 9
    COMMAND 3, 8
    COMMAND 7, $87         ; 128 pages: 7
    jsr probe_chr
    COMMAND 12, 0          ; vertical
    jsr probe_mirroring
    COMMAND 12, 1          ; horizontal
    jsr probe_mirroring
    COMMAND 8, $09         ; program bank 9 at $6000
    PUT_FROM $6000
    COMMAND 8, $C0         ; writable cartridge RAM
    POKE $6000, $42
    PUT_FROM $6000
    COMMAND 8, $40         ; RAM, not writable
    POKE $6000, $99
    PUT_FROM $6000
    COMMAND 8, $07         ; program bank 7, writes refused
    POKE $6000, $55
    PUT_FROM $6000
    COMMAND 8, $C0
    PUT_FROM $6000         ; the RAM kept its byte
.elseif BOARD = 91
    POKE $7000, 3
    POKE $7001, 4
    jsr probe_prg
    POKE $6000, 5
    POKE $6001, 6
    POKE $6002, 7
    POKE $6003, $3F
    jsr probe_chr
.endif
    lda #$80               ; vertical-blank interrupt, rendering off
    sta PPUCTRL
@first:
    lda frames
    beq @first
    cli
@second:
    lda frames
    cmp #3
    bne @second
    PUT_FROM lastcount
@third:
    lda frames
    cmp #4
    bne @third
    PUT_FROM lastcount
    sei
    lda #0
    sta PPUCTRL
    jmp finish

nmi:
    pha
    ARM
    lda irqcount
    sta lastcount
    lda #0
    sta irqcount
    inc frames
    pla
    rti

irq:
    pha
    ARM
    inc irqcount
    pla
    rti

.include "routines.inc"
    VECTORS $E000, nmi, reset, irq

    CHR_PAGES 0, 127
