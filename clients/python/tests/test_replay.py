"""Virtual devices of the stand-in library replaying the sample files: the
physics read back with NumPy alone, and the waiting conveniences."""

import numpy as np
import pytest

from chronode_client import Client


@pytest.fixture
def virtual(native_server):
    with Client(native_server.url) as client:
        device = client.open_virtual("replayer")
        yield device
        client.deleteChronode(device.id)


def lifetime_ps(counts, binwidth_ps):
    """The decay constant of a histogram of delays after the excitation: the
    mean delay past the peak (an exponential has no memory), over the flat
    background measured before the rise."""
    counts = np.asarray(counts, dtype=np.float64)
    peak = int(np.argmax(counts))
    background = counts[: max(peak - 100, 1)].mean()
    start = peak + 50  # past the rise and its jitter
    tail = counts[start:] - background
    delays = (np.arange(tail.size) + 0.5) * binwidth_ps
    return float((tail * delays).sum() / tail.sum())


def test_lifetime_from_the_replayed_fluorescence_sample(virtual):
    h = virtual.create("Histogram", click_channel=2, start_channel=1, binwidth=10, n_bins=5000)
    virtual.replay_sample("fluorescence_lifetime")
    progress = virtual.wait_replay(timeout=120)
    assert progress["state"] == "finished"
    tau = lifetime_ps(h.getData(), 10)
    assert tau == pytest.approx(2500, rel=0.05)


def test_pair_delay_from_the_replayed_photon_pairs(virtual):
    c = virtual.create("Correlation", channel_1=1, channel_2=2, binwidth=10, n_bins=1000)
    virtual.replay_sample("photon_pairs.cntags")
    virtual.wait_replay(timeout=120)
    counts, delays = c.getData(), c.getIndex()
    near = slice(np.argmax(counts) - 30, np.argmax(counts) + 31)  # the peak, +-300 ps
    excess = counts[near] - np.median(counts)
    assert (excess * delays[near]).sum() / excess.sum() == pytest.approx(1500, abs=10)


def test_start_for_returns_when_the_run_is_done(virtual):
    m = virtual.create("Countrate", channels=[1, 2])
    virtual.setReplaySpeed(1)  # real time: the run outlasts the call
    virtual.replay_sample("poisson")
    m.start_for(100_000_000_000, timeout=30)  # 0.1 s of the file's 0.2 s
    assert not m.isRunning()
    assert m.getCaptureDuration() == 100_000_000_000
    # Waiting for time the replay cannot give fails instead of hanging.
    virtual.stopReplay()
    with pytest.raises(RuntimeError, match="replays nothing"):
        m.wait(10**15, timeout=30)


def test_wait_returns_once_the_time_is_counted(virtual):
    m = virtual.create("Counter", channels=[1], binwidth=10**9, n_values=10)
    virtual.setReplaySpeed(1)
    virtual.replay_sample("poisson")
    m.wait(50_000_000_000, timeout=30)
    assert m.getCaptureDuration() >= 50_000_000_000
    virtual.stopReplay()


def test_unknown_sample_names_the_ones_there_are(virtual):
    with pytest.raises(ValueError, match="photon_pairs.cntags"):
        virtual.replay_sample("nothing")
