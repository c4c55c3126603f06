"""Measures a fluorescence lifetime: a histogram of detector clicks after
each laser pulse, from the replayed fluorescence sample (2.5 ns), read with
NumPy. A timed run of 50 ms of the sample's 100 ms, then the estimate.

    python3 lifetime.py [http://localhost:50120]
"""

import sys

import numpy as np

from chronode_client import Client

BINWIDTH = 10  # ps

with Client(sys.argv[1] if len(sys.argv) > 1 else "http://localhost:50120") as client:
    device = client.open_virtual("lifetime")
    h = device.create("Histogram", click_channel=2, start_channel=1, binwidth=BINWIDTH, n_bins=5000)
    device.setReplaySpeed(1)  # real time: the file plays while the run counts
    device.replay_sample("fluorescence_lifetime")
    h.start_for(50_000_000_000)  # 50 ms of tag time; returns when the run is done
    counts = h.getData().astype(np.float64)
    client.deleteChronode(device.id)

peak = int(np.argmax(counts))
background = counts[: max(peak - 100, 1)].mean()
tail = counts[peak + 50 :] - background  # past the rise
delays = (np.arange(tail.size) + 0.5) * BINWIDTH
print(f"peak at {peak * BINWIDTH} ps, {counts.sum():.0f} counts, lifetime {(tail * delays).sum() / tail.sum():.0f} ps")
