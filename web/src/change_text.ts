// Changes as a person reads them: "channel 2 dead time 6 ns → 12 ns by
// 192.0.2.7, 10 s ago". Pure helpers of the event stream's views.
import type { ChangeEvent, SettingChange, Who } from "./events";
import { formatTime } from "./units";

// Record keys whose values are picoseconds or volts.
const TIMES = new Set(["deadtime", "inputDelay"]);
const VOLTS = new Set(["triggerLevel"]);

const WORDS: Record<string, string> = {
  deadtime: "dead time",
  cnn_server: "network server",
  software_clock: "software clock",
};

function words(key: string): string {
  return (
    WORDS[key] ??
    key
      .replace(/_/g, " ")
      .replace(/([a-z])([A-Z])/g, "$1 $2")
      .toLowerCase()
  );
}

/** "channels.2.deadtime" → "channel 2 dead time"; "settings.name" → "name"; "software_clock.enabled.value" → "software clock enabled". */
export function settingLabel(path: string): string {
  const parts = path.split(".").filter((p) => p !== "value");
  if (parts[0] === "channels" && parts.length >= 3) return `channel ${parts[1]} ${parts.slice(2).map(words).join(" ")}`;
  if (parts[0] === "settings") parts.shift();
  return parts.map(words).join(" ");
}

export function settingValue(path: string, value: unknown): string {
  const key =
    path
      .split(".")
      .filter((p) => p !== "value")
      .pop() ?? "";
  if (typeof value === "number" && TIMES.has(key)) return formatTime(value);
  if (typeof value === "number" && VOLTS.has(key)) return `${value} V`;
  if (value === null || value === undefined) return "–";
  return typeof value === "string" ? value : JSON.stringify(value);
}

export function describeSetting(change: SettingChange): string {
  return `${settingLabel(change.path)} ${settingValue(change.path, change.before)} → ${settingValue(change.path, change.after)}`;
}

const OPERATIONS: Record<string, string> = {
  start: "started",
  stop: "stopped",
  clear: "cleared",
  startFor: "started for a time",
  createMeasurement: "added a measurement",
  removeMeasurementById: "removed a measurement",
  createChronode: "opened the device",
  createChronodeVirtual: "created the virtual device",
  deleteChronode: "freed the device",
  removeChronodeEntry: "freed the device",
  replay: "started a replay",
  replaySample: "started a replay",
  stopReplay: "stopped the replay",
  setSettings: "applied settings",
  undoLoad: "undid the last load",
};

/** What the change did, without who and when. */
export function describeChange(event: ChangeEvent): string {
  if (event.document) return event.operation === "undoLoad" ? "undid the last load" : "loaded a document";
  const settings = (event.changes ?? []).map(describeSetting);
  if (settings.length > 0) return settings.join(", ");
  const done = OPERATIONS[event.operation] ?? event.operation;
  const what = event.scope === "measurement" && event.measurement ? `measurement ${event.measurement} ${done}` : done;
  return event.failed ? `${what} (failed part way)` : what;
}

export function describeWho(who: Who, myId: string | undefined): string {
  if (who.id && who.id === myId) return "you";
  return who.kind === "browser" ? who.address : `${who.address} (CLI/script)`;
}

/** "just now", "10 s ago", "3 min ago", "2 h ago". */
export function ago(then: number, now: number): string {
  const s = Math.max(0, Math.round((now - then) / 1000));
  if (s < 2) return "just now";
  if (s < 60) return `${s} s ago`;
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  return `${Math.floor(s / 3600)} h ago`;
}

export function changeLine(event: ChangeEvent, myId: string | undefined, now: number): string {
  return `${describeChange(event)} by ${describeWho(event.by, myId)}, ${ago(event.time, now)}`;
}
