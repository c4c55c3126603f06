"""One kept HTTP connection to the server, and the RPC request over it.

A call is ``POST <base>/rpc/<scope>`` with ``{"method", "params": {"args",
"kwargs"}}``. The reply is JSON, or (when asked for and the result is numeric)
the binary data reply, which is read straight into one buffer of its announced
length: the returned array is a view of that buffer.
"""

import http.client
import json
import threading
import time
import urllib.parse

import numpy as np

from . import binary
from .errors import AccessTokenRequired, error_from_reply

# The server closes a keep-alive connection after 60 s without a request; a
# connection idle this long is replaced before it is used.
_IDLE_LIMIT_S = 50.0
_BINARY = "application/octet-stream"


def _split_url(url):
    """(scheme, host, port, base path, token from ?token=)."""
    parts = urllib.parse.urlsplit(url if "://" in url else "http://" + url)
    if parts.scheme not in ("http", "https"):
        raise ValueError(f"the server URL must be http:// or https://, not {parts.scheme}://")
    if not parts.hostname:
        raise ValueError(f"the server URL {url!r} names no host")
    token = urllib.parse.parse_qs(parts.query).get("token", [None])[0]
    port = parts.port or (443 if parts.scheme == "https" else 80)
    return parts.scheme, parts.hostname, port, parts.path.rstrip("/"), token


class _OneSend:
    """Sends the request line, headers and body together when the reply is
    asked for: http.client sends the headers and the body apart, which wakes
    the server twice per request."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._outgoing = []

    def send(self, data):
        self._outgoing.append(data)

    def getresponse(self):
        request = b"".join(self._outgoing)
        self._outgoing.clear()
        self.sock.sendall(request)
        return super().getresponse()


class _Connection(_OneSend, http.client.HTTPConnection):
    pass


class _SecureConnection(_OneSend, http.client.HTTPSConnection):
    pass


def _plain(value):
    """NumPy numbers and arrays in arguments, as the JSON numbers and lists they hold."""
    if isinstance(value, (np.generic, np.ndarray)):
        return value.tolist()
    raise TypeError(f"an argument of type {type(value).__name__} cannot be sent to the server")


class Transport:
    def __init__(self, url, token=None, timeout=None):
        self.scheme, self.host, self.port, self.base, url_token = _split_url(url)
        self.url = f"{self.scheme}://{self.host}:{self.port}{self.base}"
        self._token = token or url_token
        self._timeout = timeout
        self._lock = threading.Lock()  # guards the connection: one request at a time
        self._connection = None
        self._last_use = 0.0

    def close(self):
        with self._lock:
            self._drop()

    def call(self, scope_path, method, args, kwargs, accept_binary=False):
        """The operation's result: a JSON value, or a NumPy array for a binary reply."""
        body = json.dumps({"method": method, "params": {"args": list(args), "kwargs": dict(kwargs)}},
                          default=_plain).encode()
        headers = {"Content-Type": "application/json"}
        if accept_binary:
            headers["Accept"] = _BINARY + ", application/json"
        if self._token:
            headers["Authorization"] = "token " + self._token
        with self._lock:
            status, content_type, reply = self._exchange(self.base + "/rpc/" + scope_path, body, headers)
        if status != 200:
            error = error_from_reply(status, reply, method)
            if isinstance(error, AccessTokenRequired) and not self._token:
                error.message += " (give it as Client(url, token=...) or in the URL: ?token=...)"
            raise error
        if content_type == _BINARY:
            return binary.decode(reply)
        return json.loads(reply) if len(reply) else None

    def _exchange(self, path, body, headers):
        fresh = self._connection is None or time.monotonic() - self._last_use > _IDLE_LIMIT_S
        try:
            if fresh:
                self._connect()
            try:
                return self._send(path, body, headers)
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # A kept connection the server had already closed: the request
                # never reached it, so it is sent once more on a new one.
                if fresh:
                    raise
                self._connect()
                return self._send(path, body, headers)
        except BaseException:
            # A reply read half-way would leave the connection out of step.
            self._drop()
            raise
        finally:
            self._last_use = time.monotonic()

    def _send(self, path, body, headers):
        self._connection.request("POST", path, body, headers)
        response = self._connection.getresponse()
        content_type = (response.getheader("Content-Type") or "").split(";")[0].strip()
        length = response.length
        if content_type == _BINARY and length:
            reply = self._read_into_buffer(response, length)
        else:
            reply = response.read()
        if response.will_close:
            self._drop()
        return response.status, content_type, reply

    @staticmethod
    def _read_into_buffer(response, length):
        # One buffer of the announced length, filled in place: no pieces joined
        # and no copy; the decoded array is a view of it.
        buffer = np.empty(length, np.uint8)
        view = memoryview(buffer)
        got = 0
        while got < length:
            n = response.readinto(view[got:])
            if not n:
                raise http.client.IncompleteRead(bytes(view[:got]), length - got)
            got += n
        return buffer

    def _connect(self):
        self._drop()
        cls = _SecureConnection if self.scheme == "https" else _Connection
        self._connection = cls(self.host, self.port, timeout=self._timeout)
        self._connection.connect()  # sets TCP_NODELAY

    def _drop(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None
