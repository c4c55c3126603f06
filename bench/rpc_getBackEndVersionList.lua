-- Module scope: a registry operation that asks the library for its version.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}}'
