#pragma once
// Why a start-up was refused, kept for whoever asked for it: the part that
// refuses logs its reason at ERROR and records it here, and the module that
// started the engine hands it on (the renderer module raises it). The first
// refusal since clear() is kept, as what fails after it only follows from it.
// Start-ups run one at a time on the calling thread.

namespace vorn::startup_refusal {

void clear();
// Logs the message at ERROR under the tag, and keeps it unless a refusal is
// kept already.
void refuse(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The refusal kept; empty when there is none.
const char* reason();

}  // namespace vorn::startup_refusal
