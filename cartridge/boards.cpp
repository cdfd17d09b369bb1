// The one table of supported boards: every board class is known here, so
// that the base board's own file needs none of them.
#include "cartridge/mapper.h"

#include "cartridge/mapper001.h"
#include "cartridge/mapper002.h"
#include "cartridge/mapper003.h"
#include "cartridge/mapper004.h"
#include "cartridge/mapper005.h"
#include "cartridge/mapper007.h"
#include "cartridge/mapper009.h"
#include "cartridge/mapper011.h"
#include "cartridge/mapper016.h"
#include "cartridge/mapper021.h"
#include "cartridge/mapper034.h"
#include "cartridge/mapper068.h"
#include "cartridge/mapper069.h"
#include "cartridge/mapper071.h"
#include "cartridge/mapper091.h"

namespace {

template <class Board>
Mapper* Make() {
    return new Board;
}

// The base board as board 0, whose cartridge RAM needs the battery flag.
Mapper* MakeBoard0() { return new Mapper(Mapper::kSramFileWithBattery); }

struct BoardEntry {
    int number;
    Mapper* (*make)();
};

// Every supported iNES board number and its class.
const BoardEntry kBoards[] = {
    {0, MakeBoard0},       {1, Make<Mapper001>},  {2, Make<Mapper002>},  {3, Make<Mapper003>},
    {4, Make<Mapper004>},  {5, Make<Mapper005>},  {7, Make<Mapper007>},  {9, Make<Mapper009>},
    {11, Make<Mapper011>}, {16, Make<Mapper016>}, {21, Make<Mapper021>}, {25, Make<Mapper021>},
    {34, Make<Mapper034>}, {68, Make<Mapper068>}, {69, Make<Mapper069>}, {71, Make<Mapper071>},
    {91, Make<Mapper091>},
};

}  // namespace

Mapper* Mapper::Create(int number) {
    for (const BoardEntry& entry : kBoards)
        if (entry.number == number) return entry.make();
    return nullptr;
}

bool Mapper::Supports(int number) {
    for (const BoardEntry& entry : kBoards)
        if (entry.number == number) return true;
    return false;
}
