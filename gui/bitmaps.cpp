/*
 * Holds twelve built-in pictures as XPM text and hands them out by index, either as the raw lines
 * or as a toolkit bitmap built from them. Each picture is an array whose first string gives width,
 * height, number of colours and characters per pixel, then one string per colour, then one string
 * per pixel row; a colour of "None" is transparent. kPictures gathers the arrays so that a
 * picture's number is its position there. PictureData is the only code that reads that table, and
 * GetBitmap is built on top of it.
 */
#include "gui/bitmaps.h"

namespace {

// 0: cartridge, 25 x 21
const char* const kPicture0[] = {
    "25 21 6 1",
    ". c None",
    "# c #000000",
    "o c #808080",
    "w c #FFFFFF",
    "y c #C0C000",
    "g c #404040",
    ".........................",
    "...###################...",
    "...#ooooooooooooooooo#...",
    "...#oo#############oo#...",
    "...#oo#wwwwwwwwwww#oo#...",
    "...#oo#wwwwwwwwwww#oo#...",
    "...#oo#wwwwwwwwwww#oo#...",
    "...#oo#wwwwwwwwwww#oo#...",
    "...#oo#wwwwwwwwwww#oo#...",
    "...#oo#wwwwwwwwwww#oo#...",
    "...#oo#############oo#...",
    "...#ooooooooooooooooo#...",
    "...#ooooooooooooooooo#...",
    "...#ooooooooooooooooo#...",
    "...#ooooooooooooooooo#...",
    "...#o###############o#...",
    "...#o#yyyyyyyyyyyyy#o#...",
    "...#o#ygygygygygygy#o#...",
    "...#o#yyyyyyyyyyyyy#o#...",
    "...###################...",
    "........................."
};

// 1: play, 16 x 16
const char* const kPicture1[] = {
    "16 16 6 1",
    ". c None",
    "# c #000000",
    "b c #008000",
    "w c #FFFFFF",
    "l c #80FF80",
    "d c #004000",
    "................",
    ".....######.....",
    "....##bbbb##....",
    "...#bbbbbbbb#...",
    "..#bbwwbbbbbb#..",
    ".##bbwwwbbbbb##.",
    ".#bbbwwwwwbbbb#.",
    ".#bbbwdwwwwbbb#.",
    ".#bbbwlwwwwbbb#.",
    ".#bbbwwwwwbbbb#.",
    ".##bbwwwbbbbb##.",
    "..#bbwwbbbbbb#..",
    "...#bbbbbbbb#...",
    "....##bbbb##....",
    ".....######.....",
    "................"
};

// 2: stop, 12 x 12
const char* const kPicture2[] = {
    "12 12 6 1",
    ". c None",
    "# c #000000",
    "r c #C00000",
    "d c #800000",
    "l c #FF4040",
    "w c #FFFFFF",
    "............",
    ".##########.",
    ".#rrrrrrrr#.",
    ".#rddddddr#.",
    ".#rdlllldr#.",
    ".#rdlwlldr#.",
    ".#rdlllldr#.",
    ".#rdlllldr#.",
    ".#rddddddr#.",
    ".#rrrrrrrr#.",
    ".##########.",
    "............"
};

// 3: floppy, 23 x 21
const char* const kPicture3[] = {
    "23 21 4 1",
    ". c None",
    "# c #000000",
    "b c #000080",
    "w c #FFFFFF",
    ".......................",
    "..###################..",
    "..#bbb###########bbb#..",
    "..#bbb#wwwwwwwww#bbb#..",
    "..#bbb#wwwwwwwww#bbb#..",
    "..#bbb#wwwwwwwww#bbb#..",
    "..#bbb#wwwwwwwww#bbb#..",
    "..#bbb#wwwwwwwww#bbb#..",
    "..#bbb###########bbb#..",
    "..#bbbbbbbbbbbbbbbbb#..",
    "..#bbbbbbbbbbbbbbbbb#..",
    "..#bbbbbbbbbbbbbbbbb#..",
    "..#bb#############bb#..",
    "..#bb#wwwwwwwwwww#bb#..",
    "..#bb#wwwwwwwwwww#bb#..",
    "..#bb#wwwwwwwwwww#bb#..",
    "..#bb#wwwwwwwwwww#bb#..",
    "..#bb#wwwwwwwwwww#bb#..",
    "..#bb#wwwwwwwwwww#bb#..",
    "..###################..",
    "......................."
};

// 4: pause, 23 x 21
const char* const kPicture4[] = {
    "23 21 3 1",
    ". c None",
    "# c #000000",
    "b c #0000C0",
    ".......................",
    ".......................",
    ".......................",
    ".....#####...#####.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#bbb#...#bbb#.....",
    ".....#####...#####.....",
    ".......................",
    ".......................",
    "......................."
};

// 5: arrow, 12 x 12
const char* const kPicture5[] = {
    "12 12 4 1",
    ". c None",
    "# c #000000",
    "g c #00A000",
    "l c #80FF80",
    "............",
    "......#.....",
    "......##....",
    "......#g#...",
    ".######gg#..",
    ".#gggggggg#.",
    ".#gglggggg.#",
    ".#ggggggg.#.",
    ".######g.#..",
    "......#.#...",
    "......##....",
    "......#....."
};

// 6: magnifier, 16 x 16
const char* const kPicture6[] = {
    "16 16 5 1",
    ". c None",
    "# c #000000",
    "w c #C0E0FF",
    "h c #804000",
    "s c #FFFFFF",
    "................",
    "......#.........",
    "...###w###......",
    "..##wwwww##.....",
    "..#wswwwww#.....",
    "..#wwwwwww#.....",
    ".#wwwwwwwww#....",
    "..#wwwwwww#.....",
    "..#wwwwwww#.....",
    "..##wwwww##.....",
    "...###w###hh....",
    "......#....hh...",
    "............hh..",
    ".............hh.",
    "..............hh",
    "................"
};

// 7: cross, 12 x 12
const char* const kPicture7[] = {
    "12 12 3 1",
    ". c None",
    "# c #800000",
    "r c #FF0000",
    "............",
    ".rr......##.",
    "..rr....##..",
    "...rr..##...",
    "....rr##....",
    ".....##.....",
    "....##rr....",
    "...##..rr...",
    "..##....rr..",
    ".##......rr.",
    ".#........r.",
    "............"
};

// 8: chip, 21 x 21
const char* const kPicture8[] = {
    "21 21 5 1",
    ". c None",
    "# c #000000",
    "k c #404040",
    "p c #C0C0C0",
    "w c #FFFFFF",
    ".....................",
    ".....................",
    "......p..p..p..p.....",
    "......p..p..p..p.....",
    "....#############....",
    "....#kkkkkkkkkkk#....",
    "..pp#kwkkkkkkkkk#pp..",
    "....#kkkkkkkkkkk#....",
    "....#kkkkkkkkkkk#....",
    "..pp#kkkkkkkkkkk#pp..",
    "....#kkkkkkkkkkk#....",
    "....#kkkkkkkkkkk#....",
    "..pp#kkkkkkkkkkk#pp..",
    "....#kkkkkkkkkkk#....",
    "....#kkkkkkkkkkk#....",
    "..pp#kkkkkkkkkkk#pp..",
    "....#############....",
    "......p..p..p..p.....",
    "......p..p..p..p.....",
    ".....................",
    "....................."
};

// 9: monitor, 26 x 21
const char* const kPicture9[] = {
    "26 21 6 1",
    ". c None",
    "# c #000000",
    "g c #C0C0C0",
    "b c #000080",
    "d c #808080",
    "w c #FFFFFF",
    "..........................",
    ".########################.",
    ".#gggggggggggggggggggggg#.",
    ".#g####################g#.",
    ".#g#bbbbbbbbbbbbbbbbbb#g#.",
    ".#g#bbwbbbbbbbbbbbbbbb#g#.",
    ".#g#bbbbbbbbbbbbbbbbbb#g#.",
    ".#g#bbbbbbbbbbbbbbbbbb#g#.",
    ".#g#bbbbbbbbbbbbbbbbbb#g#.",
    ".#g#bbbbbbbbbbbbbbbbbb#g#.",
    ".#g#bbbbbbbbbbbbbbbbbb#g#.",
    ".#g#bbbbbbbbbbbbbbbbbb#g#.",
    ".#g#bbbbbbbbbbbbbbbbbb#g#.",
    ".#g####################g#.",
    ".#gggggggggggggggggggggg#.",
    ".########################.",
    ".........########.........",
    ".........########.........",
    ".....################.....",
    ".....################.....",
    ".........................."
};

// 10: folder, 20 x 21
const char* const kPicture10[] = {
    "20 21 5 1",
    ". c #C0C0C0",
    "# c #000000",
    "w c #FFFFFF",
    "y c #FFFF00",
    "o c #808000",
    "....................",
    "....................",
    "....###########.....",
    "....#wwwwwwwww#.....",
    ".####w#######w#.....",
    ".#yy#wwwwwwwww#.....",
    ".####w#######w##....",
    ".#yy#wwwwwwwww##....",
    ".#yy#w#######w##....",
    ".#yy#wwwwwwwww##....",
    ".#yy################",
    ".#yo#ooooooooooooo.#",
    ".#y#oooooooooooooo#.",
    ".#y#oooooooooooooo#.",
    ".##oooooooooooooo.#.",
    ".##oooooooooooooo#..",
    ".##oooooooooooooo#..",
    ".#oooooooooooooo#...",
    ".################...",
    "....................",
    "...................."
};

// 11: speaker, 23 x 21
const char* const kPicture11[] = {
    "23 21 7 1",
    ". c None",
    "# c #000000",
    "g c #808080",
    "d c #404040",
    "b c #0000FF",
    "l c #8080FF",
    "w c #FFFFFF",
    "..................b..l.",
    "...................b..l",
    "...........d#......b...",
    "..........d##.......b..",
    ".........##d#........b.",
    "........#ddd#..........",
    ".......#dddd#........b.",
    "..#####ddddd#........b.",
    "..#ggg#ddddd#........b.",
    "..#wgg#ddddd#..........",
    "..#ggg#ddddd#.........b",
    "..#ggg#ddddd#........b.",
    "..#ggg#ddddd#........b.",
    "..#####ddddd#........b.",
    ".......#dddd#..........",
    "........#ddd#........b.",
    ".........##d#.......b..",
    "...........##......b...",
    "............#......b...",
    "..................b...l",
    ".....................l."
};
// The order here fixes each picture's number: entry i is kPicturei, and the number in the comment
// above each array is its index. The Open command, for one, asks for picture 10. A new picture
// belongs at the end, because inserting one in the middle renumbers every picture after it.
const char* const* const kPictures[] = {kPicture0, kPicture1, kPicture2, kPicture3, kPicture4, kPicture5,
                                        kPicture6, kPicture7, kPicture8, kPicture9, kPicture10, kPicture11};

}  // namespace

// Returns the XPM lines of one picture, the form wxBitmap's XPM constructor takes, or null so that
// a caller can tell a bad index from a picture.
const char* const* PictureData(int index) {
    // The bound is the table's element count, taken from its size, so it follows any picture added
    // to kPictures. With twelve entries, 0 to 11 pass while -1 or 12 give null. Comparing as int
    // makes a negative index fail here rather than turn into a huge unsigned one.
    if (index < 0 || index >= static_cast<int>(sizeof kPictures / sizeof kPictures[0])) return nullptr;
    // The pointer is to static data that lives for the whole run; callers must not free it.
    return kPictures[index];
}

// Parses the XPM text again on every call, so a caller that shows the same picture often can keep
// the result instead of asking again.
wxBitmap GetBitmap(int index) {
    // Going through PictureData keeps the range check in one place.
    const char* const* data = PictureData(index);
    // An index outside 0 to 11 yields wxNullBitmap, whose IsOk() is false, so a caller can test
    // the result instead of the index.
    return data ? wxBitmap(data) : wxNullBitmap;
}
