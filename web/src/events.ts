// The page's event stream: one WebSocket to the server that tells every
// change to the arrangement (whoever made it), who else is connected, the
// soft locks, and the live readings of the device this page shows. It
// replaces the page's state polls; plots still read their data themselves.
// A dropped stream reconnects and asks for the events it missed; when the
// server no longer has them (or restarted) the page reads its state anew.
import { log } from "./log";
import type { DeviceStatus } from "./model";
import { Store } from "./store";
import { setClientToken } from "./wire";

export interface Who {
  address: string;
  kind: "browser" | "CLI/script";
  id?: string;
}

export interface SettingChange {
  path: string;
  before: unknown;
  after: unknown;
  device?: string;
}

export interface LoadDiff {
  devices: { id: string; action: "opened" | "freed" | "recreated" | "changed" }[];
  settings: SettingChange[];
  measurements: { device: string; name: string; class: string; action: "added" | "removed" | "recreated" }[];
  dataLost: { device: string; name: string; class: string }[];
  refused?: string;
}

export interface ChangeEvent {
  type: "change";
  seq: number;
  time: number;
  scope: "module" | "device" | "measurement";
  operation: string;
  device?: string;
  measurement?: string;
  args?: unknown[];
  kwargs?: Record<string, unknown>;
  by: Who;
  changes?: SettingChange[];
  failed?: boolean;
  document?: boolean;
  diff?: LoadDiff;
  canUndo?: boolean;
}

export interface ConnectedClient {
  id?: string;
  address: string;
  kind: "browser" | "CLI/script";
  browser?: string;
  since: number;
  device?: string;
  lastCall?: number;
}

export interface DeviceLock {
  holder: string | null;
  address: string | null;
  by: string;
  scriptsToo: boolean;
  since: number;
}

export interface LiveReadings {
  status: Omit<DeviceStatus, "readAt"> | null;
  running: Record<string, boolean>;
}

/** What the page does with what the stream tells. */
export interface StreamHandlers {
  /** The page missed events it cannot get back: read the whole state again. */
  reload(): void;
  change(event: ChangeEvent): void;
  readings(device: string, readings: LiveReadings): void;
}

export const streamOpen = new Store(false);
/** This page as the others see it. */
export const me = new Store<{ id: string; address: string } | null>(null);
export const connectedClients = new Store<ConnectedClient[]>([]);
export const deviceLocks = new Store<Record<string, DeviceLock>>({});
/** The latest changes, oldest first. */
export const recentChanges = new Store<ChangeEvent[]>([]);
/** Whether each measurement of the devices the pages look at runs, by id. */
export const runningStates = new Store<Record<string, boolean>>({});
/** The last document load seen, while it can be undone. */
export const lastLoad = new Store<ChangeEvent | null>(null);

const KEPT_CHANGES = 200;
const RETRY_FIRST_MS = 500;
const RETRY_MAX_MS = 5000;

let socket: WebSocket | null = null;
let lastSeq: number | null = null;
let epoch: string | null = null;
let viewing: string | null = null;
let retryMs = RETRY_FIRST_MS;

function streamUrl(): string {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const since = lastSeq === null ? "" : `?since=${lastSeq}`;
  return `${scheme}//${location.host}/stream${since}`;
}

function send(message: Record<string, unknown>) {
  if (socket?.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

/** Opens the stream (once); it reconnects by itself for the page's life. */
export function connectEvents(handlers: StreamHandlers) {
  if (socket) return;
  const ws = new WebSocket(streamUrl());
  socket = ws;
  ws.onmessage = (m) => {
    let message: { type?: string } & Record<string, unknown>;
    try {
      message = JSON.parse(String(m.data));
    } catch {
      return;
    }
    handle(message, handlers);
  };
  ws.onclose = () => {
    socket = null;
    streamOpen.set(false);
    setClientToken("");
    me.set(null);
    setTimeout(() => connectEvents(handlers), retryMs);
    retryMs = Math.min(RETRY_MAX_MS, retryMs * 2);
  };
}

function handle(message: Record<string, unknown>, handlers: StreamHandlers) {
  switch (message.type) {
    case "hello": {
      retryMs = RETRY_FIRST_MS;
      setClientToken(String(message.client));
      me.set({ id: String(message.id), address: String(message.address) });
      const restarted = epoch !== null && epoch !== message.epoch;
      epoch = String(message.epoch);
      lastSeq = Number(message.seq);
      streamOpen.set(true);
      if (viewing) send({ type: "view", device: viewing });
      if (message.reload || restarted) handlers.reload();
      return;
    }
    case "change": {
      const event = message as unknown as ChangeEvent;
      lastSeq = event.seq;
      recentChanges.update((list) => [...list.slice(-(KEPT_CHANGES - 1)), event]);
      if (event.document) lastLoad.set(event.canUndo ? event : null);
      handlers.change(event);
      return;
    }
    case "presence":
      connectedClients.set((message.clients as ConnectedClient[]) ?? []);
      deviceLocks.set((message.locks as Record<string, DeviceLock>) ?? {});
      return;
    case "status":
      runningStates.update((all) => ({ ...all, ...((message.running as Record<string, boolean>) ?? {}) }));
      handlers.readings(String(message.device), {
        status: (message.status as LiveReadings["status"]) ?? null,
        running: (message.running as Record<string, boolean>) ?? {},
      });
      return;
    case "refused":
      refusals.set(String(message.message));
      return;
    case "stopping":
      log.info("The server is stopping");
      return;
  }
}

/** The last refusal of a take, for the page to show. */
export const refusals = new Store<string>("");

/** Tells the server which device this page shows (null: none). */
export function viewDevice(id: string | null) {
  viewing = id;
  send({ type: "view", device: id ?? "" });
}

export function takeDevice(id: string, takeOver = false, scriptsToo = false) {
  refusals.set("");
  send({ type: "take", device: id, takeOver, scriptsToo });
}

export function releaseDevice(id: string) {
  send({ type: "release", device: id });
}
