#pragma once
// The window's download list turned into a checked plan, before any port is opened: every file
// read through the shared firmware reader (a raw binary at its row's address, the other kinds at
// their own addresses), then bytes past 32 bits and images that overlap are refused. The connected
// chip's flash size is checked by the job after connecting, before the first erase.
//
// Throws FileError with the reader's text (file, and line for text formats) or PlanError naming
// the images by FlashImage::name.

#include "jobs/FlashImage.h"
#include "plan/flash_plan.h"

FlashPlan read_download_plan(const FlashImageList& files);
