// Browser refresh benchmark: headless chromium against `ChronodeApp --mock`.
// Case A: 4 histograms of 100,000 bins plus 4 small measurements; case B:
// one histogram of 1,000,000 bins plus the same 4 small ones. For each case,
// over DURATION seconds: the real refresh rate of every plot (draws per
// second) and the share of time the page's main thread was busy: wall time
// in tasks (TaskDuration, which a loaded machine inflates while the thread
// waits for a core) and the CPU time the thread used (ThreadTime). The load
// average is printed beside them, since the machine may be shared.
//
// Each case runs twice. "server": the page talks to the server through a
// pass-through proxy that times every data read (getData, or getDataForView
// where the page reads data reduced to the plot) and notes its size, so the
// server's share shows. Reads the page sends together (runMeasurementFunctions)
// count for every measurement in them, with the time and size of the whole. "page alone": the proxy answers data reads with the
// first reply it got for the same request, at once, so the figures are the
// page's own ceiling (decode, decimation, drawing) whatever the server's speed.
//
//   CHRONODE_APP=build/ChronodeApp DURATION=20 node bench/web_refresh.mjs
import { createServer } from "node:http";
import { loadavg } from "node:os";
import { launchBrowser, rpc, startServer } from "../web/tests/harness.mjs";
import { create, median, rendererCpu, rendererPids } from "./page_bench_helpers.mjs";

const DURATION = Number(process.env.DURATION ?? 20);
const DEVICE = "1000c1";

const SMALL = [
  ["Countrate", [[1, 2]]],
  ["Counter", [[1, 2], 1e11, 100]],
  ["Correlation", [1, 2, 1000, 1000]],
  ["Scope", [[1, 2], 1, 1e9, 1, 1000]],
];

/**
 * A proxy in front of the server: times every data read and notes its size
 * (by measurement id), and with `canned` answers each one after the first
 * from memory.
 */
async function startProxy(target, canned) {
  const cache = new Map();
  const times = new Map();
  const sizes = new Map();
  const proxy = createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks);
    const text = body.toString();
    const measurement = /^\/rpc\/[^/]+\/([^/]+)$/.exec(req.url)?.[1];
    const together = req.url === "/rpc/" && /"method":\s*"runMeasurementFunctions"/.test(text) ? JSON.parse(text).params.args[0].map(([id]) => id) : null;
    const isData = (measurement && req.method === "POST" && /"method":\s*"getData(ForView)?"/.test(text)) || !!together;
    const ids = together ?? [measurement];
    const key = `${req.url}|${req.headers.accept}|${body}`;
    if (isData && canned && cache.has(key)) {
      const { status, type, data } = cache.get(key);
      res.writeHead(status, { "Content-Type": type, "Content-Length": data.length });
      return res.end(data);
    }
    const started = performance.now();
    const headers = {};
    for (const name of ["content-type", "accept"]) if (req.headers[name]) headers[name] = req.headers[name];
    const reply = await fetch(target + req.url, { method: req.method, headers, body: ["GET", "HEAD"].includes(req.method) ? undefined : body });
    const data = Buffer.from(await reply.arrayBuffer());
    if (isData) {
      for (const id of ids) {
        if (!times.has(id)) times.set(id, []);
        times.get(id).push(performance.now() - started);
        if (!sizes.has(id)) sizes.set(id, []);
        sizes.get(id).push(data.length);
      }
      if (reply.ok) cache.set(key, { status: reply.status, type: reply.headers.get("content-type"), data });
    }
    res.writeHead(reply.status, { "Content-Type": reply.headers.get("content-type") ?? "text/plain", "Content-Length": data.length });
    res.end(data);
  });
  await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
  return {
    base: `http://localhost:${proxy.address().port}`,
    times,
    sizes,
    close: () => new Promise((resolve) => proxy.close(resolve)),
  };
}

async function runCase(label, large, canned) {
  const server = await startServer();
  const proxy = await startProxy(server.base, canned);
  const browser = await launchBrowser();
  try {
    await rpc(server.base, "/rpc/", "createChronode", [DEVICE, "Standard"]);
    const made = [];
    for (const bins of large) made.push(await create(server.base, DEVICE, "Histogram", [1, 2, 10, bins]));
    for (const [cls, args] of SMALL) made.push(await create(server.base, DEVICE, cls, args));

    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.setViewportSize({ width: 1920, height: 4000 });
    await page.goto(proxy.base + "/");
    await page.locator(".card").nth(made.length - 1).waitFor();
    await page.waitForTimeout(3000);
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const metric = async (name) => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === name).value;
    const busy = async () => ({ wall: await metric("TaskDuration"), cpu: await metric("ThreadTime") });
    const draws = () => page.evaluate(() => ({ ...window.chronodeStats.draws }));

    const renderers = rendererPids(browser.profile);
    const busy0 = await busy();
    const draws0 = await draws();
    const cpu0 = rendererCpu(renderers);
    proxy.times.clear();
    proxy.sizes.clear();
    const t0 = Date.now();
    await page.waitForTimeout(DURATION * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const busy1 = await busy();
    const draws1 = await draws();
    const cpu1 = rendererCpu(renderers);

    console.log(`\n${label}, ${canned ? "page alone" : "server"}  (${seconds.toFixed(1)} s)`);
    console.log(`${"measurement".padEnd(28)} ${"draws/s".padStart(8)} ${canned ? "" : `${"read median ms".padStart(15)} ${"reply kB".padStart(9)}`}`);
    for (const m of made) {
      const rate = ((draws1[m.id] ?? 0) - (draws0[m.id] ?? 0)) / seconds;
      const server = canned ? "" : `${median(proxy.times.get(m.id)).toFixed(1).padStart(15)} ${(median(proxy.sizes.get(m.id)) / 1000).toFixed(1).padStart(9)}`;
      console.log(`${`${m.cls}${m.bins ? ` ${m.bins.toLocaleString("en")} bins` : ""}`.padEnd(28)} ${rate.toFixed(1).padStart(8)} ${server}`);
    }
    const share = (key) => ((100 * (busy1[key] - busy0[key])) / seconds).toFixed(1);
    const drawn = made.reduce((n, m) => n + (draws1[m.id] ?? 0) - (draws0[m.id] ?? 0), 0);
    const cpuPerDraw = (1000 * (busy1.cpu - busy0.cpu)) / Math.max(1, drawn);
    console.log(`main thread busy: ${share("wall")} % (CPU ${share("cpu")} %, ${cpuPerDraw.toFixed(1)} ms CPU per drawn update), load average ${loadavg()[0].toFixed(1)}`);
    const procShare = (key) => ((100 * (cpu1[key] - cpu0[key])) / seconds).toFixed(1);
    console.log(`page process CPU (/proc): main thread ${procShare("main")} %, feeds' worker ${procShare("worker")} %, all threads ${procShare("all")} %`);
  } finally {
    await browser.close();
    await proxy.close();
    await server.stop();
  }
}

for (const canned of [false, true]) {
  await runCase("A: 4 histograms of 100,000 bins + 4 small", [100_000, 100_000, 100_000, 100_000], canned);
  await runCase("B: 1 histogram of 1,000,000 bins + 4 small", [1_000_000], canned);
}
