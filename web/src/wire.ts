// The RPC wire format, without the page around it: the request a call
// sends and the decoding of its reply. Shared by the page's calls (rpc.ts)
// and the data feeds' worker, which has no document.
import { decodeBinaryData, type NumericArray } from "./binary";
import { parseServerJson } from "./json";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Kwargs = Record<string, unknown>;

/** The data of a measurement: a typed array when the server sends the binary form, else JSON. */
export type DataReply = { kind: "json"; value: Json } | { kind: "binary"; value: NumericArray };

export function rpcPath(deviceId?: string, measurementId?: string): string {
  if (deviceId === undefined) return "/rpc/";
  if (measurementId === undefined) return `/rpc/${deviceId}`;
  return `/rpc/${deviceId}/${measurementId}`;
}

// The token the event stream greeted this page with: its requests carry it,
// so the server knows them as this page's (for the soft locks and for who
// made a change). Empty until the stream is open (and in the data worker).
let clientToken = "";

export function setClientToken(token: string) {
  clientToken = token;
}

/** The header fields that say which page sends a request. */
export function clientHeaders(): Record<string, string> {
  return clientToken ? { "X-Chronode-Client": clientToken } : {};
}

/** The POST of one call. With binary, the numeric-array reply is asked for first, JSON accepted. */
export function rpcRequest(
  method: string,
  args: unknown[],
  kwargs: Kwargs,
  binary: boolean,
  signal?: AbortSignal,
): RequestInit {
  return {
    method: "POST",
    headers: {
      ...clientHeaders(),
      "Content-Type": "application/json",
      Accept: binary ? "application/octet-stream, application/json;q=0.9" : "application/json",
    },
    body: JSON.stringify({ method, params: { args, kwargs } }),
    signal,
  };
}

function isBinaryReply(response: Response): boolean {
  return (response.headers.get("Content-Type") ?? "").startsWith("application/octet-stream");
}

/** What one request came to: the server's reply, or no answer (error: why). */
export type Exchange =
  | { answered: true; status: number; ok: boolean; body: ArrayBuffer; binary: boolean }
  | { answered: false; error: string };

/**
 * Sends one request and reads its whole reply: the one place where a fetch's
 * failure is read, for the page and the data feeds' worker. A connection that
 * fails before the reply is complete is no answer; a request its sender
 * aborted rethrows the AbortError.
 */
export async function exchange(path: string, init: RequestInit): Promise<Exchange> {
  try {
    const response = await fetch(path, init);
    // The reply counts as complete once its whole body is read.
    const body = await response.arrayBuffer();
    return { answered: true, status: response.status, ok: response.ok, body, binary: isBinaryReply(response) };
  } catch (err) {
    if ((err as Error)?.name === "AbortError") throw err;
    return { answered: false, error: String(err) };
  }
}

const decoder = new TextDecoder();

/** A reply's body as text (an error reply's message). */
export function decodeText(body: ArrayBuffer): string {
  return decoder.decode(body);
}

export function decodeJson(body: ArrayBuffer): Json {
  const text = decoder.decode(body);
  return (text === "" ? null : parseServerJson(text)) as Json;
}

export function decodeDataReply(body: ArrayBuffer, binary: boolean): DataReply {
  return binary ? { kind: "binary", value: decodeBinaryData(body) } : { kind: "json", value: decodeJson(body) };
}
