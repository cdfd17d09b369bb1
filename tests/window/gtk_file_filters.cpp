/*
 * Reads the filters GTK holds behind a wxFileDialog so tests can check their names and what they
 * match. Filters fetches them from the native chooser, or gives none when there is no chooser;
 * both public functions go through it.
 */
#include "tests/window/gtk_file_filters.h"

#include <gtk/gtk.h>
#include <wx/filedlg.h>

namespace {

std::vector<GtkFileFilter*> Filters(wxFileDialog& dialog) {
    std::vector<GtkFileFilter*> filters;
    GtkWidget* widget = static_cast<GtkWidget*>(dialog.GetHandle());
    if (!widget || !GTK_IS_FILE_CHOOSER(widget)) return filters;
    GSList* list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(widget));
    for (GSList* item = list; item; item = item->next) filters.push_back(GTK_FILE_FILTER(item->data));
    // Frees only the list nodes; the filters stay with the chooser.
    g_slist_free(list);
    return filters;
}

}  // namespace

std::vector<std::string> FilterNames(wxFileDialog& dialog) {
    std::vector<std::string> names;
    for (GtkFileFilter* filter : Filters(dialog)) {
        const char* name = gtk_file_filter_get_name(filter);
        // An unnamed filter gives "", keeping positions aligned with filter indices.
        names.push_back(name ? name : "");
    }
    return names;
}

bool FilterLists(wxFileDialog& dialog, size_t index, const std::string& fileName) {
    std::vector<GtkFileFilter*> filters = Filters(dialog);
    if (index >= filters.size()) return false;
    const std::string path = "/nowhere/" + fileName;
    GtkFileFilterInfo info = {};
    // Only name fields are filled, so GTK matches on the name alone; the folder need not exist.
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
    info.filename = path.c_str();
    info.display_name = fileName.c_str();
    return gtk_file_filter_filter(filters[index], &info);
}
