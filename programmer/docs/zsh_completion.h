#pragma once
// Zsh completion functions made from the programs' own option tables, for
// /usr/share/zsh/vendor-completions/_kelvo-flash and _kelvo-chipsim. They offer what the bash
// scripts offer (docs/bash_completion.h), through compadd and _files alone.

#include <QString>

// Throws std::logic_error when the table holds a word that can't be put in the script as it is.
QString kelvo_flash_zsh_completion();
QString kelvo_chipsim_zsh_completion();
