#pragma once
#include <wx/bitmap.h>

// The built-in pictures 0 to 11 as XPM data; null for any other index.
const char* const* PictureData(int index);
// A new bitmap of picture `index`, or the null bitmap. Picture 10, an
// opening folder, is the Open command's.
wxBitmap GetBitmap(int index);
