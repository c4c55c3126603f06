"""Real servers for the client's tests: the built ChronodeApp started on a free
loopback port with a home folder of its own, once with the simulated
instrument (--mock) and once on the stand-in library (virtual devices that
replay the sample files of build/samples/).

CHRONODE_APP names the program (CTest sets it); otherwise build/ChronodeApp
of this checkout.
"""

import http.client
import os
import pathlib
import socket
import subprocess
import sys
import time

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from chronode_client import Client  # noqa: E402

APP = pathlib.Path(os.environ.get("CHRONODE_APP", HERE.parents[2] / "build" / "ChronodeApp"))


class Server:
    def __init__(self, home, mock):
        self.home = home
        self.mock = mock
        self.port = None
        self.process = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self):
        # A port another process takes between the probe and the server's bind
        # makes the server exit: then another port is tried.
        for _ in range(5):
            self.port = _free_port()
            args = [str(APP), "-p", str(self.port)] + (["--mock"] if self.mock else []) + ["server"]
            log = open(self.home / f"server-{self.port}.log", "wb")
            self.process = subprocess.Popen(args, env=dict(os.environ, HOME=str(self.home)), stdout=log,
                                            stderr=subprocess.STDOUT)
            if self._answers(timeout_s=30):
                return self
            self.stop()
        raise RuntimeError(f"{APP} did not start; see {self.home}")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def _answers(self, timeout_s):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                connection.request("PUT", "/")
                if connection.getresponse().status == 200:
                    return True
            except OSError:
                time.sleep(0.05)
        return False


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _server(tmp_path_factory, mock):
    if not APP.exists():
        pytest.fail(f"{APP} is not built")
    server = Server(tmp_path_factory.mktemp("mock" if mock else "native"), mock).start()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def mock_server(tmp_path_factory):
    yield from _server(tmp_path_factory, mock=True)


@pytest.fixture(scope="session")
def native_server(tmp_path_factory):
    yield from _server(tmp_path_factory, mock=False)


@pytest.fixture(params=["mock", "native"])
def server(request):
    return request.getfixturevalue(request.param + "_server")


@pytest.fixture
def client(server):
    with Client(server.url) as c:
        yield c


_device_count = 0


@pytest.fixture
def device(client, server):
    """A fresh device: a simulated one under --mock, a virtual one on the stand-in library."""
    global _device_count
    _device_count += 1
    if server.mock:
        client.createChronode("1000c1")
        device = client.device("1000c1")
    else:
        device = client.open_virtual(f"py{_device_count}")
    yield device
    client.deleteChronode(device.id)
