#pragma once
// Bash completion scripts made from the programs' own option tables. They need bash alone (no
// bash-completion helpers), so a test can source one and drive it with COMP_WORDS.
//
// kelvo-flash completes its command words, the options the command typed takes (every option
// before a command is named), the values of options whose value name the table gives a meaning
// (see cli/command_table.h), serial ports as `kelvo-flash list-ports` lists them, file names
// where a command takes files, and FIELD= after `options write`.

#include <QString>

// The completion script of kelvo-flash, for /usr/share/bash-completion/completions/kelvo-flash.
// Throws std::logic_error when the table holds a word that can't be put in the script as it is.
QString kelvo_flash_bash_completion();

// The same for kelvo-chipsim: its options, and file or directory names for their values.
QString kelvo_chipsim_bash_completion();
