"""Python client of a ChronodeApp server: the module, device and measurement
scopes as objects, numeric data as NumPy arrays.

    from chronode_client import Client
    client = Client("http://localhost:50120")
    device = client.open_virtual("v1")
    m = device.create("Correlation", channel_1=1, channel_2=2, binwidth=10, n_bins=400)
    device.replay_sample("photon_pairs")
    print(m.getData())
"""

from .errors import AccessTokenRequired, ChronodeError, FunctionNotFound
from .scopes import Client, Device, Measurement

__all__ = ["Client", "Device", "Measurement", "ChronodeError", "FunctionNotFound", "AccessTokenRequired"]
__version__ = "0.1.0"
