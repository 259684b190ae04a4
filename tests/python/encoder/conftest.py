"""Fixtures of the encoder module tests."""

import gc

import pytest

from encoder_support import CudaMemory, Encoders, engine_output


@pytest.fixture(scope="session")
def cuda():
    return CudaMemory()


@pytest.fixture
def encoders(cuda, capfd):
    """Encoders started during one test. Shutting them down must find no leak,
    in the engine's memory or in CUDA."""
    made = Encoders(cuda)
    yield made
    made.release()
    gc.collect()
    out = engine_output(capfd)
    assert "leak" not in out.lower(), out
    stats = cuda.emulation_stats()
    if stats is not None:
        assert stats == {"allocations": 0, "mappings": 0, "imports": 0}
