#pragma once
// The window title is the one difference between the two builds of the program. Each executable's
// main sets it before the window is created; the shared code reads it when it labels the window.

// The untranslated title; "Kelvo Programmer" unless set.
const char* window_title_text();
// `title` must outlive the program (a string literal).
void set_window_title_text(const char* title);
