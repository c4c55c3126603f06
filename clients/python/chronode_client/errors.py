"""Server failures as Python exceptions.

The server answers a failed call with a plain-text page whose detail reads
"Kind: message" (RuntimeError, TypeError, ValueError, KeyError, ...). Each
kind becomes a class that derives from ChronodeError and from the built-in
exception of that name, so ``except ValueError`` and ``except ChronodeError``
both catch it, and ``str(error)`` is the server's message as it was sent.
"""

import builtins


class ChronodeError(Exception):
    """A failure the server reported. ``kind`` is the server's name for it,
    ``status`` the HTTP status, ``method`` the operation that was called."""

    def __init__(self, message, kind="", status=None, method=None):
        super().__init__(message)
        self.message = message
        self.kind = kind
        self.status = status
        self.method = method

    def __str__(self):
        # KeyError would quote the text; the message stays as the server wrote it.
        return self.message


class FunctionNotFound(ChronodeError, AttributeError):
    """The scope has no operation of that name; the message is the name."""


class AccessTokenRequired(ChronodeError, PermissionError):
    """The server serves this client only with its access token (401)."""


_KINDS = {"FunctionNotFound": FunctionNotFound}


def _error_class(kind):
    """The class for a server error kind: built-in kinds get a subclass of the
    built-in; any other kind is a plain ChronodeError."""
    known = _KINDS.get(kind)
    if known is not None:
        return known
    builtin = getattr(builtins, kind, None)
    if not (isinstance(builtin, type) and issubclass(builtin, Exception)) or kind in ("Exception", "BaseException"):
        return ChronodeError
    cls = type(kind, (ChronodeError, builtin), {"__module__": __name__, "__str__": ChronodeError.__str__})
    _KINDS[kind] = cls
    return cls


def error_from_reply(status, body, method=None):
    """The exception for an error reply: status line, empty line, then
    "Kind: message" (or a message alone)."""
    text = body.decode("utf-8", "replace") if isinstance(body, (bytes, bytearray)) else str(body)
    _, blank, detail = text.partition("\n\n")
    detail = detail if blank else text
    if status == 401:
        return AccessTokenRequired(detail.strip(), "AccessTokenRequired", status, method)
    kind, colon, message = detail.partition(": ")
    if not colon or not kind.isidentifier():
        return ChronodeError(detail, "", status, method)
    try:
        return _error_class(kind)(message, kind, status, method)
    except TypeError:  # a built-in whose constructor wants more than a message
        return ChronodeError(message, kind, status, method)
