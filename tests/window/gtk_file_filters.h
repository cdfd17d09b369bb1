#pragma once
// A file dialog's filters as GTK holds them, apart from the GTK headers.
#include <string>
#include <vector>

class wxFileDialog;

// The names of the dialog's filters, in their order.
std::vector<std::string> FilterNames(wxFileDialog& dialog);
// Whether filter `index` lists a file of this name, by GTK's own matching,
// which the dialog applies to the folder it shows.
bool FilterLists(wxFileDialog& dialog, size_t index, const std::string& fileName);
