/*
 * Scales 16-bit frames: three doubling rules share one driver that centres and clips each source
 * pixel's 2 x 2 block in the target, and Scale2xSaI resamples to any target size in 16.16 fixed
 * point. Every blend works on packed channels through masks held in globals, which InitScalerMasks
 * sets for the 565 or 555 layout; each scaler call copies them once at its start, so a change
 * takes hold from the next call. Neighbours are read around every pixel, so the source must hold
 * readable pixels one row and column before the picture and two after it.
 */
#include "host/scalers.h"

#include <cstddef>
#include <cstring>

#include "host/host.h"

// The 565 masks, in force until InitScalerMasks changes them; the wide masks repeat their pattern
// for two packed pixels.
uint32_t colorMask = 0xF7DEF7DE;
uint32_t lowPixelMask = 0x08210821;
uint32_t quarterColorMask = 0xE79CE79C;
uint32_t quarterLowMask = 0x18631863;
uint32_t redBlueMask = 0xF81F;
uint32_t greenMask = 0x07E0;

// Returns 1 and sets every mask for 565 or 555; any other format returns 0 and leaves the masks as
// they were.
int InitScalerMasks(int format) {
    if (format == 565) {
        colorMask = 0xF7DEF7DE;
        lowPixelMask = 0x08210821;
        quarterColorMask = 0xE79CE79C;
        quarterLowMask = 0x18631863;
        redBlueMask = 0xF81F;
        greenMask = 0x07E0;
        return 1;
    }
    if (format == 555) {
        colorMask = 0x7BDE7BDE;
        lowPixelMask = 0x04210421;
        quarterColorMask = 0x739C739C;
        quarterLowMask = 0x0C630C63;
        redBlueMask = 0x7C1F;
        greenMask = 0x03E0;
        return 1;
    }
    return 0;
}

namespace {

// The masks of one scaler call, held locally so that the stores into the
// target cannot make the compiler read the globals again.
struct Masks {
    // half and quarter are shifted once here, so (a >> 1) & half equals (a & colorMask) >> 1 and
    // drops the bit that would spill into the next channel.
    uint32_t half, low, quarter, quarterLow, redBlue, green;
    Masks()
        : half(colorMask >> 1), low(lowPixelMask), quarter(quarterColorMask >> 2), quarterLow(quarterLowMask),
          redBlue(redBlueMask), green(greenMask) {}

    // Halves both pixels per channel, then adds back the carry where both low bits are set: with
    // the 565 masks, a = 2 and b = 4 give 1 + 2 + 0 = 3, while a = 3 and b = 5 give 1 + 2 + 1 = 4.
    uint32_t Avg2(uint32_t a, uint32_t b) const {
        if (a == b) return a;
        return ((a >> 1) & half) + ((b >> 1) & half) + (a & b & low);
    }
    // The shifted quarters lose each channel's two low bits; rest sums those remainders and
    // divides by four, so they still count: four pixels of 3 give 0 + (12 >> 2) = 3.
    uint32_t Avg4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
        uint32_t high = ((a >> 2) & quarter) + ((b >> 2) & quarter) + ((c >> 2) & quarter) + ((d >> 2) & quarter);
        uint32_t rest = (((a & quarterLow) + (b & quarterLow) + (c & quarterLow) + (d & quarterLow)) >> 2) & quarterLow;
        return high + rest;
    }
    // 3:1 blend of x and y in each channel.
    uint32_t Avg31(uint32_t x, uint32_t y) const { return Avg4(x, x, x, y); }
    // 6:1:1 blend of x, y and z in each channel.
    uint32_t Avg611(uint32_t x, uint32_t y, uint32_t z) const { return Avg4(x, x, x, Avg2(y, z)); }
};

// The 4 x 4 neighbourhood of source pixel F, row by row:
//   a b c d / e F G h / i J K l / m n o p
struct Window {
    uint32_t a, b, c, d, e, F, G, h, i, J, K, l, m, n, o, p;
};

// The four target pixels of one source pixel, as Double stores them: upper left, upper right,
// lower left, lower right.
struct Block {
    uint32_t ul, ur, ll, lr;
};

// The corner vote of a block whose two diagonals both match: positive when
// F's colour surrounds the block, negative when G's does.
inline int Vote(uint32_t F, uint32_t G, uint32_t u, uint32_t v) {
    if (u == G && v == G) return -1;
    if (u == F && v == F) return 1;
    return 0;
}

// One vote per pair of outer neighbours at each corner of the block (e and b, c and h, i and n, o
// and l), so the sum runs from -4 to 4.
inline int Votes(const Window& w) {
    return Vote(w.F, w.G, w.e, w.b) + Vote(w.F, w.G, w.c, w.h) + Vote(w.F, w.G, w.i, w.n) +
           Vote(w.F, w.G, w.o, w.l);
}

// Sets ur and lr from which diagonal of the centre matches, F with K or G with J, letting the
// votes decide when both match; when neither matches, the neighbours above or below choose a 3:1
// blend over an even one. ul and ll stay F and J unless the neighbours show an edge, where they
// take the F and J average.
struct Super2xSaIRule {
    static Block Apply(const Window& w, const Masks& m) {
        Block out;
        const uint32_t F = w.F, G = w.G, J = w.J, K = w.K;
        if (G == J && F != K) {
            out.ur = out.lr = J;
        } else if (F == K && G != J) {
            out.ur = out.lr = F;
        } else if (F == K && G == J) {
            // Called from Double, both diagonals matching means F differs from G, since a flat
            // centre never reaches Apply.
            int r = Votes(w);
            out.ur = out.lr = r > 0 ? G : r < 0 ? F : m.Avg2(F, G);
        } else {
            if (G == K && G == w.b && F != w.c && G != w.a)
                out.ur = m.Avg31(G, F);
            else if (F == J && F == w.c && w.b != G && F != w.d)
                out.ur = m.Avg31(F, G);
            else
                out.ur = m.Avg2(F, G);
            if (G == K && K == w.n && J != w.o && K != w.m)
                out.lr = m.Avg31(K, J);
            else if (F == J && J == w.o && w.n != K && J != w.p)
                out.lr = m.Avg31(J, K);
            else
                out.lr = m.Avg2(J, K);
        }
        if ((F == K && G != J && w.e == F && F != w.o) || (F == w.i && F == G && w.e != J && F != w.m))
            out.ll = m.Avg2(F, J);
        else
            out.ll = J;
        if ((G == J && F != K && w.i == J && J != w.c) || (J == w.e && J == K && w.i != F && J != w.a))
            out.ul = m.Avg2(F, J);
        else
            out.ul = F;
        return out;
    }
};

// Sets all four corners from the diagonal match: one matching diagonal gives two corners its
// colour and the other two a 3:1 or even blend chosen by the outer neighbours; both matching
// leaves it to the votes.
struct SuperEagleRule {
    static Block Apply(const Window& w, const Masks& m) {
        Block out;
        const uint32_t F = w.F, G = w.G, J = w.J, K = w.K;
        if (F != K) {
            if (G == J) {
                out.ur = out.ll = J;
                out.ul = (w.i == J || G == w.c) ? m.Avg31(J, F) : m.Avg2(F, G);
                out.lr = (G == w.h || J == w.n) ? m.Avg31(J, K) : m.Avg2(J, K);
            } else {
                // Neither diagonal matches: each corner weights its own pixel 6 and the two centre
                // pixels beside it 1 each.
                out.ul = m.Avg611(F, J, G);
                out.ur = m.Avg611(G, F, K);
                out.ll = m.Avg611(J, F, K);
                out.lr = m.Avg611(K, J, G);
            }
        } else if (G != J) {
            out.ul = out.lr = F;
            out.ur = (w.b == F || K == w.l) ? m.Avg31(F, G) : m.Avg2(F, G);
            out.ll = (K == w.o || w.e == F) ? m.Avg31(F, J) : m.Avg2(J, K);
        } else {
            int r = Votes(w);
            if (r > 0) {
                out.ur = out.ll = J;
                out.ul = out.lr = m.Avg2(F, G);
            } else if (r < 0) {
                out.ul = out.lr = F;
                out.ur = out.ll = m.Avg2(F, G);
            } else {
                out.ul = out.lr = F;
                out.ur = out.ll = J;
            }
        }
        return out;
    }
};

// Keeps ul as F in every case; lr takes the matching diagonal's colour, or with both diagonals
// matching the votes, otherwise the four-pixel average, while ur and ll blend F with G and F with
// J unless the outer neighbours show a line.
struct TwoXSaIRule {
    static Block Apply(const Window& w, const Masks& m) {
        Block out;
        const uint32_t F = w.F, G = w.G, J = w.J, K = w.K;
        out.ul = F;
        if (F == K && G != J) {
            out.lr = F;
            out.ur = ((F == w.b && G == w.l) || (F == J && F == w.c && G != w.b && G == w.d)) ? F : m.Avg2(F, G);
            out.ll = ((F == w.e && J == w.o) || (F == G && F == w.i && J != w.e && J == w.m)) ? F : m.Avg2(F, J);
        } else if (G == J && F != K) {
            out.lr = G;
            out.ur = ((G == w.c && F == w.i) || (G == w.b && G == K && F != w.c && F == w.a)) ? G : m.Avg2(F, G);
            out.ll = ((J == w.i && F == w.c) || (J == w.e && J == K && F != w.i && F == w.a)) ? J : m.Avg2(F, J);
        } else if (F == K && G == J) {
            if (F == G) {
                out.ur = out.ll = out.lr = F;
            } else {
                out.ur = m.Avg2(F, G);
                out.ll = m.Avg2(F, J);
                int r = Votes(w);
                out.lr = r > 0 ? G : r < 0 ? F : m.Avg4(F, G, J, K);
            }
        } else {
            out.lr = m.Avg4(F, G, J, K);
            if (F == J && F == w.c && G != w.b && G == w.d)
                out.ur = F;
            else if (G == w.b && G == K && F != w.c && F == w.a)
                out.ur = G;
            else
                out.ur = m.Avg2(F, G);
            if (F == G && F == w.i && J != w.e && J == w.m)
                out.ll = F;
            else if (J == w.e && J == K && F != w.i && F == w.a)
                out.ll = J;
            else
                out.ll = m.Avg2(F, J);
        }
        return out;
    }
};

// The offset is signed, so row -1 is the row before source.
inline const uint16_t* SourceRow(const uint8_t* source, int pitch, int row) {
    return reinterpret_cast<const uint16_t*>(source + static_cast<ptrdiff_t>(row) * pitch);
}

// floor(n / 2) for negative n too.
inline int HalfFloor(int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); }

// One 4-byte copy of two pixels, left at the lower address on a little-endian host; memcpy keeps
// the store valid at any alignment of the target.
inline void StorePair(uint8_t* at, uint32_t left, uint32_t right) {
    const uint32_t word = (left & 0xFFFF) | (right << 16);
    std::memcpy(at, &word, 4);
}

inline void StoreOne(uint8_t* at, uint32_t pixel) {
    const uint16_t p = static_cast<uint16_t>(pixel);
    std::memcpy(at, &p, 2);
}

// Runs a doubling rule over the picture: each source pixel's 2 x 2 block at
// (x0 + 2x, y0 + 2y) in the target, the picture centred and clipped.
template <class Rule>
void Double(const uint8_t* source, int pitch, HostBitmap* target, int width, int height) {
    // Does nothing for a null source or target, a target not at 16 bits, or an empty picture.
    if (!source || !target || !target->pixels || target->depth != 16 || width < 1 || height < 1) return;
    const Masks m;
    const int tw = target->width, th = target->height;
    // x0 and y0 centre the doubled picture and go negative when it is wider than the target: width
    // 256 in a 500-wide target gives x0 = HalfFloor(-12) = -6, xFirst = 3 and xEnd =
    // HalfFloor(507) = 253, so column 3 lands at target 0 and column 252 at 498 and 499.
    const int x0 = HalfFloor(tw - 2 * width), y0 = HalfFloor(th - 2 * height);
    // Source columns and rows whose block touches the target.
    int xFirst = x0 >= 0 ? 0 : HalfFloor(-x0);
    // The + 1 keeps a column whose left pixel alone fits: a 501-wide target gives x0 =
    // HalfFloor(-11) = -6 and xEnd = 254, so column 253 writes only target column 500.
    int xEnd = HalfFloor(tw - x0 + 1);
    if (xEnd > width) xEnd = width;
    int yFirst = y0 >= 0 ? 0 : HalfFloor(-y0);
    int yEnd = HalfFloor(th - y0 + 1);
    if (yEnd > height) yEnd = height;
    // A picture clipped to nothing writes nothing.
    if (xFirst >= xEnd || yFirst >= yEnd) return;

    for (int y = yFirst; y < yEnd; ++y) {
        // Rows y - 1 to y + 2 are read, so the source needs a readable row above the picture and
        // two below.
        const uint16_t* r0 = SourceRow(source, pitch, y - 1);
        const uint16_t* r1 = SourceRow(source, pitch, y);
        const uint16_t* r2 = SourceRow(source, pitch, y + 1);
        const uint16_t* r3 = SourceRow(source, pitch, y + 2);
        const int upper = y0 + 2 * y, lower = upper + 1;
        const bool upperIn = upper >= 0 && upper < th, lowerIn = lower >= 0 && lower < th;
        // A row outside the target gets no pointer: one computed there
        // would point outside the bitmap.
        uint8_t* outUpper = upperIn ? target->pixels + static_cast<ptrdiff_t>(upper) * target->pitch : nullptr;
        uint8_t* outLower = lowerIn ? target->pixels + static_cast<ptrdiff_t>(lower) * target->pitch : nullptr;

        // The window slides right by one column per pixel: only column x + 2
        // of the four rows is read anew.
        Window w;
        // The first window of a row is loaded in full, its right column d, h, l, p in each step;
        // columns x - 1 to x + 2 are read.
        int x = xFirst;
        w.a = r0[x - 1]; w.b = r0[x]; w.c = r0[x + 1];
        w.e = r1[x - 1]; w.F = r1[x]; w.G = r1[x + 1];
        w.i = r2[x - 1]; w.J = r2[x]; w.K = r2[x + 1];
        w.m = r3[x - 1]; w.n = r3[x]; w.o = r3[x + 1];
        for (; x < xEnd; ++x) {
            w.d = r0[x + 2]; w.h = r1[x + 2]; w.l = r2[x + 2]; w.p = r3[x + 2];
            Block out;
            if (w.F == w.G && w.F == w.J && w.F == w.K) {
                // A flat centre comes out flat under every rule of the family.
                out.ul = out.ur = out.ll = out.lr = w.F;
            } else {
                out = Rule::Apply(w, m);
            }
            // at is the byte offset of the left pixel, two bytes per pixel; a block straddling the
            // left or right edge stores only its inside pixel.
            const int left = x0 + 2 * x, right = left + 1;
            const ptrdiff_t at = static_cast<ptrdiff_t>(left) * 2;
            if (left >= 0 && right < tw) {
                if (upperIn) StorePair(outUpper + at, out.ul, out.ur);
                if (lowerIn) StorePair(outLower + at, out.ll, out.lr);
            } else {
                if (left >= 0 && left < tw) {
                    if (upperIn) StoreOne(outUpper + at, out.ul);
                    if (lowerIn) StoreOne(outLower + at, out.ll);
                }
                if (right >= 0 && right < tw) {
                    if (upperIn) StoreOne(outUpper + at + 2, out.ur);
                    if (lowerIn) StoreOne(outLower + at + 2, out.lr);
                }
            }
            // Shifts the window one column left, so the next pixel reuses three of its four
            // columns.
            w.a = w.b; w.b = w.c; w.c = w.d;
            w.e = w.F; w.F = w.G; w.G = w.h;
            w.i = w.J; w.J = w.K; w.K = w.l;
            w.m = w.n; w.n = w.o; w.o = w.p;
        }
    }
}

// Pixels spread so that weighted sums of up to 32 keep the channels apart.
struct Spread {
    // Of moves green into the upper half, leaving spare bits above each channel, so a weighted sum
    // whose weights total 32 can be shifted right by 5 and masked back without channels mixing;
    // Back undoes the move.
    uint32_t redBlue, green;
    uint32_t Of(uint32_t p) const { return (p & redBlue) | ((p & green) << 16); }
    uint32_t Back(uint32_t s) const { return (s & redBlue) | ((s >> 16) & green); }
};

// Blend of p toward q by the distance t (1/65536 units), in 32 steps. The
// weight is the five bits below the whole pixel, so the one whole-pixel
// distance that occurs (65536, from the anti-diagonal rules at x = y = 0)
// blends nothing in and gives p.
inline uint32_t Mix(const Spread& s, uint32_t p, uint32_t q, uint32_t t) {
    // The weight is bits 11 to 15 of t, the share of q out of 32: t = 32768 gives w = 16, an even
    // blend.
    const uint32_t w = (t >> 11) & 31;
    return s.Back(((32 - w) * s.Of(p) + w * s.Of(q)) >> 5);
}

inline uint32_t Bilinear(const Spread& s, uint32_t F, uint32_t G, uint32_t J, uint32_t K, uint32_t x,
                         uint32_t y) {
    // qx and qy are the fractions in 32nds, and the four weights always total 32: qx = qy = 16
    // gives qxy = 8 and weights 8, 8, 8, 8.
    const uint32_t qx = x >> 11, qy = y >> 11, qxy = (qx * qy) >> 5;
    const uint32_t sum = (32 - qx - qy + qxy) * s.Of(F) + (qx - qxy) * s.Of(G) + (qy - qxy) * s.Of(J) +
                         qxy * s.Of(K);
    return s.Back(sum >> 5);
}

// Gives the colour at fraction (x, y), each in 1/65536 of a pixel, within the cell whose corners
// are F, G to its right, J below and K. A cell split along one diagonal stays sharp, each side
// taking the diagonal's colour blended toward the nearer other corner by its distance from the
// line; any other cell is interpolated bilinearly.
uint32_t ScalePixel(const Spread& s, const uint16_t* r0, const uint16_t* r1, const uint16_t* r2,
                    const uint16_t* r3, int col, uint32_t x, uint32_t y) {
    const uint32_t F = r1[col], G = r1[col + 1], J = r2[col], K = r2[col + 1];
    if (F == G && F == J && F == K) return F;
    // f1 and f2 are half of x and of y plus a quarter pixel: x = 32768 gives f1 = 32768.
    const uint32_t f1 = (x >> 1) + 16384, f2 = (y >> 1) + 16384;
    if (F == K && G != J) {
        const uint32_t b = r0[col], e = r1[col - 1], l = r2[col + 2], o = r3[col + 1];
        if (y <= f1 && F == l && F != b) return Mix(s, F, G, f1 - y);
        if (y >= f1 && F == e && F != o) return Mix(s, F, J, y - f1);
        if (x >= f2 && F == b && F != l) return Mix(s, F, G, x - f2);
        if (x <= f2 && F == o && F != e) return Mix(s, F, J, f2 - x);
        if (y >= x) return Mix(s, F, J, y - x);
        return Mix(s, F, G, x - y);
    }
    if (G == J && F != K) {
        const uint32_t c = r0[col + 1], h = r1[col + 2], i = r2[col - 1], n = r3[col];
        // This diagonal runs from G to J, so distances are measured from the right and lower
        // edges: xr and yr flip x and y.
        const uint32_t xr = 65536 - x, yr = 65536 - y;
        if (yr >= f1 && G == i && G != c) return Mix(s, G, F, yr - f1);
        if (yr <= f1 && G == h && G != n) return Mix(s, G, K, f1 - yr);
        if (xr >= f2 && G == c && G != i) return Mix(s, G, F, xr - f2);
        if (xr <= f2 && G == n && G != h) return Mix(s, G, K, f2 - xr);
        if (yr >= x) return Mix(s, G, F, yr - x);
        return Mix(s, G, K, x - yr);
    }
    return Bilinear(s, F, G, J, K, x, y);
}

}  // namespace

// Builds the masks from the globals on each call and keeps the low 16 bits, one pixel.
uint32_t Average2(uint32_t a, uint32_t b) { return Masks().Avg2(a, b) & 0xFFFF; }

uint32_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return Masks().Avg4(a, b, c, d) & 0xFFFF; }

void Super2xSaI(const uint8_t* source, int sourcePitch, HostBitmap* target, int width, int height) {
    Double<Super2xSaIRule>(source, sourcePitch, target, width, height);
}

void SuperEagle(const uint8_t* source, int sourcePitch, HostBitmap* target, int width, int height) {
    Double<SuperEagleRule>(source, sourcePitch, target, width, height);
}

void TwoXSaI(const uint8_t* source, int sourcePitch, HostBitmap* target, int width, int height) {
    Double<TwoXSaIRule>(source, sourcePitch, target, width, height);
}

void Scale2xSaI(const uint8_t* source, int sourcePitch, HostBitmap* target, int width, int height) {
    // Steps of 16.16 fixed point need two pixels on each side, and must not
    // overflow 32 bits.
    if (!source || !target || !target->pixels || target->depth != 16) return;
    const int tw = target->width, th = target->height;
    // At least 2 in each size keeps the step divisors nonzero, and the 32768 limit keeps (width -
    // 1) << 16 below 2^31.
    if (width < 2 || height < 2 || tw < 2 || th < 2 || width > 32768 || height > 32768) return;
    const Spread s{redBlueMask, greenMask};
    const uint32_t xLimit = static_cast<uint32_t>(width - 1) << 16;
    const uint32_t yLimit = static_cast<uint32_t>(height - 1) << 16;
    // Each step is the source span over the target span, rounded down, so the last target column
    // falls short of the last source column: width 256 into 512 gives sx = 16711680 / 511 = 32703,
    // and column 511 reads X = 16711233, source column 254 at fraction 65089.
    const uint32_t sx = xLimit / static_cast<uint32_t>(tw - 1);
    const uint32_t sy = yLimit / static_cast<uint32_t>(th - 1);
    // Past the target's edge the grid would run on: it is cut there.
    uint32_t Y = 0;
    for (int j = 0; j < th && Y < yLimit; ++j, Y += sy) {
        const int row = static_cast<int>(Y >> 16);
        const uint16_t* r0 = SourceRow(source, sourcePitch, row - 1);
        const uint16_t* r1 = SourceRow(source, sourcePitch, row);
        const uint16_t* r2 = SourceRow(source, sourcePitch, row + 1);
        const uint16_t* r3 = SourceRow(source, sourcePitch, row + 2);
        uint8_t* out = target->pixels + static_cast<ptrdiff_t>(j) * target->pitch;
        uint32_t X = 0;
        for (int k = 0; k < tw && X < xLimit; ++k, X += sx)
            StoreOne(out + 2 * k, ScalePixel(s, r0, r1, r2, r3, static_cast<int>(X >> 16), X & 0xFFFF, Y & 0xFFFF));
    }
}
