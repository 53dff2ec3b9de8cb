/*
 * Holds the window title in one shared, unlocked pointer.
 */
#include "window_branding.h"

namespace {
const char* g_title = "Kelvo Programmer";
}

const char* window_title_text() {
    return g_title;
}
void set_window_title_text(const char* title) {
    // Stores the pointer only; the text isn't copied.
    g_title = title;
}
