#pragma once
#include <wx/defs.h>

// Menu and tool identifiers of the main frame.
enum {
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
