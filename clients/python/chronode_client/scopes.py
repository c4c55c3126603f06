"""The server's three RPC scopes as objects.

Every operation of a scope is a method of its own name, taking positional and
keyword arguments as the server does: ``client.scanChronode()``,
``device.setTriggerLevel(1, 0.2)``, ``m.getData()``. The snake_case methods
here are conveniences built on those operations.
"""

import json
import time
import urllib.parse

from .creation import constructor_values, init_settings
from .errors import FunctionNotFound
from .transport import Transport

_POLL_S = 0.02


class _Scope:
    def __init__(self, transport, path, binary):
        self._transport = transport
        self._path = path
        self._binary = binary

    def call(self, method, *args, **kwargs):
        """Calls the operation by name (also one that a convenience here shadows)."""
        return self._transport.call(self._path, method, args, kwargs, self._binary)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def operation(*args, **kwargs):
            return self.call(name, *args, **kwargs)

        operation.__name__ = operation.__qualname__ = name
        return operation


class Client(_Scope):
    """The module scope of a server: opening devices, creating measurements,
    the arrangement document.

    ``token`` is the server's access token, needed from another machine (the
    server prints a URL with it; ``?token=`` in ``url`` works as well)."""

    def __init__(self, url="http://localhost:50120", token=None, timeout=None):
        super().__init__(Transport(url, token, timeout), "", False)
        self._classes = None

    def __repr__(self):
        return f"Client({self._transport.url!r})"

    def close(self):
        self._transport.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def device(self, device_id):
        """The device scope of an open device."""
        return Device(self, device_id)

    def open_virtual(self, device_id):
        """Creates a virtual device (it replays time-tag files) and returns it."""
        self.createChronodeVirtual(device_id)
        return self.device(device_id)

    def save(self, *args, **kwargs):
        """The whole arrangement as a document (a dict)."""
        return self.call("save", *args, **kwargs)

    def load(self, document=None, *, path=None):
        """Applies an arrangement: a document (a dict as save() returns it, or
        its JSON or YAML text). ``path=`` loads a file on the server's machine."""
        if path is not None:
            return self.call("load", path)
        text = document if isinstance(document, str) else json.dumps(document)
        return self.call("loadFromString", text)

    def measurement_classes(self):
        """Per measurement class of the server's library, its constructor
        parameters in order: ``{"name": ..., "default": ...}`` ("default"
        only where the class has one)."""
        if self._classes is None:
            self._classes = self.call("getMeasurementClasses")
            if self._classes is None:
                raise FunctionNotFound("the server's library lists no measurement classes", "FunctionNotFound")
        return self._classes


class Device(_Scope):
    """The device scope: settings, replay controls (virtual devices) and the
    device's measurements."""

    def __init__(self, client, device_id):
        super().__init__(client._transport, _segment(device_id), False)
        self.client = client
        self.id = device_id
        self._replays = None  # whether it has replay controls: asked once

    def __repr__(self):
        return f"Device({self.id!r})"

    def measurement(self, measurement_id):
        """The measurement scope of one of this device's measurements."""
        return Measurement(self, measurement_id)

    def create(self, class_name, *args, name="", **kwargs):
        """Creates a measurement of the class from its constructor values
        (positional or by parameter name; the class's defaults fill the rest)
        and returns it. The values are stored as the page stores them, so the
        measurement is saved, loaded and edited like one made in the page."""
        params = self.client.measurement_classes().get(class_name)
        if params is None:
            raise ValueError(f"the server has no measurement class {class_name!r}")
        values = constructor_values(class_name, params, args, kwargs)
        created = self.client.createMeasurement(
            self.id,
            class_name,
            values,
            {},
            init_settings(params, values),
            [{"pyVarName": "name", "value": name}, {"pyVarName": "comments", "value": ""}],
            {"name": class_name},
            {"version": 0},
        )
        return self.measurement(created[0])

    def replay_sample(self, sample, begin=0, duration=-1):
        """Replays one of the sample files beside the server's library (by
        name, with or without ".cntags"); answers the progress record."""
        files = self.getSampleFiles()
        for f in files:
            if sample in (f["name"], f["name"].removesuffix(".cntags")):
                return self.replay(f["path"], begin, duration)
        names = ", ".join(f["name"] for f in files)
        raise ValueError(f"no sample file {sample!r}; the server has: {names}")

    def wait_replay(self, timeout=None):
        """Waits until the replay is no longer running; answers its progress
        record. A failed replay raises RuntimeError with its error."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            progress = self.getReplayProgress()
            if progress["state"] == "failed":
                raise RuntimeError(f"the replay of {progress['file']} failed: {progress['error']}")
            if not progress["running"]:
                return progress
            _sleep_until(deadline, "the replay")


class Measurement(_Scope):
    """The measurement scope. Numeric results (data, index, counts) come back
    as NumPy arrays over the reply's memory."""

    def __init__(self, device, measurement_id):
        super().__init__(device._transport, device._path + "/" + _segment(measurement_id), True)
        self.device = device
        self.id = measurement_id

    def __repr__(self):
        return f"Measurement({self.device.id!r}, {self.id!r})"

    def wait(self, duration_ps, timeout=None):
        """Returns once the measurement has counted duration_ps of time
        (getCaptureDuration). On a virtual device that stops replaying first,
        raises RuntimeError instead of waiting for time that will not come."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.getCaptureDuration() < duration_ps:
            if not self._time_can_pass() and self.getCaptureDuration() < duration_ps:
                raise RuntimeError(self._no_time_left(duration_ps))
            _sleep_until(deadline, f"{duration_ps} ps of capture")

    def start_for(self, duration_ps, clear=True, timeout=None):
        """Counts for duration_ps (startFor) and returns when the run is over:
        the measurement stopped, or counted the time (the simulated library
        accepts startFor without stopping)."""
        self.startFor(duration_ps, clear)
        target = duration_ps if clear else self.getCaptureDuration() + duration_ps
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.isRunning() and self.getCaptureDuration() < target:
            if not self._time_can_pass() and self.isRunning():
                raise RuntimeError(self._no_time_left(target))
            _sleep_until(deadline, f"the run of {duration_ps} ps")

    def _no_time_left(self, target_ps):
        return (f"the virtual device replays nothing, so no more time will pass: "
                f"{self.getCaptureDuration()} ps of {target_ps} ps counted")

    def remove(self):
        """Stops the measurement and removes it from the server."""
        self.device.client.removeMeasurementById(self.id)

    def _time_can_pass(self):
        # Time passes on an instrument, and on a virtual device while it replays.
        device = self.device
        if device._replays is False:
            return True
        try:
            running = bool(device.getReplayProgress()["running"])
        except FunctionNotFound:
            device._replays = False
            return True
        device._replays = True
        return running


def _segment(identifier):
    """The id as one segment of the request path."""
    text = str(identifier)
    if not text or "/" in text:
        raise ValueError(f"{identifier!r} is not a device or measurement id")
    return urllib.parse.quote(text, safe="")


def _sleep_until(deadline, what):
    if deadline is not None and time.monotonic() >= deadline:
        raise TimeoutError(f"timed out waiting for {what}")
    time.sleep(_POLL_S)
