"""What every module test shares.

Tests that run a fault sweep's representative points (the limits layer
failing an allocation, a submission or a call at chosen points, each judged
against a run without the fault) carry the "sweep" marker. They run in every
pass, with the representative points only: the first and the last point of
each phase an entry point is reached in, taken from the sweep tool itself so
that the tool and the test agree; the whole sweep, every point, is the tool's
(tools/allocation_faults.py, tools/device_loss_sweep.py), run by hand.
`-m sweep` runs only them, `-m "not sweep"` everything else. They are the
longest tests, so they start first: none is then the last to start while the
other workers stand idle."""


def pytest_configure(config):
    config.addinivalue_line("markers", "sweep: the representative points of a fault sweep (the whole sweep is a tool's)")


def pytest_collection_modifyitems(session, config, items):
    items.sort(key=lambda item: item.get_closest_marker("sweep") is None)
