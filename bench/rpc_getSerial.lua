-- Device scope: a library device operation reached through the device entry
-- (the URL names the device, opened before the run).
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"method": "getSerial", "params": {"args": [], "kwargs": {}}}'
