// Soak: a simulated server under a steady browser-like load for a set time.
// CLIENTS clients each poll getData of PER_CLIENT of the eight measurements
// (all by default) at POLL_HZ and change a channel setting at SETTINGS_HZ (trigger level and dead
// time in turn, through the device scope). Every minute (PERIOD seconds) it
// prints the server's RSS, open descriptors, threads and CPU share (of one
// core), the p99 and the
// largest latency of that period, and the count of error replies. At the end
// it prints the same as one JSON line and exits 1 when any reply was an error.
//
//   CHRONODE_APP=build/ChronodeApp MINUTES=10 node bench/soak.mjs
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import http from "node:http";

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

function processFacts(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))[1]);
  return { rssMiB: +(field("VmRSS") / 1024).toFixed(1), fds: readdirSync(`/proc/${pid}/fd`).length, threads: field("Threads") };
}

function p99(sorted) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))] : 0;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const server = spawn(APP, ["-p", String(PORT), "--mock", "server"], { stdio: ["ignore", "ignore", "inherit"] });
  try {
    for (let i = 0; ; ++i) {
      if ((await rpc("/rpc/", "getBackEndVersion")).status === 200) break;
      if (i > 100) throw new Error("the server did not answer");
      await sleep(100);
    }
    await must("/rpc/", "createChronode", [DEVICE, "Standard"]);
    const ids = [];
    for (const [cls, args] of MEASUREMENTS) {
      const init = args.map((value) => ({ value, args: true }));
      const extra = [{ pyVarName: "name", value: "" }, { pyVarName: "comments", value: "" }];
      const [id] = await must("/rpc/", "createMeasurement", [DEVICE, cls, args, {}, init, extra, { name: cls }, { version: 0 }]);
      ids.push(String(id));
    }

    let latencies = [];
    let errors = 0, requests = 0, firstError = "";
    const record = (r) => {
      ++requests;
      latencies.push(r.ms);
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
        replies.forEach(record);
      }));
      let turn = c;
      loops.push(every(SETTINGS_HZ, async () => {
        const channel = (turn % 8) + 1;
        const r = turn % 2
          ? await rpc(`/rpc/${DEVICE}`, "setDeadtime", [channel, 6000 + 100 * (turn % 50)])
          : await rpc(`/rpc/${DEVICE}`, "setTriggerLevel", [channel, 0.1 + 0.01 * (turn % 100)]);
        ++turn;
        record(r);
      }));
    }

    const rows = [];
    console.log(" period requests  errors  p99_ms  max_ms rss_MiB     fds threads    cpu%   (requests per period, errors so far)");
    let cpuBefore = cpuSeconds(server.pid), timeBefore = Date.now();
    for (let period = 1; Date.now() < end; ++period) {
      await sleep(Math.min(PERIOD * 1000, Math.max(0, end - Date.now())));
      const sorted = latencies.sort((a, b) => a - b);
      latencies = [];
      const cpuNow = cpuSeconds(server.pid), timeNow = Date.now();
      const cpu = +((100 * (cpuNow - cpuBefore) * 1000) / (timeNow - timeBefore)).toFixed(1);
      cpuBefore = cpuNow;
      timeBefore = timeNow;
      const row = { period, requests: sorted.length, errors, p99Ms: +p99(sorted).toFixed(2), maxMs: +(sorted.at(-1) ?? 0).toFixed(2),
                    ...processFacts(server.pid), cpu };
      rows.push(row);
      console.log([row.period, row.requests, row.errors, row.p99Ms, row.maxMs, row.rssMiB, row.fds, row.threads, row.cpu]
        .map(String).map((s) => s.padStart(7)).join(" "));
    }
    running = false;
    await Promise.all(loops);
    console.log(JSON.stringify({ clients: CLIENTS, perClient: PER_CLIENT, pollHz: POLL_HZ, settingsHz: SETTINGS_HZ,
                                 requests, errors, firstError, rows }));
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
