// Nine cards in view: headless chromium at 1920×1080 against
// `ChronodeApp --mock`, nine measurements of the kinds a lab session shows
// (histograms of 1,000 to 100,000 bins, correlations, a counter, count
// rates, time differences), with a fit running on two of them (a Gaussian on
// a correlation, an exponential decay on a histogram). Over DURATION
// seconds: the real refresh rate of every plot (draws per second), whether
// it lies in the window, and the CPU share of the page's threads. The goal
// is at least 10 draws per second on every card.
//
//   CHRONODE_APP=build/ChronodeApp DURATION=20 [FITS=0] node bench/web_refresh_nine.mjs
import { loadavg } from "node:os";
import { launchBrowser, rpc, startServer } from "../web/tests/harness.mjs";
import { create, rendererCpu, rendererPids } from "./page_bench_helpers.mjs";

const DURATION = Number(process.env.DURATION ?? 20);
const DEVICE = "1000c1";
const GOAL_HZ = 10;
// FITS=0 leaves the fits out (to see what they cost).
const WITH_FITS = process.env.FITS !== "0";

const CARDS = [
  ["Histogram", [1, 2, 100, 1000], "exponential"],
  ["Histogram", [1, 2, 10, 10_000]],
  ["Histogram", [1, 2, 10, 100_000]],
  ["Histogram", [1, 2, 10, 100_000]],
  ["Correlation", [1, 2, 100, 1000], "gaussian"],
  ["Correlation", [1, 2, 10, 10_000]],
  ["Counter", [[1, 2], 1e10, 1000]],
  ["Countrate", [[1, 2, 3, 4]]],
  ["TimeDifferences", [1, 2, -134217728, -134217728, 100, 1000, 4]],
];

const server = await startServer();
const browser = await launchBrowser();
let failed = false;
try {
  await rpc(server.base, "/rpc/", "createChronode", [DEVICE, "Standard"]);
  const made = [];
  for (const [cls, args, fit] of CARDS) made.push({ ...(await create(server.base, DEVICE, cls, args)), fit });

  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.goto(server.base + "/");
  await page.locator(".card").nth(made.length - 1).waitFor();
  // Fits chosen on two cards, then the cards scrolled to the top of the window, as one would to watch them.
  for (const m of made.filter((m) => m.fit)) {
    // A page without fits (an older build, for comparison) runs without them.
    const fit = page.locator(`.card[data-measurement="${m.id}"]`).getByLabel("Fit model");
    if (WITH_FITS && (await fit.count())) await fit.selectOption(m.fit);
  }
  await page.evaluate(() => document.querySelector(".cards").scrollIntoView());
  await page.waitForTimeout(3000);
  const inView = await page.evaluate((ids) => ids.map((id) => {
    const r = document.querySelector(`.card[data-measurement="${id}"] .plot`).getBoundingClientRect();
    return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
  }), made.map((m) => m.id));
  const fitsShown = await page.locator(".fit-result [data-parameter]").count();
  const rows = await page.evaluate(() => [...document.querySelectorAll(".card")].map((c) => Math.round(c.getBoundingClientRect().top) + "+" + Math.round(c.getBoundingClientRect().height)).join(" "));
  console.log(`cards (top+height): ${rows}`);

  const draws = () => page.evaluate(() => ({ ...window.chronodeStats.draws }));
  const renderers = rendererPids(browser.profile);
  const draws0 = await draws();
  const cpu0 = rendererCpu(renderers);
  const t0 = Date.now();
  await page.waitForTimeout(DURATION * 1000);
  const seconds = (Date.now() - t0) / 1000;
  const draws1 = await draws();
  const cpu1 = rendererCpu(renderers);

  console.log(`9 cards at 1920×1080, fits on two (${fitsShown} fit parameters shown), ${seconds.toFixed(1)} s, load average ${loadavg()[0].toFixed(1)}`);
  console.log(`${"measurement".padEnd(34)} ${"plot in view".padStart(12)} ${"draws/s".padStart(8)}`);
  const rates = made.map((m, i) => {
    const rate = ((draws1[m.id] ?? 0) - (draws0[m.id] ?? 0)) / seconds;
    const name = `${m.cls} ${JSON.stringify(CARDS[i][1])}${m.fit ? ` + ${m.fit} fit` : ""}`;
    console.log(`${name.slice(0, 34).padEnd(34)} ${String(inView[i]).padStart(12)} ${rate.toFixed(1).padStart(8)}`);
    return rate;
  });
  const share = (key) => ((100 * (cpu1[key] - cpu0[key])) / seconds).toFixed(1);
  console.log(`page process CPU (/proc): main thread ${share("main")} %, workers ${share("worker")} %, all threads ${share("all")} %`);
  const slowest = Math.min(...rates);
  console.log(`slowest card ${slowest.toFixed(1)} draws/s (goal ${GOAL_HZ}); all plots in view: ${inView.every(Boolean)}`);
  failed = slowest < GOAL_HZ || !inView.every(Boolean);
} finally {
  await browser.close();
  await server.stop();
}
process.exitCode = failed ? 1 : 0;
