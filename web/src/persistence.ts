// Keeps the arrangement (the server's saved document) in the browser's local
// storage after each change, so it can be offered back after a reload or a
// server restart.
import { log } from "./log";
import { deviceDetails, measurements, scan } from "./model";
import { server } from "./client";
import type { Json } from "./rpc";
import { Store } from "./store";

const KEY = "chronode.arrangement";
const DEBOUNCE_MS = 3000;

export interface Snapshot {
  savedAt: string;
  origin: string;
  document: { chronodes?: { measurements?: unknown[] }[] } & Record<string, Json>;
}

export const offeredSnapshot = new Store<Snapshot | null>(null);

export function readSnapshot(): Snapshot | null {
  try {
    const text = localStorage.getItem(KEY);
    const snap = text ? (JSON.parse(text) as Snapshot) : null;
    return snap && Array.isArray(snap.document?.chronodes) && snap.document.chronodes.length > 0 ? snap : null;
  } catch {
    return null;
  }
}

export function describeSnapshot(s: Snapshot): string {
  const devices = s.document.chronodes ?? [];
  const count = devices.reduce((n, d) => n + (Array.isArray(d.measurements) ? d.measurements.length : 0), 0);
  return `${devices.length} device${devices.length === 1 ? "" : "s"}, ${count} measurement${count === 1 ? "" : "s"}, kept ${new Date(s.savedAt).toLocaleString()}`;
}

/** What a snapshot depends on: the settings the user can change, not live data. */
function signature(): string {
  return JSON.stringify([
    scan
      .get()
      .filter((r) => r.active === 1)
      .map((r) => r.id),
    Object.values(deviceDetails.get()).map((d) => [
      d.id,
      d.name,
      d.comments,
      d.channels,
      d.conditionalFilter,
      d.softwareClock?.clock_channel,
      d.network,
    ]),
    measurements.get().map((m) => [m.id, m.initSettings, m.entrySettings, m.jsonSettings]),
  ]);
}

let lastSignature = "";
let timer = 0;

async function snapshotNow() {
  const sig = signature();
  if (sig === lastSignature) return;
  try {
    const document = (await server.save()) as Snapshot["document"] | null;
    if (!document || !Array.isArray(document.chronodes) || document.chronodes.length === 0) return;
    const snap: Snapshot = { savedAt: new Date().toISOString(), origin: location.origin, document };
    localStorage.setItem(KEY, JSON.stringify(snap));
    lastSignature = sig;
  } catch (err) {
    log.debug("arrangement not kept", err);
  }
}

/** Starts watching for changes; call once, after the first scan. */
export function keepArrangement() {
  const changed = () => {
    clearTimeout(timer);
    timer = window.setTimeout(snapshotNow, DEBOUNCE_MS);
  };
  scan.subscribe(changed);
  deviceDetails.subscribe(changed);
  measurements.subscribe(changed);
  changed();
}

export function forgetSnapshot() {
  localStorage.removeItem(KEY);
  offeredSnapshot.set(null);
}
