#pragma once
// Fish completions made from the programs' own option tables, for
// /usr/share/fish/vendor_completions.d/kelvo-flash.fish and kelvo-chipsim.fish: the same words as
// the bash and zsh scripts, each option with the first sentence of its help.

#include <QString>

// Throws std::logic_error when the table holds a word that can't be put in the script as it is.
QString kelvo_flash_fish_completion();
QString kelvo_chipsim_fish_completion();
