#pragma once
// The encoder module's process-wide engine state, what GPUVideoEncoder.startup
// sets up around the engine object and shutdown takes down again: the memory
// globals with the calling thread's allocators, the string cache and the
// retained CUDA device. The module has one of each, so one encoder at a time
// holds them; another encoder's startup only logs while it does.
//
// Shutdown releases exactly what its startup acquired, also when the engine
// failed to start, then checks for leaks ("GPUVideoEncoder: Memory leak
// detected."). Both run with the interpreter lock released.

#include "python/encoder/gpu_video_encoder.h"
#include "python/engine_call.h"

namespace vorn::encoder {

// Shuts down first what an encoder destroyed on another thread left, when the
// calling thread started it (release_dropped).
void startup(GPUVideoEncoder& encoder, const VideoEncoderStartupParams& params);
// For an encoder that does not hold the module's state: shuts down what an
// encoder destroyed elsewhere left when this thread started it, and
// otherwise only logs that it is not started.
void shutdown(GPUVideoEncoder& encoder);
// An encoder going away without a shutdown (dropped, or alive at exit). On
// the thread that started it, this is its shutdown; on any other the engine
// moves aside with one warning, still started, for release_dropped.
void drop(GPUVideoEncoder& encoder);
// Shuts down the engine an encoder destroyed on another thread left, when
// the calling thread is the one that started it.
void release_dropped();
// For the interpreter's end, on the thread that ends it: waits for engine
// calls in flight on other threads, then release_dropped.
void at_exit();
// Whether the module's state was started by another process: this one is a
// fork() child of it, where every call refuses (fork_guard.h).
bool started_in_another_process();
// Engine work without the interpreter lock (engine_call.h).
EngineCalls& engine_calls();
// True while the encoder holds the module's state (startup called, shutdown not yet).
bool holds_runtime(const GPUVideoEncoder& encoder);
// Whether the calling thread is the one that started the holder (true when
// nothing is started): the engine's allocators and scratch memory are its.
bool on_startup_thread();

}  // namespace vorn::encoder
