#pragma once
// The table of contents of a USD crate file (".usdc", or ".usd" holding a
// crate): OpenUSD sizes its list of sections from the count the file gives
// before it checks that the sections fit the file, so a damaged count of a
// few bytes has it allocate and clear gigabytes. The table is read here
// first.

namespace vorn::usd {

// False, with a warning naming the file, when path holds a crate whose table
// of contents or one of its sections lies past the file's end; true for any
// other file, and for one that cannot be read (OpenUSD's to report).
bool usd_crate_sections_fit(const char* path);

}  // namespace vorn::usd
