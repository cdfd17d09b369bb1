/*
 * Numbers the main frame's commands and the dialogs' controls as two adjoining ranges: dialog
 * controls take 10000 to 10030 and commands take 10031 to 10050. Static asserts fail the build if
 * an insertion shifts either range.
 */
#pragma once
#include <wx/defs.h>

// Menu and tool identifiers of the main frame.
enum {
    // Starts right after ID_PAD_START, so the two enums never overlap.
    ID_CPU_MENU = 10031,
    ID_OPEN,
    ID_SELECT_SRAM,
    ID_DUMP_HEADER,
    ID_EXIT,
    ID_PAUSE,
    ID_START,
    ID_STOP,
    ID_RESET,
    ID_NTSC,
    ID_PAL,
    ID_ACTIVE_WHILE_FOCUS_LOST,
    ID_ENABLE_TRACER,
    ID_ENABLE_LABEL_LOGGER,
    ID_RAM_VIEWER,
    ID_AUDIO_SETTINGS,
    ID_VIDEO_SETTINGS,
    ID_INPUT_SETTINGS,
    ID_EMULATION_SETTINGS,
    ID_LICENSE,  // 10050
};
static_assert(ID_LICENSE == 10050, "identifiers run from 10031 to 10050");

// Control identifiers of the dialogs. Every static label has ID_TEXT.
enum {
    // Shared by every static label, so it cannot single one out.
    ID_TEXT = 10000,
    ID_PPU_SCANLINE,
    ID_PPU_ACCURATE,
    ID_PALETTE_PATH,
    ID_PALETTE_BROWSE,
    ID_DISABLE_APU_IRQS,
    ID_VIDEO_DRIVER,
    ID_COLOR_DEPTH,
    ID_DIMENSIONS,
    ID_WIDTH,
    ID_HEIGHT,  // 10010
    ID_FILTER_NONE,
    ID_FILTER_SUPER2XSAI,
    ID_FILTER_SUPEREAGLE,
    ID_VSYNC,
    ID_AUDIO_DRIVER,
    ID_BITS_PER_SAMPLE,
    ID_SAMPLING_RATE,
    ID_STEREO,
    ID_LICENSE_TEXT,
    ID_RAM_TEXT,  // 10020
    ID_CONTROLLER_NOTEBOOK,
    ID_NOTEBOOK_CLOSE,
    ID_PAD_UP,
    ID_PAD_DOWN,
    ID_PAD_LEFT,
    ID_PAD_RIGHT,
    ID_PAD_A,
    ID_PAD_B,
    ID_PAD_SELECT,
    ID_PAD_START,  // 10030
};
// Adding a control identifier without also moving ID_CPU_MENU up breaks this check.
static_assert(ID_PAD_START == 10030 && ID_PAD_START + 1 == ID_CPU_MENU, "dialog identifiers run from 10000 to 10030");
