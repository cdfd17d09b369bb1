#include "core/state_slot.h"

#include <cstring>

#include "cartridge/rom_image.h"
#include "core/machine.h"

std::string StateSlot::DerivedName(const char* imagePath, const char* extension) {
    const char* slash = std::strrchr(imagePath, '/');
    std::string name = slash ? slash + 1 : imagePath;
    if (name.size() >= 3)
        name.replace(name.size() - 3, 3, extension);
    else
        name += std::string(".") + extension;
    return name;
}

std::string StateSlot::SramFileName(const char* extension) const {
    return DerivedName(g_machine->o_rom->path, extension);
}

std::string StateSlot::StateFileName() const {
    char extension[4] = {'a', 's', static_cast<char>('0' + (slot & 7)), 0};
    return DerivedName(g_machine->o_rom->path, extension);
}
