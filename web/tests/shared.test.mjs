// Two pages at one server: a change made in one shows in the other within
// 200 ms, each lists both, a lock held by one refuses the other's edit with
// the holder's name until it is taken over, a script's call shows in both,
// the diff of a known document lists exactly its changes, and undoing the
// load brings back the arrangement saved before it.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactsDir, launchBrowser, rpc, startServer } from "./harness.mjs";

const DEVICE = "lab1";
// The pages open localhost, which the browser may reach over IPv6.
const LOOPBACK = String.raw`(?:127\.0\.0\.1|::1)`;
const shots = artifactsDir();

describe("two pages at one server", () => {
  let server;
  let browser;
  let a;
  let b;
  const pageErrors = [];

  async function openPage() {
    const page = await browser.context.newPage();
    page.on("pageerror", (e) => pageErrors.push(e.message));
    await page.goto(server.base + "/");
    await page.locator(`.device-item.selected[data-device="${DEVICE}"]`).waitFor();
    await page.locator("#take-device").waitFor();
    return page;
  }

  before(async () => {
    server = await startServer({ mock: false });
    await rpc(server.base, "/rpc/", "createChronodeVirtual", [DEVICE]);
    browser = await launchBrowser();
    a = await openPage();
    b = await openPage();
    for (const page of browser.context.pages()) if (page !== a && page !== b) await page.close();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test("each page lists both, itself as you", async () => {
    for (const page of [a, b]) {
      await page.waitForFunction(() => document.querySelectorAll('#presence-list [data-kind="browser"]').length === 2);
      const names = await page.locator('#presence-list [data-kind="browser"] b').allTextContents();
      assert.equal(names.length, 2);
      assert.ok(names.includes("you"), names.join());
      assert.match(
        names.find((n) => n !== "you"),
        new RegExp(`^${LOOPBACK}$`),
      );
      assert.match(await page.locator("#presence-list").textContent(), /Chrome · since \d\d:\d\d · looking at lab1/);
    }
  });

  test("a change in one page shows in the other within 200 ms", async () => {
    // The other page notes when the name shows; the time runs from the commit in the first.
    await b.evaluate(() => {
      const field = document.querySelector("#device-name");
      const seen = () => {
        if (field.value === "bench A") window.__seenAt = Date.now();
        else requestAnimationFrame(seen);
      };
      seen();
    });
    await a.locator("#device-name").fill("bench A");
    const committedAt = await a.evaluate(() => {
      const at = Date.now();
      document
        .querySelector("#device-name")
        .dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      return at;
    });
    await b.waitForFunction(() => window.__seenAt !== undefined, null, { timeout: 5000 });
    const latency = (await b.evaluate(() => window.__seenAt)) - committedAt;
    assert.ok(latency < 200, `the other page showed the change after ${latency} ms`);
    assert.match(await b.locator("#recent-changes").textContent(), new RegExp(`name .* → bench A by ${LOOPBACK}`));
  });

  test("a script's call shows in both pages", async () => {
    await rpc(server.base, `/rpc/${DEVICE}`, "setDeadtime", [2, 12000]);
    for (const page of [a, b])
      await page
        .locator("#recent-changes li", { hasText: /channel 2 dead time 0 ps → 12 ns by 127\.0\.0\.1 \(CLI\/script\)/ })
        .waitFor({ timeout: 2000 });
  });

  test("a lock refuses the other page's edit with the holder's name, until taken over", async () => {
    await a.locator("#take-device").click();
    await a.locator("#lock-state", { hasText: "You hold this device" }).waitFor();
    const held = b.locator("#lock-state", { hasText: new RegExp(`In use by ${LOOPBACK} \\(Chrome, p\\d+\\)`) });
    await held.waitFor();
    const holder = (await held.textContent()).match(/\(Chrome, (p\d+)\)/)[1];

    await b.locator("#device-name").fill("not allowed");
    await b.locator("#device-name").press("Enter");
    const refusal = b.locator(".notice.error", {
      hasText: new RegExp(`in use by ${LOOPBACK} \\(Chrome, ${holder}\\)`),
    });
    await refusal.waitFor({ timeout: 2000 });
    assert.equal(await rpc(server.base, `/rpc/${DEVICE}`, "getName"), "bench A");
    await b.screenshot({ path: join(shots, "shared-lock-refused.png"), fullPage: true });

    // Taken over: the former holder sees it and is refused in turn.
    await b.locator("#take-over-device").click();
    await b.locator("#lock-state", { hasText: "You hold this device" }).waitFor();
    await a.locator("#lock-state", { hasText: new RegExp(`In use by ${LOOPBACK} \\(Chrome, p\\d+\\)`) }).waitFor();
    assert.doesNotMatch(await a.locator("#lock-state").textContent(), new RegExp(`${holder}\\)`));
    await a.locator("#device-name").fill("taken back?");
    await a.locator("#device-name").press("Enter");
    await a.locator(".notice.error", { hasText: "is in use by" }).waitFor({ timeout: 2000 });
    await a.screenshot({ path: join(shots, "shared-taken-over.png"), fullPage: true });
    await b.locator("#release-device").click();
    await a.locator("#take-device").waitFor();
  });

  test("the diff of a known document lists exactly its changes; undo restores the saved arrangement", async () => {
    const saved = await rpc(server.base, "/rpc/", "save");
    const document = structuredClone(saved);
    const record = document.chronodes.find((d) => d.id === DEVICE);
    record.settings.name = "Diffed";
    record.channels.find((c) => c.channelNumber === 1).deadtime = 3000;

    await a.locator("#load-file").setInputFiles({
      name: "known.json",
      mimeType: "application/json",
      buffer: Buffer.from(JSON.stringify(document)),
    });
    const dialog = a.locator("#load-diff");
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator("#diff-devices li").allTextContents(), [`${DEVICE}: made anew`]);
    assert.deepEqual(await dialog.locator("#diff-settings li").allTextContents(), [
      `${DEVICE}: name bench A → Diffed`,
      `${DEVICE}: channel 1 dead time 0 ps → 3 ns`,
    ]);
    assert.equal(await dialog.locator("#diff-measurements li").count(), 0);
    await a.screenshot({ path: join(shots, "shared-load-diff.png"), fullPage: true });
    await dialog.locator("#confirm-load").click();
    // The other page follows the load.
    await b.waitForFunction(() => document.querySelector("#device-name")?.value === "Diffed", null, { timeout: 5000 });
    assert.equal(await rpc(server.base, `/rpc/${DEVICE}`, "getDeadtime", [1]), 3000);

    await a.locator("#undo-load").click();
    await a.waitForFunction(() => document.querySelector("#device-name")?.value === "bench A", null, { timeout: 5000 });
    assert.deepEqual(await rpc(server.base, "/rpc/", "save"), saved);
    await b.waitForFunction(() => document.querySelector("#device-name")?.value === "bench A", null, { timeout: 5000 });
  });

  test("no page error", () => {
    assert.deepEqual(pageErrors, []);
  });
});
