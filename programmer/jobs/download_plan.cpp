#include "jobs/download_plan.h"

#include "firmware/firmware_file.h"

FlashPlan read_download_plan(const FlashImageList& files) {
    FlashPlan plan;
    for (const FlashImage& file : files) {
        FlashPlan images = read_firmware_or_raw_at(file.path, file.address);
        if (!file.name.isEmpty()) {
            // The reader names a file of several runs "<path> (run i of n)"; the run stays named.
            for (PlannedImage& image : images)
                image.name = file.name + image.name.mid(file.path.size());
        }
        plan += images;
    }
    check_plan(plan);
    return plan;
}
