"""The Python client's read of a measurement's data, for data_path_bench:
prints the milliseconds of each read, one per line (binary reply, NumPy view).

    /usr/bin/python3 bench/python_read.py URL DEVICE MEASUREMENT READS
"""

import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "clients" / "python"))

from chronode_client import Client  # noqa: E402


def main():
    url, device, measurement, reads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with Client(url) as client:
        m = client.device(device).measurement(measurement)
        size = m.getData().size  # the connection is made and warm
        for _ in range(reads):
            t0 = time.perf_counter()
            data = m.getData()
            print(f"{(time.perf_counter() - t0) * 1e3:.3f}", flush=True)
            if data.size != size:
                sys.exit(f"python_read: {data.size} values read, {size} expected")
            del data


if __name__ == "__main__":
    main()
