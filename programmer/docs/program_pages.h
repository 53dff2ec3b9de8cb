#pragma once
// The manual pages of kelvo-flash and kelvo-chipsim, filled from their option tables.

#include "docs/manual_page.h"

ManualPage kelvo_flash_manual(const QString& version);
ManualPage kelvo_chipsim_manual(const QString& version);
