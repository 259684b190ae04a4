#pragma once
// Files a load reads whole are held while what is made of them is made: a
// file larger than what the load's budget has left is refused before a byte
// of it is read (or memory is set aside for it), with the budget's own
// refusal naming the file and the bound, and the load refused with it.

#include <cstdint>

#include "assets/file_caps.h"

namespace vorn {

// The most bytes a file of the kind may hold when the load on this thread
// reads it whole: the kind's cap, or what the load's budget has left when
// that is less. For the maxBytes of the whole-file readers (core/file_io.h).
uint64_t file_read_bound(const FileCap& cap);

// After a read against file_read_bound(cap) found the file too large: says
// which bound it passed, the kind's cap (log_file_over_cap) or the load's
// budget (the budget's refusal, which refuses the load).
void report_file_over_bound(const char* tag, const char* path, const FileCap& cap);

// The same for a file already open at size bytes: false, with the budget's
// refusal, when the file does not fit what the load's budget has left.
bool file_fits_load_budget(const char* path, uint64_t size);

}  // namespace vorn
