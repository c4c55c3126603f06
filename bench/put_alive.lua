-- The liveness answer: PUT "/" with an empty body.
wrk.method = "PUT"
wrk.headers["Content-Length"] = "0"
