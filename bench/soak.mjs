// Soak: a simulated server under a steady browser-like load for a set time.
// CLIENTS clients each poll getData of PER_CLIENT of the eight measurements
// (all by default) at POLL_HZ and change a channel setting at SETTINGS_HZ (trigger level and dead
// time in turn, through the device scope). Every minute (PERIOD seconds) it
// prints the server's RSS, open descriptors, threads and CPU share (of one
// core), the p99 and the
// largest latency of that period, and the count of error replies, with the
// machine's load and how late this client's own event loop ran (a late loop
// inflates every latency it measures), and how many milliseconds per second
// the server's and the client's threads waited, ready to run, for a CPU
// ("wait" columns; "cpu%" and "client%" are what they ran). Under each period's line it names the
// operations with the slowest p99; a lone probe (getBackEndVersion, one at a
// time, twice a second) shows what the machine alone adds. At the end it
// prints each operation's figures over the whole run, with its share of the
// requests slower than the run's p99 (which operations make the tail), then
// everything as one JSON line, and exits 1 when any reply was an error.
//
// The server runs in a session of its own, as it does when a user starts it:
// with the kernel's per-session CPU groups (autogroup) it then competes with
// the other sessions for its share, not with this client. Start the client
// in a session of its own too (setsid) so that it does not share one with a
// build or a fuzzer of the same shell. bench/reply_time.sh gives the time the
// requests spend inside the server, without the client's delays.
//
//   CHRONODE_APP=build/ChronodeApp MINUTES=10 setsid -w node bench/soak.mjs
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import http from "node:http";
import { loadavg } from "node:os";
import { monitorEventLoopDelay } from "node:perf_hooks";

const APP = process.env.CHRONODE_APP ?? "build/ChronodeApp";
const PORT = Number(process.env.PORT ?? 50196);
const MINUTES = Number(process.env.MINUTES ?? 10);
const PERIOD = Number(process.env.PERIOD ?? 60);
const CLIENTS = Number(process.env.CLIENTS ?? 8);
const POLL_HZ = Number(process.env.POLL_HZ ?? 10);
const SETTINGS_HZ = Number(process.env.SETTINGS_HZ ?? 1);
// How many of the measurements each client polls (a page shows them all).
const PER_CLIENT = Number(process.env.PER_CLIENT ?? 8);
const DEVICE = "1000c1";

// Eight measurements of the kinds a page shows side by side.
const MEASUREMENTS = [
  ["Countrate", [[1, 2]]],
  ["Counter", [[1, 2], 1e9, 100]],
  ["Histogram", [1, 2, 100, 1000]],
  ["Correlation", [1, 2, 100, 1000]],
  ["StartStop", [1, 2, 100]],
  ["TimeDifferences", [1, 2, -134217728, -134217728, 100, 100, 1]],
  ["CountBetweenMarkers", [1, 2, -134217728, 100]],
  ["Scope", [[1, 2], 1, 1e9, 1, 100]],
];

const agent = new http.Agent({ keepAlive: true, maxSockets: CLIENTS * 2 });

function rpc(path, method, args = []) {
  const body = JSON.stringify({ method, params: { args, kwargs: {} } });
  const started = process.hrtime.bigint();
  return new Promise((resolve) => {
    const req = http.request(
      { host: "127.0.0.1", port: PORT, path, method: "POST", agent, headers: { "Content-Type": "application/json" } },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const ms = Number(process.hrtime.bigint() - started) / 1e6;
          resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString(), ms });
        });
      },
    );
    req.on("error", (e) => resolve({ status: 0, body: String(e), ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    req.end(body);
  });
}

async function must(path, method, args) {
  const r = await rpc(path, method, args);
  if (r.status !== 200) throw new Error(`${method}: ${r.status} ${r.body.slice(0, 200)}`);
  return JSON.parse(r.body);
}

// CPU seconds the process has used (user and system).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// Nanoseconds the process's threads have run and have waited, ready, for a
// CPU (the kernel's schedstat): a large wait means the machine, not the
// program, held the replies up.
function schedNs(pid) {
  let run = 0, wait = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const [r, w] = readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ").map(Number);
      run += r;
      wait += w;
    } catch {
      // the thread ended meanwhile
    }
  }
  return { run, wait };
}

function processFacts(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))[1]);
  return { rssMiB: +(field("VmRSS") / 1024).toFixed(1), fds: readdirSync(`/proc/${pid}/fd`).length, threads: field("Threads") };
}

function quantile(sorted, q) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] : 0;
}
const p99 = (sorted) => quantile(sorted, 0.99);
const ms = (x) => +x.toFixed(2);

// Latencies per operation ("Scope.getData", "setDeadtime", ...).
class Latencies {
  byOp = new Map();
  add(op, latency) {
    let list = this.byOp.get(op);
    if (!list) this.byOp.set(op, (list = []));
    list.push(latency);
  }
  // Per operation: count, p50, p99, max, sorted by p99, slowest first.
  summary() {
    const rows = [];
    for (const [op, list] of this.byOp) {
      list.sort((a, b) => a - b);
      rows.push({ op, n: list.length, p50Ms: ms(quantile(list, 0.5)), p99Ms: ms(p99(list)), maxMs: ms(list.at(-1)) });
    }
    return rows.sort((a, b) => b.p99Ms - a.p99Ms);
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const server = spawn(APP, ["-p", String(PORT), "--mock", "server"], { stdio: ["ignore", "ignore", "inherit"], detached: true });
  try {
    for (let i = 0; ; ++i) {
      if ((await rpc("/rpc/", "getBackEndVersion")).status === 200) break;
      if (i > 100) throw new Error("the server did not answer");
      await sleep(100);
    }
    await must("/rpc/", "createChronode", [DEVICE, "Standard"]);
    const ids = [];
    const classOf = new Map();
    for (const [cls, args] of MEASUREMENTS) {
      const init = args.map((value) => ({ value, args: true }));
      const extra = [{ pyVarName: "name", value: "" }, { pyVarName: "comments", value: "" }];
      const [id] = await must("/rpc/", "createMeasurement", [DEVICE, cls, args, {}, init, extra, { name: cls }, { version: 0 }]);
      ids.push(String(id));
      classOf.set(String(id), cls);
    }

    let latencies = [];
    let periodOps = new Latencies();
    const runOps = new Latencies();
    const all = [];  // [latency, op] of the whole run, for the tail's make-up
    let errors = 0, requests = 0, firstError = "";
    const record = (r, op) => {
      ++requests;
      latencies.push(r.ms);
      periodOps.add(op, r.ms);
      runOps.add(op, r.ms);
      all.push([r.ms, op]);
      if (r.status !== 200) {
        ++errors;
        if (!firstError) firstError = `${r.status} ${r.body.slice(0, 300)}`;
      }
    };
    const end = Date.now() + MINUTES * 60_000;
    let running = true;

    // One loop per client and rate: each tick fires its requests together and
    // waits for them, then sleeps to the next tick (no pile-up when slow).
    const every = async (hz, tick) => {
      const period = 1000 / hz;
      let next = Date.now();
      while (running) {
        await tick();
        next += period;
        const wait = next - Date.now();
        if (wait > 0) await sleep(wait);
        else next = Date.now();
      }
    };
    const loops = [];
    for (let c = 0; c < CLIENTS; ++c) {
      loops.push(every(POLL_HZ, async () => {
        const polled = ids.map((_, i) => ids[(i + c) % ids.length]).slice(0, PER_CLIENT);
        const replies = await Promise.all(polled.map((id) => rpc(`/rpc/${DEVICE}/${id}`, "getData")));
        replies.forEach((r, i) => record(r, `${classOf.get(polled[i])}.getData`));
      }));
      let turn = c;
      loops.push(every(SETTINGS_HZ, async () => {
        const channel = (turn % 8) + 1;
        const method = turn % 2 ? "setDeadtime" : "setTriggerLevel";
        const r = turn % 2
          ? await rpc(`/rpc/${DEVICE}`, method, [channel, 6000 + 100 * (turn % 50)])
          : await rpc(`/rpc/${DEVICE}`, method, [channel, 0.1 + 0.01 * (turn % 100)]);
        ++turn;
        record(r, method);
      }));
    }
    // The lone probe: kept out of the period's figures, reported beside them.
    let probes = [];
    loops.push(every(2, async () => {
      const r = await rpc("/rpc/", "getBackEndVersion");
      probes.push(r.ms);
      if (r.status !== 200) record(r, "getBackEndVersion");
    }));
    const lag = monitorEventLoopDelay({ resolution: 10 });
    lag.enable();

    const rows = [];
    console.log(" period requests  errors  p99_ms  max_ms rss_MiB     fds threads    cpu%   load probe99 lag99ms lagmax" +
                " client%   wait cliwait   (requests per period, errors so far; wait: ms per s)");
    let cpuBefore = cpuSeconds(server.pid), timeBefore = Date.now();
    let schedBefore = schedNs(server.pid), clientSchedBefore = schedNs(process.pid);
    let clientBefore = process.cpuUsage();
    for (let period = 1; Date.now() < end; ++period) {
      await sleep(Math.min(PERIOD * 1000, Math.max(0, end - Date.now())));
      const sorted = latencies.sort((a, b) => a - b);
      latencies = [];
      const cpuNow = cpuSeconds(server.pid), timeNow = Date.now();
      const cpu = +((100 * (cpuNow - cpuBefore) * 1000) / (timeNow - timeBefore)).toFixed(1);
      const clientNow = process.cpuUsage();
      const clientCpu = +((100 * (clientNow.user + clientNow.system - clientBefore.user - clientBefore.system) / 1000) /
                          (timeNow - timeBefore)).toFixed(1);
      clientBefore = clientNow;
      const schedNow = schedNs(server.pid), clientSchedNow = schedNs(process.pid);
      const waitMsPerS = (now, before) => +((now.wait - before.wait) / 1e3 / (timeNow - timeBefore)).toFixed(1);
      const serverWait = waitMsPerS(schedNow, schedBefore), clientWait = waitMsPerS(clientSchedNow, clientSchedBefore);
      schedBefore = schedNow;
      clientSchedBefore = clientSchedNow;
      cpuBefore = cpuNow;
      timeBefore = timeNow;
      const probeSorted = probes.sort((a, b) => a - b);
      probes = [];
      const row = { period, requests: sorted.length, errors, p99Ms: ms(p99(sorted)), maxMs: ms(sorted.at(-1) ?? 0),
                    ...processFacts(server.pid), cpu, load: +loadavg()[0].toFixed(2), probeP99Ms: ms(p99(probeSorted)),
                    clientLagP99Ms: ms(lag.percentile(99) / 1e6), clientLagMaxMs: ms(lag.max / 1e6), clientCpu,
                    serverWaitMsPerS: serverWait, clientWaitMsPerS: clientWait,
                    slowest: periodOps.summary().slice(0, 3) };
      lag.reset();
      periodOps = new Latencies();
      rows.push(row);
      console.log([row.period, row.requests, row.errors, row.p99Ms, row.maxMs, row.rssMiB, row.fds, row.threads, row.cpu,
                   row.load, row.probeP99Ms, row.clientLagP99Ms, row.clientLagMaxMs, row.clientCpu, row.serverWaitMsPerS,
                   row.clientWaitMsPerS]
        .map(String).map((s) => s.padStart(7)).join(" "));
      console.log("        slowest p99: " + row.slowest.map((o) => `${o.op} ${o.p99Ms} ms`).join(", "));
    }
    running = false;
    await Promise.all(loops);
    lag.disable();

    // Which operations make the tail: each one's share of the requests
    // slower than the whole run's p99.
    all.sort((a, b) => a[0] - b[0]);
    const tailFrom = p99(all.map((x) => x[0]));
    const inTail = new Map();
    let tailCount = 0;
    for (const [latency, op] of all) {
      if (latency < tailFrom) continue;
      ++tailCount;
      inTail.set(op, (inTail.get(op) ?? 0) + 1);
    }
    const operations = runOps.summary().map((o) => ({ ...o, tailShare: +((inTail.get(o.op) ?? 0) / tailCount).toFixed(3) }));
    console.log(`\noperation               count  p50_ms  p99_ms  max_ms  share of the requests >= ${ms(tailFrom)} ms (run p99)`);
    for (const o of operations)
      console.log(o.op.padEnd(22) + [o.n, o.p50Ms, o.p99Ms, o.maxMs, `${(100 * o.tailShare).toFixed(1)}%`]
        .map(String).map((x) => x.padStart(8)).join(""));
    console.log(JSON.stringify({ clients: CLIENTS, perClient: PER_CLIENT, pollHz: POLL_HZ, settingsHz: SETTINGS_HZ,
                                 requests, errors, firstError, rows, operations }));
    process.exitCode = errors ? 1 : 0;
  } finally {
    server.kill("SIGINT");
    agent.destroy();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(2);
});
