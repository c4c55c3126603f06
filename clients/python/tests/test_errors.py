"""Server failures as Python exceptions of the error's kind, message intact;
the access token on the wire."""

import http.client
import http.server
import json
import threading

import pytest

from chronode_client import AccessTokenRequired, ChronodeError, Client, FunctionNotFound
from chronode_client.errors import error_from_reply


def raw_error_detail(server, path, method, args):
    """The "Kind: message" text the server sends for a call, read without the client."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    body = json.dumps({"method": method, "params": {"args": args, "kwargs": {}}})
    connection.request("POST", path, body, {"Content-Type": "application/json"})
    reply = connection.getresponse()
    assert reply.status == 500
    return reply.read().decode().partition("\n\n")[2]


def test_server_errors_keep_their_kind_and_message(server, client, device):
    m = device.create("Histogram", click_channel=1)
    cases = [
        # (the call, its path, method and arguments sent by hand, the class)
        (lambda: device.setDeadtime(1), f"/rpc/{device.id}", "setDeadtime", [1], TypeError),
        (lambda: client.load("{}"), "/rpc/", "loadFromString", ["{}"], RuntimeError),
        (lambda: m.noSuchOperation(), f"/rpc/{device.id}/{m.id}", "noSuchOperation", [], FunctionNotFound),
    ]
    for call, path, method, args, cls in cases:
        with pytest.raises(cls) as caught:
            call()
        kind, _, message = raw_error_detail(server, path, method, args).partition(": ")
        assert isinstance(caught.value, ChronodeError) and caught.value.kind == kind
        assert str(caught.value) == message and caught.value.method == method
    assert isinstance(caught.value, AttributeError)
    m.remove()


@pytest.mark.parametrize(
    "body, cls, message",
    [
        ('500: Internal Server Error\n\nKeyError: the request has no "params"', KeyError, 'the request has no "params"'),
        ("413: Payload Too Large\n\nValueError: too many values: a: b", ValueError, "too many values: a: b"),
        ("500: Internal Server Error\n\nTypeError: f() takes 1 positional argument", TypeError,
         "f() takes 1 positional argument"),
        ("500: Internal Server Error\n\nException: unknown failure", ChronodeError, "unknown failure"),
        ("500: Internal Server Error\n\nLibraryTrouble: disk on fire", ChronodeError, "disk on fire"),
        ("404: Not Found", ChronodeError, "404: Not Found"),
    ],
)
def test_error_page_kinds(body, cls, message):
    error = error_from_reply(500, body.encode())
    assert type(error) is not Exception and isinstance(error, cls) and isinstance(error, ChronodeError)
    assert str(error) == message


class _TokenServer(http.server.BaseHTTPRequestHandler):
    """Answers like a server reached from another machine: 401 without the token."""

    seen = []

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.seen.append(self.headers.get("Authorization"))
        if self.headers.get("Authorization") == "token abc123":
            self._answer(200, b"[1]", "application/json")
        else:
            self._answer(401, b"401: Unauthorized\n\nan access token is needed", "text/plain")

    def _answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def token_server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _TokenServer)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    _TokenServer.seen.clear()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


def test_access_token_travels_in_the_authorization_header(token_server):
    with pytest.raises(AccessTokenRequired, match="token="):
        Client(token_server).scanChronode()
    assert Client(token_server, token="abc123").scanChronode() == [1]
    assert Client(token_server + "/?token=abc123").scanChronode() == [1]
    with pytest.raises(PermissionError):
        Client(token_server, token="wrong").scanChronode()
    assert _TokenServer.seen == [None, "token abc123", "token abc123", "token wrong"]


class _ClosingServer(http.server.BaseHTTPRequestHandler):
    """Keeps nothing open: answers as HTTP/1.1 (so the client keeps the
    connection) and closes it, as the server does to an idle connection."""

    protocol_version = "HTTP/1.1"
    connections = set()

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.connections.add(self.client_address)
        body = json.dumps(len(self.connections)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def log_message(self, *args):
        pass


def test_a_connection_the_server_closed_is_replaced():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _ClosingServer)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        client = Client(f"http://127.0.0.1:{httpd.server_address[1]}")
        assert [client.scanChronode() for _ in range(3)] == [1, 2, 3]
    finally:
        httpd.shutdown()
        httpd.server_close()

