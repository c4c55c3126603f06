// Test harness: a live `ChronodeApp server` (simulated with --mock, or the
// stand-in native library beside the program) on a free port and
// Debian's chromium driven by playwright-core, each with a fresh home or
// profile folder, cleaned up afterwards.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function artifactsDir() {
  const dir = process.env.CHRONODE_ARTIFACTS ?? join(tmpdir(), "chronode-web-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function alive(base) {
  try {
    const reply = await fetch(base + "/", { method: "PUT" });
    return (await reply.text()) === "I am alive";
  } catch {
    return false;
  }
}

/** Starts the server (simulated unless mock is false); resolves once it answers the liveness probe. */
export async function startServer({ port, extraArgs = [], mock = true } = {}) {
  if (!process.env.CHRONODE_APP) throw new Error("CHRONODE_APP must name the built ChronodeApp");
  // The server runs in its own home folder: a relative path names the program from here.
  const app = resolve(process.env.CHRONODE_APP);
  port ??= await freePort();
  const home = mkdtempSync(join(tmpdir(), "chronode-web-home-"));
  const child = spawn(app, ["-p", String(port), ...(mock ? ["--mock"] : []), ...extraArgs, "server"], {
    cwd: home,
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const base = `http://localhost:${port}`;
  for (let i = 0; i < 200 && child.exitCode === null; i++) {
    if (await alive(base)) break;
    await sleep(100);
  }
  if (!(await alive(base))) {
    child.kill("SIGKILL");
    throw new Error(`The server did not start: ${stderr}`);
  }
  return {
    base,
    port,
    async stop() {
      try {
        await fetch(base + "/", { method: "DELETE" });
      } catch {
        // Already gone.
      }
      for (let i = 0; i < 50 && child.exitCode === null; i++) await sleep(100);
      if (child.exitCode === null) child.kill("SIGKILL");
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** One RPC call, as the page makes it; the decoded reply. */
export async function rpc(base, path, method, args = [], kwargs = {}) {
  const reply = await fetch(base + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ method, params: { args, kwargs } }),
  });
  const text = await reply.text();
  if (!reply.ok) throw new Error(`${method}: ${reply.status} ${text}`);
  return JSON.parse(text);
}

/** Chromium with a fresh profile (its folder names the browser's processes, for the benchmarks). */
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "chronode-web-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1400, height: 900 },
    acceptDownloads: true,
  });
  return {
    context,
    profile,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
