"""The module's face: documentation, parameters, and the lifecycle of start-up
and shut-down, including start-ups that fail."""

import json
import pathlib
import threading

import numpy as np
import pytest

import vorn_py_video_encoder as vve
from encoder_support import encode, engine_output, moving_pattern, run_on_profile, run_python

MODULE_DOC = (
    "Vorn GPU video encoder bindings: encodes CUDA sRGB frame buffers into H.264 bitstreams with Vulkan Video. Every call "
    "must come from the main thread: Python runs signal handlers only there, and it is the thread 'startup' registers "
    "with the SDK's allocators.")

# method: (signature line, docstring)
METHODS = {
    "__init__": ("__init__(self) -> None", "Construct an uninitialized encoder; call 'startup' before use."),
    "startup": ("startup(self, params: vorn_py_video_encoder.VideoEncoderStartupParams) -> None",
                "Initialize the encoder with the given VideoEncoderStartupParams, retain the requested CUDA device, and "
                "load shipped resources."),
    "shutdown": ("shutdown(self) -> None",
                 "Release all encoder, CUDA-interop and SDK global resources. Asserts that no memory was leaked."),
    "max_buffer_size": ("max_buffer_size(self) -> int",
                        "Return the size in bytes of the largest CPU output buffer the encoder may produce for a single "
                        "frame."),
    "set_encoding_parameters": ("set_encoding_parameters(self, bitrate: int, frame_rate: int) -> None",
                                "Update the target bitrate (bits per second) and frame rate of the encoder at runtime."),
    "force_next_frame_as_idr": ("force_next_frame_as_idr(self) -> None",
                                "Force the next encoded frame to be an IDR (instantaneous decoder refresh) keyframe."),
    "next_frame_is_idr": ("next_frame_is_idr(self) -> bool",
                          "Return True if the next encoded frame will be an IDR frame (either scheduled by GOP or "
                          "forced)."),
    "encode_frame_srgb_to_cpu": ("encode_frame_srgb_to_cpu(self, input_cuda_ptr: int, output_cpu_ptr: int) -> int",
                                 "Encode one sRGB frame located at 'input_cuda_ptr' (CUDA device pointer) and write the "
                                 "bitstream to 'output_cpu_ptr' (host pointer). Returns the number of bytes written."),
}

# property: (default, docstring)
PARAMS = {
    "cudaDevice": (0, "Index of the CUDA device the encoder should use."),
    "frameWidth": (1920, "Encoded frame width in pixels."),
    "frameHeight": (1080, "Encoded frame height in pixels."),
    "bitrate": (40000000, "Target bitrate in bits per second."),
    "frameRate": (60, "Target frame rate in frames per second."),
    "gopSize": (60, "Group-of-pictures size: number of frames between IDR keyframes."),
}

NOT_STARTED = "[ERROR][GPUVideoEncoder] {}: Video Encoder not started."


def test_module_documentation_and_version():
    assert vve.__doc__ == MODULE_DOC
    assert vve.__version__ == "0.1.6"
    assert vve.GPUVideoEncoder.__doc__ == (
        "GPU video encoder. Consumes CUDA frame buffers and produces compressed bitstreams on the CPU.")
    assert vve.VideoEncoderStartupParams.__doc__ == "Parameters passed to GPUVideoEncoder.startup."


@pytest.mark.parametrize("name", METHODS)
def test_method_signatures_and_docstrings(name):
    signature, doc = METHODS[name]
    assert getattr(vve.GPUVideoEncoder, name).__doc__ == f"{signature}\n\n{doc}"


def test_startup_params_defaults_docstrings_and_widths():
    assert vve.VideoEncoderStartupParams.__init__.__doc__ == (
        "__init__(self) -> None\n\nConstruct VideoEncoderStartupParams with default values.")
    params = vve.VideoEncoderStartupParams()
    assert {name for name in dir(params) if not name.startswith("_")} == set(PARAMS)
    for name, (default, doc) in PARAMS.items():
        assert getattr(params, name) == default
        assert getattr(vve.VideoEncoderStartupParams, name).__doc__ == doc
    params.frameWidth = 2**32 - 1
    params.cudaDevice = 2**64 - 1
    assert (params.frameWidth, params.cudaDevice) == (2**32 - 1, 2**64 - 1)
    for value in (2**32, -1, 1.5, "8"):
        with pytest.raises(TypeError):
            params.gopSize = value


def test_max_buffer_size_at_the_default_1080p(encoders):
    assert encoders.start(1920, 1080).max_buffer_size() == 3114496


def expect_not_started(encoder, capfd):
    """Every method logs its own line and gives 0, False or None."""
    assert encoder.max_buffer_size() == 0
    assert encoder.set_encoding_parameters(1000, 30) is None
    assert encoder.force_next_frame_as_idr() is None
    assert encoder.next_frame_is_idr() is False
    assert encoder.encode_frame_srgb_to_cpu(1, 1) == 0
    out = engine_output(capfd)
    for method in ("max_buffer_size", "set_encoding_parameters", "force_next_frame_as_idr", "next_frame_is_idr",
                   "encode_frame_srgb_to_cpu"):
        assert NOT_STARTED.format(method) in out, out


def test_every_method_before_startup_and_after_shutdown_only_logs(encoders, capfd):
    encoder = vve.GPUVideoEncoder()
    expect_not_started(encoder, capfd)
    encoder.shutdown()
    assert NOT_STARTED.format("shutdown") in engine_output(capfd)

    encoder = encoders.start(64, 64)
    assert encoder.max_buffer_size() == 64 * 64 * 3 // 2 + 4096
    encoder.shutdown()
    expect_not_started(encoder, capfd)
    # The fixture shuts it down once more: that only logs too.


def test_a_second_startup_only_logs_and_keeps_the_first(encoders, capfd):
    encoder = encoders.start(64, 64)
    frame = encoders.frame(moving_pattern(64, 64, 0))
    other = vve.GPUVideoEncoder()
    other.startup(vve.VideoEncoderStartupParams())
    encoder.startup(vve.VideoEncoderStartupParams())
    out = engine_output(capfd)
    assert "startup: another GPUVideoEncoder is started; shut it down first." in out
    assert "startup: startup was already called; call shutdown first." in out
    assert "Singleton already initialized." not in out
    assert other.max_buffer_size() == 0
    assert encoder.max_buffer_size() == 64 * 64 * 3 // 2 + 4096
    assert len(encode(encoder, frame)) > 0


@pytest.mark.parametrize("width, height, fields", [
    (63, 64, {}), (64, 31, {}), (0, 64, {}), (64, 0, {}), (64, 64, {"gopSize": 0}), (64, 64, {"cudaDevice": 7}),
    (65536, 16384, {}), (64, 64, {"frameRate": 0}), (64, 64, {"bitrate": 0}),
], ids=["odd width", "odd height", "zero width", "zero height", "GOP 0", "no such CUDA device", "frame past 4 GiB",
        "frame rate 0", "bitrate 0"])
def test_unusable_parameters_leave_the_encoder_not_started(encoders, capfd, width, height, fields):
    encoder = encoders.start(width, height, **fields)
    assert encoder.max_buffer_size() == 0
    assert encoder.next_frame_is_idr() is False
    assert "startup: " in engine_output(capfd)
    # Shut down, the module starts again as new.
    encoder.shutdown()
    assert len(encode(encoders.start(64, 64), encoders.frame(moving_pattern(64, 64, 1)))) > 0


def test_without_the_platform_layer_startup_fails_and_shuts_down_cleanly():
    # lavapipe has no video encode of its own: the server cannot start.
    result = run_python("""
        import vorn_py_video_encoder as vve
        params = vve.VideoEncoderStartupParams()
        params.frameWidth, params.frameHeight = 64, 64
        for attempt in range(2):
            encoder = vve.GPUVideoEncoder()
            encoder.startup(params)
            print("max_buffer_size", encoder.max_buffer_size(), flush=True)
            encoder.shutdown()
        """, VK_INSTANCE_LAYERS=None, VK_ADD_LAYER_PATH=None)
    out = result.stdout
    assert result.returncode == 0, result.stderr + out
    assert out.count("[ERROR][GPUVideoEncoder] startup: Failed to startup video processor server.") == 2, out
    assert out.count("max_buffer_size 0") == 2
    assert "Memory leak detected." not in out
    assert "Singleton already initialized." not in out
    # The refusal names what the device lacks.
    refusals = [line for line in out.splitlines() if line.startswith("[ERROR][VideoProcessorServer] The device ")]
    assert len(refusals) == 2, out
    assert all(" has no video encode: it lacks " in line and "VK_KHR_video_encode_h264" in line for line in refusals), out


@pytest.mark.parametrize("profile, refusal", [
    ("no-extended-dynamic-state3",
     "[ERROR][Vulkan API] The device {} lacks VK_EXT_extended_dynamic_state3, which the engine cannot start without; it is not "
     "created."),
    ("no-extension=VK_KHR_external_memory_fd",
     "[ERROR][GPUVideoEncoder] startup: The device {} has no external memory to take frames from CUDA: it lacks "
     "VK_KHR_external_memory_fd."),
], ids=["extended dynamic state 3", "external memory"])
def test_a_device_without_what_the_encoder_needs_is_refused_at_start_up_by_name(profile, refusal):
    result = run_on_profile(profile, """
        import vorn_py_video_encoder as vve
        params = vve.VideoEncoderStartupParams()
        params.frameWidth, params.frameHeight = 64, 64
        encoder = vve.GPUVideoEncoder()
        encoder.startup(params)
        print("max_buffer_size", encoder.max_buffer_size(), flush=True)
        encoder.shutdown()
        """)
    out = result.stdout + result.stderr
    assert result.returncode == 0, out
    assert "max_buffer_size 0" in out
    before, _, after = refusal.partition("{}")
    assert any(line.startswith(before) and line.endswith(after) for line in out.splitlines()), out
    for forbidden in ("Validation Error", "Memory leak detected.", "Singleton not initialized."):
        assert forbidden not in out, out


def test_shutdown_on_another_thread_raises_and_leaves_the_encoder_to_its_own():
    result = run_python("""
        import threading
        import vorn_py_video_encoder as vve
        params = vve.VideoEncoderStartupParams()
        params.frameWidth, params.frameHeight = 64, 64
        encoder = vve.GPUVideoEncoder()
        encoder.startup(params)
        errors = []

        def shut_down():
            try:
                encoder.shutdown()
            except RuntimeError as error:
                errors.append(str(error))

        worker = threading.Thread(target=shut_down)
        worker.start()
        worker.join()
        print("other thread:", errors)
        print("still started:", encoder.max_buffer_size())
        encoder.shutdown()
        print("shut down:", encoder.max_buffer_size())
        """)
    out = result.stdout
    assert result.returncode == 0, result.stderr + out
    assert [line for line in out.splitlines() if not line.startswith("[")] == [
        "other thread: ['GPUVideoEncoder.shutdown must be called from the thread that called startup.']",
        f"still started: {64 * 64 * 3 // 2 + 4096}", "shut down: 0"], out
    assert "Thread hasn't registered" not in out and "leak" not in out.lower(), out


def test_every_method_on_another_thread_raises_and_changes_nothing(encoders):
    encoder = encoders.start(64, 64, gopSize=2)
    frame = encoders.frame(moving_pattern(64, 64, 0))
    assert encode(encoder, frame)
    assert encoder.next_frame_is_idr() is False
    out = np.zeros(encoder.max_buffer_size(), np.uint8)
    calls = {
        "startup": lambda: encoder.startup(vve.VideoEncoderStartupParams()),
        "max_buffer_size": encoder.max_buffer_size,
        "set_encoding_parameters": lambda: encoder.set_encoding_parameters(1000, 30),
        "force_next_frame_as_idr": encoder.force_next_frame_as_idr,
        "next_frame_is_idr": encoder.next_frame_is_idr,
        "encode_frame_srgb_to_cpu": lambda: encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data),
        "shutdown": encoder.shutdown,
    }
    errors = {}

    def elsewhere():
        for name, call in calls.items():
            try:
                errors[name] = call()
            except RuntimeError as error:
                errors[name] = str(error)

    worker = threading.Thread(target=elsewhere)
    worker.start()
    worker.join()
    assert errors == {name: f"GPUVideoEncoder.{name} must be called from the thread that called startup."
                      for name in calls}
    # The refused force left the schedule, and nothing was encoded.
    assert encoder.next_frame_is_idr() is False
    assert not out.any()
    assert encode(encoder, frame)


DROPPED = ("[WARNING][GPUVideoEncoder] GPUVideoEncoder destroyed without shutdown on a thread other than the one that "
           "called startup: its engine stays up until that thread calls startup or shutdown, or the interpreter exits "
           "there.")


@pytest.mark.parametrize("then", ["startup", "shutdown", "exit"])
def test_an_encoder_collected_on_another_thread_is_shut_down_by_the_thread_that_started_it(then):
    tools = pathlib.Path(__file__).resolve().parents[3] / "tools"
    result = run_python(f"""
        import gc, sys, threading
        sys.path.insert(0, {str(tools)!r})
        import vorn_py_video_encoder as vve
        from cuda_memory import CudaMemory
        cuda = CudaMemory()
        idle = (None, {{"allocations": 0, "mappings": 0, "imports": 0}})

        def start():
            params = vve.VideoEncoderStartupParams()
            params.frameWidth, params.frameHeight = 64, 64
            encoder = vve.GPUVideoEncoder()
            encoder.startup(params)
            return encoder

        gc.disable()
        encoder = start()
        # A cycle the collector breaks on a worker.
        cycle = [encoder]
        cycle.append(cycle)
        del encoder, cycle
        worker = threading.Thread(target=gc.collect)
        worker.start()
        worker.join()
        print("held", cuda.emulation_stats() not in idle)
        if {then!r} == "startup":
            # Only the starting thread can take the engine back.
            worker = threading.Thread(target=lambda: print("elsewhere", start().max_buffer_size(), flush=True))
            worker.start()
            worker.join()
            encoder = start()
            print("again", encoder.max_buffer_size())
            encoder.shutdown()
        elif {then!r} == "shutdown":
            vve.GPUVideoEncoder().shutdown()
            print("released", cuda.emulation_stats() in idle)
        print("end")
        """)
    out = result.stdout
    assert result.returncode == 0, result.stderr + out
    printed = [line for line in out.splitlines() if not line.startswith("[")]
    expected = {"startup": ["elsewhere 0", f"again {64 * 64 * 3 // 2 + 4096}"], "shutdown": ["released True"],
                "exit": []}[then]
    assert printed == ["held True", *expected, "end"], out
    assert out.count(DROPPED) == 1, out
    assert "Thread hasn't registered" not in out and "Thread already registered" not in out, out
    assert "leak" not in out.lower(), out
    # The worker's encoder alone was refused, and said why.
    assert out.count("[ERROR]") == (2 if then == "startup" else 0), out
    if then == "startup":
        assert ("[ERROR][GPUVideoEncoder] startup: a GPUVideoEncoder destroyed on another thread without shutdown still "
                "holds the module; only the thread that started it can shut it down.") in out
        assert "[ERROR][GPUVideoEncoder] max_buffer_size: Video Encoder not started." in out


def test_a_started_encoder_does_not_cross_fork_and_the_interpreter_ends_around_a_daemon_encoding():
    # fork() children of a process with a started encoder: every call of theirs
    # raises, and their exit leaves the parent's device alone. Then a daemon
    # thread encodes while the main thread exits with a code of its own.
    tools = pathlib.Path(__file__).resolve().parents[3] / "tools"
    result = run_python(f"""
        import json, os, sys, threading, time
        sys.path.insert(0, {str(tools)!r})
        import numpy as np
        import vorn_py_video_encoder as vve
        from cuda_memory import CudaMemory
        cuda = CudaMemory()

        def start():
            params = vve.VideoEncoderStartupParams()
            params.frameWidth, params.frameHeight = 64, 64
            encoder = vve.GPUVideoEncoder()
            encoder.startup(params)
            return encoder

        encoder = start()
        frame = cuda.alloc(64 * 64 * 3)
        out = np.zeros(encoder.max_buffer_size(), np.uint8)
        first = encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data)
        calls = {{
            "encode_frame_srgb_to_cpu": lambda: encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data),
            "max_buffer_size": encoder.max_buffer_size,
            "shutdown": encoder.shutdown,
            "startup": lambda: vve.GPUVideoEncoder().startup(vve.VideoEncoderStartupParams()),
        }}
        read, write = os.pipe()
        child = os.fork()
        if child == 0:
            raised = {{}}
            for name, call in calls.items():
                try:
                    call()
                    raised[name] = None
                except RuntimeError as error:
                    raised[name] = str(error)
            os.write(write, json.dumps(raised).encode())
            sys.exit(3)
        os.close(write)
        for _ in range(3000):
            pid, status = os.waitpid(child, os.WNOHANG)
            if pid == child:
                break
            time.sleep(0.02)
        else:
            os.kill(child, 9)
            status = 9
        print("child", os.waitstatus_to_exitcode(status), os.read(read, 65536).decode(), flush=True)
        print("parent", encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data) > 0, first > 0, flush=True)
        encoder.shutdown()
        cuda.free(frame)

        busy = threading.Event()
        frame = cuda.alloc(64 * 64 * 3)  # CUDA memory from this thread's context

        def encode_for_good():
            encoder = start()
            out = np.zeros(encoder.max_buffer_size(), np.uint8)
            while True:
                encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data)
                busy.set()

        threading.Thread(target=encode_for_good, daemon=True).start()
        print("encoding", busy.wait(60), flush=True)
        time.sleep(0.2)
        sys.exit(7)
        """)
    out = result.stdout + result.stderr
    assert result.returncode == 7, out
    printed = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    refused = ("GPUVideoEncoder.{}: a started GPUVideoEncoder does not cross fork(): this process is a child of the one "
               "that started it, whose device it would share. Start one in a process of its own (multiprocessing's "
               "'spawn' or 'forkserver' start method).")
    names = ("encode_frame_srgb_to_cpu", "max_buffer_size", "shutdown", "startup")
    assert printed[0].split(" ", 2)[:2] == ["child", "3"], out
    assert json.loads(printed[0].split(" ", 2)[2]) == {name: refused.format(name) for name in names}, out
    assert printed[1:] == ["parent True True", "encoding True"], out
    for forbidden in ("leak", "terminate", "Validation Error", "[ERROR]"):
        assert forbidden not in out, out
