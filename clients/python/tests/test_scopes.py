"""The three scopes against a real server, under --mock and on the stand-in
library: calls by name, JSON and binary replies, creation by keywords, the
arrangement document."""

import numpy as np
import pytest

from chronode_client import Client, FunctionNotFound


def test_module_scope_calls_by_name(client):
    version = client.getBackEndVersionList()
    assert isinstance(version, list) and len(version) == 3 and all(isinstance(v, str) for v in version)
    assert isinstance(client.scanChronode(), list)
    # A module-scope call that is not numeric data stays JSON, lists included.
    classes = client.measurement_classes()
    assert list(classes)[:2] == ["Countrate", "Counter"] and len(classes) == 11
    assert classes["Correlation"] == [{"name": "channel_1"}, {"name": "channel_2", "default": -134217728},
                                      {"name": "binwidth", "default": 1000}, {"name": "n_bins", "default": 1000}]


def test_device_scope_positional_and_keyword_arguments(device):
    device.setDeadtime(1, 12000)
    assert device.getDeadtime(1) == 12000
    device.setDeadtime(channel=1, deadtime=24000)
    assert device.getDeadtime(channel=1) == 24000


def test_measurement_created_by_keywords_with_class_defaults(device):
    m = device.create("Correlation", channel_1=1, channel_2=2, binwidth=10, n_bins=400)
    data = m.getData()
    # Counts on the stand-in library, simulated rates under --mock: int64 or float64.
    assert isinstance(data, np.ndarray) and data.dtype in (np.int64, np.float64) and data.shape == (400,)
    index = m.getIndex()
    assert index.shape == (400,) and index[1] - index[0] == 10
    # Parameters left out take the class's defaults (1000 bins of 1000 ps here).
    h = device.create("Histogram", click_channel=1)
    assert h.getData().shape == (1000,)
    records = {r["pyVarName"]: r["value"] for r in h.getInitSettings()}
    assert records["n_bins"] == 1000 and records["binwidth"] == 1000 and records["click_channel"] == 1
    m.remove()
    h.remove()


def test_binary_replies_are_views_of_the_reply(device):
    m = device.create("Counter", [1, 2], n_values=50)
    rows = m.getData()
    assert rows.shape == (2, 50) and rows.dtype == np.int64
    # No copy: the array does not own its memory, it is a view of the reply's buffer.
    assert not rows.flags.owndata and rows.base is not None
    rates = device.create("Countrate", channels=[1, 2])
    assert rates.getData().dtype == np.float64
    # Results that are not numeric arrays come back as JSON.
    assert isinstance(rates.getCaptureDuration(), int)
    assert rates.isRunning() is True
    assert m.getInitSettings()[0] == {"pyVarName": "channels", "value": [1, 2], "args": True}
    m.remove()
    rates.remove()


def test_timed_run_returns_or_says_why_it_cannot(server, device):
    m = device.create("Countrate", channels=[1])
    if server.mock:
        # The simulated library counts wall-clock time and accepts startFor without stopping.
        m.start_for(50_000_000_000, timeout=30)
        m.wait(100_000_000_000, timeout=30)
        assert m.getCaptureDuration() >= 100_000_000_000
    else:
        # A virtual device that replays nothing has no time to give.
        with pytest.raises(RuntimeError, match="replays nothing"):
            m.start_for(50_000_000_000, timeout=30)
        with pytest.raises(RuntimeError, match="0 ps of 1000 ps counted"):
            m.wait(1000, timeout=30)
    m.remove()


def test_create_refuses_arguments_the_class_does_not_take(device):
    cases = [
        (("Correlation",), {"channel_1": 1, "bins": 10}, "unexpected keyword argument 'bins'"),
        (("Histogram",), {}, "missing required argument 'click_channel'"),
        (("Histogram", 1, 2, 3, 4, 5), {}, "takes 4 arguments but 5 were given"),
        (("Histogram", 1), {"click_channel": 1}, "multiple values for argument 'click_channel'"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError, match=message):
            device.create(*args, **kwargs)
    with pytest.raises(ValueError, match="no measurement class 'Nope'"):
        device.create("Nope")


def test_save_and_load_the_arrangement(client, device):
    m = device.create("Correlation", channel_1=1, channel_2=2, binwidth=20, n_bins=300, name="pairs")
    document = client.save()
    assert isinstance(document, dict)
    m.remove()
    assert _measurements(client, device.id) == []
    client.load(document)
    [record] = _measurements(client, device.id)
    assert record["extra_settings"][-2:] == [{"pyVarName": "name", "value": "pairs"},
                                             {"pyVarName": "comments", "value": ""}]
    reborn = device.measurement(record["id"])
    assert reborn.getData().shape == (300,) and reborn.getIndex()[1] - reborn.getIndex()[0] == 20
    reborn.remove()
    # A refused document is an error of its kind, and changes nothing.
    with pytest.raises(RuntimeError, match="configuration"):
        client.load({"nonsense": 1})
    assert _measurements(client, device.id) == []


def _measurements(client, device_id):
    [chronode] = [c for c in client.getChronodesDict() if c["id"] == device_id]
    return chronode["measurements"]


def test_url_may_carry_the_token_and_repr_never_shows_it(server):
    with Client(server.url + "/?token=s3cret") as c:
        assert c.getBackEndVersionList()
        assert "s3cret" not in repr(c)
