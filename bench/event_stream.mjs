// The event stream under load, on the stand-in library: the latency of a
// change (a script's setDeadtime) until its event reaches each of 10 open
// pages (p50, p99), the server's CPU while 100 streams sit idle, and the
// requests the pages make by themselves in a quiet minute's share, state
// reads apart from data reads, beside what the former state polls asked
// (getStatus every 1.5 s, isRunning every 2 s per card, the scan every 10 s).
//
//   CHRONODE_APP=build/ChronodeApp node bench/event_stream.mjs
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { freePort, launchBrowser, rpc } from "../web/tests/harness.mjs";
import { create } from "./page_bench_helpers.mjs";

const PAGES = Number(process.env.PAGES ?? 10);
const CHANGES = Number(process.env.CHANGES ?? 200);
const IDLE_STREAMS = Number(process.env.IDLE_STREAMS ?? 100);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 10);
const QUIET_SECONDS = Number(process.env.QUIET_SECONDS ?? 10);
const DEVICE = "bench";
const CARDS = 2;
const TICKS_PER_SECOND = 100;
const STATE_READS = new Set([
  "getStatus",
  "isRunning",
  "scanChronode",
  "getInitSettings",
  "getEntrySettings",
  "getJsonSettings",
]);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8")
    .split(") ")[1]
    .split(" ");
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

async function startServer() {
  const port = await freePort();
  const home = mkdtempSync(join(tmpdir(), "chronode-bench-home-"));
  const child = spawn(
    resolve(process.env.CHRONODE_APP ?? "build/ChronodeApp"),
    ["-p", String(port), "server"],
    {
      cwd: home,
      env: { ...process.env, HOME: home },
      stdio: "ignore",
    },
  );
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      if (
        (await (await fetch(base + "/", { method: "PUT" })).text()) ===
        "I am alive"
      )
        break;
    } catch {
      await sleep(100);
    }
  }
  return {
    base,
    pid: child.pid,
    async stop() {
      await fetch(base + "/", { method: "DELETE" }).catch(() => undefined);
      for (let i = 0; i < 50 && child.exitCode === null; i++) await sleep(100);
      if (child.exitCode === null) child.kill("SIGKILL");
      rmSync(home, { recursive: true, force: true });
    },
  };
}

const server = await startServer();
const browser = await launchBrowser();
try {
  await rpc(server.base, "/rpc/", "createChronodeVirtual", [DEVICE]);
  await create(server.base, DEVICE, "Countrate", [[1, 2]]);
  await create(server.base, DEVICE, "Histogram", [1, 2, 100, 1000]);

  // Ten pages showing the device, each also noting when every change event reaches it.
  const pages = [];
  for (let i = 0; i < PAGES; i++) {
    const page =
      i === 0
        ? (browser.context.pages()[0] ?? (await browser.context.newPage()))
        : await browser.context.newPage();
    await page.goto(server.base + "/");
    await page
      .locator(`.device-item.selected[data-device="${DEVICE}"]`)
      .waitFor();
    await page.evaluate(
      () =>
        new Promise((opened) => {
          window.__arrivals = {};
          const ws = new WebSocket(`ws://${location.host}/stream`);
          ws.onmessage = (m) => {
            const e = JSON.parse(m.data);
            if (e.type === "change" && e.operation === "setDeadtime")
              window.__arrivals[e.args[1]] = Date.now();
          };
          ws.onopen = opened;
        }),
    );
    pages.push(page);
  }

  // The requests the pages make by themselves while nothing changes.
  const counts = new Map();
  const onRequest = (request) => {
    if (request.method() !== "POST" || !request.url().includes("/rpc/")) return;
    let method = "?";
    try {
      method = JSON.parse(request.postData() ?? "{}").method ?? "?";
    } catch {
      // not an RPC body
    }
    counts.set(method, (counts.get(method) ?? 0) + 1);
  };
  for (const page of pages) page.on("request", onRequest);
  await sleep(QUIET_SECONDS * 1000);
  for (const page of pages) page.off("request", onRequest);
  let stateReads = 0;
  let dataReads = 0;
  for (const [method, n] of counts)
    STATE_READS.has(method) ? (stateReads += n) : (dataReads += n);
  const oldStatePolls = PAGES * (1 / 1.5 + CARDS / 2 + 1 / 10);

  // Changes by a script, one every 50 ms; each value names its change.
  const sent = {};
  for (let i = 0; i < CHANGES; i++) {
    const value = 1000 + i;
    sent[value] = Date.now();
    await rpc(server.base, `/rpc/${DEVICE}`, "setDeadtime", [2, value]);
    await sleep(50);
  }
  await sleep(500);
  const latencies = [];
  let missing = 0;
  for (const page of pages) {
    const arrivals = await page.evaluate(() => window.__arrivals);
    for (const [value, at] of Object.entries(sent)) {
      if (arrivals[value] === undefined) missing++;
      else latencies.push(arrivals[value] - at);
    }
  }
  latencies.sort((a, b) => a - b);

  // Idle streams: no page, only the sockets (opened from a document of the
  // server's own origin, as the stream asks), while nothing changes.
  for (const page of pages.slice(1)) await page.close();
  await pages[0].goto(server.base + "/stream");
  await pages[0].evaluate(
    ({ base, n }) =>
      Promise.all(
        Array.from(
          { length: n },
          () =>
            new Promise(
              (opened) =>
                (new WebSocket(base.replace("http", "ws") + "/stream").onopen =
                  opened),
            ),
        ),
      ),
    { base: server.base, n: IDLE_STREAMS },
  );
  await sleep(1000);
  const before = cpuSeconds(server.pid);
  await sleep(IDLE_SECONDS * 1000);
  const idleCpu = (cpuSeconds(server.pid) - before) / IDLE_SECONDS;

  console.log(
    `change → event at the page, ${PAGES} pages, ${CHANGES} changes: p50 ${percentile(latencies, 50)} ms, p99 ${percentile(latencies, 99)} ms, max ${latencies.at(-1)} ms, ${missing} missed`,
  );
  console.log(
    `server CPU with ${IDLE_STREAMS} idle streams: ${(idleCpu * 100).toFixed(2)} % of a core over ${IDLE_SECONDS} s`,
  );
  console.log(
    `requests of ${PAGES} quiet pages (${CARDS} cards each): state reads ${(stateReads / QUIET_SECONDS).toFixed(2)}/s, data reads ${(dataReads / QUIET_SECONDS).toFixed(1)}/s; ` +
      `the former state polls: ${oldStatePolls.toFixed(2)}/s`,
  );
  console.log(
    `  by method: ${[...counts].map(([m, n]) => `${m} ${n}`).join(", ")}`,
  );
} finally {
  await browser.close();
  await server.stop();
}
