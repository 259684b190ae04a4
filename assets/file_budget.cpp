#include "assets/file_budget.h"

#include <unistd.h>

#include <algorithm>

#include "assets/load_budget.h"
#include "core/file_io.h"

namespace vorn {

uint64_t file_read_bound(const FileCap& cap) {
    ScopedLoadBudget budget;
    return std::min(cap.bytes, budget->room(ELoadCount::Bytes));
}

bool file_fits_load_budget(const char* path, uint64_t size) {
    // Held while it is read and parsed, not kept: it must fit above the
    // load's total, which it leaves as it was.
    ScopedLoadBudget budget;
    return budget->take_for_a_while(ELoadCount::Bytes, 0, size, path);
}

void report_file_over_bound(const char* tag, const char* path, const FileCap& cap) {
    int descriptor = -1;
    uint64_t size = 0;
    if (open_regular_file(path, &descriptor, &size) != EFileStatus::Ok) return;
    ::close(descriptor);
    if (size > cap.bytes)
        log_file_over_cap(tag, path, cap);
    else
        file_fits_load_budget(path, size);
}

}  // namespace vorn
