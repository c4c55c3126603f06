// The first run: the server started as `make run` starts it (demo mode on the
// stand-in library) shows live physics on its first screen within seconds:
// the photon pairs' correlation peak at 1.5 ns and a lifetime histogram that
// counts. The first screen is kept as a test artefact.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactsDir, launchBrowser, startServer } from "./harness.mjs";

const PAIR_DELAY_PS = 1500;
const FIRST_SCREEN_MS = 5000;

/** "1.505 ns" and the like, in ps. */
function parsePs(text) {
  const [, number, unit] = text.trim().match(/^(-?[\d.]+)\s*(ps|ns|µs|ms|s)$/) ?? [];
  const scale = { ps: 1, ns: 1e3, µs: 1e6, ms: 1e9, s: 1e12 }[unit];
  return scale ? Number(number) * scale : NaN;
}

describe("the demo's first screen", () => {
  let server;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    server = await startServer({ mock: false, extraArgs: ["--demo-mode"] });
    browser = await launchBrowser();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.setViewportSize({ width: 1440, height: 900 });
    page.on("pageerror", (e) => pageErrors.push(e.message));
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("the pair peak at 1.5 ns and a counting lifetime histogram within five seconds", async () => {
    const opened = Date.now();
    await page.goto(server.base + "/");
    const left = () => Math.max(1, FIRST_SCREEN_MS - (Date.now() - opened));

    // The first device: the photon pairs, their correlation card's largest peak.
    const correlation = page.locator('.card[data-class="Correlation"]');
    const peak = correlation.getByLabel("Statistics").locator("span", { hasText: "peak at" }).locator("b").first();
    await page.waitForFunction(
      ([selector, expected]) => {
        const b = [...document.querySelectorAll(selector)].find((e) =>
          e.parentElement?.textContent?.startsWith("peak at"),
        );
        const m = b?.textContent?.trim().match(/^(-?[\d.]+)\s*(ps|ns)$/);
        return m && Math.abs(Number(m[1]) * (m[2] === "ns" ? 1000 : 1) - expected) <= 20;
      },
      ['.card[data-class="Correlation"] [aria-label="Statistics"] b', PAIR_DELAY_PS],
      { timeout: left(), polling: 100 },
    );
    const at = parsePs(await peak.textContent());
    assert.ok(Math.abs(at - PAIR_DELAY_PS) <= 20, `peak at ${at} ps`);
    await page
      .getByRole("note", { name: "Replayed sample" })
      .filter({ hasText: "Photon pairs" })
      .waitFor({ timeout: left() });
    await page.screenshot({ path: join(artifactsDir(), "demo-first-screen.png") });

    // The second device: the fluorescence lifetime histogram counts.
    await page.locator('.device-item[data-device="lifetime"]').click();
    const total = page.locator('.card[data-class="Histogram"]').getByLabel("Statistics").locator("b").first();
    await total.filter({ hasText: /[1-9]/ }).waitFor({ timeout: left() });
    assert.ok(Number((await total.textContent()).replace(/[^\d.]/g, "")) > 0);
    assert.ok(Date.now() - opened <= FIRST_SCREEN_MS, `${Date.now() - opened} ms`);
    await page.screenshot({ path: join(artifactsDir(), "demo-lifetime.png") });
    assert.deepEqual(pageErrors, []);
  });
});
