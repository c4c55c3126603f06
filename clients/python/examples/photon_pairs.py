"""Replays the photon-pairs sample on a virtual device and prints the delay
between the two detectors (the sample's pairs are 1.5 ns apart).

    python3 photon_pairs.py [http://localhost:50120]

The server runs on the stand-in library (ChronodeApp server, without --mock).
"""

import sys

import numpy as np

from chronode_client import Client

with Client(sys.argv[1] if len(sys.argv) > 1 else "http://localhost:50120") as client:
    device = client.open_virtual("pairs")
    corr = device.create("Correlation", channel_1=1, channel_2=2, binwidth=10, n_bins=1000)
    device.replay_sample("photon_pairs")
    device.wait_replay()
    counts, delays = corr.getData(), corr.getIndex()
    client.deleteChronode(device.id)

# The peak's centroid over the flat background of accidental coincidences.
peak = int(np.argmax(counts))
near = slice(max(peak - 30, 0), peak + 31)  # +-300 ps
excess = counts[near] - np.median(counts)
print(f"pair delay {(excess * delays[near]).sum() / excess.sum():.0f} ps "
      f"(peak bin at {delays[peak]} ps, {excess.sum():.0f} pairs over {np.median(counts):.0f} per bin)")
