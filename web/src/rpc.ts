// The one door to the server: wraps fetch for the three RPC scopes and the
// upload, records every call for the RPC console, and tracks whether the
// server answers at all. Views never build request bodies themselves.
import type { SIGNATURES } from "./generated/signatures";
import { log } from "./log";
import { Store } from "./store";
import {
  clientHeaders,
  type DataReply,
  decodeDataReply,
  decodeJson,
  decodeText,
  exchange,
  type Exchange,
  type Json,
  type Kwargs,
  rpcPath,
  rpcRequest,
} from "./wire";

export { type DataReply, type Json, type Kwargs, rpcPath };

export interface CallRecord {
  seq: number;
  path: string;
  method: string;
  args: unknown[];
  kwargs: Kwargs;
  startedAt: number;
  /** Milliseconds from request to complete reply; null while in flight. */
  duration: number | null;
  /** HTTP status, "offline" when the server did not answer, null while in flight. */
  status: number | "offline" | null;
  error?: string;
  binary?: boolean;
  /** Polls repeat many times a second; the console can hide them. */
  poll?: boolean;
  /** Typed in the RPC console by the user. */
  typed?: boolean;
}

/**
 * What the page reads by itself, again and again (running states, status,
 * replay progress, the periodic scan and settings read-back): the console
 * hides these with the data polls unless asked, so the user's own calls stand out.
 */
type OperationName = (typeof SIGNATURES)["module" | "device" | "measurement"][number]["name"];
const PAGE_POLLS = new Set<string>([
  "getBackEndVersion",
  "isRunning",
  "getStatus",
  "getReplayProgress",
  "scanChronode",
  "getInitSettings",
  "getEntrySettings",
  "getJsonSettings",
  "getIsVirtual",
  "getCNSettings",
  "getChannelSettings",
  "getChannelsRisingEdge",
  "getChannelsFallingEdge",
  "getUnusedChannel",
  "getTriggerLevelRange",
  "getSoftwareClockState",
  "getChronodeNetworkState",
  "getBackendConfiguration",
  "getCaptureDuration",
] satisfies OperationName[]);

/** A reply with a status other than 200: the server's own message text. */
export class RpcError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }

  /** The message without the status line the server puts first ("500: Internal Server Error"). */
  get detail(): string {
    return this.message.replace(/^\d{3}: [^\n]*\n+/, "").trim() || this.message;
  }
}

/**
 * A failure as a person reads it: the server's sentence first, without the
 * status line or the name of the exception class the server reports it as
 * ("RuntimeError: ", "ValueError: ").
 */
export function plainMessage(err: unknown): string {
  // A text is taken as it is; an error by its message.
  const text = err instanceof RpcError ? err.detail : String((err as Error)?.message ?? err);
  return text.replace(/^(?:[A-Z][A-Za-z]*(?:Error|Exception|Warning|NotFound)): */, "").trim() || text;
}

/** The server did not answer (stopped, restarting, network down). */
export class ServerUnreachable extends Error {
  constructor() {
    super("The server does not answer.");
  }
}

const CALL_LOG_SIZE = 2000;

class CallLog {
  private records: CallRecord[] = [];
  private nextSeq = 1;
  readonly changed = new Store(0);

  start(path: string, method: string, args: unknown[], kwargs: Kwargs, poll: boolean, typed = false): CallRecord {
    return this.add({
      path,
      method,
      args,
      kwargs,
      startedAt: Date.now(),
      duration: null,
      status: null,
      poll: !typed && (poll || PAGE_POLLS.has(method)),
      typed,
    });
  }

  /** A call made elsewhere (the data feeds' worker), recorded as it stands. */
  add(call: Omit<CallRecord, "seq">): CallRecord {
    const record: CallRecord = { ...call, seq: this.nextSeq++ };
    this.records.push(record);
    if (this.records.length > CALL_LOG_SIZE) this.records.splice(0, this.records.length - CALL_LOG_SIZE);
    this.changed.set(record.seq);
    return record;
  }

  finish(record: CallRecord, status: number | "offline", started: number, error?: string) {
    record.duration = performance.now() - started;
    record.status = status;
    if (error) record.error = error;
    this.changed.set(record.seq);
  }

  all(): readonly CallRecord[] {
    return this.records;
  }

  clear() {
    this.records = [];
    this.changed.set(-1);
  }
}

export const callLog = new CallLog();

/** True while the server answers; views show a banner when it does not. */
export const online = new Store(true);

/** Turns the server's error page into its message: the text without markup. */
export function messageOfErrorPage(body: string): string {
  if (!/<[a-z!]/i.test(body)) return body.trim();
  const doc = new DOMParser().parseFromString(body, "text/html");
  const text = (doc.body?.textContent ?? body).replace(/\s+\n/g, "\n").trim();
  return text || body.trim();
}

interface CallOptions {
  poll?: boolean;
  /** A call the user typed in the RPC console. */
  typed?: boolean;
  binary?: boolean;
  signal?: AbortSignal;
}

interface Reply {
  body: ArrayBuffer;
  binary: boolean;
}

/**
 * Sends one request and records it in the call log: the one place where a
 * fetch that failed, or a reply with an error status, becomes the page's
 * errors (ServerUnreachable, RpcError) and the server's answering state.
 */
async function send(record: CallRecord, path: string, init: RequestInit): Promise<Reply> {
  const started = performance.now();
  let reply: Exchange;
  try {
    reply = await exchange(path, init);
  } catch (err) {
    callLog.finish(record, "offline", started, String(err));
    throw err;
  }
  if (!reply.answered) {
    callLog.finish(record, "offline", started, reply.error);
    online.set(false);
    throw new ServerUnreachable();
  }
  online.set(true);
  if (!reply.ok) {
    const message = messageOfErrorPage(decodeText(reply.body));
    callLog.finish(record, reply.status, started, message);
    log.warn(`${path} ${record.method} failed (${reply.status}): ${message}`);
    throw new RpcError(reply.status, message || `The server answered ${reply.status}.`);
  }
  record.binary = reply.binary;
  callLog.finish(record, reply.status, started);
  return { body: reply.body, binary: reply.binary };
}

function post(path: string, method: string, args: unknown[], kwargs: Kwargs, options: CallOptions): Promise<Reply> {
  const record = callLog.start(path, method, args, kwargs, options.poll ?? false, options.typed ?? false);
  return send(record, path, rpcRequest(method, args, kwargs, options.binary ?? false, options.signal));
}

/** Calls an operation and returns its decoded JSON result. */
export async function call<T = Json>(
  path: string,
  method: string,
  args: unknown[] = [],
  kwargs: Kwargs = {},
  options: CallOptions = {},
): Promise<T> {
  const reply = await post(path, method, args, kwargs, options);
  return decodeJson(reply.body) as T;
}

export async function callData(path: string, method: string, options: CallOptions = {}): Promise<DataReply> {
  const reply = await post(path, method, [], {}, { ...options, binary: true });
  return decodeDataReply(reply.body, reply.binary);
}

/** Uploads a configuration document; the server's refusal comes back as an RpcError with its text. */
export async function uploadDocument(file: Blob, fileName: string): Promise<void> {
  const form = new FormData();
  form.append("file", file, fileName);
  const path = "/upload?method=load_configuration";
  await send(callLog.start(path, "load_configuration", [fileName], {}, false), path, {
    method: "POST",
    body: form,
    headers: clientHeaders(),
  });
}

/** Uploads a bundle to be opened: its virtual devices replay its data. */
export async function uploadBundle(file: Blob, fileName: string): Promise<void> {
  const form = new FormData();
  form.append("file", file, fileName);
  const path = "/upload?method=open_bundle";
  await send(callLog.start(path, "open_bundle", [fileName], {}, false), path, {
    method: "POST",
    body: form,
    headers: clientHeaders(),
  });
}

/** The arrangement with its data, as the bytes of a bundle file. */
export async function downloadBundle(): Promise<ArrayBuffer> {
  const path = "/bundle";
  const reply = await send(callLog.start(path, "bundle", [], {}, false), path, {
    method: "POST",
    headers: clientHeaders(),
  });
  return reply.body;
}
